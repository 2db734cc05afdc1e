// Hostile pictures against the real `ravo --headless`: compose requests sent all at once, each
// with a damaged capture or a drawing that claims a huge size, are refused with nothing
// written, and the program's peak memory (VmHWM) moves by no more than a few tens of MiB.
//   headless_images_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "api/encoding.h"
#include "hand_png.h"
#include "headless_scenario.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The program's peak resident memory so far, in KiB.
std::uint64_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  ADD_FAILURE() << "no VmHWM for " << pid;
  return 0;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// An RGBA capture of one colour, `size` pixels square, whose last chunk of image data has a
// wrong CRC: everything else about it is sound, so only the CRC tells it is damaged.
std::vector<std::uint8_t> uniform_capture_with_bad_crc(std::uint32_t size) {
  const std::vector<std::uint8_t> rows((std::size_t{size} * 4 + 1) * size, 0);
  const std::vector<std::uint8_t> data = testing::deflated(rows, 1);
  std::vector<testing::PngChunk> chunks{{"IHDR", testing::ihdr_data(size, size, 6)}};
  const std::size_t half = data.size() / 2;
  chunks.push_back({"IDAT", {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(half)}});
  chunks.push_back({"IDAT", {data.begin() + static_cast<std::ptrdiff_t>(half), data.end()}, true});
  chunks.push_back({"IEND", {}});
  return testing::png_bytes(chunks);
}

// One run covering `width` x `height` pixels of one colour, as Base64: 8 bytes for any size.
std::string one_run(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t word = 0x80000000u | (width * height);
  std::string runs;
  for (int shift = 0; shift < 32; shift += 8) runs += static_cast<char>(word >> shift);
  runs += std::string("\x01\x02\x03\xFF", 4);
  return encoding::base64(runs);
}

// Two runs that each fit 2 x 2 pixels and together overflow them.
std::string overflowing_runs() {
  std::string runs;
  for (int i = 0; i < 2; ++i) runs += std::string("\x03\x00\x00\x80\x01\x02\x03\xFF", 8);
  return encoding::base64(runs);
}

class ImagesScenario : public testing::HeadlessScenario {
 protected:
  Json compose(const fs::path& source, const fs::path& target, const std::string& overlay = "",
               std::uint32_t width = 0, std::uint32_t height = 0) {
    return {{"sourcePath", source.string()}, {"overlay", overlay}, {"overlayX", 0}, {"overlayY", 0},
            {"overlayWidth", width},        {"overlayHeight", height}, {"targetPath", target.string()}};
  }

  std::string log_text() {
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      if (entry.path().filename() == "ravo.log") return testing::read_file(entry.path());
    }
    return {};
  }
};

TEST_F(ImagesScenario, SixHostileComposesAtOnceAreRefusedWithinAFewTensOfMiB) {
  start_ravo();
  const fs::path in = home.root() / "captures";
  const fs::path out = home.root() / "out";
  fs::create_directories(in);
  fs::create_directories(out);

  // A sound compose first, so that the program's threads and libraries are in place before
  // the peak is read.
  write_bytes(in / "good.png", testing::hand_png(testing::varied(64, 64, 4)));
  Json good = value_of("compose_screenshot", compose(in / "good.png", out / "good.png", one_run(8, 8), 8, 8));
  ASSERT_EQ(good["success"], true) << good.dump();
  fs::remove(out / "good.png");

  const auto hostile = testing::hostile_pngs();
  const auto named = [&](const std::string& name) {
    return std::ranges::find(hostile, name, &testing::HostilePng::name)->bytes;
  };
  // 1 GiB declared in a few hundred bytes; 64 MiB of sound pixels behind one wrong CRC.
  write_bytes(in / "claims.png", named("data_too_short_for_the_size"));
  write_bytes(in / "crc.png", uniform_capture_with_bad_crc(4096));

  const std::map<int, std::pair<Json, std::string>> requests = {
      {101, {compose(in / "claims.png", out / "1.png"), "Failed to open source image: Format error decoding Png: "
                                                        "the image data is too short for 16384x16384"}},
      {102, {compose(in / "claims.png", out / "2.png", one_run(16384, 16384), 16384, 16384),
             "Failed to open source image: Format error decoding Png: the image data is too short for 16384x16384"}},
      {103, {compose(in / "crc.png", out / "3.png"),
             "Failed to open source image: Format error decoding Png: CRC mismatch in the IDAT chunk"}},
      {104, {compose(in / "crc.png", out / "4.png", one_run(4096, 4096), 4096, 4096),
             "Failed to open source image: Format error decoding Png: CRC mismatch in the IDAT chunk"}},
      {105, {compose(in / "good.png", out / "5.png", one_run(16384, 16384), 16384, 16384),
             "Failed to lay the annotations over the image: the overlay 16384x16384 at 0,0 does not fit the "
             "image 64x64"}},
      {106, {compose(in / "good.png", out / "6.png", overflowing_runs(), 2, 2),
             "Failed to read the annotations: the overlay's runs are malformed"}},
  };
  const std::uint64_t before = peak_kib(ravo->pid());
  for (const auto& [id, request] : requests) {
    ASSERT_TRUE(ravo->write_stdin(Json{{"id", id}, {"cmd", "compose_screenshot"}, {"args", request.first}}.dump() + "\n"));
  }
  std::map<int, Json> answers;
  while (answers.size() < requests.size()) {
    auto line = replies->next(reply_wait);
    ASSERT_TRUE(line) << "answers missing: " << requests.size() - answers.size();
    Json reply = Json::parse(*line, nullptr, false);
    if (reply.is_object() && reply.contains("id")) answers[reply["id"].get<int>()] = reply;
  }
  const std::uint64_t after = peak_kib(ravo->pid());
  for (const auto& [id, request] : requests) {
    SCOPED_TRACE(id);
    const Json& reply = answers[id];
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["value"]["success"], false);
    EXPECT_EQ(reply["value"]["error"], request.second);
  }
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{});
  std::printf("[ peak    ] VmHWM before %llu KiB, after six hostile composes %llu KiB (+%llu KiB)\n",
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
              static_cast<unsigned long long>(after - before));
  EXPECT_LT(after - before, 48u * 1024) << "peak memory grew by " << (after - before) / 1024 << " MiB";
}

TEST_F(ImagesScenario, AFifoSourceAnswersAtOnceAndPathsStayOneLogLine) {
  start_ravo();
  const fs::path pipe = home.root() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Json refused = value_of("compose_screenshot", compose(pipe, home.root() / "out.png"));
  EXPECT_EQ(refused["error"], "Failed to open source image: not a regular file");
  EXPECT_FALSE(fs::exists(home.root() / "out.png"));

  // A path that carries a line of its own reaches the log as one record.
  const std::string forged = "shot\n[2026-01-01][00:00:00][ERROR][ravo::app] forged.png";
  Json missing = value_of("compose_screenshot", compose(home.root() / forged, home.root() / "x.png"));
  EXPECT_EQ(missing["success"], false);
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("Composing screenshot: " + (home.root() / "shot").string() +
                             "\\n[2026-01-01][00:00:00][ERROR][ravo::app] forged.png"));
  EXPECT_THAT(log, Not(HasSubstr("\n[2026-01-01][00:00:00][ERROR][ravo::app] forged")));
}

}  // namespace
}  // namespace ravo

int main(int argc, char** argv) { return ravo::testing::run_scenarios(argc, argv); }
