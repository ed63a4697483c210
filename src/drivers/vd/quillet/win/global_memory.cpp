#include "win/global_memory.h"

#include <cstring>

namespace win {

GlobalBlock copyToHGlobal(basics::ByteView bytes, UINT flags) {
  if (bytes.empty() || !bytes.data()) return {};
  GlobalBlock block(GlobalAlloc(flags, bytes.size()));
  if (!block) return {};
  const LockedGlobal locked(block.get());
  if (!locked) return {};
  std::memcpy(locked.data(), bytes.data(), bytes.size());
  return block;
}

}  // namespace win
