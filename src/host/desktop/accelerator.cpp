#include "accelerator.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace ravo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> modifier(const std::string& word) {
  static const std::map<std::string, std::uint16_t, std::less<>> kModifiers = {
      {"commandorcontrol", kModControl},
      {"cmdorctrl", kModControl},
      {"commandorctrl", kModControl},
      {"cmdorcontrol", kModControl},
      {"control", kModControl},
      {"ctrl", kModControl},
      {"command", kModControl},
      {"cmd", kModControl},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"shift", kModShift},
      {"super", kModSuper},
      {"meta", kModSuper},
  };
  auto found = kModifiers.find(word);
  if (found == kModifiers.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> named_key(const std::string& word) {
  static const std::map<std::string, std::uint32_t, std::less<>> kKeys = {
      {"space", XK_space},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"tab", XK_Tab},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"del", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"printscreen", XK_Print},
      {"print", XK_Print},
      {"pause", XK_Pause},
      {"plus", XK_plus},
      {"minus", XK_minus},
      {"equal", XK_equal},
      {"comma", XK_comma},
      {"period", XK_period},
      {"slash", XK_slash},
      {"backslash", XK_backslash},
      {"semicolon", XK_semicolon},
      {"quote", XK_apostrophe},
      {"backquote", XK_grave},
      {"bracketleft", XK_bracketleft},
      {"bracketright", XK_bracketright},
      {"-", XK_minus},
      {"=", XK_equal},
      {",", XK_comma},
      {".", XK_period},
      {"/", XK_slash},
      {"\\", XK_backslash},
      {";", XK_semicolon},
      {"'", XK_apostrophe},
      {"`", XK_grave},
      {"[", XK_bracketleft},
      {"]", XK_bracketright},
      {"numpadadd", XK_KP_Add},
      {"numpadsubtract", XK_KP_Subtract},
      {"numpadmultiply", XK_KP_Multiply},
      {"numpaddivide", XK_KP_Divide},
      {"numpaddecimal", XK_KP_Decimal},
      {"numpadenter", XK_KP_Enter},
  };
  auto found = kKeys.find(word);
  if (found == kKeys.end()) return std::nullopt;
  return found->second;
}

// "7", "n" and the web's key codes "Digit7", "KeyN", "Numpad7"; F1 to F24.
std::optional<std::uint32_t> key(const std::string& word) {
  auto single = [](char c) -> std::optional<std::uint32_t> {
    if (c >= 'a' && c <= 'z') return XK_a + static_cast<std::uint32_t>(c - 'a');
    if (c >= '0' && c <= '9') return XK_0 + static_cast<std::uint32_t>(c - '0');
    return std::nullopt;
  };
  if (word.size() == 1) {
    if (auto found = single(word[0])) return found;
  }
  if (word.size() == 4 && word.starts_with("key") && word[3] >= 'a' && word[3] <= 'z') return single(word[3]);
  if (word.size() == 6 && word.starts_with("digit") && std::isdigit(static_cast<unsigned char>(word[5]))) {
    return single(word[5]);
  }
  if (word.size() == 7 && word.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(word[6]))) {
    return XK_KP_0 + static_cast<std::uint32_t>(word[6] - '0');
  }
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
      std::all_of(word.begin() + 1, word.end(), [](unsigned char c) { return std::isdigit(c); }) &&
      word[1] != '0') {
    int number = std::stoi(word.substr(1));
    if (number >= 1 && number <= 24) return XK_F1 + static_cast<std::uint32_t>(number - 1);
    return std::nullopt;
  }
  return named_key(word);
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(
        trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator result;
  std::optional<std::string> key_word;
  for (std::string_view part : parts) {
    if (part.empty()) return std::unexpected(std::string("an empty part between the \"+\" signs"));
    const std::string word = lower(part);
    if (auto mask = modifier(word)) {
      if (key_word) return std::unexpected("the modifier `" + std::string(part) + "` comes after the key");
      result.modifiers |= *mask;
      continue;
    }
    if (key_word)
      return std::unexpected("more than one key (`" + *key_word + "` and `" + std::string(part) + "`)");
    auto keysym = key(word);
    if (!keysym) return std::unexpected("unknown key `" + std::string(part) + "`");
    key_word = std::string(part);
    result.keysym = *keysym;
  }
  if (!key_word) return std::unexpected(std::string("no key, only modifiers"));
  return result;
}

std::expected<void, std::string> check_global(const Accelerator& accelerator) {
  if ((accelerator.modifiers & (kModControl | kModAlt | kModSuper)) != 0) return {};
  const bool function_key = accelerator.keysym >= XK_F1 && accelerator.keysym <= XK_F24;
  if (function_key || accelerator.keysym == XK_Print) return {};
  return std::unexpected(std::string(
      "a global shortcut needs Control, Alt or Super, unless its key is a function key or Print"));
}

}  // namespace ravo
