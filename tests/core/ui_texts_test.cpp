#include "app/ui_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {

bool has_cyrillic(const std::string& text) {
  // Cyrillic letters (U+0400–U+04FF) start with the UTF-8 lead bytes 0xD0–0xD3.
  for (unsigned char c : text)
    if (c >= 0xD0 && c <= 0xD3) return true;
  return false;
}

std::size_t holes(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

TEST(UiTextsTest, EveryTextExistsInBothLanguagesWithTheSamePlaceholders) {
  for (int i = 0; i < static_cast<int>(UiText::count_); ++i) {
    const auto id = static_cast<UiText>(i);
    const std::string russian = ui_text(id, UiLanguage::ru);
    const std::string english = ui_text(id, UiLanguage::en);
    EXPECT_FALSE(russian.empty()) << i;
    EXPECT_FALSE(english.empty()) << i;
    EXPECT_NE(russian, english) << i;
    EXPECT_FALSE(has_cyrillic(english)) << i << ": " << english;
    EXPECT_LE(holes(russian), 1u) << i;
    EXPECT_EQ(holes(russian), holes(english)) << i << ": " << russian << " / " << english;
  }
}

TEST(UiTextsTest, FillsThePlaceholder) {
  EXPECT_EQ(ui_text(UiText::update_ready, UiLanguage::ru, "5.0.2"),
            "Загружено обновление 5.0.2. Перезапустите Ravo для установки.");
  EXPECT_EQ(ui_text(UiText::update_ready, UiLanguage::en, "5.0.2"),
            "Update 5.0.2 downloaded. Restart Ravo to install it.");
  // A value that looks like a placeholder is put in as it is.
  EXPECT_EQ(ui_text(UiText::install_opener_failed, UiLanguage::en, "{}"), "Could not run open: {}");
  // A text without a placeholder takes no value.
  EXPECT_EQ(ui_text(UiText::tray_quit, UiLanguage::en, "x"), "Quit");
}

TEST(UiTextsTest, ReadsTheStoredLanguage) {
  struct Case {
    Json settings;
    UiLanguage language;
  };
  for (const Case& c : {Case{Json::object({{"language", "en"}}), UiLanguage::en},
                        Case{Json::object({{"language", "ru"}}), UiLanguage::ru},
                        Case{Json::object({{"language", "EN"}}), UiLanguage::ru},
                        Case{Json::object({{"language", "de"}}), UiLanguage::ru},
                        Case{Json::object({{"language", 1}}), UiLanguage::ru},
                        Case{Json::object(), UiLanguage::ru}, Case{Json::array(), UiLanguage::ru}}) {
    EXPECT_EQ(ui_language_of(c.settings), c.language) << c.settings.dump();
  }
}

TEST(UiTextsTest, TheSavedLanguageIsReadEachTime) {
  testing::TempHome home;
  EXPECT_EQ(saved_ui_language(), UiLanguage::ru);
  AppConfig config;
  config.settings.language = "en";
  ASSERT_TRUE(AppConfig::save(config));
  EXPECT_EQ(saved_ui_language(), UiLanguage::en);
  config.settings.language = "ru";
  ASSERT_TRUE(AppConfig::save(config));
  EXPECT_EQ(saved_ui_language(), UiLanguage::ru);
}

// Texts the user reads come from the table above, in both languages. Comments may quote the
// Russian words; code outside the table may not hold them.
TEST(UiTextsTest, NoProgramSourceOutsideTheTableHoldsCyrillicText) {
  namespace fs = std::filesystem;
  const fs::path root = RAVO_SOURCE_DIR;
  // Sources allowed to hold Cyrillic text, each with its reason.
  const std::vector<std::pair<fs::path, const char*>> allowed = {
      {root / "core/app/ui_texts.cpp", "the table of the core's texts"},
  };
  std::vector<std::string> offending;
  std::size_t read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    if (std::ranges::any_of(allowed, [&](const auto& pair) { return pair.first == path; })) continue;
    ++read;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      // What a comment says is no text of the program.
      if (auto comment = line.find("//"); comment != std::string::npos) line.erase(comment);
      if (has_cyrillic(line))
        offending.push_back(fs::relative(path, root).string() + ":" + std::to_string(number));
    }
  }
  EXPECT_GT(read, 100u);
  EXPECT_EQ(offending, std::vector<std::string>{});
}

}  // namespace
}  // namespace ravo
