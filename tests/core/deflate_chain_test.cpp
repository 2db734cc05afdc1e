#include "capture/deflate_chain.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace ravo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data whose deflate streams take each kind of block: random bytes end up stored, a short
// text gets the fixed codes, long text and screen-like rows get dynamic codes.
enum class Content { random, text, rows, zeros };

Bytes make(Content content, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  const std::string words = "the quick brown fox jumps over the lazy dog, ";
  for (std::size_t i = 0; i < size; ++i) {
    switch (content) {
      case Content::random:
        bytes[i] = static_cast<std::uint8_t>(random());
        break;
      case Content::text:
        bytes[i] = static_cast<std::uint8_t>(random() % 50 == 0 ? random() : words[i % words.size()]);
        break;
      case Content::rows:  // a row of 97 bytes, mostly repeated with small changes
        bytes[i] = static_cast<std::uint8_t>(i % 97 < 40 ? 0 : (i % 97) * 3 + (random() % 16 == 0));
        break;
      case Content::zeros:
        bytes[i] = 0;
        break;
    }
  }
  return bytes;
}

Bytes raw_deflate(const std::uint8_t* data, std::size_t size, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, size) + deflate_chain::kAddedBytes);
  const std::size_t written =
      libdeflate_deflate_compress(compressor, data, size, out.data(), out.size() - deflate_chain::kAddedBytes);
  libdeflate_free_compressor(compressor);
  out.resize(written);
  return out;
}

// The parts deflated one by one and joined as the PNG writer joins them, in a zlib wrapper,
// then inflated by zlib: only one stream that runs through every part gives the data back.
Bytes join_and_inflate(const Bytes& data, unsigned parts, int level) {
  Bytes stream{0x78, 0x01};
  uLong adler = adler32(0, nullptr, 0);
  for (unsigned p = 0; p < parts; ++p) {
    const std::size_t begin = data.size() * p / parts;
    const std::size_t end = data.size() * (p + 1) / parts;
    Bytes part = raw_deflate(data.data() + begin, end - begin, level);
    if (p + 1 < parts) {
      const std::size_t length = part.size();
      part.resize(length + deflate_chain::kAddedBytes);
      auto joined = deflate_chain::unfinish(part, length);
      if (!joined) return {};
      part.resize(*joined);
    }
    stream.insert(stream.end(), part.begin(), part.end());
    adler = adler32(adler, data.data() + begin, static_cast<uInt>(end - begin));
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  Bytes back(data.size() + 1);
  uLongf size = back.size();
  if (uncompress(back.data(), &size, stream.data(), stream.size()) != Z_OK) return {};
  back.resize(size);
  return back;
}

struct JoinCase {
  const char* name;
  Content content;
  std::size_t size;
  unsigned parts;
  int level;
};

class DeflateChainJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(DeflateChainJoin, JoinedPartsInflateToTheWholeData) {
  const JoinCase& c = GetParam();
  const Bytes data = make(c.content, c.size, static_cast<unsigned>(c.size + c.parts));
  const Bytes back = join_and_inflate(data, c.parts, c.level);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DeflateChainJoin,
    ::testing::Values(JoinCase{"stored_blocks", Content::random, 200000, 2, 2},
                      JoinCase{"uncompressed_level", Content::text, 100000, 3, 0},
                      JoinCase{"fixed_codes", Content::text, 60, 2, 2},
                      JoinCase{"dynamic_codes", Content::text, 500000, 2, 2},
                      JoinCase{"many_blocks_rows", Content::rows, 3000000, 4, 2},
                      JoinCase{"long_matches_only", Content::zeros, 1000000, 2, 2},
                      JoinCase{"high_level", Content::rows, 400000, 2, 9},
                      JoinCase{"empty_parts", Content::text, 2, 4, 2},
                      JoinCase{"one_byte", Content::random, 1, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty stored block's 3-bit header fits in the final block's last byte when at least
// three of its bits are free, and spills into a new byte otherwise; both must join.
TEST(DeflateChain, JoinsWhetherOrNotTheStoredHeaderFitsInTheLastByte) {
  int fits = 0, spills = 0;
  for (std::size_t size = 1; size < 200; ++size) {
    const Bytes data = make(Content::text, size, static_cast<unsigned>(size));
    Bytes part = raw_deflate(data.data(), data.size(), 2);
    const std::size_t length = part.size();
    part.resize(length + deflate_chain::kAddedBytes);
    auto joined = deflate_chain::unfinish(part, length);
    ASSERT_TRUE(joined) << "size " << size;
    (*joined == length + 4 ? fits : spills) += 1;
    EXPECT_EQ(join_and_inflate(data, 2, 2), data) << "size " << size;
  }
  EXPECT_GT(fits, 0);
  EXPECT_GT(spills, 0);
}

TEST(DeflateChain, RefusesWhatIsNotOneCompleteStreamAndLeavesItAlone) {
  const Bytes data = make(Content::text, 20000, 5);
  const Bytes whole = raw_deflate(data.data(), data.size(), 2);

  struct Bad {
    const char* name;
    Bytes stream;
  };
  Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Bytes trailing = whole;
  trailing.push_back(0x00);
  Bytes reserved_type = whole;
  reserved_type[0] |= 0x06;  // block type 3 does not exist
  Bytes broken_stored{0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5};  // length and complement disagree
  for (const Bad& bad : {Bad{"truncated", truncated}, Bad{"trailing byte", trailing},
                         Bad{"reserved block type", reserved_type}, Bad{"stored length", broken_stored}}) {
    Bytes buffer = bad.stream;
    buffer.resize(buffer.size() + deflate_chain::kAddedBytes, 0xAA);
    const Bytes before = buffer;
    EXPECT_FALSE(deflate_chain::unfinish(buffer, bad.stream.size())) << bad.name;
    EXPECT_TRUE(buffer == before) << bad.name;
  }

  Bytes no_room = whole;  // no space for the empty stored block
  EXPECT_FALSE(deflate_chain::unfinish(no_room, no_room.size()));
}

}  // namespace
}  // namespace ravo
