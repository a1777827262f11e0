// The "trevio" addresses the desktop hands to the application, against a held root state and
// recording sinks, with a home folder of the test's own (a Dropbox folder in it).
#include <gtest/gtest.h>

#include <QUrl>
#include <string>
#include <vector>

#include "app/shell/URLSchemeHandler.h"
#include "core/models/HomeDirectory.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/HeldStore.h"

namespace trevio {
namespace {

using Action = AppFeature::Action;
using State = AppFeature::State;
using Lines = std::vector<std::string>;

// Wraps a web event as the root action the upload panel receives, so each expected action in the
// table compares equal to what the handler sends through the store.
Action toPanel(WebEvent event) {
  return Action::toPanel({UploadFeature::Action::Web{std::move(event)}});
}

struct URLSchemeHandlerTest : ::testing::Test {
  // Builds a home with a folder and a file under Music, a Dropbox folder, and a folder beside
  // Dropbox. The Dropbox client's info file names home/Dropbox as the personal root.
  URLSchemeHandlerTest() {
    tree.makeFolder("Music/Night Drive");
    tree.write("Music/mix.wav", "RIFF");
    tree.makeFolder("Dropbox/Projects/Album");
    // Outside sits beside the Dropbox root, so "../Outside" names a folder that really exists and
    // is still refused as outside Dropbox.
    tree.makeFolder("Outside");
    tree.write(".dropbox/info.json",
               R"({"personal": {"path": ")" + home.toUtf8() + R"(/Dropbox"}})");
  }

  // A fresh handler for each call, over the store's current view. Its services record into the
  // fixture: shown files into `files`, opened pages into `opened`, printed lines into `printed`.
  URLSchemeHandler handler() {
    return URLSchemeHandler(
        store.view(), eventLog,
        URLSchemeServices{files,
                          [this](const QUrl& url) {
                            opened.push_back(url.toString().toStdString());
                            // Every page counts as opened, so no case here takes the path of an
                            // opener that fails.
                            return true;
                          },
                          [this](const std::string& line) { printed.push_back(line); }});
  }
  void setUploadOpen(bool open) {
    // Starts from the launch state each time, so a panel presented for one case does not carry
    // over into the next.
    State state = testing::launchState();
    if (open) state.upload.present(testing::openPanel());
    store.set(std::move(state));
  }
  Lines logged() const {
    Lines lines;
    for (const auto& entry : eventLog.entries()) lines.push_back(entry.message);
    return lines;
  }
  // Empties every recorder, so each case checks only what its own handle call produced.
  void clear() {
    store.clearSent();
    printed.clear();
    opened.clear();
    files->shown.clear();
    eventLog.setEntries({});
  }

