#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/models/DAWProfile.h"
#include "core/models/TrevioAPIValues.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The web service, as the upload flow sees it. Failures arrive as an Error: thrown by
// createDraft and deleteImport, or ending the stream of createImport and attachAudio.
struct TrevioAPIClient {
  // Never throws: every failure is `vanished` or `timedOut`.
  AsyncEndpoint<FileReadyOutcome(std::string path, DAWProfile::Stabilization)> waitForFileReady =
      TREVIO_UNIMPLEMENTED_ANSWERING("TrevioAPIClient.waitForFileReady",
                                     [] { return FileReadyOutcome{FileReadyOutcome::TimedOut{}}; });
  // Progress events, then at most one done; work starts when the stream is made and stops
  // when its consumer does.
  std::function<AsyncStream<ImportEvent>(ImportRequest)> createImport =
      TREVIO_UNIMPLEMENTED("TrevioAPIClient.createImport");
  AsyncEndpoint<DraftResult(DraftRequest)> createDraft =
      TREVIO_UNIMPLEMENTED_THROWING("TrevioAPIClient.createDraft");
  // Attaches the audio to a draft; a 4xx rejection with a JSON error body ends the stream
  // with an AttachServerError.
  std::function<AsyncStream<AttachEvent>(std::string importID, ImportRequest)> attachAudio =
      TREVIO_UNIMPLEMENTED("TrevioAPIClient.attachAudio");
  // Completes when the import is gone, also when it was gone already.
  AsyncEndpoint<void(std::string importID)> deleteImport =
      TREVIO_UNIMPLEMENTED_THROWING("TrevioAPIClient.deleteImport");
};

template <>
struct DependencyKey<TrevioAPIClient> {
  static constexpr std::string_view name = "trevioAPIClient";
  static TrevioAPIClient testValue() { return {}; }
  static TrevioAPIClient previewValue() { return {}; }
};

}  // namespace trevio
