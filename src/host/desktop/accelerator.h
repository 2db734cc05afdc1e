// Accelerator texts as the pages write them ("CommandOrControl+Shift+4", "Alt+F1",
// "Shift+PrintScreen"): modifiers and one key joined by "+", read without regard to case.
// The result names the key by its X11 keysym and the modifiers by X11 modifier masks, which
// is what a key grab needs. Free of Qt and of any X connection.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ravo {

// X11 core modifier masks (ShiftMask, ControlMask, Mod1Mask for Alt, Mod4Mask for Super).
inline constexpr std::uint16_t kModShift = 1 << 0;
inline constexpr std::uint16_t kModControl = 1 << 2;
inline constexpr std::uint16_t kModAlt = 1 << 3;
inline constexpr std::uint16_t kModSuper = 1 << 6;

struct Accelerator {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Command, Cmd and CommandOrControl mean Control here: this machine has no Command key.
// Fails with the reason (an unknown word, no key, two keys, an empty part).
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Whether a system-wide grab of `accelerator` is acceptable: it needs Control, Alt or Super,
// unless its key is a function key or Print, which typing text never uses. A grab of a bare
// letter (or Shift + letter) would take the key from every program and let a page read what
// the user types. Fails with the reason.
std::expected<void, std::string> check_global(const Accelerator& accelerator);

}  // namespace ravo
