// Installing an update: choosing the target among the kinds this platform installs, and the
// install_downloaded_update command checking the publisher's signature again, unpacking,
// launching through the opener and quitting. (The extraction rules have their own tests.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <functional>
#include <thread>

#include "command_runner.h"
#include "describe.h"
#include "fake_program.h"
#include "platform/process.h"
#include "temp_home.h"
#include "update_signing.h"
#include "updater/install.h"
#include "updater/signature.h"
#include "updater/update_files.h"

namespace ravo::updater {
namespace {
namespace fs = std::filesystem;
using ravo::testing::CommandRunner;
using ravo::testing::describe;
using ravo::testing::FakePrograms;
using ravo::testing::read_file;
using ravo::testing::ScopedEnv;
using ravo::testing::TempHome;
using ravo::testing::TestSigningKey;
using ravo::testing::write_file;

// Builds ZIP archives and payload folders in a temporary home and checks what the updater makes of
// them. The first suite calls find_install_target directly on a folder tree. The install suites
// run install_downloaded_update through a CommandRunner, then look at its answer, the shell's exit
// code, the files left under the update folder and the runs the fake opener recorded.
// InstallCommandTest holds what they share: the home, the fake programs, a signing key and the
// environment variable with its public half. Archive and kept statement have to be on disk before
// the command is called.
struct Entry {
  // A trailing "/" makes a folder entry and leaves content unused. InstallFailureTest gives an
  // empty first name a meaning of its own: write text that is no ZIP at all.
  std::string name;
  std::string content;
  std::optional<mode_t> mode;  // recorded as Unix attributes when set
};

// Writes a ZIP archive with exactly these entry names (libzip keeps them as given).
void write_zip(const fs::path& file, const std::vector<Entry>& entries) {
  fs::create_directories(file.parent_path());
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // ASSERT_ macros leave by a plain return, so this helper has to return void, and a failure here
  // ends the helper but not the test that called it.
  ASSERT_NE(archive, nullptr) << error;
  for (const Entry& entry : entries) {
    zip_int64_t index;
    if (entry.name.ends_with('/')) {
      // libzip adds the final "/" to a folder's name itself, so "empty/" is handed over as
      // "empty".
      index = zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 means libzip neither frees the buffer nor takes it over. It reads the
      // bytes as late as zip_close, so the entries must stay alive and unchanged until then.
      zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      ASSERT_NE(data, nullptr);
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    // Unix attributes keep the file mode in the upper 16 bits: S_IFREG | 0755 is 0x81ED and is
    // stored as 0x81ED0000. The type bits travel along, which is how link_entry turns an ordinary
    // entry into a symbolic link.
    if (entry.mode) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(*entry.mode) << 16),
                0);
    }
  }
  // The archive is written to disk only here; before this call there is nothing complete to read
  // or sign.
  ASSERT_EQ(zip_close(archive), 0);
}

// ---- find_install_target --------------------------------------------------------------------

struct TargetCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> files;  // a trailing "/" makes a folder
  // Path relative to the payload folder; nullopt when nothing in the tree may be started.
  std::optional<std::string> chosen;
  bool mac = false;  // the macOS kinds instead of this platform's
};

class FindInstallTargetTest : public ::testing::TestWithParam<TargetCase> {};

// Listed from most to least preferred, as the mac cases expect: the updater bundle before a disk
// image, that before a package, and a package before any other bundle. The last flag is true for
// the two kinds that are folders.
const std::vector<PayloadKind> kMacKinds{
    {"ravoUpdater.app", true, true}, {".dmg", false, false}, {".pkg", false, false}, {".app", false, true}};

TEST_P(FindInstallTargetTest, TakesOnlyAnInstallerOfThePlatformsKinds) {
  TempHome home;
  const fs::path payload = home.root() / "payload";
  fs::create_directories(payload);
  for (const std::string& file : GetParam().files) {
    if (file.ends_with('/')) {
      fs::create_directories(payload / file);
    } else {
      write_file(payload / file, "x");
    }
  }
  // Passing the macOS list explicitly lets its rules be tested on Linux; the call without a list
  // uses the kinds of the platform the test runs on.
  auto chosen = GetParam().mac ? find_install_target(payload, kMacKinds) : find_install_target(payload);
  if (!GetParam().chosen) {
    // The message is evaluated only when the comparison fails, and then chosen holds a value, so
    // an empty optional is not dereferenced.
    EXPECT_EQ(chosen, std::nullopt) << *chosen;
  } else {
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(fs::relative(*chosen, payload).string(), *GetParam().chosen);
  }
}

