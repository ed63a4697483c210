#include "clip/clipboard_controller.h"

#include <sstream>

#include "basics/scope_exit.h"
#include "basics/thread_affinity.h"
#include "clip/local_clipboard.h"
#include "clip/remote_clipboard.h"
#include "clip/remote_session.h"
#include "win/boundary.h"

namespace clip {
namespace {

std::error_code no_endpoint() { return make_error_code(std::errc::state_not_recoverable); }

// The endpoints are replaced on the host's thread while other threads route through them, so each use
// takes its own reference.
class ClipboardControllerImpl final : public ClipboardController,
                                      private IRemoteSessionListener,
                                      private ICrossSessionCallbacks {
 public:
  explicit ClipboardControllerImpl(CrossSessionFactory make_cross_session)
      : make_cross_session_(std::move(make_cross_session)) {}

  ~ClipboardControllerImpl() override {
    win::boundary([&] { static_cast<void>(release_endpoints(basics::kNoDeadline)); });
  }

  void set_max_chunk_size(std::uint64_t size) override {
    host_thread_.check();
    if (size == 0) return;
    max_chunk_ = size;
    if (session_) session_->set_max_chunk(size);
  }

  std::error_code start(ByteChannel& channel, const ClipboardControllerConfig& settings) override {
    host_thread_.check();
    static_cast<void>(release_endpoints(basics::kNoDeadline));
    settings_ = settings;
    session_ =
        std::make_unique<RemoteSession>(static_cast<IRemoteSessionListener&>(*this), channel, statistics_);
    set_max_chunk_size(max_chunk_);

    const std::shared_ptr<RemoteClipboard> remote =
        RemoteClipboardFactory(*registry_)
            .create(
                *session_,
                [this](IClipboard&, const ContentPtr& content) { on_remote_clipboard_changed(content); },
                [this](IClipboard&) { on_remote_clipboard_cleared(); });
    remote_.set(remote);
    session_->set_transceiver_callbacks(remote.get());
    return {};
  }

  std::error_code stop() override {
    host_thread_.check();
    std::ostringstream report;
    statistics_.print(report);
    TRACE(Clipboard, JMV_METRICS, report.str());
    const bool released = release_endpoints(std::chrono::steady_clock::now() + win::kHostPatience);
    return released ? std::error_code() : make_error_code(std::errc::timed_out);
  }

 private:
  // All three clipboards are cut off and drained before any is joined, and the host waits for them
  // together. The remote side goes last, because the threads of the other two send through it. The
  // cross-session clipboard stays in place meanwhile, so that a last local copy cannot get around its
  // sharing scope. When a thread is still inside one of them by the deadline, all of them stay.
  [[nodiscard]] bool release_endpoints(basics::Deadline drained_by) {
    const auto cross_session = cross_session_.get();
    const auto local = local_.take();
    const auto remote = remote_.get();
    std::vector<win::StopSteps> parts;
    if (cross_session) parts.push_back(cross_session->stop_steps());
    if (local) parts.push_back(local->stop_steps());
    if (remote) parts.push_back(remote->stop_steps());
    if (!win::stop_in_order(parts, drained_by)) {
      local_.set(local);
      return false;
    }
    cross_session_.set(nullptr);
    if (session_) session_->stop();
    remote_.set(nullptr);
    session_.reset();
    return true;
  }

  void remote_session_open_clipboard(RemoteSession&, std::uint16_t version,
                                     std::shared_ptr<IClipboardConfig> config) override {
    host_thread_.check();
    TRACE(Clipboard, JMV_STARTEND, "version=", version, " configured=", config != nullptr);
    const std::shared_ptr<RemoteClipboard> remote = remote_.get();
    if (!remote) return;

    if (version >= proto::kFormatMappingVersion) remote->set_format_mapping_enabled(true);
    if (version >= proto::kFileTransferVersion) remote->set_file_formats_enabled(true);
    // The configuration keeps the map for the texts that may follow.
    if (config) {
      config->remap_formats(
          [map = remote->host_format_map()](HostFormatId host_id) { return map.to_desktop(host_id); });
    }

    if (!local_.get()) local_.set(make_local_clipboard());
    const std::shared_ptr<ILocalClipboard> local = local_.get();
    if (version >= proto::kCrossSessionVersion) replace_cross_session(*local, config);
    local->set_config(config);
    local->Start();
  }

  std::shared_ptr<ILocalClipboard> make_local_clipboard() {
    return LocalClipboard::make(
        settings_, registry_->file_group_descriptor_id(), registry_->file_contents_id(),
        [this](IClipboard&, const ContentPtr& content) { on_local_clipboard_changed(content); },
        [this](IClipboard&) { on_local_clipboard_cleared(); });
  }

  // The successor serves our pipe before the predecessor lets go of it: in between, the name would be
  // free for anybody to take.
  void replace_cross_session(ILocalClipboard& local, const std::shared_ptr<IClipboardConfig>& config) {
    const auto successor = make_cross_session_(GetCurrentProcessId(), *this, config, settings_);
    const auto predecessor = cross_session_.exchange(successor);
    {
      // Also when the successor cannot start, since a clipboard is stopped only in this way.
      const basics::ScopeExit let_go([&] {
        if (predecessor) win::boundary([&] { static_cast<void>(predecessor->Stop()); });
      });
      successor->Start();
    }
    local.set_reader_factory(
        [weak = std::weak_ptr(successor)](CLIPFORMAT descriptor_format, CLIPFORMAT contents_format) {
          const auto cross_session = weak.lock();
          return cross_session ? cross_session->create_reader(descriptor_format, contents_format) : nullptr;
        });
    local.set_desktop_cut_off([config] { return config && !config->desktop_reaches_session(); });
  }

  void remote_session_close_clipboard(RemoteSession&) override {
    host_thread_.check();
    remote_.set(nullptr);
  }

  // Either a peer or a local application may be the one who waits.
  void remote_session_receiving_data(RemoteSession&, std::uint64_t, std::uint64_t) override {
    host_thread_.check();
    if (const auto cross_session = cross_session_.get()) cross_session->receiving_data();
    if (const auto local = local_.get()) local->receiving_data();
  }

  void on_local_clipboard_changed(const ContentPtr& content) {
    const auto cross_session = cross_session_.get();
    const std::error_code result =
        cross_session ? cross_session->place(content) : place_on(remote_.get(), content);
    TRACE(Clipboard, JMV_INFO, content->formats, " result=", result);
  }

  void on_remote_clipboard_changed(const ContentPtr& content) {
    const auto cross_session = cross_session_.get();
    const std::error_code result =
        cross_session ? cross_session->place(content) : place_on(local_.get(), content);
    TRACE(Clipboard, JMV_INFO, content->formats, " result=", result);
  }

  void on_local_clipboard_cleared() {
    TRACE(Clipboard, JMV_INFO, "the desktop's clipboard is empty");
    if (const auto cross_session = cross_session_.get()) return cross_session->clipboard_cleared(true);
    clear_remote();
  }

  void on_remote_clipboard_cleared() {
    TRACE(Clipboard, JMV_INFO, "the session's clipboard is empty");
    if (const auto cross_session = cross_session_.get()) return cross_session->clipboard_cleared(false);
    clear_local();
  }

  static std::error_code place_on(const std::shared_ptr<IClipboard>& endpoint, const ContentPtr& content) {
    return endpoint ? endpoint->place(content) : no_endpoint();
  }

  void note(const ContentPtr& content) {
    log_content(content);
    if (const auto local = local_.get()) local->note_content_source(content);
  }

  std::error_code place_on_local(const ContentPtr& content) override {
    note(content);
    return place_on(local_.get(), content);
  }

  std::error_code place_on_remote(const ContentPtr& content) override {
    note(content);
    return place_on(remote_.get(), content);
  }

  void fetch_from_remote(FormatId format, DataCallback on_data, ErrorCallback on_error) override {
    if (const auto remote = remote_.get())
      return remote->fetch(format, std::move(on_data), std::move(on_error));
    if (on_error) on_error(format, no_endpoint());
  }

  std::error_code cancel_on_remote(FormatId format) override {
    const auto remote = remote_.get();
    return remote ? remote->cancel(format) : no_endpoint();
  }

  std::error_code clear_remote() override {
    const auto remote = remote_.get();
    return remote ? remote->clear() : no_endpoint();
  }

  std::error_code clear_local() override {
    const auto local = local_.get();
    return local ? local->clear() : no_endpoint();
  }

  void remote_receiving_data() override {
    if (const auto remote = remote_.get()) remote->receiving_data();
  }

  void ignore_owner_process(const win::ProcessLife& process) override {
    if (const auto local = local_.get()) local->set_ignored_owner(process);
  }

  const basics::ThreadAffinity host_thread_;
  const CrossSessionFactory make_cross_session_;
  const std::unique_ptr<ClipboardFormatRegistry> registry_ = create_format_registry_factory()->create();
  ClipboardControllerConfig settings_;
  std::uint64_t max_chunk_ = 0;
  Statistics statistics_;
  std::unique_ptr<RemoteSession> session_;
  basics::Guarded<std::shared_ptr<RemoteClipboard>> remote_;
  basics::Guarded<std::shared_ptr<ILocalClipboard>> local_;
  basics::Guarded<std::shared_ptr<ICrossSessionClipboard>> cross_session_;
};

}  // namespace

std::unique_ptr<ClipboardController> create_clipboard_controller(CrossSessionFactory make_cross_session) {
  return std::make_unique<ClipboardControllerImpl>(std::move(make_cross_session));
}

}  // namespace clip
