/*
 * Backs a byte buffer with a private anonymous mapping. resize either changes the size within the
 * present capacity or replaces the mapping with a new one. Moves hand the mapping over and leave
 * the source empty, so only one object unmaps it.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace ravo {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void LargeBuffer::resize(std::size_t size) {
  if (size <= capacity_) {
    size_ = size;
    return;
  }
  // Unmapping first keeps old and new from taking memory together; if mmap then fails, the buffer
  // is left empty.
  release();
  const bool huge = size >= kHugePage;
  // Room to start on a huge-page boundary, which the kernel needs to back it with huge pages.
  const std::size_t length = huge ? size + kHugePage : size;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapping);
  if (huge) {
    auto address = reinterpret_cast<std::uintptr_t>(start);
    // Distance to the next boundary, 0 when already on one: a start 0x1000 past it moves up
    // 0x1FF000, less than the spare 2 MB, so `size` bytes still fit.
    start += (kHugePage - address % kHugePage) % kHugePage;
#ifdef MADV_HUGEPAGE
    ::madvise(start, size, MADV_HUGEPAGE);
#endif
  }
  mapping_ = mapping;
  mapped_ = length;
  data_ = start;
  capacity_ = size;
  size_ = size;
}

void LargeBuffer::release() {
  // Needs mapping_ and mapped_, since data_ may lie past the mapping's start.
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  data_ = nullptr;
  mapped_ = capacity_ = size_ = 0;
}

void touch_pages(LargeBuffer& buffer) {
  constexpr std::size_t kPage = 4096;
  // Overwrites the first byte of each page, so it belongs before the buffer is filled.
  for (std::size_t at = 0; at < buffer.size(); at += kPage) buffer.data()[at] = 0;
}

}  // namespace ravo
