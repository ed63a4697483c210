#pragma once

#include "application/clipboard_user.h"
#include "support/child.h"
#include "support/pictures.h"

namespace standin {

// Any longer, and something kept the clipboard from a copying or pasting application.
inline constexpr std::chrono::milliseconds kClipboardPatience{1000};

// A ClipboardUser in a process of its own.
class Application : public Child {
 public:
  using Copying = std::function<void(const std::function<void()>& copy)>;

  Application() : Child(L"application.exe") {}

  // Each copy is made through this, so that somebody can see what becomes of it.
  Copying copying = [](const std::function<void()>& copy) { copy(); };
  // For those who keep the clipboard busy on purpose.
  std::chrono::milliseconds clipboard_patience = kClipboardPatience;

  void copy(const Copied& data) {
    std::vector<OfferedItem> items;
    for (const auto& [format, bytes] : data) items.push_back({format, medium_type_of(format), -1, bytes});
    offer(items);
  }

  // As a mail client or an archive program does.
  void copy_virtual_files(const Tree& tree, DWORD tymed = TYMED_ISTREAM) {
    std::vector<OfferedItem> items{
        {registered("FileGroupDescriptorW"), TYMED_HGLOBAL, -1, descriptor_of(listing_of(tree))}};
    for (const auto& [name, bytes] : tree)
      items.push_back({registered("FileContents"), tymed, static_cast<LONG>(items.size() - 1), bytes});
    offer(items);
  }

  void copy_files(const std::vector<std::wstring>& paths) { copy({{CF_HDROP, drop_list(paths)}}); }
  void offer(const std::vector<OfferedItem>& items) {
    copying([&] { patiently([&] { call<&ClipboardUser::offer>(items); }); });
  }
  void copy_plain(const Copied& data) {
    copying([&] { patiently([&] { call<&ClipboardUser::copy_plain>(data); }); });
  }
  void hold_clipboard(bool hold) {
    patiently([&] { call<&ClipboardUser::hold_clipboard>(hold); });
  }
  void hold_clipboard_for(std::chrono::milliseconds time) {
    call<&ClipboardUser::hold_clipboard_for>(static_cast<std::uint32_t>(time.count()));
  }
  void await_let_go() { call<&ClipboardUser::await_let_go>(); }

  // Ends the hang that began with hang_at_next_request: the request that waits goes on.
  void wake_up() {
    const HANDLE hang_over = OpenEventW(EVENT_MODIFY_STATE, FALSE, hang_over_event(process_id()).c_str());
    require(hang_over && SetEvent(hang_over), "the application does not hang");
    CloseHandle(hang_over);
  }

  void ask_owner_directly() { call<&ClipboardUser::ask_owner_directly>(); }
  Outcome paste(Format format) { return call<&ClipboardUser::paste>(format); }
  Outcome paste_plain(Format format) {
    Outcome pasted;
    patiently([&] { pasted = call<&ClipboardUser::paste_plain>(format); });
    return pasted;
  }
  std::vector<Format> formats() { return call<&ClipboardUser::formats>(); }

  PastedTree paste_files() { return call<&ClipboardUser::paste_files>(); }
  Outcome paste_descriptor() { return paste(registered("FileGroupDescriptorW")); }
  HRESULT open_file(LONG index) { return call<&ClipboardUser::open_file>(index); }
  Outcome read_file(LONG index, std::uint32_t count) { return call<&ClipboardUser::read_file>(index, count); }
  Number seek_file(LONG index, std::int64_t move, DWORD origin) {
    return call<&ClipboardUser::seek_file>(index, move, origin);
  }
  Number stat_file(LONG index) { return call<&ClipboardUser::stat_file>(index); }
  void close_file(LONG index) { call<&ClipboardUser::close_file>(index); }

 private:
  void patiently(const std::function<void()>& call_that_waits) {
    call_that_waits();
    const std::chrono::milliseconds waited(call<&ClipboardUser::take_longest_wait>());
    require(waited <= clipboard_patience,
            "the application waited " + std::to_string(waited.count()) + " ms for the clipboard");
  }
};

}  // namespace standin
