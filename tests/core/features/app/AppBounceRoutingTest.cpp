// Bounce routing: which panel a capture notice opens or reaches, what is only recorded in the
// history, the clean-up of a superseded early draft, and the stems of dismissed early exports.
#include <gtest/gtest.h>

#include "tests/core/features/app/AppHarness.h"

namespace trevio {
namespace {

using namespace apptest;
using UploadAction = UploadFeature::Action;
using uploadtest::historyID;

const char* const kSkipped = "bounce for cancelled export \u2014 skipped";
// Logged when a bounce arrives while a saved early form is still working, so the bounce goes only
// to the history.
const char* const kRecordedSilently =
    "bounceReady: unrelated bounce while a saved panel is working \u2014 recorded silently";
// Paths of the two bounces used throughout: Night is usually the open panel's own export and Dawn
// an unrelated one.
const std::string kNight = bounced("Night.wav");
const std::string kDawn = bounced("Dawn.wav");

// Expected call text for the readiness wait. The default stabilization is the one the Ableton Live
// cases see, and Logic Pro and FL Studio cases pass "growInPlace, 6, 3600"; for example
// waitFor(kNight) gives "api.waitForFileReady " + kNight + " (atomicRename, 2, 600)".
std::string waitFor(const std::string& path, const char* stabilization = "atomicRename, 2, 600") {
  return "api.waitForFileReady " + path + " (" + stabilization + ")";
}
std::string opened(const std::string& fileName) {
  // Log line written when the upload panel is shown for a file name.
  return "upload: panel opened for " + fileName;
}

// An open early panel in the given phase, with the identifiers it has by then.
std::function<void(State&)> earlyOpen(const std::string& fileName, Phase phase,
                                      std::optional<std::string> importID = "imp-1",
                                      bool formSaved = false) {
  // Applied to the initial state before the store is built; importID may be passed as {} for a
  // panel whose draft does not exist yet, and formSaved marks a form the user already saved.
  return [=](State& s) {
    Panel panel = earlyPanel(fileName);
    panel.phase = phase;
    panel.historyID = historyID();
    panel.importID = importID;
    panel.formSaved = formSaved;
    s.upload.present(panel);
  };
}
// Modifiers for the given column: clearing the user signs out, and the lock-guarded flag switches
// automatic upload off.
const auto signedOut = [](State& s) { s.auth.user.reset(); };
const auto autoUploadOff = [](State& s) {
  s.autoUploadEnabled.withLock([](bool& v) { v = false; });
};
// Combines modifiers: the comma fold runs them left to right on the same state, so
// all(earlyOpen(...), signedOut) opens the panel first and then signs out.
template <class... Fs>
std::function<void(State&)> all(Fs... steps) {
  return [=](State& s) { (steps(s), ...); };
}

// The draft a panel opened for the bounce of `action` carries.
BounceDraft draftOf(const Action& action) {
  // Takes the notice out of the capture action and reads its bounce-ready payload; std::get throws
  // for any other notice case, so only bounce notices may be passed.
  const auto* notice = caseOf<Notice>(*Action::capture.extract(action));
  const auto& n = std::get<Notice::BounceReady>(notice->value);
  // The four values the expected new panel is built from, so the case table does not repeat them.
  return {n.url, n.intendedFilename, n.session, n.daw};
}

// What the notice must lead to; the switch in the test loop picks, for each outcome, the follow-up
// actions the panel must receive.
enum class Outcome { nothing, forwarded, recordedOnly, openedEarly, openedLegacy };

// One routing case: an initial-state modifier, the bounce notice, the expected outcome, and the
// logs and calls expected from the whole exchange.
struct BounceCase {
  const char* name;
  std::function<void(State&)> given;
  Action notice;
  Outcome outcome;
  Lines logs;
  Calls calls;  // history and web-service calls of the root and the panel, in order
  // The cancelled-export stems the notice must leave in the state; empty by default.
  Stems stemsAfter = {};
  // Handed to the harness world so deleteImport answers this error.
  std::optional<Error> deleteFailure = std::nullopt;
};

// Cases are grouped by the numbered rule they reach first, and several differ only in a later
// condition to show the earlier rule wins: "cancelled export, signed out" is still skipped by rule
// 1, and "same export after signing out and switching uploads off" is still forwarded by rule 2a.
TEST(AppBounceRoutingTest, TheFirstRuleThatAppliesDecidesWhatABounceBecomes) {
  const Phase formReady = Phase::formReady();
  // A failed phase; a panel in it is replaced by a new bounce even when its form was saved, as the
  // "saved panel that failed" case shows.
  const Phase failed = Phase::failed("Upload failed.", true);
  const BounceCase cases[] = {
      // 1. A dismissed early export's late file.
      {"cancelled export",
       [](State& s) {
         // Both stems are pending skips; the Night bounce consumes only its own, which leaves
         // {"Dawn"} as this case's stemsAfter.
         s.cancelledExportStems = {"Night", "Dawn"};
       },
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::nothing,
       {kSkipped},
       {},
       {"Dawn"}},
      {"cancelled export, signed out",
       all(signedOut, [](State& s) { s.cancelledExportStems = {"Night"}; }),
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::nothing,
       {kSkipped},
       {}},
      // 2a. The open early panel's own file.
      {"same export",
       earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::forwarded,
       {},
       {"history.setPath H " + kNight, waitFor(kNight)}},
      {"same export, upper-case extension",
       earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "Night.WAV"),
       Outcome::forwarded,
       {},
       {"history.setPath H " + bounced("Night.WAV"), waitFor(bounced("Night.WAV"))}},
      {"same export after signing out and switching uploads off",
       all(earlyOpen("Night.wav", formReady), signedOut, autoUploadOff),
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::forwarded,
       {},
       {"history.setPath H " + kNight, waitFor(kNight)}},
      // 2b. A saved form still working is not disturbed.
      {"saved panel working",
       earlyOpen("Night.wav", Phase::waitingForRender(), "imp-1", true),
       bounceReady(ID::abletonLive, "Dawn.wav"),
       Outcome::recordedOnly,
       {kRecordedSilently},
       {"history.record " + kDawn}},
      {"saved panel working, signed out",
       all(earlyOpen("Night.wav", Phase::attaching(0.5), "imp-1", true), signedOut),
       bounceReady(ID::logicPro, "Dawn.wav"),
       Outcome::recordedOnly,
       {kRecordedSilently},
       {"history.record " + kDawn}},
      // 3. Workstations without a render file show the early form now.
      {"Logic Pro, no panel",
       [](State&) {},
       bounceReady(ID::logicPro, "Night.wav", "Night.wav"),
       Outcome::openedEarly,
       {opened("Night.wav")},
       {"history.record " + kNight, "api.createDraft Night.wav",
        waitFor(kNight, "growInPlace, 6, 3600")}},
      {"FL Studio, no panel",
       [](State&) {},
       bounceReady(ID::flStudio, "Night.wav"),
       Outcome::openedEarly,
       {opened("Night.wav")},
       {"history.record " + kNight, "api.createDraft Night.wav",
        waitFor(kNight, "growInPlace, 6, 3600")}},
      // 4. A legacy panel, cleaning up an early one it supersedes.
      {"Ableton Live, no panel",
       [](State&) {},
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::openedLegacy,
       {opened("Night.wav")},
       {waitFor(kNight)}},
      {"same stem but another letter case",
       earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "night.wav"),
       Outcome::openedLegacy,
       {opened("night.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1",
        waitFor(bounced("night.wav"))}},
      {"same export before its draft exists",
       earlyOpen("Night.wav", Phase::creatingDraft(), {}),
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::openedLegacy,
       {opened("Night.wav")},
       {"history.setUploadState H dismissed", waitFor(kNight)}},
      {"same export, failed panel",
       earlyOpen("Night.wav", failed),
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::openedLegacy,
       {opened("Night.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kNight)}},
      {"saved panel that failed",
       earlyOpen("Night.wav", failed, "imp-1", true),
       bounceReady(ID::abletonLive, "Dawn.wav"),
       Outcome::openedLegacy,
       {opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kDawn)}},
      {"draft deletion fails",
       earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "Dawn.wav"),
       Outcome::openedLegacy,
       {"bounceReady: deleteImport failed (HTTP 503: maintenance)", opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kDawn)},
       {},
       APIError{503, "maintenance"}},
      {"Logic Pro with an early panel open",
       earlyOpen("Night.wav", formReady),
       bounceReady(ID::logicPro, "Dawn.wav"),
       Outcome::openedLegacy,
       {opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1",
        waitFor(kDawn, "growInPlace, 6, 3600")}},
      {"completed early panel",
       earlyOpen("Night.wav", Phase::completed()),
       bounceReady(ID::abletonLive, "Dawn.wav"),
       Outcome::openedLegacy,
       {opened("Dawn.wav")},
       {waitFor(kDawn)}},
      {"legacy panel open",
       [](State& s) { s.upload.present(legacyPanel("Other.wav")); },
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::openedLegacy,
       {opened("Night.wav")},
       {waitFor(kNight)}},
      // 4c. Uploads not allowed: only the history hears of it.
      {"signed out",
       signedOut,
       bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::recordedOnly,
       {},
       {"history.record " + kNight}},
      {"automatic upload off, Logic Pro",
       autoUploadOff,
       bounceReady(ID::logicPro, "Night.wav"),
       Outcome::recordedOnly,
       {},
       {"history.record " + kNight}},
      {"automatic upload off, early panel stays",
       all(earlyOpen("Night.wav", formReady), autoUploadOff),
       bounceReady(ID::abletonLive, "Dawn.wav"),
       Outcome::recordedOnly,
       {},
       {"history.record " + kDawn}},
  };
  // Each case gets a fresh harness and store, so the world's logs, calls and records start empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // Set before the store exists, so the first deletion already answers the error, as in "draft
    // deletion fails".
    h.world->deleteFailure = c.deleteFailure;
    State initial = h.signedIn();
    // The case modifier may sign out, switch uploads off, add stems or open a panel.
    c.given(initial);
    auto store = h.makeStore(std::move(initial));
    // The expected new panel and the expected history record are both built from the notice's own
    // fields.
    const BounceDraft draft = draftOf(c.notice);
    const bool opensEarly = c.outcome == Outcome::openedEarly;

