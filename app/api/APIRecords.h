/*
 * Declares the plain records exchanged with the web service. Reply records carry a static decode,
 * request bodies carry an encode, and the picker and note records carry both. Each record compares
 * memberwise through a defaulted operator==. ImportFields and AttachAudioFields are caller inputs
 * holding a local file path, while the matching bodies hold a blob signed id in its place.
 * Optional members map to keys that may be absent.
 */
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/BounceDiagnostics.h"
#include "core/models/JSONValue.h"

namespace trevio {

// The web service's request bodies and reply records. They are nested in TrevioAPI (which
// derives from this) so they read as TrevioAPI::User, TrevioAPI::CreateImportResponse, ...
// Replies are read strictly (see JSONReading.h); bodies leave absent optionals out.
struct TrevioAPIRecords {
  struct User {
    std::string id;
    // id and name are required in the reply; the three optionals may be missing.
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> username;
    std::optional<std::string> avatarURL;
    static User decode(const nlohmann::json& json);
    bool operator==(const User&) const = default;
  };

  struct ProjectSummary {
    std::string id;
    std::string name;
    std::string slug;
    static ProjectSummary decode(const nlohmann::json& json);
    bool operator==(const ProjectSummary&) const = default;
  };

  struct SongSummary {
    std::string id;
    std::string title;
    std::string slug;
    std::optional<std::string> currentVersionLabel;
    std::optional<std::string> updatedAt;  // kept as text, never parsed
    static SongSummary decode(const nlohmann::json& json);
    bool operator==(const SongSummary&) const = default;
  };

  struct MeResponse {
    User user;
    std::vector<ProjectSummary> projects;
    static MeResponse decode(const nlohmann::json& json);
    bool operator==(const MeResponse&) const = default;
  };

  struct ProjectsResponse {
    std::vector<ProjectSummary> projects;
    static ProjectsResponse decode(const nlohmann::json& json);
    bool operator==(const ProjectsResponse&) const = default;
  };

  struct SongsResponse {
    std::vector<SongSummary> songs;
    static SongsResponse decode(const nlohmann::json& json);
    bool operator==(const SongsResponse&) const = default;
  };

  // The reply to both import POSTs (with a file and as a draft).
  struct CreateImportResponse {
    std::string importID;
    // Kept as the reply's string, not parsed into a URL.
    std::string editURL;
    static CreateImportResponse decode(const nlohmann::json& json);
    bool operator==(const CreateImportResponse&) const = default;
  };

  struct DaemonCertBundle {
    // Both fields are kept as the reply's strings; nothing here decodes pkcs12B64 or parses
    // notAfter.
    std::string pkcs12B64;
    std::string notAfter;
    static DaemonCertBundle decode(const nlohmann::json& json);
    bool operator==(const DaemonCertBundle&) const = default;
  };

  struct DirectUploadRequest {
    struct Blob {
      std::string filename;
      std::string contentType;
      // createDirectUpload sends 0 when stat on the file fails.
      std::int64_t byteSize = 0;
      // The Base64 text of the file's MD5 digest, as made by md5Base64Checksum.
      std::string checksum;
      bool operator==(const Blob&) const = default;
    };
    Blob blob;
    nlohmann::json encode() const;
    bool operator==(const DirectUploadRequest&) const = default;
  };

  struct DirectUploadResponse {
    struct DirectUpload {
      std::string url;
      // Pairs rather than a map. Decode fills them from the reply's header object, and
      // putToStorage rejects an empty name, a colon in the name, or a CR, LF or NUL in either
      // part.
      std::vector<std::pair<std::string, std::string>> headers;
      bool operator==(const DirectUpload&) const = default;
    };
    // Read from "signed_id", beside direct_upload in the reply.
    std::string signedID;
    DirectUpload directUpload;
    static DirectUploadResponse decode(const nlohmann::json& json);
    bool operator==(const DirectUploadResponse&) const = default;
  };

