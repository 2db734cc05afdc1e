#include "command_line.h"

#include <set>

namespace ravo::capture_tool {

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  std::set<char> flags;
  std::vector<std::string> files;
  for (const auto& arg : args) {
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t i = 1; i < arg.size(); ++i) {
        // -x (no sound) is accepted everywhere: this tool makes none.
        if (arg[i] != 'i' && arg[i] != 's' && arg[i] != 'm' && arg[i] != 'x' && arg[i] != 'c')
          return std::nullopt;
        flags.insert(arg[i]);
      }
    } else {
      files.push_back(arg);
    }
  }
  CommandLine line;
  if (flags.contains('c')) {
    if (!files.empty() || flags.contains('i') || flags.contains('m')) return std::nullopt;
    line.mode = Mode::capture_test;
    return line;
  }
  if (files.size() != 1 || files[0].empty()) return std::nullopt;
  line.output = files[0];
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
