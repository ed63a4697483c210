#include "support/process.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/waiting.h"

namespace standin {
namespace {

// Process ids are used again, so the time is part of it.
std::wstring unique_name() {
  return L"Quillet-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

}  // namespace

void enter_private_desktop() {
  const HWINSTA station = CreateWindowStationW(unique_name().c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  require(station && SetProcessWindowStation(station), "no window station");
  const HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  require(desktop && SetThreadDesktop(desktop), "no desktop");
  // The first window on a desktop is slow to make; that must not count against the driver's time-outs.
  DestroyWindow(CreateWindowW(L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

void use_private_registry() {
  HKEY key = nullptr;
  require(RegCreateKeyExW(HKEY_CURRENT_USER, (LR"(Software\Quillet stand-ins\)" + unique_name()).c_str(), 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS &&
              RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS,
          "no private registry");
  RegCloseKey(key);
}

void set_clipboard_setting(const wchar_t* name, DWORD type, ByteSpan value) {
  HKEY key = nullptr;
  require(RegCreateKeyExW(HKEY_CURRENT_USER, LR"(Software\Tovrel\Clipboard)", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) == ERROR_SUCCESS,
          "no settings key");
  RegSetValueExW(key, name, 0, type, value.data(), static_cast<DWORD>(value.size()));
  RegCloseKey(key);
}

std::filesystem::path program_folder() {
  std::array<wchar_t, 1024> path{};
  GetModuleFileNameW(nullptr, path.data(), path.size());
  return std::filesystem::path(path.data()).parent_path();
}

namespace {

// The slot through which the library calls the function of that name, if it imports one.
IMAGE_THUNK_DATA* import_slot(HMODULE library, std::string_view name) {
  auto* base = reinterpret_cast<char*>(library);
  const auto* headers =
      reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (auto* from = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); from->Name; ++from) {
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + from->FirstThunk);
    for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + from->OriginalFirstThunk);
         entry->u1.AddressOfData; ++entry, ++slot) {
      if (!IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal) &&
          name == base + entry->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name)) {
        return slot;
      }
    }
  }
  return nullptr;
}

}  // namespace

bool imports(HMODULE library, std::string_view name) { return import_slot(library, name) != nullptr; }

void redirect_import(HMODULE library, std::string_view name, void (*replacement)()) {
  IMAGE_THUNK_DATA* const slot = import_slot(library, name);
  require(slot, "the library does not import " + std::string(name));
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  slot->u1.Function = reinterpret_cast<ULONGLONG>(replacement);
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// GetProcessHandleCount answers 0 under Wine, and the system's table of every process's handles is no way
// round it: Wine's server walks the tables of processes that are ending as it builds that table, and has
// been seen to crash doing so while other tests ran, leaving every process of the prefix waiting. So this
// asks after each handle value of this process alone. Handle values are multiples of four, given out from
// the lowest free one, so a long run of values that name nothing is the end of the table.
namespace {

void for_each_handle(const std::function<void(HANDLE)>& visit) {
  constexpr std::uintptr_t kStep = 4;
  constexpr std::uintptr_t kEmptyRunAtTheEnd = 4096;
  std::uintptr_t last = 0;
  for (std::uintptr_t value = kStep; value - last <= kEmptyRunAtTheEnd * kStep; value += kStep) {
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
    visit(reinterpret_cast<HANDLE>(value));
    last = value;
  }
}

// The name of the object, from the system; empty when it has none or will not say.
std::wstring object_name(HANDLE object) {
  using Query = NTSTATUS(WINAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  constexpr auto kNameInformation = static_cast<OBJECT_INFORMATION_CLASS>(1);
  alignas(UNICODE_STRING) std::array<std::byte, 2048> buffer{};
  ULONG length = 0;
  if (query(object, kNameInformation, buffer.data(), buffer.size(), &length) < 0) return {};
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  return name->Buffer ? std::wstring(name->Buffer, name->Length / sizeof(wchar_t)) : std::wstring();
}

}  // namespace

std::size_t handle_count() {
  std::size_t count = 0;
  for_each_handle([&](HANDLE) { ++count; });
  return count;
}

// Wine's COM calls through pipes under this folder. A pipe's name is asked of the system only once the
// handle is known to be a pipe; Wine gives none for a pipe whose server has ended.
PipeCounts pipe_counts() {
  constexpr std::wstring_view kFolder = LR"(\Device\NamedPipe\lrpc\)";
  PipeCounts counts;
  for_each_handle([&](HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_PIPE) return;
    const std::wstring name = object_name(handle);
    if (name.empty()) ++counts.server_gone;
    if (name.starts_with(kFolder)) ++counts.com_calls;
  });
  return counts;
}

namespace {

// The threads that a watched library started through its imports, each known by its id and the time it
// began, since a later thread may be given the same id.
struct StartedThread {
  DWORD id = 0;
  ULONGLONG began = 0;
};

Watched<std::vector<StartedThread>>& started_threads() {
  static auto* const kept = new Watched<std::vector<StartedThread>>;  // Outlives every thread.
  return *kept;
}

ULONGLONG began_at(HANDLE thread) {
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
  return ULARGE_INTEGER{{created.dwLowDateTime, created.dwHighDateTime}}.QuadPart;
}

bool still_runs(const StartedThread& started) {
  const HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, started.id);
  if (!thread) return false;
  const bool runs = began_at(thread) == started.began && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  CloseHandle(thread);
  return runs;
}

void note_started(HANDLE thread) {
  if (!thread) return;
  const StartedThread started{GetThreadId(thread), began_at(thread)};
  // Threads that have ended go now and then, so that the list does not grow with every thread a long run
  // starts.
  constexpr std::size_t kPruneAt = 64;
  started_threads().change([&](std::vector<StartedThread>& threads) {
    if (threads.size() >= kPruneAt)
      std::erase_if(threads, [](const StartedThread& each) { return !still_runs(each); });
    threads.push_back(started);
  });
}

uintptr_t __cdecl begin_thread(void* security, unsigned stack, unsigned(__stdcall* start)(void*),
                               void* argument, unsigned flags, unsigned* id) {
  using Begin = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
  static const auto real = reinterpret_cast<Begin>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_beginthreadex")));
  const uintptr_t thread = real(security, stack, start, argument, flags, id);
  note_started(reinterpret_cast<HANDLE>(thread));
  return thread;
}

HANDLE WINAPI create_thread(SECURITY_ATTRIBUTES* security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                            void* argument, DWORD flags, DWORD* id) {
  static const auto real = reinterpret_cast<decltype(&CreateThread)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")));
  const HANDLE thread = real(security, stack, start, argument, flags, id);
  note_started(thread);
  return thread;
}

}  // namespace

void watch_thread_starts(HMODULE library) {
  if (imports(library, "_beginthreadex")) redirect_import(library, "_beginthreadex", begin_thread);
  if (imports(library, "CreateThread")) redirect_import(library, "CreateThread", create_thread);
}

std::size_t threads_begun_in(HMODULE library) {
  if (!library) return 0;
  MODULEINFO image{};
  if (!GetModuleInformation(GetCurrentProcess(), library, &image, sizeof image)) return 0;
  const auto* const begin = static_cast<const char*>(image.lpBaseOfDll);
  const auto* const end = begin + image.SizeOfImage;
  std::set<DWORD> running;
  started_threads().change([&](std::vector<StartedThread>& threads) {
    std::erase_if(threads, [](const StartedThread& started) { return !still_runs(started); });
    for (const StartedThread& started : threads) running.insert(started.id);
  });
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  require(snapshot != INVALID_HANDLE_VALUE, "no list of threads");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    const char* start = nullptr;
    if (thread) {
      NtQueryInformationThread(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr);
      CloseHandle(thread);
    }
    if (start >= begin && start < end) running.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return running.size();
}

namespace {

std::vector<HANDLE> process_heaps() {
  std::vector<HANDLE> heaps(64);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  return heaps;
}

// The heap that the C runtime's malloc takes from, which the library shares with us.
HANDLE runtime_heap() {
  static const HANDLE found = [] {
    void* const probe = std::malloc(1);
    HANDLE owner = nullptr;
    for (const HANDLE heap : process_heaps()) {
      HeapLock(heap);
      for (PROCESS_HEAP_ENTRY entry{}; !owner && HeapWalk(heap, &entry);) {
        if (entry.lpData == probe) owner = heap;
      }
      HeapUnlock(heap);
    }
    std::free(probe);
    require(owner, "no heap holds what malloc gives");
    return owner;
  }();
  return found;
}

void check_block(void* block) {
  if (!block || HeapValidate(runtime_heap(), 0, block)) return;
  std::fprintf(stderr,
               "heap: process %lu frees or reallocates a block at %p that was written beyond its end\n",
               GetCurrentProcessId(), block);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
}

void checked_free(void* block) {
  check_block(block);
  std::free(block);
}

void* checked_realloc(void* block, std::size_t size) {
  check_block(block);
  return std::realloc(block, size);
}

}  // namespace

void check_frees_of(HMODULE library) {
  runtime_heap();
  redirect_import(library, "free", checked_free);
  redirect_import(library, "realloc", checked_realloc);
}

namespace {

std::string hex(std::uintptr_t value) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%llx", static_cast<unsigned long long>(value));
  return text.data();
}

// The bytes from there on that can be read, up to that many: all in one read, or else up to the first that
// cannot be.
Bytes readable(const std::uint8_t* from, std::size_t count) {
  Bytes bytes(count);
  SIZE_T whole = 0;
  if (ReadProcessMemory(GetCurrentProcess(), from, bytes.data(), count, &whole) && whole == count)
    return bytes;
  for (std::size_t i = 0; i < count; ++i) {
    SIZE_T read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), from + i, &bytes[i], 1, &read) || read != 1) {
      bytes.resize(i);
      break;
    }
  }
  return bytes;
}

