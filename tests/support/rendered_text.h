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
#include "text_accuracy.h"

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

}  // namespace ravo::testing
