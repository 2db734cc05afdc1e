/*
 * Reads the arguments in two steps: a loop gathers option letters, file names and the delay, then
 * the gathered letters are matched against the combinations that make a mode. Since the letters go
 * into a set, neither their order nor a repeat matters, and "-is" means the same as "-i -s".
 * Letters that match no combination yield nullopt.
 */
#include "command_line.h"

#include <charconv>
#include <set>

namespace ravo::capture_tool {
namespace {

std::optional<int> delay_of(const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "5s";
  // a number too large for int comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > kMaxDelaySeconds) return std::nullopt;
  return value;
}

}  // namespace

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  std::set<char> flags;
  std::vector<std::string> files;
  std::optional<int> delay;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == 'T') {
          // The seconds follow in the same word ("-T5") or in the next one ("-T 5").
          if (delay) return std::nullopt;
          // The rest of the word is the value, so T has to close a group of letters: "-xT5" works,
          // while "-T5x" fails on "5x".
          std::string value = arg.substr(i + 1);
          if (value.empty()) {
            if (index + 1 == args.size()) return std::nullopt;
            value = args[++index];
          }
          delay = delay_of(value);
          if (!delay) return std::nullopt;
          break;
        }
        // -x (no sound) is accepted everywhere: this tool makes none.
        if (arg[i] != 'i' && arg[i] != 's' && arg[i] != 'm' && arg[i] != 'x' && arg[i] != 'c' &&
            arg[i] != 'w')
          return std::nullopt;
        flags.insert(arg[i]);
      }
    } else {
      files.push_back(arg);
    }
  }
  CommandLine line;
  line.delay_seconds = delay.value_or(0);
  if (flags.contains('c')) {
    if (!files.empty() || flags.contains('i') || flags.contains('m') || flags.contains('w'))
      return std::nullopt;
    line.mode = Mode::capture_test;
    return line;
  }
  if (files.size() != 1 || files[0].empty()) return std::nullopt;
  line.output = files[0];
  if (flags.contains('w')) {
    if (flags.contains('m') || flags.contains('s')) return std::nullopt;
    line.mode = flags.contains('i') ? Mode::interactive_window : Mode::active_window;
    return line;
  }
  // -s is optional here: a bare -i selects a region too.
  if (flags.contains('i') && !flags.contains('m')) {
    line.mode = Mode::interactive;
    return line;
  }
  if (flags.contains('m') && !flags.contains('i') && !flags.contains('s')) {
    line.mode = Mode::main_display;
    return line;
  }
  return std::nullopt;
}

}  // namespace ravo::capture_tool
