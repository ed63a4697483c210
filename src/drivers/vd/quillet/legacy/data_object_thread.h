#pragma once

#include <memory>
#include <optional>

#include "basics/guarded.h"
#include "basics/thread_affinity.h"
#include "datatransfer/remote_files.h"
#include "legacy/clipboard_data_object.h"
#include "legacy/format_cache.h"
#include "win/clipboard.h"
#include "win/clipboard_offer.h"
#include "win/hidden_window.h"
#include "win/library_thread.h"
#include "win/message_thread.h"

// The OLE apartment that holds the host's content on the Windows clipboard. The host's thread starts it and
// hands it content; isZemClipboard and the cache may be used from any thread, and stop from whichever ends
// the driver's threads.
//
// Content reaches the thread as a task. A window message could be sent by any process on the desktop.
class DataObjectThread final : private win::OleInitializer {
 public:
  // The thread sets the clipboard through those changes, which tell its content from everybody else's.
  explicit DataObjectThread(std::shared_ptr<win::OwnClipboardChanges> own_changes)
      : own_changes_(std::move(own_changes)) {}
  ~DataObjectThread() override { static_cast<void>(win::stop_in_order({stop_steps()})); }

  [[nodiscard]] bool StartDataObjectThread(HWND legacy_window);
  // Ends a paste that waits, takes our content off the clipboard and ends the thread. They may be repeated.
  [[nodiscard]] win::StopSteps stop_steps();

  // Both end a paste that is waiting for the old content, and wait a while for the thread.
  void setNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files);
  void emptyClipboard();
  // For content that the host has moved on from without offering any: a paste that waits for it fails, and
  // so does every later one from its data object.
  void end_offer();
  // Ends the placing of the host's content, waiting that long for one that is under way, which may still
  // put the content on the clipboard. False when it still runs, and then placing goes on as before.
  [[nodiscard]] bool stop_placing_within(std::chrono::milliseconds patience) {
    return offer_.stop_within(patience);
  }

  // Whether the clipboard is as this driver left it.
  [[nodiscard]] bool isZemClipboard() const;
  // Whether the thread is setting the clipboard now, which decides isZemClipboard only afterwards.
  [[nodiscard]] bool setting() const { return own_changes_->setting(); }

  // From a successful start on.
  [[nodiscard]] FormatCache& cache() const { return *cache_; }

 private:
  bool initialize() override;
  void uninitialize() override;

  void withdraw();
  [[nodiscard]] HRESULT onSetNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files);
  [[nodiscard]] HRESULT set_clipboard(IDataObject* object, std::chrono::milliseconds patience);
  // False when our content is still there.
  bool empty_if_ours(std::chrono::milliseconds patience);

  const basics::ThreadAffinity host_thread_;
  std::shared_ptr<FormatCache> cache_;
  std::optional<win::HiddenWindow> window_;  // The thread's own.
  std::atomic<HWND> legacy_window_{nullptr};
  std::atomic<DWORD> thread_id_{0};
  // OLE's window on this thread owns our content.
  const std::shared_ptr<win::OwnClipboardChanges> own_changes_;
  win::MessageThread thread_{std::chrono::seconds(10)};
  // A paste that waits for the host's content waits in the cache.
  win::ClipboardOffer offer_{[this](win::MessageThread::Task task) { return thread_.post(std::move(task)); },
                             {.end_pastes =
                                  [this] {
                                    if (cache_) cache_->cancel();
                                  },
                              .begin_replacing = [this] { cache_->reset(); }}};
};
