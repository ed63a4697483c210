#include "host/host_libraries.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "host/host_link.h"

namespace host {
namespace {

constexpr int kBindEntry = 2;
constexpr int kTickEntry = 9;

constexpr std::array kLibraryNames{
    "TVLMEM", "TVLMODULE", "TVLCLIB",       "TVLMOUSE", "TVLTMR",  "TVLLOG",   "TVLMEMINI", "TVLKBD", "TVLOS",
    "TVLWND", "TVLENG",    "HJ.LIB.SUBLST", "TVLFILE",  "TVLPATH", "TVLGRAPH", "TVLSCA",    "TVLMMA"};

std::array<HostLibraryTable, kLibraryNames.size()> g_tables;
basics::ThreadAffinity g_host_thread{basics::ThreadAffinity::Bind::ToFirstCheck};

HostLibraryTable table_of(std::string_view name) {
  g_host_thread.check();
  return g_tables.at(std::find(kLibraryNames.begin(), kLibraryNames.end(), name) - kLibraryNames.begin());
}

}  // namespace

void bind_libraries(HostLibraryTable binding_table) {
  g_host_thread.rebind();
  g_tables = {};
  auto* bind = table_entry<int(const char*, std::uint64_t, HostLibraryTable*)>(binding_table, kBindEntry);
  for (std::size_t i = 0; bind && i < g_tables.size(); ++i) bind(kLibraryNames[i], 0, &g_tables[i]);
}

const basics::ThreadAffinity& host_thread() { return g_host_thread; }

HostLibraryTable ProfileReader() { return table_of("TVLMEMINI"); }

HostLibraryTable engine_table() { return table_of("TVLENG"); }

std::uint32_t Tick() {
  auto* tick = table_entry<std::uint32_t()>(table_of("TVLOS"), kTickEntry);
  return tick ? tick() : GetTickCount();
}

}  // namespace host
