#include "capture/deflate_chain.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <array>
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
  const std::size_t written = libdeflate_deflate_compress(compressor, data, size, out.data(),
                                                          out.size() - deflate_chain::kAddedBytes);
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

INSTANTIATE_TEST_SUITE_P(Streams, DeflateChainJoin,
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

// Deflate's bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((code >> i) & 1);
  }
  std::size_t bits() const { return bits_; }
  Bytes bytes() const { return bytes_; }

 private:
  void bit(std::uint32_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(b << (bits_ % 8));
    ++bits_;
  }
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// A stream of two blocks: one with the fixed codes holding `wide_literals` bytes of 200 (each a
// 9-bit code, so their count sets where the next block starts), then a final block with its own
// codes that sends all 19 code-length code lengths (57 bits in one run) and holds 400 "A"s
// (enough bits after the header that the reader takes its fast road through it). Answers the
// stream and the data it inflates to.
std::pair<Bytes, Bytes> fixed_then_full_dynamic_block(unsigned wide_literals) {
  BitWriter out;
  out.put(0, 1);  // not final
  out.put(1, 2);  // fixed codes
  for (unsigned i = 0; i < wide_literals; ++i) out.code(0x190 + (200 - 144), 9);
  out.code(0, 7);  // end of block

  out.put(1, 1);   // final
  out.put(2, 2);   // dynamic codes
  out.put(0, 5);   // 257 literal/length codes
  out.put(0, 5);   // 1 distance code
  out.put(15, 4);  // 19 code-length code lengths
  // A complete code over all 19: thirteen of 4 bits and six of 5 bits (13/16 + 6/32 = 1).
  std::array<unsigned, 19> cl_lengths{};
  for (unsigned s = 0; s < 19; ++s) cl_lengths[s] = s < 13 ? 4 : 5;
  const std::array<unsigned, 19> order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned symbol : order) out.put(cl_lengths[symbol], 3);
  // Its canonical codes: symbols 0..12 take 4-bit codes 0..12, 13..18 take 5-bit codes 26..31.
  const auto cl = [&](unsigned symbol) {
    out.code(symbol < 13 ? symbol : 26 + (symbol - 13), cl_lengths[symbol]);
  };
  // Literal/length lengths: 65 ("A") and 256 (end of block) one bit each, the rest none.
  cl(18), out.put(65 - 11, 7);                   // 65 zeros
  cl(1);                                         // "A"
  cl(18), out.put(138 - 11, 7);                  // 138 zeros
  cl(18), out.put(52 - 11, 7);                   // 52 zeros: up to 255
  cl(1);                                         // end of block
  cl(0);                                         // the one distance code: unused
  for (int i = 0; i < 400; ++i) out.code(0, 1);  // "A"
  out.code(1, 1);                                // end of block

  Bytes data(wide_literals, 200);
  data.insert(data.end(), 400, 'A');
  return {out.bytes(), data};
}

Bytes inflate_raw(const Bytes& stream, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return {};
  Bytes out(size + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : Bytes{};
}

// A dynamic block's header sends up to 19 code-length code lengths of 3 bits: 57 bits in one
// go, one more than a single refill of the reader is sure to hold. Every alignment of that run
// must read, the byte-aligned one above all (there the reader holds exactly 56).
TEST(DeflateChain, JoinsAFullCodeLengthHeaderAtEveryBitAlignment) {
  for (unsigned wide = 0; wide < 16; ++wide) {
    const auto [stream, data] = fixed_then_full_dynamic_block(wide);
    ASSERT_EQ(inflate_raw(stream, data.size()), data) << "the hand-made stream itself is broken";
    Bytes part = stream;
    part.resize(stream.size() + deflate_chain::kAddedBytes);
    auto joined = deflate_chain::unfinish(part, stream.size());
    ASSERT_TRUE(joined) << wide << " wide literals: the second block starts at bit " << (10 + 9 * wide) % 8;
    part.resize(*joined);
    const Bytes tail = make(Content::text, 3000, wide);
    const Bytes next = raw_deflate(tail.data(), tail.size(), 2);
    part.insert(part.end(), next.begin(), next.end());
    Bytes whole = data;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(inflate_raw(part, whole.size()), whole) << wide << " wide literals";
  }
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
  reserved_type[0] |= 0x06;                                          // block type 3 does not exist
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
