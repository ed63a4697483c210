#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/records.h"

// What the store hash is derived by: the host's profile and a digest. A test derives and overrides what it
// fakes.
class OSApi {
 public:
  virtual ~OSApi() = default;

  virtual int getProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                               std::uint32_t size) const;
  // Writes nothing unless the digest is exactly as long as the output.
  [[nodiscard]] virtual bool sha256(std::string_view bytes, std::span<unsigned char> output) const;
};

[[nodiscard]] HRESULT getStoreUrl(const OSApi& os, std::string& url);

// NoData, with the output untouched, when there is no store or no digest.
VdStatus QuilletV2_GetStoreHash(const OSApi& os, std::span<unsigned char> output);
