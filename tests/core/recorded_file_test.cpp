/*
 * Builds small MP4 files box by box in memory and checks which of them has_playable_video accepts.
 * The helpers put a header before each payload, so a row of the table is a chain of boxes, some
 * cut short or given a size that does not fit. The parameterised test writes a row's bytes into a
 * temporary folder and compares the answer with the row's flag; a separate test passes a missing
 * path and a folder.
 */
#include "recording/recorded_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// One MP4 box: a 32-bit size (or `declared` instead of the real one), the type, the payload.
std::string box(const std::string& type, const std::string& payload, std::optional<std::uint32_t> declared = {}) {
  // The size counts the 8 header bytes too: box("mdat", "ab") writes 10, while a declared 4096
  // still leaves only those 10 bytes in the file.
  const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(8 + payload.size()));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  return out + type + payload;
}

// A box whose size is given in the 64-bit field that follows the type.
std::string large_box(const std::string& type, const std::string& payload) {
  const std::uint64_t size = 16 + payload.size();
  // A 32-bit size of 1 refers to the 64-bit field. The explicit length is needed because the
  // literal would otherwise end at its first zero byte.
  std::string out("\0\0\0\1", 4);
  out += type;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  return out + payload;
}

const std::string kFtyp = box("ftyp", std::string("isom\0\0\2\0isomiso2", 16));
const std::string kEmptyMoov = box("moov", box("mvhd", std::string(100, '\0')) + box("mvex", ""));
// The moof takes 24 bytes and the mdat header 8, so fragment("frames-of-a-second") cut to 40 bytes
// keeps 8 of its 18 data bytes.
std::string fragment(const std::string& data) { return box("moof", box("mfhd", std::string(8, '\0'))) + box("mdat", data); }

struct FileCase {
  std::string name;
  std::string bytes;
  bool playable;
};

class PlayableVideo : public ::testing::TestWithParam<FileCase> {};

TEST_P(PlayableVideo, NeedsAMovieHeaderAndCompleteMediaData) {
  TempHome home;
  const fs::path file = home.root() / "r.mp4";
  testing::write_file(file, GetParam().bytes);
  EXPECT_EQ(has_playable_video(file), GetParam().playable);
}

// A declared size of 0 makes a box run to the end of the file; such an mdat counts only in the row
// that also has a moov.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayableVideo,
    ::testing::Values(
        FileCase{"empty", "", false},
        FileCase{"file_type_only", kFtyp, false},
        FileCase{"header_of_a_fragmented_file_only", kFtyp + kEmptyMoov, false},
        FileCase{"one_fragment", kFtyp + kEmptyMoov + fragment("frames"), true},
        FileCase{"complete_fragment_then_a_cut_off_one",
                 kFtyp + kEmptyMoov + fragment("frames") + fragment("more").substr(0, 30), true},
        FileCase{"first_fragment_cut_off", kFtyp + kEmptyMoov + fragment("frames-of-a-second").substr(0, 40), false},
        FileCase{"media_data_declared_longer_than_the_file", kFtyp + kEmptyMoov + box("mdat", "ab", 4096), false},
        FileCase{"empty_media_data", kFtyp + kEmptyMoov + box("moof", "") + box("mdat", ""), false},
        FileCase{"finished_plain_file", kFtyp + box("free", "") + box("mdat", "frames") + kEmptyMoov, true},
        FileCase{"plain_file_killed_before_its_index", kFtyp + box("free", "") + box("mdat", "frames", 0), false},
        FileCase{"media_data_running_to_the_end", kFtyp + kEmptyMoov + box("mdat", "frames", 0), true},
        FileCase{"sizes_in_64_bits", kFtyp + large_box("moov", "") + large_box("mdat", "frames"), true},
        FileCase{"box_smaller_than_its_header", kFtyp + box("moov", "", 4) + box("mdat", "frames"), false},
        FileCase{"not_an_mp4", "first-chunklast-chunk", false}),
    [](const auto& info) { return info.param.name; });

TEST(PlayableVideo, MissingFileAndFolderAreNot) {
  TempHome home;
  EXPECT_FALSE(has_playable_video(home.root() / "missing.mp4"));
  EXPECT_FALSE(has_playable_video(home.root()));
}

}  // namespace
}  // namespace ravo::recording
