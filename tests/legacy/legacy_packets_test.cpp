#include "legacy/legacy_packets.h"

#include "scarce_memory.h"
#include "testing.h"

namespace {

using standin::hex;

TEST(LegacyPackets, RegistrationIsTakenWholeOrNotAtAll) {
  const auto names =
      readRegistration(hex("08 00 00 00 02 C0 02 00 00 00 61 62 01 C0 03 00 00 00 63 00 64 00 00"));
  EXPECT_THAT(names, Optional(ElementsAre(FieldsAre(0xC002, "ab"), FieldsAre(0xC001, "c"))));
  EXPECT_THAT(readRegistration(hex("08 00 00 00 00 00")), Optional(IsEmpty()));
  for (const char* bad :
       {"08 00 00", "08 00 00 00 00", "08 00 00 00 01 C0 01 00 00 00 61",
        "08 00 00 00 01 C0 01 00 00 00 61 02 C0", "08 00 00 00 01 C0 FF FF FF FF 61 00 00"}) {
    EXPECT_EQ(readRegistration(hex(bad)), std::nullopt) << bad;
  }
}

TEST(LegacyPackets, ExpectedSizeComesFromTheHeadsThatArrived) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"05 00 00 00 01 00 B8 0B 00", 0},
      {"05 00 00 00 01 00 B8 0B 00 00", 3010},
      {"05 00 00 00 01 00 FF FF FF FF", 0},
      {"03 00 01 00 01 00 FF FF FF FF", 10},
      {"03 00 03 00 01 00 00 00 00 00 0D 00 00 00 00 00 00 00", 18},
      {"03 00 03 00 01 00 00 00 00 00 0D 00 00", 18},
      {"05 00 02 00 01 00 01 00 00 00 61 07 00 10 00 00 00", 35},
  };
  for (const auto& [delivery, expected] : cases)
    EXPECT_EQ(GetExpectedPacketSize(hex(delivery), 1020), expected) << delivery;
}

TEST(LegacyPackets, EntryWalkEndsAtACutHeadOrAfterEmptyData) {
  const auto count = [](const char* digits) {
    const basics::Bytes packet = hex(digits);
    return readPlacedEntries(packet, *clip::proto::read_header(packet)).size();
  };
  EXPECT_EQ(count("03 00 03 00 01 00 00 00 00 00 0D 00 00 00"), 1U);
  EXPECT_EQ(count("05 00 02 00 01 00 00 00 00 00 07 00 01 00 00 00 61 00 00"), 1U);
}

TEST(LegacyPackets, PacketThatMemoryRanOutForTakesItsDeliveriesAndIsLost) {
  const basics::Bytes piece(5000, 'x');
  LegacyPendingPacket packet(piece, 15000);
  with_largest_allocation(6000, [&] { EXPECT_FALSE(packet.AppendPacketPiece(piece)); });
  EXPECT_TRUE(packet.AppendPacketPiece(piece));
  EXPECT_TRUE(packet.lost());
}

}  // namespace
