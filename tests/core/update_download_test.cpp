// Downloading updates: digest check, one download at a time, the stall rule, the commands that
// check and download, and the background updater's rounds and its stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/logger.h"
#include "command_runner.h"
#include "describe.h"
#include "storage/config.h"
#include "temp_home.h"
#include "text/digest.h"
#include "update_signing.h"
#include "updater/auto_updater.h"
#include "updater/download.h"
#include "updater/signature.h"
#include "updater/update_files.h"
#include "updater/update_http.h"

namespace ravo::updater {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravo::testing::CommandRunner;
using ravo::testing::describe;
using ravo::testing::read_file;
using ravo::testing::ScopedEnv;
using ravo::testing::TempHome;
using ravo::testing::TestSigningKey;
using ravo::testing::write_file;

// How the archive route answers.
enum class Delivery {
  whole,          // at once
  trickle,        // a piece every 400 ms, 2.4 s in all
  stall,          // a few bytes, then nothing until released
  slow_to_start,  // nothing for 300 ms, then everything (holds concurrent requests together)
};

// The update server on 127.0.0.1: a manifest and one archive, counting what was asked.
class UpdateServer {
 public:
  // Handlers run on the HTTP library's own threads while a test goes on in its thread, so what
  // they share is either an atomic counter or a field guarded by mutex_. The constructor returns
  // only once the server runs, so a test can send its first request straight away.
  UpdateServer() {
    server_.Get("/beta/current_version_linux", [this](const httplib::Request&, httplib::Response& response) {
      ++manifest_requests;
      // The wait below gives the mutex up while it sleeps, so offer(), set_manifest() and
      // release() still work during a hold. Status and text are read after the wait, so a held
      // request is answered with whatever manifest is set by then.
      std::unique_lock lock(mutex_);
      if (hold_manifest_) {
        // Tells wait_for_held_manifest() that a request has really arrived. It is set under the
        // mutex and before the wait, so the test cannot miss it.
        manifest_waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
      response.status = manifest_status_;
      response.set_content(manifest_, "application/xml");
    });
    // A redirect to the same archive over plain http.
    server_.Get("/redirect.zip", [this](const httplib::Request&, httplib::Response& response) {
      ++redirect_requests;
      // link() is worked out when the request comes, not when the route is set up: at that point
      // port_ is still 0.
      response.set_redirect(link());
    });
    server_.Get("/u.zip", [this](const httplib::Request&, httplib::Response& response) {
      ++archive_requests;
      std::string bytes;
      Delivery delivery;
      {
        // Copied under the lock and used without it, so the pauses below block no setter, and an
        // offer() made during a transfer does not change the bytes being sent.
        std::lock_guard lock(mutex_);
        bytes = archive_;
        delivery = delivery_;
      }
      if (delivery == Delivery::whole || delivery == Delivery::slow_to_start) {
        if (delivery == Delivery::slow_to_start) std::this_thread::sleep_for(300ms);
        response.set_content(bytes, "application/zip");
        return;
      }
      // The full length is announced before the first piece, so a client can tell a transfer that
      // ends early from a complete one. The provider is called again with the new offset until the
      // whole length is written or it returns false.
      response.set_content_provider(
          bytes.size(), "application/zip",
          [this, bytes, delivery](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The call at offset 0 has already sent four bytes, so the client sees a transfer that
            // began and then fell silent. After the release, false breaks the connection off
            // instead of completing the archive.
            if (delivery == Delivery::stall && offset > 0) {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [this] { return released_; });
              return false;
            }
            if (delivery == Delivery::trickle && offset > 0) std::this_thread::sleep_for(400ms);
            // Rounded up, so that six pieces are enough: for 200011 bytes, (200011 + 5) / 6 =
            // 33336, which makes five full pieces and a last one of 33331. The first goes out
            // without a pause, so five pauses of 400 ms spread the transfer over about two
            // seconds.
            const std::size_t piece = delivery == Delivery::trickle ? (bytes.size() + 5) / 6 : 4;
            // Keeps the last piece inside the archive; without the limit the write would read past
            // the end of the bytes.
            const std::size_t size = std::min(piece, bytes.size() - offset);
            return sink.write(bytes.data() + offset, size);
          });
    });
    // One request per connection: no idle keep-alive connection holds up the server's stop.
    server_.set_keep_alive_max_count(1);
    // Binding comes before the thread starts, so port_ is final before a handler or a test reads
    // it. Letting the system pick the port keeps tests that run side by side from colliding.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), so it needs a thread of its own.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: a handler still waiting on changed_ would keep the listening thread from
  // ending, so it is released first. The join is required too, as destroying a joinable
  // std::thread terminates the program.
  ~UpdateServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string link() const { return base() + "/u.zip"; }

  // Offers `version` with the digest of `bytes` as the manifest's md5 and the publisher's
  // signed statement of `version` and `bytes` (unless given; an empty one: none; the older
  // signature over the bytes alone always), serving `bytes` as the archive.
  void offer(const std::string& version, const std::string& bytes, bool critical = false,
             std::optional<std::string> md5 = std::nullopt,
             std::optional<TestSigningKey::Statement> statement = std::nullopt) {
    // A given but empty statement differs from no argument: nullopt signs the real version and
    // bytes here, while Statement{} leaves both statement attributes out of the manifest below.
    const auto signed_by = statement.value_or(publisher.sign_statement(version, bytes));
    std::lock_guard lock(mutex_);
    archive_ = bytes;
    manifest_ =
        "<update error=\"0\" signature=\"" + publisher.sign(bytes) + "\"" +
        (signed_by.statement.empty()
             ? std::string()
             : " statement=\"" + signed_by.statement + "\" statement-sig=\"" + signed_by.signature + "\"") +
        "><version" + std::string(critical ? " critical=\"1\"" : "") + ">" + version + "</version><link>" +
        link() + "</link><md5>" + md5.value_or(md5_hex(archive_)) + "</md5></update>";
  }
  // Replaces the answer to the manifest request and leaves the archive as it was. The status stays
  // in force for later offers too, since offer() sets the text but not the status.
  void set_manifest(int status, const std::string& text) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = text;
  }
  void set_delivery(Delivery delivery) {
    std::lock_guard lock(mutex_);
    delivery_ = delivery;
  }
  // Has to be called before the request it should catch; a request already answered is not
  // affected.
  void hold_manifest() {
    std::lock_guard lock(mutex_);
    hold_manifest_ = true;
  }
  // Returns false if no request was held within 10 seconds. The flag is not reset, so a request
  // that arrived before this call counts as well.
  bool wait_for_held_manifest() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return manifest_waiting_; });
  }
  // Ends both kinds of waiting, the held manifest and the stalled archive. It is for good: after
  // it, neither a hold nor a stall blocks again on this server.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Raised by the server's threads at the start of a request and polled by tests without the
  // mutex, hence atomic. A count therefore says that a request has arrived, not that it has been
  // answered.
  std::atomic<int> manifest_requests{0};
  std::atomic<int> archive_requests{0};
  std::atomic<int> redirect_requests{0};
  // Made anew for each server, so a second TestSigningKey stands for a stranger. It is public
  // because the fixtures sign their offers with it and hand out its public half as the trusted
  // key.
  const TestSigningKey publisher;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards the manifest, the archive, the delivery and the three flags below; changed_ announces
  // changes to the flags that someone waits for.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Until a test offers something, the manifest announces no update, so an updater's round ends
  // without asking for an archive.
  std::string manifest_ = "<update error=\"1\"></update>";
  int manifest_status_ = 200;
  std::string archive_;
  Delivery delivery_ = Delivery::whole;
  bool hold_manifest_ = false;
  bool manifest_waiting_ = false;
  bool released_ = false;
};

