#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "basics/gate.h"
#include "basics/thread_affinity.h"
#include "basics/thread_safety.h"
#include "basics/try_lock.h"
#include "clip/clipboard.h"
#include "clip/format_registry.h"
#include "clip/host_client_format_map.h"
#include "clip/transceiver.h"
#include "win/clipboard.h"
#include "win/library_thread.h"

namespace clip {

// The remote session's clipboard. Its state is under one lock, which is released before anything is
// called. The owner stops the other endpoints before it releases this one or its transceiver.
class RemoteClipboard final : public IClipboard, public ITransceiverCallbacks {
 public:
  RemoteClipboard(ClipboardMessageTransceiver& transceiver, ClipboardFormatRegistry& registry,
                  ContentCallback on_content, ClearedCallback on_cleared);
  ~RemoteClipboard() override;

  ClipboardType clipboard_type() const override { return ClipboardType::Remote; }
  std::error_code place(ContentPtr content) override;
  void fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) override EXCLUDES(mutex_);
  std::error_code cancel(FormatId format) override EXCLUDES(mutex_);
  std::error_code clear() override;
  void receiving_data() override {}
  ContentPtr content() const override EXCLUDES(mutex_);

  // Cut off and drained, no answer of a local read reaches the transceiver any more.
  [[nodiscard]] win::StopSteps stop_steps() const;

  void set_file_formats_enabled(bool enabled) EXCLUDES(mutex_);
  void set_format_mapping_enabled(bool enabled) EXCLUDES(mutex_);
  [[nodiscard]] HostClientFormatMap host_format_map() const EXCLUDES(mutex_);

  void on_place(const HostFormatList& host_ids) override;
  void on_place_failure(bool cleared) override;
  void on_render(HostFormatId host_id) override;
  void on_register_format(const proto::FormatNames& names) override;
  void on_render_reply(const proto::FormatData& data) override;
  void on_render_failure(bool detail) override;
  void on_render_reply_lost(std::optional<HostFormatId> first) override;
  void on_turn() override;

 private:
  // A render request of ours that the host has not answered.
  struct PendingFetch : OpenFetch {
    HostFormatId host_id{};
    std::uint64_t serial = 0;
  };

  // A render request of the host, and the content that it asked of.
  struct Render {
    HostFormatId host_id{};
    ContentPtr asked_of;
  };

  // A render request of the host that another endpoint is reading the data for. Whoever sets answered
  // answers the host.
  struct LocalFetch {
    std::weak_ptr<IClipboard> server;
    FormatId format = 0;
    std::shared_ptr<std::atomic<bool>> answered;
  };

  struct FileFormatPair {
    HostFormatId host_id;
    FormatId client_id;
  };

  void place_kept();
  void place(const HostFormatList& host_ids);
  [[nodiscard]] HostFormatList offer_for(const ClipboardContent& content);
  void serve(std::optional<Render> render);
  [[nodiscard]] bool serve_render(const Render& render);
  [[nodiscard]] std::optional<Render> next_waiting() EXCLUDES(mutex_);
  void fetch_local_format(const std::shared_ptr<IClipboard>& server, FormatId format) EXCLUDES(mutex_);
  void end_local_fetch(const std::shared_ptr<std::atomic<bool>>& answered) EXCLUDES(mutex_);
  // True when the host is still to hear that the read is over.
  [[nodiscard]] bool cancel_local_fetch() EXCLUDES(mutex_);
  // Of a reply that holds the formats for which the function gives true.
  [[nodiscard]] bool answers_only_given_up_request(const std::function<bool(HostFormatId)>& holds)
      EXCLUDES(mutex_);
  [[nodiscard]] std::optional<PendingFetch> take_pending() EXCLUDES(mutex_);
  [[nodiscard]] std::optional<PendingFetch> take_unsent(std::uint64_t serial) EXCLUDES(mutex_);
  // With the lock held.
  [[nodiscard]] std::optional<PendingFetch> give_up_pending(std::optional<PendingFetch> successor)
      REQUIRES(mutex_);
  ContentPtr replace_content(ContentPtr content, bool only_own = false) EXCLUDES(mutex_);
  [[nodiscard]] HostFormatId to_host(FormatId client_id) const EXCLUDES(mutex_);
  [[nodiscard]] FormatId to_client(HostFormatId host_id) const EXCLUDES(mutex_);

  // The thread of the transceiver's callbacks.
  const basics::ThreadAffinity host_thread_;
  ClipboardMessageTransceiver& transceiver_;
  ClipboardFormatRegistry& registry_;
  const ContentCallback on_content_;
  const ClearedCallback on_cleared_;

  // Shared with the answers to local fetches, which may come after this endpoint is gone.
  const std::shared_ptr<basics::Gate> answers_ = std::make_shared<basics::Gate>();
  // The host's newest list that the clipboard guard turned away, and what asks for its turn.
  win::KeptWhileBusy<HostFormatList> kept_list_;
  std::shared_ptr<const basics::BellLock::Bell> bell_;

  mutable basics::Mutex mutex_;
  ContentPtr content_ GUARDED_BY(mutex_);
  HostClientFormatMap map_ GUARDED_BY(mutex_);
  std::optional<PendingFetch> pending_ GUARDED_BY(mutex_);
  std::uint64_t fetches_ GUARDED_BY(mutex_) = 0;
  // Host ids of requests that the host may still answer.
  std::set<HostFormatId> given_up_ GUARDED_BY(mutex_);
  std::optional<LocalFetch> local_fetch_ GUARDED_BY(mutex_);
  // While one request is served, those that come wait their turn, so that the answers keep the host's order.
  bool serving_ GUARDED_BY(mutex_) = false;
  std::deque<Render> waiting_ GUARDED_BY(mutex_);
  bool file_formats_enabled_ GUARDED_BY(mutex_) = true;
  std::optional<FileFormatPair> file_format_ GUARDED_BY(mutex_);
};

class RemoteClipboardFactory {
 public:
  explicit RemoteClipboardFactory(ClipboardFormatRegistry& registry) : registry_(registry) {}

  [[nodiscard]] std::shared_ptr<RemoteClipboard> create(ClipboardMessageTransceiver& transceiver,
                                                        ContentCallback on_content,
                                                        ClearedCallback on_cleared) const {
    return std::make_shared<RemoteClipboard>(transceiver, registry_, std::move(on_content),
                                             std::move(on_cleared));
  }

 private:
  ClipboardFormatRegistry& registry_;
};

}  // namespace clip