std::string dump(ByteSpan bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += (text.empty() ? "" : " ") + hex(byte + 0x100).substr(1);
  return text;
}

std::string heap_name(HANDLE heap) {
  if (heap == GetProcessHeap()) return "the process heap";
  return heap == runtime_heap() ? "the C runtime's heap" : "another heap";
}

// Where a block that was freed, and that the heap holds back filled with its pattern, was written to since:
// the first and last bytes that break the pattern, and those about the first.
std::string writes_after_free(ByteSpan data) {
  constexpr std::array<std::uint8_t, 4> kFreed{0xee, 0xfe, 0xee, 0xfe};
  constexpr std::size_t kBefore = 8;
  constexpr std::size_t kShown = 32;
  if (data.size() < kFreed.size() || !std::ranges::equal(kFreed, data.last(kFreed.size()))) return {};
  std::size_t first = data.size();
  std::size_t last = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == kFreed[i % kFreed.size()]) continue;
    first = std::min(first, i);
    last = i;
    ++count;
  }
  if (count == 0) return ", freed and untouched";
  const std::size_t from = first - std::min(first, kBefore);
  return ", freed, then " + std::to_string(count) + " bytes written from offset " + std::to_string(first) +
         " to " + std::to_string(last) + ": at " + std::to_string(from) + " [" +
         dump(data.subspan(from, std::min(kShown, data.size() - from))) + "]";
}