// The names in a directory, sorted because the file system promises no order and the tests compare
// whole lists. A directory that does not exist gives an empty list rather than an exception, so
// "nothing was kept" also holds where the directory was never made.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The members' order is part of the setup: settings reads the server's key and so comes after the
// server. Destruction runs the other way, so the server has stopped before the temporary home
// goes. The members are public because the signature cases read them from plain lambdas.
class DownloadTest : public ::testing::Test {
 public:
  fs::path dir() const { return home.config_dir() / "update"; }
  fs::path archive() const { return dir() / "update.zip"; }
  // The offer as a client would have taken it from the manifest, with a genuine statement for
  // 5.0.2 and these bytes. The digest is the caller's, so a test can spoil the MD5 alone while the
  // signature stays right.
  UpdateInfo info(const std::string& md5) const {
    const auto signed_by = server.publisher.sign_statement("5.0.2", bytes);
    return {"5.0.2", false, server.link(), md5, signed_by.statement, signed_by.signature};
  }

  TempHome home;
  UpdateServer server;
  // 200011 bytes, far more than the four that a stalled delivery sends, so a stall leaves the
  // archive incomplete.
  const std::string bytes = std::string(200000, 'u') + "the archive";
  // The 30 s limit is longer than the 10 s that the stop test waits, so there a quick end can be
  // due only to the stop.
  DownloadSettings settings{
      .stall_limit = 30s, .ca_file = "", .public_key = server.publisher.public_base64()};
};

TEST_F(DownloadTest, WritesTheVerifiedArchiveAndNothingElse) {
  server.offer("5.0.2", bytes);
  // The digest is handed over in upper case and with blanks around it, to pin down that neither
  // counts in the comparison.
  std::string upper = md5_hex(bytes);
  // The cast to unsigned char is needed because toupper() is undefined for negative values, which
  // a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto done = download_update_zip(settings, info(" " + upper + " "), archive());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, DownloadOutcome::downloaded);
  // Compared inside EXPECT_TRUE, so that a failure does not print 200 KB twice.
  EXPECT_TRUE(read_file(archive()) == bytes);
  EXPECT_EQ(leftovers(dir()), (std::vector<std::string>{"update.zip", "update.zip.sig"}));
  // This signs the statement a second time. The comparison below therefore relies on signing being
  // repeatable: the same key and text have to give the same signature.
  const auto offered = info(md5_hex(bytes));
  EXPECT_EQ(read_kept_statement(archive()), (KeptStatement{offered.statement, offered.statement_signature}));
}

// The manifest and the archive come from the same place, so neither its version nor its MD5
// proves anything: only the publisher's signed statement of the version, the platform and the
// archive's SHA-256 does.
struct SignatureCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores, and
  // has to be unique within the suite.
  const char* name;
  // Spoils the genuine offer of 5.0.2 (info and the bytes served) as an attacker would.
  std::function<void(const DownloadTest&, UpdateInfo&, std::string& served)> spoil;
  // The word "publisher" is a marker, not a key: the real key is made with each fixture's server
  // and does not exist yet when the cases are listed.
  std::string public_key;  // "publisher": the publisher's; "": none configured
  std::string error;       // empty: accepted
  // Whether the archive was asked for at all. False means that the offer was refused on its
  // statement or key alone, before a byte was downloaded.
  bool fetched;
};

