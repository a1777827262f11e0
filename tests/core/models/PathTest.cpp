// Path texts: components, extensions and joining by the platform's rules.
#include "core/models/Path.h"

#include <gtest/gtest.h>

namespace trevio {
namespace {

TEST(PathTest, ComponentsAndExtensions) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutExtension;
  };
  // The extension comes after the last dot of the last component only: a leading dot marks a
  // hidden name with no extension, a trailing dot gives no extension and is kept, and dots in
  // folder names are ignored.
  const Case cases[] = {
      {"/Users/a/Mix.wav", "Mix.wav", "wav", "/Users/a/Mix"},
      {"/Users/a/Mix.final.WAV", "Mix.final.WAV", "WAV", "/Users/a/Mix.final"},
      {"Mix.wav", "Mix.wav", "wav", "Mix"},
      {".wav", ".wav", "", ".wav"},
      {"/a/.wav", ".wav", "", "/a/.wav"},
      {".hidden.wav", ".hidden.wav", "wav", ".hidden"},
      {"a.", "a.", "", "a."},
      {"a..wav", "a..wav", "wav", "a."},
      {"/a.b/c", "c", "", "/a.b/c"},
      {"/Users/a/Bounces/", "Bounces", "", "/Users/a/Bounces"},
      {"/Users/a/Mix.wav//", "Mix.wav", "wav", "/Users/a/Mix"},
      {"/Users//a/Mix", "Mix", "", "/Users/a/Mix"},
      {"/", "/", "", "/"},
      {"//", "/", "", "/"},
      {"", "", "", ""},
  };
  // Trailing and doubled slashes are normalised before splitting, so "/Users/a/Mix.wav//" acts
  // like "/Users/a/Mix.wav"; the root stays "/" and empty text stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(pathExtension(c.path), c.extension);
    EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension);
  }
}

TEST(PathTest, JoiningPutsOneSlashBetweenTheParts) {
  struct Case {
    const char* directory;
    const char* component;
    const char* joined;
  };
  // Exactly one slash goes between the parts, whether the directory ends with one or the component
  // starts with one; an empty side yields the other side unchanged.
  const Case cases[] = {
      {"/Users/a/Bounces", "Mix.wav", "/Users/a/Bounces/Mix.wav"},
      {"/Users/a/Bounces/", "Mix.wav", "/Users/a/Bounces/Mix.wav"},
      {"/", "Mix.wav", "/Mix.wav"},
      {"", "Mix.wav", "Mix.wav"},
      {"/Users/a", "", "/Users/a"},
      {"/Users/a", "/Mix.wav", "/Users/a/Mix.wav"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.directory, c.component), c.joined)
        << "'" << c.directory << "' + '" << c.component << "'";
  }
}

}  // namespace
}  // namespace trevio
