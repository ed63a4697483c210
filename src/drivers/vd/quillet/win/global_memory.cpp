#include "win/global_memory.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace win {

GlobalBlock copyToHGlobal(basics::ByteView bytes, UINT flags, std::size_t zeros_behind) {
  if (bytes.empty() || !bytes.data() || zeros_behind > SIZE_MAX - bytes.size()) return {};
  GlobalBlock block(GlobalAlloc(flags, bytes.size() + zeros_behind));
  if (!block) return {};
  const LockedGlobal locked(block.get());
  if (!locked) return {};
  const std::span<unsigned char> room(static_cast<unsigned char*>(locked.data()),
                                      bytes.size() + zeros_behind);
  std::memcpy(room.data(), bytes.data(), bytes.size());
  if (zeros_behind != 0) std::memset(room.subspan(bytes.size()).data(), 0, zeros_behind);
  return block;
}

}  // namespace win