class DownloadSignatureTest : public DownloadTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(DownloadSignatureTest, OnlyWhatThePublisherSignedIsKept) {
  const SignatureCase& c = GetParam();
  // Put there so that a refusal has something to remove; an empty directory at the end would
  // otherwise prove less.
  write_file(archive(), "an earlier archive");
  UpdateInfo offered = info(md5_hex(bytes));
  std::string served = bytes;
  // Has to run before the server's offer below, as it may replace the served bytes. The download
  // gets its data from `offered` directly, so the manifest text that offer() builds plays no part
  // in this test.
  c.spoil(*this, offered, served);
  server.offer("5.0.2", served);
  settings.public_key = c.public_key == "publisher" ? server.publisher.public_base64() : c.public_key;

  auto done = download_update_zip(settings, offered, archive());
  EXPECT_EQ(server.archive_requests.load(), c.fetched ? 1 : 0);
  if (c.error.empty()) {
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_TRUE(read_file(archive()) == served);
    EXPECT_EQ(leftovers(dir()), (std::vector<std::string>{"update.zip", "update.zip.sig"}));
    return;
  }
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), c.error);
  EXPECT_EQ(leftovers(dir()), std::vector<std::string>{}) << "nothing kept, the earlier archive removed";
}

// A genuine archive of an old version with a known fault, and its genuine statement.
const std::string kOldArchive = "the old archive with a known fault";

