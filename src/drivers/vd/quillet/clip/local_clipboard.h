#pragma once

#include <atomic>
#include <optional>

#include "basics/gate.h"
#include "basics/guarded.h"
#include "basics/thread_affinity.h"
#include "basics/thread_safety.h"
#include "clip/clipboard.h"
#include "clip/clipboard_listener.h"
#include "clip/delayed_rendering.h"
#include "clip/ole_api.h"
#include "datatransfer/clipboard_marks.h"
#include "win/clipboard.h"
#include "win/clipboard_offer.h"
#include "win/library_thread.h"
#include "win/process_image.h"

namespace clip {

class ILocalClipboard : public IClipboard {
 public:
  virtual void set_config(std::shared_ptr<IClipboardConfig> config) = 0;
  // Says whose files the host will be asking for, before the content is offered to it.
  virtual void note_content_source(const ContentPtr& content) = 0;
  virtual void set_reader_factory(ReaderMaker maker) = 0;
  // Says, whenever the host asks for the desktop's files, whether the sharing scope forbids that.
  virtual void set_desktop_cut_off(std::function<bool()> cut_off) = 0;
  // Copies by this process are not reported, and those of a later process with its id are.
  virtual void set_ignored_owner(const win::ProcessLife& process) = 0;

  // On the host's thread. Either may be repeated, but there is no Start after Stop.
  // Once Stop has returned no change is reported, but a fetch that an application holds up may still end.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // What Stop does, for an owner that stops more than this at once. Nothing once they have been taken
  // to the end.
  [[nodiscard]] virtual win::StopSteps stop_steps() = 0;
};

// The Windows clipboard. It has two apartments: the listener's puts content there and serves it, and a
// second one reads what others put there, so that a slow application never holds up a notification.
class LocalClipboard final : public ILocalClipboard {
 public:
  struct Dependencies {
    std::unique_ptr<IClipboardListener> listener;
    std::shared_ptr<const codecs::DataTransferCodecFactory> codecs = codecs::CreateDataTransferCodecFactory();
    std::unique_ptr<OleApi> ole = std::make_unique<OleApi>();
    std::unique_ptr<IWindowsApi> windows = std::make_unique<IWindowsApi>();
  };

  // The two callbacks run on the reading thread, inside the re-entry guard.
  static std::shared_ptr<LocalClipboard> make(const ClipboardControllerConfig& config,
                                              FormatId descriptor_format, FormatId contents_format,
                                              ContentCallback on_changed, ClearedCallback on_cleared);

  LocalClipboard(const ClipboardControllerConfig& config, FormatId descriptor_format,
                 FormatId contents_format, ContentCallback on_changed, ClearedCallback on_cleared,
                 Dependencies dependencies);
  ~LocalClipboard() override;

  ClipboardType clipboard_type() const override { return ClipboardType::Local; }
  std::error_code place(ContentPtr content) override;
  void fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) override;
  std::error_code cancel(FormatId format) override { return rendering_->cancel(format); }
  std::error_code clear() override;
  void receiving_data() override { rendering_->receiving_data(); }
  ContentPtr content() const override EXCLUDES(mutex_);

  void set_config(std::shared_ptr<IClipboardConfig> config) override {
    rendering_->set_config(std::move(config));
  }
  void note_content_source(const ContentPtr& content) override;
  void set_reader_factory(ReaderMaker maker) override { stream_handler_.set_reader_maker(std::move(maker)); }
  void set_desktop_cut_off(std::function<bool()> cut_off) override {
    stream_handler_.set_desktop_cut_off(std::move(cut_off));
  }
  void set_ignored_owner(const win::ProcessLife& process) override { ignored_owner_.set(process); }
  void Start() override;
  void Stop() override;
  win::StopSteps stop_steps() override;

 private:
  class FetchAnswer;

  [[nodiscard]] win::StopSteps stopping();
  [[nodiscard]] std::error_code replace_offer(std::function<HRESULT()> replacement);

  // On the listener thread.
  [[nodiscard]] HRESULT promise(const ContentPtr& content) EXCLUDES(mutex_);
  [[nodiscard]] HRESULT empty_clipboard(std::chrono::milliseconds timeout);
  [[nodiscard]] HRESULT set_clipboard(IDataObject* object, std::chrono::milliseconds timeout);
  void withdraw_own_content();
  void handle_clipboard_update();
  void look_again_later();

  // On the reading thread.
  void forward_handle_clipboard_update() EXCLUDES(mutex_);
  void read_again_later();
  [[nodiscard]] std::error_code read_format(FetchAnswer& answer);
  [[nodiscard]] std::optional<SendableClipboard> look_at_offer() const EXCLUDES(mutex_);
  void set_being_read(std::shared_ptr<FetchAnswer> answer) EXCLUDES(reading_mutex_);

  [[nodiscard]] DWORD owner_process() const;
  [[nodiscard]] bool is_ignored(DWORD owner) const;
  // On any thread.
  [[nodiscard]] bool reading_is_stuck() const EXCLUDES(reading_mutex_);
  // Whether the clipboard is still the one that was read last.
  [[nodiscard]] bool read_already() const EXCLUDES(mutex_);

  const basics::ThreadAffinity host_thread_;
  const basics::ThreadAffinity listener_thread_{basics::ThreadAffinity::Bind::ToFirstCheck};
  const ClipboardControllerConfig config_;
  const ContentCallback on_changed_;
  const ClearedCallback on_cleared_;
  const Dependencies with_;
  const ClipboardMarks marks_;
  // An application is waited for as long as the session is.
  const std::chrono::milliseconds read_patience_;
  const std::shared_ptr<DelayedRendering> rendering_;
  PyxStreamHandler stream_handler_;
  basics::Guarded<win::ProcessLife> ignored_owner_;
  std::atomic<bool> stopped_{false};
  basics::Gate callbacks_;

  mutable basics::Mutex mutex_;
  ContentPtr content_ GUARDED_BY(mutex_);
  // The number that the clipboard had when it was last read; none before that.
  std::optional<DWORD> content_sequence_ GUARDED_BY(mutex_);
  win::OwnClipboardChanges own_changes_{*with_.windows};
  // The session's side fails the fetch of a paste whose copy it has moved on from.
  win::ClipboardOffer offer_{
      [this](MessageThread::Task task) { return with_.listener->post(std::move(task)); }, {}};

  // The listener thread's own.
  bool changed_while_setting_ = false;
  bool looking_again_ = false;

  // A change waits on the reading thread, which has not begun to look at the clipboard for it.
  std::atomic<bool> reading_queued_{false};
  win::OleInitializer reading_apartment_;
  MessageThread reading_thread_;
  // The fetch whose read is under way.
  mutable basics::Mutex reading_mutex_;
  std::shared_ptr<FetchAnswer> being_read_ GUARDED_BY(reading_mutex_);
};

}  // namespace clip
