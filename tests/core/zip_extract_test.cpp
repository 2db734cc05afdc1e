// The shared ZIP extraction (updates and FFmpeg downloads): what a sound archive becomes, and
// every hostile archive refused whole with nothing written, inside the folder or outside it.
#include "archive/zip_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "ffmpeg_zip_test.h"
#include "temp_home.h"

namespace ravo::archive {
namespace {

namespace fs = std::filesystem;
using testing::RawEntry;
using testing::read_file;
using testing::TempHome;
using testing::ZipEntry;

struct EntryNameCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string entry;
  // An empty string is not a refusal: it stands for the target folder itself, as "./" and "" do.
  std::optional<std::string> expected;  // none: refused
};

class EntryPath : public ::testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryPath, StaysBelowTheFolderOrIsRefused) {
  const auto path = entry_path(GetParam().entry);
  // Both sides must agree on refusal before either is dereferenced below.
  ASSERT_EQ(path.has_value(), GetParam().expected.has_value()) << (path ? path->string() : "refused");
  if (path) EXPECT_EQ(path->generic_string(), *GetParam().expected);
}

// Empty and "." parts are dropped, and a backslash separates like a slash. A part that is exactly
// ".." refuses the name even where the result would stay inside, as in "bin/../ffmpeg", while
// "..." and "a..b" are ordinary names. A leading separator or a drive letter refuses it too, with
// or without a slash after the colon.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryPath,
    ::testing::Values(EntryNameCase{"plain", "ffmpeg", "ffmpeg"}, EntryNameCase{"nested", "bin/ffmpeg", "bin/ffmpeg"},
                      EntryNameCase{"dots_and_doubled_slashes", "./bin//./ffmpeg", "bin/ffmpeg"},
                      EntryNameCase{"backslash_separators", "bin\\ffmpeg", "bin/ffmpeg"},
                      EntryNameCase{"three_dots_is_a_name", ".../ffmpeg", ".../ffmpeg"},
                      EntryNameCase{"dots_inside_a_name", "a..b/ffmpeg", "a..b/ffmpeg"},
                      EntryNameCase{"directory_entry", "bin/", "bin"}, EntryNameCase{"the_folder_itself", "./", ""},
                      EntryNameCase{"empty", "", ""}, EntryNameCase{"parent", "../ffmpeg", std::nullopt},
                      EntryNameCase{"parents_deep", "../../../../etc/passwd", std::nullopt},
                      EntryNameCase{"parent_in_the_middle", "bin/../../ffmpeg", std::nullopt},
                      EntryNameCase{"parent_that_stays_inside", "bin/../ffmpeg", std::nullopt},
                      EntryNameCase{"parent_last", "bin/..", std::nullopt},
                      EntryNameCase{"absolute", "/usr/bin/ffmpeg", std::nullopt},
                      EntryNameCase{"absolute_backslash", "\\evil", std::nullopt},
                      EntryNameCase{"backslash_parents", "..\\..\\ffmpeg", std::nullopt},
                      EntryNameCase{"drive_letter", "C:/evil", std::nullopt},
                      EntryNameCase{"drive_relative", "c:evil", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(QuotedEntryName, ControlBytesCannotForgeALogLine) {
  // The line feed comes out as the four characters \x0a and the 0x7f byte as \x7f, while the quote
  // and the backslash each gain a backslash. The whole name is wrapped in quotes, so a reader can
  // tell where it ends.
  EXPECT_EQ(quoted_entry_name("a\n[INFO] b\"\\\x7f"), "\"a\\x0a[INFO] b\\\"\\\\\\x7f\"");
}

// Supplies the paths for one extraction inside a temporary home. The archive file does not exist
// until a test writes it, and the target folder is left uncreated because extract_zip makes it and
// refuses one that is already there.
class ZipExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = home.root() / "archive.zip";
    // Two levels down, so that escapes by one or two levels land where the test looks.
    fs::create_directories(home.root() / "a" / "b");
    // From here "../escaped" would land in a/b and "x/../../../escaped" in a, both still under the
    // home that written() searches.
    folder = home.root() / "a" / "b" / "unpacked";
  }
  void write_raw(const std::string& bytes) const { testing::write_file(archive, bytes); }
  // Every path under the temporary home except the archive: after a refusal, none.
  std::vector<std::string> written() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(home.root())) {
      // Directories are passed over because SetUp makes a and a/b itself; whether the target
      // folder exists is checked separately.
      if (item.path() == archive || item.is_directory()) continue;
      found.push_back(fs::relative(item.path(), home.root()).string());
    }
    return found;
  }

  TempHome home;
  fs::path archive;
  fs::path folder;
};

