/*
 * Runs FfmpegProvisioner against an HTTP mirror inside the test and checks what it answers, what
 * lands in the install directory and how often the mirror is asked. Provisioning supplies a
 * temporary home, a replaced PATH and the mirror; serve() has to come before the provisioner,
 * since it starts the mirror and yields the settings. Shell scripts take the place of FFmpeg in
 * the archives. ProvisioningFailure drives that fixture from a table of bad archives, answers and
 * settings, SingleFlight calls one provisioner from several threads, and InstallDirTest checks the
 * choice of folder with a made-up writability answer.
 */
#include "recording/ffmpeg_provisioner.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "text/digest.h"
#include "fake_cloud.h"
#include "ffmpeg_stand_in.h"
#include "ffmpeg_zip_test.h"
#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::StandInPath;
using testing::TempHome;
using testing::ZipEntry;


// serve() registers this path and downloads() counts requests to it, so both must use the same
// constant. The last segment matters too: one failure row cuts it off to get an address without a
// file name.
const std::string kMirrorPath = "/mirror/ffmpeg-static.zip";

// Builds a script that prints "ffmpeg version <version>" for -version and exits 0 for other
// arguments. It carries its own "#!" line because archive entries are written as they are; when
// path.add() puts a second one in front, the shell reads this one as a comment.
std::string runnable(const std::string& version) {
  return "#!/bin/sh\n" + testing::stand_in::version_answer("ffmpeg version " + version) + "exit 0\n";
}

// A mirror archive with these entries, as bytes.
std::string archive_of(const TempHome& home, const std::vector<ZipEntry>& entries) {
  // Built outside install_dir and removed again, so that it cannot show up in installed_names().
  const fs::path file = home.root() / "built.zip";
  // Throws because the fatal ASSERT macros cannot be used in a function that returns a value.
  if (!testing::write_zip(file, entries)) throw std::runtime_error("cannot build the test archive");
  std::string bytes = testing::read_file(file);
  fs::remove(file);
  return bytes;
}

// Members are built in declaration order: home must stand before path, whose initializer calls
// home.root(). They are destroyed in reverse, so PATH is restored before the home goes away.
class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    install_dir = home.root() / "app";
    fs::create_directories(install_dir);
  }

  // Serves `body` at kMirrorPath (after `delay`) and answers settings pointing at it.
  ProvisioningSettings serve(std::string body, int status = 200, std::chrono::milliseconds delay = 0ms) {
    // The handler keeps its own copy of the body, which leaves the parameter intact for the digest
    // below and lets the handler outlive this call.
    mirror.on("GET", kMirrorPath,
              [body, status, delay](const testing::Received&, httplib::Response& response) {
                std::this_thread::sleep_for(delay);
                testing::reply_text(response, status, body, "application/zip");
              });
    mirror.start();
    ProvisioningSettings settings;
    settings.install_dir = install_dir;
    settings.url = mirror.base() + kMirrorPath;
    // The digest always fits the bytes served, even for an error page. A test that wants a
    // mismatch has to change sha256 after this call.
    settings.sha256 = sha256_hex(body);
    return settings;
  }

  // Counts requests that reached the mirror, whatever the answer: a 404 counts as well, a refused
  // connection does not.
  std::size_t downloads() const { return mirror.count("GET", kMirrorPath); }

  // What the install directory holds, by name.
  std::vector<std::string> installed_names() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(install_dir)) names.push_back(item.path().filename());
    // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home;
  StandInPath path{home.root() / "path"};
  fs::path install_dir;
  FakeCloud mirror;
};

