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
const char* const kRecordedSilently =
    "bounceReady: unrelated bounce while a saved panel is working \u2014 recorded silently";
const std::string kNight = bounced("Night.wav");
const std::string kDawn = bounced("Dawn.wav");

std::string waitFor(const std::string& path, const char* stabilization = "atomicRename, 2, 600") {
  return "api.waitForFileReady " + path + " (" + stabilization + ")";
}
std::string opened(const std::string& fileName) {
  return "upload: panel opened for " + fileName;
}

// An open early panel in the given phase, with the identifiers it has by then.
std::function<void(State&)> earlyOpen(const std::string& fileName, Phase phase,
                                      std::optional<std::string> importID = "imp-1",
                                      bool formSaved = false) {
  return [=](State& s) {
    Panel panel = earlyPanel(fileName);
    panel.phase = phase;
    panel.historyID = historyID();
    panel.importID = importID;
    panel.formSaved = formSaved;
    s.upload.present(panel);
  };
}
const auto signedOut = [](State& s) { s.auth.user.reset(); };
const auto autoUploadOff = [](State& s) {
  s.autoUploadEnabled.withLock([](bool& v) { v = false; });
};
template <class... Fs>
std::function<void(State&)> all(Fs... steps) {
  return [=](State& s) { (steps(s), ...); };
}

// The draft a panel opened for the bounce of `action` carries.
BounceDraft draftOf(const Action& action) {
  const auto* notice = caseOf<Notice>(*Action::capture.extract(action));
  const auto& n = std::get<Notice::BounceReady>(notice->value);
  return {n.url, n.intendedFilename, n.session, n.daw};
}

enum class Outcome { nothing, forwarded, recordedOnly, openedEarly, openedLegacy };

struct BounceCase {
  const char* name;
  std::function<void(State&)> given;
  Action notice;
  Outcome outcome;
  Lines logs;
  Calls calls;  // history and web-service calls of the root and the panel, in order
  Stems stemsAfter = {};
  std::optional<Error> deleteFailure = std::nullopt;
};

