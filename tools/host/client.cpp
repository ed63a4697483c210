/*
 * Joins the host, the remote session and its files into one client, and derives what lets sessions
 * find each other. The store's name is made once and kept in an environment variable; the sharing
 * options put it in a URL, and pipe_name_of hashes it, so processes that inherit the variable
 * arrive at the same names.
 */
#include "host/client.h"

#include <bcrypt.h>

#include <cwchar>

namespace standin {
namespace {

// Children inherit the variable, and so the store.
std::string store_host() {
  std::array<char, 64> name{};
  if (GetEnvironmentVariableA("STANDIN_STORE", name.data(), name.size())) return name.data();
  std::string fresh =
      "store-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + ".test";
  SetEnvironmentVariableA("STANDIN_STORE", fresh.c_str());
  return fresh;
}

}  // namespace

SessionOptions sharing_options(int scope) {
  SessionOptions options;
  options.host.profile["KvClient/StoreURL"] = "https://" + store_host() + "/Store";
  options.config = R"({"SharingScope": )" + std::to_string(scope) + "}";
  return options;
}

// Only the store's host name is hashed, not the URL. The 32 bytes of SHA-256 become 64 capital hex
// digits, followed by a backslash and the process id in decimal.
std::wstring pipe_name_of(DWORD process_id, bool wyn) {
  std::string store = store_host();
  std::array<UCHAR, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptHash(algorithm, nullptr, 0, reinterpret_cast<UCHAR*>(store.data()), static_cast<ULONG>(store.size()),
             digest.data(), digest.size());
  BCryptCloseAlgorithmProvider(algorithm, 0);

  std::wstring name = wyn ? LR"(\\.\pipe\TvlWYNClip\)" : LR"(\\.\pipe\TvlClip\)";
  for (const UCHAR byte : digest) {
    // Two digits and the terminating null; a byte of 10 gives 0A.
    std::array<wchar_t, 3> digits{};
    std::swprintf(digits.data(), digits.size(), L"%02X", byte);
    name += digits.data();
  }
  return name + L'\\' + std::to_wstring(process_id);
}

void Client::connect(const SessionOptions& options) {
  host.options = options.host;
  if (!host.driver()) host.load();
  require(host.open() == 0, "the driver did not open");
  remote.handshake(options.version, options.config);
}

void Client::close() { require(host.close() == 0, "the driver did not close"); }

void Client::copy_files(const Tree& tree) {
  // The files are offered before the formats are announced, so that they are ready when the driver
  // asks for them.
  files.offer(tree);
  remote.copy({{kHostDescriptor, {}}, {kHostContents, {}}});
}

PastedTree Client::paste_files() {
  settle();
  return files.paste();
}

}  // namespace standin
