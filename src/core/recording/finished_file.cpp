/*
 * Rewrites the pieces of a recording into one MP4 by running FFmpeg with stream copy, and reads
 * box headers to check the result. finish_recording writes to a side file, has a timer thread that
 * ends an overlong run, and renames the side file over the output only after the exit status,
 * FFmpeg's error output and the box order have all passed. The source pieces are deleted last, so
 * an earlier failure leaves them in place.
 */
#include "recording/finished_file.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;

std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A concat list names files in single quotes; a quote inside a name is closed, escaped and
// reopened.
std::string concat_entry(const fs::path& file) {
  std::string quoted = "file '";
  for (char c : file.string()) {
    if (c == '\'') {
      // The name it's.mp4 is written as 'it'\''s.mp4'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'\n";
}

// The last line FFmpeg wrote on standard error, which says why it failed.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const auto start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

std::vector<std::string> top_level_boxes(const fs::path& file) {
  std::vector<std::string> boxes;
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return boxes;
  std::ifstream in(file, std::ios::binary);
  std::uint64_t offset = 0;
  // offset never passes size, since a box is checked against the rest of the file before it is
  // added, so the unsigned subtraction cannot wrap.
  while (in && size - offset >= 8) {
    std::array<unsigned char, 16> header{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header.data()), 8)) break;
    std::uint64_t box = big_endian(header.data(), 4);
    std::uint64_t header_size = 8;
    // A size of 1 says that the real size follows as 64 bits, right after the eight bytes just
    // read.
    if (box == 1) {
      if (size - offset < 16 || !in.read(reinterpret_cast<char*>(header.data() + 8), 8)) break;
      box = big_endian(header.data() + 8, 8);
      header_size = 16;
    } else if (box == 0) {
      box = size - offset;
    }
    // A box smaller than its own header would misplace the walk or keep it from advancing; one
    // reaching past the end is cut off and is not listed.
    if (box < header_size || box > size - offset) break;
    boxes.emplace_back(reinterpret_cast<const char*>(header.data() + 4), 4);
    offset += box;
  }
  return boxes;
}

bool index_comes_first(const fs::path& file) {
  bool movie_header = false;
  // The order ftyp, moov, mdat gives true; ftyp, mdat, moov gives false; moov, moof, mdat is
  // fragmented and gives false at moof.
  for (const auto& box : top_level_boxes(file)) {
    if (box == "moov") movie_header = true;
    if (box == "moof") return false;
    if (box == "mdat") return movie_header;
  }
  return false;
}

std::expected<void, std::string> finish_recording(const std::string& ffmpeg,
                                                  const std::vector<fs::path>& pieces, const fs::path& output,
                                                  std::chrono::milliseconds limit) {
  if (pieces.empty()) return std::unexpected(std::string("nothing was recorded"));
  // In the same folder as the output, so the rename stays within one file system and replaces the
  // file in one step.
  const fs::path partial = fs::path(output).concat(".finishing.mp4");
  const fs::path list = fs::path(output).concat(".pieces.txt");
  std::error_code ignored;
  std::vector<std::string> args{"-nostdin", "-loglevel", "error"};
  if (pieces.size() == 1) {
    args.insert(args.end(), {"-i", pieces.front().string()});
  } else {
    std::ofstream names(list, std::ios::trunc);
    for (const auto& piece : pieces) names << concat_entry(piece);
    if (!names.flush()) return std::unexpected("cannot write " + list.string());
    // -safe 0 lets the list name absolute paths, which the concat demuxer refuses by default.
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string()});
  }
  args.insert(args.end(),
              {"-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4", "-y", partial.string()});

  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool timed_out = false;
  std::jthread timer([&](std::stop_token finished) {
    std::unique_lock lock(mutex);
    // The predicate stays false, so the wait ends at the limit or when the timer itself is told to
    // stop; the token tells which.
    if (!cv.wait_for(lock, finished, limit, [] { return false; }) && !finished.stop_requested()) {
      timed_out = true;
      stop.request_stop();
    }
  });
  ProcessOptions options{.in = Stdio::null, .out = Stdio::null, .err = Stdio::pipe};
  auto run = run_process(ffmpeg, args, options, stop.get_token());
  timer.request_stop();
  // Joined before timed_out is read, so that the timer can no longer write it.
  timer.join();
  fs::remove(list, ignored);

  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    fs::remove(partial, ignored);
    return std::unexpected(std::move(why));
  };
  if (!run) return fail("FFmpeg could not be started: " + run.error());
  if (timed_out) return fail("FFmpeg took longer than " + std::to_string(limit.count()) + " ms");
  if (!run->status.success()) {
    std::string why = run->status.code ? "FFmpeg exited with code " + std::to_string(*run->status.code)
                                       : "FFmpeg was ended by a signal";
    if (const auto line = last_line(run->err); !line.empty()) why += ": " + line;
    return fail(why);
  }
  // FFmpeg skips a piece it cannot read and still exits well; at this log level anything it
  // says means something of the recording would be missing.
  if (const auto line = last_line(run->err); !line.empty()) return fail("FFmpeg: " + line);
  if (!index_comes_first(partial)) return fail("the rewritten file has no index before its media");
  std::error_code renamed;
  fs::rename(partial, output, renamed);
  if (renamed) return fail("cannot replace the recording: " + renamed.message());
  for (const auto& piece : pieces) {
    // The output may itself be one of the pieces; by now it holds the joined result and must stay.
    if (piece != output) fs::remove(piece, ignored);
  }
  return {};
}

}  // namespace ravo::recording
