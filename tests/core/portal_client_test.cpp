// The portal client's reading of the answer's file address: only local files, escapes decoded.
#include <gtest/gtest.h>

#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"

namespace ravo::portal {
namespace {

struct UriCase {
  const char* uri;
  std::optional<std::string> path;
};

class FileUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(FileUri, GivesTheLocalPathOrNothing) {
  EXPECT_EQ(path_from_file_uri(GetParam().uri), GetParam().path) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FileUri,
    ::testing::Values(UriCase{"file:///tmp/out.png", "/tmp/out.png"},
                      UriCase{"file:///home/a%20b/Screenshot%2001.png", "/home/a b/Screenshot 01.png"},
                      UriCase{"file:///tmp/100%25.png", "/tmp/100%.png"},
                      UriCase{"file:///tmp/bad%zz.png", "/tmp/bad%zz.png"},
                      UriCase{"file://host/tmp/out.png", std::nullopt},
                      UriCase{"https://example.invalid/out.png", std::nullopt},
                      UriCase{"/tmp/out.png", std::nullopt}, UriCase{"", std::nullopt}));

}  // namespace
}  // namespace ravo::portal
#endif
