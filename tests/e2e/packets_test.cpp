#include "e2e/session.h"
#include "support/process.h"

namespace standin {
namespace {

constexpr std::size_t kLargestDelivery = 0xFFFF;

// The sizes of deliveries that end at these offsets of a packet, and at its end.
std::vector<std::size_t> sizes_between(std::vector<std::size_t> cuts, std::size_t packet_size) {
  cuts.push_back(packet_size);
  std::vector<std::size_t> sizes;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    for (; at < cut; at += sizes.back()) sizes.push_back(std::min(cut - at, kLargestDelivery));
  }
  return sizes;
}

RemoteSession::Cuts in_pieces_of(std::size_t size) {
  return [size](ByteSpan packet) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < packet.size(); at += size) cuts.push_back(at);
    return sizes_between(cuts, packet.size());
  };
}

// Cuts each list where the rule that ends it is put to the test: exactly between two entries, and one and
// two bytes into the head of the next.
RemoteSession::Cuts into_entry_heads() {
  return [](ByteSpan packet) {
    std::vector<std::size_t> cuts;
    const std::size_t fixed_head = packet::fixed_head_of(packet);
    const auto type = field<std::uint16_t>(packet, 0);
    if (type == packet::kPlace || type == packet::kRenderReply || type == packet::kRegister) {
      const bool data = type == packet::kRegister || !(field<std::uint16_t>(packet, 2) & packet::kIdsOnly);
      for (std::size_t at = 4, entry = 0; at + 6 <= packet.size() && field<Format>(packet, at) != 0;
           ++entry) {
        if (const std::size_t cut = at + entry % 3; cut >= fixed_head && cut > 0) cuts.push_back(cut);
        at += 6 + (data ? field<std::uint32_t>(packet, at + 2) : 0);
      }
    }
    std::erase_if(cuts, [&](std::size_t cut) { return cut >= packet.size(); });
    return sizes_between(cuts, packet.size());
  };
}

Bytes data_of(Format format) { return Build().u32(format).u32(~format); }

// A reply of several entries, the one asked for last.
Bytes reply_of(const std::vector<Format>& formats) {
  Build reply;
  reply.u16(packet::kRenderReply).u16(packet::kSeveral);
  for (const Format format : formats) reply.u16(format).u32(8).add(data_of(format));
  return reply.u16(0);
}

TEST_P(EitherDriver, PacketsCutAnywhereArriveWhole) {
  std::vector<Format> offered;
  std::vector<Format> local;
  for (int i = 0; i < 300; ++i) {
    const auto id = static_cast<Format>(0xE000 + i);
    remote.names[id] = "Cut " + std::to_string(i);
    offered.push_back(id);
    local.push_back(registered(remote.names[id]));
  }
  const std::pair<const char*, RemoteSession::Cuts> cuttings[] = {
      {"in 1020-byte deliveries", in_pieces_of(1020)},
      {"between entries and into their heads", into_entry_heads()},
      {"at random, seed 1", RemoteSession::cuts_at_random(1)},
      {"at random, seed 2", RemoteSession::cuts_at_random(2)},
  };
  // The legacy driver waits for a registration's id 0 whether or not the host promises several entries; the
  // current one only when it does.
  std::vector<std::uint16_t> registration_flags{packet::kSeveral};
  if (legacy()) registration_flags.push_back(0);
  for (const auto& [name, cuts] : cuttings) {
    for (const std::uint16_t flags : registration_flags) {
      SCOPED_TRACE(std::string(name) + (flags ? "" : ", a registration that promises nothing"));
      remote.registration_flags = flags;
      remote.cut_packets(cuts);
      connect();
      const Bytes registered = remote.packets(packet::kRegisterReply).back();
      EXPECT_EQ((registered.size() - 10) / 6, remote.names.size());

      host.settle();
      remote.send(packet::place(offered));
      host.settle();
      EXPECT_THAT(application.formats(), IsSupersetOf(local));

      auto pasted = begin_paste(local.back());
      remote.send(reply_of(offered));
      EXPECT_EQ(pasted.get(), data_of(offered.back()));
      remote.cut_packets(nullptr);
      client.close();
    }
  }
}

