// Full-screen capture speed, side by side with scrot, maim and ImageMagick's import on the
// same X display. Run it inside a display of the size to measure (run.sh does both sizes):
//   capture_bench --tool build/src/capture-tool/ravo-screencapture --runs 9
// It draws a screenshot-like picture on the root window (a photo-like wallpaper, an editor,
// a document, a terminal, a task bar; rendered by ImageMagick), or shows the PNG given with
// `--picture FILE` (of the display's size), then measures
//   - the capture command's path inside a running program (ScreenCapture::capture_fullscreen),
//     with the grab and the encoders measured apart on the same frame;
//   - whole fresh runs of each program writing a PNG of the screen.
// Every PNG is decoded again and checked: ours must equal the screen pixel for pixel.
#include <libdeflate.h>
#include <spng.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/image.h"
#include "capture/png_encoder.h"
#include "capture/screen_capture.h"
#include "platform/process.h"
#include "platform/x11_screen_source.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ravo;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time says what a run costs even when other programs share the cores; wall time is what
// the user waits.
double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  double wall;
  double cpu;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "capture_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file_text(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) die("cannot read " + path.string());
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// A picture laid out like a busy desktop; sizes scale with the screen height, as a HiDPI
// desktop would. The same seed gives the same picture on every run.
void render_desktop(std::uint32_t width, std::uint32_t height, const fs::path& text_file,
                    const fs::path& out) {
  const double s = height / 1080.0;
  auto px = [&](double v) { return std::to_string(static_cast<int>(v * s)); };
  auto rect = [&](double x0, double y0, double x1, double y1) {
    return "rectangle " + px(x0) + "," + px(y0) + " " + px(x1) + "," + px(y1);
  };
  // The text goes in as an argument (ImageMagick's policy refuses "@file"), with its escape
  // characters doubled so that it is drawn as written.
  const std::string source = read_file_text(text_file);
  auto lines = [&](int count) {
    std::string text;
    for (char c : source) {
      if (c == '\n' && --count == 0) break;
      if (c == '%' || c == '\\') text += c;
      text += c;
    }
    return text;
  };
  std::vector<std::string> args = {
      "-seed", "7", "-size", std::to_string(width) + "x" + std::to_string(height), "plasma:fractal", "-blur",
      "0x" + px(2),
      // Editor window: dark theme, title bar, line-number gutter, source text.
      "-fill", "#1e1e1e", "-draw", rect(60, 60, 1060, 900), "-fill", "#323233", "-draw",
      rect(60, 60, 1060, 92), "-fill", "#252526", "-draw", rect(60, 92, 110, 900), "-font",
      "DejaVu-Sans-Mono", "-pointsize", px(13), "-fill", "#d4d4d4", "-annotate",
      "+" + px(120) + "+" + px(115), lines(50),
      // Document window: white page with proportional text and a photo inset.
      "-fill", "#f3f3f3", "-draw", rect(1000, 140, 1860, 1000), "-fill", "#ffffff", "-draw",
      rect(1040, 200, 1820, 990), "-font", "DejaVu-Sans", "-pointsize", px(14), "-fill", "#202124",
      "-annotate", "+" + px(1070) + "+" + px(230), lines(45), "-fill", "#dadce0", "-draw",
      rect(1000, 140, 1860, 180),
      // Terminal.
      "-fill", "#300a24", "-draw", rect(300, 700, 980, 1020), "-font", "DejaVu-Sans-Mono", "-pointsize",
      px(12), "-fill", "#eeeeec", "-annotate", "+" + px(310) + "+" + px(720), lines(20),
      // Task bar with a few icons.
      "-fill", "#202020", "-draw", rect(0, 1040, 1920, 1080), "-fill", "#4a90d9", "-draw",
      rect(12, 1046, 40, 1074), "-fill", "#e95420", "-draw", rect(52, 1046, 80, 1074), "-fill", "#6aa84f",
      "-draw", rect(92, 1046, 120, 1074), "-font", "DejaVu-Sans", "-pointsize", px(13), "-fill", "#ffffff",
      "-annotate", "+" + px(1840) + "+" + px(1066), "12:41", "-alpha", "off", "-depth", "8",
      "PNG24:" + out.string()};
  auto run = run_process("convert", args);
  if (!run || !run->status.success())
    die("ImageMagick could not render the desktop picture: " + (run ? run->err : run.error()));
}

