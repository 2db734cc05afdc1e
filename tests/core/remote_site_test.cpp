#include "destinations/remote_site.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

AppSettings form(const Json& keys) {
  AppSettings settings;
  settings.ui_keys = keys;
  return settings;
}

struct LinkCase {
  const char* label;
  RemoteProtocol protocol;
  Json keys;
  std::string name;
  std::string link;
  std::string upload_url;
};

class RemoteSiteLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RemoteSiteLinkTest, TheLinkIsThePublicAddressOrTheServersOwn) {
  const LinkCase& row = GetParam();
  auto site = RemoteSite::from_settings(form(row.keys), row.protocol);
  ASSERT_TRUE(site) << site.error();
  EXPECT_EQ(site->link_for(row.name), row.link);
  EXPECT_EQ(site->file_url(row.name), row.upload_url);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoteSiteLinkTest,
    ::testing::Values(LinkCase{"ftp_without_public_address",
                               RemoteProtocol::ftp,
                               {{"ftp_host", "files.example.com"},
                                {"ftp_port", 2121},
                                {"ftp_path", "/shots/"},
                                {"ftp_public_url", ""}},
                               "a b#1.png",
                               "ftp://files.example.com:2121/shots/a%20b%231.png",
                               "ftp://files.example.com:2121/shots/a%20b%231.png"},
                      LinkCase{"public_address_with_slash",
                               RemoteProtocol::ftp,
                               {{"ftp_host", "h"},
                                {"ftp_path", "/www/s"},
                                {"ftp_public_url", "https://example.com/shots/"}},
                               "Снимок.png",
                               "https://example.com/shots/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png",
                               "ftp://h:21/www/s/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png"},
                      LinkCase{"public_address_without_slash",
                               RemoteProtocol::ftp,
                               {{"ftp_host", "h"}, {"ftp_public_url", "https://example.com/s"}},
                               "x?.png",
                               "https://example.com/s/x%3F.png",
                               "ftp://h:21/x%3F.png"},
                      LinkCase{"empty_and_doubled_path_parts",
                               RemoteProtocol::ftp,
                               {{"ftp_host", "h"}, {"ftp_port", "21"}, {"ftp_path", "//a//b c/"}},
                               "f.png",
                               "ftp://h:21/a/b%20c/f.png",
                               "ftp://h:21/a/b%20c/f.png"},
                      LinkCase{"sftp_default_port",
                               RemoteProtocol::sftp,
                               {{"ftp_host", "h"}, {"ftp_port", 0}, {"ftp_path", "/srv"}},
                               "f.png",
                               "sftp://h:22/srv/f.png",
                               "sftp://h:22/srv/f.png"},
                      LinkCase{"ipv6_host",
                               RemoteProtocol::sftp,
                               {{"ftp_host", "::1"}, {"ftp_port", 2222}},
                               "f.png",
                               "sftp://[::1]:2222/f.png",
                               "sftp://[::1]:2222/f.png"}),
    [](const auto& info) { return std::string(info.param.label); });

struct FormErrorCase {
  const char* label;
  RemoteProtocol protocol;
  Json keys;
  std::string error;
};

class RemoteSiteFormTest : public ::testing::TestWithParam<FormErrorCase> {};

TEST_P(RemoteSiteFormTest, AnUnusableFormIsRefusedWithItsProblem) {
  const FormErrorCase& row = GetParam();
  auto site = RemoteSite::from_settings(form(row.keys), row.protocol);
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error(), row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoteSiteFormTest,
    ::testing::Values(FormErrorCase{"no_host", RemoteProtocol::ftp, Json::object(), "FTP server is not set"},
                      FormErrorCase{
                          "blank_host", RemoteProtocol::sftp, {{"ftp_host", "  "}}, "SFTP server is not set"},
                      FormErrorCase{"address_for_host",
                                    RemoteProtocol::ftp,
                                    {{"ftp_host", "ftp://h/x"}},
                                    "FTP server is not a host name: ftp://h/x"},
                      FormErrorCase{"port_too_large",
                                    RemoteProtocol::ftp,
                                    {{"ftp_host", "h"}, {"ftp_port", 70000}},
                                    "Invalid port: 70000"},
                      FormErrorCase{"port_not_a_number",
                                    RemoteProtocol::ftp,
                                    {{"ftp_host", "h"}, {"ftp_port", "2x"}},
                                    "Invalid port: 2x"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RemoteSiteTest, TheFormsOtherKeysAreRead) {
  auto site = RemoteSite::from_settings(form({{"ftp_host", " h.example "},
                                              {"ftp_username", "me"},
                                              {"ftp_password", "pw"},
                                              {"ftp_require_tls", true}}),
                                        RemoteProtocol::ftp);
  ASSERT_TRUE(site) << site.error();
  EXPECT_EQ(site->host, "h.example");
  EXPECT_EQ(site->port, 21);
  EXPECT_EQ(site->username, "me");
  EXPECT_EQ(site->password, "pw");
  EXPECT_TRUE(site->require_tls);
  EXPECT_EQ(site->folder_path(), "/");
}

}  // namespace
}  // namespace ravo
