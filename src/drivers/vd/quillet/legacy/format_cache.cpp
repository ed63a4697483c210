#include "legacy/format_cache.h"

#include "trace/trace.h"

namespace {

constexpr DWORD kWaitWindowMs = 5000;

}  // namespace

CachedHandleObject FormatCache::cacheGetData(clip::FormatId format) {
  auto entry = cache_.with([&](RenderedFormats& cache) { return cache.extract(format); });
  return entry ? std::move(entry.mapped()) : CachedHandleObject();
}

CachedHandleObject FormatCache::cacheRequestData(clip::FormatId format) {
  if (cancelled_.is_set()) return {};
  data_arrived_.reset();
  if (!PostMessageW(legacy_window_, WM_RENDERFORMAT, format, 0)) return {};

  const HANDLE events[] = {data_arrived_.get(), cancelled_.get()};
  DWORD outcome = WAIT_TIMEOUT;
  std::uint32_t progress_before = 0;
  do {
    progress_before = progress_;
    outcome = WaitForMultipleObjects(std::size(events), events, FALSE, kWaitWindowMs);
  } while (outcome == WAIT_TIMEOUT && progress_ != progress_before);

  TRACE(Clipboard, JMV_INFO, "format=", format, " outcome=", outcome);
  return outcome == WAIT_OBJECT_0 ? cacheGetData(format) : CachedHandleObject();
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