    // The expected state after the notice: the stem set becomes stemsAfter, and an opened outcome
    // presents a new panel in early or legacy mode, replacing any panel already open.
    store->send(c.notice, [&](State& s) {
      s.cancelledExportStems = c.stemsAfter;
      if (opensEarly || c.outcome == Outcome::openedLegacy) {
        s.upload.present(newPanel(draft, opensEarly ? Mode::early : Mode::legacy));
      }
    });
    // The change a forwarded FileDetected makes: the panel takes the bounce's path, which may
    // differ from its own in letter case, and marks its file as arrived.
    const auto fileArrives = [&](State& s) {
      s.upload->draft.path = draft.path;
      s.upload->fileArrived = true;
    };
    // Follow-up actions the open panel must receive, in this order.
    switch (c.outcome) {
      case Outcome::forwarded:
        // A forwarded bounce reaches the existing panel as FileDetected with the bounce's path.
        store->receive(toPanel({UploadAction::FileDetected{draft.path}}), fileArrives);
        break;
      case Outcome::openedEarly:
        // An early panel opened by the bounce starts creating its draft, learns at once that its
        // file is there, and then takes its history identifier from the upload it started.
        store->receive(toPanel({UploadAction::OnAppear{}}),
                       [](State& s) { s.upload->phase = Phase::creatingDraft(); });
        store->receive(toPanel({UploadAction::FileDetected{draft.path}}), fileArrives);
        store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                       [](State& s) { s.upload->historyID = historyID(); });
        break;
      case Outcome::openedLegacy:
        // A legacy panel's appearance is received with no expected state change.
        store->receive(toPanel({UploadAction::OnAppear{}}));
        break;
      case Outcome::nothing:
      case Outcome::recordedOnly:
        break;
    }
    // Taken after the follow-ups, so the calls include the panel's own waitForFileReady.
    EXPECT_EQ(h.world->takeLogs(), c.logs);
    EXPECT_EQ(h.world->takeCalls(), c.calls);
    // Only for recorded notices: exactly one record with the bounce's path, session and intended
    // file name, and the other three fields empty.
    if (c.outcome == Outcome::recordedOnly) {
      EXPECT_EQ(h.world->records,
                (std::vector<HistoryRecord>{{draft.path, std::nullopt, draft.session,
                                             draft.intendedFilename, std::nullopt, std::nullopt}}));
    }
    // Closing the panel ends whatever it still waits for.
    if (store->state().upload) store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
    // Finishes the store after the panel, if any, was dismissed.
    store->finish();
  }
}

