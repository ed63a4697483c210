#include "util/util_kit.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "win/boundary.h"
#include "win/handle.h"
#include "win/library.h"

namespace {

using Hash = win::Owned<BCRYPT_HASH_HANDLE, win::ClosedBy<BCryptDestroyHash>>;

// The number tells the calls apart in a support log.
[[noreturn]] void fail(NTSTATUS status, unsigned long number, const char* call) {
  throw std::system_error(
      win::system_code(status),
      FormatString("(%lu):%s: failed with status: 0x%08X", number, call, static_cast<unsigned>(status)));
}

void check(NTSTATUS status, unsigned long number, const char* call) {
  if (!BCRYPT_SUCCESS(status)) fail(status, number, call);
}

}  // namespace

UtilKit& UtilKit::instance() {
  static UtilKit kit;
  return kit;
}

UtilKit::~UtilKit() {
  if (!win::process_is_exiting()) win::boundary([&] { Terminate(); });
}

void UtilKit::Initialize() {
  std::scoped_lock lock(mutex_);
  if (algorithm_) return;
  check(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0), 62,
        "BCryptOpenAlgorithmProvider");
}

void UtilKit::Terminate() {
  std::scoped_lock lock(mutex_);
  if (!algorithm_) return;
  check(BCryptCloseAlgorithmProvider(std::exchange(algorithm_, nullptr), 0), 80,
        "BCryptCloseAlgorithmProvider");
}

basics::Bytes UtilKit::CalculateSHA256Hash(std::string_view bytes) {
  std::scoped_lock lock(mutex_);
  Initialize();

  DWORD length = 0;
  ULONG returned = 0;
  const NTSTATUS status = BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                            sizeof length, &returned, 0);
  if (!BCRYPT_SUCCESS(status) || length == 0 || returned == 0) {
    fail(status, 354, "BCryptGetProperty(BCRYPT_HASH_LENGTH)");
  }

  Hash hash;
  check(BCryptCreateHash(algorithm_, hash.put(), nullptr, 0, nullptr, 0, 0), 364, "BCryptCreateHash");
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): BCryptHashData only reads through this pointer.
  auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  check(BCryptHashData(hash.get(), input, static_cast<ULONG>(bytes.size()), 0), 375, "BCryptHashData");
  basics::Bytes digest(length);
  check(BCryptFinishHash(hash.get(), digest.data(), length, 0), 386, "BCryptFinishHash");
  check(BCryptDestroyHash(hash.release()), 396, "BCryptDestroyHash");
  return digest;
}

std::string FormatString(const char* format, ...) {
  std::array<char, 1024> text{};
  std::va_list values{};
  va_start(values, format);
  std::vsnprintf(text.data(), text.size(), format, values);
  va_end(values);
  return text.data();
}
