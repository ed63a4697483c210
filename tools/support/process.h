#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/bytes.h"

namespace standin {

// Gives this process, and the children it starts, a clipboard of their own, so that runs can go side by
// side. Call it before any thread or window is made.
void enter_private_desktop();

// Gives this process an empty HKEY_CURRENT_USER of its own.
void use_private_registry();
void set_clipboard_setting(const wchar_t* name, DWORD type, ByteSpan value);

// The folder of the running program, where the build puts everything.
[[nodiscard]] std::filesystem::path program_folder();

// Makes a library call the replacement wherever it would call the system function of that name.
void redirect_import(HMODULE library, std::string_view name, void (*replacement)());

template <typename Function>
void redirect_import(HMODULE library, std::string_view name, Function* replacement) {
  redirect_import(library, name, reinterpret_cast<void (*)()>(replacement));
}

[[nodiscard]] std::size_t handle_count();
// The bytes in use on all heaps. Throws when one is corrupt.
[[nodiscard]] std::size_t heap_in_use();

}  // namespace standin
