#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <mutex>
#include <string>
#include <string_view>

#include "basics/data_view.h"

// SHA-256 through CNG, for any thread. Every failure is a std::system_error that carries the status.
class UtilKit {
 public:
  static UtilKit& instance();

  UtilKit() = default;
  ~UtilKit();

  void Initialize();
  void Terminate();
  [[nodiscard]] basics::Bytes CalculateSHA256Hash(std::string_view bytes);

 private:
  std::recursive_mutex mutex_;
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
};

// Like printf, cut at 1023 characters.
[[nodiscard, gnu::format(gnu_printf, 1, 2)]] std::string FormatString(const char* format, ...);
