/*
 * Builds the TrevioAPIClient that talks to the live web service. Each of the five function fields
 * set here wraps a TrevioAPI call so that it runs on the main executor, through onMain or
 * producedOnMain. Imports and audio attachments are streams: a producer coroutine turns upload
 * fractions into Progress events and ends with one Done event. Drafts, deletes and file-readiness
 * waits each answer a single value. Attach failures pass through uploadErrorDetails, which turns a
 * 4xx JSON rejection into an AttachServerError.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include "app/api/LiveClients.h"
#include "app/api/OnMain.h"
#include "core/models/JSONParse.h"
#include "core/models/Path.h"

namespace trevio {
namespace {

using ImportEvents = AsyncStream<ImportEvent>::Continuation;
using AttachEvents = AsyncStream<AttachEvent>::Continuation;

// The wait limit and poll period handed to TrevioAPI::waitForFileReady on every file-ready wait.
constexpr double kFileWaitTimeoutSeconds = 30;
constexpr double kFilePollSeconds = 0.5;

// A request without metadata sends no source, matching its empty bpm, key and plugins; any request
// with metadata is tagged "live".
std::optional<std::string> metadataSource(const ImportRequest& request) {
  if (!request.metadata) return std::nullopt;
  return "live";
}

// The filename falls back to the path's last component when intendedFilename is unset, so
// "/tmp/a/mix.wav" becomes "mix.wav". The diagnostics are moved in, so each call uses up its own
// copy.
TrevioAPI::ImportFields importFields(const ImportRequest& request, BounceDiagnostics diagnostics) {
  const auto& metadata = request.metadata;
  return TrevioAPI::ImportFields{
      request.path,
      request.intendedFilename ? request.intendedFilename : lastPathComponent(request.path),
      request.session.path,
      request.session.title,
      request.clientExportID,
      metadata ? metadata->bpm : std::nullopt,
      metadata ? metadata->key : std::nullopt,
      metadata ? metadata->plugins : std::nullopt,
      metadataSource(request),
      std::move(diagnostics),
      request.daw,
  };
}

// Unlike importFields, this sends no filename, session or diagnostics: only the file path and the
// same three metadata fields.
TrevioAPI::AttachAudioFields attachFields(const ImportRequest& request) {
  const auto& metadata = request.metadata;
  return TrevioAPI::AttachAudioFields{
      request.path,
      metadata ? metadata->bpm : std::nullopt,
      metadata ? metadata->key : std::nullopt,
      metadata ? metadata->plugins : std::nullopt,
      metadataSource(request),
  };
}

// Any error thrown here leaves the coroutine, and produceThenFinish ends the stream with it.
// Without an error, exactly one Done follows the Progress events.
Task<> produceImport(TrevioAPI* api, BounceDiagnosticsProbe* probe, ImportRequest request,
                     ImportEvents events) {
  // Built afresh for every upload: whatever the request carries is not sent.
  auto fields = importFields(request, probe->diagnostics(request));
  // The progress lambda holds its own copy of the continuation, so every callback during the
  // upload can still yield.
  const auto reply = co_await api->createImport(
      std::move(fields), [events](double p) { events.yield({ImportEvent::Progress{p}}); });
  // An edit address that is no URL ends the stream with an error rather than with nothing:
  // the upload flow learns an import's outcome only from a done event or an error.
  events.yield({ImportEvent::Done{TrevioAPI::importResult(reply)}});
}

// Unlike produceImport, an Error thrown by the upload or by attachResult is replaced with its
// uploadErrorDetails form before it ends the stream.
Task<> produceAttach(TrevioAPI* api, std::string importID, ImportRequest request,
                     AttachEvents events) {
  try {
    const auto reply =
        co_await api->attachAudio(std::move(importID), attachFields(request),
                                  [events](double p) { events.yield({AttachEvent::Progress{p}}); });
    events.yield({AttachEvent::Done{TrevioAPI::attachResult(reply)}});
  } catch (const Error& error) {
    // An Error that doesn't match the 4xx JSON shape comes back unchanged.
    throw uploadErrorDetails(error);
  }
}

// POSTs the draft body as JSON and decodes a CreateImportResponse. A missing session path is
// logged as "nil", and any HTTP or decode failure from postJSON propagates.
Task<DraftResult> createDraft(TrevioAPI* api, DraftRequest request) {
  auto log = [api](std::string message) {
    api->eventLog().log(EventLog::Category::app, std::move(message));
  };
  log("createDraft: POST /api/v1/imports (draft, no file) session=" +
      request.session.path.value_or("nil"));
  const QUrl url = api->apiURL("/api/v1/imports");
  const auto body = TrevioAPI::makeCreateDraftBody(request);
  log("createDraftImport: POST /api/v1/imports (draft, no file)");
  const auto reply = co_await api->postJSON<TrevioAPI::CreateImportResponse>(url, body.encode());
  co_return TrevioAPI::draftResult(reply);
}

}  // namespace

// Only an APIError with a status of 400–499, a body, and a JSON object holding a string "error"
// becomes an AttachServerError. "code" and "retryable" are copied only when their JSON types are
// right. For example, 422 with {"error":"too big","retryable":false} gives "too big", no code and
// retryable false. A 500, or a body of [1], returns the original error.
Error uploadErrorDetails(const Error& error) {
  const auto* refused = error.as<APIError>();
  if (refused == nullptr || refused->status < 400 || refused->status > 499 || !refused->body) {
    return error;
  }
  const auto json = parseJSONOrDiscarded(*refused->body);
  if (!json.is_object()) return error;
  const auto message = json.find("error");
  if (message == json.end() || !message->is_string()) return error;
  AttachServerError rejection{message->get<std::string>(), std::nullopt, std::nullopt};
  if (const auto code = json.find("code"); code != json.end() && code->is_string()) {
    rejection.code = code->get<std::string>();
  }
  if (const auto retryable = json.find("retryable");
      retryable != json.end() && retryable->is_boolean()) {
    rejection.retryable = retryable->get<bool>();
  }
  return rejection;
}

// api and probe are captured as raw pointers, so both must outlive the returned client and every
// task or stream it starts.
TrevioAPIClient liveTrevioAPIClient(TrevioAPI& api, BounceDiagnosticsProbe& probe,
                                    ExecutorRef main) {
  TrevioAPIClient client;
  client.waitForFileReady = [api = &api, main](std::string path,
                                               DAWProfile::Stabilization stabilization) {
    // The path is moved into the main-thread job, and the wait reads its event log and timing from
    // api there.
    return onMain<FileReadyOutcome>(main, [api, path = std::move(path), stabilization] {
      return TrevioAPI::waitForFileReady(path, api->eventLog(), stabilization,
                                         kFileWaitTimeoutSeconds, kFilePollSeconds,
                                         api->fileWaitTiming());
    });
  };
  // The request is moved into the producer factory, and each produceImport call gets its own copy.
  client.createImport = [api = &api, probe = &probe, main](ImportRequest request) {
    return producedOnMain<ImportEvent>(
        main, [api, probe, request = std::move(request)](ImportEvents events) {
          return produceImport(api, probe, request, std::move(events));
        });
  };
  client.createDraft = [api = &api, main](DraftRequest request) {
    return onMain<DraftResult>(
        main, [api, request = std::move(request)] { return createDraft(api, request); });
  };
  client.attachAudio = [api = &api, main](std::string importID, ImportRequest request) {
    return producedOnMain<AttachEvent>(
        main, [api, importID = std::move(importID), request = std::move(request)](
                  AttachEvents events) { return produceAttach(api, importID, request, events); });
  };
  // onMain<void> only reports that the delete finished, or rethrows its failure.
  client.deleteImport = [api = &api, main](std::string importID) {
    return onMain<void>(
        main, [api, importID = std::move(importID)] { return api->deleteImport(importID); });
  };
  return client;
}

}  // namespace trevio
