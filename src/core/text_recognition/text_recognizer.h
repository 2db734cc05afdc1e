// Text recognition of a capture through Tesseract's library, in English and Russian (whichever
// of the two language packs are installed). Loading the models costs far more than a page, so
// one engine is kept for the run and recognitions take turns on it; callers run it on a worker
// thread, never on a thread that draws a window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/image.h"
#include "capture/region.h"

namespace tesseract {
class TessBaseAPI;
}

namespace ravo {

class TextRecognizer {
 public:
  // `data_dir` is the folder of the language models; empty means Tesseract's own choice
  // (TESSDATA_PREFIX, else the folder its package installs). Fails with a sentence for the user
  // when neither English nor Russian is there.
  static std::expected<std::unique_ptr<TextRecognizer>, std::string> open(
      const std::filesystem::path& data_dir = {});
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // The languages loaded, as Tesseract names them ("eng", "rus").
  const std::vector<std::string>& languages() const { return languages_; }

  // The text in `image`, or in `rect` of it (cut to the image; a box wholly outside it is an
  // error). Lines end with "\n"; blank lines between blocks are kept as Tesseract gives them,
  // trailing blank space is dropped. Empty when nothing was recognized.
  std::expected<std::string, std::string> recognize(const Image& image,
                                                    const std::optional<Region>& rect = {});

 private:
  TextRecognizer() = default;
  std::mutex mutex_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::vector<std::string> languages_;
};

// The program's one engine, opened at first use with Tesseract's own model folder; an engine
// that failed to open is tried again next time (the language packs may have been installed
// since).
std::expected<std::string, std::string> recognize_text_in_file(const std::filesystem::path& path,
                                                               const std::optional<Region>& rect = {});

// The first line of `text` that holds more than blank space, trimmed; empty when there is none.
std::string first_text_line(const std::string& text);

}  // namespace ravo