// Runs twice: once signed out, and once signed in with the setting toggled off through the
// application's own action.
TEST(AppBounceRoutingTest, WithoutSignInOrWithAutomaticUploadOffEveryNoticeIsOnlyRecorded) {
  for (const bool viaSignOut : {true, false}) {
    SCOPED_TRACE(viaSignOut ? "signed out" : "automatic upload switched off");
    AppHarness h;
    State initial = h.signedIn();
    if (viaSignOut) signedOut(initial);
    auto store = h.makeStore(std::move(initial));
    // Inverts the flag, so the same change describes switching off and switching back on.
    const auto flip = [](State& s) { s.autoUploadEnabled.withLock([](bool& v) { v = !v; }); };
    if (!viaSignOut) store->send(Action::autoUploadToggled(), flip);

    // For each workstation the whole export sequence is sent; the first three notices are sent
    // with no expected state change, and only the final bounce reaches the world, as a history
    // record.
    for (const ID daw : {ID::abletonLive, ID::logicPro, ID::flStudio, ID::proTools}) {
      store->send(exportStarted(daw, "Night.wav"));
      store->send(renderLikelyEnded(daw));
      store->send(exportAbandoned(daw, "Night.wav"));
      store->send(bounceReady(daw, "Night.wav", "Night.wav"));
    }
    // Four workstations give four identical record calls and four identical records, and no log
    // line.
    EXPECT_EQ(h.world->takeCalls(), Calls(4, "history.record " + kNight));
    EXPECT_EQ(h.world->records, std::vector<HistoryRecord>(
                                    4, HistoryRecord{kNight, std::nullopt, kSession, "Night.wav",
                                                     std::nullopt, std::nullopt}));
    EXPECT_EQ(h.world->takeLogs(), Lines{});

    // The setting is read at each notice: switched back on, the next bounce opens a panel.
    if (!viaSignOut) {
      store->send(Action::autoUploadToggled(), flip);
      // A two-argument bounceReady, so the new legacy panel's intended file name is empty.
      store->send(bounceReady(ID::abletonLive, "Night.wav"), [](State& s) {
        s.upload.present(newPanel({kNight, std::nullopt, kSession, ID::abletonLive}, Mode::legacy));
      });
      store->receive(toPanel({UploadAction::OnAppear{}}));
      store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
    }
  }
}

