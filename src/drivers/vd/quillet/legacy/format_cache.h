#pragma once

#include <atomic>
#include <optional>

#include "basics/guarded.h"
#include "legacy/format_conversion.h"
#include "win/handle.h"

// Where the host's render replies wait for the application that asked. The host's thread fills it and
// data objects, which share it and may outlive the driver, take from it. A handle is handed out once.
// Only a reply that comes while a request waits, and carries its format, is kept: one that comes later may
// answer a copy that has been replaced since, and its data must not pass for the new copy's.
class FormatCache {
 public:
  // Render requests are posted to that window.
  explicit FormatCache(HWND legacy_window) : legacy_window_(legacy_window) {}

  // Either is empty when there is no data. The second asks the host, and waits while its reply arrives.
  [[nodiscard]] CachedHandleObject cacheGetData(clip::FormatId format);
  [[nodiscard]] CachedHandleObject cacheRequestData(clip::FormatId format);

  // Whether a request waits for a reply, which is worth reading only then.
  [[nodiscard]] bool awaited() {
    return cache_.with([](const State& cache) { return cache.awaited.has_value(); });
  }
  // On the window's thread, which any process may send WM_RENDERFORMAT: true only for the format that a
  // request waits for and has not yet asked the host for. That request counts as asked from then on.
  [[nodiscard]] bool take_request(clip::FormatId format);
  // Wakes the requester when the reply carries its format, or when it carries nothing, which is a failure.
  void updateClipboard(RenderedFormats rendered);
  void onNewDataArriving() { ++progress_; }

  // From cancel until reset every request fails at once, which frees the data-object thread.
  void cancel();
  void reset();
  void clear();

 private:
  struct State {
    RenderedFormats rendered;
    // The format of the request that is waited for.
    std::optional<clip::FormatId> awaited;
    // Whether the host has been asked for it.
    bool asked = false;
  };

  // False when the request is not to be made.
  [[nodiscard]] bool begin_waiting(clip::FormatId format);
  void end_waiting();

  const HWND legacy_window_;
  basics::Guarded<State> cache_;
  const win::Event data_arrived_{win::Event::Reset::Automatic};
  const win::Event cancelled_{win::Event::Reset::Manual};
  std::atomic<std::uint32_t> progress_{0};
  std::atomic<bool> requesting_{false};
};
