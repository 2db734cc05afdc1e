#include "headless_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <ext/stdio_filebuf.h>
#include <future>
#include <sstream>
#include <vector>

#include "dispatch/json.h"
#include "fake_program.h"
#include "temp_home.h"
#include "update_signing.h"
#include "updater/update_files.h"

namespace ravo {
namespace {
using testing::TempHome;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<Json> parse_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream replies(text);
  for (std::string line; std::getline(replies, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::vector<Json> serve(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(serve_json_lines(in, out), 0);
  return parse_lines(out.str());
}

// An update archive holding one installer, where install_downloaded_update looks for it, with
// its publisher's signature kept beside it; answers the publisher's public key.
std::string write_update_archive() {
  testing::TestSigningKey publisher;
  const fs::path archive = updater::archive_path();
  fs::create_directories(archive.parent_path());
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  static const char kPayload[] = "installer";
  zip_source_t* data = zip_source_buffer(zip, kPayload, sizeof kPayload - 1, 0);
  EXPECT_GE(zip_file_add(zip, "RavoInstaller.AppImage", data, ZIP_FL_ENC_UTF_8), 0);
  EXPECT_EQ(zip_close(zip), 0);
  const auto signed_by = publisher.sign_statement("5.0.2", testing::read_file(archive));
  testing::write_file(updater::signature_path(archive),
                      updater::kept_statement_text({signed_by.statement, signed_by.signature}));
  return publisher.public_base64();
}

const Json* reply_for(const std::vector<Json>& lines, int id) {
  for (const auto& line : lines) {
    if (line.value("id", Json()) == id) return &line;
  }
  return nullptr;
}

TEST(HeadlessHostTest, AnswersEveryRequestBeforeExiting) {
  TempHome home;
  auto lines = serve(
      "{\"id\":1,\"cmd\":\"get_settings\",\"args\":{}}\n"
      "\n"
      "{\"id\":2,\"cmd\":\"Get_Settings\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"auto_start\":true}}}\n"
      "not json\n"
      "{\"id\":4,\"cmd\":\"get_upload_history\"}\n");
  ASSERT_EQ(lines.size(), 5u);

  const Json* settings = reply_for(lines, 1);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->dump().substr(0, 45), R"({"id":1,"ok":true,"value":{"auto_start":false)");

  EXPECT_EQ(reply_for(lines, 2)->dump(), R"({"id":2,"ok":false,"error":"Command Get_Settings not found"})");
  EXPECT_EQ((*reply_for(lines, 3))["error"],
            "invalid args `settings` for command `save_settings`: missing field `show_notifications`");
  EXPECT_EQ((*reply_for(lines, 4))["value"], Json::array());
  int unparsable = 0;
  for (const auto& line : lines) unparsable += line["id"].is_null() && line["ok"] == false;
  EXPECT_EQ(unparsable, 1);
}

TEST(HeadlessHostTest, ADeeplyNestedRequestIsRefusedAndTheNextOneStillAnswered) {
  TempHome home;
  // Valid JSON: copying it out of the request would recurse 100,000 levels deep.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto lines =
      serve("{\"id\":1,\"cmd\":\"get_settings\",\"args\":" + deep + "}\n" + "{\"id\":" + deep +
            ",\"cmd\":\"get_settings\"}\n" +
            "{\"id\":2,\"cmd\":\"get_upload_history\",\"args\":{\"nested\":" + std::string(200, '[') +
            std::string(200, ']') + "}}\n");
  ASSERT_EQ(lines.size(), 3u);
  const std::string refused = R"({"id":null,"ok":false,"error":"request is nested deeper than 256 levels"})";
  EXPECT_EQ(lines[0].dump(), refused);
  EXPECT_EQ(lines[1].dump(), refused);
  ASSERT_NE(reply_for(lines, 2), nullptr);
  EXPECT_EQ((*reply_for(lines, 2))["ok"], true);
}

// Once an installer is launched the core asks the shell to exit: the host ends then, with the
// installer's answer out, although its input is still open and more requests are on the way.
TEST(HeadlessHostTest, EndsWhenTheCoreAsksToExitWhileTheInputStaysOpen) {
  TempHome home;
  testing::FakePrograms programs(home.root() / "bin");
  programs.add("xdg-open", programs.record_args("xdg-open"));
  testing::ScopedEnv trusted("RAVO_UPDATE_PUBLIC_KEY", write_update_archive());

  // An update server that takes the connection and never answers: the check sent first is
  // still waiting when the exit comes, and must be answered all the same.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  ::setenv("RAVO_UPDATE_BASE", base.c_str(), 1);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string requests =
      "{\"id\":2,\"cmd\":\"check_for_updates\"}\n{\"id\":1,\"cmd\":\"install_downloaded_update\"}\n";
  ASSERT_EQ(::write(pipe_fds[1], requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  // Left alive on purpose: the host's reading thread stays blocked on this stream after the
  // host has returned, as it does on an open standard input.
  // Held by statics so that they stay reachable for as long as that thread may read.
  static auto* const buffer = new __gnu_cxx::stdio_filebuf<char>(pipe_fds[0], std::ios::in);
  static auto* const in_stream = new std::istream(buffer);
  std::istream& in = *in_stream;
  std::ostringstream out;

  auto served = std::async(std::launch::async, [&] { return serve_json_lines_until_exit(in, out); });
  const bool ended = served.wait_for(20s) == std::future_status::ready;
  // Ends the input now: a host that waits for it finishes after all, and the reader left
  // behind ends instead of staying blocked until the test program exits.
  ::close(pipe_fds[1]);
  ASSERT_TRUE(ended) << "the host kept waiting for its input";
  const ServeOutcome outcome = served.get();
  ::unsetenv("RAVO_UPDATE_BASE");
  ::close(silent);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(outcome.reader_left);
  EXPECT_FALSE(outcome.work_left);

  auto lines = parse_lines(out.str());
  ASSERT_NE(reply_for(lines, 1), nullptr) << out.str();
  EXPECT_EQ(reply_for(lines, 1)->dump(), R"({"id":1,"ok":true,"value":null})");
  // Every request answered exactly once; the check that could not finish with a failure.
  int answers_to_check = 0;
  for (const auto& line : lines) answers_to_check += line.value("id", Json()) == 2;
  EXPECT_EQ(answers_to_check, 1) << out.str();
  ASSERT_NE(reply_for(lines, 2), nullptr) << out.str();
  EXPECT_EQ((*reply_for(lines, 2))["ok"], false) << out.str();
  EXPECT_EQ(programs.runs("xdg-open").size(), 1u);
}

}  // namespace
}  // namespace ravo
