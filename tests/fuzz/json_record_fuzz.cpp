// config.json and history.json are files anyone with the user's rights may have written: the
// record readers must refuse, never crash, whatever they hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/app_settings.h"
#include "storage/config.h"
#include "storage/history.h"
#include "storage/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ravo::json_file::parse(text);
  if (!parsed) return 0;
  (void)ravo::read_app_config(*parsed);
  (void)ravo::read_app_settings(*parsed);
  (void)ravo::UploadHistory::from_json(*parsed);
  if (parsed->is_object() && parsed->contains("settings")) (void)ravo::read_app_settings((*parsed)["settings"]);
  return 0;
}
