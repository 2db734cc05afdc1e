#include "api/file_kinds.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

struct Case {
  std::string path;
  std::string mime;
  std::string file_type;
};

class FileKindsTest : public ::testing::TestWithParam<Case> {};

TEST_P(FileKindsTest, MimeTypeAndKindFollowTheLowerCasedExtension) {
  EXPECT_EQ(detect_mime_type(GetParam().path), GetParam().mime) << GetParam().path;
  EXPECT_EQ(detect_file_type(GetParam().path), GetParam().file_type) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileKindsTest,
    ::testing::Values(Case{"/tmp/a.png", "image/png", "image"}, Case{"/tmp/a.PNG", "image/png", "image"},
                      Case{"a.jpg", "image/jpeg", "image"}, Case{"a.JpEg", "image/jpeg", "image"},
                      Case{"a.gif", "image/gif", "image"}, Case{"a.bmp", "image/bmp", "image"},
                      Case{"a.webp", "image/webp", "image"}, Case{"a.mp4", "video/mp4", "video"},
                      Case{"a.MOV", "video/quicktime", "video"}, Case{"a.avi", "video/x-msvideo", "video"},
                      Case{"a.mkv", "video/x-matroska", "video"}, Case{"a.webm", "video/webm", "video"},
                      Case{"notes.txt", "application/octet-stream", "file"},
                      Case{"archive.tar.gz", "application/octet-stream", "file"},
                      Case{"photo.png.txt", "application/octet-stream", "file"},
                      Case{"clip.txt.mp4", "video/mp4", "video"},
                      // No extension: no dot, or the name's only dot is its first character.
                      Case{"README", "application/octet-stream", "file"},
                      Case{"/home/u/.png", "application/octet-stream", "file"},
                      Case{"..png", "image/png", "image"}, Case{"name.", "application/octet-stream", "file"},
                      // The extension belongs to the last component, not to a folder.
                      Case{"/tmp/shots.png/capture", "application/octet-stream", "file"},
                      Case{"/tmp/Снимок экрана.png", "image/png", "image"},
                      Case{"/tmp/a.p\xffg", "application/octet-stream", "file"}));

}  // namespace
}  // namespace ravo
