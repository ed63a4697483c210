#include "clip/proto/json_config.h"

#include "testing.h"

namespace clip {
namespace {

proto::ConfigPart part(bool first, bool last, std::string_view text, std::size_t total) {
  return {first, last, static_cast<std::uint32_t>(total), basics::view_of(text.data(), text.size())};
}

TEST(JsonConfig, PartsMustAddUpExactly) {
  JsonConfig config;
  EXPECT_FALSE(config.append(part(false, true, "{}", 2))) << "no first part";
  EXPECT_FALSE(config.append(part(true, false, "{}", 2))) << "complete, but not the last";
  EXPECT_FALSE(config.append(part(false, true, "", 0))) << "after a failure";
  EXPECT_FALSE(config.append(part(true, true, "{", 2))) << "short";
  EXPECT_FALSE(config.append(part(true, false, "{", 3)));
  EXPECT_FALSE(config.append(part(false, true, "}", 2))) << "another total";

  EXPECT_FALSE(config.append(part(true, false, "abandoned", 0xFFFFFFFF)));
  EXPECT_FALSE(config.append(part(true, false, "[", 3)));
  EXPECT_FALSE(config.append(part(false, false, "1", 3)));
  EXPECT_TRUE(config.append(part(false, true, "]", 3)));
  EXPECT_TRUE(config.parse());
}

TEST(JsonConfig, ReadsScopeAndFormats) {
  struct Case {
    std::string_view text;
    bool parsed;
    std::uint32_t scope;
    bool flag;
    FormatList formats;
  };
  const Case cases[] = {
      {R"({"SharingScope": 259})", true, 3, true, {}},
      {R"({"SharingScope": true})", true, 1, false, {}},
      {R"({"SharingScope": 2.9})", true, 2, false, {}},
      {R"({"SharingScope": -1})", true, 255, true, {}},
      {R"({"SharingScope": 1e30})", false, 0, false, {}},
      {R"({"SharingScope": "1"})", false, 0, false, {}},
      {R"({"CrossSessionFormats": "13, 8x,65537,"})", true, 1, false, {13, 8, 1}},
      {R"({"CrossSessionFormats": ""})", true, 0, false, {}},
      {R"({"SharingScope": 2, "CrossSessionFormats": "13,x"})", false, 0, false, {}},
      {R"({"CrossSessionFormats": "9999999999"})", false, 0, false, {}},
      {R"({"CrossSessionFormats": 13})", false, 0, false, {}},
      {R"({} trailing)", false, 0, false, {}},
  };
  for (const Case& each : cases) {
    JsonConfig config;
    ASSERT_TRUE(config.append(part(true, true, each.text, each.text.size())));
    const bool parsed = config.parse();
    EXPECT_THAT(std::tuple(parsed, config.sharing_scope(), config.sharing_scope_flag(),
                           config.cross_session_formats()),
                FieldsAre(each.parsed, each.scope, each.flag, each.formats))
        << each.text;
  }
}

// The desktop's clipboard reads the list at any time, in its own ids.
TEST(JsonConfig, LaterTextTakesOverOnlyOnceItIsReadInFull) {
  JsonConfig config;
  const auto send = [&](std::string_view text) {
    return config.append(part(true, true, text, text.size())) && config.parse();
  };
  const auto rule = [&] { return std::pair(config.cross_session_formats(), config.sharing_scope()); };
  ASSERT_TRUE(send(R"({"CrossSessionFormats": "13,8"})"));
  config.remap_formats([](HostFormatId host_id) {
    const FormatId id = wire_id(host_id);
    return static_cast<FormatId>(id == 13 ? 0 : id + 100);
  });
  EXPECT_EQ(rule(), std::pair(FormatList{13, 108}, 1U));

  EXPECT_FALSE(config.append(part(true, false, R"({"CrossSessionFormats": ")", 40)));
  EXPECT_EQ(rule(), std::pair(FormatList{13, 108}, 1U)) << "unfinished";
  EXPECT_FALSE(send(R"({"SharingScope": 0, "CrossSessionFormats": "8,x"})"));
  EXPECT_EQ(rule(), std::pair(FormatList{13, 108}, 1U)) << "broken";
  const std::string json = R"({"CrossSessionFormats": "7"})";
  const std::string longest = std::string((64 << 10) - json.size(), ' ') + json;
  EXPECT_FALSE(config.append(part(true, true, " " + longest, longest.size() + 1))) << "too long";
  EXPECT_EQ(rule(), std::pair(FormatList{13, 108}, 1U));

  EXPECT_TRUE(send(longest));
  EXPECT_EQ(rule(), std::pair(FormatList{107}, 1U)) << "mapped as the one before";
}

}  // namespace
}  // namespace clip