// A list used to be read again from its start with every delivery.
TEST_P(EitherDriver, LongListArrivesInTimeThatFollowsItsLength) {
  connect();
  remote.copy({{kHostCustom, {}}});
  auto pasted = begin_paste(registered(kCustomName));
  Build reply;
  reply.u16(packet::kRenderReply).u16(packet::kSeveral);
  for (std::uint32_t entry = 0; reply.size() < (4 << 20) - 12; ++entry)
    reply.u16(kHostCustom).u32(4).u32(entry + 1);
  reply.u16(0);
  EXPECT_LT(time_of([&] { remote.send(reply); }), 5s);
  EXPECT_EQ(pasted.get(), Build().u32(1));
}

// Each id of an offer used to be looked for among all the names the host had registered.
TEST_P(EitherDriver, LongOfferAfterManyNamesArrivesInTimeThatFollowsItsLength) {
  for (Format id = 0xC000; id < 0xF000; ++id) remote.names[id] = "Many of one name";
  connect();
  Build offer;
  offer.u16(packet::kPlace).u16(packet::kIdsOnly | packet::kSeveral);
  while (offer.size() < (4 << 20) - 8) offer.u16(0xFFFF).u32(0);
  offer.u16(CF_TEXT).u32(0).u16(0);
  EXPECT_LT(time_of([&] { remote.send(offer); }), 5s);
  host.settle();
  EXPECT_THAT(application.formats(), Contains(CF_TEXT));
}

// Makes the driver's allocations fail while a packet arrives.
class ScarceMemory {
 public:
  explicit ScarceMemory(HMODULE driver) {
    redirect_import(
        driver, "malloc", +[](std::size_t size) -> void* {
          if (size < refuse_from_ && size != refuse_exactly_) return std::malloc(size);
          ++refusals_;
          return nullptr;
        });
  }
  ~ScarceMemory() { refuse(SIZE_MAX, 0); }

  void refuse(std::size_t from, std::size_t exactly = 0) {
    refuse_from_ = from;
    refuse_exactly_ = exactly;
  }
  [[nodiscard]] int refusals() const { return refusals_; }

 private:
  static inline std::atomic<std::size_t> refuse_from_{SIZE_MAX};
  static inline std::atomic<std::size_t> refuse_exactly_{0};
  static inline std::atomic<int> refusals_{0};
};

constexpr std::size_t kRefusedSize = 1 << 20;

// The head of the second entry of this reply, and a piece of its data, read as requests for CF_TEXT.
TEST_P(EitherDriver, PacketThatMemoryRanOutForIsLetGoToItsEnd) {
  connect();
  ScarceMemory scarce(host.driver());
  const Bytes request = packet::render(CF_TEXT);
  const std::size_t second = 10 + 2 * kRefusedSize;
  const std::size_t forged = second + 8 + 1000;
  Build reply;
  reply.u16(packet::kRenderReply).u16(packet::kSeveral).u16(kHostCustom).u32(2 * kRefusedSize);
  reply.add(noise(2 * kRefusedSize));
  reply.add(request).add(noise(1000)).add(request).add(Bytes(0x10000 - 1010)).u16(0);
  ASSERT_EQ(field<std::uint32_t>(reply, second + 2), 0x10000U);

  remote.cut_packets([&](ByteSpan packet) {
    std::vector<std::size_t> cuts{second, forged};
    for (std::size_t at = 1020; at < packet.size(); at += 1020) cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    return sizes_between(cuts, packet.size());
  });
  scarce.refuse(kRefusedSize);
  remote.send(reply);
  scarce.refuse(SIZE_MAX);
  remote.cut_packets(nullptr);
  host.settle();
  EXPECT_GT(scarce.refusals(), 0);
  EXPECT_THAT(remote.packets(packet::kRenderReply), IsEmpty());
  expect_both_directions_to_work();
}

// What the reply carried cannot be had, so waiting for it would only keep the application waiting.
TEST_P(EitherDriver, ReplyThatMemoryRanOutForFailsItsPasteAtOnce) {
  connect();
  ScarceMemory scarce(host.driver());
  remote.copy({{kHostCustom, {}}});
  auto pasted = begin_paste(registered(kCustomName));
  scarce.refuse(kRefusedSize);
  remote.send(packet::render_reply(kHostCustom, noise(2 * kRefusedSize)));
  scarce.refuse(SIZE_MAX);
  EXPECT_GT(scarce.refusals(), 0);
  EXPECT_LT(time_of([&] { EXPECT_THAT(pasted.get(), Failed()); }), 5s);
  expect_both_directions_to_work();
}

