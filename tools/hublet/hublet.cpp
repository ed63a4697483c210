// The stand-in "hublet.dll". It leaves its state in the environment, where it can still be seen once
// the library has been unloaded.

#include <windows.h>

#include <cstdint>
#include <string>

extern "C" __declspec(dllexport) int InitHublet(const void* engine_table, std::uint64_t engine) {
  const std::string state =
      "initialised " + std::to_string(engine) + (engine_table ? "" : " without a table");
  SetEnvironmentVariableA("HUBLET_STATE", state.c_str());
  return 0;
}

extern "C" __declspec(dllexport) void DeinitHublet() {
  SetEnvironmentVariableA("HUBLET_STATE", "deinitialised");
}
