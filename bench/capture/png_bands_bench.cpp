// Is joining the bands' deflate streams worth its code? The PNG writer on one picture in one
// band (a single libdeflate call, nothing joined), in bands joined by deflate_chain, and in
// bands deflated by zlib with a sync flush at each band's end (zlib's own way to make streams
// that follow one another, with no walking of blocks), each timed on the same frame. No display:
//   png_bands_bench [--runs N] PICTURE.png...
// Besides the files named, it times a drawn picture (windows of flat colour and text, rendered
// by ImageMagick), the kind of screen that compresses best. Prints a Markdown table of medians.
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/deflate_chain.h"
#include "capture/image.h"
#include "capture/png_encoder.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ravo;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "png_bands_bench: %s\n", message.c_str());
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Frame {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Frame load(const fs::path& path) {
  auto image = read_image(path);
  if (!image) die("cannot read " + path.string() + ": " + image.error());
  if (image->bit_depth != 8 || image->channels < 3) die(path.string() + " is not 8-bit RGB(A)");
  Frame frame{path.filename().string(), image->width, image->height, {}};
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  for (std::size_t i = 0, j = 0; i < frame.rgba.size(); i += 4, j += image->channels) {
    std::memcpy(frame.rgba.data() + i, image->pixels.data() + j, 3);
    frame.rgba[i + 3] = image->channels == 4 ? image->pixels[j + 3] : 255;
  }
  return frame;
}

// A desktop of flat windows, text and a plain wallpaper, drawn as on the capture bench's
// screen but without its photo.
fs::path draw_desktop(const fs::path& work, std::uint32_t width, std::uint32_t height) {
  const fs::path out = work / "drawn.png";
  const double s = height / 1080.0;
  auto px = [&](double v) { return std::to_string(static_cast<int>(v * s)); };
  auto rect = [&](double x0, double y0, double x1, double y1) {
    return "rectangle " + px(x0) + "," + px(y0) + " " + px(x1) + "," + px(y1);
  };
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text +=
        "  for (std::size_t i = " + std::to_string(i) + "; i < size; ++i) out[i] = in[i] ^ key[i % 16];\n";
  }
  const std::vector<std::string> args = {"-size",
                                         std::to_string(width) + "x" + std::to_string(height),
                                         "xc:#3a6ea5",
                                         "-fill",
                                         "#1e1e1e",
                                         "-draw",
                                         rect(60, 60, 1060, 900),
                                         "-fill",
                                         "#323233",
                                         "-draw",
                                         rect(60, 60, 1060, 92),
                                         "-font",
                                         "DejaVu-Sans-Mono",
                                         "-pointsize",
                                         px(13),
                                         "-fill",
                                         "#d4d4d4",
                                         "-annotate",
                                         "+" + px(120) + "+" + px(115),
                                         text,
                                         "-fill",
                                         "#ffffff",
                                         "-draw",
                                         rect(1040, 200, 1820, 990),
                                         "-font",
                                         "DejaVu-Sans",
                                         "-pointsize",
                                         px(14),
                                         "-fill",
                                         "#202124",
                                         "-annotate",
                                         "+" + px(1070) + "+" + px(230),
                                         text,
                                         "-fill",
                                         "#202020",
                                         "-draw",
                                         rect(0, 1040, 1920, 1080),
                                         "-alpha",
                                         "off",
                                         "-depth",
                                         "8",
                                         "PNG24:" + out.string()};
  auto run = run_process("convert", args);
  if (!run || !run->status.success())
    die("ImageMagick could not draw the desktop: " + (run ? run->err : run.error()));
  return out;
}