// Kind counts before position: in deb_deep the package two folders down beats a.AppImage at the
// top. Position decides only within one kind, and there folder "a" sorts before file "a.deb", so
// a/ravo.deb is taken first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindInstallTargetTest,
    ::testing::Values(
        TargetCase{"deb_over_appimage", {"Ravo.AppImage", "ravo_5.0.2_amd64.deb"}, "ravo_5.0.2_amd64.deb"},
        TargetCase{"appimage_alone", {"notes.txt", "Ravo.AppImage"}, "Ravo.AppImage"},
        TargetCase{"deb_deep", {"a.AppImage", "inner/deeper/ravo.deb"}, "inner/deeper/ravo.deb"},
        TargetCase{"first_in_name_order", {"b.deb", "a.deb"}, "a.deb"},
        // Depth first by name: a folder's contents come before its later siblings, and the
        // folders in name order.
        TargetCase{"folders_in_name_order", {"b/ravo.deb", "a/z/ravo.deb"}, "a/z/ravo.deb"},
        TargetCase{"a_folders_contents_before_its_next_sibling", {"a.deb", "a/ravo.deb"}, "a/ravo.deb"},
        TargetCase{"never_a_text_file", {"readme.txt"}, std::nullopt},
        TargetCase{"never_a_script", {"install.sh", "run"}, std::nullopt},
        TargetCase{"never_another_platforms_installer",
                   {"Ravo.dmg", "Ravo.pkg", "Ravo.app/Contents/x"},
                   std::nullopt},
        TargetCase{"extension_case_matters", {"Ravo.DEB", "Ravo.appimage"}, std::nullopt},
        TargetCase{"a_folder_named_deb_is_no_package", {"x.deb/", "y.AppImage"}, "y.AppImage"},
        TargetCase{"empty_folders_only", {"a/", "b/c/"}, std::nullopt}, TargetCase{"empty", {}, std::nullopt},
        TargetCase{"mac_disk_image_over_package", {"Ravo.pkg", "Ravo.dmg"}, "Ravo.dmg", true},
        TargetCase{"mac_updater_bundle_over_disk_image",
                   {"Ravo.dmg", "ravoUpdater.app/Contents/x"},
                   "ravoUpdater.app",
                   true},
        TargetCase{"mac_package_over_bundle", {"Ravo.app/Contents/x", "Ravo.pkg"}, "Ravo.pkg", true},
        TargetCase{
            "mac_bundle_over_plain_files", {"notes.txt", "Ravo.app/Contents/MacOS/ravo"}, "Ravo.app", true},
        TargetCase{"mac_never_a_text_file", {"readme.txt"}, std::nullopt, true},
        TargetCase{"mac_never_a_linux_package", {"ravo.deb"}, std::nullopt, true},
        TargetCase{"mac_a_file_named_app_is_no_bundle", {"Ravo.app"}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- install_downloaded_update --------------------------------------------------------------

class InstallCommandTest : public ::testing::Test {
 public:
  // The helpers and members are public because the SignatureCase lambdas use them from outside the
  // class, through a reference to the running test.
  fs::path update_dir() const { return home.config_dir() / "update"; }
  fs::path archive() const { return update_dir() / "update.zip"; }
  // The opener is a separate process and may record its run after the command has answered. This
  // polls up to 500 times at 10 ms, about 5 seconds, and then returns whatever is there, possibly
  // nothing, so the caller has to check the size.
  std::vector<std::vector<std::string>> wait_for_opener() {
    for (int i = 0; i < 500 && programs.runs("xdg-open").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return programs.runs("xdg-open");
  }
  // The downloaded archive with the signed statement its download kept beside it.
  void put_signed(const std::vector<Entry>& entries, const TestSigningKey& by,
                  const char* platform = "linux") {
    // The archive comes first: the statement is signed over the bytes read back from disk, not
    // over the entries.
    write_zip(archive(), entries);
    keep_statement(by.sign_statement("5.0.2", read_file(archive()), platform));
  }
  void keep_statement(const TestSigningKey::Statement& statement) {
    write_file(signature_path(archive()), kept_statement_text({statement.statement, statement.signature}));
  }
  // Declaration order matters: programs is built from home, and trusted from publisher, so each
  // must follow the member it uses.
  TempHome home;
  FakePrograms programs{home.root() / "bin"};
  TestSigningKey publisher;
  ScopedEnv trusted{"RAVO_UPDATE_PUBLIC_KEY", publisher.public_base64()};
};

TEST_F(InstallCommandTest, UnpacksLaunchesTheTargetAndQuitsWithZero) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  // The AppImage stands first in the archive and is executable, yet the package must be chosen, so
  // neither archive order nor the mode decides.
  put_signed(
      {{"Ravo.AppImage", "appimage", {S_IFREG | 0755}}, {"ravo.deb", "deb", {}}, {"notes.txt", "n", {}}},
      publisher);
  // Left over from an earlier installation: must be gone.
  write_file(update_dir() / "payload" / "old.deb", "old");

  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")), "ok: null");
  EXPECT_EQ(runner.shell.exit_code(), 0);
  auto runs = wait_for_opener();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{(update_dir() / "payload" / "ravo.deb").string()}));
  EXPECT_FALSE(fs::exists(update_dir() / "payload" / "old.deb"));
  // The permission bits recorded in the archive have to survive unpacking, or an AppImage could
  // not be run.
  EXPECT_EQ(testing::mode_of(update_dir() / "payload" / "Ravo.AppImage"), 0755u);
  EXPECT_TRUE(fs::exists(archive())) << "the archive is kept";
}

