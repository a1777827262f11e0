/*
 * Checks the event stream of the live accessibility client over an in-memory accessibility tree.
 * Each test starts an observation with a dialog strategy, an early-form trigger and a render-end
 * witness, then opens or closes windows, sets attributes and posts notifications, and compares the
 * collected AXEvents. The AX thread handles a change only during settle(), so a test settles
 * between steps whose order matters. For example, a field is watched only after its window's
 * creation was handled, and a value is read only when its notification is handled. The cases cover
 * the stock panel, custom dialogs with drift, progress and render windows, re-arming, teardown and
 * a process that cannot be observed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/observation/AXThread.h"
#include "app/observation/LiveAccessibilityClient.h"
#include "app/platform/Workspace.h"
#include "tests/app/observation/AccessibilityTesting.h"
#include "tests/support/app/InMemoryAccessibility.h"

namespace trevio {
namespace {

using namespace trevio::testing;
using Strategy = DAWProfile::DialogStrategy;
using Trigger = DAWProfile::EarlyFormTrigger;
using Witness = DAWProfile::RenderEndWitness;
using Drift = DAWProfile::CustomDialogAssessment::Drift;

// The stock panel is recognised by a text field whose identifier is saveAsNameTextField, searched
// for below each new window.
const Strategy stock{Strategy::StockSavePanel{}};
// The expected window title, then the identifier of the name field, then the signature
// identifiers; the custom-dialog cases show which mismatch gives which drift.
const Strategy custom{Strategy::Custom{"Bounce Mix", "Name", {"bncp", "offl"}}};
const Witness noWitness{Witness::None{}};

// These helpers build the expected events, so that each test's expectation reads as one list.
AXEvent appeared() {
  return {AXEvent::SavePanelAppeared{}};
}
AXEvent named(std::string name) {
  return {AXEvent::SaveNameChanged{std::move(name)}};
}
AXEvent drift(Drift d, std::string title) {
  return {AXEvent::DialogRecognitionDrift{d, std::move(title)}};
}

class AccessibilityObserverTest : public AccessibilityTest {
 protected:
  // The default trigger is aadFile with no witness. The settle at the end lets the AX thread start
  // the observation before the test changes the tree.
  std::unique_ptr<StreamCollector<AXEvent>> observe(const Strategy& dialog,
                                                    Trigger trigger = Trigger::aadFile,
                                                    const Witness& witness = noWitness) {
    auto events = std::make_unique<StreamCollector<AXEvent>>(
        client.events(pid, dialog, trigger, witness), executor);
    settle();
    return events;
  }
};

TEST_F(AccessibilityObserverTest, StockPanelArmsOnItsNameFieldAndReportsEveryNameEdit) {
  auto events = observe(stock);
  // Starting the stream sets the observed process's messaging timeout to 0.5 seconds.
  EXPECT_EQ(ax->messagingTimeout(pid), 0.5f);

  // A window without the field, and one whose field lies nine levels down, is no dialog.
  ax->openWindow(pid, window("Preferences", {textField("nameField", "x")}));
  // Depth 9 is one level past the depth-limited search, so this field is never found; depth 8
  // below is still within reach.
  ax->openWindow(pid, window("Deep", {nested(textField("saveAsNameTextField", "x"), 9)}));
  const AXElement dialog =
      ax->openWindow(pid, window("Save", {nested(textField("saveAsNameTextField", ""), 8)}));
  // The in-memory tree is searched directly, so the field can be found before the AX thread has
  // seen the window.
  const AXElement field = *ax->find(dialog, "AXIdentifier", "saveAsNameTextField");
  settle();  // the field is watched once the new window was handled
  ax->setAttribute(field, "AXValue", std::string("Mix"));
  ax->post(field, "AXValueChanged");
  settle();  // the value is read when the notification is handled
  // An emptied field is reported as an empty name and is not dropped: the expectation ends with
  // named("").
  ax->setAttribute(field, "AXValue", std::string(""));
  ax->post(field, "AXValueChanged");
  settle();

  // Neither the Preferences window nor the Deep window adds an event; only the Save window arms.
  EXPECT_EQ(events->values(), (std::vector<AXEvent>{appeared(), named("Mix"), named("")}));
}

TEST_F(AccessibilityObserverTest, CustomDialogsArmAndReportDriftByTheirAssessment) {
  struct Case {
    const char* what;
    std::string title;
    std::vector<std::string> identifiers;
    std::vector<AXEvent> expected;
  };
  // A dialog without its name field has nothing to watch, so it reports structural drift without
  // appeared(); a window matching neither the title nor the name field gives nothing at all.
  const std::vector<Case> cases{
      {"full match", "Bounce Mix", {"Name", "bncp", "offl"}, {appeared()}},
      {"renamed window",
       "Bounce",
       {"Name", "bncp", "offl"},
       {appeared(), drift(Drift::title, "Bounce")}},
      {"signature missing",
       "Bounce Mix",
       {"Name", "bncp"},
       {appeared(), drift(Drift::structure, "Bounce Mix")}},
      {"name field missing",
       "Bounce Mix",
       {"bncp", "offl"},
       {drift(Drift::structure, "Bounce Mix")}},
      {"another window", "Mixer", {"bncp"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh stream, so events from an earlier case cannot leak into this one.
    auto events = observe(custom);
    std::vector<InMemoryAccessibility::Node> children;
    for (const auto& id : c.identifiers) children.push_back(textField(id, ""));
    // All identifiers sit one group below the window, well within the search depth.
    ax->openWindow(pid, window(c.title, {group(std::move(children))}));
    settle();
    EXPECT_EQ(events->values(), c.expected);
  }
}

// With the progressWindow trigger, a single window can count both as the dialog and as the
// progress window, and each slot reports its own appearance and disappearance.
TEST_F(AccessibilityObserverTest, ProgressWindowProfilesFollowTheDialogAndProgressWindows) {
  auto events = observe(stock, Trigger::progressWindow);
  // One window holding both the name field and a progress indicator fills two slots.
  const AXElement both = ax->openWindow(
      pid, window("Bounce", {textField("saveAsNameTextField", ""), progressIndicator()}));
  settle();
  EXPECT_EQ(events->values(),
            (std::vector<AXEvent>{appeared(), {AXEvent::ProgressWindowAppeared{}}}));

  // Clearing here leaves only the events caused by the close.
  events->clear();
  ax->closeWindow(both);
  ax->post(both, "AXUIElementDestroyed");  // a second destruction finds no slot
  settle();
  EXPECT_EQ(events->values(), (std::vector<AXEvent>{{AXEvent::SavePanelDismissed{}},
                                                    {AXEvent::ProgressWindowVanished{}}}));
}

// For these two triggers, only the dialog's appearance counts: closing the dialog and opening or
// closing a progress window add nothing.
TEST_F(AccessibilityObserverTest, OtherTriggersIgnoreDialogClosingAndProgressWindows) {
  for (Trigger trigger : {Trigger::aadFile, Trigger::fileAppearance}) {
    auto events = observe(stock, trigger);
    const AXElement dialog =
        ax->openWindow(pid, window("Save", {textField("saveAsNameTextField", "")}));
    const AXElement progress = ax->openWindow(pid, window("Export", {progressIndicator()}));
    settle();  // windows are looked into when their creation is handled
    ax->closeWindow(dialog);
    ax->closeWindow(progress);
    settle();
    EXPECT_EQ(events->values(), std::vector<AXEvent>{appeared()});
  }
}

// The witness title "Rendering" matches "Rendering Mix.wav" but not "rendering mix", because case
// matters. Opening the matching window reports nothing, and only its closing gives
// RenderWindowVanished.
TEST_F(AccessibilityObserverTest, RenderWindowIsWatchedByCaseSensitiveTitleAndReportedWhenGone) {
  auto events =
      observe(stock, Trigger::fileAppearance, Witness{Witness::RenderWindow{"Rendering"}});
  const AXElement other = ax->openWindow(pid, window("rendering mix", {}));
  const AXElement render = ax->openWindow(pid, window("Rendering Mix.wav", {}));
  settle();
  EXPECT_TRUE(events->values().empty());

  ax->closeWindow(other);
  ax->closeWindow(render);
  settle();
  EXPECT_EQ(events->values(), std::vector<AXEvent>{{AXEvent::RenderWindowVanished{}}});
}

// A title change on a window and a main-window change on the application element each give one
// event, in posting order; a focus change gives none.
TEST_F(AccessibilityObserverTest, TitleAndMainWindowChangesOfAnyElementAreReported) {
  auto events = observe(stock);
  const AXElement w = ax->openWindow(pid, window("Song", {}));
  ax->post(w, "AXTitleChanged");
  ax->post(ax->applicationElement(pid), "AXMainWindowChanged");
  ax->post(w, "AXFocusedUIElementChanged");
  settle();
  EXPECT_EQ(events->values(),
            (std::vector<AXEvent>{{AXEvent::TitleChanged{}}, {AXEvent::MainWindowChanged{}}}));
}

// Both panels are handled in one settle, so two appeared events come out. The watch then sits only
// on the second field, and the edit of the first field goes unreported.
TEST_F(AccessibilityObserverTest, OpeningTheDialogAgainMovesTheWatchToTheNewField) {
  auto events = observe(stock);
  const AXElement first =
      ax->openWindow(pid, window("Save", {textField("saveAsNameTextField", "")}));
  const AXElement second =
      ax->openWindow(pid, window("Save", {textField("saveAsNameTextField", "")}));
  const AXElement oldField = *ax->find(first, "AXIdentifier", "saveAsNameTextField");
  const AXElement newField = *ax->find(second, "AXIdentifier", "saveAsNameTextField");
  settle();
  ax->setAttribute(oldField, "AXValue", std::string("old"));
  ax->post(oldField, "AXValueChanged");
  settle();
  ax->setAttribute(newField, "AXValue", std::string("new"));
  ax->post(newField, "AXValueChanged");
  settle();
  EXPECT_EQ(events->values(), (std::vector<AXEvent>{appeared(), appeared(), named("new")}));
}

// This setup uses the dialog field, the progress indicator and the render witness, so every kind
// of registration is in place before stop() is checked to remove them all.
TEST_F(AccessibilityObserverTest, EndingTheIterationRemovesTheObservation) {
  auto events = observe(stock, Trigger::progressWindow, Witness{Witness::RenderWindow{"Render"}});
  ax->openWindow(pid,
                 window("Render", {textField("saveAsNameTextField", ""), progressIndicator()}));
  settle();
  // These are asserted so that the zero counts after stop() show real removal and not an
  // observation that never began.
  ASSERT_GT(ax->registrationCount(pid), 0u);
  ASSERT_EQ(ax->attachedObserverCount(pid), 1u);

  events->stop();
  settle();
  EXPECT_TRUE(events->ended());
  EXPECT_EQ(ax->registrationCount(pid), 0u);
  EXPECT_EQ(ax->attachedObserverCount(pid), 0u);
}

// Pid 7 is registered as not observable: the stream yields nothing, stays open until the consumer
// stops it, and then ends.
TEST_F(AccessibilityObserverTest, AProcessThatCannotBeObservedStaysSilentAndEndsQuietly) {
  constexpr std::int32_t hidden = 7;
  ax->addApplication(hidden, /*observable=*/false);
  StreamCollector<AXEvent> events(client.events(hidden, stock, Trigger::aadFile, noWitness),
                                  executor);
  settle();
  ax->openWindow(hidden, window("Save", {textField("saveAsNameTextField", "x")}));
  settle();
  EXPECT_TRUE(events.values().empty());
  EXPECT_FALSE(events.ended());
  events.stop();
  // The stream has ended straight after stop(), without a settle.
  EXPECT_TRUE(events.ended());
}

}  // namespace
}  // namespace trevio
