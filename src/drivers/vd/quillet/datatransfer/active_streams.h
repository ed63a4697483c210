#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "basics/thread_safety.h"
#include "win/com_object.h"

// A set of streams that are in use elsewhere, which owns one reference to each. Any thread may use it;
// streams are released outside the lock.
class ActiveStreams {
 public:
  ActiveStreams() = default;
  ~ActiveStreams();

  // These two neither take a reference nor release one. They return whether the set changed.
  bool addToActiveStreams(IStream* stream);
  bool removeFromActiveStreams(IStream* stream);

  // Adds the stream with a reference of the set's own.
  void adopt(win::ComPtr<IStream> stream);
  [[nodiscard]] bool isActiveStream(IStream* stream) const;
  void releaseAllActiveStreams();

  // A stream's id is its address, but an id from outside is only compared until it has been found.
  [[nodiscard]] win::ComPtr<IStream> find(std::uint64_t id) const;
  void release(std::uint64_t id);

 private:
  mutable basics::Mutex mutex_;
  std::unordered_set<IStream*> streams_ GUARDED_BY(mutex_);
};

// The legacy driver's proxies of remote files, in the hands of applications.
extern ActiveStreams activeProxyStreams;
// Local files opened by the file reader delegates, until the legacy driver closes.
extern ActiveStreams activeLocalStreams;
