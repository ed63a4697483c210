#include "legacy/data_object_thread.h"

#include "legacy/clipboard_data_object.h"
#include "win/clipboard.h"
#include "win/library.h"
#include "win/library_thread.h"

namespace {

constexpr wchar_t kClassName[] = L"ClipDataObject";

std::optional<LRESULT> DataObjectWndProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return std::nullopt;
}

}  // namespace

bool DataObjectThread::StartDataObjectThread(HWND legacy_window) {
  host_thread_.check();
  legacy_window_ = legacy_window;
  cache_ = std::make_shared<FormatCache>(legacy_window);
  return thread_.start(this) && thread_id_ != 0;
}

win::StopSteps DataObjectThread::stop_steps() {
  return {
      .cut_off =
          [this] {
            offer_.stop();
            offer_.end();
          },
      .withdraw = [this] { static_cast<void>(thread_.invoke([this] { withdraw(); })); },
      .join =
          [this] {
            thread_.stop();
            thread_.join();
          },
  };
}

bool DataObjectThread::initialize() {
  if (!OleInitializer::initialize()) return false;
  own_changes_->set_apartment(legacy_window_);
  window_.emplace(
      win::HiddenWindow::Description{kClassName, win::this_library(), kClassName, WS_EX_TRANSPARENT},
      DataObjectWndProc);
  if (window_->get()) thread_id_ = GetCurrentThreadId();
  return thread_id_ != 0;
}

// The cache stays cancelled, for the data objects that applications still hold.
void DataObjectThread::withdraw() {
  offer_.take_back([this] { return empty_if_ours(win::kClipboardRetryPause); });
  cache_->clear();
}

void DataObjectThread::uninitialize() {
  window_.reset();
  thread_id_ = 0;
  OleInitializer::uninitialize();
}

void DataObjectThread::setNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files) {
  host_thread_.check();
  static_cast<void>(offer_.replace([this, offer = std::move(offer), files = std::move(remote_files)] {
    return onSetNewClipboard(offer, files);
  }));
}

void DataObjectThread::emptyClipboard() {
  host_thread_.check();
  static_cast<void>(offer_.replace([this] { return empty_if_ours(win::kEmptyingPatience) ? S_OK : E_FAIL; }));
}

void DataObjectThread::end_offer() {
  host_thread_.check();
  offer_.end();
}

HRESULT DataObjectThread::onSetNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files) {
  const auto object = win::make_com<ClipboardDataObject>(std::move(offer), cache_, std::move(remote_files));
  offer_.hold(object);
  const HRESULT result = set_clipboard(object.Get(), win::kPlacingPatience);
  if (SUCCEEDED(result)) object->set_sequence_number(GetClipboardSequenceNumber());
  return result;
}

bool DataObjectThread::empty_if_ours(std::chrono::milliseconds patience) {
  return !isZemClipboard() || SUCCEEDED(set_clipboard(nullptr, patience));
}

HRESULT DataObjectThread::set_clipboard(IDataObject* object, std::chrono::milliseconds patience) {
  const HRESULT result = own_changes_->set([&] {
    return win::retry_while_clipboard_busy(
        win::attempts_within(patience), [&] { return OleSetClipboard(object); },
        [](HRESULT each) { return SUCCEEDED(each); });
  });
  TRACE(Clipboard, JMV_INFO, "object=", object, " hr=", trace::Hex(result));
  return result;
}

bool DataObjectThread::isZemClipboard() const { return own_changes_->made_by_us(); }
