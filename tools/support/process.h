#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/gui_objects.h"

namespace standin {

// Gives this process, and the children it starts, a clipboard of their own, so that runs can go side by
// side. Call it before any thread or window is made.
void enter_private_desktop();

// Gives this process an empty HKEY_CURRENT_USER of its own.
void use_private_registry();
void set_clipboard_setting(const wchar_t* name, DWORD type, ByteSpan value);

// The folder of the running program, where the build puts everything.
[[nodiscard]] std::filesystem::path program_folder();

[[nodiscard]] bool imports(HMODULE library, std::string_view name);
// Makes a library call the replacement wherever it would call the system function of that name.
void redirect_import(HMODULE library, std::string_view name, void (*replacement)());

template <typename Function>
void redirect_import(HMODULE library, std::string_view name, Function* replacement) {
  redirect_import(library, name, reinterpret_cast<void (*)()>(replacement));
}

[[nodiscard]] std::size_t handle_count();
// Of those, the pipes that Wine's COM called through, and those whose server has ended. Of each apartment
// that ended after another process had called it, Wine keeps a pipe of its own calls and an event; of each
// call that was under way when its server ended, the pipe and two events.
struct PipeCounts {
  std::size_t com_calls = 0;
  std::size_t server_gone = 0;
};
[[nodiscard]] PipeCounts pipe_counts();
// From now on notes the threads that the library starts through its imports, its standard threads among them,
// whose start lies in the C runtime.
void watch_thread_starts(HMODULE library);
// The threads of this process that began in that library's code, or that it started while watched, and that
// still run.
[[nodiscard]] std::size_t threads_begun_in(HMODULE library);
// Throws when a heap of this process is corrupt.
void validate_heaps();
// The bytes in use on all heaps. Throws when one is corrupt.
[[nodiscard]] std::size_t heap_in_use();

// What a process holds, in a form that one process can hand another.
struct Usage {
  std::ptrdiff_t handles = 0;
  std::ptrdiff_t com_call_pipes = 0;
  std::ptrdiff_t pipes_without_server = 0;
  std::ptrdiff_t heap = 0;
  // Those that the driver made and that still stand.
  std::ptrdiff_t gui_objects = 0;
};

// This process, as its parent sees it.
struct ProcessProbe {
  [[nodiscard]] Usage usage() {
    const PipeCounts pipes = pipe_counts();
    return {static_cast<std::ptrdiff_t>(handle_count()), static_cast<std::ptrdiff_t>(pipes.com_calls),
            static_cast<std::ptrdiff_t>(pipes.server_gone), static_cast<std::ptrdiff_t>(heap_in_use()),
            gui_objects_left().total()};
  }
  void validate_heaps() { standin::validate_heaps(); }
};

// Makes the library check each block that it frees or reallocates, and end the process with a word on
// stderr when the block was written beyond its end. Wine sees such an overrun only while the block is
// alive, and only with heap checking on.
void check_frees_of(HMODULE library);

}  // namespace standin
