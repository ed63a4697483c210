#include "legacy/data_object_thread.h"

#include "legacy/clipboard_data_object.h"

namespace {

constexpr wchar_t kClassName[] = L"ClipDataObject";

std::optional<LRESULT> DataObjectWndProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return std::nullopt;
}

}  // namespace

bool DataObjectThread::StartDataObjectThread(HWND legacy_window) {
  legacy_window_ = legacy_window;
  cache_ = std::make_shared<FormatCache>(legacy_window);
  return thread_.start(this) && thread_id_ != 0;
}

void DataObjectThread::stop() {
  // The cache stays cancelled, for the data objects that applications still hold.
  if (cache_) cache_->cancel();
  thread_.stop();
  thread_.join();
}

bool DataObjectThread::initialize() {
  if (!OleInitializer::initialize()) return false;
  window_.emplace(
      win::HiddenWindow::Description{kClassName, win::this_library(), kClassName, WS_EX_TRANSPARENT},
      DataObjectWndProc);
  if (window_->get()) thread_id_ = GetCurrentThreadId();
  return thread_id_ != 0;
}

void DataObjectThread::uninitialize() {
  emptyIfOurs();
  cache_->clear();
  window_.reset();
  thread_id_ = 0;
  OleInitializer::uninitialize();
}

HRESULT DataObjectThread::setNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files) {
  cache_->cancel();
  return win::com_call_on(thread_,
                          [&] { return onSetNewClipboard(std::move(offer), std::move(remote_files)); });
}

HRESULT DataObjectThread::onSetNewClipboard(RemoteOffer offer, clip::RemoteFiles remote_files) {
  cache_->reset();
  const auto object = win::make_com<ClipboardDataObject>(std::move(offer), cache_, std::move(remote_files));
  const HRESULT result = setClipboard(object.Get());
  if (SUCCEEDED(result)) object->set_sequence_number(GetClipboardSequenceNumber());
  return result;
}

void DataObjectThread::emptyClipboard() {
  cache_->cancel();
  static_cast<void>(thread_.invoke([&] {
    emptyIfOurs();
    cache_->reset();
  }));
}

void DataObjectThread::emptyIfOurs() {
  if (isZemClipboard()) static_cast<void>(setClipboard(nullptr));
}

// The number is read before the check, so that it can never be that of a user's copy made just after ours.
HRESULT DataObjectThread::setClipboard(IDataObject* object) {
  setting_ = true;
  const HRESULT result = OleSetClipboard(object);
  const DWORD sequence = GetClipboardSequenceNumber();
  if (SUCCEEDED(result) && (ownsClipboard() || CountClipboardFormats() == 0))
    last_set_sequence_.set(sequence);
  setting_ = false;
  TRACE(Clipboard, JMV_INFO, "object=", object, " hr=", trace::Hex(result));
  return result;
}

bool DataObjectThread::isZemClipboard() const {
  return setting_ || ownsClipboard() || last_set_sequence_.get() == GetClipboardSequenceNumber();
}

// The owner of our content is a window that OLE makes for itself on this thread.
bool DataObjectThread::ownsClipboard() const {
  const HWND owner = GetClipboardOwner();
  if (!owner) return false;
  const DWORD thread_id = thread_id_;
  return owner == legacy_window_ || (thread_id != 0 && GetWindowThreadProcessId(owner, nullptr) == thread_id);
}
