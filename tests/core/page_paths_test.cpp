#include "dispatch/page_paths.h"

#include <gtest/gtest.h>

#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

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
  FileAccess access{[&] { return capture; }};

  const PageCallCase cases[] = {
      {"upload_inside", "upload_file", "filePath", true, true},
      {"upload_outside", "upload_file", "filePath", false, false},
      {"crop_inside", "crop_screenshot", "sourcePath", true, true},
      {"crop_outside", "crop_screenshot", "sourcePath", false, false},
      // Other keys and other commands are not paths.
      {"upload_other_key", "upload_file", "sourcePath", false, true},
      {"settings", "save_settings", "filePath", false, true},
  };
  for (const PageCallCase& c : cases) {
    const std::string path = c.inside ? (capture / "shot.png").string() : (home.root() / ".ssh" / "id_rsa").string();
    Json args = {{c.key, path}, {"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}};
    auto checked = check_page_paths(access, c.command, args);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.name;
    if (!checked) EXPECT_EQ(checked.error(), "Access denied: " + path + " is outside the allowed folders") << c.name;
  }
  // Missing or mistyped values are the command's own argument errors.
  EXPECT_TRUE(check_page_paths(access, "upload_file", Json::object()));
  EXPECT_TRUE(check_page_paths(access, "upload_file", {{"filePath", 3}}));
}

}  // namespace
}  // namespace ravo
