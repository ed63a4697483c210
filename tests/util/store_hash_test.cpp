#include "util/store_hash.h"

#include "testing.h"
#include "util/util_kit.h"

namespace {

struct Profile : OSApi {
  int getProfileString(const char*, const char* key, const char*, char* buffer,
                       std::uint32_t size) const override {
    return std::snprintf(buffer, size, "%s", values.at(key).c_str());
  }
  std::map<std::string, std::string> values;
};

basics::Bytes hash_of(const std::string& discovery_url, const std::string& store_url) {
  Profile profile;
  profile.values = {{"KetterbyDiscoveryURL", discovery_url}, {"StoreURL", store_url}};
  basics::Bytes hash(32);
  QuilletV2_GetStoreHash(profile, hash);
  return hash;
}

TEST(StoreHash, IsTheDigestOfTheLowerCasedHost) {
  const basics::Bytes abc = standin::hex(
      "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD");
  EXPECT_EQ(hash_of("https://AbC/path", "https://ignored/"), abc);
  EXPECT_EQ(hash_of("", "abc/other"), abc);
  EXPECT_NE(hash_of("", "https://abc:443/"), abc);
  EXPECT_EQ(hash_of("", ""), basics::Bytes(32));
}

TEST(StoreHash, OutputOfAnotherSizeStaysUntouched) {
  basics::Bytes output(20);
  EXPECT_FALSE(OSApi().sha256("abc", output));
  EXPECT_EQ(output, basics::Bytes(20));
  EXPECT_EQ(FormatString("%2000d", 1).size(), 1023U);
}

}  // namespace
