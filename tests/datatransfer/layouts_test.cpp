#include "datatransfer/data_layouts.h"
#include "datatransfer/file_group_descriptor.h"
#include "support/pictures.h"
#include "testing.h"

namespace layouts {
namespace {

using namespace standin;

TEST(Layouts, TextEndsWithItsFirstNulOrItsBlock) {
  EXPECT_EQ(text_of(hex("61 00 62 00")).size(), 2U);
  EXPECT_EQ(text_of(hex("61 62 63")).size(), 3U);
  EXPECT_EQ(unicode_text_of(hex("61 00 00 62 00 00 63 00")).size(), 6U);
  EXPECT_EQ(unicode_text_of(hex("61 00 00")).size(), 3U);
}

TEST(Layouts, DibIsMeasuredByItsHeader) {
  const std::pair<Bytes, std::optional<std::uint32_t>> cases[] = {
      {info_header(10, 10, 8), 40 + 1024 + 120},
      {info_header(3, 2, 24), 64},
      {info_header(3, -2, 24), 64},
      {info_header(1, 1, 32), 40 + 12 + 4},
      {info_header(1, 1, 0, 9), 40 + 4 + 9},
      {patched(info_header(1, 1, 8), 32, 2), 40 + 8 + 4},
      {hex("0C 00 00 00 09 00 02 00 01 00 01 00"), 12 + 6 + 8},
      {info_header(1, 1, 24, 0xFFFFFFF0), std::nullopt},
      {info_header(65536, 65536, 8), std::nullopt},
      {info_header(-1, INT32_MIN, 0xFFFF), std::nullopt},
  };
  for (const auto& [bytes, size] : cases) {
    DibHeader header = read_dib_header(bytes).value();
    EXPECT_EQ(bitmapDataSize(header), size) << PrintToString(bytes);
  }
}

TEST(Layouts, ShortDibIsPaddedWithinReason) {
  Bytes packed;
  EXPECT_EQ(pack_dib(info_header(3, 2, 24), packed), DibError::None);
  EXPECT_EQ(packed, cut(info_header(3, 2, 24, 24), 64));
  EXPECT_EQ(pack_dib(info_header(1, 1, 24, (1 << 20) + 1), packed), DibError::ShortBlock);
  EXPECT_EQ(pack_dib(cut(info_header(1, 1, 24), 39), packed), DibError::ShortHeader);
  EXPECT_EQ(pack_dib(patched(info_header(1, 1, 24), 0, 124), packed), DibError::ShortHeader);
}

// A bitmap takes 4 bytes a pixel on the screen: at most 224 MiB, and for compressed rows 512 times their
// size.
TEST(Layouts, BitmapIsMadeOnlyWithinItsBound) {
  const auto made = [](LONG width, LONG height, WORD bit_count, DWORD compression, std::size_t rows) {
    const Bytes header =
        patched(info_header(width, height, bit_count, static_cast<DWORD>(rows)), 16, compression);
    return read_bitmap(Build().add(header).add(Bytes((bit_count <= 8 ? 4U << bit_count : 12) + rows)))
        .has_value();
  };
  EXPECT_TRUE(made(7168, 8192, 1, BI_RGB, 896 * 8192));
  EXPECT_FALSE(made(7168, 8193, 1, BI_RGB, 896 * 8193));
  EXPECT_TRUE(made(400, 320, 8, BI_RLE8, 1000));
  EXPECT_FALSE(made(400, 321, 8, BI_RLE8, 1000));
  EXPECT_TRUE(made(400, -320, 4, BI_RLE4, 1000));
  EXPECT_FALSE(made(401, -320, 4, BI_RLE4, 1000));
}

// GDI puts a short header's masks before its colours, so a DIB that has both and is cut by those bytes lacks
// part of its last row where GDI reads it. Such a DIB is completed for the paste, and made into no bitmap.
TEST(Layouts, BitmapIsNotMadeOfADibThatLacksWhatGdiReads) {
  const Bytes header = patched(patched(info_header(4, 4, 32), 16, BI_BITFIELDS), 32, 2);
  const Bytes cut_short = cut(Build().add(header).add(noise(12 + 8)).add(noise(64)), 40 + 12 + 8 + 64 - 4);
  EXPECT_EQ(missing_dib_bytes(cut_short), 4U);
  EXPECT_FALSE(read_bitmap(cut_short));

  // Whole rows, and a colour profile that it says lies far beyond them.
  Bytes v5 = Build().add(patched(info_header(2, 2, 32), 0, 124U)).add(Bytes(84)).add(noise(12 + 16));
  v5 = patched(patched(patched(v5, 56, 0x4D424544U), 112, 0x7FFF0000U), 116, 16U);
  EXPECT_EQ(missing_dib_bytes(v5), std::nullopt);
  EXPECT_FALSE(read_bitmap(v5));
}

TEST(Layouts, LocalDescriptorIsCopiedByItsCount) {
  const Bytes three = descriptor_of({{L"a"}, {L"b"}, {L"c"}});
  Bytes copy;
  EXPECT_EQ(copy_local_descriptor(cut(three, 2000), copy), DescriptorError::None);
  EXPECT_EQ(copy, three);
  EXPECT_EQ(copy_local_descriptor(Bytes(4), copy), DescriptorError::None);
  EXPECT_EQ(copy, Bytes(596));
  EXPECT_EQ(copy_local_descriptor(cut(three, 1779), copy), DescriptorError::ShortBlock);
  EXPECT_EQ(copy_local_descriptor(Bytes(3), copy), DescriptorError::ShortBlock);
  EXPECT_EQ(copy_local_descriptor(patched(three, 0, 7'255'013), copy), DescriptorError::TooManyItems);
}

TEST(Layouts, RemoteNamesMustStayInTheTargetFolder) {
  const auto accepted = [](const std::wstring& name) {
    Bytes descriptor = descriptor_of({{L"fine"}, {name}});
    return accept_outside_descriptor(descriptor);
  };
  for (const wchar_t* name : {L"a..b", L"dir\\a.txt", L"..a\\b", L".a", L"a b", L"CONSOLE", L"com10",
                              L"LPT0.txt", L"mycon.txt", L"dir\\null"})
    EXPECT_TRUE(accepted(name)) << PrintToString(name);
  for (const wchar_t* name :
       {L"..",      L"..\\a",    L"a/../b",    L"a\\../b",  L"a\\..",     L"\\a",     L"/a",
        L"C:a",     L"a:stream", L"",          L".",        L".\\a",      L"a\\.\\b", L"a.",
        L"dir.\\a", L"a ",       L"dir \\a",   L"..a\\b..", L"CON",       L"nul.txt", L"dir\\COM1.log",
        L"LPT1",    L"aux .x",   L"Com\u00B9", L"conout$",  L"prn.tar.gz"}) {
    EXPECT_FALSE(accepted(name)) << PrintToString(name);
  }
  EXPECT_TRUE(accepted(std::wstring(259, L'x')));
  EXPECT_FALSE(accepted(std::wstring(260, L'x')));
}

}  // namespace
}  // namespace layouts
