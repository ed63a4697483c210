#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

namespace basics {

// Room for a read whose size the other side chooses. The block grows with what is read into it, never
// by what was asked for alone. Fresh pages cost many times more than reading a file into them, so a
// block of an ordinary size is used again.
class ReadBuffer {
 public:
  enum class Filled { Read, ReadFailed, OutOfMemory };

  // Reads up to count bytes behind the first head bytes of the block, through read(destination, size,
  // got), which gives false for a failure and fewer bytes than asked for only at the end. Every byte up
  // to count is read, since to most readers a short read is the end. The bytes read go into size.
  template <typename Read>
  [[nodiscard]] Filled fill(std::size_t head, std::size_t count, std::size_t& size, Read read) {
    constexpr std::size_t kFirstPiece = 64 << 10;
    size = 0;
    if (!reserve(head + std::min(count, std::max(kFirstPiece, size_ - std::min(size_, head))))) {
      return Filled::OutOfMemory;
    }
    while (size < count) {
      if (head + size == size_ && !reserve(head + size + std::min(count - size, size)))
        return Filled::OutOfMemory;
      const std::size_t piece = std::min(count - size, size_ - head - size);
      std::size_t got = 0;
      if (!read(block_.get() + head + size, piece, got) || got > piece) return Filled::ReadFailed;
      size += got;
      if (got < piece) break;
    }
    return Filled::Read;
  }

  [[nodiscard]] unsigned char* data() const { return block_.get(); }
  [[nodiscard]] std::span<unsigned char> block() const { return {block_.get(), size_}; }

  void drop_if_large() {
    constexpr std::size_t kLargestKept = 2 << 20;
    if (size_ > kLargestKept) {
      block_.reset();
      size_ = 0;
    }
  }

 private:
  struct Free {
    void operator()(void* block) const { std::free(block); }
  };

  // Keeps what the block holds.
  [[nodiscard]] bool reserve(std::size_t size) {
    if (block_ && size <= size_) return true;
    void* const grown = std::realloc(block_.get(), std::max<std::size_t>(size, 1));
    if (!grown) return false;
    static_cast<void>(block_.release());
    block_.reset(static_cast<unsigned char*>(grown));
    size_ = size;
    return true;
  }

  std::unique_ptr<unsigned char, Free> block_;
  std::size_t size_ = 0;
};

}  // namespace basics
