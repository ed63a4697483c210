#pragma once

#include <cstdlib>
#include <memory>

namespace basics {

// Room for a read whose size the other side chooses. Fresh pages cost many times more than reading a
// file into them, so a block of an ordinary size is used again.
class ReadBuffer {
 public:
  // Null when there is no memory. Of a large block from calloc, only the pages that are read into count.
  [[nodiscard]] unsigned char* room_for(std::size_t size) {
    if (!block_ || size > size_) {
      size_ = size;
      block_.reset(static_cast<unsigned char*>(std::calloc(size + 1, 1)));
    }
    return block_.get();
  }

  void drop_if_large() {
    constexpr std::size_t kLargestKept = 2 << 20;
    if (size_ > kLargestKept) block_.reset();
  }

 private:
  struct Free {
    void operator()(void* block) const { std::free(block); }
  };

  std::unique_ptr<unsigned char, Free> block_;
  std::size_t size_ = 0;
};

}  // namespace basics
