/*
 * Pins what the menus show: how a stored shortcut is spelled for each platform, which saved
 * hotkeys reach the tray items, and the texts in Russian and English. Most tests hand settings to
 * tray_menu_items as Json and flatten the returned items into strings. The lists are compared by
 * position, so adding, removing or moving an item means changing the expected tables too. The last
 * test lets the menu read its settings from the saved config.
 */
#include "tray/menus.h"

#include <gtest/gtest.h>

#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {
using Texts = std::vector<std::string>;

struct LabelCase {
  const char* name;
  const char* accelerator;
  // Chooses the spelling: names joined by plus signs for pc, symbols with no separator for mac.
  KeyWords words;
  const char* label;
};

// The row's name stands for it in test listings.
void PrintTo(const LabelCase& row, std::ostream* out) { *out << row.name; }

class AcceleratorLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AcceleratorLabelTest, SpeaksThePlatformsWords) {
  EXPECT_EQ(accelerator_label(GetParam().accelerator, GetParam().words), GetParam().label);
}

// On pc, Command and CommandOrControl both become Ctrl, and modifiers keep their written order. On
// mac the order is fixed, so "Shift+CommandOrControl+Alt+k" comes out as ⌥⇧⌘K, and a plain Control
// stays ⌃. Single letters are put in upper case, while longer key names such as ArrowUp are kept
// as written. In "Ctrl++" the last plus is the key itself, not a separator, so splitting on every
// plus would lose it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceleratorLabelTest,
    ::testing::Values(
        LabelCase{"command_or_control_pc", "CommandOrControl+Shift+4", KeyWords::pc, "Ctrl+Shift+4"},
        LabelCase{"command_or_control_mac", "CommandOrControl+Shift+4", KeyWords::mac, "⇧⌘4"},
        LabelCase{"command_alone_pc", "Command+Q", KeyWords::pc, "Ctrl+Q"},
        LabelCase{"words_in_any_case", "cmdorctrl+ALT+shift+a", KeyWords::pc, "Ctrl+Alt+Shift+A"},
        LabelCase{"alt_on_mac", "Alt+F1", KeyWords::mac, "⌥F1"},
        LabelCase{"control_stays_control_on_mac", "Control+Space", KeyWords::mac, "⌃Space"},
        LabelCase{"mac_order_whatever_the_written_order", "Shift+CommandOrControl+Alt+k", KeyWords::mac,
                  "⌥⇧⌘K"},
        LabelCase{"mac_named_key", "CommandOrControl+Backspace", KeyWords::mac, "⌘⌫"},
        LabelCase{"super_pc", "Super+PrintScreen", KeyWords::pc, "Super+PrintScreen"},
        LabelCase{"plus_key", "Ctrl++", KeyWords::pc, "Ctrl++"},
        LabelCase{"named_key_kept_as_written", "Shift+ArrowUp", KeyWords::pc, "Shift+ArrowUp"},
        LabelCase{"lone_modifier", "CommandOrControl", KeyWords::pc, "Ctrl"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps one entry per top-level item, empty where no key is shown, so positions match the menu.
// Submenu items are not visited.
Texts accelerators(const std::vector<MenuItem>& items) {
  Texts out;
  for (const auto& item : items) out.push_back(item.accelerator);
  return out;
}

struct TrayCase {
  const char* name;
  // Json and not AppSettings, so that rows can hold broken values the typed settings could not
  // express.
  Json settings;
  KeyWords words;
  Texts accelerators;
};

// The row's name stands for it in test listings.
void PrintTo(const TrayCase& row, std::ostream* out) { *out << row.name; }

class TrayMenuTest : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayMenuTest, ShowsTheSavedHotkeys) {
  EXPECT_EQ(accelerators(tray_menu_items(GetParam().settings, GetParam().words)), GetParam().accelerators);
}

// Replaces the whole "hotkeys" entry of otherwise default settings. It takes any Json, which lets
// a row store a plain string where a record belongs.
Json with_hotkeys(Json hotkeys) {
  Json settings = to_json(AppSettings{});
  settings["hotkeys"] = std::move(hotkeys);
  return settings;
}

// Twelve entries in menu order: region, fullscreen, video and window captures, seven items without
// a key (both separators among them), then quit.
const Texts kPcDefaults{
    "Ctrl+Shift+4", "Ctrl+Shift+3", "Ctrl+Shift+5", "Ctrl+Shift+7", "", "", "", "", "", "", "", "Ctrl+Q"};

// Each hotkey falls back on its own. In "switched_off_and_unreadable" the empty text leaves the
// region item without a key, while the number 5 is no text and brings back Ctrl+Shift+5 for video.
// In "saved_hotkeys" the video item takes "video_start"; Alt+S, saved for "video_stop", appears
// nowhere, and quit keeps Ctrl+Q.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayMenuTest,
    ::testing::Values(
        TrayCase{"no_hotkeys_pc", to_json(AppSettings{}), KeyWords::pc, kPcDefaults},
        TrayCase{"no_hotkeys_mac", to_json(AppSettings{}), KeyWords::mac,
                 Texts{"⇧⌘4", "⇧⌘3", "⇧⌘5", "⇧⌘7", "", "", "", "", "", "", "", "⌘Q"}},
        TrayCase{"not_a_record", Json("broken"), KeyWords::pc, kPcDefaults},
        TrayCase{"saved_hotkeys",
                 with_hotkeys({{"screenshot_region", "Alt+Shift+R"},
                               {"screenshot_fullscreen", "CommandOrControl+F"},
                               {"video_start", "Super+V"},
                               {"video_stop", "Alt+S"},
                               {"screenshot_window", "Alt+W"}}),
                 KeyWords::pc,
                 Texts{"Alt+Shift+R", "Ctrl+F", "Super+V", "Alt+W", "", "", "", "", "", "", "", "Ctrl+Q"}},
        // An empty text is a hotkey switched off in the settings: no key is shown for it.
        TrayCase{"switched_off_and_unreadable", with_hotkeys({{"screenshot_region", ""}, {"video_start", 5}}),
                 KeyWords::pc,
                 Texts{"", "Ctrl+Shift+3", "Ctrl+Shift+5", "Ctrl+Shift+7", "", "", "", "", "", "", "", "Ctrl+Q"}},
        TrayCase{"hotkeys_not_a_record", with_hotkeys("Alt+1"), KeyWords::pc, kPcDefaults},
        // The core's own hotkey keys are stored only; the pages register the "hotkeys" record.
        TrayCase{"core_hotkey_keys_ignored",
                 [] {
                   AppSettings s;
                   s.hotkey_screenshot = "Alt+1";
                   return to_json(s);
                 }(),
                 KeyWords::pc, kPcDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// The same items and keys in every language; only the texts change.
TEST(MenuTablesTest, TrayMenuItemsInEachLanguage) {
  // Each string reads id|text|on or off|accelerator. Separators are items too, with the text ---
  // and switched off, and a trailing bar means that no key is shown.
  const struct {
    const char* language;
    Texts items;
  } rows[] = {
      {"ru",
       {"screenshot_region|Снимок области|on|Ctrl+Shift+4",
        "screenshot_fullscreen|Снимок экрана|on|Ctrl+Shift+3", "video_record|Записать видео|on|Ctrl+Shift+5",
        "screenshot_window|Снимок окна|on|Ctrl+Shift+7", "screenshot_delayed|С задержкой|on|",
        "recognize_text|Распознать текст|on|",
        "sep1|---|off|", "show_window|Открыть Ravo|on|", "settings|Настройки...|on|", "history|История|on|",
        "sep2|---|off|", "quit|Выйти|on|Ctrl+Q"}},
      {"en",
       {"screenshot_region|Capture region|on|Ctrl+Shift+4",
        "screenshot_fullscreen|Capture screen|on|Ctrl+Shift+3", "video_record|Record video|on|Ctrl+Shift+5",
        "screenshot_window|Capture window|on|Ctrl+Shift+7", "screenshot_delayed|With a delay|on|",
        "recognize_text|Recognize text|on|",
        "sep1|---|off|", "show_window|Open Ravo|on|", "settings|Settings...|on|", "history|History|on|",
        "sep2|---|off|", "quit|Quit|on|Ctrl+Q"}},
  };
  for (const auto& row : rows) {
    Json settings = to_json(AppSettings{});
    settings["language"] = row.language;
    Texts tray;
    for (const auto& item : tray_menu_items(settings, KeyWords::pc)) {
      tray.push_back(item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off") + "|" +
                     item.accelerator);
    }
    EXPECT_EQ(tray, row.items) << row.language;
  }
}

// The delayed submenu: each kind of capture, each after 3, 5 or 10 seconds; every item's id
// reads back as the capture it stands for.
TEST(MenuTablesTest, TheDelayedSubmenuOffersEachCaptureAfterEachDelay) {
  Json settings = to_json(AppSettings{});
  const auto items = tray_menu_items(settings, KeyWords::pc);
  // Looks the item up by id, so this test does not depend on its place in the menu.
  auto delayed = std::ranges::find(items, std::string("screenshot_delayed"), &MenuItem::id);
  ASSERT_NE(delayed, items.end());
  Texts tree;
  for (const MenuItem& kind : delayed->children) {
    // The middle level only opens a further submenu, so its id must not read as a capture.
    EXPECT_FALSE(delayed_capture_of(kind.id)) << kind.id;
    for (const MenuItem& item : kind.children) {
      auto capture = delayed_capture_of(item.id);
      ASSERT_TRUE(capture) << item.id;
      // Writes the kind as its enum number: "Экран/5 с=1:5" is the fullscreen capture, number 1,
      // after 5 seconds. Reordering TrayCaptureKind would therefore change the expected list.
      tree.push_back(kind.text + "/" + item.text + "=" + std::to_string(static_cast<int>(capture->kind)) +
                     ":" + std::to_string(capture->seconds));
    }
  }
  EXPECT_EQ(tree,
            (Texts{"Область/3 с=0:3", "Область/5 с=0:5", "Область/10 с=0:10", "Экран/3 с=1:3",
                   "Экран/5 с=1:5", "Экран/10 с=1:10", "Окно/3 с=2:3", "Окно/5 с=2:5", "Окно/10 с=2:10"}));
  settings["language"] = "en";
  // Kept in a named variable because `delayed` is about to point into it; an iterator into a
  // temporary list would dangle.
  const auto english = tray_menu_items(settings, KeyWords::pc);
  delayed = std::ranges::find(english, std::string("screenshot_delayed"), &MenuItem::id);
  ASSERT_NE(delayed, english.end());
  EXPECT_EQ(delayed->children[2].text, "Window");
  EXPECT_EQ(delayed->children[2].children[2].text, "10 s");
}

TEST(MenuTablesTest, WindowMenuInEnglish) {
  Texts window;
  for (const auto& item : window_menu_items(UiLanguage::en)) window.push_back(item.id + "|" + item.text);
  EXPECT_EQ(window, (Texts{"burger_settings|Settings", "burger_profile|Profile", "burger_history|History",
                           "burger_help|Help", "burger_quit|Quit"}));
}

// No item here has a shortcut, so every expected string ends in a bar; a key added to this menu
// would show up after it.
TEST(MenuTablesTest, WindowMenuItems) {
  Texts window;
  for (const auto& item : window_menu_items(UiLanguage::ru)) {
    window.push_back(item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off") + "|" +
                     item.accelerator);
  }
  EXPECT_EQ(window,
            (Texts{"burger_settings|Настройки|on|", "burger_profile|Профиль|on|",
                   "burger_history|История|on|", "burger_help|Справка|on|", "burger_quit|Выйти|on|"}));
}

TEST(TrayMenuAtStartTest, ReadsTheSavedSettings) {
  testing::TempHome home;
  // Nothing has been saved yet, so the menu must match the one for default settings. Both sides
  // leave out the key words, so the check does not depend on which platform's spelling is the
  // default.
  EXPECT_EQ(accelerators(tray_menu_items()), accelerators(tray_menu_items(to_json(AppSettings{}))));

  AppConfig config;
  config.settings.ui_keys["hotkeys"] = {{"screenshot_fullscreen", "Alt+Shift+F"}};
  ASSERT_TRUE(AppConfig::save(config));
  // Index 1 is the fullscreen capture. The new key must show on the very next call, so settings
  // read earlier may not be reused.
  EXPECT_EQ(tray_menu_items()[1].accelerator, accelerator_label("Alt+Shift+F"));

  // Overwrites the valid config with text that does not parse. The menu must then return to the
  // defaults, neither failing nor keeping Alt+Shift+F.
  testing::write_file(AppConfig::config_path(), "{ not json");
  EXPECT_EQ(accelerators(tray_menu_items()), accelerators(tray_menu_items(to_json(AppSettings{}))));
}

}  // namespace
}  // namespace ravo
