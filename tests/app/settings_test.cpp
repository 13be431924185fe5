/*
 * Tests how GameApp reads and writes the online-tutorial flag. AppHarness places the given text in
 * the settings file of a fresh home folder. Reading is checked both through the loaded flag and
 * through where the "online" action leads. Writing is checked by the exact file bytes and by a
 * second app started from them. Two tests make the write fail and expect no error, while the flag
 * still holds for the running app.
 */
#include "app_support/app_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace wz {
namespace {

using testing::AppHarness;

// The flag counts as seen only inside a JSON object whose value is true, a non-empty string, a
// nonzero number, or a non-empty array or object. No file, empty text, a non-object root, an
// unclosed object and invalid UTF-8 all read as unseen.
TEST(Settings, ReadingTheTutorialFlag) {
  struct Case {
    std::optional<std::string> file;
    bool seen;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"[true]", false},
      {"{\"online_tutorial_seen\": false}", false},
      {"{\"online_tutorial_seen\": null}", false},
      {"{\"online_tutorial_seen\": 0}", false},
      {"{\"online_tutorial_seen\": \"\"}", false},
      {"{\"online_tutorial_seen\": []}", false},
      {"{\"online_tutorial_seen\": {}}", false},
      {"{\"other\": true}", false},
      {"{\"online_tutorial_seen\": true", false},
      {"{\"online_tutorial_seen\": \"ja\xff\"}", false},
      {"{\"online_tutorial_seen\": true}", true},
      {"{\"online_tutorial_seen\": \"false\"}", true},
      {"{\"online_tutorial_seen\": 2.5}", true},
      {"{\"online_tutorial_seen\": [0]}", true},
      {"{\"online_tutorial_seen\": {\"a\": 1}}", true},
      {" {\"x\": 1,\n \"online_tutorial_seen\": \"ja\"} ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("<no file>"));
    AppHarness h(c.file);
    EXPECT_EQ(h->online_tutorial_seen, c.seen);
    // The flag decides the route: unseen sends "online" to the tutorial first.
    h->activate("online");
    EXPECT_EQ(h->state, c.seen ? "online" : "tutorial");
  }
}

TEST(Settings, ConfirmingTheTutorialWritesThirtyBytesAndIsRememberedAtTheNextStart) {
  std::filesystem::path written;
  std::string content;
  {
    // The existing file holds an array, not an object, and writing replaces it whole.
    AppHarness h("[1, 2, 3]");
    h->activate("tutorial_done");
    std::ifstream in(h.settings_path(), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    written = h.settings_path();
    EXPECT_EQ(content, "{\"online_tutorial_seen\": true}");
    // Thirty bytes is the compact form, with a single space after the colon.
    EXPECT_EQ(content.size(), 30u);
    // The next start reads it back.
    AppHarness again(content);
    again->activate("online");
    EXPECT_EQ(again->state, "online");
  }
}

TEST(Settings, AnUnwritableHomeIsSilentAndTheTutorialCountsAsSeenUntilTheEnd) {
  // Permission bits do not stop root, so the test is skipped under root.
  if (geteuid() == 0) GTEST_SKIP() << "root writes through any permission bits";
  AppHarness h;
  // 0500 leaves the home readable and enterable but not writable, so the settings folders cannot
  // be created.
  ASSERT_EQ(chmod(h.home().c_str(), 0500), 0);
  h->activate("tutorial_done");
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));
  EXPECT_TRUE(h->online_tutorial_seen);
  EXPECT_EQ(h->state, "online");
}

TEST(Settings, ASettingsPathBlockedByAFileIsSilent) {
  // A plain file where the folder should be makes every write fail, even for root.
  AppHarness h;
  const std::filesystem::path library = h.home() / "Library";
  // A plain file takes the name the first folder of the settings path needs.
  std::ofstream(library) << "not a folder";
  h->activate("tutorial_done");
  EXPECT_TRUE(h->online_tutorial_seen);
  EXPECT_EQ(h->state, "online");
  // The failed write leaves the blocking file in place.
  EXPECT_TRUE(std::filesystem::is_regular_file(library));
}

}  // namespace
}  // namespace wz
