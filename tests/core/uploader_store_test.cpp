#include "destinations/uploader_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/uploader_command.h"
#include "command_runner.h"
#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string uploader_text(const std::string& name, const std::string& types = "ImageUploader") {
  return Json{{"Version", "15.0.0"},
              {"Name", name},
              {"DestinationType", types},
              {"RequestURL", "https://up.example.com/api"},
              {"Body", "MultipartFormData"},
              {"FileFormName", "file"},
              {"Headers", {{"Authorization", "Bearer secret-key"}}}}
      .dump(2);
}

class UploaderStoreTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path folder() const { return home.config_dir() / "uploaders"; }
  UploaderStore store = UploaderStore::in_program_dir();
};

TEST_F(UploaderStoreTest, KeepsTheFileAsItCameForItsOwnerOnly) {
  const testing::ScopedUmask umask(022);
  const std::string text = uploader_text("Shots");
  auto added = store.add(text);

  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->name, "Shots");
  EXPECT_EQ(store.folder(), folder());
  EXPECT_EQ(testing::names_in(folder()), std::vector<std::string>{"Shots.sxcu"});
  EXPECT_EQ(testing::read_file(folder() / "Shots.sxcu"), text);  // the key and every field kept
  EXPECT_EQ(testing::mode_of(folder() / "Shots.sxcu") & 0777, 0600u);
  EXPECT_EQ(testing::mode_of(folder()) & 0777, 0700u);
  auto found = store.find("Shots");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->headers, (NamedValues{{"Authorization", "Bearer secret-key"}}));
}

TEST_F(UploaderStoreTest, ReplacingAnUploaderNarrowsAWiderFile) {
  fs::create_directories(folder());
  testing::write_file(folder() / "Shots.sxcu", uploader_text("Shots"));
  fs::permissions(folder() / "Shots.sxcu", fs::perms(0644));
  auto added = store.add(uploader_text("Shots", "FileUploader"));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(testing::mode_of(folder() / "Shots.sxcu") & 0777, 0600u);
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].destination_type, "FileUploader");
}

TEST_F(UploaderStoreTest, ARefusedFileLeavesNothingBehind) {
  const fs::path file = home.root() / "broken.sxcu";
  testing::write_file(file, R"({"Name":"Broken","Body":"MultipartFormData","RequestURL":"https://h/up"})");
  auto added = store.add_file(file);
  ASSERT_FALSE(added.has_value());
  EXPECT_THAT(added.error(), HasSubstr("no FileFormName"));
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));

  auto missing = store.add_file(home.root() / "none.sxcu");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("none.sxcu"));
}

TEST_F(UploaderStoreTest, NoNameEscapesTheFolder) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"example.com (Images)", "example.com (Images).sxcu"},
      {"../../.bashrc", "_.._.bashrc.sxcu"},
      {"..", "uploader.sxcu"},
      {".hidden", "hidden.sxcu"},
      {"a/b\\c", "a_b_c.sxcu"},
      {"line\nbreak", "line_break.sxcu"},
      {"/etc/passwd", "_etc_passwd.sxcu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before anything is written, so a broken rule cannot write outside the test's folder.
    ASSERT_EQ(UploaderStore::file_name_for(c.name), c.file);
    auto added = store.add(uploader_text(c.name));
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_TRUE(fs::exists(folder() / c.file));
    ASSERT_TRUE(store.remove(c.name).has_value());
    EXPECT_TRUE(fs::is_empty(folder()));
  }
  EXPECT_FALSE(fs::exists(home.root() / ".bashrc.sxcu"));
  EXPECT_FALSE(fs::exists(home.config_dir() / ".bashrc.sxcu"));
  // A long name is cut without splitting a character.
  const std::string long_name(119, 'x');
  EXPECT_EQ(UploaderStore::file_name_for(long_name + "\xc3\xa9\xc3\xa9"), long_name + ".sxcu");
  EXPECT_EQ(UploaderStore::file_name_for(std::string(118, 'x') + "\xc3\xa9\xc3\xa9"),
            std::string(118, 'x') + "\xc3\xa9.sxcu");
}

