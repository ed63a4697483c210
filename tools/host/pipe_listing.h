#pragma once

#include <windows.h>

#include <string>

// Wine cannot list the pipe root. So whoever serves a pipe notes its name in the registry, and the
// driver's listing is answered with those of the names that exist. Wine also lets the driver make the
// first instance of a pipe that exists already, which Windows refuses.
namespace standin {

void bridge_pipe_listing(HMODULE driver);
void note_served_pipe(const std::wstring& full_name);

}  // namespace standin
