// The release DLL beside the barest way to do the same work. No figure is a failure.

#include <windows.h>

#include <shlwapi.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "application/application.h"
#include "client/other_process.h"
#include "measure.h"
#include "support/process.h"

namespace standin {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kPiece = 1020;
constexpr std::uint32_t kReadSize = 256 << 10;

SessionOptions options_for(bool legacy) {
  SessionOptions options;
  options.host.legacy = legacy;
  return options;
}

void for_each_piece(ByteSpan bytes, auto function) {
  for (std::size_t at = 0; at < bytes.size(); at += kPiece)
    function(bytes.subspan(at, std::min(kPiece, bytes.size() - at)));
}

void paste_by_another_process(bool legacy, const std::string& work, std::size_t size, int rounds,
                              double limit) {
  Application pasting;
  Application holding;
  Client client;
  client.connect(options_for(legacy));
  const Bytes data = noise(size);
  const Format format = registered(kCustomName);
  const auto paste = [&] {
    client.settle();
    // Connecting to the data object takes COM far longer than a small paste, and would hide the difference.
    pasting.call<&ClipboardUser::keep_data_object>();
    return pasting.call<&ClipboardUser::time_paste>(format);
  };
  compare(
      work, rounds,
      [&] {
        return client.copy({{kHostCustom, data}}), paste();
      },
      [&] {
        return holding.copy({{format, data}}), paste();
      },
      Target::TimeAtMost, limit);
}

// In a fresh session, since the receive buffer keeps its size. The paste is made in the driver's own
// apartment, so that no copy by COM is counted.
void with_waiting_paste(bool legacy, const std::function<void(const Timed&)>& measure, const Bytes& reply) {
  Client client;
  client.connect(options_for(legacy));
  client.remote.answer_renders(false);
  client.copy({{kHostCustom, {}}});
  static std::promise<void> pasted;
  pasted = {};
  SetTimer(GetClipboardOwner(), 1, 0, [](HWND window, UINT, UINT_PTR timer, DWORD) {
    KillTimer(window, timer);
    ClipboardUser().time_paste(registered(kCustomName));
    pasted.set_value();
  });
  client.remote.await_render_requests(1);
  measure([&] {
    return client.host.thread().call([&] { return seconds_of([&] { client.remote.send(reply); }); });
  });
  pasted.get_future().wait();
}

// Entries of the one format, of which the first is the data.
Bytes reply_of_entries(std::size_t entry_size, std::size_t size) {
  Build reply;
  reply.u16(packet::kRenderReply).u16(packet::kSeveral);
  const Bytes data = noise(entry_size - 6);
  while (reply.size() + entry_size + 2 <= size) reply.u16(kHostCustom).u32(data.size()).add(data);
  return reply.u16(0);
}

void large_reply(bool legacy) {
  const Bytes reply = packet::render_reply(kHostCustom, noise(64 * kMiB));
  const auto driver_with = [&](const Bytes& bytes) -> Timed {
    return [&] {
      double seconds = 0;
      with_waiting_paste(
          legacy, [&](const Timed& arrive) { seconds = arrive(); }, bytes);
      return seconds;
    };
  };
  const auto baseline = [&] {
    Bytes gathered;
    HANDLE block = nullptr;
    const double seconds = seconds_of([&] {
      for_each_piece(reply,
                     [&](ByteSpan piece) { gathered.insert(gathered.end(), piece.begin(), piece.end()); });
      block = handle_from(CF_TEXT, ByteSpan(gathered).subspan(10));
    });
    GlobalFree(block);
    return seconds;
  };
  compare("64 MiB reply, from arrival to medium", 7, driver_with(reply), baseline, Target::TimeAtMost, 1.5);
  with_waiting_paste(
      legacy, [](const Timed& arrive) { report_memory(peak_growth_of(arrive), 3.5 * 64); }, reply);
  // Beside the reply of one entry, not a bare baseline.
  compare("  the same in 10-byte entries", 7, driver_with(reply_of_entries(10, 64 * kMiB)),
          driver_with(reply), Target::TimeAtMost, 1.0);
}

void large_local_block(bool legacy) {
  Application application;
  Client client;
  client.connect(options_for(legacy));
  const Copied copied{{registered(kCustomName), noise(64 * kMiB)}};

  Bytes wire(64 * kMiB + 10);
  std::size_t sent = 0;
  std::promise<void> all_sent;
  const auto write = [&](ByteSpan piece) {
    std::memcpy(&wire.at(sent), piece.data(), piece.size());
    if ((sent += piece.size()) == wire.size()) all_sent.set_value();
  };
  client.host.on_write(write);
  const auto copy_afresh = [&] {
    sent = 0;
    application.copy(copied);
    client.settle();
    sent = 0;  // That was the offer.
    all_sent = {};
  };

  const auto driver = [&] {
    copy_afresh();
    return seconds_of([&] { client.remote.send(packet::render(kHostCustom)), all_sent.get_future().wait(); });
  };
  const auto baseline = [&] {
    copy_afresh();
    return Worker().call([&] {
      const ClipboardUser apartment;
      return seconds_of([&] {
        ComPtr<IDataObject> object;
        FORMATETC format{copied[0].first, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        require(OleGetClipboard(&object) == S_OK && object->GetData(&format, &medium) == S_OK, "no data");
        for_each_piece({static_cast<std::uint8_t*>(GlobalLock(medium.hGlobal)), GlobalSize(medium.hGlobal)},
                       write);
        ReleaseStgMedium(&medium);
      });
    });
  };
  compare("64 MiB local block, sent", 3, driver, baseline, Target::TimeAtMost, 1.5);
}

double read_first_file(Client& client, std::uint64_t size) {
  client.settle();
  client.files.descriptor();
  const std::uint64_t stream = client.files.open(0).value;
  Bytes buffer(kReadSize);
  std::uint64_t total = 0;
  const double seconds = seconds_of([&] {
    client.files.library.on_library_thread([&] {
      while (const std::uint64_t read = client.files.library.ask_read_into(stream, buffer).value)
        total += read;
    });
  });
  client.files.library.ask_close(stream);
  require(total == size, "the file was cut");
  return seconds;
}

void local_files() {
  Application application;
  Client client;
  client.connect(options_for(false));
  const TemporaryFolder folder;

  const std::filesystem::path large = folder.path / "large";
  {
    const Bytes mebibyte = noise(kMiB);
    std::ofstream file(large, std::ios::binary);
    for (int i = 0; i < 1024; ++i) file.write(reinterpret_cast<const char*>(mebibyte.data()), kMiB);
  }
  application.copy_files({large});
  const auto serve = [&] { return read_first_file(client, 1024 * kMiB); };
  const double growth = peak_growth_of(serve);
  // The host's stream library copies every read into its caller's buffer, which no driver can avoid; so
  // does the baseline.
  const auto read_directly = [&] {
    ComPtr<IStream> stream;
    SHCreateStreamOnFileEx(large.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream);
    Bytes buffer(kReadSize);
    Bytes callers(kReadSize);
    return seconds_of([&] {
      for (ULONG read = 1; read != 0;) {
        stream->Read(buffer.data(), kReadSize, &read);
        std::memcpy(callers.data(), buffer.data(), read);
      }
    });
  };
  compare("1 GiB local file in 256 KiB reads", 5, serve, read_directly, Target::SpeedAtLeast, 0.9);
  report_memory(growth, 16);

  Tree tree{{L"tree\\", {}}};
  for (int i = 0; i < 10'000; ++i) {
    const std::wstring subfolder = L"tree\\" + std::to_wstring(i / 100) + L'\\';
    tree[subfolder], tree[subfolder + std::to_wstring(i)];
  }
  const std::wstring top = folder.write(tree).front();
  application.copy_files({top});
  client.settle();
  const std::function<void(const std::wstring&)> walk = [&](const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    do {
      if (entry.cFileName[0] == L'.') continue;
      const std::wstring path = directory + L'\\' + entry.cFileName;
      struct _stat64 status {};
      _wstat64(path.c_str(), &status);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(path);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  };
  const auto describe = [&] {
    require(field<UINT>(client.files.descriptor().data, 0) == tree.size(), "files are missing");
  };
  compare(
      "Descriptor of 10,000 files", 5, [&] { return seconds_of(describe); },
      [&] { return seconds_of([&] { walk(top); }); }, Target::TimeAtMost, 1.5);
}

void file_from_a_peer() {
  constexpr std::size_t kSize = 64 * kMiB;
  constexpr int kRounds = 5;
  Client client;
  client.connect(sharing_options(1));
  OtherClient peer(sharing_options(1));
  const Bytes file = noise(kSize);
  peer.copy_files({{L"large", file}});

  HandPlayedPeer server(true);
  const Bytes request = frame(14, Bytes(16));
  Bytes reply = frame(15, Bytes(20), Bytes(kReadSize));
  auto serving = std::async(
      std::launch::async, [&server, reply, &file] { server.call<&PipePeer::answer_reads_of>(reply, file); });
  const HANDLE pipe = CreateFileW(pipe_name_of(server.process_id(), true).c_str(),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The same request and reply for each read, each pipe call moving no more than the protocol lets one move.
  // The server copies each reply's data from the file, as a peer must read the file for every reply, and the
  // data is copied into the caller's buffer as the host's stream library copies it.
  Bytes callers(kReadSize);
  const auto bare = [&] {
    for (std::size_t at = 0; at < kSize; at += kReadSize) {
      require(write_all(pipe, request, kMostPerPipeCall) &&
                  read_exactly(pipe, reply.data(), reply.size(), kMostPerPipeCall),
              "the bare pipe broke");
      const ByteSpan data = ByteSpan(reply).last(kReadSize);
      std::memcpy(callers.data(), data.data(), data.size());
    }
  };
  compare(
      "64 MiB file from a peer in 256 KiB reads", kRounds, [&] { return read_first_file(client, kSize); },
      [&] { return seconds_of(bare); }, Target::SpeedAtLeast, 0.9);
  CloseHandle(pipe);
}

void run() {
  enter_private_desktop();
  use_private_registry();
  for (const bool legacy : {true, false}) {
    std::printf("\n%-48s %12s %12s\n", legacy ? "Legacy driver" : "Current driver", "median", "baseline");
    paste_by_another_process(legacy, "Another process pastes 100 bytes", 100, 301, 1.6);
    paste_by_another_process(legacy, "Another process pastes 32 MiB", 32 * kMiB, 3, 1.25);
    large_reply(legacy);
    large_local_block(legacy);
  }
  local_files();
  file_from_a_peer();
}

}  // namespace
}  // namespace standin

int main() {
  try {
    standin::run();
    return 0;
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "bench: %s\n", exception.what());
    return 1;
  }
}