TEST_F(UploaderStoreTest, ListsFindsAndRemovesByName) {
  ASSERT_TRUE(store.add(uploader_text("b.example")).has_value());
  ASSERT_TRUE(store.add(uploader_text("a.example")).has_value());
  testing::write_file(folder() / "junk.sxcu", "not an uploader");
  testing::write_file(folder() / "notes.txt", uploader_text("c.example"));

  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "a.example");
  EXPECT_EQ(listed[1].name, "b.example");

  ASSERT_TRUE(store.remove("a.example").has_value());
  EXPECT_FALSE(fs::exists(folder() / "a.example.sxcu"));
  auto again = store.remove("a.example");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No custom uploader named a.example");
  EXPECT_FALSE(store.find("a.example").has_value());
  EXPECT_TRUE(store.find("b.example").has_value());
}

// --- The command line and the settings window's commands ---------------------------------------

struct CommandLineRun {
  int status;
  std::string out;
  std::string err;
};

CommandLineRun run(const std::vector<std::string>& args) {
  auto request = cli::parse(args);
  EXPECT_TRUE(request.has_value());
  std::ostringstream out, err;
  const int status = run_uploader_command(*request, out, err);
  return {status, out.str(), err.str()};
}

AppSettings saved_settings() {
  auto config = AppConfig::load();
  EXPECT_TRUE(config.has_value());
  return config.value_or(AppConfig{}).settings;
}

TEST_F(UploaderStoreTest, AddingFromTheCommandLineChoosesAnUploaderOfFiles) {
  const struct {
    const char* types;
    bool chosen;
  } cases[] = {
      {"ImageUploader, TextUploader", true},
      {"FileUploader", true},
      {"URLShortener", false},
      {"None", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    fs::remove_all(home.config_dir());
    const fs::path file = home.root() / "host.sxcu";
    testing::write_file(file, uploader_text("My host", c.types));

    const CommandLineRun added = run({"uploader", "add", file.string()});

    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "My host\n");
    const AppSettings settings = saved_settings();
    EXPECT_EQ(settings.storage_type, c.chosen ? "custom" : "ravo");
    EXPECT_EQ(settings.ui_keys.value("custom_uploader", ""), c.chosen ? "My host" : "");
  }
}

TEST_F(UploaderStoreTest, TheCommandLineListsAndRemovesAndRefuses) {
  const fs::path file = home.root() / "host.sxcu";
  testing::write_file(file, uploader_text("My host"));
  ASSERT_EQ(run({"uploader", "add", file.string()}).status, 0);

  const CommandLineRun listed = run({"uploader", "list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "My host\tImageUploader\thttps://up.example.com/api\n");

  // Removing the chosen uploader hands uploads back to the cloud service.
  const CommandLineRun removed = run({"uploader", "remove", "My host"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(saved_settings().storage_type, "ravo");
  EXPECT_FALSE(saved_settings().ui_keys.contains("custom_uploader"));
  EXPECT_EQ(run({"uploader", "list"}).out, "");

  const CommandLineRun unknown = run({"uploader", "remove", "My host"});
  EXPECT_EQ(unknown.status, cli::kExitFailure);
  EXPECT_EQ(unknown.err, "ravo: No custom uploader named My host\n");

  testing::write_file(file, "{\"Name\": \"x\"}");
  const CommandLineRun broken = run({"uploader", "add", file.string()});
  EXPECT_EQ(broken.status, cli::kExitFailure);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "ravo: Not a custom uploader: it has no RequestURL\n");
}

TEST_F(UploaderStoreTest, TheSettingsWindowsCommandsAddListAndRemove) {
  testing::CommandRunner runner;
  const fs::path file = home.root() / "host.sxcu";
  testing::write_file(file, uploader_text("My host"));

  auto added = runner.call("add_uploader", {{"filePath", file.string()}});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (Json{{"name", "My host"}}));
  EXPECT_EQ(saved_settings().storage_type, "ravo");  // choosing is the page's own save

  auto listed = runner.call("list_uploaders");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (Json::array({{{"name", "My host"},
                                    {"destinationType", "ImageUploader"},
                                    {"requestUrl", "https://up.example.com/api"}}})));

  testing::write_file(file, "[]");
  auto refused = runner.call("add_uploader", {{"filePath", file.string()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("not a JSON object"));

  ASSERT_TRUE(runner.call("remove_uploader", {{"name", "My host"}}).has_value());
  EXPECT_EQ(runner.call("list_uploaders").value_or(Json()), Json::array());
  auto missing = runner.call("remove_uploader", {{"name", "My host"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No custom uploader named My host");
}

}  // namespace
}  // namespace ravo
