#include "legacy/format_cache.h"

#include "trace/trace.h"

namespace {

constexpr std::chrono::milliseconds kWaitWindow{5000};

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
