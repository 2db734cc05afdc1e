// Pictures of text drawn at test time by ImageMagick with a DejaVu font, as a screen shows
// text (96 dpi), and the measure the recognition is judged by: how many characters of the
// original come back right.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ravo::testing {

// Draws `text` (lines split by "\n") black on white at `points` into a PNG at `path`, on a
// canvas of `width` x `height` pixels, or just large enough when those are zero. Fails the
// test when the picture cannot be drawn.
inline void render_text(const std::filesystem::path& path, const std::string& text, int points, int width = 0,
                        int height = 0, int left = 20, int top = 20) {
  auto convert = find_executable("convert");
  ASSERT_TRUE(convert) << "ImageMagick's convert is not installed";
  std::vector<std::string> args = {"-density", "96",    "-background", "white",
                                   "-fill",    "black", "-font",       "DejaVu-Sans"};
  if (width > 0 && height > 0) {
    args.insert(args.end(),
                {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:white", "-pointsize",
                 std::to_string(points), "-annotate",
                 "+" + std::to_string(left) + "+" + std::to_string(top + points * 96 / 72), text});
  } else {
    args.insert(args.end(), {"-pointsize", std::to_string(points), "-bordercolor", "white", "label:" + text,
                             "-border", "20"});
  }
  args.insert(args.end(), {"-alpha", "off", "-type", "Grayscale", path.string()});
  auto ran = run_process(convert->string(), args);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->err;
  ASSERT_TRUE(std::filesystem::exists(path));
}

// The text as Unicode code points with every run of blank space made one space and the ends
// trimmed: line breaks and spacing are layout, not characters.
inline std::u32string normalised(const std::string& utf8) {
  std::u32string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += length;
    if (code == ' ' || code == '\n' || code == '\t' || code == '\r' || code == '\f') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(code);
  }
  return out;
}

// The share of `expected`'s characters that came back right: 1 - edit distance / length.
inline double characters_right(const std::string& expected, const std::string& got) {
  const std::u32string a = normalised(expected);
  const std::u32string b = normalised(got);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  return 1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

}  // namespace ravo::testing
