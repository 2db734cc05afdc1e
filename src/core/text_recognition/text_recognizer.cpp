#include "text_recognition/text_recognizer.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/logger.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::text_recognition"); }

// The languages asked for, in the order Tesseract tries them on a word.
constexpr const char* kLanguages[] = {"eng", "rus"};

// Captures carry no resolution; a screen's is near this, and Tesseract sizes its expectations
// of glyphs by it.
constexpr int kScreenDpi = 96;

// Tesseract binarizes whatever it gets, so one grey byte per pixel is all it needs and a quarter
// of what RGBA would copy; only the area read is converted. Transparent parts are laid over
// white, as a viewer shows them.
std::vector<std::uint8_t> grey_pixels(const Image& image, const Region& area) {
  std::vector<std::uint8_t> grey(std::size_t{area.width} * area.height);
  const std::size_t step = image.pixel_bytes();
  const bool wide = image.bit_depth == 16;
  auto sample = [&](const std::uint8_t* at, std::size_t channel) -> unsigned {
    if (!wide) return at[channel];
    std::uint16_t value;
    std::memcpy(&value, at + channel * 2, 2);
    return value >> 8;
  };
  const bool colour = image.channels >= 3;
  const bool alpha = image.channels == 2 || image.channels == 4;
  std::uint8_t* out = grey.data();
  for (std::uint32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* row =
        image.pixels.data() + (std::size_t{static_cast<std::uint32_t>(area.y)} + y) * image.row_bytes();
    for (std::uint32_t x = 0; x < area.width; ++x) {
      const std::uint8_t* at = row + (std::size_t{static_cast<std::uint32_t>(area.x)} + x) * step;
      unsigned luma =
          colour ? (sample(at, 0) * 299 + sample(at, 1) * 587 + sample(at, 2) * 114) / 1000 : sample(at, 0);
      if (alpha) {
        const unsigned a = sample(at, image.channels - 1);
        luma = (luma * a + 255 * (255 - a)) / 255;
      }
      *out++ = static_cast<std::uint8_t>(luma);
    }
  }
  return grey;
}

// `rect` cut to the image, or none when nothing of it is left.
std::optional<Region> clipped(const Region& rect, const Image& image) {
  const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, image.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, image.height);
  if (left >= right || top >= bottom) return std::nullopt;
  return Region{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::string tidy(const char* raw) {
  std::string text = raw == nullptr ? std::string() : std::string(raw);
  // Tesseract ends its page with a form feed in some versions, and always with blank lines.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f')) text.pop_back();
  if (!text.empty()) text += '\n';
  return text;
}

}  // namespace

std::expected<std::unique_ptr<TextRecognizer>, std::string> TextRecognizer::open(
    const std::filesystem::path& data_dir) {
  std::unique_ptr<TextRecognizer> recognizer(new TextRecognizer());
  const std::string dir = data_dir.string();
  const char* datapath = dir.empty() ? nullptr : dir.c_str();
  // Tesseract refuses the whole list when its first language is missing, so the list shrinks
  // from the front until one loads; a later missing language is only left out.
  for (std::size_t first = 0; first < std::size(kLanguages); ++first) {
    std::string wanted;
    for (std::size_t i = first; i < std::size(kLanguages); ++i)
      wanted += (wanted.empty() ? "" : "+") + std::string(kLanguages[i]);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(datapath, wanted.c_str(), tesseract::OEM_LSTM_ONLY) != 0) continue;
    std::vector<std::string> loaded;
    api->GetLoadedLanguagesAsVector(&loaded);
    if (loaded.empty()) continue;
    recognizer->api_ = std::move(api);
    recognizer->languages_ = std::move(loaded);
    std::string names;
    for (const auto& name : recognizer->languages_) names += (names.empty() ? "" : "+") + name;
    logger()->info("Text recognition ready: Tesseract {} with {}", tesseract::TessBaseAPI::Version(), names);
    return recognizer;
  }
  return std::unexpected(std::string(
      "No text recognition languages are installed: install tesseract-ocr-eng or tesseract-ocr-rus"));
}

TextRecognizer::~TextRecognizer() {
  if (api_) api_->End();
}

std::expected<std::string, std::string> TextRecognizer::recognize(const Image& image,
                                                                  const std::optional<Region>& rect) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("The image is empty"));
  Region area{0, 0, image.width, image.height};
  if (rect) {
    auto inside = clipped(*rect, image);
    if (!inside) return std::unexpected("The area " + to_text(*rect) + " lies outside the image");
    area = *inside;
  }
  // The area is handed over as a picture of its own: Tesseract's own rectangle over the whole
  // picture lost the text of a box (a line alone in it came back as one wrong letter).
  const std::vector<std::uint8_t> grey = grey_pixels(image, area);
  std::lock_guard lock(mutex_);
  api_->SetImage(grey.data(), static_cast<int>(area.width), static_cast<int>(area.height), 1,
                 static_cast<int>(area.width));
  api_->SetSourceResolution(kScreenDpi);
  // Tesseract asks OpenMP for a fixed team of threads that spin while they wait: on a busy
  // machine that made a page several times slower than one thread. Dynamic teams are sized by
  // the free cores (the load average), on this calling thread's setting.
  omp_set_dynamic(1);
  std::unique_ptr<char[]> raw(api_->GetUTF8Text());
  // The engine keeps no pointer to the pixels past this call.
  api_->Clear();
  if (!raw) return std::unexpected(std::string("Text recognition failed"));
  return tidy(raw.get());
}

namespace {

std::mutex& shared_opening() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<TextRecognizer>& shared_engine() {
  static std::unique_ptr<TextRecognizer> engine;
  return engine;
}

}  // namespace

std::expected<std::string, std::string> recognize_text_in_file(const std::filesystem::path& path,
                                                               const std::optional<Region>& rect) {
  auto image = read_image(path);
  if (!image) return std::unexpected("Failed to open image: " + image.error());
  TextRecognizer* recognizer = nullptr;
  {
    std::lock_guard lock(shared_opening());
    std::unique_ptr<TextRecognizer>& shared = shared_engine();
    if (!shared) {
      auto opened = TextRecognizer::open();
      if (!opened) return std::unexpected(opened.error());
      shared = std::move(*opened);
      // Tesseract's cache of models is a static made while the engine opened, so it goes before
      // this engine would at exit and complains of models still held; ending the engine from a
      // handler registered after it keeps the order right.
      std::atexit([] { shared_engine().reset(); });
    }
    recognizer = shared.get();
  }
  return recognizer->recognize(*image, rect);
}

std::string first_text_line(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string::npos) {
      const auto last = line.find_last_not_of(" \t\r\f\v");
      return line.substr(first, last - first + 1);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace ravo
