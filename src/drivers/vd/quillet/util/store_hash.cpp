#include "util/store_hash.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/profile.h"
#include "trace/trace.h"
#include "util/util_kit.h"

namespace {

// The port and any user part stay in.
std::string store_host_of(std::string_view url) {
  constexpr std::string_view kAfterScheme = "://";
  if (const std::size_t scheme = url.find(kAfterScheme); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + kAfterScheme.size());
  }
  std::string store_host(url.substr(0, url.find('/')));
  for (char& c : store_host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return store_host;
}

}  // namespace

int OSApi::getProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                            std::uint32_t size) const {
  return host::profile_string(section, key, fallback, buffer, size);
}

bool OSApi::sha256(std::string_view bytes, std::span<unsigned char> output) const {
  try {
    const basics::Bytes digest = UtilKit::instance().CalculateSHA256Hash(bytes);
    if (digest.size() != output.size()) return false;
    std::copy(digest.begin(), digest.end(), output.begin());
    return true;
  } catch (const std::exception& exception) {
    TRACE(UtilKit, JMV_ERROR, exception.what());
    return false;
  }
}

HRESULT getStoreUrl(const OSApi& os, std::string& url) {
  for (const char* key : {"KetterbyDiscoveryURL", "StoreURL"}) {
    std::array<char, MAX_PATH> text{};
    if (os.getProfileString(host::kClientSection, key, "", text.data(), text.size()) < 1) continue;
    url.assign(text.data(), strnlen(text.data(), text.size()));
    return S_OK;
  }
  return E_FAIL;
}

VdStatus QuilletV2_GetStoreHash(const OSApi& os, std::span<unsigned char> output) {
  std::string url;
  const bool hashed = getStoreUrl(os, url) == S_OK && os.sha256(store_host_of(url), output);
  TRACE(UtilKit, JMV_INFO, "hashed=", hashed);
  return hashed ? VdStatus::Success : VdStatus::NoData;
}