TEST_F(ZipExtraction, WritesEntriesWithModesMaskedAndNeverWorldWritable) {
  // With the umask at 0 the modes below come from the extraction alone. Under a usual 022 the
  // process would strip the write bits by itself, and a missing mask in the code would go
  // unnoticed.
  testing::ScopedUmask no_mask(0);
  ASSERT_TRUE(testing::write_zip(archive, {
                                              {"ffmpeg", "#!/bin/sh\n", S_IFREG | 0755},
                                              {"doc/", "", S_IFDIR | 0777, true},
                                              {"doc/readme.txt", "read me", S_IFREG | 0640},
                                              {"plain.txt", "no mode", std::nullopt},
                                              {"open.txt", "everyone writes", S_IFREG | 0666},
                                              {"tool", "everyone writes", S_IFREG | 0777},
                                              {"setuid", "x", S_IFREG | 04755},
                                              {"sticky", "x", S_IFREG | 01644},
                                              {"deep/er/file", "implied folders", S_IFREG | 0600},
                                          }));
  ASSERT_TRUE(extract_zip(archive, folder).has_value());

  EXPECT_EQ(read_file(folder / "ffmpeg"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(folder / "doc" / "readme.txt"), "read me");
  // Stored modes keep their permission bits except write for group and others, and lose setuid and
  // sticky: 0666 gives 0644, 0777 gives 0755, 04755 gives 0755, 01644 gives 0644. A file without a
  // mode gets 0644, and folders that are only implied by a longer name, such as deep/er, get 0755.
  const std::vector<std::pair<const char*, mode_t>> modes{
      {"ffmpeg", 0755}, {"doc", 0755},    {"doc/readme.txt", 0640}, {"plain.txt", 0644}, {"open.txt", 0644},
      {"tool", 0755},   {"setuid", 0755}, {"sticky", 0644},         {"deep", 0755},      {"deep/er", 0755},
      {"deep/er/file", 0600}};
  for (const auto& [name, mode] : modes) EXPECT_EQ(testing::mode_of(folder / name), mode) << name;
  EXPECT_EQ(testing::mode_of(folder), 0755u);
}

// Each row is an archive that must be refused whole: no folder, no file anywhere.
struct HostileCase {
  const char* name;
  // Writes the archive when the test runs, since the temporary home is not known when the rows are
  // set up. The home is passed for rows that need an absolute path within it; the "missing" row
  // writes nothing.
  std::function<void(const fs::path& archive, const fs::path& home)> make;
  // Compared exactly, so an archive refused for some other reason fails its row.
  ExtractFailure failure;
  // Left empty, it keeps the default limits; the rows that set 500 bytes can cross the limit with
  // tiny archives.
  ExtractLimits limits = {};
};

// WithParamInterface adds the parameter without a second Test base, which TestWithParam would
// bring in beside the one from ZipExtraction.
class HostileArchive : public ZipExtraction, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchive, IsRefusedWithNothingWritten) {
  GetParam().make(archive, home.root());
  auto extracted = extract_zip(archive, folder, GetParam().limits);
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(extracted.error().failure, GetParam().failure) << extracted.error().detail;
  EXPECT_FALSE(fs::exists(folder));
  // Looks beyond the target folder, so a file that escaped into a, a/b or the home itself is found
  // as well.
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// An entry may carry a fourth value, a declared size that need not match its data, and a fifth, a
// checksum to store instead of the right one. That is how rows below get headers that contradict
// the contents.
void raw(const fs::path& archive, const std::vector<RawEntry>& entries) {
  testing::write_file(archive, testing::raw_zip::build(entries));
}

// A good first entry, so that a refusal that comes late must still take it away.
RawEntry good() { return {"good.txt", "fine"}; }

// The files are empty, so only their number can trip a limit, not their size.
std::vector<RawEntry> many_files(std::size_t count) {
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), ""});
  return entries;
}