TEST(AppBounceRoutingTest, TheFirstRuleThatAppliesDecidesWhatABounceBecomes) {
  const Phase formReady = Phase::formReady();
  const Phase failed = Phase::failed("Upload failed.", true);
  const BounceCase cases[] = {
      // 1. A dismissed early export's late file.
      {"cancelled export", [](State& s) { s.cancelledExportStems = {"Night", "Dawn"}; },
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::nothing, {kSkipped}, {}, {"Dawn"}},
      {"cancelled export, signed out", all(signedOut, [](State& s) {
         s.cancelledExportStems = {"Night"};
       }),
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::nothing, {kSkipped}, {}},
      // 2a. The open early panel's own file.
      {"same export", earlyOpen("Night.wav", formReady), bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::forwarded, {}, {"history.setPath H " + kNight, waitFor(kNight)}},
      {"same export, upper-case extension", earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "Night.WAV"), Outcome::forwarded, {},
       {"history.setPath H " + bounced("Night.WAV"), waitFor(bounced("Night.WAV"))}},
      {"same export after signing out and switching uploads off",
       all(earlyOpen("Night.wav", formReady), signedOut, autoUploadOff),
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::forwarded, {},
       {"history.setPath H " + kNight, waitFor(kNight)}},
      // 2b. A saved form still working is not disturbed.
      {"saved panel working", earlyOpen("Night.wav", Phase::waitingForRender(), "imp-1", true),
       bounceReady(ID::abletonLive, "Dawn.wav"), Outcome::recordedOnly, {kRecordedSilently},
       {"history.record " + kDawn}},
      {"saved panel working, signed out",
       all(earlyOpen("Night.wav", Phase::attaching(0.5), "imp-1", true), signedOut),
       bounceReady(ID::logicPro, "Dawn.wav"), Outcome::recordedOnly, {kRecordedSilently},
       {"history.record " + kDawn}},
      // 3. Workstations without a render file show the early form now.
      {"Logic Pro, no panel", [](State&) {}, bounceReady(ID::logicPro, "Night.wav", "Night.wav"),
       Outcome::openedEarly, {opened("Night.wav")},
       {"history.record " + kNight, "api.createDraft Night.wav",
        waitFor(kNight, "growInPlace, 6, 3600")}},
      {"FL Studio, no panel", [](State&) {}, bounceReady(ID::flStudio, "Night.wav"),
       Outcome::openedEarly, {opened("Night.wav")},
       {"history.record " + kNight, "api.createDraft Night.wav",
        waitFor(kNight, "growInPlace, 6, 3600")}},
      // 4. A legacy panel, cleaning up an early one it supersedes.
      {"Ableton Live, no panel", [](State&) {}, bounceReady(ID::abletonLive, "Night.wav"),
       Outcome::openedLegacy, {opened("Night.wav")}, {waitFor(kNight)}},
      {"same stem but another letter case", earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "night.wav"), Outcome::openedLegacy,
       {opened("night.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1",
        waitFor(bounced("night.wav"))}},
      {"same export before its draft exists", earlyOpen("Night.wav", Phase::creatingDraft(), {}),
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::openedLegacy, {opened("Night.wav")},
       {"history.setUploadState H dismissed", waitFor(kNight)}},
      {"same export, failed panel", earlyOpen("Night.wav", failed),
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::openedLegacy, {opened("Night.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kNight)}},
      {"saved panel that failed", earlyOpen("Night.wav", failed, "imp-1", true),
       bounceReady(ID::abletonLive, "Dawn.wav"), Outcome::openedLegacy, {opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kDawn)}},
      {"draft deletion fails", earlyOpen("Night.wav", formReady),
       bounceReady(ID::abletonLive, "Dawn.wav"), Outcome::openedLegacy,
       {"bounceReady: deleteImport failed (HTTP 503: maintenance)", opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1", waitFor(kDawn)},
       {},
       APIError{503, "maintenance"}},
      {"Logic Pro with an early panel open", earlyOpen("Night.wav", formReady),
       bounceReady(ID::logicPro, "Dawn.wav"), Outcome::openedLegacy, {opened("Dawn.wav")},
       {"history.setUploadState H dismissed", "api.deleteImport imp-1",
        waitFor(kDawn, "growInPlace, 6, 3600")}},
      {"completed early panel", earlyOpen("Night.wav", Phase::completed()),
       bounceReady(ID::abletonLive, "Dawn.wav"), Outcome::openedLegacy, {opened("Dawn.wav")},
       {waitFor(kDawn)}},
      {"legacy panel open", [](State& s) { s.upload.present(legacyPanel("Other.wav")); },
       bounceReady(ID::abletonLive, "Night.wav"), Outcome::openedLegacy, {opened("Night.wav")},
       {waitFor(kNight)}},
      // 4c. Uploads not allowed: only the history hears of it.
      {"signed out", signedOut, bounceReady(ID::abletonLive, "Night.wav"), Outcome::recordedOnly,
       {}, {"history.record " + kNight}},
      {"automatic upload off, Logic Pro", autoUploadOff, bounceReady(ID::logicPro, "Night.wav"),
       Outcome::recordedOnly, {}, {"history.record " + kNight}},
      {"automatic upload off, early panel stays", all(earlyOpen("Night.wav", formReady),
                                                       autoUploadOff),
       bounceReady(ID::abletonLive, "Dawn.wav"), Outcome::recordedOnly, {},
       {"history.record " + kDawn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.world->deleteFailure = c.deleteFailure;
    State initial = h.signedIn();
    c.given(initial);
    auto store = h.makeStore(std::move(initial));
    const BounceDraft draft = draftOf(c.notice);
    const bool opensEarly = c.outcome == Outcome::openedEarly;

    store->send(c.notice, [&](State& s) {
      s.cancelledExportStems = c.stemsAfter;
      if (opensEarly || c.outcome == Outcome::openedLegacy) {
        s.upload.present(newPanel(draft, opensEarly ? Mode::early : Mode::legacy));
      }
    });
    const auto fileArrives = [&](State& s) {
      s.upload->draft.path = draft.path;
      s.upload->fileArrived = true;
    };
    switch (c.outcome) {
      case Outcome::forwarded:
        store->receive(toPanel({UploadAction::FileDetected{draft.path}}), fileArrives);
        break;
      case Outcome::openedEarly:
        store->receive(toPanel({UploadAction::OnAppear{}}),
                       [](State& s) { s.upload->phase = Phase::creatingDraft(); });
        store->receive(toPanel({UploadAction::FileDetected{draft.path}}), fileArrives);
        store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                       [](State& s) { s.upload->historyID = historyID(); });
        break;
      case Outcome::openedLegacy:
        store->receive(toPanel({UploadAction::OnAppear{}}));
        break;
      case Outcome::nothing:
      case Outcome::recordedOnly:
        break;
    }
    EXPECT_EQ(h.world->takeLogs(), c.logs);
    EXPECT_EQ(h.world->takeCalls(), c.calls);
    if (c.outcome == Outcome::recordedOnly) {
      EXPECT_EQ(h.world->records, (std::vector<HistoryRecord>{{draft.path, std::nullopt,
                                                                draft.session,
                                                                draft.intendedFilename,
                                                                std::nullopt, std::nullopt}}));
    }
    // Closing the panel ends whatever it still waits for.
    if (store->state().upload) store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
    store->finish();
  }
}

}  // namespace
}  // namespace trevio
