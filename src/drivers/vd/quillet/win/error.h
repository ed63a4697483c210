#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace win {

// A failure with a text, a code that says where it arose, and the HRESULT to answer with.
class HResultError : public std::exception {
 public:
  HResultError(std::string_view text, int errorCode, HRESULT hr);

  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] int errorCode() const { return errorCode_; }
  [[nodiscard]] HRESULT hr() const { return hr_; }

  // An HRESULT made from a last error of 0 would report success.
  [[nodiscard]] HRESULT failure() const { return FAILED(hr_) ? hr_ : E_FAIL; }

 private:
  std::string message_;
  int errorCode_;
  HRESULT hr_;
};

[[nodiscard]] HRESULT hresult_from(DWORD error);
[[nodiscard]] inline HRESULT last_hresult() { return hresult_from(GetLastError()); }

// Win32 errors and HRESULTs share the system category.
[[nodiscard]] inline std::error_code system_code(long value) { return {value, std::system_category()}; }

}  // namespace win