// Sets the picture as the root window's background; the server keeps showing it while this
// connection stays open.
class RootPainter {
 public:
  RootPainter() {
    xcb_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(xcb_)) die("no X display");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
  }
  ~RootPainter() { xcb_disconnect(xcb_); }

  std::uint32_t width() const { return screen_->width_in_pixels; }
  std::uint32_t height() const { return screen_->height_in_pixels; }

  void paint(const Image& image) {
    if (image.channels < 3 || image.bit_depth != 8) die("the desktop picture must be 8-bit RGB(A)");
    xcb_pixmap_t pixmap = xcb_generate_id(xcb_);
    xcb_create_pixmap(xcb_, screen_->root_depth, pixmap, screen_->root,
                      static_cast<std::uint16_t>(image.width), static_cast<std::uint16_t>(image.height));
    xcb_gcontext_t gc = xcb_generate_id(xcb_);
    xcb_create_gc(xcb_, gc, pixmap, 0, nullptr);
    const std::uint32_t rows_per_strip = 64;
    std::vector<std::uint8_t> strip(std::size_t{image.width} * 4 * rows_per_strip);
    for (std::uint32_t y = 0; y < image.height; y += rows_per_strip) {
      const std::uint32_t rows = std::min(rows_per_strip, image.height - y);
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = image.pixels.data() + (std::size_t{y} + r) * image.row_bytes();
        std::uint8_t* out = strip.data() + std::size_t{r} * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, in += image.channels, out += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = 0;
        }
      }
      xcb_put_image(xcb_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(image.width),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen_->root_depth,
                    static_cast<std::uint32_t>(std::size_t{image.width} * 4 * rows), strip.data());
    }
    xcb_change_window_attributes(xcb_, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(xcb_, 0, screen_->root, 0, 0, 0, 0);
    xcb_free_gc(xcb_, gc);
    free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));  // wait until drawn
  }

 private:
  xcb_connection_t* xcb_;
  xcb_screen_t* screen_;
};

std::vector<std::uint8_t> spng_encode(const RgbaFrame& frame, bool fast) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{frame.width, frame.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  if (fast) {
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  }
  if (int rc = spng_encode_image(ctx.get(), frame.pixels.data(), frame.pixels.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE)) {
    die(std::string("libspng: ") + spng_strerror(rc));
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &size, &error));
  std::vector<std::uint8_t> png(buffer, buffer + size);
  std::free(buffer);
  return png;
}

// The writer the program had before its bands and per-row filter choice, kept here as the
// reference: every row "Up" filtered (the first unfiltered), one IDAT holding one zlib stream
// from libdeflate at level 2, on one thread.
std::vector<std::uint8_t> previous_encode(const RgbaFrame& frame) {
  // Its buffers were kept between images (huge pages), so they are here.
  static LargeBuffer filtered, deflated;
  const std::size_t row = frame.stride();
  filtered.resize((row + 1) * frame.height);
  std::uint8_t* out = filtered.data();
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.pixels.data() + y * row;
    *out++ = y == 0 ? 0 : 2;
    if (y == 0) {
      std::memcpy(out, in, row);
    } else {
      using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
      std::size_t i = 0;
      for (; i + 16 <= row; i += 16) {
        Bytes16 a, b;
        std::memcpy(&a, in + i, 16);
        std::memcpy(&b, in + i - row, 16);
        a -= b;
        std::memcpy(out + i, &a, 16);
      }
      for (; i < row; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - row]);
    }
    out += row;
  }
  static libdeflate_compressor* compressor = libdeflate_alloc_compressor(2);
  deflated.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  const std::size_t idat =
      libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), deflated.data(), deflated.size());
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&png](const char* type, const std::uint8_t* data, std::size_t size) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(size >> shift));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + size);
    const std::uint32_t crc = libdeflate_crc32(0, png.data() + start, size + 4);
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  const std::uint8_t ihdr[13] = {static_cast<std::uint8_t>(frame.width >> 24), static_cast<std::uint8_t>(frame.width >> 16),
                                 static_cast<std::uint8_t>(frame.width >> 8),  static_cast<std::uint8_t>(frame.width),
                                 static_cast<std::uint8_t>(frame.height >> 24), static_cast<std::uint8_t>(frame.height >> 16),
                                 static_cast<std::uint8_t>(frame.height >> 8),  static_cast<std::uint8_t>(frame.height),
                                 8, 6, 0, 0, 0};
  chunk("IHDR", ihdr, sizeof ihdr);
  chunk("IDAT", deflated.data(), idat);
  chunk("IEND", nullptr, 0);
  return png;
}

