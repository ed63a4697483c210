#include "legacy/format_cache.h"

#include "basics/try_lock.h"
#include "trace/trace.h"

namespace {

constexpr std::chrono::milliseconds kWaitWindow{5000};

}  // namespace

CachedHandleObject FormatCache::cacheGetData(clip::FormatId format) {
  auto entry = cache_.with([&](State& cache) { return cache.rendered.extract(format); });
  return entry ? std::move(entry.mapped()) : CachedHandleObject();
}

// One request at a time: they share the event that says the data has come. Another that comes while one
// waits, on this thread while it answers what others send or on any other, fails at once.
CachedHandleObject FormatCache::cacheRequestData(clip::FormatId format) {
  const basics::TryLock one_at_a_time(requesting_);
  if (!one_at_a_time) return {};
  data_arrived_.reset();
  if (!begin_waiting(format)) return {};
  if (!PostMessageW(legacy_window_, WM_RENDERFORMAT, format, 0)) {
    end_waiting();
    return {};
  }

  const HANDLE events[] = {data_arrived_.get(), cancelled_.get()};
  const std::optional<std::size_t> outcome = win::wait_while_progressing(events, kWaitWindow, progress_);
  end_waiting();
  TRACE(Clipboard, JMV_INFO, "format=", format, " outcome=", outcome.value_or(std::size(events)));
  return outcome == 0 ? cacheGetData(format) : CachedHandleObject();
}

bool FormatCache::take_request(clip::FormatId format) {
  return cache_.with([&](State& cache) {
    if (cache.awaited != format || cache.asked) return false;
    cache.asked = true;
    return true;
  });
}

// Nobody else is woken: a request that is about to be made must not take this for its answer. A reply of
// another format answers some other request, or none: it may be the late answer to one that was given up.
void FormatCache::updateClipboard(RenderedFormats rendered) {
  // What this displaces, or what nobody waits for, is left in the argument and released outside the lock.
  const bool awaited = cache_.with([&](State& cache) {
    if (!cache.awaited || (!rendered.empty() && !rendered.contains(*cache.awaited))) return false;
    cache.rendered.swap(rendered);
    cache.rendered.merge(rendered);
    data_arrived_.set();
    return true;
  });
  if (!awaited) TRACE(Clipboard, JMV_WARNING, "an answer that nobody waits for");
}

// The cancel and the start of a request are one step apart, so that no request outlives the copy it was
// made for while its reply is still taken.
bool FormatCache::begin_waiting(clip::FormatId format) {
  return cache_.with([&](State& cache) {
    if (cancelled_.is_set()) return false;
    cache.awaited = format;
    cache.asked = false;
    return true;
  });
}

void FormatCache::end_waiting() {
  cache_.with([](State& cache) { cache.awaited.reset(); });
}

void FormatCache::cancel() {
  cache_.with([&](State& cache) {
    cache.awaited.reset();
    cancelled_.set();
  });
}

void FormatCache::clear() {
  // Released here, outside the lock.
  const RenderedFormats released =
      cache_.with([](State& cache) { return std::exchange(cache.rendered, {}); });
}

void FormatCache::reset() {
  clear();
  data_arrived_.reset();
  cancelled_.reset();
}