// Version, platform, form and signature can be judged from the offer itself, so those cases expect
// no request for the archive. Only a wrong SHA-256 needs the bytes, which makes the swapped
// archive the one refusal here with `fetched` true. The key "AAAA" is valid base64 but decodes to
// three bytes, and is treated like no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSignatureTest,
    ::testing::Values(
        SignatureCase{"good", [](const DownloadTest&, UpdateInfo&, std::string&) {}, "publisher", "", true},
        // The replay: the old archive offered as a newer version.
        SignatureCase{"version_changed_in_the_manifest",
                      [](const DownloadTest& t, UpdateInfo& i, std::string& served) {
                        // Link, MD5 and signature all fit the old archive, so the sole
                        // contradiction is the version: 4.0 in the statement against 99.0 in the
                        // manifest.
                        const auto old = t.server.publisher.sign_statement("4.0", kOldArchive);
                        i = {"99.0",        false,        t.server.link(), md5_hex(kOldArchive),
                             old.statement, old.signature};
                        served = kOldArchive;
                      },
                      "publisher", kVersionMismatchMessage, false},
        SignatureCase{"platform_changed",
                      [](const DownloadTest& t, UpdateInfo& i, std::string&) {
                        // Version, bytes and key are right here; the platform named in the signed
                        // text is the single difference.
                        const auto mac = t.server.publisher.sign_statement("5.0.2", t.bytes, "mac");
                        i.statement = mac.statement;
                        i.statement_signature = mac.signature;
                      },
                      "publisher", kPlatformMismatchMessage, false},
        // Another genuinely signed archive (with its own MD5) under this offer's statement.
        SignatureCase{"archive_swapped_for_another_signed_one",
                      [](const DownloadTest&, UpdateInfo& i, std::string& served) {
                        // The MD5 is changed along with the bytes so that the digest check passes,
                        // and the refusal has to come from the SHA-256 in the signed statement.
                        served = kOldArchive;
                        i.md5 = md5_hex(kOldArchive);
                      },
                      "publisher", kArchiveMismatchMessage, true},
        // What a manifest for older versions alone carries: the signature of the bytes.
        SignatureCase{"statement_missing",
                      [](const DownloadTest&, UpdateInfo& i, std::string&) {
                        i.statement.clear();
                        i.statement_signature.clear();
                      },
                      "publisher", kUnsignedMessage, false},
        SignatureCase{"signature_over_the_old_form_only",
                      [](const DownloadTest& t, UpdateInfo& i, std::string&) {
                        // The right key signed the right archive, but the signature covers the raw
                        // bytes and not the statement, so it must not count for the statement.
                        i.statement_signature = t.server.publisher.sign(t.bytes);
                      },
                      "publisher", kBadSignatureMessage, false},
        SignatureCase{"statement_not_in_the_exact_form",
                      [](const DownloadTest& t, UpdateInfo& i, std::string&) {
                        // The fourth argument supplies the statement's text, here with a line
                        // break at its end. The signature comes from the publisher's key, so a
                        // correct signer is not enough: the text has to have the exact form as
                        // well.
                        const auto loose = t.server.publisher.sign_statement(
                            "5.0.2", t.bytes, "linux",
                            "ravo-update\nversion=5.0.2\nplatform=linux\nsha256=" + sha256_hex(t.bytes) +
                                "\n");
                        i.statement = loose.statement;
                        i.statement_signature = loose.signature;
                      },
                      "publisher", kBadSignatureMessage, false},
        SignatureCase{"signed_by_another_key",
                      [](const DownloadTest& t, UpdateInfo& i, std::string&) {
                        // The statement stays the publisher's and names the same version and
                        // bytes; just the signature comes from a fresh key.
                        i.statement_signature = TestSigningKey().sign_statement("5.0.2", t.bytes).signature;
                      },
                      "publisher", kBadSignatureMessage, false},
        SignatureCase{"signature_cut_short",
                      [](const DownloadTest&, UpdateInfo& i, std::string&) {
                        // 44 characters are eleven whole base64 groups, so the shortened text is
                        // still well-formed base64. It has to be refused as a signature, not as
                        // bad encoding.
                        i.statement_signature = i.statement_signature.substr(0, 44);
                      },
                      "publisher", kBadSignatureMessage, false},
        SignatureCase{
            "statement_not_base64",
            [](const DownloadTest&, UpdateInfo& i, std::string&) { i.statement = "!!not base64!!"; },
            "publisher", kBadSignatureMessage, false},
        SignatureCase{"no_key_configured", [](const DownloadTest&, UpdateInfo&, std::string&) {}, "",
                      kUnsignedMessage, false},
        SignatureCase{"key_not_32_bytes", [](const DownloadTest&, UpdateInfo&, std::string&) {}, "AAAA",
                      kUnsignedMessage, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A part file belongs to its writer while that process lives: another instance's download in
// progress is never removed, a dead writer's is.
TEST_F(DownloadTest, PartFilesAreRemovedOnlyWhenTheirWriterIsGone) {
  server.offer("5.0.2", bytes);
  // A process that lives through the test, and one that is certainly gone.
  pid_t alive = ::fork();
  ASSERT_GE(alive, 0);
  // After a fork in a program with threads, the child may hold copies of locks that no thread of
  // its own will release, so it makes bare system calls and nothing else. _exit() skips
  // destructors and exit handlers, which would otherwise clean up the parent's temporary home.
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  // Reaping is what makes the process gone: an ended child that nobody has waited for still
  // occupies its process number and would look alive.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  // The writer's process number stands between "part-" and the random end: for process 4242 the
  // name is update.zip.part-4242-AbC123.
  const std::string running = "update.zip.part-" + std::to_string(alive) + "-AbC123";
  const std::string dead = "update.zip.part-" + std::to_string(gone) + "-XyZ789";
  write_file(dir() / running, "another instance's download");
  write_file(dir() / dead, "left by a crash");
  // This name carries no process number, so no living writer can be found for it, and it is
  // expected to be removed like a dead writer's.
  write_file(dir() / "update.zip.part-abc123", "left by an older build");

  auto done = download_update_zip(settings, info(md5_hex(bytes)), archive());
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  // The checks wait until the sleeping child has been killed and reaped, because a failed ASSERT
  // leaves the test at once and would leave the child behind.
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(leftovers(dir()), (std::vector<std::string>{"update.zip", running, "update.zip.sig"}));
}

// Plain http is for the local service only, and a redirect never leads to it.
TEST_F(DownloadTest, HttpsOnlyExceptOnThisComputerAndNoRedirectToHttp) {
  server.offer("5.0.2", bytes);
  auto redirected = info(md5_hex(bytes));
  // The first address is plain http on the loopback and so is allowed. It leads to an archive
  // address that would be allowed as a direct link too, so the failure comes from the stricter
  // rule for redirects.
  redirected.link = server.base() + "/redirect.zip";
  auto done = download_update_zip(settings, redirected, archive());
  ASSERT_FALSE(done.has_value());
  // Shows that the first request did go out; without this check, a refusal of the link itself
  // would look the same.
  EXPECT_EQ(server.redirect_requests.load(), 1);
  EXPECT_EQ(server.archive_requests.load(), 0) << "the redirect to http was followed";
  EXPECT_FALSE(fs::exists(archive()));

  // A public name, a private address, an IPv6 address next to the loopback one, and a host name
  // that merely begins like a loopback address. The expected error is about the address, so none
  // of these hosts has to exist.
  for (const std::string link : {"http://updates.example/u.zip", "http://10.0.0.1/u.zip",
                                 "http://[::2]/u.zip", "http://127.0.0.1.example/u.zip"}) {
    auto offered = info(md5_hex(bytes));
    offered.link = link;
    auto refused = download_update_zip(settings, offered, archive());
    ASSERT_FALSE(refused.has_value()) << link;
    EXPECT_NE(refused.error().find("only https addresses"), std::string::npos) << refused.error();
  }
  // The same rule holds for the manifest's address, which does not pass through
  // download_update_zip().
  auto manifest = fetch_text("http://updates.example/beta/current_version_linux", 1s, "");
  ASSERT_FALSE(manifest.has_value());
  EXPECT_NE(manifest.error().find("only https addresses"), std::string::npos) << manifest.error();
}

struct UrlCase {
  const char* name;
  std::string url;
  bool allowed;
};

class SecureUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SecureUrlTest, HttpsOrLoopback) {
  EXPECT_EQ(is_secure_or_local_url(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecureUrlTest,
    ::testing::Values(UrlCase{"https", "https://updates.example/u.zip", true},
                      UrlCase{"https_upper_case", "HTTPS://updates.example/u.zip", true},
                      UrlCase{"http_loopback", "http://127.0.0.1:8765/beta/", true},
                      UrlCase{"http_loopback_range", "http://127.1.2.3/u.zip", true},
                      UrlCase{"http_localhost", "http://localhost:8765/u.zip", true},
                      UrlCase{"http_ipv6_loopback", "http://[::1]:8765/u.zip", true},
                      UrlCase{"http_remote", "http://updates.example/u.zip", false},
                      UrlCase{"http_private_range", "http://192.168.1.1/u.zip", false},
                      UrlCase{"http_loopback_lookalike", "http://127.0.0.1.example/u.zip", false},
                      UrlCase{"http_user_at_loopback", "http://127.0.0.1@updates.example/u.zip", false},
                      UrlCase{"ftp", "ftp://127.0.0.1/u.zip", false}, UrlCase{"garbage", "not a url", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ADigestMismatchLeavesNoArchive) {
  server.offer("5.0.2", bytes);
  // The earlier archive, its signature and the part file are all expected to go: a failed download
  // leaves nothing behind that could be taken for the new update.
  write_file(archive(), "the archive of an earlier update");
  write_file(signature_path(archive()), "its signature");
  write_file(dir() / "update.zip.part-abc123", "left by a crash");
  // Mixed case on purpose: the error quotes the announced digest as it was written, not in a
  // normalised form.
  const std::string announced = "0123456789ABCDEF0123456789abcdef";

  auto done = download_update_zip(settings, info(announced), archive());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "MD5 mismatch: expected " + announced + ", got " + md5_hex(bytes));
  EXPECT_EQ(leftovers(dir()), std::vector<std::string>{});
}

TEST_F(DownloadTest, OnlyHttpLinksAreFetched) {
  write_file(home.root() / "secret.txt", "local file");
  for (const std::string link :
       {"file://" + (home.root() / "secret.txt").string(), std::string("ftp://h/u.zip"),
        std::string("javascript:alert(1)"), std::string("")}) {
    const auto signed_by = server.publisher.sign_statement("5.0.2", "local file");
    UpdateInfo offered{"5.0.2", false, link, md5_hex("local file"), signed_by.statement, signed_by.signature};
    auto done = download_update_zip(settings, offered, archive());
    ASSERT_FALSE(done.has_value()) << link;
    EXPECT_NE(done.error().find("not an http(s) address"), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(archive())) << link;
  }
}

TEST_F(DownloadTest, ConcurrentRequestsDownloadOnce) {
  server.offer("5.0.2", bytes);
  // The delay of 300 ms keeps the first download in flight while the other three calls arrive;
  // with an instant answer they might run one after another and prove nothing about overlap.
  server.set_delivery(Delivery::slow_to_start);
  const UpdateInfo offered = info(md5_hex(bytes));

  // Declared after `offered`, which the tasks use by reference, and so destroyed before it. The
  // destructor of a future from std::async waits for its task, so an early return through ASSERT
  // leaves no task with a dangling reference.
  std::vector<std::future<std::expected<DownloadOutcome, std::string>>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(
        std::async(std::launch::async, [&] { return download_update_zip(settings, offered, archive()); }));
  }
  int downloaded = 0;
  int already = 0;
  for (auto& run : runs) {
    auto outcome = run.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    (*outcome == DownloadOutcome::downloaded ? downloaded : already)++;
  }
  // Of four calls, one downloads and three report the archive as already there: a call that finds
  // a download running gets a success, not an error, and sends no request of its own.
  EXPECT_EQ(downloaded, 1);
  EXPECT_EQ(already, 3);
  EXPECT_EQ(server.archive_requests.load(), 1);
  EXPECT_TRUE(read_file(archive()) == bytes);
}

// Data that keeps flowing is never cut, however long the whole takes; silence is.
TEST_F(DownloadTest, OnlyASilentLineFails) {
  server.offer("5.0.2", bytes);
  // Longer than one pause of the trickle (0.4 s) but shorter than the whole transfer, so the first
  // download passes only if the limit is counted anew whenever data arrives.
  settings.stall_limit = 1s;

  server.set_delivery(Delivery::trickle);  // 2.4 s in all, a piece every 0.4 s
  auto flowing = download_update_zip(settings, info(md5_hex(bytes)), archive());
  ASSERT_TRUE(flowing.has_value()) << flowing.error();
  EXPECT_TRUE(read_file(archive()) == bytes);

  // With the archive still in place, the next call would report it as already downloaded and never
  // meet the stall.
  fs::remove(archive());
  server.set_delivery(Delivery::stall);
  auto silent = download_update_zip(settings, info(md5_hex(bytes)), archive());
  ASSERT_FALSE(silent.has_value());
  EXPECT_NE(silent.error().find("timed out"), std::string::npos) << silent.error();
  EXPECT_EQ(leftovers(dir()), std::vector<std::string>{});
}

TEST_F(DownloadTest, AStopCutsAStalledTransferAndLeavesNothing) {
  server.offer("5.0.2", bytes);
  server.set_delivery(Delivery::stall);
  // The source outlives the task, and the token goes into the call itself, so a stop can reach a
  // transfer that is blocked waiting for data.
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return download_update_zip(settings, info(md5_hex(bytes)), archive(), stop.get_token());
  });
  while (server.archive_requests.load() == 0) std::this_thread::sleep_for(10ms);
  // Requested only after the server has counted the archive request, so it meets a running
  // transfer and not a download that has yet to start.
  stop.request_stop();
  // 10 s is well below the fixture's stall limit, so a transfer that ignored the stop would still
  // be running and fail here.
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the 30 s stall limit is not what ended it";
  auto done = run.get();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find("cancelled"), std::string::npos) << done.error();
  EXPECT_EQ(leftovers(dir()), std::vector<std::string>{});
}