// Decodes a PNG file and compares it with the frame, pixel for pixel.
bool same_pixels(const fs::path& png, const RgbaFrame& frame) {
  auto image = read_image(png);
  if (!image || image->width != frame.width || image->height != frame.height) return false;
  if (image->channels == 4 && image->bit_depth == 8) {
    return std::memcmp(image->pixels.data(), frame.pixels.data(), frame.pixels.size()) == 0;
  }
  if (image->channels == 3 && image->bit_depth == 8) {
    for (std::size_t i = 0, j = 0; i < frame.pixels.size(); i += 4, j += 3) {
      if (std::memcmp(frame.pixels.data() + i, image->pixels.data() + j, 3) != 0) return false;
    }
    return true;
  }
  return false;
}

struct Options {
  std::optional<fs::path> tool;
  int runs = 9;
  fs::path work = fs::temp_directory_path() / "ravo-capture-bench";
  fs::path text = fs::path(RAVO_SOURCE_DIR) / "src/core/platform/x11_screen_source.cpp";
  std::optional<fs::path> picture;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--tool")
      options.tool = next();
    else if (arg == "--runs")
      options.runs = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--work")
      options.work = next();
    else if (arg == "--picture")
      options.picture = next();
    else
      die("unknown argument " + arg + " (use --tool PATH, --runs N, --work DIR, --picture PNG)");
  }
  return options;
}