  // Members initialise in declaration order: `home` needs `tree` to exist, and `homeDirectory`
  // needs `home`, so these three lines keep this order.
  testing::TempTree tree;
  QString home = tree.path();
  ScopedHomeDirectory homeDirectory{home.toStdString()};
  testing::HeldStore<State, Action> store{testing::launchState()};
  // A constant clock, so entries differ only in their messages, which is all `logged()` reads.
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  // Shared, so the handler's services and the fixture's checks see the same recorder.
  std::shared_ptr<testing::RecordingFileManager> files =
      std::make_shared<testing::RecordingFileManager>();
  Lines printed;
  Lines opened;
};

TEST_F(URLSchemeHandlerTest, EachAddressEndsInItsActionFolderPageOrTraceLine) {
  const std::string h = home.toStdString();
  // The page carried by the import/done cases, parsed once so the expected ImportDone action holds
  // an equal URL.
  const auto song = URL::parse("https://trevio.kestan.co/songs/7");
  struct Case {
    std::string url;
    bool uploadOpen = false;
    Lines printed;  // after the received line
    std::vector<Action> sent;
    std::vector<QString> shown;
    Lines opened;
    Lines logged;  // after the received line
  };
  const std::vector<Case> cases = {
      {.url = "trevio://auth/whatever?x=1",
       .sent = {Action::auth({AuthFeature::Action::SignInRedirected{}})}},
      {.url = "trevio://auth",
       .uploadOpen = true,
       .sent = {Action::auth({AuthFeature::Action::SignInRedirected{}})}},
      {.url = "trevio://import/cancel",
       .uploadOpen = true,
       .sent = {toPanel({WebEvent::ImportCancelled{}})}},
      {.url = "trevio://import/cancel"},
      {.url = "trevio://import/saved",
       .uploadOpen = true,
       .sent = {toPanel({WebEvent::ImportSaved{}})}},
      {.url = "trevio://import/saved"},
      {.url = "trevio://import/done?song_url=https%3A%2F%2Ftrevio.kestan.co%2Fsongs%2F7",
       .uploadOpen = true,
       .sent = {toPanel({WebEvent::ImportDone{song}})}},
      {.url = "trevio://import/done?song_url=https%3A%2F%2Ftrevio.kestan.co%2Fsongs%2F7",
       .opened = {"https://trevio.kestan.co/songs/7"}},
      {.url = "trevio://import/done",
       .uploadOpen = true,
       .sent = {toPanel({WebEvent::ImportDone{std::nullopt}})}},
      {.url = "trevio://import/done"},
      {.url = "trevio://import/done?song_url=file%3A%2F%2F%2Fetc%2Fpasswd",
       .printed = {"[trevio] Not opening song_url: not a web page"}},
      {.url = "trevio://open?path=~/Music/Night%20Drive",
       .printed = {"[trevio] Query items: [path=~/Music/Night Drive]",
                   "[trevio] Resolved path: " + h + "/Music/Night Drive",
                   "[trevio] Path exists, isDirectory=true"},
       .shown = {"folder " + home + "/Music/Night Drive"}},
      {.url = "trevio://open?path=~/Music/mix.wav",
       .printed = {"[trevio] Query items: [path=~/Music/mix.wav]",
                   "[trevio] Resolved path: " + h + "/Music/mix.wav",
                   "[trevio] Path exists, isDirectory=false"},
       .shown = {"select " + home + "/Music/mix.wav"}},
      {.url = "trevio://open?path=~/Music/missing",
       .printed = {"[trevio] Query items: [path=~/Music/missing]",
                   "[trevio] Resolved path: " + h + "/Music/missing",
                   "[trevio] Path does not exist: " + h + "/Music/missing"}},
      {.url = "trevio://open?dropbox_path=Projects/Album&path=~/Music",
       .printed = {"[trevio] Query items: [dropbox_path=Projects/Album, path=~/Music]"},
       .shown = {"folder " + home + "/Dropbox/Projects/Album"}},
      {.url = "trevio://open?dropbox_path&path=~/Music",
       .printed = {"[trevio] Query items: [dropbox_path, path=~/Music]",
                   "[trevio] Resolved path: " + h + "/Music",
                   "[trevio] Path exists, isDirectory=true"},
       .shown = {"folder " + home + "/Music"}},
      {.url = "trevio://open?dropbox_path=",
       .printed = {"[trevio] Query items: [dropbox_path=]"},
       .shown = {"folder " + home + "/Dropbox"}},
      {.url = "trevio://open?dropbox_path=../Outside",
       .printed = {"[trevio] Query items: [dropbox_path=../Outside]"},
       .logged = {"openFolder: did not resolve / outside Dropbox: ../Outside"}},
      {.url = "trevio://open",
       .printed = {"[trevio] Query items: []", "[trevio] No 'path' query parameter found"}},
      {.url = "trevio://signed-in",
       .printed = {"[trevio] Rejected: scheme=trevio, host=signed-in"}},
      // Scheme and host are compared as received, case included.
      {.url = "trevio://AUTH", .printed = {"[trevio] Rejected: scheme=trevio, host=AUTH"}},
      {.url = "TREVIO://auth", .printed = {"[trevio] Rejected: scheme=TREVIO, host=auth"}},
      {.url = "trevio://Import/cancel",
       .uploadOpen = true,
       .printed = {"[trevio] Rejected: scheme=trevio, host=Import"}},
      {.url = "Trevio://open?path=~/Music",
       .printed = {"[trevio] Rejected: scheme=Trevio, host=open"}},
      {.url = "trevio://ada@AUTH:80/x", .printed = {"[trevio] Rejected: scheme=trevio, host=AUTH"}},
      {.url = "trevio://ada@auth:80/x",
       .sent = {Action::auth({AuthFeature::Action::SignInRedirected{}})}},
      {.url = "trevio://elsewhere/auth",
       .printed = {"[trevio] Rejected: scheme=trevio, host=elsewhere"}},
      {.url = "https://example.com/auth",
       .printed = {"[trevio] Rejected: scheme=https, host=example.com"}},
      {.url = "mailto:ada@example.com", .printed = {"[trevio] Rejected: scheme=mailto, host=nil"}},
      {.url = "auth", .printed = {"[trevio] Rejected: scheme=nil, host=nil"}},
  };
  for (const auto& c : cases) {
    // The trace names the address and whether the panel was open, since several addresses appear
    // twice, once with the panel open and once without.
    SCOPED_TRACE(c.url + (c.uploadOpen ? " (upload open)" : ""));
    // State is set before clear(), so the check of sent actions starts from an empty list.
    setUploadOpen(c.uploadOpen);
    clear();
    handler().handle(QString::fromStdString(c.url));
    // Every address, rejected ones too, first prints "Received URL" and logs "URL received". A
    // case lists only the lines that follow.
    Lines expectedPrinted{"[trevio] Received URL: " + c.url};
    expectedPrinted.insert(expectedPrinted.end(), c.printed.begin(), c.printed.end());
    EXPECT_EQ(printed, expectedPrinted);
    EXPECT_EQ(store.sent(), c.sent);
    EXPECT_EQ(files->shown, c.shown);
    EXPECT_EQ(opened, c.opened);
    Lines expectedLogged{"URL received: " + c.url};
    expectedLogged.insert(expectedLogged.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(logged(), expectedLogged);
  }
}

TEST_F(URLSchemeHandlerTest, WithoutTheDropboxClientAFolderIsLoggedAsItArrived) {
  // Without the client's info file there is no Dropbox root. The folder is not shown, and the path
  // is logged exactly as passed, leading slash included.
  QFile::remove(tree.path(".dropbox/info.json"));
  handler().openFolder("/Projects/Album");
  EXPECT_TRUE(files->shown.empty());
  EXPECT_EQ(logged(), Lines{"openFolder: did not resolve / outside Dropbox: /Projects/Album"});
}

// Only a lone "~" or a leading "~/" expands to the home. "~bob" and a tilde later in the path stay
// as written. Query items are decoded ("%20x" becomes " x"), and an item without "=" shows its
// bare name.
TEST(URLSchemeTextTest, TildeAndQueryItems) {
  EXPECT_EQ(expandTilde("~", "/home/ada"), "/home/ada");
  EXPECT_EQ(expandTilde("~/Music", "/home/ada"), "/home/ada/Music");
  EXPECT_EQ(expandTilde("~bob/Music", "/home/ada"), "~bob/Music");
  EXPECT_EQ(expandTilde("/tmp/~", "/home/ada"), "/tmp/~");
  EXPECT_EQ(queryItemsText(QUrl("trevio://open?a=1&b&c=%20x")), "[a=1, b, c= x]");
  EXPECT_EQ(queryItemsText(QUrl("trevio://open")), "[]");
}

}  // namespace
}  // namespace trevio
