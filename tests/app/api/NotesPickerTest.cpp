/*
 * Tests the client's picker fetch and session notes against the fake service. The picker lists
 * projects with one GET, then asks for each project's songs in the order the service gave them,
 * and stops at the first failure. A session note is posted exactly as the caller wrote it. Decode
 * failures show up as code 4864, the same as the bad note reply.
 */
#include <gtest/gtest.h>

#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using testing::ScriptedReply;
using Picker = std::vector<TrevioAPI::PickerProject>;

// A project record whose slug repeats its id, so test ids and slugs never differ.
nlohmann::json project(const char* id, const char* name) {
  return {{"id", id}, {"name", name}, {"slug", id}};
}
// A song record with a fixed updated_at; the expected picker rows below keep only the id and the
// title.
nlohmann::json song(const char* id, const char* title) {
  return {{"id", id}, {"title", title}, {"slug", id}, {"updated_at", "2024-05-01"}};
}

using NotesPickerTest = testing::LiveAPITest;

// With an empty project list the fetch makes no song requests, so the single request is the
// project list itself.
TEST_F(NotesPickerTest, NoProjectsMeansOneRequest) {
  EXPECT_EQ(run(api->fetchPicker()), Picker{});
  EXPECT_EQ(service.requests().size(), 1u);
}

// p2 is listed before p1 and stays first in the result, so the picker keeps the service's order
// instead of sorting by id or name.
TEST_F(NotesPickerTest, ProjectsAndTheirSongsInTheServicesOrder) {
  service.projects = {project("p2", "Second Album"), project("p1", "First Album")};
  service.songsByProject["p2"] = {song("s1", "Intro"), song("s2", "Outro")};
  service.songsByProject["p1"] = nlohmann::json::array();
  EXPECT_EQ(run(api->fetchPicker()),
            (Picker{{"p2", "Second Album", {{"s1", "Intro"}, {"s2", "Outro"}}},
                    {"p1", "First Album", {}}}));
  // Three requests: one for the project list and one for each of the two projects' songs.
  ASSERT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(service.requests()[1].target, "/api/v1/projects/p2/songs");
  EXPECT_EQ(service.requests()[2].target, "/api/v1/projects/p1/songs");
}

// Project a succeeds and b gets a 500. The fetch fails on b, and c's songs are never asked for.
TEST_F(NotesPickerTest, TheFirstFailureEndsThePicker) {
  service.projects = {project("a", "A"), project("b", "B"), project("c", "C")};
  service.songsByProject["a"] = nlohmann::json::array();
  service.script("GET", "/api/v1/projects/b/songs", ScriptedReply::raw(500, "boom"));
  EXPECT_EQ(failure(api->fetchPicker()).as<APIError>()->status, 500);
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/projects/c/songs").empty());

  // A refusal of the project list itself comes back as an APIError with the status and raw body
  // unchanged.
  service.script("GET", "/api/v1/projects", ScriptedReply::raw(401, R"({"error":"sign in"})"));
  EXPECT_EQ(*failure(api->fetchPicker()).as<APIError>(), (APIError{401, R"({"error":"sign in"})"}));

  // b's one song has no title. The fetch then fails on decoding, with the same code as the bad
  // note reply below.
  service.songsByProject["b"] = {{{"id", "s"}, {"slug", "s"}}};
  service.songsByProject["c"] = nlohmann::json::array();
  EXPECT_EQ(failure(api->fetchPicker()).code(), 4864);
}

// The odd spacing and key order would change if the client parsed and re-serialised the note, so
// comparing the raw body proves it goes through untouched.
TEST_F(NotesPickerTest, ASessionNoteIsForwardedByteForByte) {
  const QByteArray document = "{ \"z\": 1,\n  \"a\": [true, null] }";
  const auto note = run(api->createSessionNote(document));
  const auto& sent = service.requests().back();
  EXPECT_EQ(sent.body, document);
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(note.id.rfind("note-", 0), 0u);
  EXPECT_EQ(note.url, service.baseURL().toString().toStdString() + "/ableton_session_notes");

  // An id sent as a number instead of text makes decoding the note reply fail.
  service.script("POST", "/api/v1/ableton_session_notes", ScriptedReply::json(201, {{"id", 12}}));
  EXPECT_EQ(failure(api->createSessionNote(document)).code(), 4864);
}

}  // namespace
}  // namespace trevio
