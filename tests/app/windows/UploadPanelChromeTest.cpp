// The panel's content by phase: which overlay covers the form, what it says, and where its
// buttons go.
#include <gtest/gtest.h>

#include <memory>

#include "app/windows/UploadPanelChrome.h"
#include "tests/support/app/HeldStore.h"
#include "tests/support/app/Widgets.h"

namespace trevio {
namespace {

using Phase = UploadFeature::State::Phase;
using Overlay = UploadPanelChrome::Overlay;
using UA = UploadFeature::Action;

// Builds a state with a fixed draft in early mode, so each test varies only the phase.
UploadFeature::State uploadIn(Phase phase) {
  return UploadFeature::State(
      BounceDraft{"/home/mia/mix.wav", std::nullopt, SessionInfo{}, DAWProfile::ID::abletonLive},
      std::move(phase), UploadFeature::State::Mode::early);
}

struct UploadPanelChromeTest : ::testing::Test {
  testing::HeldStore<UploadFeature::State, UA> store;
  // Counts calls of the dismiss callback, which the tests keep apart from the actions the store
  // records in sent().
  int dismissals = 0;
  std::unique_ptr<UploadPanelChrome> chrome;

  void SetUp() override {
    // The callback only counts, so a dismissal is seen here and never as an action sent to the
    // store.
    chrome =
        std::make_unique<UploadPanelChrome>(store.view(), new QWidget, [this] { ++dismissals; });
    chrome->resize(480, 248);
    chrome->show();
  }
  void show(Phase phase) { store.set(uploadIn(std::move(phase))); }
};

TEST_F(UploadPanelChromeTest, BeforeAnyUploadItShowsThePreparingOverlay) {
  // No state has been set yet, so this checks what the chrome shows for the store's initial state.
  EXPECT_EQ(chrome->shownOverlay(), Overlay::progress);
  EXPECT_EQ(chrome->progressOverlay()->label(), "Uploading your bounce…");
}

TEST_F(UploadPanelChromeTest, OverlayAndBarByPhase) {
  struct Case {
    Phase phase;
    Overlay overlay;
    bool determinate;
    double value;
  };
  // A fraction of 1.0 is expected to make the bar indeterminate with value 0, while 0.999 still
  // shows a determinate bar at that fraction.
  const Case cases[] = {
      {Phase::uploading(0.0), Overlay::progress, true, 0.0},
      {Phase::uploading(0.999), Overlay::progress, true, 0.999},
      {Phase::uploading(1.0), Overlay::progress, false, 0},
      {Phase::attaching(0.5), Overlay::progress, true, 0.5},
      {Phase::attaching(1.0), Overlay::progress, false, 0},
      {Phase::waitingForRender(), Overlay::progress, false, 0},
      {Phase::loadingForm(), Overlay::progress, false, 0},
      {Phase::formReady(), Overlay::none, false, 0},
      {Phase::completed(), Overlay::completed, false, 0},
      {Phase::failed("Boom", true), Overlay::error, false, 0},
  };
  for (const Case& c : cases) {
    show(c.phase);
    EXPECT_EQ(chrome->shownOverlay(), c.overlay);
    // Bar mode and value only mean something for the progress overlay, so other overlays stop
    // after the overlay check.
    if (c.overlay != Overlay::progress) continue;
    EXPECT_EQ(chrome->progressOverlay()->isDeterminate(), c.determinate);
    EXPECT_DOUBLE_EQ(chrome->progressOverlay()->value(), c.value);
  }
  // The completed phase is shown again on its own to check the text of its overlay.
  show(Phase::completed());
  EXPECT_TRUE(testing::showsText(chrome.get(), "Saved"));
}

TEST_F(UploadPanelChromeTest, ProgressCancelDismisses) {
  show(Phase::uploading(0.3));
  testing::click(chrome.get(), "Cancel");
  EXPECT_EQ(dismissals, 1);
  // Cancel during an upload only dismisses the panel and sends no action to the flow.
  EXPECT_TRUE(store.sent().empty());
}

TEST_F(UploadPanelChromeTest, ErrorWithRetryRetriesThroughTheUploadAndReturnRetries) {
  show(Phase::failed("Your internet connection dropped.", true));
  EXPECT_EQ(chrome->errorOverlay()->title(), "Upload interrupted");
  EXPECT_TRUE(testing::showsText(chrome.get(), "Your internet connection dropped."));
  testing::click(chrome.get(), "Try Again");
  // Return acts as Try Again here, so the click and the key together give two RetryTapped actions.
  testing::pressKey(chrome.get(), Qt::Key_Return);
  EXPECT_EQ(store.sent(), std::vector<UA>(2, {UA::RetryTapped{}}));
  testing::click(chrome.get(), "Close");
  EXPECT_EQ(dismissals, 1);
}

TEST_F(UploadPanelChromeTest, ErrorWithoutRetryOffersOnlyCloseWhichReturnPresses) {
  show(Phase::failed("Couldn't load the upload form.", false));
  EXPECT_EQ(chrome->errorOverlay()->title(), "Something went wrong");
  // Without retry there is no Try Again button, so Return falls to Close and dismisses instead of
  // sending an action.
  EXPECT_EQ(testing::shownButton(chrome.get(), "Try Again"), nullptr);
  testing::pressKey(chrome.get(), Qt::Key_Return);
  EXPECT_EQ(dismissals, 1);
  EXPECT_TRUE(store.sent().empty());
}

}  // namespace
}  // namespace trevio
