// The judgements the upload flow makes from its own state and the workstation profiles alone.
#include <array>
#include <cstdint>

#include "core/features/upload/UploadFeature.h"

namespace trevio {

DAWProfile::Stabilization UploadFeature::effectiveStabilization(const State& state) {
  using Arrival = DAWProfile::Stabilization::Arrival;
  const auto& stabilization = DAWProfile::profile(state.draft.daw).stabilization;
  // Once the workstation has closed its render window, a file that grows in place only has to
  // sit still briefly, and we stop waiting for it after ten minutes.
  if (stabilization.arrival == Arrival::growInPlace && state.renderHintReceived) {
    return {Arrival::growInPlace, 2, 600};
  }
  return stabilization;
}

bool UploadFeature::shouldConfirmOnAcceleratedTiming(const State& state) {
  if (state.readyURL) return false;
  if (state.phase.is<State::Phase::Failed>() || state.phase.is<State::Phase::Completed>()) {
    return false;
  }
  if (state.mode == State::Mode::legacy) return true;
  // An early panel has no file to confirm until capture reports one.
  return state.fileArrived;
}

bool isConnectivityError(const Error& error) {
  static constexpr std::array<std::int64_t, 8> kConnectivityCodes{
      urlErrorCode::timedOut,
      urlErrorCode::networkConnectionLost,
      urlErrorCode::cannotConnectToHost,
      urlErrorCode::cannotFindHost,
      urlErrorCode::dnsLookupFailed,
      urlErrorCode::notConnectedToInternet,
      urlErrorCode::dataNotAllowed,
      urlErrorCode::internationalRoamingOff,
  };
  std::int64_t code = 0;
  if (const auto* loading = error.as<Error::URLLoading>()) {
    code = loading->code;
  } else if (const auto* other = error.as<Error::Other>();
             other != nullptr && other->domain == "NSURLErrorDomain") {
    // A generic error object that names the URL-loading domain counts the same.
    code = other->code;
  } else {
    return false;
  }
  for (auto c : kConnectivityCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace trevio
