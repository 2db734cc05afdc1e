/*
 * Calls check_page_paths with the arguments a page could send and checks which calls pass and what
 * the refusal says. The temporary home holds one file inside the capture directory and one outside
 * it, and a table pairs them with command names and argument keys. A single FileAccess serves the
 * whole test, so the refusals of new.png have to come before allow_picked lets that path through.
 */
#include "dispatch/page_paths.h"

#include <gtest/gtest.h>

#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

// One call with a single path argument: key is the argument name that carries the path, and inside
// picks which of the two prepared files it names.
struct PageCallCase {
  const char* name;
  const char* command;
  const char* key;
  bool inside;  // the path lies in the capture directory
  bool allowed;
};

TEST(PagePathsTest, CommandsFromAPageTakeOnlyPathsThePageCouldOpen) {
  testing::TempHome home;
  const fs::path capture = home.cache_dir();
  testing::write_file(capture / "shot.png", "png");
  testing::write_file(home.root() / ".ssh" / "id_rsa", "KEY");
  // The capture directory is handed over as a callable, not as a fixed path.
  FileAccess access{[&] { return capture; }};

  const PageCallCase cases[] = {
      {"upload_inside", "upload_file", "filePath", true, true},
      {"upload_outside", "upload_file", "filePath", false, false},
      {"crop_inside", "crop_screenshot", "sourcePath", true, true},
      {"crop_outside", "crop_screenshot", "sourcePath", false, false},
      {"compose_source_inside", "compose_screenshot", "sourcePath", true, true},
      {"compose_source_outside", "compose_screenshot", "sourcePath", false, false},
      {"compose_target_inside", "compose_screenshot", "targetPath", true, true},
      {"compose_target_outside", "compose_screenshot", "targetPath", false, false},
      {"uploader_inside", "add_uploader", "filePath", true, true},
      {"uploader_outside", "add_uploader", "filePath", false, false},
      {"recognize_inside", "recognize_text", "path", true, true},
      {"recognize_outside", "recognize_text", "path", false, false},
      // Other keys and other commands are not paths.
      {"upload_other_key", "upload_file", "sourcePath", false, true},
      {"settings", "save_settings", "filePath", false, true},
  };
  for (const PageCallCase& c : cases) {
    const std::string path = c.inside ? (capture / "shot.png").string() : (home.root() / ".ssh" / "id_rsa").string();
    // The same region goes along with every command, so rows differ only in command, key and path.
    Json args = {{c.key, path}, {"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}};
    auto checked = check_page_paths(access, c.command, args);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.name;
    // The message repeats the path exactly as the page passed it.
    if (!checked) EXPECT_EQ(checked.error(), "Access denied: " + path + " is outside the allowed folders") << c.name;
  }
  // compose_screenshot writes its target: an allowed source does not carry a target outside.
  const std::string source = (capture / "shot.png").string();
  for (const fs::path& target : {home.root() / ".bashrc", home.root() / "new.png", fs::path("/etc/cron.d/x.png")}) {
    SCOPED_TRACE(target.string());
    auto checked = check_page_paths(access, "compose_screenshot", {{"sourcePath", source}, {"targetPath", target.string()}});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Access denied: " + target.string() + " is outside the allowed folders");
    // The check only answers: a refused target must not appear on disk as a side effect.
    EXPECT_FALSE(fs::exists(home.root() / "new.png"));
  }
  // The test never creates composed.png, so a target is judged by where it would lie and need not
  // exist yet.
  EXPECT_TRUE(check_page_paths(access, "compose_screenshot",
                               {{"sourcePath", source}, {"targetPath", (capture / "composed.png").string()}}));
  // A file the user picked in a save dialog is a target the page may write.
  access.allow_picked(home.root() / "new.png");
  EXPECT_TRUE(check_page_paths(access, "compose_screenshot",
                               {{"sourcePath", source}, {"targetPath", (home.root() / "new.png").string()}}));

  // Missing or mistyped values are the command's own argument errors.
  EXPECT_TRUE(check_page_paths(access, "upload_file", Json::object()));
  // A number under a path key passes here too, since there is no text to compare with the allowed
  // folders.
  EXPECT_TRUE(check_page_paths(access, "upload_file", {{"filePath", 3}}));
}

}  // namespace
}  // namespace ravo
