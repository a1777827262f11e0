/*
 * Turns the web service's JSON replies into TrevioAPIRecords records, and its request records into
 * JSON bodies. Each decode first takes the value as an object under a record name, then reads
 * members with the jsonreading helpers. Nested records and arrays go through their own decode, so
 * an exception at any level leaves the whole reply undecoded. Encoders build nlohmann objects and
 * write optional members only when they are set. The picker and note records go both ways, and
 * their encode and decode use the same keys.
 */
#include "app/api/APIRecords.h"

#include "app/api/JSONReading.h"

namespace trevio {

using namespace jsonreading;
using R = TrevioAPIRecords;

namespace {

// Writes the key only when the optional holds a value, so an absent field is left out of the body
// rather than sent as null.
template <class T>
void putOptional(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

// Decodes each member of a JSON object into a JSONValue map; a value that is not an object is
// rejected under the given key's name.
std::map<std::string, JSONValue> jsonObjectMembers(const nlohmann::json& value,
                                                   std::string_view key) {
  if (!value.is_object()) throwWrongType(key, "an object");
  std::map<std::string, JSONValue> out;
  for (const auto& [k, v] : value.items()) out.emplace(k, JSONValue::decode(v));
  return out;
}

}  // namespace

R::User R::User::decode(const nlohmann::json& json) {
  const auto& o = object(json, "user");
  return User{requiredString(o, "id"), requiredString(o, "name"), optionalString(o, "email"),
              optionalString(o, "username"), optionalString(o, "avatar_url")};
}

R::ProjectSummary R::ProjectSummary::decode(const nlohmann::json& json) {
  const auto& o = object(json, "project");
  return ProjectSummary{requiredString(o, "id"), requiredString(o, "name"),
                        requiredString(o, "slug")};
}

R::SongSummary R::SongSummary::decode(const nlohmann::json& json) {
  const auto& o = object(json, "song");
  return SongSummary{requiredString(o, "id"), requiredString(o, "title"), requiredString(o, "slug"),
                     optionalString(o, "current_version_label"), optionalString(o, "updated_at")};
}

// The user and every project go through their own decoders, so one malformed project fails the
// whole reply.
R::MeResponse R::MeResponse::decode(const nlohmann::json& json) {
  const auto& o = object(json, "reply");
  return MeResponse{User::decode(required(o, "user")),
                    requiredArray(o, "projects", ProjectSummary::decode)};
}

R::ProjectsResponse R::ProjectsResponse::decode(const nlohmann::json& json) {
  return ProjectsResponse{requiredArray(object(json, "reply"), "projects", ProjectSummary::decode)};
}

R::SongsResponse R::SongsResponse::decode(const nlohmann::json& json) {
  return SongsResponse{requiredArray(object(json, "reply"), "songs", SongSummary::decode)};
}

R::CreateImportResponse R::CreateImportResponse::decode(const nlohmann::json& json) {
  const auto& o = object(json, "reply");
  return CreateImportResponse{requiredString(o, "import_id"), requiredString(o, "edit_url")};
}

R::DaemonCertBundle R::DaemonCertBundle::decode(const nlohmann::json& json) {
  const auto& o = object(json, "reply");
  return DaemonCertBundle{requiredString(o, "pkcs12_b64"), requiredString(o, "not_after")};
}

nlohmann::json R::DirectUploadRequest::encode() const {
  return {{"blob",
           {{"filename", blob.filename},
            {"content_type", blob.contentType},
            {"byte_size", blob.byteSize},
            {"checksum", blob.checksum}}}};
}

// The upload target sits one level down, under "direct_upload", beside the top-level "signed_id".
R::DirectUploadResponse R::DirectUploadResponse::decode(const nlohmann::json& json) {
  const auto& o = object(json, "reply");
  const auto& upload = object(required(o, "direct_upload"), "direct_upload");
  const auto& headers = required(upload, "headers");
  // The headers must be an object; an array or a string is rejected before iteration.
  if (!headers.is_object()) throwWrongType("headers", "an object");
  DirectUpload directUpload{requiredString(upload, "url"), {}};
  // Headers are copied as ordered pairs, in the order nlohmann::json keeps object keys, which is
  // sorted by name.
  for (const auto& [name, value] : headers.items()) {
    // A non-string value is reported under the header's own name, not under "headers".
    if (!value.is_string()) throwWrongType(name, "a string");
    directUpload.headers.emplace_back(name, value.get<std::string>());
  }
  return DirectUploadResponse{requiredString(o, "signed_id"), std::move(directUpload)};
}

nlohmann::json R::CreateImportBody::encode() const {
  nlohmann::json out = {{"blob_signed_id", blobSignedID}};
  putOptional(out, "intended_filename", intendedFilename);
  putOptional(out, "session_path", sessionPath);
  putOptional(out, "session_title", sessionTitle);
  // client_export_id and daw are always written, even when they are empty.
  out["client_export_id"] = clientExportID;
  putOptional(out, "bpm", bpm);
  putOptional(out, "key", key);
  if (plugins) out["plugins"] = plugins->encode();
  putOptional(out, "metadata_source", metadataSource);
  // The diagnostics go as a string member holding JSON text, not as a nested object.
  putOptional(out, "desktop_capture_diagnostics", desktopCaptureDiagnostics);
  out["daw"] = daw;
  return out;
}

nlohmann::json R::CreateDraftBody::encode() const {
  // A draft has no blob and no metadata; intended_filename is always written.
  nlohmann::json out = {{"intended_filename", intendedFilename}};
  putOptional(out, "session_path", sessionPath);
  putOptional(out, "session_title", sessionTitle);
  out["client_export_id"] = clientExportID;
  out["daw"] = daw;
  return out;
}

nlohmann::json R::AttachAudioBody::encode() const {
  nlohmann::json out = {{"blob_signed_id", blobSignedID}};
  putOptional(out, "bpm", bpm);
  putOptional(out, "key", key);
  if (plugins) out["plugins"] = plugins->encode();
  putOptional(out, "metadata_source", metadataSource);
  return out;
}

R::AnalyticsEventJSON R::AnalyticsEventJSON::decode(const nlohmann::json& json) {
  const auto& o = object(json, "analytics");
  std::optional<std::map<std::string, JSONValue>> properties;
  // optional() yields a pointer that is null when the key is absent, and properties then stays
  // nullopt.
  if (const auto* p = optional(o, "properties")) properties = jsonObjectMembers(*p, "properties");
  return AnalyticsEventJSON{requiredString(o, "name"), std::move(properties)};
}

R::AttachAudioResponse R::AttachAudioResponse::decode(const nlohmann::json& json) {
  const auto& o = object(json, "reply");
  std::optional<std::vector<AnalyticsEventJSON>> analytics;
  // optional() is checked first so that a missing key gives nullopt, while a present key that is
  // not an array still fails in requiredArray.
  if (optional(o, "analytics"))
    analytics = requiredArray(o, "analytics", AnalyticsEventJSON::decode);
  return AttachAudioResponse{requiredBool(o, "completed"), optionalString(o, "song_url"),
                             optionalString(o, "song_id"), optionalString(o, "version_id"),
                             std::move(analytics)};
}

nlohmann::json R::PickerSong::encode() const {
  return {{"id", id}, {"title", title}};
}

R::PickerSong R::PickerSong::decode(const nlohmann::json& json) {
  const auto& o = object(json, "song");
  return PickerSong{requiredString(o, "id"), requiredString(o, "title")};
}

nlohmann::json R::PickerProject::encode() const {
  // Starting from an empty array matters: a default nlohmann::json is null, so a project with no
  // songs would otherwise encode "songs" as null.
  auto list = nlohmann::json::array();
  for (const auto& song : songs) list.push_back(song.encode());
  return {{"id", id}, {"name", name}, {"songs", list}};
}

R::PickerProject R::PickerProject::decode(const nlohmann::json& json) {
  const auto& o = object(json, "project");
  return PickerProject{requiredString(o, "id"), requiredString(o, "name"),
                       requiredArray(o, "songs", PickerSong::decode)};
}

nlohmann::json R::PickerResponse::encode() const {
  auto list = nlohmann::json::array();
  for (const auto& project : projects) list.push_back(project.encode());
  return {{"projects", list}};
}

R::PickerResponse R::PickerResponse::decode(const nlohmann::json& json) {
  // Reads the same "projects" key that encode writes, so an encoded picker decodes back to an
  // equal record.
  return PickerResponse{requiredArray(object(json, "picker"), "projects", PickerProject::decode)};
}

R::RailsNoteResponse R::RailsNoteResponse::decode(const nlohmann::json& json) {
  return RailsNoteResponse{requiredString(object(json, "reply"), "id")};
}

// Encodes the same two keys that its decode reads.
nlohmann::json R::AbletonSessionNoteResponse::encode() const {
  return {{"id", id}, {"url", url}};
}

R::AbletonSessionNoteResponse R::AbletonSessionNoteResponse::decode(const nlohmann::json& json) {
  const auto& o = object(json, "note");
  return AbletonSessionNoteResponse{requiredString(o, "id"), requiredString(o, "url")};
}

}  // namespace trevio
