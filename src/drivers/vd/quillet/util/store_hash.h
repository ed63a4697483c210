#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/records.h"

class IOSApi {
 public:
  virtual ~IOSApi() = default;
  virtual int getProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                               std::uint32_t size) = 0;
  // Writes nothing unless the digest is exactly as long as the output.
  virtual bool sha256(std::string_view bytes, std::span<unsigned char> output) = 0;
};

class OSApi : public IOSApi {
 public:
  int getProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                       std::uint32_t size) override;
  bool sha256(std::string_view bytes, std::span<unsigned char> output) override;
};

[[nodiscard]] HRESULT getStoreUrl(IOSApi& os, std::string& url);

// NoData, with the output untouched, when there is no store or no digest.
VdStatus QuilletV2_GetStoreHash(IOSApi& os, std::span<unsigned char> output);