// Bands deflated by zlib on their own threads, each but the last ending in a sync flush, so
// that they follow one another as they are; rows filtered "Up" (the writer's own filtering is
// inside it). The size of the zlib stream, for the table.
std::size_t zlib_bands(const Frame& frame, unsigned bands, int level) {
  const std::size_t row = std::size_t{frame.width} * 4;
  static std::vector<std::uint8_t> filtered;
  filtered.resize((row + 1) * frame.height);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    std::uint8_t* out = filtered.data() + y * (row + 1);
    const std::uint8_t* in = frame.rgba.data() + y * row;
    out[0] = y == 0 ? 0 : 2;
    for (std::size_t i = 0; i < row; ++i)
      out[1 + i] = static_cast<std::uint8_t>(in[i] - (y == 0 ? 0 : in[i - row]));
  }
  std::vector<std::vector<std::uint8_t>> outputs(bands);
  const auto run = [&](unsigned b) {
    const std::size_t first = frame.height * std::size_t{b} / bands,
                      end = frame.height * std::size_t{b + 1} / bands;
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const std::size_t bytes = (end - first) * (row + 1);
    outputs[b].resize(deflateBound(&z, bytes) + 16);
    z.next_in = filtered.data() + first * (row + 1);
    z.avail_in = static_cast<uInt>(bytes);
    z.next_out = outputs[b].data();
    z.avail_out = static_cast<uInt>(outputs[b].size());
    deflate(&z, b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
    outputs[b].resize(z.total_out);
    deflateEnd(&z);
  };
  std::vector<std::jthread> threads;
  for (unsigned b = 1; b < bands; ++b) threads.emplace_back(run, b);
  run(0);
  threads.clear();
  std::size_t size = 2 + 4;
  for (const auto& out : outputs) size += out.size();
  (void)libdeflate_adler32(1, filtered.data(), filtered.size());  // the writer pays for its checksum too
  return size;
}

// What joining adds on one thread: the walk of a band's finished stream (half the image here,
// rows "Up"-filtered, libdeflate level 2) that clears its final flag. Answers the stream's size.
std::size_t join_walk_only(const Frame& frame) {
  const std::size_t row = std::size_t{frame.width} * 4;
  const std::uint32_t rows = frame.height / 2;
  static std::vector<std::uint8_t> filtered, stream, copy;
  static libdeflate_compressor* compressor = libdeflate_alloc_compressor(2);
  static std::size_t length = 0;
  static const Frame* deflated_for = nullptr;
  if (deflated_for != &frame) {  // deflated once, in the first, untimed round
    deflated_for = &frame;
    filtered.resize((row + 1) * rows);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::uint8_t* out = filtered.data() + y * (row + 1);
      const std::uint8_t* in = frame.rgba.data() + y * row;
      out[0] = y == 0 ? 0 : 2;
      for (std::size_t i = 0; i < row; ++i)
        out[1 + i] = static_cast<std::uint8_t>(in[i] - (y == 0 ? 0 : in[i - row]));
    }
    stream.resize(libdeflate_deflate_compress_bound(compressor, filtered.size()) +
                  deflate_chain::kAddedBytes);
    length = libdeflate_deflate_compress(compressor, filtered.data(), filtered.size(), stream.data(),
                                         stream.size() - deflate_chain::kAddedBytes);
    copy.resize(stream.size());
  }
  std::memcpy(copy.data(), stream.data(), length);  // unfinish rewrites the stream in place
  const auto joined = deflate_chain::unfinish(copy, length);
  if (!joined) die("the band's stream could not be joined");
  return *joined;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// On a machine whose cores are busy with other work the bands cannot run side by side, and the
// wall time shows nothing of what they give on a user's idle cores. This models it from CPU
// time, which other programs do not inflate: each band's rows encoded alone on this thread
// (filter, deflate, checksum), plus the walk that joins it for every band but the last; the
// slowest band is what the user would wait for with a core for each. Rows split as the writer
// splits them. Answers milliseconds.
double critical_path_ms(const Frame& frame, unsigned bands) {
  constexpr double kJoinedBandWeight = 0.85;  // as in the writer
  const double weights = kJoinedBandWeight * (bands - 1) + 1;
  const auto boundary = [&](unsigned n) {
    return n == bands ? frame.height
                      : static_cast<std::uint32_t>(frame.height * (kJoinedBandWeight * n / weights));
  };
  static PngEncoder encoder(2, 1);
  static std::vector<std::uint8_t> stream;
  double slowest = 0;
  const std::size_t row = std::size_t{frame.width} * 4;
  for (unsigned b = 0; b < bands; ++b) {
    const std::uint32_t first = boundary(b), end = boundary(b + 1);
    const double start = thread_cpu_ms();
    auto png = encoder.encode({frame.rgba.data() + first * row, frame.width, end - first, 4, 8, row});
    if (!png) die(png.error());
    if (b + 1 < bands) {
      // The one IDAT's zlib stream, without its 2-byte header and Adler-32: the raw stream.
      const std::uint8_t* idat = png->data() + 8 + 25;
      const std::size_t idat_size = std::size_t{idat[0]} << 24 | idat[1] << 16 | idat[2] << 8 | idat[3];
      const std::size_t length = idat_size - 6;
      stream.assign(idat + 8 + 2, idat + 8 + 2 + length);
      stream.resize(length + deflate_chain::kAddedBytes);
      if (!deflate_chain::unfinish(stream, length)) die("a band's stream could not be joined");
    }
    slowest = std::max(slowest, thread_cpu_ms() - start);
  }
  return slowest;
}

