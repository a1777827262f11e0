// The panel's state, its texts and the judgements made from it alone.
#include <gtest/gtest.h>

#include <cmath>

#include "core/features/upload/UploadFeature.h"
#include "tests/support/core/UploadWorld.h"

namespace trevio {
namespace {

using State = UploadFeature::State;
using Phase = State::Phase;
using Mode = State::Mode;
using ID = DAWProfile::ID;
using Stabilization = DAWProfile::Stabilization;
using Arrival = Stabilization::Arrival;

// Checks the upload panel's State value on its own, with no store or effects: its starting fields,
// how equality treats phases and NaN payloads, the texts derived from the chosen profile, and the
// pure judgements drawn from a state (effectiveStabilization, shouldConfirmOnAcceleratedTiming)
// plus the free isConnectivityError classifier. Every state comes from fresh, which pairs a draft
// for the given profile at uploadtest::kPath with the preparingBounce phase and defaults to early
// mode, so each table row changes only the fields it names.
State fresh(ID daw, Mode mode = Mode::early) {
  return State(uploadtest::draftFor(daw, uploadtest::kPath), Phase::preparingBounce(), mode);
}

TEST(UploadStateTest, ANewPanelStartsWithNothingKnown) {
  const State state = fresh(ID::logicPro);
  EXPECT_EQ(state.phase, Phase::preparingBounce());
  EXPECT_EQ(state.mode, Mode::early);
  // Every optional starts empty and every flag false, so the tables below can set one field and
  // attribute each change to it.
  EXPECT_FALSE(state.metadata || state.readyURL || state.historyID || state.importID ||
               state.editURL || state.formHeight || state.songURL);
  EXPECT_FALSE(state.metadataResolved || state.formSaved || state.fileArrived ||
               state.windowHidden || state.renderHintReceived || state.quietObserved);
  EXPECT_EQ(state, fresh(ID::logicPro));
  // Mode takes part in equality: the same draft and phase in legacy mode is a different state.
  EXPECT_NE(state, fresh(ID::logicPro, Mode::legacy));
}

TEST(UploadStateTest, PhasesCompareCaseAndPayload) {
  EXPECT_NE(Phase::failed("x", true), Phase::failed("x", false));
  EXPECT_EQ(Phase::uploading(0.5), Phase::uploading(0.5));
  EXPECT_NE(Phase::uploading(0.5), Phase::attaching(0.5));
  // NaN never equals itself, so a phase carrying NaN progress is unequal even to its own copy;
  // payloads are compared with ==, not bit for bit.
  EXPECT_NE(Phase::uploading(NAN), Phase::uploading(NAN));

  State a = fresh(ID::abletonLive);
  State b = a;
  a.formHeight = NAN;
  b.formHeight = NAN;
  // The same holds for State: a copy whose formHeight is NaN on both sides still compares unequal.
  EXPECT_NE(a, b);
}

TEST(UploadStateTest, TextsNameTheWorkstation) {
  struct Row {
    ID daw;
    const char* waiting;
    const char* abandoned;
  };
  const Row rows[] = {
      {ID::abletonLive, "Waiting for Ableton Live to finish exporting\u2026",
       "Ableton Live never finished this export \u2014 nothing was uploaded."},
      {ID::logicPro, "Waiting for Logic Pro to finish exporting\u2026",
       "Logic Pro never finished this export \u2014 nothing was uploaded."},
      {ID::flStudio, "Waiting for FL Studio to finish exporting\u2026",
       "FL Studio never finished this export \u2014 nothing was uploaded."},
      {ID::proTools, "Waiting for Pro Tools to finish exporting\u2026",
       "Pro Tools never finished this export \u2014 nothing was uploaded."},
  };
  for (const auto& row : rows) {
    State state = fresh(row.daw);
    EXPECT_EQ(state.dawDisplayName(), DAWProfile::profile(row.daw).displayName);
    EXPECT_EQ(state.waitingMessage(), row.waiting);
    EXPECT_EQ(state.abandonedMessage(), row.abandoned);

    // quietObserved alone switches the waiting text to the generic finishing line.
    state.quietObserved = true;
    EXPECT_EQ(state.waitingMessage(), "Finishing up the bounce\u2026");
    // Clearing quietObserved before setting renderHintReceived shows the hint alone has the same
    // effect, and a failed phase does not bring the named text back.
    state.quietObserved = false;
    state.renderHintReceived = true;
    state.phase = Phase::failed("x", false);
    EXPECT_EQ(state.waitingMessage(), "Finishing up the bounce\u2026");
    // The abandoned text ignores both flags and the phase and always names the workstation.
    EXPECT_EQ(state.abandonedMessage(), row.abandoned);
  }
}

TEST(UploadStateTest, EffectiveStabilizationShortensOnlyGrowInPlaceFilesAfterAHint) {
  struct Row {
    ID daw;
    Stabilization withoutHint;
    Stabilization withHint;
  };
  const Row rows[] = {
      {ID::abletonLive, {Arrival::atomicRename, 2, 600}, {Arrival::atomicRename, 2, 600}},
      {ID::logicPro, {Arrival::growInPlace, 6, 3600}, {Arrival::growInPlace, 2, 600}},
      {ID::flStudio, {Arrival::growInPlace, 6, 3600}, {Arrival::growInPlace, 2, 600}},
      {ID::proTools, {Arrival::growInPlace, 6, 3600}, {Arrival::growInPlace, 2, 600}},
  };
  // Only the growInPlace rows change after the hint, from 6 and 3600 to 2 and 600; the
  // atomicRename row already has 2 and 600 and keeps them.
  for (const auto& row : rows) {
    State state = fresh(row.daw);
    EXPECT_EQ(UploadFeature::effectiveStabilization(state), row.withoutHint);
    state.renderHintReceived = true;
    EXPECT_EQ(UploadFeature::effectiveStabilization(state), row.withHint);
  }
}

TEST(UploadStateTest, AcceleratedConfirmationNeedsAnUnsettledFileWhosePathIsKnown) {
  struct Row {
    const char* name;
    Mode mode;
    Phase phase;
    bool fileArrived;
    bool ready;
    bool confirm;
  };
  // Legacy mode confirms while waiting or uploading, even with fileArrived false, and stops once
  // readyURL is set or the phase has failed; early mode needs fileArrived and stops at completed.
  const Row rows[] = {
      {"legacy, waiting", Mode::legacy, Phase::preparingBounce(), false, false, true},
      {"legacy, uploading", Mode::legacy, Phase::uploading(0.2), false, false, true},
      {"legacy, file settled", Mode::legacy, Phase::preparingBounce(), false, true, false},
      {"legacy, failed", Mode::legacy, Phase::failed("x", true), false, false, false},
      {"early, no file yet", Mode::early, Phase::formReady(), false, false, false},
      {"early, file detected", Mode::early, Phase::formReady(), true, false, true},
      {"early, attaching", Mode::early, Phase::attaching(0.1), true, false, true},
      {"early, completed", Mode::early, Phase::completed(), true, false, false},
  };
  for (const auto& row : rows) {
    State state = fresh(ID::logicPro, row.mode);
    state.phase = row.phase;
    state.fileArrived = row.fileArrived;
    if (row.ready) state.readyURL = uploadtest::kPath;
    EXPECT_EQ(UploadFeature::shouldConfirmOnAcceleratedTiming(state), row.confirm) << row.name;
  }
}

TEST(UploadStateTest, OnlyURLLoadingFailuresOfTheNetworkCountAsConnectivity) {
  struct Row {
    Error error;
    bool connectivity;
  };
  // The verdict follows kind, domain and code, not wording: an Other error in NSURLErrorDomain
  // with -1009 counts like the URL-loading rows, while -1009 in another domain, and API or
  // attach-server errors whose messages mention timeouts or the network, do not.
  const Row rows[] = {
      {Error::URLLoading{-1001, "timed out"}, true},
      {Error::URLLoading{-1003, "no host"}, true},
      {Error::URLLoading{-1004, "cannot connect"}, true},
      {Error::URLLoading{-1005, "connection lost"}, true},
      {Error::URLLoading{-1006, "dns"}, true},
      {Error::URLLoading{-1009, "offline"}, true},
      {Error::URLLoading{-1018, "roaming"}, true},
      {Error::URLLoading{-1020, "no data"}, true},
      {Error::Other{"NSURLErrorDomain", -1009, "offline, as a plain error"}, true},
      {Error::URLLoading{-999, "cancelled"}, false},
      {Error::URLLoading{-1011, "bad server response"}, false},
      {Error::URLLoading{-1200, "TLS"}, false},
      {Error::Other{"NSPOSIXErrorDomain", -1009, "same code, other domain"}, false},
      {APIError{-1, "Timed out waiting for bounce file to finalize: mix.wav"}, false},
      {AttachServerError{"The network is down", "network", true}, false},
      {Error::decoding("bad JSON"), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(isConnectivityError(row.error), row.connectivity) << row.error;
  }
}

}  // namespace
}  // namespace trevio
