#include "destinations/custom_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dispatch/json.h"
#include "fake_cloud.h"
#include "self_signed.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Replaces every "@BASE@" in an uploader's text with the test server's address.
std::string with_base(std::string text, const std::string& base) {
  for (std::size_t at; (at = text.find("@BASE@")) != std::string::npos;) text.replace(at, 6, base);
  return text;
}

CustomUploader read_or_fail(const std::string& text) {
  auto uploader = read_custom_uploader(text);
  EXPECT_TRUE(uploader.has_value()) << uploader.error() << "\n" << text;
  return uploader.value_or(CustomUploader{});
}

// --- Reading ---------------------------------------------------------------------------------

struct BrokenCase {
  const char* what;
  const char* text;
  const char* error;
};

TEST(ReadCustomUploader, RefusesFilesThatAreNoUploaderNamingTheProblem) {
  const BrokenCase cases[] = {
      {"not JSON", "Name: my host", "not valid JSON"},
      {"a list", R"([{"RequestURL":"https://h/up"}])", "not a JSON object"},
      {"no address", R"({"Name":"h","Body":"Binary"})", "has no RequestURL"},
      {"blank address", R"({"RequestURL":"  "})", "has no RequestURL"},
      {"not http", R"({"RequestURL":"ftp://h/up","Body":"Binary"})", "not an http:// or https:// address"},
      {"unknown body", R"({"RequestURL":"https://h/up","Body":"Pigeon"})", "Body \"Pigeon\" is none of"},
      {"form without file name", R"({"RequestURL":"https://h/up","Body":"MultipartFormData"})",
       "MultipartFormData but it has no FileFormName"},
      {"unknown method", R"({"RequestURL":"https://h/up","RequestMethod":"FETCH"})",
       "request method \"FETCH\""},
      {"unknown older method", R"({"RequestURL":"https://h/up","RequestType":"SEND"})",
       "request method \"SEND\""},
      {"headers as a list", R"({"RequestURL":"https://h/up","Headers":["a"]})",
       "Headers must be a JSON object"},
      {"argument as object", R"({"RequestURL":"https://h/up","Arguments":{"a":{"b":1}}})",
       "Arguments value \"a\" must be text"},
      {"address as number", R"({"RequestURL":["https://h/up"]})", "RequestURL must be text"},
      {"GET with a body", R"({"RequestURL":"https://h/up","RequestMethod":"GET","Body":"Binary"})",
       "Binary body with GET"},
      {"unknown response type", R"({"RequestURL":"https://h/up","ResponseType":"Smoke"})",
       "ResponseType \"Smoke\""},
  };
  for (const auto& c : cases) {
    auto uploader = read_custom_uploader(c.text);
    ASSERT_FALSE(uploader.has_value()) << c.what;
    EXPECT_THAT(uploader.error(), HasSubstr(c.error)) << c.what;
  }
}

TEST(ReadCustomUploader, ReadsNewerAndOlderFilesAlike) {
  const auto newer = read_or_fail(R"({
    "Version": "15.0.0", "Name": "Shots", "DestinationType": "ImageUploader, FileUploader",
    "RequestMethod": "put", "RequestURL": "https://up.example.com/api", "Body": "Binary",
    "URL": "{json:url}"})");
  EXPECT_EQ(newer.name, "Shots");
  EXPECT_EQ(newer.method, "PUT");
  EXPECT_EQ(newer.body, UploaderBody::binary);
  EXPECT_TRUE(newer.uploads_files());

  // Older files: RequestType, and no Body: a file form name means a form with the file in it.
  const auto older = read_or_fail(R"sxcu({
    "RequestType": "POST", "RequestURL": "http://old.example.org:8080/up.php", "FileFormName": "img",
    "Arguments": {"key": "k"}, "RegexList": ["id=(\\d+)"], "URL": "$regex:1|1$"})sxcu");
  EXPECT_EQ(older.name, "old.example.org");  // no Name: the address's host
  EXPECT_EQ(older.method, "POST");
  EXPECT_EQ(older.body, UploaderBody::multipart_form_data);
  EXPECT_EQ(older.regex_list, std::vector<std::string>{"id=(\\d+)"});
  EXPECT_FALSE(older.uploads_files());

  const auto text_form = read_or_fail(R"({"RequestURL":"https://h/t","Arguments":{"text":"$input$"}})");
  EXPECT_EQ(text_form.body, UploaderBody::form_url_encoded);
  const auto query =
      read_or_fail(R"({"RequestType":"GET","RequestURL":"https://h/t","Arguments":{"a":"b"}})");
  EXPECT_EQ(query.body, UploaderBody::none);
}

// --- Requests, as a loopback server receives them --------------------------------------------

struct Part {
  std::string name;
  std::string filename;
  std::string content;
};

struct RequestCase {
  const char* what;
  const char* file_name;
  const char* sxcu;
  const char* method;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  std::vector<Part> parts;  // multipart requests
  std::string body;         // others; "@FILE@" stands for the file's bytes
  const char* path = "";    // checked when given (decoded)
};

const std::string kFileBytes = std::string("\x89PNG\r\n\x1a\n\0\x01\xff", 11) + std::string(70000, 'z');

TEST(CustomUploaderRequest, EachBodyKindArrivesAsTheFileDescribes) {
  const RequestCase cases[] = {
      {"form with arguments, query and headers",
       "shot.png",
       R"({
         "RequestMethod":"POST","RequestURL":"@BASE@/up","Body":"MultipartFormData","FileFormName":"upload",
         "Parameters":{"api":"a b&c","private":"true"},"Headers":{"Authorization":"Bearer t0k"},
         "Arguments":{"key":"k1","title":"{filename}"}})",
       "POST",
       {{"api", "a b&c"}, {"private", "true"}},
       {{"Authorization", "Bearer t0k"}},
       {{"key", "", "k1"}, {"title", "", "shot.png"}, {"upload", "shot.png", "@FILE@"}},
       ""},
      {"older form without Body, older placeholders",
       "shot.png",
       R"({
         "RequestType":"POST","RequestURL":"@BASE@/up","FileFormName":"f","Arguments":{"name":"$filename$"}})",
       "POST",
       {},
       {},
       {{"name", "", "shot.png"}, {"f", "shot.png", "@FILE@"}},
       ""},
      {"binary with PUT, its type, and the name as one path segment",
       "my clip?.png",
       R"({
         "RequestMethod":"PUT","RequestURL":"@BASE@/up/{filename}","Body":"Binary"})",
       "PUT",
       {},
       {{"Content-Type", "image/png"}},
       {},
       "@FILE@",
       "/up/my clip?.png"},
      {"binary keeps the file's own Content-Type header",
       "clip.png",
       R"({
         "RequestURL":"@BASE@/up","Body":"Binary","Headers":{"Content-Type":"application/x-shot"}})",
       "POST",
       {},
       {{"Content-Type", "application/x-shot"}},
       {},
       "@FILE@"},
      {"form URL-encoded",
       "a b.png",
       R"({
         "DestinationType":"ImageUploader","RequestURL":"@BASE@/up","Body":"FormURLEncoded","Arguments":{"name":"{filename}","x":"1"}})",
       "POST",
       {},
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       {},
       "name=a%20b.png&x=1"},
      {"JSON with an escaped value",
       "say \"hi\".png",
       R"({
         "DestinationType":"ImageUploader","RequestURL":"@BASE@/up","Body":"JSON","Data":"{\"name\": \"{filename}\", \"n\": 1}"})",
       "POST",
       {},
       {{"Content-Type", "application/json"}},
       {},
       R"({"name": "say \"hi\".png", "n": 1})"},
      {"XML with an escaped value",
       "a&b.png",
       R"({
         "DestinationType":"ImageUploader","RequestURL":"@BASE@/up","Body":"XML","Data":"<up><name>{filename}</name></up>"})",
       "POST",
       {},
       {{"Content-Type", "application/xml"}},
       {},
       "<up><name>a&amp;b.png</name></up>"},
      {"GET without body: arguments in the query",
       "shot.png",
       R"({
         "RequestMethod":"GET","RequestURL":"@BASE@/up?v=2","DestinationType":"FileUploader",
         "Parameters":{"p":"1"},"Arguments":{"file":"$filename$"}})",
       "GET",
       {{"v", "2"}, {"p", "1"}, {"file", "shot.png"}},
       {},
       {},
       ""},
      {"Base64 and a nested placeholder in a header",
       "shot.png",
       R"({
         "RequestURL":"@BASE@/up","Body":"Binary","Headers":{"Authorization":"Basic {base64:user:pa\\|ss}",
         "X-Name":"{base64:{filename}}","X-Pick":"{random:same|same}","X-Literal":"a{3}b \\{filename\\}"}})",
       "POST",
       {},
       {{"Authorization", "Basic dXNlcjpwYXxzcw=="},
        {"X-Name", "c2hvdC5wbmc="},
        {"X-Pick", "same"},
        {"X-Literal", "a{3}b {filename}"}},
       {},
       "@FILE@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    testing::FakeCloud server;
    const auto ok = [](const testing::Received&, httplib::Response& response) {
      testing::reply_text(response, 200, "https://img.example/1.png\n");
    };
    for (const char* method : {"GET", "POST", "PUT"}) server.on(method, "/up.*", ok);
    server.start();
    const fs::path file = home.root() / c.file_name;
    testing::write_file(file, kFileBytes);
    const CustomUploader uploader = read_or_fail(with_base(c.sxcu, server.base()));

    auto result = upload_with_custom_uploader(uploader, file, http::Client(5s, ""), nullptr);

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->link, "https://img.example/1.png");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, c.method);
    if (*c.path != '\0') EXPECT_EQ(request.path, c.path);
    std::map<std::string, std::string> query(request.query.begin(), request.query.end());
    EXPECT_EQ(query, c.query);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << name;
    const auto expected_bytes = [](const std::string& text) { return text == "@FILE@" ? kFileBytes : text; };
    ASSERT_EQ(request.parts.size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(request.parts[i].name, c.parts[i].name);
      EXPECT_EQ(request.parts[i].filename, c.parts[i].filename);
      EXPECT_TRUE(request.parts[i].content == expected_bytes(c.parts[i].content)) << c.parts[i].name;
    }
    if (c.parts.empty()) EXPECT_TRUE(request.body == expected_bytes(c.body)) << request.body.substr(0, 200);
  }
}

