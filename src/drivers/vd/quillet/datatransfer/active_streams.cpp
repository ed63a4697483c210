#include "datatransfer/active_streams.h"

#include "trace/trace.h"
#include "win/library.h"

ActiveStreams activeProxyStreams;
ActiveStreams activeLocalStreams;

ActiveStreams::~ActiveStreams() {
  // A release may wait for a thread or for the other side, and at process exit there is neither.
  if (!win::process_is_exiting()) releaseAllActiveStreams();
}

bool ActiveStreams::addToActiveStreams(IStream* stream) {
  const basics::MutexLock lock(mutex_);
  TRACE(DataTransfer, JMV_INFO, stream, " joins ", streams_.size());
  return streams_.insert(stream).second;
}

bool ActiveStreams::removeFromActiveStreams(IStream* stream) {
  const basics::MutexLock lock(mutex_);
  TRACE(DataTransfer, JMV_INFO, stream, " leaves ", streams_.size());
  return streams_.erase(stream) != 0;
}

void ActiveStreams::adopt(win::ComPtr<IStream> stream) {
  if (addToActiveStreams(stream.Get())) stream.Detach();
}

bool ActiveStreams::isActiveStream(IStream* stream) const {
  const basics::MutexLock lock(mutex_);
  return streams_.contains(stream);
}

void ActiveStreams::releaseAllActiveStreams() {
  std::unordered_set<IStream*> streams;
  {
    const basics::MutexLock lock(mutex_);
    streams.swap(streams_);
  }
  for (IStream* stream : streams) stream->Release();
}

win::ComPtr<IStream> ActiveStreams::find(std::uint64_t id) const {
  const basics::MutexLock lock(mutex_);
  const auto found = streams_.find(reinterpret_cast<IStream*>(id));
  return found == streams_.end() ? nullptr : *found;
}

void ActiveStreams::release(std::uint64_t id) {
  auto* stream = reinterpret_cast<IStream*>(id);
  if (removeFromActiveStreams(stream)) stream->Release();
}
