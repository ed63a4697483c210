#include "legacy/legacy_packets.h"

#include "clip/proto/packet_gatherer.h"
#include "scarce_memory.h"
#include "testing.h"

namespace {

using clip::proto::PacketGatherer;
using standin::hex;

TEST(LegacyPackets, RegistrationIsTakenWholeOrNotAtAll) {
  const auto names =
      read_registration(hex("08 00 00 00 02 C0 02 00 00 00 61 62 01 C0 03 00 00 00 63 00 64 00 00"));
  EXPECT_THAT(names, Optional(ElementsAre(FieldsAre(0xC002, "ab"), FieldsAre(0xC001, "c"))));
  EXPECT_THAT(read_registration(hex("08 00 00 00 00 00")), Optional(IsEmpty()));
  for (const char* bad :
       {"08 00 00", "08 00 00 00 00", "08 00 00 00 01 C0 01 00 00 00 61",
        "08 00 00 00 01 C0 01 00 00 00 61 02 C0", "08 00 00 00 01 C0 FF FF FF FF 61 00 00"}) {
    EXPECT_EQ(read_registration(hex(bad)), std::nullopt) << bad;
  }
}

// Its registration is whole only with the terminator, which a delivery between two entries has not brought.
TEST(LegacyPackets, RegistrationWaitsForItsTerminator) {
  PacketGatherer gatherer({.registration_needs_terminator = true});
  EXPECT_EQ(gatherer.add(hex("08 00 00 00 01 C0 02 00 00 00 61 00")), PacketGatherer::Outcome::Waiting);
  EXPECT_EQ(gatherer.add(hex("00")), PacketGatherer::Outcome::Waiting);
  EXPECT_EQ(gatherer.add(hex("00 04 00")), PacketGatherer::Outcome::Whole);
  EXPECT_THAT(read_registration(gatherer.packet()), Optional(ElementsAre(FieldsAre(0xC001, "a"))));
}

TEST(LegacyPackets, EntryWalkEndsAtACutHeadOrAfterEmptyData) {
  const auto count = [](const char* digits) {
    const basics::Bytes packet = hex(digits);
    int entries = 0;
    for_each_placed_entry(packet, *clip::proto::read_header(packet),
                          [&](const clip::proto::Entry&) { return ++entries, true; });
    return entries;
  };
  EXPECT_EQ(count("03 00 03 00 01 00 00 00 00 00 0D 00 00 00"), 1);
  EXPECT_EQ(count("05 00 02 00 01 00 00 00 00 00 07 00 01 00 00 00 61 00 00"), 1);
}

TEST(LegacyPackets, ReplyThatCannotBeMadeIsAFailure) {
  EXPECT_EQ(pack_render_reply(13, hex("61 62")), hex("05 00 00 00 0D 00 02 00 00 00 61 62"));
  const unsigned char never_read = 0;
  EXPECT_EQ(pack_render_reply(13, {&never_read, 0xFFFFFFFF - 9}), hex("05 00 04 00"));
  const basics::Bytes data(5000, 'x');
  with_largest_allocation(4000, [&] { EXPECT_EQ(pack_render_reply(13, data), hex("05 00 04 00")); });
}

}  // namespace