// Starting an export while allowed removes its stem from the skip set even when a panel is already
// open; the early panel opens only when none is, and signed out or with uploads off the stems stay
// as they were.
TEST(AppBounceRoutingTest, ExportStartedOpensAnEarlyPanelOnlyWhenAllowedAndNoneIsOpen) {
  struct Case {
    const char* name;
    std::function<void(State&)> given;
    bool opens;
    Stems stemsAfter;
  };
  const Case cases[] = {
      {"allowed, no panel", [](State&) {}, true, {"Dawn"}},
      {"a panel is open",
       [](State& s) { s.upload.present(legacyPanel("Other.wav")); },
       false,
       {"Dawn"}},
      {"signed out", signedOut, false, {"Night", "Dawn"}},
      {"automatic upload off", autoUploadOff, false, {"Night", "Dawn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    State initial = h.signedIn();
    // Both stems are pending, so each case shows whether the Night export clears its own.
    initial.cancelledExportStems = {"Night", "Dawn"};
    c.given(initial);
    auto store = h.makeStore(std::move(initial));

    store->send(exportStarted(ID::abletonLive, "Night.wav"), [&](State& s) {
      s.cancelledExportStems = c.stemsAfter;
      if (c.opens) {
        s.upload.present(newPanel({kNight, "Night.wav", kSession, ID::abletonLive}, Mode::early));
      }
    });
    if (c.opens) {
      // The new early panel starts its draft at once and records the upload, giving the two calls
      // checked next.
      store->receive(toPanel({UploadAction::OnAppear{}}),
                     [](State& s) { s.upload->phase = Phase::creatingDraft(); });
      store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                     [](State& s) { s.upload->historyID = historyID(); });
      EXPECT_EQ(h.world->takeCalls(),
                (Calls{"history.record " + kNight, "api.createDraft Night.wav"}));
    }
    // Closed by the application, which the next check shows makes no further calls.
    if (store->state().upload) store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
    // Also covers the cases that never opened a panel: they made no call at all.
    EXPECT_EQ(h.world->takeCalls(), Calls{});
  }
}

// Abandonment reaches a panel whose export has the same stem, whatever its mode or workstation;
// the render-end hint reaches a panel of the same workstation, whatever its export.
TEST(AppBounceRoutingTest, AbandonmentAndTheRenderEndHintReachOnlyTheirPanel) {
  struct Case {
    const char* name;
    std::optional<Panel> panel;
    Action notice;
    std::function<void(Panel&)> forwarded;  // the panel's change; none when not forwarded
  };
  // The panel's change on abandonment: failed with its own abandoned message and the flag false.
  const auto abandoned = [](Panel& p) { p.phase = Phase::failed(p.abandonedMessage(), false); };
  // An early panel still creating its draft, shared by several abandonment cases.
  Panel early = earlyPanel("Night.wav");
  early.phase = Phase::creatingDraft();
  const Case cases[] = {
      {"abandoned: the early panel's export", early, exportAbandoned(ID::abletonLive, "Night.wav"),
       abandoned},
      {"abandoned: an anchor without extension", early, exportAbandoned(ID::abletonLive, "Night"),
       abandoned},
      {"abandoned: a legacy panel of another workstation", legacyPanel("Night.wav", ID::logicPro),
       exportAbandoned(ID::abletonLive, "Night.wav"), abandoned},
      {"abandoned: another export", early, exportAbandoned(ID::abletonLive, "Dawn.wav"), nullptr},
      {"abandoned: no panel", std::nullopt, exportAbandoned(ID::abletonLive, "Night.wav"), nullptr},
      {"render ended: the panel's workstation", earlyPanel("Night.wav", ID::flStudio),
       renderLikelyEnded(ID::flStudio), [](Panel& p) { p.quietObserved = true; }},
      {"render ended: another export of the same workstation", earlyPanel("Dawn.wav", ID::flStudio),
       renderLikelyEnded(ID::flStudio), [](Panel& p) { p.quietObserved = true; }},
      {"render ended: another workstation", earlyPanel("Night.wav", ID::flStudio),
       renderLikelyEnded(ID::logicPro), nullptr},
      {"render ended: no panel", std::nullopt, renderLikelyEnded(ID::flStudio), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    State initial = h.signedIn(c.panel);
    // A pending Night stem lets each case show whether its notice removes it.
    initial.cancelledExportStems = {"Night"};
    auto store = h.makeStore(std::move(initial));
    const auto* notice = caseOf<Notice>(*Action::capture.extract(c.notice));
    // Null for the render-end notices, which selects both the state change and the forwarded
    // action below.
    const auto* abandonment = std::get_if<Notice::ExportAbandoned>(&notice->value);

    // An abandonment removes the stem of its anchor's file name from the skip set; a render-end
    // notice changes no root state.
    store->send(c.notice, [&](State& s) {
      if (abandonment)
        s.cancelledExportStems.erase(CaptureFeature::bounceStem(abandonment->anchor.filename));
    });
    // Cases without a panel change expect nothing to be received after the notice.
    if (c.forwarded) {
      const UploadAction sent = abandonment ? UploadAction{UploadAction::ExportAbandoned{}}
                                            : UploadAction{UploadAction::RenderLikelyEnded{}};
      store->receive(toPanel(sent), [&](State& s) { c.forwarded(*s.upload); });
    }
    // Drops what the world recorded; this test checks only state and forwarded actions.
    h.world->takeEvents();
  }
}

// A stem is left behind only when the panel itself reports its dismissal while early, before its
// file arrived and before it failed or completed; a close by the application leaves none.
TEST(AppBounceRoutingTest, OnlyAnEarlyPanelDismissedBeforeItsFileLeavesItsStem) {
  struct Case {
    const char* name;
    Panel panel;
    Action dismissal;
    Stems stemsAfter;
  };
  // Builds the Night early panel and applies one change to it.
  const auto early = [](auto change) {
    Panel p = earlyPanel("Night.wav");
    change(p);
    return p;
  };
  // No intended file name, so its stem comes from its path: "Take 3.aif" leaves "Take 3".
  Panel unnamed =
      newPanel({bounced("Take 3.aif"), std::nullopt, kSession, ID::logicPro}, Mode::early);
  const Case cases[] = {
      {"still rendering", earlyPanel("Night.wav"), panelDismissed(), {"Night"}},
      {"named by its path", unnamed, panelDismissed(), {"Take 3"}},
      {"its file arrived", early([](Panel& p) { p.fileArrived = true; }), panelDismissed(), {}},
      {"failed",
       early([](Panel& p) { p.phase = Phase::failed("Upload failed.", true); }),
       panelDismissed(),
       {}},
      {"completed", early([](Panel& p) { p.phase = Phase::completed(); }), panelDismissed(), {}},
      {"legacy", legacyPanel("Night.wav"), panelDismissed(), {}},
      {"closed by the application", earlyPanel("Night.wav"), dismissPanel(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    auto store = h.makeStore(h.signedIn(c.panel));
    // Dismissal removes the panel and sets the stem set to what the case expects.
    store->send(c.dismissal, [&](State& s) {
      s.upload.dismiss();
      s.cancelledExportStems = c.stemsAfter;
    });
  }
}

// Walks one export through a dismissal, a skipped late file, a normal repeat bounce, and a second
// dismissal followed by a re-export.
TEST(AppBounceRoutingTest, ADismissedEarlyExportsLateFileIsSkippedOnceAndAReExportIsNot) {
  AppHarness h;
  auto store = h.makeStore(h.signedIn());
  const BounceDraft earlyDraft{kNight, "Night.wav", kSession, ID::abletonLive};
  // Starting the export clears any pending Night stem and opens the early panel, which then
  // creates its draft and records the upload.
  const auto openEarly = [&] {
    store->send(exportStarted(ID::abletonLive, "Night.wav"), [&](State& s) {
      s.cancelledExportStems.erase("Night");
      s.upload.present(newPanel(earlyDraft, Mode::early));
    });
    store->receive(toPanel({UploadAction::OnAppear{}}),
                   [](State& s) { s.upload->phase = Phase::creatingDraft(); });
    store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                   [](State& s) { s.upload->historyID = historyID(); });
  };
  // The user closes the early panel while Live still renders; its draft request is dropped.
  const auto dismissEarly = [&] {
    store->send(toPanel({UploadAction::DismissTapped{}}));
    store->receive(panelDismissed(), [](State& s) {
      s.upload.dismiss();
      s.cancelledExportStems = {"Night"};
    });
  };

  // After the early panel's dismissal, the late Night bounce is skipped and consumes its stem.
  openEarly();
  dismissEarly();
  store->send(bounceReady(ID::abletonLive, "Night.wav"),
              [](State& s) { s.cancelledExportStems.clear(); });
  // Only the early panel was opened; the skip writes its line but opens nothing.
  EXPECT_EQ(h.world->takeLogs(), (Lines{opened("Night.wav"), kSkipped}));
  // The dismissal marked the history entry dismissed, and the skipped bounce made no call.
  EXPECT_EQ(h.world->takeCalls(), (Calls{"history.record " + kNight, "api.createDraft Night.wav",
                                         "history.setUploadState H dismissed"}));

  // The same file once more is a bounce like any other.
  store->send(bounceReady(ID::abletonLive, "Night.wav"), [](State& s) {
    // No skip stem remains, so this bounce opens a legacy panel as usual.
    s.upload.present(newPanel({kNight, std::nullopt, kSession, ID::abletonLive}, Mode::legacy));
  });
  store->receive(toPanel({UploadAction::OnAppear{}}));
  store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });

  // Dismissed again, then exported again: the new export clears the stem, so its file is
  // not skipped.
  openEarly();
  dismissEarly();
  // Reopening clears the Night stem the dismissal just left, as the exportStarted change in
  // openEarly expects.
  openEarly();
  // Closed by the application, which leaves no stem.
  store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
  // Drained without checks; this part is verified by the expected state changes alone.
  h.world->takeLogs();
  h.world->takeCalls();
}

// An abandoned early export's draft that answers late is deleted by the root: the user may
// dismiss the failed panel before the deletion returns, and removing the panel must not
// cancel it and leave the draft on the web service. A failed deletion is only logged.
TEST(AppBounceRoutingTest, ALateDraftIsDeletedEvenWhenThePanelIsDismissedBeforeTheDeletionReturns) {
  // Runs once with a deletion that succeeds and once with one that fails.
  for (const std::optional<Error>& failure :
       {std::optional<Error>(), std::optional<Error>(APIError{503, "maintenance"})}) {
    SCOPED_TRACE(failure ? "the deletion fails" : "the deletion succeeds");
    AppHarness h;
    // Deletions wait until the test resolves them, so the panel can be dismissed while one is in
    // flight.
    h.world->holdDeletions = true;
    h.world->deleteFailure = failure;
    auto store = h.makeStore(h.signedIn());
    store->send(exportStarted(ID::abletonLive, "Night.wav"), [](State& s) {
      s.upload.present(newPanel({kNight, "Night.wav", kSession, ID::abletonLive}, Mode::early));
    });
    store->receive(toPanel({UploadAction::OnAppear{}}),
                   [](State& s) { s.upload->phase = Phase::creatingDraft(); });
    store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                   [](State& s) { s.upload->historyID = historyID(); });
    // The export is abandoned before the draft answers: the panel fails and hands its history
    // entry back to the root, which marks it failed.
    store->send(exportAbandoned(ID::abletonLive, "Night.wav"));
    store->receive(toPanel({UploadAction::ExportAbandoned{}}), [](State& s) {
      s.upload->phase = Phase::failed(s.upload->abandonedMessage(), false);
    });
    store->receive(
        toPanel(uploadtest::leftToParent(historyID(), UploadState::failed, std::nullopt)));

    // The draft answers after the failure; its deletion is under way when the user dismisses.
    const URL editURL = uploadtest::url("https://trevio.app/imports/imp-9/edit");
    // The held draft now answers with imp-9; the failed panel passes the import to the root as
    // dismissed, and the root issues the deletion.
    h.world->drafts.resolve({"imp-9", editURL});
    store->receive(toPanel({UploadAction::DraftCreated{DraftResult{"imp-9", editURL}}}));
    store->receive(
        toPanel(uploadtest::leftToParent(std::nullopt, UploadState::dismissed, "imp-9")));
    // The user closes the failed panel while the deletion is still held.
    store->send(toPanel({UploadAction::DismissTapped{}}));
    store->receive(panelDismissed(), [](State& s) { s.upload.dismiss(); });
    EXPECT_EQ(h.world->takeCalls(),
              (Calls{"history.record " + kNight, "api.createDraft Night.wav",
                     "history.setUploadState H failed", "api.deleteImport imp-9"}));

    // One held deletion means it survived the panel's removal.
    EXPECT_EQ(h.world->deletions.waiting(), 1u) << "the deletion went with the panel";
    // Guarded so resolve is only called on a deletion that exists.
    if (h.world->deletions.waiting() == 1) h.world->deletions.resolve({});
    // Finishing after the deletion returns lets its result, including a failure, reach the log.
    store->finish();
    Lines logs{opened("Night.wav")};
    // The failure is only logged, under the upload prefix rather than bounceReady's.
    if (failure) logs.push_back("upload: deleteImport failed (HTTP 503: maintenance)");
    EXPECT_EQ(h.world->takeLogs(), logs);
  }
}

}  // namespace
}  // namespace trevio
