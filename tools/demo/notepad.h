/*
 * Starts Notepad as a separate process and drives its edit control with window messages, each of
 * which returns once Notepad has handled it. The constructor ends only when that control is found,
 * so the other methods can rely on edit_. Pasting and copying happen inside Notepad, which
 * therefore uses the clipboard as a foreign process.
 */
#pragma once

#include <string>

#include "support/waiting.h"

namespace standin {

// The system's own editor, as an application that knows nothing of us.
class Notepad {
 public:
  Notepad() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it has to be an array and not a literal.
    wchar_t command[] = L"notepad.exe";
    require(
        CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_),
        "no Notepad");
    WaitForInputIdle(process_.hProcess, std::chrono::milliseconds(kDeadline).count());
    eventually("Notepad's window", [&] {
      return edit_ = FindWindowExW(FindWindowW(L"Notepad", nullptr), nullptr, L"Edit", nullptr);
    });
  }
  Notepad(const Notepad&) = delete;
  ~Notepad() {
    TerminateProcess(process_.hProcess, 0);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  [[nodiscard]] std::wstring paste() const {
    SendMessageW(edit_, WM_PASTE, 0, 0);
    std::wstring shown(SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0), L'\0');
    // The size passed counts the terminating null, for which the string has room after its last
    // character.
    SendMessageW(edit_, WM_GETTEXT, shown.size() + 1, reinterpret_cast<LPARAM>(shown.data()));
    return shown;
  }

  void type_and_copy(const std::wstring& typed) const {
    SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    // From 0 to -1 selects the whole text; WM_COPY takes only what is selected.
    SendMessageW(edit_, EM_SETSEL, 0, -1);
    SendMessageW(edit_, WM_COPY, 0, 0);
  }

 private:
  PROCESS_INFORMATION process_{};
  HWND edit_ = nullptr;
};

}  // namespace standin
