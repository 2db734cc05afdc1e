// Command arguments arrive as JSON text from pages and from scripts on standard input. The
// argument reader must answer every value with a value or an "invalid args" refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/region.h"
#include "dispatch/args.h"
#include "dispatch/json.h"
#include "storage/app_settings.h"

namespace {

template <class T>
void read_optional(const ravo::Args& args, const std::string& key) {
  try {
    (void)args.optional<T>(key);
  } catch (const ravo::InvalidArgs&) {
  }
}

template <class T>
void read_required(const ravo::Args& args, const std::string& key) {
  try {
    (void)args.required<T>(key);
  } catch (const ravo::InvalidArgs&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ravo::nested_deeper_than(text)) return 0;
  const ravo::Json object = ravo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return 0;
  const ravo::Args args("fuzz", object);
  read_optional<std::string>(args, "filePath");
  read_optional<std::uint32_t>(args, "monitorId");
  read_optional<bool>(args, "withAudio");
  read_required<ravo::Region>(args, "region");
  read_required<ravo::AppSettings>(args, "settings");
  for (const char* key : {"filePath", "monitorId", "withAudio", "region", "settings"}) {
    read_required<std::string>(args, key);
    read_required<std::uint32_t>(args, key);
  }
  return 0;
}