TEST(CustomUploaderRequest, TheFilePartCarriesItsTypeAndReportsProgressToItsEnd) {
  testing::TempHome home;
  testing::FakeCloud server;
  server.on("POST", "/up", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200, {{"url", "https://i/x"}});
  });
  server.start();
  const fs::path file = home.root() / "big.png";
  const std::string bytes(5 * 1024 * 1024 + 3, '\x5a');
  testing::write_file(file, bytes);
  const auto uploader = read_or_fail(with_base(
      R"({"RequestURL":"@BASE@/up","Body":"MultipartFormData","FileFormName":"file","URL":"{json:url}"})",
      server.base()));

  std::uint64_t last_sent = 0, last_total = 0;
  std::expected<CustomUploadResult, std::string> result;
  {
    http::ScopedUploadProgress progress([&](std::uint64_t sent, std::uint64_t total) {
      last_sent = sent;
      last_total = total;
    });
    result = upload_with_custom_uploader(uploader, file, http::Client(10s, ""), nullptr);
  }

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->link, "https://i/x");
  EXPECT_GE(last_total, bytes.size());
  EXPECT_EQ(last_sent, last_total);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].parts.size(), 1u);
  EXPECT_EQ(received[0].parts[0].content_type, "image/png");
  EXPECT_TRUE(received[0].parts[0].content == bytes);
}

