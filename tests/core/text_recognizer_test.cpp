/*
 * Renders known text to a picture, reads it back through TextRecognizer, and accepts the result
 * when at least 95% of the characters are right. The fixture shares one open recognizer among the
 * tests of a suite, while each test has its own temporary home for its picture. Further tests
 * cover the region box, transparency, the choice of model folder, a missing file and the picking
 * of the first line. The fixture's tests need both the English and the Russian model installed.
 */
#include "text_recognition/text_recognizer.h"

#include <gtest/gtest.h>

#include "capture/image.h"
#include "rendered_text.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::characters_right;
using testing::render_text;

constexpr const char* kEnglish =
    "The quick brown fox jumps over the lazy dog.\n"
    "Screenshots and recordings go to your cloud account,\n"
    "and the public link is copied to the clipboard: 42 files.";
constexpr const char* kRussian =
    "Съешь же ещё этих мягких французских булок, да выпей чаю.\n"
    "Снимок области сохранён в папку, ссылка скопирована\n"
    "в буфер обмена: загружено 17 файлов.";

class TextRecognizerTest : public ::testing::Test {
 protected:
  // Runs once per suite, not per test. RecognizedSamples inherits it and is a suite of its own, so
  // the recognizer is opened again there.
  static void SetUpTestSuite() {
    auto opened = TextRecognizer::open();
    ASSERT_TRUE(opened) << opened.error();
    // The static raw pointer takes over ownership here; TearDownTestSuite deletes it and clears it
    // for the next suite.
    recognizer_ = std::move(*opened).release();
  }
  static void TearDownTestSuite() {
    delete recognizer_;
    recognizer_ = nullptr;
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failed read is recorded
  // and an empty Image returned. Callers check the image before they go on. A second call
  // overwrites text.png, but the earlier image is already in memory.
  Image picture(const std::string& text, int points, int width = 0, int height = 0, int left = 20,
                int top = 20) {
    const fs::path path = home_.root() / "text.png";
    render_text(path, text, points, width, height, left, top);
    auto image = read_image(path);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : Image{};
  }

  static TextRecognizer* recognizer_;
  testing::TempHome home_;
};

TextRecognizer* TextRecognizerTest::recognizer_ = nullptr;

TEST_F(TextRecognizerTest, LoadsBothLanguagesWhenInstalled) {
  // Compared as an ordered list: eng has to come before rus.
  EXPECT_EQ(recognizer_->languages(), (std::vector<std::string>{"eng", "rus"}));
}

struct Sample {
  const char* name;
  const char* text;
  int points;
};

class RecognizedSamples : public TextRecognizerTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(RecognizedSamples, AtLeastNinetyFivePercentOfCharactersRight) {
  const Sample& sample = GetParam();
  const Image image = picture(sample.text, sample.points);
  ASSERT_GT(image.width, 0u);
  auto text = recognizer_->recognize(image);
  ASSERT_TRUE(text) << text.error();
  EXPECT_GE(characters_right(sample.text, *text), 0.95) << "recognized:\n" << *text;
}

// Both languages go through the same recognize call, which is not told which one to expect.
INSTANTIATE_TEST_SUITE_P(
    TextAtScreenSizes, RecognizedSamples,
    ::testing::Values(Sample{"English12", kEnglish, 12}, Sample{"English16", kEnglish, 16},
                      Sample{"English20", kEnglish, 20}, Sample{"Russian12", kRussian, 12},
                      Sample{"Russian16", kRussian, 16}, Sample{"Russian20", kRussian, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextRecognizerTest, ImageWithoutTextGivesEmptyText) {
  Image blank{.width = 640, .height = 360, .channels = 3, .bit_depth = 8};
  // Three bytes a pixel and no padding between rows, so pixel (60, 40) starts at byte (40 * 640 +
  // 60) * 3 = 76980.
  blank.pixels.assign(std::size_t{640} * 360 * 3, 0xF0);
  // A few flat shapes, as a screen without words has: panels and a button.
  for (std::uint32_t y = 40; y < 120; ++y)
    for (std::uint32_t x = 60; x < 400; ++x) std::memset(&blank.pixels[(y * 640 + x) * 3], 0x30, 3);
  auto text = recognizer_->recognize(blank);
  ASSERT_TRUE(text) << text.error();
  // No text is a success with an empty string, not an error.
  EXPECT_EQ(*text, "");
}

// Two phrases far apart on one picture: a box around one gives that one alone.
TEST_F(TextRecognizerTest, RectLimitsRecognitionToItsBox) {
  const Image image =
      picture("Recognize only this\n\n\n\n\n\n\n\nNever this other line", 16, 900, 400, 20, 20);
  ASSERT_GT(image.width, 0u);
  // Reading the whole picture first proves that the second phrase is legible; otherwise its
  // absence from the box would show nothing.
  auto whole = recognizer_->recognize(image);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_NE(whole->find("Never"), std::string::npos) << *whole;

  auto boxed = recognizer_->recognize(image, Region{0, 0, 900, 150});
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_GE(characters_right("Recognize only this", *boxed), 0.95) << *boxed;
  EXPECT_EQ(boxed->find("Never"), std::string::npos) << *boxed;
}

TEST_F(TextRecognizerTest, RectPartlyOutsideIsCutAndWhollyOutsideFails) {
  const Image image = picture("Edge of the picture", 16);
  ASSERT_GT(image.width, 0u);
  // Starts 50 pixels before the left and top edges and is 100 larger each way, so it sticks out by
  // 50 on every side. Cut to the picture, it is the whole picture.
  auto cut = recognizer_->recognize(image, Region{-50, -50, image.width + 100, image.height + 100});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_GE(characters_right("Edge of the picture", *cut), 0.95) << *cut;

  // The first box starts just past the last column, the second spans -20 to 0 and only touches the
  // corner, and the third has no width. Sharing an edge is not enough: at least one pixel must be
  // covered.
  for (const Region& outside : {Region{static_cast<std::int32_t>(image.width), 0, 10, 10},
                                Region{-20, -20, 20, 20}, Region{0, 0, 0, 10}}) {
    auto refused = recognizer_->recognize(image, outside);
    ASSERT_FALSE(refused) << to_text(outside);
    EXPECT_NE(refused.error().find("outside the image"), std::string::npos) << refused.error();
  }
}

TEST_F(TextRecognizerTest, TransparentPartsCountAsWhite) {
  // Black text on a transparent background: read as black over black it would vanish.
  Image image = picture("Transparent background", 16);
  // The loop below takes each byte as one pixel, which holds only for a single grey channel.
  ASSERT_EQ(image.channels, 1);
  Image rgba{.width = image.width, .height = image.height, .channels = 4, .bit_depth = 8};
  for (std::uint8_t grey : image.pixels) {
    // Darkness becomes opacity: grey 0 gives alpha 255, grey 255 gives 0. Grey 200 gives 55, which
    // over white comes out as 200 again. The colour is black throughout, so alpha alone carries
    // the text.
    const std::uint8_t ink = static_cast<std::uint8_t>(255 - grey);
    rgba.pixels.insert(rgba.pixels.end(), {0, 0, 0, ink});
  }
  auto text = recognizer_->recognize(rgba);
  ASSERT_TRUE(text) << text.error();
  EXPECT_GE(characters_right("Transparent background", *text), 0.95) << *text;
}

TEST(TextRecognizerOpen, FolderWithoutLanguagesGivesClearError) {
  testing::TempHome home;
  auto opened = TextRecognizer::open(home.root());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "No text recognition languages are installed: install tesseract-ocr-eng or tesseract-ocr-rus");
}

TEST(TextRecognizerOpen, OnlyRussianInstalledStillWorks) {
  testing::TempHome home;
  const fs::path installed = "/usr/share/tesseract-ocr/5/tessdata/rus.traineddata";
  // A machine without the model at this place skips the test instead of failing it. Copying that
  // one file leaves English out of the folder.
  if (!fs::exists(installed)) GTEST_SKIP() << "the Russian model is not at " << installed;
  fs::copy_file(installed, home.root() / "rus.traineddata");
  auto opened = TextRecognizer::open(home.root());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->languages(), std::vector<std::string>{"rus"});
}

TEST(TextRecognizerFile, MissingFileIsAnError) {
  testing::TempHome home;
  auto text = recognize_text_in_file(home.root() / "absent.png");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Failed to open image: ")) << text.error();
}

TEST(FirstTextLine, SkipsBlankLinesAndTrims) {
  struct Case {
    const char* text;
    const char* first;
  };
  // A line of spaces or tabs counts as blank, so "\n \n\t\n" gives "". In the fourth case two
  // empty lines are skipped and the indent is cut. The last case shows that no line break is
  // needed.
  for (const Case& c : {Case{"", ""}, Case{"\n \n\t\n", ""}, Case{"  Hello world  \nsecond\n", "Hello world"},
                        Case{"\n\n  Привет\n", "Привет"}, Case{"only", "only"}}) {
    EXPECT_EQ(first_text_line(c.text), c.first) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace ravo
