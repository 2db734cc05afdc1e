// Text recognition of a 1920x1080 capture full of text: the program's own road (the capture
// read from its PNG, recognized by the engine kept for the run) against the `tesseract` command
// on the same file, in turns, with the medians and the share of characters each got right.
//   text_recognition_bench [--runs N] [--image FILE.png --text FILE.txt] [--keep DIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/image.h"
#include "platform/process.h"
#include "text_accuracy.h"
#include "text_recognition/text_recognizer.h"

namespace fs = std::filesystem;
using ravo::testing::characters_right;
using Clock = std::chrono::steady_clock;

namespace {

// Lines of a document window: English and Russian prose, figures and punctuation.
const char* kLines[] = {
    "Release notes for the screenshot tool, version 5.0.2 (December 2026)",
    "The capture region now keeps its size when the pointer leaves the screen.",
    "Снимок области теперь сохраняет размер, когда указатель уходит за край экрана.",
    "Uploads resume after a dropped connection; 3 retries, 2 seconds apart.",
    "Загрузка продолжается после обрыва соединения: три попытки с паузой в 2 секунды.",
    "Keyboard shortcuts: Ctrl+Shift+4 for a region, Ctrl+Shift+3 for the whole screen.",
    "Горячие клавиши: Ctrl+Shift+4 для области, Ctrl+Shift+3 для всего экрана.",
    "The editor draws arrows, boxes, ellipses, text, counters and blurred areas.",
    "Редактор рисует стрелки, рамки, эллипсы, текст, счётчики и размытые области.",
    "Links go to the clipboard at once, and the history keeps the last 500 files.",
};

// The steady clock does not jump when the system time is adjusted, so a difference between two of
// its points is a true duration.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's times in run order. The list must not be
// empty. Seven values give the one at index 3; four give the mean of those at indexes 1 and 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// 36 lines at 14 pt (19 px at 96 dpi) fill a 1080-pixel screen as a text editor does.
std::string page_text() {
  std::string text;
  // The ten lines repeat in order: three full passes and then the first six again make 36.
  for (int i = 0; i < 36; ++i) text += std::string(kLines[i % std::size(kLines)]) + "\n";
  return text;
}

bool render(const fs::path& path, const std::string& text) {
  // ImageMagick applies settings to the operators after them, so density, font, size and spacing
  // have to come before -annotate. The whole page goes in as one argument, its newlines breaking
  // the lines.
  auto ran =
      ravo::run_process("convert", {"-size", "1920x1080", "xc:white", "-density", "96", "-font",
                                    "DejaVu-Sans", "-pointsize", "14", "-fill", "black", "-interline-spacing",
                                    "6", "-annotate", "+40+40", text, "-alpha", "off", path.string()});
  // Two failures end here: the command could not be run, which leaves only the error of the call,
  // or it ran and exited badly, which leaves its stderr.
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "convert failed: %s\n", ran ? ran->err.c_str() : ran.error().c_str());
    return false;
  }
  return true;
}

// A file that cannot be opened gives an empty string, which main treats like having no expected
// text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  fs::path image_path;
  fs::path text_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number; the floor of 1 guarantees a time for the
      // median.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--image" && i + 1 < argc) {
      image_path = argv[++i];
    } else if (arg == "--text" && i + 1 < argc) {
      text_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: text_recognition_bench [--runs N] [--image FILE.png --text FILE.txt]\n");
      return 2;
    }
  }
  // The process id keeps benches running at the same moment out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("ravo-ocr-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string expected;
  // Without --image the page is drawn here and its own text is the answer key, so --text counts
  // only together with --image.
  if (image_path.empty()) {
    image_path = dir / "page.png";
    expected = page_text();
    if (!render(image_path, expected)) return 1;
  } else {
    expected = text_path.empty() ? std::string() : read_all(text_path);
  }

  // Loading is timed apart from the runs, since the engine is opened once while the command loads
  // its own each time.
  const auto open_start = Clock::now();
  auto recognizer = ravo::TextRecognizer::open();
  if (!recognizer) {
    std::fprintf(stderr, "%s\n", recognizer.error().c_str());
    return 1;
  }
  const double open_time = seconds_since(open_start);

  std::vector<double> ours;
  std::vector<double> reference;
  std::string our_text;
  std::string their_text;
  const auto tesseract = ravo::find_executable("tesseract");
  for (int run = 0; run < runs; ++run) {
    // The clock starts before the PNG is read because the command's time includes reading the file
    // too.
    auto start = Clock::now();
    auto image = ravo::read_image(image_path);
    if (!image) {
      std::fprintf(stderr, "%s\n", image.error().c_str());
      return 1;
    }
    auto text = (*recognizer)->recognize(*image);
    ours.push_back(seconds_since(start));
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    our_text = *text;
    // Without the command installed its list of times stays empty and its row is left out of the
    // table.
    if (tesseract) {
      start = Clock::now();
      // The "-" sends the recognized text to stdout, where it is captured; 96 dpi matches the
      // density the page is drawn at.
      auto ran =
          ravo::run_process(tesseract->string(), {image_path.string(), "-", "-l", "eng+rus", "--dpi", "96"});
      reference.push_back(seconds_since(start));
      if (ran && ran->status.success()) their_text = ran->out;
    }
  }
  // Both roads read the drawn page from this folder in every run, so it can go only after the
  // loop.
  fs::remove_all(dir);

  // Tesseract can use OpenMP threads, so the times only compare between machines or sessions when
  // this limit is known.
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  std::printf("1920x1080 page of text, %d runs, OMP_THREAD_LIMIT=%s\n\n", runs, limit ? limit : "(unset)");
  std::printf("| road | median | fastest-slowest | characters right |\n|---|---|---|---|\n");
  auto row = [&](const char* name, const std::vector<double>& times, const std::string& text) {
    if (times.empty()) return;
    // The share is cut, not rounded, to five characters: 0.98769 becomes "98.769000" and prints as
    // 98.76, while a full match prints as 100.0. With no expected text a dash stands in its place.
    std::printf("| %s | %.2f s | %.2f-%.2f s | %s |\n", name, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                expected.empty()
                    ? "-"
                    : (std::to_string(characters_right(expected, text) * 100).substr(0, 5) + " %").c_str());
  };
  row("Ravo (engine loaded once)", ours, our_text);
  row("tesseract command (loads each run)", reference, their_text);
  std::printf("\nLoading the engine (eng+rus), once per run of the program: %.2f s\n", open_time);
  // The goal is held against the median alone, without the loading time, and missing it does not
  // change the exit code.
  std::printf("Goal: at most 1.5 s per capture: %s\n", median(ours) <= 1.5 ? "met" : "NOT met");
  return 0;
}