// --- Questions to the user -------------------------------------------------------------------

TEST(CustomUploaderRequest, QuestionsNeedAPageAndTakeItsAnswers) {
  testing::TempHome home;
  testing::FakeCloud server;
  server.on("POST", "/up", [](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, 200, "https://i/ok");
  });
  server.start();
  const fs::path file = home.root() / "a.png";
  testing::write_file(file, "png");
  const auto uploader = read_or_fail(with_base(R"({
      "RequestURL":"@BASE@/up","Body":"MultipartFormData","FileFormName":"file",
      "Arguments":{"album":"{prompt:Album|Holidays}","size":"{select:small|large}"}})",
                                               server.base()));
  const http::Client client(5s, "");

  auto without_page = upload_with_custom_uploader(uploader, file, client, nullptr);
  ASSERT_FALSE(without_page.has_value());
  EXPECT_THAT(without_page.error(), HasSubstr("({prompt})"));
  EXPECT_THAT(without_page.error(), HasSubstr("cannot be answered here"));
  EXPECT_TRUE(server.received().empty());  // nothing guessed, nothing sent

  auto declined = upload_with_custom_uploader(
      uploader, file, client, [](const PromptQuestion&) { return std::optional<std::string>(); });
  ASSERT_FALSE(declined.has_value());
  EXPECT_THAT(declined.error(), HasSubstr("cancelled"));
  EXPECT_TRUE(server.received().empty());

  std::vector<PromptQuestion> asked;
  auto answered = upload_with_custom_uploader(uploader, file, client, [&](const PromptQuestion& question) {
    asked.push_back(question);
    return std::optional<std::string>(question.kind == PromptQuestion::Kind::select
                                          ? question.options.back()
                                          : question.default_value + "!");
  });
  ASSERT_TRUE(answered.has_value()) << answered.error();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, PromptQuestion::Kind::prompt);
  EXPECT_EQ(asked[0].title, "Album");
  EXPECT_EQ(asked[1].options, (std::vector<std::string>{"small", "large"}));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].parts.size(), 3u);
  EXPECT_EQ(received[0].parts[0].content, "Holidays!");
  EXPECT_EQ(received[0].parts[1].content, "large");
}

