#include "application/clipboard_user.h"

#include <future>

#include "support/com_bridge.h"
#include "support/pictures.h"
#include "support/waiting.h"

namespace standin {

ClipboardUser::ClipboardUser()
    : window_(CreateWindowW(L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)) {
  keep_com_interfaces_registered();
  require(window_ && SUCCEEDED(OleInitialize(nullptr)), "no window or no OLE");
}

ClipboardUser::~ClipboardUser() {
  if (holder_.joinable()) holder_.join();
  files_.clear();
  kept_.Reset();
  OleUninitialize();
  DestroyWindow(window_);
}

void ClipboardUser::offer(const std::vector<OfferedItem>& items) {
  const ComPtr<IDataObject> object = make_data_object(items);
  wait_for_clipboard([&] { return OleSetClipboard(object.Get()) == S_OK; });
}

Outcome ClipboardUser::paste(Format format) {
  STGMEDIUM medium{};
  Outcome pasted{get_data(format, medium_type_of(format), -1, medium), {}};
  if (FAILED(pasted.result)) return pasted;
  require(medium.tymed == medium_type_of(format), "pasted the wrong kind of medium");
  pasted.data = bytes_from(format, medium.hGlobal);
  ReleaseStgMedium(&medium);
  return pasted;
}

double ClipboardUser::time_paste(Format format) {
  const auto start = std::chrono::steady_clock::now();
  STGMEDIUM medium{};
  require(get_data(format, TYMED_HGLOBAL, -1, medium) == S_OK, "the paste failed");
  ReleaseStgMedium(&medium);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ClipboardUser::copy_plain(const Copied& data) {
  // The owner before is told that it lost the clipboard, and the call waits for it to listen.
  const auto start = std::chrono::steady_clock::now();
  open_clipboard();
  EmptyClipboard();
  note_wait(start);
  for (const auto& [format, bytes] : data) SetClipboardData(format, handle_from(format, bytes));
  CloseClipboard();
}

Outcome ClipboardUser::paste_plain(Format format) {
  open_clipboard();
  const HANDLE handle = GetClipboardData(format);
  Outcome pasted = handle ? Outcome{S_OK, bytes_from(format, handle)} : Outcome{};
  CloseClipboard();
  return pasted;
}

std::vector<Format> ClipboardUser::formats() {
  std::vector<UINT> ids(256);
  UINT count = 0;
  // A list too long for the room fails, and says how much room it needs.
  while (!GetUpdatedClipboardFormats(ids.data(), static_cast<UINT>(ids.size()), &count)) {
    if (count <= ids.size()) return {};
    ids.resize(count);
  }
  return {ids.begin(), ids.begin() + count};
}

void ClipboardUser::hold_clipboard(bool hold) {
  hold ? open_clipboard() : static_cast<void>(CloseClipboard());
}

void ClipboardUser::hold_clipboard_for(std::uint32_t milliseconds) {
  if (holder_.joinable()) holder_.join();
  std::promise<void> held;
  std::future<void> holding = held.get_future();
  holder_ = std::thread([milliseconds, held = std::move(held)]() mutable {
    eventually("the clipboard to be free", [] { return OpenClipboard(nullptr); });
    held.set_value();
    Sleep(milliseconds);
    CloseClipboard();
  });
  holding.wait();
}

PastedTree ClipboardUser::paste_files() {
  return paste_tree(paste(registered("FileGroupDescriptorW")), [&](LONG index) {
    if (const HRESULT opened = open_file(index); FAILED(opened)) return Outcome{opened, {}};
    Outcome contents = read_to_end([&](std::uint32_t count) { return read_file(index, count); });
    close_file(index);
    return contents;
  });
}

HRESULT ClipboardUser::open_file(LONG index) {
  STGMEDIUM medium{};
  const HRESULT result = get_data(registered("FileContents"), TYMED_ISTREAM, index, medium);
  if (FAILED(result)) return result;
  files_[index] = medium.pstm;
  ReleaseStgMedium(&medium);
  return result;
}

Outcome ClipboardUser::read_file(LONG index, std::uint32_t count) {
  return read_stream(*files_.at(index).Get(), count);
}

Number ClipboardUser::seek_file(LONG index, std::int64_t move, DWORD origin) {
  ULARGE_INTEGER position{};
  const HRESULT result = files_.at(index)->Seek({.QuadPart = move}, origin, &position);
  return {result, position.QuadPart};
}

Number ClipboardUser::stat_file(LONG index) {
  STATSTG status{};
  const HRESULT result = files_.at(index)->Stat(&status, STATFLAG_DEFAULT);
  CoTaskMemFree(status.pwcsName);
  return {result, status.cbSize.QuadPart};
}

void ClipboardUser::close_file(LONG index) { files_.erase(index); }

HRESULT ClipboardUser::get_data(Format format, DWORD tymed, LONG index, STGMEDIUM& medium) {
  ComPtr<IDataObject> object = direct_ && !kept_ ? owners_object() : kept_;
  if (const HRESULT result = object ? S_OK : OleGetClipboard(&object); FAILED(result)) return result;
  FORMATETC wanted{format, nullptr, DVASPECT_CONTENT, index, tymed};
  return object->GetData(&wanted, &medium);
}

ComPtr<IDataObject> ClipboardUser::owners_object() {
  const Outcome marshalled = paste_plain(registered("Wine Marshalled DataObject"));
  ComPtr<IStream> stream;
  ComPtr<IDataObject> object;
  if (marshalled.result == S_OK &&
      SUCCEEDED(CreateStreamOnHGlobal(handle_from(CF_TEXT, marshalled.data), TRUE, &stream))) {
    CoUnmarshalInterface(stream.Get(), IID_IDataObject, &object);
  }
  return object;
}

void ClipboardUser::open_clipboard() {
  wait_for_clipboard([&] { return OpenClipboard(window_); });
}

void ClipboardUser::wait_for_clipboard(const std::function<bool()>& attempt) {
  const auto start = std::chrono::steady_clock::now();
  eventually("the clipboard to be free", attempt);
  note_wait(start);
}

void ClipboardUser::note_wait(std::chrono::steady_clock::time_point start) {
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  longest_wait_ms_ = std::max(longest_wait_ms_, static_cast<std::uint32_t>(waited.count()));
}

}  // namespace standin
