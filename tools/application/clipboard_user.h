#pragma once

#include <map>
#include <thread>
#include <utility>

#include "application/offered_data.h"
#include "support/file_tree.h"

namespace standin {

// What an application does with the clipboard. It lives on one thread, which it makes an OLE apartment.
// Data goes in and out in the form in which it travels.
class ClipboardUser {
 public:
  ClipboardUser();
  ClipboardUser(const ClipboardUser&) = delete;
  ~ClipboardUser();

  // Through OLE, rendered on request.
  void offer(const std::vector<OfferedItem>& items);
  Outcome paste(Format format);
  // In seconds, up to the release of the medium.
  double time_paste(Format format);

  // Through the plain clipboard calls.
  void copy_plain(const Copied& data);
  Outcome paste_plain(Format format);
  std::vector<Format> formats();
  void hold_clipboard(bool hold);
  // Returns once the clipboard is held, and lets go of it after that many milliseconds.
  void hold_clipboard_for(std::uint32_t milliseconds);
  // Returns once that hold has ended.
  void await_let_go() {
    if (holder_.joinable()) holder_.join();
  }
  // In milliseconds: the longest that a call here has waited for the clipboard since the last time this
  // was asked. It waits for up to kDeadline, and a driver may not keep it waiting that long.
  std::uint32_t take_longest_wait() { return std::exchange(longest_wait_ms_, 0); }
  // The next request for offered data never returns, so the process has to be killed.
  void hang_at_next_request() { hang_offered_data(); }

  // Wine's OleGetClipboard asks a second time when a request fails, and hides the reason. From now on
  // pastes go straight to the owner's data object.
  void ask_owner_directly() { direct_ = true; }
  // From now on they go to the one that is on the clipboard now.
  void keep_data_object() { kept_ = owners_object(); }
  void let_go_of_data_object() { kept_.Reset(); }

  PastedTree paste_files();
  // One file by hand; the descriptor must have been pasted first. The streams are named by their index.
  HRESULT open_file(LONG index);
  Outcome read_file(LONG index, std::uint32_t count);
  Number seek_file(LONG index, std::int64_t move, DWORD origin);
  Number stat_file(LONG index);
  void close_file(LONG index);

 private:
  HRESULT get_data(Format format, DWORD tymed, LONG index, STGMEDIUM& medium);
  ComPtr<IDataObject> owners_object();
  void open_clipboard();

  void wait_for_clipboard(const std::function<bool()>& attempt);
  void note_wait(std::chrono::steady_clock::time_point start);

  HWND window_;
  std::uint32_t longest_wait_ms_ = 0;
  bool direct_ = false;
  ComPtr<IDataObject> kept_;
  std::map<LONG, ComPtr<IStream>> files_;
  std::thread holder_;
};

}  // namespace standin