// --- Answers ---------------------------------------------------------------------------------

struct AnswerCase {
  const char* what;
  const char* url_template;
  std::string body;
  std::string expected;
};

TEST(CustomUploaderAnswer, EachSyntaxFormFindsTheLink) {
  const std::string json = R"({"data":{"link":"https://i/a.png","id":42},"files":[{"url":"https://i/f"}],
                               "a":[{"b":"https://i/q"}]})";
  const std::string html = R"(<a href="https://i/7.png">id=7</a>)";
  const AnswerCase cases[] = {
      {"older JSON path", "$json:data.link$", json, "https://i/a.png"},
      {"newer JSON path", "{json:data.link}", json, "https://i/a.png"},
      {"JSON with a leading $", "{json:$.data.link}", json, "https://i/a.png"},
      {"JSON index then key", "{json:files[0].url}", json, "https://i/f"},
      {"JSON quoted keys", "{json:['a'][0]['b']}", json, "https://i/q"},
      {"JSON number inside a text", "https://i/{json:data.id}.png", json, "https://i/42.png"},
      {"JSON top-level list", "{json:[0].url}", R"([{"url":"https://i/top"}])", "https://i/top"},
      {"older numbered regex", "$regex:1|1$", html, "https://i/7.png"},
      {"older numbered regex, named group", "$regex:2,id$", html, "7"},
      {"newer regex with a group number", "https://i/{regex:id=(\\d+)|1}", html, "https://i/7"},
      {"newer regex with a named group", "{regex:id=(?<n>\\d+)|n}", html, "7"},
      {"newer regex, whole match", "{regex:https://[^\"]+}", html, "https://i/7.png"},
      {"older whole answer", "$response$", " https://i/raw\n", "https://i/raw"},
      {"newer whole answer", "{response}", "https://i/raw", "https://i/raw"},
      {"XPath", "{xml:/r/files/file[2]/url}",
       "<r><files><file><url>https://i/1</url></file><file><url>https://i/2</url></file></files></r>",
       "https://i/2"},
      {"older file name", "https://i/$filename$", "{}", "https://i/shot.png"},
      {"newer file name", "https://i/{filename}", "{}", "https://i/shot.png"},
      {"older random", "https://$random:a|a$.i/", "{}", "https://a.i/"},
      {"newer random", "https://{random:b|b}.i/", "{}", "https://b.i/"},
      {"Base64", "https://i/{base64:shot}", "{}", "https://i/c2hvdA=="},
      {"no template: the whole answer", "", "\n  https://i/plain  \n", "https://i/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto uploader = read_or_fail(R"sxcu({"RequestURL":"https://h/up","Body":"Binary",
                                         "RegexList":["href=\"([^\"]+)\"","id=(?<id>\\d+)"]})sxcu");
    uploader.url = c.url_template;
    const http::Response response{.status = 200, .body = c.body, .headers = {}, .url = "https://h/up"};
    auto result = read_custom_answer(uploader, response, "shot.png");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->link, c.expected);
  }
}