TEST_F(DownloadTest, TheManifestKeepsItsOverallLimit) {
  // The request is accepted but not answered, so the 300 ms limit has to end it. The handler
  // itself stays blocked until the server's destructor releases it.
  server.hold_manifest();
  auto text = fetch_text(server.base() + "/beta/current_version_linux", 300ms, "");
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().find("timed out"), std::string::npos) << text.error();
}

// ---- the commands ---------------------------------------------------------------------------

class UpdateCommandsTest : public DownloadTest {
 protected:
  // The commands take no settings from the test, so the address reaches them through the
  // environment. It can be set only here, after the base fixture has started the server and its
  // port is known.
  UpdateCommandsTest() { setenv("RAVO_UPDATE_BASE", (server.base() + "/beta/").c_str(), 1); }
  // Without this, later tests in the same process would inherit the address of a server that has
  // stopped.
  ~UpdateCommandsTest() override { unsetenv("RAVO_UPDATE_BASE"); }
  // Makes the commands trust this fixture's key. It is set up after the base class, whose server
  // owns the key, and before the constructor's body.
  ScopedEnv trusted{"RAVO_UPDATE_PUBLIC_KEY", server.publisher.public_base64()};
  std::string check_url() const { return server.base() + "/beta/current_version_linux"; }
};

