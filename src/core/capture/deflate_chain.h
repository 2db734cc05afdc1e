// Joining independently compressed raw deflate streams into one, so that the parts of a large
// image can be deflated on several cores at once and still form the single zlib stream a PNG
// holds. libdeflate compresses a whole buffer in one call and always marks its last block
// final, with no way to ask otherwise; a decoder stops at that block. So a finished stream is
// walked block by block (Huffman codes decoded, nothing written out) to find its final block,
// whose final flag is then cleared, and an empty stored block is appended: the stream now ends
// on a byte boundary without ending, exactly as a zlib "sync flush" leaves it, and the next
// part's stream can follow it byte for byte. Each part starts with an empty history, which
// costs a few bytes at the seam and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ravo::deflate_chain {

// Bytes that unfinish() may add after the stream.
inline constexpr std::size_t kAddedBytes = 5;

// `buffer` starts with a complete raw deflate stream of `length` bytes, as libdeflate writes
// it (the padding after the final block zero), and has room for kAddedBytes more. Rewrites it
// to continue into whatever follows; answers the new length, or nothing when the bytes are not
// one complete deflate stream (the buffer is then left as it was).
std::optional<std::size_t> unfinish(std::span<std::uint8_t> buffer, std::size_t length);

}  // namespace ravo::deflate_chain
