#include "win/error.h"

#include <array>
#include <cstdio>

namespace win {

HResultError::HResultError(std::string_view text, int errorCode, HRESULT hr)
    : message_(text), errorCode_(errorCode), hr_(hr) {
  std::array<char, 48> details{};
  std::snprintf(details.data(), details.size(), " errorCode=%d, hr=%#x", errorCode,
                static_cast<unsigned>(hr));
  message_ += details.data();
}

HRESULT hresult_from(DWORD error) { return HRESULT_FROM_WIN32(error); }

}  // namespace win
