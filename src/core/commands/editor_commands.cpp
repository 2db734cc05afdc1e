#include "commands/editor_commands.h"

#include <openssl/evp.h>

#include "app/logger.h"
#include "capture/compose.h"

namespace ravo {

// "blurBoxes": a list of {x, y, width, height} in capture pixels. A box reaching past the
// capture is cut to it where it is used.
template <>
struct ArgReader<std::vector<PixelBox>> {
  static std::expected<std::vector<PixelBox>, std::string> read(const Json& value) {
    // More boxes than anyone draws: each one costs a pass over its pixels.
    constexpr std::size_t kMaxBoxes = 1000;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    if (value.size() > kMaxBoxes) return std::unexpected("more than " + std::to_string(kMaxBoxes) + " boxes");
    std::vector<PixelBox> boxes;
    for (const Json& item : value) {
      if (!item.is_object()) return std::unexpected(invalid_type(item, "struct PixelBox"));
      PixelBox box;
      for (auto [key, field] : {std::pair{"x", &box.x}, {"y", &box.y}, {"width", &box.width}, {"height", &box.height}}) {
        auto found = item.find(key);
        if (found == item.end()) return std::unexpected(std::string("missing field `") + key + "`");
        auto number = ArgReader<std::uint32_t>::read(*found);
        if (!number) return std::unexpected(number.error());
        *field = *number;
      }
      boxes.push_back(box);
    }
    return boxes;
  }
};

namespace {

auto logger() { return logging::get("ravo::commands::editor"); }

Json compose_result(bool success, const Json& path, const Json& error) {
  Json out = Json::object();
  out["success"] = success;
  out["path"] = path;
  out["error"] = error;
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("the annotations are not valid Base64"));
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::unexpected(std::string("the annotations are not valid Base64"));
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  bytes.resize(size);
  return bytes;
}

struct ComposeArgs {
  std::string source_path;
  std::string overlay;  // Base64 of the overlay's runs; empty when nothing was drawn
  std::uint32_t overlay_x = 0;
  std::uint32_t overlay_y = 0;
  std::uint32_t overlay_width = 0;
  std::uint32_t overlay_height = 0;
  std::vector<PixelBox> blur_boxes;
  std::string target_path;
};

Json compose_screenshot(const ComposeArgs& args) {
  auto log = logger();
  log->info("Composing screenshot: {} -> {}", args.source_path, args.target_path);
  auto overlay = decode_base64(args.overlay);
  if (!overlay) {
    log->error("Failed to compose screenshot: {}", overlay.error());
    return compose_result(false, nullptr, overlay.error());
  }
  const ComposeRequest request{
      .source = args.source_path,
      .overlay_runs = *overlay,
      .overlay_x = args.overlay_x,
      .overlay_y = args.overlay_y,
      .overlay_width = args.overlay_width,
      .overlay_height = args.overlay_height,
      .target = args.target_path,
      .blur_boxes = args.blur_boxes,
  };
  if (auto done = compose_png(request); !done) {
    log->error("Failed to compose screenshot: {}", done.error());
    return compose_result(false, nullptr, done.error());
  }
  log->info("Screenshot composed: {}", args.target_path);
  return compose_result(true, args.target_path, nullptr);
}

}  // namespace

void register_editor_commands(Dispatcher& dispatcher, CommandContext&) {
  dispatcher.add("compose_screenshot", Runs::task, [](const Args& args) -> CommandBody {
    ComposeArgs parsed{
        .source_path = args.required<std::string>("sourcePath"),
        .overlay = args.optional<std::string>("overlay").value_or(""),
        .overlay_x = args.optional<std::uint32_t>("overlayX").value_or(0),
        .overlay_y = args.optional<std::uint32_t>("overlayY").value_or(0),
        .overlay_width = args.optional<std::uint32_t>("overlayWidth").value_or(0),
        .overlay_height = args.optional<std::uint32_t>("overlayHeight").value_or(0),
        .blur_boxes = args.optional<std::vector<PixelBox>>("blurBoxes").value_or(std::vector<PixelBox>{}),
        .target_path = args.required<std::string>("targetPath"),
    };
    return [parsed = std::move(parsed)] { return CommandResult(compose_screenshot(parsed)); };
  });
}

}  // namespace ravo
