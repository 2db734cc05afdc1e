#include "headless_host.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "dispatch/json.h"

#include "temp_home.h"

namespace ravo {
namespace {
using testing::TempHome;

std::vector<Json> serve(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(serve_json_lines(in, out), 0);
  std::vector<Json> lines;
  std::istringstream replies(out.str());
  for (std::string line; std::getline(replies, line);) lines.push_back(Json::parse(line));
  return lines;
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
  auto lines = serve("{\"id\":1,\"cmd\":\"get_settings\",\"args\":" + deep + "}\n" +
                     "{\"id\":" + deep + ",\"cmd\":\"get_settings\"}\n" +
                     "{\"id\":2,\"cmd\":\"get_upload_history\",\"args\":{\"nested\":" +
                     std::string(200, '[') + std::string(200, ']') + "}}\n");
  ASSERT_EQ(lines.size(), 3u);
  const std::string refused = R"({"id":null,"ok":false,"error":"request is nested deeper than 256 levels"})";
  EXPECT_EQ(lines[0].dump(), refused);
  EXPECT_EQ(lines[1].dump(), refused);
  ASSERT_NE(reply_for(lines, 2), nullptr);
  EXPECT_EQ((*reply_for(lines, 2))["ok"], true);
}

}  // namespace
}  // namespace ravo
