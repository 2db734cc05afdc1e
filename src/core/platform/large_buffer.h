// A byte buffer for whole-screen images. Pages are mapped lazily and, for large sizes, asked
// to be huge pages: touching fresh memory page by page costs more than filtering a 4K frame,
// and with 2 MB pages a first capture costs little more than a repeated one. Growing discards
// the contents (nothing needs them kept) and shrinking keeps the mapping for the next frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravo {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Makes the buffer `size` bytes long. Contents are unspecified afterwards when it grew past
  // its capacity; throws std::bad_alloc when the memory cannot be mapped.
  void resize(std::size_t size);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> bytes() { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Writes to every page of the buffer once, so that the kernel maps them all now rather than
// one fault at a time in a later loop that wants to be fast.
void touch_pages(LargeBuffer& buffer);

}  // namespace ravo