// Two kinds of duplicate are told apart: names equal byte for byte are expected to fail as
// read_archive, while names that only meet after cleaning, such as bin/ffmpeg and bin\ffmpeg, fail
// as duplicate_name. A change to either check can move a row from one failure to the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    ::testing::Values(
        HostileCase{"zip_slip_parent", [](auto& a, auto&) { raw(a, {good(), {"../escaped", "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"zip_slip_deep", [](auto& a, auto&) { raw(a, {good(), {"x/../../../escaped", "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"zip_slip_backslashes", [](auto& a, auto&) { raw(a, {good(), {"..\\..\\escaped", "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"absolute_name",
                    [](auto& a, auto& home) { raw(a, {good(), {(home / "absolute").string(), "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"drive_letter_name", [](auto& a, auto&) { raw(a, {good(), {"C:\\evil", "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"file_naming_the_folder", [](auto& a, auto&) { raw(a, {good(), {".", "1"}}); },
                    ExtractFailure::unsafe_name},
        HostileCase{"link_to_outside",
                    [](auto& a, auto& home) {
                      // If the link were created, writing link/planted would follow it and put the
                      // file straight into the home, outside the target folder.
                      raw(a, {good(), {"link", home.string(), S_IFLNK | 0777}, {"link/planted", "x"}});
                    },
                    ExtractFailure::unsupported_entry},
        HostileCase{"device", [](auto& a, auto&) { raw(a, {good(), {"dev", "", S_IFCHR | 0666}}); },
                    ExtractFailure::unsupported_entry},
        HostileCase{"fifo", [](auto& a, auto&) { raw(a, {good(), {"pipe", "", S_IFIFO | 0644}}); },
                    ExtractFailure::unsupported_entry},
        HostileCase{"duplicate_name", [](auto& a, auto&) { raw(a, {{"ffmpeg", "first"}, {"ffmpeg", "second"}}); },
                    ExtractFailure::read_archive},
        HostileCase{"duplicate_after_cleaning",
                    [](auto& a, auto&) { raw(a, {{"bin/ffmpeg", "first"}, {"bin//./ffmpeg", "second"}}); },
                    ExtractFailure::duplicate_name},
        HostileCase{"duplicate_by_separator",
                    [](auto& a, auto&) { raw(a, {{"bin/ffmpeg", "first"}, {"bin\\ffmpeg", "second"}}); },
                    ExtractFailure::duplicate_name},
        HostileCase{"file_and_folder_of_one_name",
                    [](auto& a, auto&) { raw(a, {{"bin", "file"}, {"bin/", "", S_IFDIR | 0755}}); },
                    ExtractFailure::duplicate_name},
        HostileCase{"overlapping_entries",
                    [](auto& a, auto&) { testing::write_file(a, testing::raw_zip::overlapping({"inner", "abcd"})); },
                    ExtractFailure::overlapping},
        HostileCase{"local_header_disagrees",
                    [](auto& a, auto&) {
                      std::string bytes = testing::raw_zip::build({good(), {"inside", "1"}});
                      // A ZIP stores each name twice, in the local header before the data and in
                      // the directory at the end, so the first match is the local one. The
                      // replacement has the same length, which keeps every stored offset valid.
                      bytes.replace(bytes.find("inside"), 6, "INSIDE");  // the local copy only
                      testing::write_file(a, bytes);
                    },
                    ExtractFailure::read_archive},
        HostileCase{"too_many_entries", [](auto& a, auto&) { raw(a, many_files(10'001)); },
                    ExtractFailure::too_many_entries},
        HostileCase{"declared_sizes_past_two_gibibytes",
                    [](auto& a, auto&) {
                      // 0x60000000 is 1.5 GiB and 0x30000000 is 0.75 GiB: each is below two
                      // gibibytes, but their sum of 2.25 GiB is not. The data is a single byte
                      // each, so the refusal has to come from adding up the declared sizes.
                      raw(a, {good(), {"big1", "x", S_IFREG | 0644, 0x60000000u}, {"big2", "x", S_IFREG | 0644, 0x30000000u}});
                    },
                    ExtractFailure::too_large},
        HostileCase{"declared_size_past_the_limit",
                    [](auto& a, auto&) { raw(a, {good(), {"big", std::string(600, 'b')}}); },
                    ExtractFailure::too_large, ExtractLimits{.max_bytes = 500, .max_entries = 10}},
        HostileCase{"understated_size_past_the_limit",
                    [](auto& a, auto&) { raw(a, {good(), {"big", std::string(600, 'b'), S_IFREG | 0644, 10u}}); },
                    ExtractFailure::too_large, ExtractLimits{.max_bytes = 500, .max_entries = 10}},
        // Each entry alone stays under the limit; only a count that runs across entries sees
        // that together they pass it. (The library itself refuses an entry that understates
        // its size, but only once the whole entry has come out: the last one must be stopped
        // by the count.)
        HostileCase{"understated_size_past_the_limit_with_the_others",
                    [](auto& a, auto&) {
                      // The declared sizes add up to 4 + 300 + 10 = 314 and pass a limit of 500,
                      // while the real contents come to 4 + 300 + 300 = 604.
                      raw(a, {good(),
                              {"part1", std::string(300, '1')},
                              {"part2", std::string(300, '2'), S_IFREG | 0644, 10u}});
                    },
                    ExtractFailure::too_large, ExtractLimits{.max_bytes = 500, .max_entries = 10}},
        // Stopped at its declared size: the library would refuse it too, but only after all
        // of it (up to the whole limit) had been written.
        HostileCase{"understated_size_within_the_limit",
                    [](auto& a, auto&) { raw(a, {good(), {"big", std::string(70'000, 'b'), S_IFREG | 0644, 1000u}}); },
                    ExtractFailure::too_large},
        HostileCase{"bad_crc_after_good_entries",
                    [](auto& a, auto&) { raw(a, {good(), {"also-good", "x"}, {"corrupt", "data", S_IFREG | 0644, {}, 1u}}); },
                    ExtractFailure::unpack},
        HostileCase{"file_in_the_way_of_a_folder",
                    [](auto& a, auto&) { raw(a, {good(), {"bin", "file"}, {"bin/ffmpeg", "x"}}); },
                    ExtractFailure::unpack},
        HostileCase{"not_a_zip", [](auto& a, auto&) { testing::write_file(a, "this is not a zip archive"); },
                    ExtractFailure::read_archive},
        HostileCase{"truncated",
                    [](auto& a, auto&) {
                      const std::string bytes = testing::raw_zip::build({{"a", std::string(1000, 'a')}});
                      // A ZIP reader starts from the directory at the end of the file, and cutting
                      // the second half away removes it.
                      testing::write_file(a, bytes.substr(0, bytes.size() / 2));
                    },
                    ExtractFailure::read_archive},
        HostileCase{"missing", [](auto&, auto&) {}, ExtractFailure::open_file}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipExtraction, AFolderThatExistsIsNeverWrittenInto) {
  fs::create_directories(folder);
  testing::write_file(folder / "kept", "mine");
  // The archive itself is sound and holds a file of the same name, so only the existing folder can
  // cause the refusal, and any overwriting would show in the contents.
  ASSERT_TRUE(testing::write_zip(archive, {{"kept", "theirs", S_IFREG | 0644}}));
  auto extracted = extract_zip(archive, folder);
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(extracted.error().failure, ExtractFailure::unpack);
  // The refusal must also leave the folder as it was: cleaning up after a failure may only remove
  // what the extraction itself created.
  EXPECT_EQ(read_file(folder / "kept"), "mine");
}

TEST_F(ZipExtraction, TenThousandEntriesAreStillFine) {
  // Exactly the largest count allowed; the too_many_entries row above uses one more, and together
  // they pin the limit from both sides.
  raw(archive, many_files(10'000));
  ASSERT_TRUE(extract_zip(archive, folder).has_value());
  // Numbering starts at f0, so f9999 is the last of the ten thousand.
  EXPECT_TRUE(fs::exists(folder / "f9999"));
}

}  // namespace
}  // namespace ravo::archive
