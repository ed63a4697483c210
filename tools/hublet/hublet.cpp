// The stand-in "hublet.dll". It leaves its state in the environment, where it can still be seen once
// the library has been unloaded. It does without the C++ library, which leaves 73 KiB behind at each unload.

#include <windows.h>

#include <cstdint>
#include <cstdio>

extern "C" __declspec(dllexport) int InitHublet(const void* engine_table, std::uint64_t engine) {
  char state[64];
  std::snprintf(state, sizeof state, "initialised %llu%s", engine, engine_table ? "" : " without a table");
  SetEnvironmentVariableA("HUBLET_STATE", state);
  return 0;
}

extern "C" __declspec(dllexport) void DeinitHublet() {
  SetEnvironmentVariableA("HUBLET_STATE", "deinitialised");
}