TEST(CustomUploaderAnswer, HeadersAndTheFinalAddressComeFromTheServer) {
  testing::TempHome home;
  testing::FakeCloud server;
  server.on("POST", "/up",
            [](const testing::Received&, httplib::Response& response) { response.set_redirect("/done/77"); });
  server.on("GET", "/done/77", [](const testing::Received&, httplib::Response& response) {
    response.set_header("X-Delete", "https://i/del/77");
    response.set_header("X-Thumb", "https://i/t/77");
    testing::reply_text(response, 200, "stored");
  });
  server.start();
  const fs::path file = home.root() / "a.png";
  testing::write_file(file, "png");
  const http::Client client(5s, "");
  const struct {
    const char* what;
    const char* fields;
  } cases[] = {
      {"newer",
       R"("URL":"{responseurl}","ThumbnailURL":"{header:x-thumb}","DeletionURL":"{header:X-Delete}")"},
      {"older",
       R"("URL":"$responseurl$","ThumbnailURL":"$header:X-Thumb$","DeletionURL":"$header:x-delete$")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto uploader = read_or_fail(with_base(
        std::string(R"({"RequestURL":"@BASE@/up","Body":"Binary",)") + c.fields + "}", server.base()));
    auto result = upload_with_custom_uploader(uploader, file, client, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->link, server.base() + "/done/77");
    EXPECT_EQ(result->thumbnail_link, "https://i/t/77");
    EXPECT_EQ(result->deletion_link, "https://i/del/77");
  }
}

struct FailureCase {
  const char* what;
  int status;
  std::string body;
  const char* fields;  // extra .sxcu fields
  const char* error;
};

