#pragma once

#include <windows.h>

#include "basics/data_view.h"
#include "win/handle.h"

namespace win {

using GlobalBlock = Owned<HGLOBAL, ClosedBy<GlobalFree>>;

// Keeps a block of global memory locked without owning it. False when the lock failed.
class LockedGlobal {
 public:
  explicit LockedGlobal(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
  LockedGlobal(const LockedGlobal&) = delete;
  LockedGlobal& operator=(const LockedGlobal&) = delete;
  ~LockedGlobal() {
    if (data_) GlobalUnlock(block_);
  }

  explicit operator bool() const { return data_ != nullptr; }
  [[nodiscard]] void* data() const { return data_; }
  [[nodiscard]] basics::ByteView bytes() const {
    return basics::view_of(data_, data_ ? GlobalSize(block_) : 0);
  }

 private:
  HGLOBAL block_;
  void* data_;
};

// Empty when there is no memory, and for no bytes: a movable block of size 0 cannot be locked. The block
// may hold that many zero bytes more, behind the copy.
[[nodiscard]] GlobalBlock copyToHGlobal(basics::ByteView bytes, UINT flags = GMEM_MOVEABLE,
                                        std::size_t zeros_behind = 0);

}  // namespace win
