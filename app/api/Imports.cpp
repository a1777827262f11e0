/*
 * Uploads a bounced file to the web service in four awaited steps: wait for the file to settle,
 * request a direct upload, put the bytes to storage, then create or update the import with the
 * returned signed id. The path that settles may be a sibling of the one asked for, and it replaces
 * the path in the fields before anything is uploaded. Reply records are turned into result values
 * here, with edit URLs checked.
 */
#include <sys/stat.h>

#include "app/api/TrevioAPI.h"
#include "core/models/Path.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

// The first `count` characters of UTF-8 text (never half a character).
std::string prefixCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Skips the lead byte, then every continuation byte (top bits 10). For "aéb" with count 2, the
    // loop ends after both bytes of "é" and gives "aé".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

std::string signedIDPreview(const std::string& signedID) {
  // The log shows only the first 12 characters of the signed id.
  return "(signed_id " + prefixCharacters(signedID, 12) + "…)";
}

Task<std::int64_t> fileSize(std::string path) {
  co_return co_await runBlocking([path] {
    struct stat st {};
    // Gives -1 when stat fails; the size is used only in the log line.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  });
}

// The file to upload: the ready path, or the error of a file that never settled.
std::string readyPathOrThrow(const FileReadyOutcome& outcome, const std::string& askedFor) {
  // Returns the path that settled, which can be a sibling with another extension rather than
  // askedFor.
  if (const auto* ready = std::get_if<FileReadyOutcome::Ready>(&outcome.value)) return ready->path;
  const std::string name = lastPathComponent(askedFor);
  if (std::holds_alternative<FileReadyOutcome::Vanished>(outcome.value)) {
    throw Error(APIError{-1, "Bounce file disappeared before it finished writing: " + name});
  }
  // Every other outcome, a cancelled wait included, reads as a time-out.
  throw Error(APIError{-1, "Timed out waiting for bounce file to finalize: " + name});
}

std::string orNil(const std::optional<std::string>& text) {
  return text.value_or("nil");
}

}  // namespace

TrevioAPI::CreateImportBody TrevioAPI::makeCreateImportBody(const ImportFields& f,
                                                            std::string signedID) {
  std::optional<std::string> diagnostics;
  // Diagnostics go into the body as a JSON string, not as a nested object.
  if (f.diagnostics) diagnostics = diagnosticsJSONString(*f.diagnostics);
  return CreateImportBody{std::move(signedID),
                          f.intendedFilename,
                          f.sessionPath,
                          f.sessionTitle,
                          f.clientExportID,
                          f.bpm,
                          f.key,
                          f.plugins,
                          f.metadataSource,
                          diagnostics,
                          f.daw};
}

TrevioAPI::CreateDraftBody TrevioAPI::makeCreateDraftBody(const DraftRequest& request) {
  return CreateDraftBody{request.intendedFilename, request.session.path, request.session.title,
                         request.clientExportID, request.daw};
}

CreateImportResult TrevioAPI::importResult(const CreateImportResponse& reply) {
  auto editURL = URL::parse(reply.editURL);
  // An edit URL that cannot be parsed fails the whole call instead of giving a result without it.
  if (!editURL) throw Error(APIError{-1, "invalid edit_url in import response"});
  return CreateImportResult{reply.importID, *editURL};
}

DraftResult TrevioAPI::draftResult(const CreateImportResponse& reply) {
  auto editURL = URL::parse(reply.editURL);
  if (!editURL) throw Error(APIError{-1, "invalid edit_url in draft response"});
  return DraftResult{reply.importID, *editURL};
}

AttachResult TrevioAPI::attachResult(const AttachAudioResponse& reply) {
  AttachResult result{reply.completed, std::nullopt, {}};
  // A song URL that fails to parse is left absent instead of failing the result.
  if (reply.songURL) result.songURL = URL::parse(*reply.songURL);
  if (reply.analytics) {
    for (const auto& event : *reply.analytics) {
      result.events.push_back(ServerAnalyticsEvent{
          event.name, event.properties.value_or(std::map<std::string, JSONValue>{})});
    }
  }
  return result;
}

Task<TrevioAPI::CreateImportResponse> TrevioAPI::createImport(ImportFields fields,
                                                              ProgressCallback onProgress) {
  // A file that never settles throws here, before any network request is made.
  fields.filePath = readyPathOrThrow(co_await waitForUpload(fields.filePath), fields.filePath);
  const std::int64_t size = co_await fileSize(fields.filePath);
  log("createImport: direct upload for " + lastPathComponent(fields.filePath) + " (" +
      std::to_string(size) + " bytes) bpm=" + (fields.bpm ? std::to_string(*fields.bpm) : "nil") +
      " key=" + orNil(fields.key) + " source=" + orNil(fields.metadataSource));
  const DirectUploadResponse upload = co_await createDirectUpload(fields.filePath);
  // The import body is built only after the storage put returns, from the signed id the direct
  // upload gave.
  co_await putToStorage(fields.filePath, upload.directUpload.url, upload.directUpload.headers,
                        onProgress);
  const CreateImportBody body = makeCreateImportBody(fields, upload.signedID);
  log("createImport: POST /api/v1/imports " + signedIDPreview(upload.signedID));
  co_return co_await postJSON<CreateImportResponse>(apiURL("/api/v1/imports"), body.encode());
}

Task<TrevioAPI::AttachAudioResponse> TrevioAPI::attachAudio(std::string importID,
                                                            AttachAudioFields fields,
                                                            ProgressCallback onProgress) {
  // An id that cannot be sent fails before the file is uploaded, not after.
  const QUrl url = apiURL("/api/v1/imports/" + pathSegment(importID) + "/attach_audio");
  fields.filePath = readyPathOrThrow(co_await waitForUpload(fields.filePath), fields.filePath);
  const std::int64_t size = co_await fileSize(fields.filePath);
  log("attachAudio: direct upload for " + lastPathComponent(fields.filePath) + " (" +
      std::to_string(size) + " bytes) → import " + importID);
  const DirectUploadResponse upload = co_await createDirectUpload(fields.filePath);
  co_await putToStorage(fields.filePath, upload.directUpload.url, upload.directUpload.headers,
                        onProgress);
  log("attachAudio: PUT /api/v1/imports/" + importID + "/attach_audio " +
      signedIDPreview(upload.signedID));
  const AttachAudioBody body{upload.signedID, fields.bpm, fields.key, fields.plugins,
                             fields.metadataSource};
  const Incoming reply =
      co_await exchange(session_.get(), apiRequest(url, "PUT", encodeBody(body.encode())),
                        options_.inactivityTimeout);
  // A reply with no status is reported with status -1.
  if (!reply.status) throw Error(APIError{-1, "no response"});
  // Any status outside 2xx is logged with its body text and thrown with that status and text.
  if (*reply.status < 200 || *reply.status > 299) {
    const auto text = utf8Text(reply.body);
    log("attachAudio: " + std::to_string(*reply.status) + " " + text.value_or(""));
    throw Error(APIError{*reply.status, text});
  }
  // Only a 2xx body is decoded; a body that is not a valid record throws a decoding error.
  co_return AttachAudioResponse::decode(jsonreading::parse(reply.body));
}

Task<> TrevioAPI::deleteImport(std::string importID) {
  const QUrl url = apiURL("/api/v1/imports/" + pathSegment(importID));
  const Incoming reply = co_await exchange(session_.get(), apiRequest(url, "DELETE", std::nullopt),
                                           options_.inactivityTimeout);
  if (!reply.status) throw Error(APIError{-1, "no response"});
  // An import the service no longer knows counts as deleted.
  if (*reply.status == 404 || (*reply.status >= 200 && *reply.status <= 299)) co_return;
  const auto text = utf8Text(reply.body);
  log("deleteImport: " + std::to_string(*reply.status) + " " + text.value_or(""));
  throw Error(APIError{*reply.status, text});
}

}  // namespace trevio