// What a block that fails its check holds, from one look at its bytes and the heap's pattern behind them,
// so that what is said of it agrees with itself while other threads go on.
std::string describe_block(const PROCESS_HEAP_ENTRY& entry) {
  constexpr std::size_t kShown = 16;
  const Bytes look = readable(static_cast<const std::uint8_t*>(entry.lpData), entry.cbData + kShown);
  const ByteSpan data = ByteSpan(look).first(std::min<std::size_t>(look.size(), entry.cbData));
  const std::size_t last = std::min(data.size(), kShown);
  return "; block at " + hex(reinterpret_cast<std::uintptr_t>(entry.lpData)) + " of " +
         std::to_string(entry.cbData) + " bytes ends in [" + dump(data.last(last)) + "], then [" +
         dump(ByteSpan(look).subspan(data.size())) + "]" + writes_after_free(data);
}

// The blocks in use that the heap's check finds written beyond their end, with their last bytes and those
// behind them, where the heap keeps its pattern.
std::string overrun_blocks(HANDLE heap) {
  constexpr std::size_t kMostBlocks = 4;
  std::string found;
  std::size_t count = 0;
  HeapLock(heap);
  for (PROCESS_HEAP_ENTRY entry{}; count < kMostBlocks && HeapWalk(heap, &entry);) {
    if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) || HeapValidate(heap, 0, entry.lpData)) continue;
    found += describe_block(entry);
    ++count;
  }
  HeapUnlock(heap);
  return found.empty() ? "; no single block fails its check" : found;
}

std::string program_name() {
  std::array<wchar_t, MAX_PATH> path{};
  GetModuleFileNameW(nullptr, path.data(), path.size());
  return std::filesystem::path(path.data()).filename().string();
}

// Wine's check of a whole heap finds it corrupt now and then while another thread of the process allocates
// or frees: a program that writes only within its blocks, with one other thread at work on the process heap,
// saw about one check in a hundred fail, and none once that thread had stopped. A block written out of bounds
// stays so, so a heap counts as corrupt only when each of several checks, a moment apart, finds it so. A
// block written after it was freed can be given out again meanwhile, and is then missed.
bool fails_its_checks(HANDLE heap) {
  constexpr int kChecks = 5;
  for (int check = 0; check < kChecks; ++check) {
    if (HeapValidate(heap, 0, nullptr)) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace

// The message says enough to find the writer the next time: whose heap it is and which block.
void validate_heaps() {
  for (const HANDLE heap : process_heaps()) {
    if (!fails_its_checks(heap)) continue;
    const std::string where = "process " + std::to_string(GetCurrentProcessId()) + " (" + program_name() +
                              "), heap " + hex(reinterpret_cast<std::uintptr_t>(heap)) + " (" +
                              heap_name(heap) + ")" + overrun_blocks(heap);
    std::fprintf(stderr, "heap: %s\n", where.c_str());
    std::fflush(stderr);
    throw std::runtime_error("a heap is corrupt: " + where);
  }
}

std::size_t heap_in_use() {
  validate_heaps();
  std::size_t bytes = 0;
  for (const HANDLE heap : process_heaps()) {
    // With heap checking on, Wine holds back the last blocks that were freed and counts them as in use.
    constexpr int kMoreThanHeldBack = 4096;
    for (int i = 0; i < kMoreThanHeldBack; ++i) HeapFree(heap, 0, HeapAlloc(heap, 0, 1));
    HeapLock(heap);
    for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heap, &entry);) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return bytes;
}

}  // namespace standin
