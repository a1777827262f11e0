// The words the upload panel shows about the workstation and its export.
#include "core/features/upload/UploadFeature.h"

namespace trevio {

std::string UploadFeature::State::dawDisplayName() const {
  return DAWProfile::profile(draft.daw).displayName;
}

std::string UploadFeature::State::waitingMessage() const {
  if (renderHintReceived || quietObserved) return "Finishing up the bounce\u2026";
  return "Waiting for " + dawDisplayName() + " to finish exporting\u2026";
}

std::string UploadFeature::State::abandonedMessage() const {
  return dawDisplayName() + " never finished this export \u2014 nothing was uploaded.";
}

}  // namespace trevio
