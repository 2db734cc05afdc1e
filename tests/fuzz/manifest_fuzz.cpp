// The update manifest comes from the network: the tolerant scanner must take any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ravo::updater::parse_update_xml(text);
  if (auto tag = ravo::updater::find_tag(text, "update"); tag && tag->attributes) {
    (void)ravo::updater::get_attr_value(*tag->attributes, "version");
  }
  return 0;
}