// The archive lay on disk between download and installation: what is there now is checked
// against the publisher's key again, and an archive that fails goes, with nothing started.
struct SignatureCase {
  const char* name;
  // Called after the opener is in place and before the command runs; it leaves the update folder
  // and the environment in the state under test.
  std::function<void(InstallCommandTest&)> prepare;
  std::string error;
};

class InstallSignatureTest : public InstallCommandTest,
                             public ::testing::WithParamInterface<SignatureCase> {};

// The absent payload folder shows that the signature is checked before anything is unpacked. The
// kept statement is removed together with the archive, and the empty exit code means that no quit
// was requested.
TEST_P(InstallSignatureTest, NothingUnsignedIsStarted) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  GetParam().prepare(*this);
  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")), "error: " + GetParam().error);
  EXPECT_EQ(runner.shell.exit_code(), std::nullopt);
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(signature_path(archive())));
  EXPECT_FALSE(fs::exists(update_dir() / "payload"));
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

const std::vector<Entry> kInstaller{{"ravo.deb", "the genuine package", {}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallSignatureTest,
    ::testing::Values(
        SignatureCase{"no_signature_kept", [](InstallCommandTest& t) { write_zip(t.archive(), kInstaller); },
                      "Обновление не подписано"},
        SignatureCase{"no_key_configured",
                      [](InstallCommandTest& t) {
                        // Signed correctly on purpose: only the key is taken away afterwards, so
                        // the answer comes from the key alone.
                        t.put_signed(kInstaller, t.publisher);
                        ::unsetenv("RAVO_UPDATE_PUBLIC_KEY");
                      },
                      "Обновление не подписано"},
        SignatureCase{"key_not_base64_of_32_bytes",
                      [](InstallCommandTest& t) {
                        // An unusable key gives the same answer as no key at all, not the one for
                        // a wrong signature.
                        t.put_signed(kInstaller, t.publisher);
                        ::setenv("RAVO_UPDATE_PUBLIC_KEY", "c2hvcnQ=", 1);
                      },
                      "Обновление не подписано"},
        SignatureCase{"signed_by_another_key",
                      [](InstallCommandTest& t) { t.put_signed(kInstaller, TestSigningKey()); },
                      "Подпись обновления неверна"},
        SignatureCase{"bytes_changed_after_signing",
                      [](InstallCommandTest& t) {
                        t.put_signed(kInstaller, t.publisher);
                        // The text is searched for literally, so it must stand uncompressed in the
                        // archive. Replacing one letter keeps the length, and the statement's own
                        // signature still holds; only the archive's bytes disagree with it. The
                        // answer must name that mismatch and not a damaged ZIP.
                        std::string bytes = read_file(t.archive());
                        bytes[bytes.find("genuine")] = 'G';
                        write_file(t.archive(), bytes);
                      },
                      "Архив обновления не совпадает с подписанным"},
        SignatureCase{"signed_for_another_platform",
                      [](InstallCommandTest& t) { t.put_signed(kInstaller, t.publisher, "mac"); },
                      "Обновление подписано для другой платформы"},
        // The older form, kept by an earlier version: a signature of the archive's bytes.
        SignatureCase{"signature_over_the_old_form_only",
                      [](InstallCommandTest& t) {
                        // The signature is made with the trusted key and is valid for these bytes,
                        // but without a statement it counts as unsigned.
                        write_zip(t.archive(), kInstaller);
                        write_file(signature_path(t.archive()),
                                   t.publisher.sign(read_file(t.archive())) + "\n");
                      },
                      "Обновление не подписано"},
        SignatureCase{"signature_not_base64",
                      [](InstallCommandTest& t) {
                        t.put_signed(kInstaller, t.publisher);
                        // The genuine statement is kept and only its signature replaced, which
                        // separates a wrong signature from one that is absent.
                        auto kept = read_kept_statement(t.archive()).value();
                        t.keep_statement({kept.statement, "not a signature at all"});
                      },
                      "Подпись обновления неверна"}),
    [](const auto& info) { return std::string(info.param.name); });

struct InstallFailure {
  const char* name;
  std::optional<std::vector<Entry>> archive;  // nullopt: no update.zip; empty name: not a ZIP
  bool payload_kept;                          // unpacked, but nothing in it to start
  std::string error;
};

class InstallFailureTest : public InstallCommandTest, public ::testing::WithParamInterface<InstallFailure> {};

TEST_P(InstallFailureTest, FailsWithItsTextAndStaysRunning) {
  const InstallFailure& c = GetParam();
  programs.add("xdg-open", programs.record_args("xdg-open"));
  if (c.archive) {
    // The empty name selects text that is not a ZIP. It is signed like a real archive, so it
    // passes the signature check and fails only when it is opened for unpacking.
    if (!c.archive->empty() && c.archive->front().name.empty()) {
      write_file(archive(), "<html>not an archive</html>");
      keep_statement(publisher.sign_statement("5.0.2", read_file(archive())));
    } else {
      put_signed(*c.archive, publisher);
    }
  }
  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")), "error: " + c.error);
  EXPECT_EQ(runner.shell.exit_code(), std::nullopt);
  // In escaping_entry a valid ravo.deb comes before the refused entry, and still no payload may
  // remain. When unpacking succeeds but nothing can be started, as with the folder "empty/", the
  // payload stays.
  EXPECT_EQ(fs::exists(update_dir() / "payload"), c.payload_kept) << "a failed extraction leaves no payload";
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailureTest,
    ::testing::Values(
        InstallFailure{"no_archive", std::nullopt, false, "update.zip не найден"},
        InstallFailure{"not_a_zip", std::vector<Entry>{{"", "", {}}}, false,
                       "update.zip повреждён или не является ZIP-архивом"},
        InstallFailure{"escaping_entry",
                       std::vector<Entry>{{"ravo.deb", "x", {}}, {"../../evil.deb", "x", {}}}, false,
                       "Архив обновления содержит недопустимые записи"},
        InstallFailure{"link_entry", std::vector<Entry>{{"ravo.deb", "/etc/passwd", {S_IFLNK | 0777}}}, false,
                       "Архив обновления содержит недопустимые записи"},
        InstallFailure{"nothing_to_launch", std::vector<Entry>{{"empty/", "", {}}}, true,
                       "Не найдено, что запускать для установки (ожидали ravoUpdater/app/dmg/pkg/exe/msi)"},
        InstallFailure{"only_a_foreign_file", std::vector<Entry>{{"setup.sh", "rm -rf ~", {S_IFREG | 0755}}},
                       true,
                       "Не найдено, что запускать для установки (ожидали ravoUpdater/app/dmg/pkg/exe/msi)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checked and unpacked through one open file: an archive put at the path after it was opened
// is not what gets unpacked.
TEST_F(InstallCommandTest, UnpacksWhatWasOpenedNotWhatThePathHoldsLater) {
  write_zip(archive(), {{"genuine.deb", "checked", {}}});
  // The descriptor stays bound to this file, whatever the path names afterwards.
  UniqueFd opened(::open(archive().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened);
  const fs::path other = update_dir() / "other.zip";
  write_zip(other, {{"swapped.deb", "never checked", {}}});
  // Renaming replaces the directory entry and leaves the opened file's bytes untouched, so path
  // and descriptor now lead to different archives.
  fs::rename(other, archive());

  const fs::path payload = update_dir() / "payload";
  // Called directly, without the command, so no statement is needed here.
  ASSERT_TRUE(unpack_update(opened.get(), payload, UiLanguage::ru).has_value());
  EXPECT_EQ(read_file(payload / "genuine.deb"), "checked");
  EXPECT_FALSE(fs::exists(payload / "swapped.deb"));
}

TEST_F(InstallCommandTest, AnOpenerThatCannotStartIsTheError) {
  // A properly signed package gets past every earlier step, so the error can only come from the
  // launch. The program must then keep running, hence the empty exit code.
  put_signed({{"ravo.deb", "deb", {}}}, publisher);
  // Without an opener on PATH the launch must fail even where the machine has one.
  ScopedEnv path("PATH", (home.root() / "bin").string());
  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")),
            "error: Не удалось запустить open: No such file or directory");
  EXPECT_EQ(runner.shell.exit_code(), std::nullopt);
}

}  // namespace
}  // namespace ravo::updater
