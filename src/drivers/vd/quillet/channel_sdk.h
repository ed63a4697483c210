#pragma once

#include "host/records.h"
#include "win/handle.h"

// The host's virtual-channel library, "hublet.dll". The driver works without it, and relies on nothing
// that it does.
class ChannelSdk {
 public:
  ChannelSdk(HostLibraryTable engine_table, std::uint64_t engine) : library_(LoadLibraryA("hublet.dll")) {
    if (auto* initialise = find<int(HostLibraryTable, std::uint64_t)>("InitHublet"))
      initialise(engine_table, engine);
  }
  ChannelSdk(const ChannelSdk&) = delete;
  ChannelSdk& operator=(const ChannelSdk&) = delete;
  ~ChannelSdk() {
    if (auto* deinitialise = find<void()>("DeinitHublet")) deinitialise();
  }

 private:
  template <typename Function>
  Function* find(const char* name) const {
    const FARPROC address = library_ ? GetProcAddress(library_.get(), name) : nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(address));
  }

  const win::Library library_;
};