TEST_F(UpdateCommandsTest, CheckThenDownloadThenBothSeeItDownloaded) {
  server.offer("5.0.2", bytes);
  CommandRunner runner;

  auto checked = runner.call("check_for_updates");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // The whole answer is compared, so a new or renamed field fails here. The signed statement is
  // not among the fields, although the manifest carried one.
  EXPECT_EQ(*checked,
            Json::parse(R"({"currentVersion":"5.0.1","state":"available","update":{"version":"5.0.2",)"
                        R"("critical":false,"link":")" +
                        server.link() + R"(","md5":")" + md5_hex(bytes) +
                        R"("},"downloadedPath":null,"checkUrl":")" + check_url() +
                        R"(","message":"Доступно обновление"})"));
  EXPECT_FALSE(fs::exists(archive())) << "checking downloads nothing";

  auto downloaded = runner.call("download_latest_update");
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ((*downloaded)["state"], "downloaded");
  EXPECT_EQ((*downloaded)["message"], "Обновление загружено");
  EXPECT_EQ((*downloaded)["downloadedPath"], archive().string());
  EXPECT_TRUE(read_file(archive()) == bytes);

  // The answer has the same state but another message, and the request count below stays at 1: the
  // archive in place is recognised and not fetched again.
  auto again = runner.call("download_latest_update");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)["state"], "downloaded");
  EXPECT_EQ((*again)["message"], "Обновление уже загружено");
  EXPECT_EQ(server.archive_requests.load(), 1);

  // A check looks at the disk as well as the manifest, so the same offer that was "available" at
  // first is now reported as "downloaded".
  auto rechecked = runner.call("check_for_updates");
  ASSERT_TRUE(rechecked.has_value()) << rechecked.error();
  EXPECT_EQ((*rechecked)["state"], "downloaded");
  EXPECT_EQ((*rechecked)["message"], "Обновление уже загружено");
}

// The status's words follow the language saved when the command runs; the state does not.
TEST_F(UpdateCommandsTest, TheStatusSpeaksTheSavedLanguage) {
  AppConfig config;
  config.settings.language = "en";
  ASSERT_TRUE(AppConfig::save(config));
  CommandRunner runner;
  // Statement{} makes an offer without a statement; nullopt for the MD5 keeps the digest correct,
  // so the missing signature is the only reason to refuse.
  server.offer("5.0.2", bytes, false, std::nullopt, TestSigningKey::Statement{});
  auto checked = runner.call("check_for_updates");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ((*checked)["message"], "An update is available");
  auto refused = runner.call("download_latest_update");
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ((*refused)["state"], "available");
  EXPECT_EQ((*refused)["message"], "The update is not signed");

  // The manifest says 5.0.2 while the signed statement says 4.0 for the same bytes, so the refusal
  // turns on the version alone.
  server.offer("5.0.2", bytes, false, std::nullopt, server.publisher.sign_statement("4.0", bytes));
  auto replayed = runner.call("download_latest_update");
  ASSERT_TRUE(replayed.has_value()) << replayed.error();
  EXPECT_EQ((*replayed)["message"], "The signed version of the update is not the one offered");
  EXPECT_EQ(leftovers(dir()), std::vector<std::string>{});

  // The same runner goes on after this save, so the message changes only if the language is read
  // again for the command and not kept from the start.
  config.settings.language = "ru";
  ASSERT_TRUE(AppConfig::save(config));
  auto again = runner.call("check_for_updates");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)["message"], "Доступно обновление");
}

TEST_F(UpdateCommandsTest, ManifestsWithoutAnOfferAreUpToDate) {
  struct Case {
    const char* name;
    int status;
    std::string text;
    const char* message;
  };
  // The HTTP status is not judged, the text is: a 404 page holds no offer, and a body sent with
  // 500 is still read. error="1" outweighs the version 9.0 beside it. The two messages differ by
  // cause: no usable offer at all, or an offer that is not newer than the running 5.0.1, such as
  // 4.9.
  for (const Case& c : {
           Case{"error_page_status_ignored", 404, "<html><body>Not Found</body></html>",
                "Нет доступных обновлений"},
           Case{"empty", 200, "", "Нет доступных обновлений"},
           Case{"announced_none", 200,
                "<update error=\"1\"><version>9.0</version><link>http://x</link><md5>a</md5></update>",
                "Нет доступных обновлений"},
           Case{"same_version", 200, "<version>5.0.1</version><link>http://x</link><md5>a</md5>",
                "У вас установлена последняя версия"},
           Case{"offer_served_with_500", 500, "<version>4.9</version><link>http://x</link><md5>a</md5>",
                "У вас установлена последняя версия"},
       }) {
    // Both commands are run on each manifest and have to agree: downloading with nothing to
    // download is a normal answer, not an error.
    server.set_manifest(c.status, c.text);
    CommandRunner runner;
    for (const char* command : {"check_for_updates", "download_latest_update"}) {
      auto status = runner.call(command);
      ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
      EXPECT_EQ((*status)["state"], "upToDate") << c.name << " " << command;
      EXPECT_EQ((*status)["message"], c.message) << c.name << " " << command;
      EXPECT_TRUE((*status)["update"].is_null()) << c.name;
    }
  }
  // Checked once after the loop, so it covers all ten commands.
  EXPECT_EQ(server.archive_requests.load(), 0);
}