// Walks through the whole life of an installation: nothing there, downloaded, then found again
// without a second request.
TEST_F(Provisioning, InstallsFromTheMirrorOnceAndThenFindsIt) {
  FfmpegProvisioner provisioner(serve(archive_of(home, {
                                                           {"ffmpeg", runnable("9.9-mirror"), S_IFREG | 0755},
                                                           {"ffprobe", "#!/bin/sh\nexit 0\n", S_IFREG | 0755},
                                                           {"README.txt", "static build", S_IFREG | 0644},
                                                       })));
  // With no program found the version is null and the status announces a download of 90 MB; once
  // installed, the size drops to 0.
  EXPECT_EQ(provisioner.status().to_json().dump(),
            R"({"installed":false,"version":null,"download_size_mb":90})");

  EXPECT_EQ(provisioner.download(), "FFmpeg 9.9-mirror installed");
  // The executables moved next to the program; the archive and the unpacked folder are gone.
  EXPECT_EQ(installed_names(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(provisioner.program(), (install_dir / "ffmpeg").string());
  EXPECT_EQ(provisioner.status().to_json().dump(),
            R"({"installed":true,"version":"9.9-mirror","download_size_mb":0})");

  // The wording changes from "installed" to "already installed", which tells the caller that
  // nothing was fetched. ensure() takes the same shortcut, so the count below stays at 1.
  EXPECT_EQ(provisioner.download(), "FFmpeg 9.9-mirror already installed");
  EXPECT_TRUE(provisioner.ensure().has_value());
  EXPECT_EQ(downloads(), 1u);
}

// An installed program's folder is the system's: the download goes to the user's data folder,
// made on first use.
TEST_F(Provisioning, InstallsIntoAFolderNotYetMade) {
  // Set before serve(), which copies install_dir into the settings. SetUp() created only "app", so
  // neither "data" nor "bin" exists when the download starts.
  install_dir = home.root() / "data" / "bin";
  FfmpegProvisioner provisioner(serve(archive_of(home, {{"ffmpeg", runnable("9.9-mirror"), S_IFREG | 0755}})));
  EXPECT_EQ(provisioner.download(), "FFmpeg 9.9-mirror installed");
  EXPECT_EQ(provisioner.program(), (install_dir / "ffmpeg").string());
}

// One row of inputs for ffmpeg_install_dir(). An empty optional means that the folder is unknown,
// and program_dir_writable is what the injected check will answer.
struct InstallDirCase {
  const char* name;
  std::optional<fs::path> program_dir;
  std::optional<fs::path> data_dir;
  bool program_dir_writable;
  std::optional<fs::path> expected;
};

class InstallDirTest : public ::testing::TestWithParam<InstallDirCase> {};

TEST_P(InstallDirTest, TheProgramsFolderOnlyWhenTheUserMayWriteThere) {
  const InstallDirCase& row = GetParam();
  // The check ignores the path it is given and returns the row's flag, so the result does not
  // depend on the rights of the user running the tests.
  auto chosen = ffmpeg_install_dir(row.program_dir, row.data_dir,
                                   [&](const fs::path&) { return row.program_dir_writable; });
  EXPECT_EQ(chosen, row.expected);
}

// A writable program folder wins over the data folder. Otherwise "bin" below the data folder is
// taken: /usr/bin with /home/u/.local/share/r gives /home/u/.local/share/r/bin. With no data
// folder either, the answer falls back to /usr/bin although it is not writable.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallDirTest,
    ::testing::Values(
        InstallDirCase{"build_tree", fs::path("/src/build/bin"), fs::path("/home/u/.local/share/r"), true,
                       fs::path("/src/build/bin")},
        InstallDirCase{"installed", fs::path("/usr/bin"), fs::path("/home/u/.local/share/r"), false,
                       fs::path("/home/u/.local/share/r/bin")},
        InstallDirCase{"installed_without_a_data_folder", fs::path("/usr/bin"), std::nullopt, false,
                       fs::path("/usr/bin")},
        InstallDirCase{"no_program_folder", std::nullopt, fs::path("/home/u/.local/share/r"), false,
                       fs::path("/home/u/.local/share/r/bin")}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries without a Unix mode come out of extract_zip as 0644, which cannot be executed. The
// installation therefore has to add the execute permission itself, or ensure() would fail here.
TEST_F(Provisioning, ArchiveWithoutModesStillGivesRunnablePrograms) {
  FfmpegProvisioner provisioner(serve(archive_of(
      home, {{"ffmpeg", runnable("7.0"), std::nullopt}, {"ffplay", "#!/bin/sh\n", std::nullopt}})));
  EXPECT_TRUE(provisioner.ensure().has_value());
  EXPECT_EQ(installed_names(), (std::vector<std::string>{"ffmpeg", "ffplay"}));
  EXPECT_EQ(provisioner.status().version, "7.0");
}

TEST_F(Provisioning, ReplacesAFileNextToTheProgramThatDoesNotRun) {
  // The text is no program, so this file exists but cannot answer -version.
  testing::write_file(install_dir / "ffmpeg", "broken download");
  path.add("ffmpeg", runnable("1.0-on-path"));  // hidden by the file next to the program
  FfmpegProvisioner provisioner(
      serve(archive_of(home, {{"ffmpeg", runnable("9.9-mirror"), S_IFREG | 0755}})));

  // The working script on PATH is not used as a fallback: a regular file next to the program takes
  // precedence even when it does not run, so the status says not installed.
  EXPECT_EQ(provisioner.status().to_json().dump(),
            R"({"installed":false,"version":null,"download_size_mb":90})");
  EXPECT_EQ(provisioner.download(), "FFmpeg 9.9-mirror installed");
  EXPECT_EQ(downloads(), 1u);
}

// What an earlier, faulty installation left: a folder named "ffmpeg" next to the program.
TEST_F(Provisioning, AFolderWhereFfmpegBelongsNeitherHidesTheSearchPathNorBlocksADownload) {
  // Unlike the broken file in the test above, a directory of this name must be passed over in the
  // search.
  fs::create_directories(install_dir / "ffmpeg" / "bin");
  path.add("ffmpeg", runnable("6.1-path"));
  const ProvisioningSettings settings = serve(archive_of(home, {{"ffmpeg", runnable("9.9-mirror"), S_IFREG | 0755}}));
  {
    FfmpegProvisioner provisioner(settings);
    // The bare name, without a folder, means that the program is looked up on PATH.
    EXPECT_EQ(provisioner.program(), "ffmpeg");
    EXPECT_EQ(provisioner.download(), "FFmpeg 6.1-path already installed");
    EXPECT_EQ(downloads(), 0u);
  }
  // With the script gone only the directory is left, so the second provisioner has to download and
  // put a file where the directory stands.
  fs::remove(home.root() / "path" / "ffmpeg");
  FfmpegProvisioner provisioner(settings);
  EXPECT_EQ(provisioner.download(), "FFmpeg 9.9-mirror installed");
  EXPECT_TRUE(fs::is_regular_file(install_dir / "ffmpeg"));
  EXPECT_EQ(installed_names(), std::vector<std::string>{"ffmpeg"});
}

TEST_F(Provisioning, FfmpegOnTheSearchPathNeedsNoDownload) {
  path.add("ffmpeg", runnable("6.1-path"));
  // The body is not an archive, so an unwanted download would fail as well as raise the count.
  FfmpegProvisioner provisioner(serve("unused"));
  EXPECT_EQ(provisioner.status().to_json().dump(),
            R"({"installed":true,"version":"6.1-path","download_size_mb":0})");
  EXPECT_EQ(provisioner.download(), "FFmpeg 6.1-path already installed");
  EXPECT_TRUE(provisioner.ensure().has_value());
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(Provisioning, RunsButGivesNoVersionAfterwards) {
  // Exits with success, so the install step sees it as installed; its version cannot be read.
  path.add("ffmpeg", "exit 0\n");
  FfmpegProvisioner provisioner(serve("unused"));
  // The text has no "Download failed: " in front, because the failure comes from checking a
  // program that was already found. ensure() reports the same state with a text of its own.
  EXPECT_EQ(provisioner.download(),
            std::unexpected(std::string("Verification failed: Failed to parse ffmpeg version")));
  EXPECT_EQ(provisioner.ensure(), std::unexpected(std::string("FFmpeg installation failed")));
  EXPECT_EQ(downloads(), 0u);
}

// One way for a download to fail, with the answer, request count and leftovers it must produce.
struct FailureCase {
  std::string name;
  // The mirror's answer: an archive of these entries, or these raw bytes when set.
  std::vector<ZipEntry> entries;
  // When set, entries is ignored and no archive is built, which allows bodies that are not ZIP
  // files.
  std::optional<std::string> raw_body;
  int status = 200;
  // Changes to the settings pointing at the mirror.
  std::function<void(ProvisioningSettings&, const TempHome&)> adjust;
  // Written without the leading "Download failed: ", which the test adds.
  std::string error;              // what download_ffmpeg and ensure_ffmpeg answer
  std::size_t requests_per_call;  // how often each call asked the mirror
  // What the install directory holds afterwards: an FFmpeg that was moved in but does not
  // run stays, and the next attempt replaces it.
  std::vector<std::string> left = {};
};

class ProvisioningFailure : public Provisioning, public ::testing::WithParamInterface<FailureCase> {};

// Calls download() and then ensure() on the same provisioner; both must give the same text, and
// the second must try afresh.
TEST_P(ProvisioningFailure, AnswersTheTextAndInstallsNothing) {
  const auto& row = GetParam();
  ProvisioningSettings settings =
      serve(row.raw_body ? *row.raw_body : archive_of(home, row.entries), row.status);
  // Runs after serve(), so a row starts from settings that work and spoils just the one it is
  // about. Rows without a change pass nullptr, which leaves the function empty and must not be
  // called.
  if (row.adjust) row.adjust(settings, home);
  FfmpegProvisioner provisioner(settings);

  EXPECT_EQ(provisioner.download(), std::unexpected("Download failed: " + row.error));
  EXPECT_EQ(provisioner.ensure(), std::unexpected("Download failed: " + row.error));
  // Two calls were made, so a row with 1 request expects 2 in total, and a row with 0 fails both
  // times before the mirror is reached.
  EXPECT_EQ(downloads(), 2 * row.requests_per_call) << "a failed download is not remembered";
  // No archive or unpacked folder left behind, and nothing above the install directory.
  EXPECT_EQ(installed_names(), row.left);
  // From an unpack folder directly inside "app", the entry "../../ffmpeg" would land exactly here.
  EXPECT_FALSE(fs::exists(home.root() / "ffmpeg"));
  // Holds even for the row that leaves "ffmpeg" behind: a file that does not run does not count as
  // installed.
  EXPECT_FALSE(provisioner.status().installed);
}

// An archive that would install, for rows whose failure must come from the settings alone.
const std::vector<ZipEntry> kGoodArchive = {{"ffmpeg", runnable("9.9"), S_IFREG | 0755}};

// The expected text shows how far a row gets. Bad settings such as a missing digest, file name or
// folder stop it with 0 requests; a wrong digest, an error status or a bad archive is only noticed
// after 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProvisioningFailure,
    ::testing::Values(
        FailureCase{
            "digest_differs", kGoodArchive, std::nullopt, 200,
            [](ProvisioningSettings& s, const TempHome&) { s.sha256 = sha256_hex("another archive"); },
            "Checksum mismatch", 1},
        FailureCase{"digest_not_configured", kGoodArchive, std::nullopt, 200,
                    [](ProvisioningSettings& s, const TempHome&) { s.sha256 = ""; }, "Checksum mismatch", 0},
        FailureCase{"digest_in_capitals_with_spaces_matches_but_no_ffmpeg",
                    {{"bin/ffmpeg", runnable("9.9"), S_IFREG | 0755}},
                    std::nullopt,
                    200,
                    [](ProvisioningSettings& s, const TempHome&) {
                      // Upper case and surrounding white space must not spoil the comparison. The
                      // row proves it by getting past the checksum to the unpacking error, which
                      // its archive causes by holding ffmpeg only below "bin/".
                      std::transform(s.sha256.begin(), s.sha256.end(), s.sha256.begin(), ::toupper);
                      s.sha256 = "  " + s.sha256 + "\n";
                    },
                    "Failed to unpack ffmpeg: the archive holds no ffmpeg program",
                    1},
        FailureCase{"mirror_unreachable", kGoodArchive, std::nullopt, 200,
                    [](ProvisioningSettings& s, const TempHome&) { s.url = "http://127.0.0.1:1/ffmpeg.zip"; },
                    "Failed to download ffmpeg", 0},
        FailureCase{"not_found", {}, "no such file", 404, nullptr, "Failed to download ffmpeg", 1},
        FailureCase{"server_error", {}, "", 500, nullptr, "Failed to download ffmpeg", 1},
        FailureCase{"not_a_zip", {}, "<html>surprise</html>", 200, nullptr, "Failed to read ZIP archive", 1},
        FailureCase{"archive_without_ffmpeg",
                    {{"ffprobe", "x", S_IFREG | 0755}},
                    std::nullopt,
                    200,
                    nullptr,
                    "Failed to unpack ffmpeg: the archive holds no ffmpeg program",
                    1},
        // A folder renamed next to the program would block every later download and hide the
        // FFmpeg on the search path.
        FailureCase{"ffmpeg_is_a_folder",
                    {{"ffmpeg/", "", S_IFDIR | 0755, true}, {"ffmpeg/ffmpeg", runnable("9.9"), S_IFREG | 0755}},
                    std::nullopt,
                    200,
                    nullptr,
                    "Failed to unpack ffmpeg: the archive's ffmpeg is not a program file",
                    1},
        FailureCase{"ffmpeg_is_a_link",
                    {{"ffmpeg", "/bin/sh", S_IFLNK | 0777}},
                    std::nullopt,
                    200,
                    nullptr,
                    "Failed to unpack ffmpeg: the archive holds entries that are not allowed",
                    1},
        FailureCase{"zip_slip_beside_the_program",
                    {{"ffmpeg", runnable("9.9"), S_IFREG | 0755}, {"../../ffmpeg", runnable("6.6"), S_IFREG | 0755}},
                    std::nullopt,
                    200,
                    nullptr,
                    "Failed to unpack ffmpeg: the archive holds entries that are not allowed",
                    1},
        FailureCase{"ffmpeg_that_does_not_run",
                    {{"ffmpeg", "#!/bin/sh\nexit 1\n", S_IFREG | 0755}},
                    std::nullopt,
                    200,
                    nullptr,
                    "FFmpeg failed to install, please install manually.",
                    1,
                    {"ffmpeg"}},
        FailureCase{
            "address_without_file_name", kGoodArchive, std::nullopt, 200,
            [](ProvisioningSettings& s, const TempHome&) { s.url = s.url.substr(0, s.url.rfind('/') + 1); },
            "Failed to get filename", 0},
        FailureCase{"program_directory_unknown", kGoodArchive, std::nullopt, 200,
                    [](ProvisioningSettings& s, const TempHome&) { s.install_dir.reset(); },
                    "Failed to get executable directory", 0},
        FailureCase{"program_directory_unusable", kGoodArchive, std::nullopt, 200,
                    [](ProvisioningSettings& s, const TempHome& home) {
                      // A regular file cannot have children, so "a-file/app" can never be created,
                      // whatever rights the user has.
                      testing::write_file(home.root() / "a-file", "");
                      s.install_dir = home.root() / "a-file" / "app";
                    },
                    "Failed to create file for ffmpeg download", 0}),
    [](const auto& info) { return info.param.name; });

// Download callers issued together: the first one downloads, the others wait for its outcome.
class SingleFlight : public Provisioning {
 protected:
  // Runs download() and ensure() from `callers` threads released at the same moment.
  std::vector<std::expected<std::string, std::string>> call_together(FfmpegProvisioner& provisioner,
                                                                     int callers) {
    // Sized up front so that the vector never reallocates and a thread writes only to its own
    // slot, which needs no lock.
    std::vector<std::expected<std::string, std::string>> results(static_cast<std::size_t>(callers));
    // Holds the threads until all of them have started; otherwise an early one could be well ahead
    // of the last.
    std::barrier start(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      // The index is captured by value because the loop goes on changing i. The references stay
      // valid since the threads are joined before this function returns.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto& slot = results[static_cast<std::size_t>(i)];
        if (i % 2 == 0) {
          slot = provisioner.download();
        } else if (auto ensured = provisioner.ensure(); ensured) {
          // ensure() has no text to compare on success, so a fixed word marks it.
          slot = "ensured";
        } else {
          slot = std::unexpected(ensured.error());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return results;
  }
};

TEST_F(SingleFlight, ConcurrentCallersDownloadOnce) {
  // The mirror waits 400 ms before answering, which keeps the first download running while the
  // other callers arrive.
  FfmpegProvisioner provisioner(
      serve(archive_of(home, {{"ffmpeg", runnable("9.9-mirror"), S_IFREG | 0755}}), 200, 400ms));
  const auto results = call_together(provisioner, 6);
  EXPECT_EQ(downloads(), 1u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Even callers used download(), odd ones ensure(). Waiting callers must see "installed" rather
    // than "already installed": they get the outcome of the shared download and do not look again
    // afterwards.
    EXPECT_EQ(results[i], i % 2 == 0 ? "FFmpeg 9.9-mirror installed" : "ensured") << "caller " << i;
  }
}

TEST_F(SingleFlight, WaitersShareTheFailure) {
  ProvisioningSettings settings =
      serve(archive_of(home, {{"ffmpeg", runnable("9.9"), S_IFREG | 0755}}), 200, 400ms);
  // Replaces the matching digest from serve(), so the one download ends in a mismatch.
  settings.sha256 = sha256_hex("tampered");
  FfmpegProvisioner provisioner(settings);
  const auto results = call_together(provisioner, 4);
  // Calls made one after another each ask the mirror again after a failure; calls made together
  // share a single request and its error.
  EXPECT_EQ(downloads(), 1u);
  for (const auto& result : results) {
    EXPECT_EQ(result, std::unexpected(std::string("Download failed: Checksum mismatch")));
  }
  EXPECT_EQ(installed_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravo::recording