struct Row {
  std::string name;
  std::function<std::size_t(const Frame&)> encode;  // answers the size written
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::vector<fs::path> pictures;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      pictures.emplace_back(arg);
    }
  }
  const fs::path work = fs::temp_directory_path() / "ravo-png-bands-bench";
  fs::create_directories(work);
  std::vector<Frame> frames;
  for (const fs::path& picture : pictures) frames.push_back(load(picture));
  const std::uint32_t width = frames.empty() ? 3840 : frames.front().width;
  const std::uint32_t height = frames.empty() ? 2160 : frames.front().height;
  frames.push_back(load(draw_desktop(work, width, height)));
  frames.back().name = "drawn desktop (flat windows, text)";

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto ours = [](unsigned bands) {
    auto encoder = std::make_shared<PngEncoder>(2, bands);
    return [encoder, bands](const Frame& f) -> std::size_t {
      auto png = encoder->encode({f.rgba.data(), f.width, f.height, 4, 8, std::size_t{f.width} * 4});
      if (!png) die(png.error());
      if (encoder->last_band_count() != std::min(bands, f.height)) die("the bands were not joined");
      return png->size();
    };
  };
  const std::vector<Row> rows = {
      {"one band: libdeflate level 2 on the whole image, nothing joined", ours(1)},
      {"2 bands joined (deflate_chain), libdeflate level 2", ours(2)},
      {"4 bands joined (deflate_chain), libdeflate level 2", ours(4)},
      {"2 bands, zlib level 1 with a sync flush (no joining code)",
       [](const Frame& f) { return zlib_bands(f, 2, 1); }},
      {"(the join's own walk of one band's stream, half the image)", join_walk_only},
  };
  std::printf(
      "%u cores; %d runs each, medians; wall time is what the user waits for, CPU time is all threads'.\n\n",
      cores, runs);
  for (const Frame& frame : frames) {
    std::printf("### %s, %ux%u\n\n| encoder | median wall | median CPU | size |\n|---|---|---|---|\n",
                frame.name.c_str(), frame.width, frame.height);
    // Rows take turns run by run, so that each sees the same load from other programs.
    std::vector<std::vector<double>> walls(rows.size()), cpus(rows.size());
    std::vector<std::size_t> sizes(rows.size());
    for (int run = 0; run <= runs; ++run) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto start = Clock::now();
        const double cpu = process_cpu_ms();
        sizes[r] = rows[r].encode(frame);
        if (run == 0) continue;  // the first round only sizes buffers
        walls[r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpus[r].push_back(process_cpu_ms() - cpu);
      }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::printf("| %s | %.0f ms | %.0f ms | %.2f MB |\n", rows[r].name.c_str(), median(walls[r]),
                  median(cpus[r]), sizes[r] / 1e6);
    }
    std::printf(
        "\n| modelled for idle cores: the slowest band's CPU time | 1 band | 2 bands | 4 bands |\n"
        "|---|---|---|---|\n| %s |",
        frame.name.c_str());
    for (const unsigned bands : {1u, 2u, 4u}) {
      std::vector<double> paths;
      for (int run = 0; run <= runs; ++run) {
        const double path = critical_path_ms(frame, bands);
        if (run > 0) paths.push_back(path);
      }
      std::printf(" %.0f ms |", median(paths));
    }
    std::printf("\n\n");
  }
  fs::remove_all(work);
  return 0;
}