// A refused signature is the status's message, not a failure of the command: the offer stays
// available and nothing is kept.
TEST_F(UpdateCommandsTest, AnUnsignedOrWronglySignedOfferSaysSoInTheStatus) {
  struct Case {
    const char* name;
    TestSigningKey::Statement statement;
    const char* message;
  };
  // The empty braces give a statement without text, which offer() turns into a manifest without
  // the statement attributes. The other three are well-formed statements, each wrong in one
  // respect: key, version or platform.
  for (const Case& c :
       {Case{"unsigned", {}, "Обновление не подписано"},
        Case{"wrong_key", TestSigningKey().sign_statement("5.0.2", bytes), "Подпись обновления неверна"},
        Case{"replayed_as_newer", server.publisher.sign_statement("4.0", bytes),
             "Подписанная версия обновления не совпадает с объявленной"},
        Case{"signed_for_another_platform", server.publisher.sign_statement("5.0.2", bytes, "mac"),
             "Обновление подписано для другой платформы"}}) {
    server.offer("5.0.2", bytes, false, std::nullopt, c.statement);
    CommandRunner runner;
    auto status = runner.call("download_latest_update");
    ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
    EXPECT_EQ((*status)["state"], "available") << c.name;
    EXPECT_EQ((*status)["message"], c.message) << c.name;
    EXPECT_TRUE((*status)["downloadedPath"].is_null()) << c.name;
    // Checked inside the loop, so files left by one case cannot be hidden by the cleaning up of
    // the next.
    EXPECT_EQ(leftovers(dir()), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(UpdateCommandsTest, FailuresAreTheCommandsErrors) {
  CommandRunner runner;
  // The offer is properly signed, so the digest is the one thing wrong. Unlike a refused
  // signature, which comes back as a status, this makes the command itself fail.
  server.offer("5.0.2", bytes, false, "00000000000000000000000000000000");
  EXPECT_EQ(describe(runner.call("download_latest_update")),
            "error: MD5 mismatch: expected 00000000000000000000000000000000, got " + md5_hex(bytes));
  EXPECT_FALSE(fs::exists(archive()));

  // Nothing is expected to listen on port 1, so the connection fails at once. The fixture's
  // destructor removes the variable, so the old value need not be restored.
  setenv("RAVO_UPDATE_BASE", "http://127.0.0.1:1/beta/", 1);
  CommandRunner unreachable;
  for (const char* command : {"check_for_updates", "download_latest_update"}) {
    auto result = unreachable.call(command);
    ASSERT_FALSE(result.has_value()) << command;
    // The error has to name the full address, the base with the manifest's file name added, so
    // that a user's report shows which server was meant.
    EXPECT_NE(result.error().find("http://127.0.0.1:1/beta/current_version_linux"), std::string::npos)
        << result.error();
  }
}

// ---- the background updater -----------------------------------------------------------------

struct Shown {
  // Notes are added on the updater's pool thread and read on the test's, so both go through this
  // mutex.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notes;
  // The returned function keeps a pointer to this object, so the object has to outlive the updater
  // it is given to. It reports a failure every time, which shows that a missing notification
  // service does not spoil a round.
  Notify notify() {
    return [this](const std::string& title, const std::string& body) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      notes.emplace_back(title, body);
      return std::unexpected(std::string("no notification service here"));  // ignored
    };
  }
  // Returns a copy made under the lock, so a test can compare it while the updater may still be
  // adding notes.
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex);
    return notes;
  }
};

class AutoUpdaterTest : public DownloadTest {
 protected:
  // Both limits are an hour, far beyond the 10 s waits in these tests. When a request ends early
  // here, the stop ended it and not a timeout.
  UpdaterConfig config() const {
    return {.current_version = "5.0.1",
            .manifest_url = server.base() + "/beta/current_version_linux",
            .ca_file = "",
            .public_key = server.publisher.public_base64(),
            .manifest_timeout = 1h,
            .stall_limit = 3600s};
  }
  // Joins the pool from another thread, so that a pool that never ends fails the test.
  static bool joins_soon(asio::thread_pool& pool) {
    auto joined = std::async(std::launch::async, [&pool] { pool.join(); });
    return joined.wait_for(10s) == std::future_status::ready;
  }
  // Gives up after 1000 turns of 10 ms, about 10 s, and does not say whether the condition came
  // true, so the tests have to check the outcome themselves.
  static void wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  }
  Shown shown;
};

TEST_F(AutoUpdaterTest, DownloadsAtOnceAnnouncesOnceAndKeepsChecking) {
  server.offer("5.0.2", bytes);
  asio::thread_pool pool(1);
  // 20 ms between rounds, in place of a wait of hours, lets the test see several rounds.
  AutoUpdater updater(pool.get_executor(), config(), shown.notify(), 20ms);
  updater.start();
  // The first round downloads and the following ones find the archive in place. Four requests are
  // enough to show that the loop went on after its success without a second download or a second
  // note.
  wait_until([&] { return server.manifest_requests.load() >= 4; });
  updater.stop();
  ASSERT_TRUE(joins_soon(pool));

  EXPECT_GE(server.manifest_requests.load(), 4);
  EXPECT_EQ(server.archive_requests.load(), 1);
  EXPECT_TRUE(read_file(archive()) == bytes);
  EXPECT_EQ(shown.all(), (std::vector<std::pair<std::string, std::string>>{
                             {"Ravo", "Загружено обновление 5.0.2. Перезапустите Ravo для установки."}}));
}