// The host copied again, so the copy before is over even though the new list could not be read. What the
// host answers after that list comes from the newer copy.
TEST_P(EitherDriver, CopyThatMemoryRanOutForEndsTheOneBefore) {
  connect();
  ScarceMemory scarce(host.driver());
  remote.copy({{CF_TEXT, text("first")}});
  auto pasted = begin_paste(CF_TEXT);
  Build place;
  place.u16(packet::kPlace).u16(packet::kSeveral).u16(CF_TEXT).u32(2 * kRefusedSize);
  place.add(noise(2 * kRefusedSize)).u16(0);
  scarce.refuse(kRefusedSize);
  remote.send(place);
  scarce.refuse(SIZE_MAX);
  EXPECT_GT(scarce.refusals(), 0);
  remote.send(packet::render_reply(CF_TEXT, text("newer")));
  EXPECT_THAT(pasted.get(), Failed());
  EXPECT_THAT(application.paste(CF_TEXT), Failed());
  expect_both_directions_to_work();
}

// A reply that holds nothing that may be placed answers the paste all the same.
// Both drivers read a render request only whole, with the 0 after its format.
TEST_P(EitherDriver, RenderRequestCutShortIsNotAnswered) {
  connect();
  application.copy_plain({{CF_TEXT, text("asked for")}});
  host.settle();
  remote.forget_packets();
  host.deliver(cut(packet::render(CF_TEXT), 6));
  host.settle();
  EXPECT_THAT(remote.packets(packet::kRenderReply), IsEmpty());
  expect_both_directions_to_work();
}

TEST_P(EitherDriver, ReplyThatCannotBePlacedFailsItsPasteAtOnce) {
  connect();
  remote.copy({{CF_TEXT, text("asked for")}});
  auto pasted = begin_paste(CF_TEXT);
  remote.send(packet::render_reply(CF_HDROP, drop_list({L"C:\\windows\\win.ini"})));
  EXPECT_LT(time_of([&] { EXPECT_THAT(pasted.get(), Failed()); }), 2s);
  expect_both_directions_to_work();
}

// Rendering again would not make the memory for the packet.
TEST_F(LegacyDriver, ReplyThatMemoryCannotHoldFailsAtOnce) {
  connect();
  ScarceMemory scarce(host.driver());
  const Bytes data = noise(300'000);
  application.copy_plain({{registered(kCustomName), data}});
  host.settle();
  scarce.refuse(SIZE_MAX, data.size() + 10);
  EXPECT_EQ(remote.paste(kHostCustom).data, packet::failure(packet::kRenderReply, false));
  EXPECT_EQ(scarce.refusals(), 1);
}

TEST_F(CurrentDriver, ConfigurationAfterTheOpenKeepsItsFormatsOffTheDesktop) {
  const std::string keep_off =
      R"({"SharingScope": 0, "CrossSessionFormats": ")" + std::to_string(kHostCustom) + R"("})";
  options.config = keep_off;
  const std::pair<const char*, Bytes> later[] = {
      {"the same text again", packet::config(packet::kWholeText, keep_off, keep_off.size())},
      {"the first part of another", packet::config(packet::kFirstPart, "{", 100)},
      {"a broken text", packet::config(packet::kWholeText, "{]", 2)},
  };
  for (const auto& [what, config] : later) {
    connect();
    remote.copy({{kHostCustom, {1}}});
    remote.send(config);
    EXPECT_EQ(application.paste(registered(kCustomName)).result, DV_E_FORMATETC) << what;
    client.close();
  }
  EXPECT_THAT(remote.render_requests(), IsEmpty());
}

// A text that a cut made the driver lose would leave the desktop open to what it keeps off it.
TEST_F(CurrentDriver, ConfigurationCutAfterItsHeadIsReadWhole) {
  options.config = R"({"SharingScope": 0, "CrossSessionFormats": ")" + std::to_string(kHostCustom) + R"("})";
  remote.cut_packets(in_pieces_of(11));
  connect();
  remote.cut_packets(nullptr);
  remote.copy({{kHostCustom, {1}}});
  EXPECT_EQ(application.paste(registered(kCustomName)).result, DV_E_FORMATETC);
  EXPECT_THAT(remote.render_requests(), IsEmpty());
}

}  // namespace
}  // namespace standin
