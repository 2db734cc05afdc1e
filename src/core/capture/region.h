// The rectangle argument of capture_region and crop_screenshot: {x, y, width, height}, with
// signed edges and unsigned sizes. Its text form in log lines is
// "Region { x: 1, y: 2, width: 3, height: 4 }".
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "dispatch/args.h"
#include "dispatch/json.h"

namespace ravo {

struct Region {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Region&) const = default;
};

std::string to_text(const Region& region);

// All four fields are required; unknown keys are ignored.
template <>
struct ArgReader<Region> {
  static std::expected<Region, std::string> read(const Json& value);
};

}  // namespace ravo