std::string mb(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fs::create_directories(options.work);
  RootPainter painter;
  const std::uint32_t width = painter.width(), height = painter.height();
  fs::path picture = options.work / ("desktop-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
  if (options.picture) {
    picture = *options.picture;
  } else {
    render_desktop(width, height, options.text, picture);
  }
  std::printf("## %ux%u, %s, %d runs each (medians)\n\n", width, height,
              options.picture ? ("`" + picture.filename().string() + "`").c_str() : "the drawn desktop", options.runs);
  auto content = read_image(picture);
  if (!content) die("cannot read the desktop picture: " + content.error());
  if (content->width != width || content->height != height) {
    die(picture.string() + " is " + std::to_string(content->width) + "x" + std::to_string(content->height) +
        ", the display " + std::to_string(width) + "x" + std::to_string(height));
  }
  painter.paint(*content);

  // Inside a running program: the command's path, then its parts on the same frame.
  X11ScreenSource source;
  ScreenCapture capture(source);
  const fs::path out = options.work / "inprocess.png";
  auto first_start = Clock::now();
  if (auto done = capture.capture_fullscreen(std::nullopt, out); !done) die(done.error());
  const double first_ms = ms_since(first_start);
  // Ours and the previous writer's path (the same grab, the reference encoder, the same
  // write) alternate, so both see the same load.
  std::vector<double> totals, total_cpus, previous_totals, previous_cpus;
  RgbaFrame frame;
  const fs::path previous_out = options.work / "previous.png";
  const auto process_cpu_ms = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  };
  for (int i = 0; i < options.runs; ++i) {
    auto start = Clock::now();
    double cpu = process_cpu_ms();
    if (auto done = capture.capture_fullscreen(std::nullopt, out); !done) die(done.error());
    totals.push_back(ms_since(start));
    total_cpus.push_back(process_cpu_ms() - cpu);

    start = Clock::now();
    cpu = process_cpu_ms();
    if (auto done = source.capture(0, frame); !done) die(done.error());
    if (auto written = write_whole_file(previous_out, previous_encode(frame)); !written) die(written.error());
    previous_totals.push_back(ms_since(start));
    previous_cpus.push_back(process_cpu_ms() - cpu);
  }
  std::vector<double> grabs;
  for (int i = 0; i < options.runs; ++i) {
    auto start = Clock::now();
    if (auto done = source.capture(0, frame); !done) die(done.error());
    grabs.push_back(ms_since(start));
  }
  if (!same_pixels(out, frame)) die("the captured PNG does not decode to the screen's pixels");
  if (!same_pixels(previous_out, frame)) die("the reference PNG does not decode to the screen's pixels");
  std::printf(
      "| in the running program (grab + encode + write) | median wall | median CPU (all threads) | size | "
      "decodes to the screen |\n|---|---|---|---|---|\n");
  std::printf("| `capture_fullscreen` | **%.0f ms** | %.0f ms | %s | yes |\n", median(totals), median(total_cpus),
              mb(fs::file_size(out)).c_str());
  std::printf("| the same grab and write with the previous writer | %.0f ms | %.0f ms | %s | yes |\n",
              median(previous_totals), median(previous_cpus), mb(fs::file_size(previous_out)).c_str());
  std::printf("\nFirst call %.0f ms; grab alone %.1f ms (%s).\n\n", first_ms, median(grabs),
              source.last_capture_used_shm() ? "MIT-SHM" : "GetImage");

  std::printf(
      "| encoder (same %ux%u frame) | median wall | median CPU (all threads) | size | decodes to the frame |\n"
      "|---|---|---|---|---|\n",
      width, height);
  // Each entry times its own encode call; copying the result out for the check is not timed.
  using Encoder = std::function<Timing(const RgbaFrame&, std::vector<std::uint8_t>&)>;
  const auto process_cpu = [&process_cpu_ms] { return process_cpu_ms(); };
  auto ours = [&process_cpu](int level, unsigned bands) -> Encoder {
    auto encoder = std::make_shared<PngEncoder>(level, bands);
    return [encoder, &process_cpu](const RgbaFrame& f, std::vector<std::uint8_t>& out) {
      const auto start = Clock::now();
      const double cpu = process_cpu();
      auto png = encoder->encode({f.pixels.data(), f.width, f.height, 4, 8, f.stride()});
      const Timing timing{ms_since(start), process_cpu() - cpu};
      if (!png) die(png.error());
      out.assign(png->begin(), png->end());
      return timing;
    };
  };
  auto previous = [&process_cpu]() -> Encoder {
    return [&process_cpu](const RgbaFrame& f, std::vector<std::uint8_t>& out) {
      const auto start = Clock::now();
      const double cpu = process_cpu();
      out = previous_encode(f);
      return Timing{ms_since(start), process_cpu() - cpu};
    };
  };
  auto spng = [&process_cpu](bool fast) -> Encoder {
    return [fast, &process_cpu](const RgbaFrame& f, std::vector<std::uint8_t>& out) {
      const auto start = Clock::now();
      const double cpu = process_cpu();
      out = spng_encode(f, fast);
      return Timing{ms_since(start), process_cpu() - cpu};
    };
  };
  const std::vector<std::pair<std::string, Encoder>> encoders = {
      {"ours: a band per free core, libdeflate level 2 (used)", ours(2, 0)},
      {"ours: one band, libdeflate level 2", ours(2, 1)},
      {"ours: a band per free core, libdeflate level 1", ours(1, 0)},
      {"ours: a band per free core, libdeflate level 3", ours(3, 0)},
      {"previous: every row Up, one stream, libdeflate level 2", previous()},
      {"libspng: Up + zlib level 1", spng(true)},
      {"libspng: defaults", spng(false)},
  };
  for (const auto& [name, encode] : encoders) {
    std::vector<double> walls, cpus;
    std::vector<std::uint8_t> png;
    // libspng's defaults take seconds a frame; three runs show it well enough.
    const int runs = name.find("defaults") != std::string::npos ? std::min(options.runs, 3) : options.runs;
    for (int i = 0; i < runs; ++i) {
      const Timing timing = encode(frame, png);
      walls.push_back(timing.wall);
      cpus.push_back(timing.cpu);
    }
    const fs::path file = options.work / "encoded.png";
    if (auto written = write_whole_file(file, png); !written) die(written.error());
    std::printf("| %s | %.0f ms | %.0f ms | %s | %s |\n", name.c_str(), median(walls), median(cpus),
                mb(png.size()).c_str(), same_pixels(file, frame) ? "yes" : "NO");
  }

  // Whole fresh runs, each a new process writing a new file.
  std::printf(
      "\n| program (fresh run, writes a PNG of the screen) | median wall | median CPU (without the X server) "
      "| size "
      "| check |\n|---|---|---|---|---|\n");
  struct Tool {
    std::string name;
    std::string program;
    std::function<std::vector<std::string>(const fs::path&)> args;
  };
  std::vector<Tool> tools;
  if (options.tool) {
    tools.push_back({"ravo-screencapture -m -x", options.tool->string(), [](const fs::path& p) {
                       return std::vector<std::string>{"-m", "-x", p.string()};
                     }});
  }
  tools.push_back({"scrot", "scrot", [](const fs::path& p) { return std::vector<std::string>{p.string()}; }});
  tools.push_back({"maim", "maim", [](const fs::path& p) { return std::vector<std::string>{p.string()}; }});
  tools.push_back({"import -window root", "import", [](const fs::path& p) {
                     return std::vector<std::string>{"-window", "root", p.string()};
                   }});
  double scrot_ms = 0, ours_ms = 0;
  // The programs take turns run by run, so that each sees the same load; the first round only
  // warms the page cache.
  std::erase_if(tools, [](const Tool& tool) {
    if (find_executable(tool.program)) return false;
    std::printf("| %s | not installed | | | |\n", tool.name.c_str());
    return true;
  });
  std::vector<std::vector<double>> times(tools.size()), cpus(tools.size());
  std::vector<bool> ok(tools.size(), true);
  for (int i = 0; i <= options.runs; ++i) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      if (!ok[t]) continue;
      const fs::path file = options.work / ("fresh-" + std::to_string(t) + ".png");
      fs::remove(file);
      const auto start = Clock::now();
      const double cpu = children_cpu_ms();
      auto run = run_process(tools[t].program, tools[t].args(file));
      const double elapsed = ms_since(start);
      const double cpu_used = children_cpu_ms() - cpu;
      if (!run || !run->status.success() || !fs::exists(file)) {
        ok[t] = false;
        continue;
      }
      if (i > 0) {
        times[t].push_back(elapsed);
        cpus[t].push_back(cpu_used);
      }
    }
  }
  for (std::size_t t = 0; t < tools.size(); ++t) {
    const Tool& tool = tools[t];
    const fs::path last = options.work / ("fresh-" + std::to_string(t) + ".png");
    if (!ok[t]) {
      std::printf("| %s | failed | | | |\n", tool.name.c_str());
      continue;
    }
    auto decoded = read_image(last);
    std::string check = !decoded                                               ? "does not decode"
                        : decoded->width != width || decoded->height != height ? "wrong size"
                        : same_pixels(last, frame)                             ? "pixels equal the screen"
                                                                               : "decodes";
    const double wall = median(times[t]);
    if (tool.program == "scrot") scrot_ms = wall;
    if (options.tool && tool.program == options.tool->string()) ours_ms = wall;
    std::printf("| %s | **%.0f ms** | %.0f ms | %s | %s |\n", tool.name.c_str(), wall, median(cpus[t]),
                mb(fs::file_size(last)).c_str(), check.c_str());
    fs::remove(last);
  }
  if (scrot_ms > 0 && ours_ms > 0) std::printf("\nravo-screencapture / scrot: **%.2f×**\n", ours_ms / scrot_ms);
  std::printf("\n");
  // A picture given with --picture is the caller's, and stays.
  if (!options.picture) fs::remove(picture);
  for (const fs::path& file : {out, previous_out, options.work / "encoded.png"}) fs::remove(file);
  return 0;
}
