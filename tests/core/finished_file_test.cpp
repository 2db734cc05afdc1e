#include "recording/finished_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A box of `type` with `payload` bytes of zeros after its 8-byte header.
std::string box(const std::string& type, std::uint32_t payload = 0) {
  const std::uint32_t size = payload + 8;
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  return out + type + std::string(payload, '\0');
}

void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

struct BoxCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> boxes;
  bool index_first;
};

class Boxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Boxes, AreReadInOrderAndJudged) {
  testing::TempHome home;
  const fs::path file = home.root() / "f.mp4";
  write(file, GetParam().bytes);
  EXPECT_EQ(top_level_boxes(file), GetParam().boxes);
  EXPECT_EQ(index_comes_first(file), GetParam().index_first);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Boxes,
    ::testing::Values(BoxCase{"index_first",
                              box("ftyp", 4) + box("moov", 16) + box("mdat", 32),
                              {"ftyp", "moov", "mdat"},
                              true},
                      BoxCase{"index_last",
                              box("ftyp", 4) + box("mdat", 32) + box("moov", 16),
                              {"ftyp", "mdat", "moov"},
                              false},
                      // The form a recording has while it runs: an empty index, then fragments.
                      BoxCase{"fragmented",
                              box("ftyp", 4) + box("moov", 16) + box("moof", 8) + box("mdat", 32),
                              {"ftyp", "moov", "moof", "mdat"},
                              false},
                      BoxCase{"cut_off_media",
                              box("ftyp", 4) + box("moov", 16) + box("mdat", 32).substr(0, 20),
                              {"ftyp", "moov"},
                              false},
                      BoxCase{"not_an_mp4", "hello, this is text", {}, false}),
    [](const auto& info) { return info.param.name; });

// Real FFmpeg: recordings made the way the recorder makes them (fragmented), then finished.
class Finishing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_executable("ffmpeg") || !find_executable("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  }

  fs::path fragmented(const std::string& name, int seconds) {
    const fs::path file = home.root() / name;
    auto run = run_process("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120:rate=30:duration=" + std::to_string(seconds),
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                      "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                                      "-frag_duration", "1000000", "-y", file.string()});
    EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error());
    return file;
  }

  double duration(const fs::path& file) {
    auto run = run_process(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    if (!run || !run->status.success()) return -1;
    return std::stod(run->out);
  }

  testing::TempHome home;
};

TEST_F(Finishing, OnePieceGetsItsIndexFirstInPlace) {
  const fs::path file = fragmented("a.mp4", 2);
  ASSERT_FALSE(index_comes_first(file));
  ASSERT_TRUE(finish_recording("ffmpeg", {file}, file, 30s).has_value());
  EXPECT_TRUE(index_comes_first(file));
  EXPECT_NEAR(duration(file), 2.0, 0.1);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 1);
}

TEST_F(Finishing, PiecesAreJoinedAndRemoved) {
  const fs::path first = fragmented("b.mp4", 2);
  const fs::path second = fragmented("b-1.mp4", 1);
  ASSERT_TRUE(finish_recording("ffmpeg", {first, second}, first, 30s).has_value());
  EXPECT_TRUE(index_comes_first(first));
  EXPECT_NEAR(duration(first), 3.0, 0.15);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(Finishing, FailureKeepsEveryPieceAsItWas) {
  const fs::path good = fragmented("c.mp4", 1);
  const fs::path broken = home.root() / "c-1.mp4";
  write(broken, "not a video at all");
  const std::string before = testing::read_file(good);

  struct Case {
    std::string name;
    std::vector<fs::path> pieces;
    std::string program;
  };
  for (const auto& row : std::vector<Case>{{"broken_piece", {broken}, "ffmpeg"},
                                           {"broken_second_piece", {good, broken}, "ffmpeg"},
                                           {"no_ffmpeg", {good}, (home.root() / "no-ffmpeg").string()}}) {
    SCOPED_TRACE(row.name);
    const fs::path output = row.pieces.front();
    const std::string output_before = testing::read_file(output);
    auto finished = finish_recording(row.program, row.pieces, output, 30s);
    ASSERT_FALSE(finished.has_value());
    EXPECT_FALSE(finished.error().empty());
    EXPECT_EQ(testing::read_file(output), output_before);
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_FALSE(fs::exists(fs::path(output).concat(".finishing.mp4")));
    EXPECT_FALSE(fs::exists(fs::path(output).concat(".pieces.txt")));
  }
  EXPECT_EQ(testing::read_file(good), before);
}

TEST_F(Finishing, AStuckFfmpegIsEndedAtTheLimit) {
  const fs::path file = fragmented("d.mp4", 1);
  const fs::path stuck = home.root() / "stuck-ffmpeg";
  write(stuck, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(stuck, fs::perms::owner_all);
  const auto began = std::chrono::steady_clock::now();
  auto finished = finish_recording(stuck.string(), {file}, file, 300ms);
  ASSERT_FALSE(finished.has_value());
  EXPECT_NE(finished.error().find("longer than 300 ms"), std::string::npos) << finished.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(index_comes_first(file));
}

}  // namespace
}  // namespace ravo::recording
