#include "app/api/TrevioAPI.h"

namespace trevio {

Task<std::vector<TrevioAPI::PickerProject>> TrevioAPI::fetchPicker() {
  const auto list = co_await getJSON<ProjectsResponse>(apiURL("/api/v1/projects"));
  std::vector<PickerProject> picker;
  // One project after the other; the first failure ends the whole picker.
  for (const auto& project : list.projects) {
    const auto songs = co_await getJSON<SongsResponse>(
        apiURL("/api/v1/projects/" + pathSegment(project.id) + "/songs"));
    PickerProject entry{project.id, project.name, {}};
    for (const auto& song : songs.songs) entry.songs.push_back(PickerSong{song.id, song.title});
    picker.push_back(std::move(entry));
  }
  co_return picker;
}

Task<TrevioAPI::AbletonSessionNoteResponse> TrevioAPI::createSessionNote(QByteArray body) {
  // The caller validated the document; it goes out byte for byte.
  const auto note = co_await sendAndDecode<RailsNoteResponse>(
      apiRequest(apiURL("/api/v1/ableton_session_notes"), "POST", std::move(body)));
  co_return AbletonSessionNoteResponse{
      note.id, apiURL("/ableton_session_notes").toString(QUrl::FullyEncoded).toStdString()};
}

}  // namespace trevio
