#include "legacy/format_cache.h"

#include "basics/try_lock.h"
#include "trace/trace.h"

namespace {

constexpr std::chrono::milliseconds kWaitWindow{5000};

}  // namespace

CachedHandleObject FormatCache::cacheGetData(clip::FormatId format) {
  auto entry = cache_.with([&](RenderedFormats& cache) { return cache.extract(format); });
  return entry ? std::move(entry.mapped()) : CachedHandleObject();
}

// One request at a time: they share the event that says the data has come. Another that comes while one
// waits, on this thread while it answers what others send or on any other, fails at once.
CachedHandleObject FormatCache::cacheRequestData(clip::FormatId format) {
  const basics::TryLock one_at_a_time(requesting_);
  if (!one_at_a_time || cancelled_.is_set()) return {};
  data_arrived_.reset();
  if (!PostMessageW(legacy_window_, WM_RENDERFORMAT, format, 0)) return {};

  const HANDLE events[] = {data_arrived_.get(), cancelled_.get()};
  const std::optional<std::size_t> outcome = win::wait_while_progressing(events, kWaitWindow, progress_);
  TRACE(Clipboard, JMV_INFO, "format=", format, " outcome=", outcome.value_or(std::size(events)));
  return outcome == 0 ? cacheGetData(format) : CachedHandleObject();
}

void FormatCache::updateClipboard(RenderedFormats rendered) {
  // What this displaces is left in the argument, and released outside the lock.
  cache_.with([&](RenderedFormats& cache) {
    cache.swap(rendered);
    cache.merge(rendered);
  });
  data_arrived_.set();
}

void FormatCache::reset() {
  clear();
  data_arrived_.reset();
  cancelled_.reset();
}