// "critical" changes the words of the notification, never the version order: a critical offer
// of the running version or an older one is not fetched.
TEST_F(AutoUpdaterTest, CriticalOnlyForANewerVersion) {
  struct Case {
    const char* version;
    bool critical;
    bool fetched;
  };
  // The one offer that is fetched comes last, because it leaves an archive on the disk; before it,
  // the directory holds nothing that could account for a missing request.
  for (const Case& c :
       {Case{"5.0.1", true, false}, Case{"4.9.9", true, false}, Case{"1.0", true, false},
        Case{"5.0.1", false, false}, Case{"5.0.0", false, false}, Case{"5.0.2", true, true}}) {
    server.offer(c.version, bytes, c.critical);
    // The server's count runs on through all cases, so each case looks at the difference.
    const int before = server.archive_requests.load();
    // Runs a single round directly, without the loop or a pool, so its result can be checked.
    auto checked = check_and_download_update(config(), shown.notify());
    ASSERT_TRUE(checked.has_value()) << c.version << ": " << checked.error();
    EXPECT_EQ(server.archive_requests.load() - before, c.fetched ? 1 : 0)
        << c.version << " critical " << c.critical;
  }
  EXPECT_EQ(shown.all(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Ravo", "Загружено критическое обновление 5.0.2. Перезапустите Ravo для установки."}}));
}

TEST_F(AutoUpdaterTest, NothingWantedNothingFetched) {
  server.offer("5.0.1", bytes);
  EXPECT_TRUE(check_and_download_update(config(), shown.notify()).has_value());
  // A page without an offer counts as "nothing to do" and not as a failure, so a server under
  // maintenance raises no error.
  server.set_manifest(200, "<html>maintenance</html>");
  EXPECT_TRUE(check_and_download_update(config(), shown.notify()).has_value());
  EXPECT_EQ(server.archive_requests.load(), 0);
  EXPECT_TRUE(shown.all().empty());

  // Here the archive is fetched and then refused. The error reaches the caller, and the user is
  // shown no note for an update that was not kept.
  server.offer("5.0.2", bytes, false, "ffffffffffffffffffffffffffffffff");
  auto mismatch = check_and_download_update(config(), shown.notify());
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(),
            "MD5 mismatch: expected ffffffffffffffffffffffffffffffff, got " + md5_hex(bytes));
  EXPECT_TRUE(shown.all().empty());
}

// The loop's log: each round's start, a failure as a warning (and the loop goes on), an
// archive already in place.
TEST_F(AutoUpdaterTest, LogsEachRound) {
  // The log goes to a file in the temporary home, where the test reads it back.
  ASSERT_TRUE(logging::init(home.root() / "logs", logging::Console::none));
  const std::string announced = "ffffffffffffffffffffffffffffffff";
  server.offer("5.0.2", bytes, false, announced);
  {
    asio::thread_pool pool(1);
    AutoUpdater updater(pool.get_executor(), config(), shown.notify(), 20ms);
    updater.start();
    // Rounds run one after another, so the arrival of a second request proves that the first
    // round, with its failed digest, is over and its warning has been given.
    wait_until([&] { return server.manifest_requests.load() >= 2; });
    server.offer("5.0.2", bytes);
    // A round already running may still hold the bad manifest, so the wait counts from here. With
    // 2 seen, request 3 is certain to get the good offer, and request 4 starts only when that
    // round, download included, has ended.
    const int seen = server.manifest_requests.load();
    wait_until([&] { return server.manifest_requests.load() >= seen + 2; });
    updater.stop();
    ASSERT_TRUE(joins_soon(pool));
  }
  const std::string log = read_file(home.root() / "logs" / "ravo.log");
  const std::string prefix = "[WARN][ravo::updater] ";
  EXPECT_NE(log.find("[INFO][ravo::updater] Checking updates from " + server.base() +
                     "/beta/current_version_linux (current 5.0.1)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(prefix + "Update check failed: MD5 mismatch: expected " + announced + ", got " +
                     md5_hex(bytes)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO][ravo::updater] Downloading update from " + server.link()), std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO][ravo::updater] Update 5.0.2 already downloaded"), std::string::npos) << log;
  // One note for all the rounds: the failed ones gave none, and finding the archive already in
  // place gives no further one.
  EXPECT_EQ(shown.all().size(), 1u);
}

// A stop during the three-hour wait ends the loop at once; the pool has nothing left to do.
TEST_F(AutoUpdaterTest, StopEndsTheLongWait) {
  asio::thread_pool pool(1);
  AutoUpdater updater(pool.get_executor(), config(), shown.notify(), 3h);
  updater.start();
  // Waits for the first round, since a stop before it would not show that the long wait can be
  // ended.
  wait_until([&] { return server.manifest_requests.load() >= 1; });
  std::this_thread::sleep_for(50ms);  // the round ends and the wait begins
  updater.stop();
  EXPECT_TRUE(joins_soon(pool)) << "the updater's wait kept the pool busy";
  // Still one request: the stop ended the wait without setting off another round.
  EXPECT_EQ(server.manifest_requests.load(), 1);
}

// A stop while the server sits on the manifest aborts the request instead of waiting for it.
TEST_F(AutoUpdaterTest, StopAbortsACheckInFlight) {
  // Set before the updater starts, as its first request goes out at once and would otherwise be
  // answered.
  server.hold_manifest();
  asio::thread_pool pool(1);
  AutoUpdater updater(pool.get_executor(), config(), shown.notify(), 3h);
  updater.start();
  // Makes sure that the request is being held when the stop comes. From here neither the server
  // nor the one-hour limit will end it in time, so only the stop can.
  ASSERT_TRUE(server.wait_for_held_manifest());
  updater.stop();
  EXPECT_TRUE(joins_soon(pool)) << "the check in flight kept the pool busy";
}

// The core's own shutdown stops the updater that its setup started.
TEST_F(AutoUpdaterTest, TheCoresShutdownStopsIt) {
  server.hold_manifest();
  // Set before the core exists, because setup() starts the updater and the address has to be in
  // place by then.
  setenv("RAVO_UPDATE_BASE", (server.base() + "/beta/").c_str(), 1);
  auto shut = std::async(std::launch::async, [this] {
    // Declared before the core, which is given a reference to it, so the shell is destroyed after
    // the core.
    testing::FakeShell shell;
    Core core(shell);
    core.setup();
    EXPECT_TRUE(server.wait_for_held_manifest());
    return core.shutdown();
  });
  ASSERT_EQ(shut.wait_for(10s), std::future_status::ready) << "shutdown waited for the update check";
  EXPECT_TRUE(shut.get());
  unsetenv("RAVO_UPDATE_BASE");
}

}  // namespace
}  // namespace ravo::updater