TEST(CustomUploaderAnswer, FailuresAreErrorsWithTheirTextAndNoLink) {
  const FailureCase cases[] = {
      {"500 with ErrorMessage", 500, R"({"error":{"message":"Quota exceeded"}})",
       R"("URL":"{json:url}","ErrorMessage":"{json:error.message}")", "Quota exceeded"},
      {"older ErrorMessage", 403, R"({"msg":"Bad key"})", R"("URL":"$json:url$","ErrorMessage":"$json:msg$")",
       "Bad key"},
      {"500 without ErrorMessage", 500, "boom", R"("URL":"{response}")", "HTTP 500"},
      {"ErrorMessage that finds nothing", 502, "<html>", R"("ErrorMessage":"{json:error}")", "HTTP 502"},
      {"2xx without the link", 200, R"({"ok":true})", R"("URL":"{json:url}")", "holds no link"},
      {"2xx with an empty answer", 201, "  ", "", "holds no link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    testing::FakeCloud server;
    server.on("POST", "/up", [&c](const testing::Received&, httplib::Response& response) {
      testing::reply_text(response, c.status, c.body, "application/json");
    });
    server.start();
    const fs::path file = home.root() / "a.png";
    testing::write_file(file, "png");
    std::string text = std::string(R"({"RequestURL":"@BASE@/up","Body":"Binary")") +
                       (std::string(c.fields).empty() ? "" : ",") + c.fields + "}";
    const auto uploader = read_or_fail(with_base(text, server.base()));
    auto result = upload_with_custom_uploader(uploader, file, http::Client(5s, ""), nullptr);
    ASSERT_FALSE(result.has_value()) << result->link;
    EXPECT_THAT(result.error(), HasSubstr(c.error));
  }
}

TEST(CustomUploaderAnswer, OlderResponseTypesFindTheLinkWithoutATemplate) {
  auto uploader =
      read_or_fail(R"({"RequestURL":"https://h/up","Body":"Binary","ResponseType":"LocationHeader"})");
  const http::Response located{
      .status = 201, .body = "", .headers = {{"location", "https://i/loc"}}, .url = "https://h/up"};
  auto result = read_custom_answer(uploader, located, "a.png");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->link, "https://i/loc");

  uploader.response_type = "RedirectionURL";
  const http::Response redirected{.status = 200, .body = "page", .headers = {}, .url = "https://i/final"};
  result = read_custom_answer(uploader, redirected, "a.png");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->link, "https://i/final");
}

TEST(CustomUploader, AnUploaderForTextOnlyRefusesFiles) {
  testing::TempHome home;
  const fs::path file = home.root() / "a.png";
  testing::write_file(file, "png");
  const auto shortener = read_or_fail(
      R"({"DestinationType":"URLShortener","RequestURL":"https://h/s","Body":"FormURLEncoded","Arguments":{"u":"{input}"}})");
  auto result = upload_with_custom_uploader(shortener, file, http::Client(5s, ""), nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("does not upload files"));
}

TEST(CustomUploader, UploadsOverHttpsToAServerItTrusts) {
  testing::TempHome home;
  const testing::TlsFiles tls = testing::make_self_signed(home.root());
  httplib::SSLServer server(tls.certificate.c_str(), tls.key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::string received;
  server.Post("/up", [&](const httplib::Request& request, httplib::Response& response) {
    received = request.has_file("file") ? request.get_file_value("file").content : std::string();
    response.set_content(R"({"url":"https://i/tls"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const fs::path file = home.root() / "a.png";
  testing::write_file(file, "png bytes");
  const auto uploader =
      read_or_fail(R"({"RequestURL":"https://127.0.0.1:)" + std::to_string(port) +
                   R"(/up","Body":"MultipartFormData","FileFormName":"file","URL":"{json:url}"})");

  auto untrusted = upload_with_custom_uploader(uploader, file, http::Client(5s, ""), nullptr);
  auto trusted =
      upload_with_custom_uploader(uploader, file, http::Client(5s, tls.certificate.string()), nullptr);

  server.stop();
  thread.join();
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error(), HasSubstr("certificate"));
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  EXPECT_EQ(trusted->link, "https://i/tls");
  EXPECT_EQ(received, "png bytes");
}

TEST(CustomUploader, ATransportFailureNamesTheAddressButNotItsQuery) {
  testing::TempHome home;
  const fs::path file = home.root() / "a.png";
  testing::write_file(file, "png");
  int port = 0;
  {
    testing::FakeCloud closed;  // a port that was just free: nothing listens there now
    closed.start();
    port = closed.port();
  }
  const auto uploader = read_or_fail(R"({"RequestURL":"http://127.0.0.1:)" + std::to_string(port) +
                                     R"(/up","Body":"Binary","Parameters":{"key":"s3cret-key"}})");
  auto result = upload_with_custom_uploader(uploader, file, http::Client(5s, ""), nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("127.0.0.1:" + std::to_string(port) + "/up"));
  EXPECT_THAT(result.error(), ::testing::Not(HasSubstr("s3cret-key")));
}

}  // namespace
}  // namespace ravo