  // The input of createImport.
  struct ImportFields {
    // CreateImportBody has no path field, only blobSignedID.
    std::string filePath;
    std::optional<std::string> intendedFilename;
    std::optional<std::string> sessionPath;
    std::optional<std::string> sessionTitle;
    std::string clientExportID;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> key;
    std::optional<JSONValue> plugins;
    std::optional<std::string> metadataSource;
    // A record here, whereas CreateImportBody holds diagnostics only as a string, the form that
    // diagnosticsJSONString produces.
    std::optional<BounceDiagnostics> diagnostics;
    // Not optional: CreateImportBody::encode always writes "daw".
    std::string daw;
    bool operator==(const ImportFields&) const = default;
  };

  // The input of attachAudio.
  struct AttachAudioFields {
    std::string filePath;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> key;
    std::optional<JSONValue> plugins;
    std::optional<std::string> metadataSource;
    bool operator==(const AttachAudioFields&) const = default;
  };

  struct CreateImportBody {
    std::string blobSignedID;
    std::optional<std::string> intendedFilename;
    std::optional<std::string> sessionPath;
    std::optional<std::string> sessionTitle;
    std::string clientExportID;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> key;
    // Any JSON shape; encode writes it through JSONValue::encode.
    std::optional<JSONValue> plugins;
    std::optional<std::string> metadataSource;
    // JSON text carried as a string, so the service receives a string member rather than an
    // object.
    std::optional<std::string> desktopCaptureDiagnostics;
    std::string daw;
    nlohmann::json encode() const;
    bool operator==(const CreateImportBody&) const = default;
  };

  struct CreateDraftBody {
    // Required here, unlike the optional intendedFilename of an import that has a file.
    std::string intendedFilename;
    std::optional<std::string> sessionPath;
    std::optional<std::string> sessionTitle;
    std::string clientExportID;
    std::string daw;
    nlohmann::json encode() const;
    bool operator==(const CreateDraftBody&) const = default;
  };

  struct AttachAudioBody {
    // Names the uploaded blob, where AttachAudioFields holds the local filePath instead.
    std::string blobSignedID;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> key;
    std::optional<JSONValue> plugins;
    std::optional<std::string> metadataSource;
    nlohmann::json encode() const;
    bool operator==(const AttachAudioBody&) const = default;
  };

  struct AnalyticsEventJSON {
    std::string name;
    // A std::map, so property names are sorted and unique; nullopt when the event has no
    // "properties" key.
    std::optional<std::map<std::string, JSONValue>> properties;
    static AnalyticsEventJSON decode(const nlohmann::json& json);
    bool operator==(const AnalyticsEventJSON&) const = default;
  };

  struct AttachAudioResponse {
    // The default matters only for records built in code, because decode requires "completed" in
    // the reply.
    bool completed = false;
    std::optional<std::string> songURL;
    std::optional<std::string> songID;
    std::optional<std::string> versionID;
    // nullopt when the reply has no "analytics" key, and an empty vector when it holds an empty
    // array.
    std::optional<std::vector<AnalyticsEventJSON>> analytics;
    static AttachAudioResponse decode(const nlohmann::json& json);
    bool operator==(const AttachAudioResponse&) const = default;
  };

  // The notes picker, as the local server hands it to the web page.
  struct PickerSong {
    std::string id;
    std::string title;
    nlohmann::json encode() const;
    static PickerSong decode(const nlohmann::json& json);
    bool operator==(const PickerSong&) const = default;
  };
  struct PickerProject {
    std::string id;
    std::string name;
    // An empty songs list encodes as [] and decodes back to an empty vector.
    std::vector<PickerSong> songs;
    nlohmann::json encode() const;
    static PickerProject decode(const nlohmann::json& json);
    bool operator==(const PickerProject&) const = default;
  };
  struct PickerResponse {
    std::vector<PickerProject> projects;
    nlohmann::json encode() const;
    static PickerResponse decode(const nlohmann::json& json);
    bool operator==(const PickerResponse&) const = default;
  };

  struct RailsNoteResponse {
    // Only the id is read from the reply.
    std::string id;
    static RailsNoteResponse decode(const nlohmann::json& json);
    bool operator==(const RailsNoteResponse&) const = default;
  };
  struct AbletonSessionNoteResponse {
    std::string id;
    // Encoded and decoded with the keys "id" and "url", so the record round-trips.
    std::string url;
    nlohmann::json encode() const;
    static AbletonSessionNoteResponse decode(const nlohmann::json& json);
    bool operator==(const AbletonSessionNoteResponse&) const = default;
  };
};

}  // namespace trevio
