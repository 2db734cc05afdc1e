#include "capture/deflate_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace ravo::deflate_chain {
namespace {

// Bits least significant first, as deflate packs them. Past the end it feeds zeros and counts
// them, so a truncated stream is found by its position rather than by a check on every read.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Afterwards at least 56 bits are buffered: enough for a length and a distance, codes and
  // extra bits together (48), but not for a dynamic block's 19 code-length code lengths (57).
  void refill() {
    if (next_ + 8 <= size_) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      bits_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
      bits_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }

  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void consume(unsigned n) {
    // Never taken while every read is refilled for: a read past the buffered bits would make
    // the count wrap and the stream be misread, so it marks the stream refused instead.
    if (n > count_) [[unlikely]] {
      overrun_ = true;
      n = count_;
    }
    bits_ >>= n;
    count_ -= n;
  }
  // Reads n bits (n <= 32); the caller has refilled enough.
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = peek(n);
    consume(n);
    return value;
  }

  std::size_t position() const { return next_ * 8 - count_; }
  bool past_end() const { return overrun_ || position() > size_ * 8; }

  // Skips to the next byte boundary, then `bytes` whole bytes.
  void skip_to_byte_then(std::size_t bytes) {
    const std::size_t byte = (position() + 7) / 8;
    next_ = std::min(byte + bytes, size_ + 1);  // beyond the end reads as past_end()
    bits_ = 0;
    count_ = 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool overrun_ = false;
};

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
  return reversed;
}

// A canonical Huffman code as one lookup table indexed by the next `max_length` bits; each
// entry is the symbol shifted left by 4 and its code length, 0 for bit patterns no code has.
// Codes are at most kLongest bits long (15 for literals and distances, 7 for code lengths).
template <unsigned kLongest>
class Huffman {
 public:
  bool build(const std::uint8_t* lengths, std::size_t count) {
    std::array<std::uint16_t, 16> per_length{};
    for (std::size_t s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    int left = 1;
    max_length_ = 0;
    for (unsigned len = 1; len < 16; ++len) {
      left = (left << 1) - per_length[len];
      if (left < 0) return false;  // more codes than the lengths allow
      if (per_length[len] != 0) max_length_ = len;
    }
    if (max_length_ > kLongest) return false;
    std::array<std::uint32_t, 16> next_code{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code = (code + per_length[len - 1]) << 1;
      next_code[len] = code;
    }
    const std::size_t size = std::size_t{1} << max_length_;
    std::fill_n(table_.begin(), size, 0);
    for (std::size_t s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      // Codes are sent from their most significant bit, so the table is indexed reversed.
      const std::uint32_t reversed = reverse_bits(next_code[len]++, len);
      const auto entry = static_cast<std::uint16_t>(s << 4 | len);
      for (std::size_t i = reversed; i < size; i += std::size_t{1} << len) table_[i] = entry;
    }
    return true;
  }

  // The next symbol, or -1 for bits that are no code of this table.
  int decode(BitReader& in) const {
    const std::uint16_t entry = table_[in.peek(max_length_)];
    const unsigned len = entry & 15;
    if (len == 0) return -1;
    in.consume(len);
    return entry >> 4;
  }

 private:
  std::array<std::uint16_t, std::size_t{1} << kLongest> table_;
  unsigned max_length_ = 0;
};

constexpr std::array<std::uint8_t, 29> kLengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits{
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

bool read_fixed_codes(Huffman<15>& literals, Huffman<15>& distances) {
  std::array<std::uint8_t, 288> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  std::array<std::uint8_t, 30> distance_lengths;
  distance_lengths.fill(5);
  return literals.build(lengths.data(), lengths.size()) &&
         distances.build(distance_lengths.data(), distance_lengths.size());
}

bool read_dynamic_codes(BitReader& in, Huffman<15>& literals, Huffman<15>& distances) {
  in.refill();
  const unsigned literal_count = in.take(5) + 257;
  const unsigned distance_count = in.take(5) + 1;
  const unsigned code_length_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  std::array<std::uint8_t, 19> code_length_lengths{};
  // Up to 57 bits: refilled for each, since one refill holds only 56 at some alignments.
  for (unsigned i = 0; i < code_length_count; ++i) {
    in.refill();
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  if (in.past_end()) return false;
  Huffman<7> code_lengths;
  if (!code_lengths.build(code_length_lengths.data(), code_length_lengths.size())) return false;

  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    in.refill();
    if (in.past_end()) return false;
    const int symbol = code_lengths.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (i + repeat > total) return false;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  return literals.build(lengths.data(), literal_count) &&
         distances.build(lengths.data() + literal_count, distance_count);
}

// Reads the symbols of one compressed block up to its end-of-block code.
bool skip_symbols(BitReader& in, const Huffman<15>& literals, const Huffman<15>& distances) {
  for (;;) {
    in.refill();
    if (in.past_end()) return false;
    const int symbol = literals.decode(in);
    if (symbol < 0) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    in.consume(kLengthExtraBits[static_cast<std::size_t>(symbol - 257)]);
    const int distance = distances.decode(in);
    if (distance < 0 || distance >= 30) return false;
    in.consume(kDistanceExtraBits[static_cast<std::size_t>(distance)]);
  }
}

}  // namespace

std::optional<std::size_t> unfinish(std::span<std::uint8_t> buffer, std::size_t length) {
  if (length == 0 || length > buffer.size() || buffer.size() - length < kAddedBytes) return std::nullopt;
  BitReader in(buffer.data(), length);
  Huffman<15> literals, distances;
  std::size_t final_block = 0;
  for (;;) {
    in.refill();
    const std::size_t block = in.position();
    const bool final = in.take(1) == 1;
    const unsigned type = in.take(2);
    if (type == 0) {
      in.skip_to_byte_then(0);
      in.refill();
      const std::uint32_t stored = in.take(16);
      if ((in.take(16) ^ 0xFFFF) != stored) return std::nullopt;
      in.skip_to_byte_then(stored);
    } else if (type == 1 || type == 2) {
      const bool read =
          type == 1 ? read_fixed_codes(literals, distances) : read_dynamic_codes(in, literals, distances);
      if (!read || !skip_symbols(in, literals, distances)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.past_end()) return std::nullopt;
    if (final) {
      final_block = block;
      break;
    }
  }
  const std::size_t end = in.position();
  if ((end + 7) / 8 != length) return std::nullopt;  // bytes after the stream

  std::uint8_t* data = buffer.data();
  data[final_block / 8] &= static_cast<std::uint8_t>(~(1u << (final_block % 8)));
  // An empty stored block: a 3-bit header of zeros (not final, stored), zeros up to the byte
  // boundary, then its length 0 and the complement of that.
  if (end % 8 != 0) data[end / 8] &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  std::size_t size = length;
  const std::size_t aligned = (end + 3 + 7) / 8;
  while (size < aligned) data[size++] = 0;
  for (std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) data[size++] = byte;
  return size;
}

}  // namespace ravo::deflate_chain
