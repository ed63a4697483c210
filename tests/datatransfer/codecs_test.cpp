#include "datatransfer/codecs.h"

#include "application/offered_data.h"
#include "datatransfer/errors.h"
#include "datatransfer/handle_readers.h"
#include "datatransfer/reader_delegates.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/stub_stream.h"
#include "testing.h"
#include "win/read_only_data_object.h"

namespace codecs {
namespace {

using namespace standin;

TEST(Encoders, RefuseDataThatLiesAboutItself) {
  const Bytes dib = packed_dib(sample_picture(4, 4));
  // Three pixels of three bytes fill nine bytes of a row, which is padded to twelve; with no image size
  // the rows are measured by the dimensions alone.
  const Bytes padded = patched(packed_dib(sample_picture(3, 4)), 20, 0);
  const Bytes metafile = sample_metafile();
  const std::error_code taken;
  const std::error_code refused = make_error_code(std::errc::invalid_argument);
  const std::error_code unmade = make_error_code(std::errc::io_error);
  const std::error_code no_memory = make_error_code(std::errc::not_enough_memory);
  const std::tuple<CLIPFORMAT, Bytes, std::error_code> cases[] = {
      {CF_BITMAP, dib, taken},
      {CF_BITMAP, patched(dib, 8, -4), taken},
      {CF_BITMAP, cut(hex("0C 00 00 00 04 00 04 00 01 00 18 00"), 60), taken},
      {CF_BITMAP, cut(dib, 43), refused},
      {CF_BITMAP, cut(dib, dib.size() - 1), refused},
      {CF_BITMAP, padded, taken},
      {CF_BITMAP, cut(padded, 40 + 9 * 4), refused},
      {CF_BITMAP, patched(dib, 0, 0xFFFFFFF0), refused},
      {CF_BITMAP, patched(dib, 4, 5), refused},
      {CF_BITMAP, patched(dib, 32, 0x40000000), refused},
      {CF_BITMAP, patched(patched(dib, 16, BI_RLE8), 20, 49), refused},
      {CF_PALETTE, hex("00 03 00 00"), refused},
      {CF_PALETTE, hex("00 03 03 00 01 02 03 00 01 02 03 00"), refused},
      {CF_METAFILEPICT, patched(metafile, metafile.size() - 4, 99), taken},
      {CF_METAFILEPICT, noise(16), refused},
      {CF_METAFILEPICT, noise(17), unmade},
      {CF_METAFILEPICT, patched(metafile, 6, 0x80000001), unmade},
      {CF_TEXT, {}, no_memory},
  };
  for (const auto& [format, data, error] : cases) {
    win::Medium medium;
    EXPECT_EQ(CreateDataTransferCodecFactory()->createEncoder(format)->encode(data, medium), error)
        << PrintToString(data);
    EXPECT_EQ(medium.holds(medium_type_of(format)), !error);
  }
}

// Fails a number of times, then gives the medium whatever was asked for.
class Source final : public win::ReadOnlyDataObject {
 public:
  Source(win::Medium medium, int failures) : medium_(std::move(medium)), failures_(failures) {}

  STDMETHODIMP GetData(FORMATETC*, STGMEDIUM* medium) override {
    return failures_-- > 0 ? CLIPBRD_E_CANT_OPEN : (*medium = medium_.release(), S_OK);
  }
  STDMETHODIMP QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }

 private:
  win::Medium medium_;
  int failures_;
};

Outcome read(CLIPFORMAT format, win::Medium medium, int failures = 0) {
  Outcome outcome;
  outcome.result = getDataForClipFormat(
      format, kAnyMedium, win::make_com<Source>(std::move(medium), failures).Get(), outcome.data);
  return outcome;
}

win::Medium global(const Bytes& bytes) { return {TYMED_HGLOBAL, handle_from(CF_TEXT, bytes)}; }

TEST(Readers, StreamIsReadWholeOrNotAtAll) {
  const auto stream = [](std::size_t size, std::uint64_t claimed) {
    auto* trickle = new StubStream;
    trickle->size = claimed;
    trickle->on_read = [rest = noise(size)](void* buffer, ULONG count, ULONG& got) mutable {
      got = std::min<ULONG>({count, 3, static_cast<ULONG>(rest.size())});
      std::copy_n(rest.begin(), got, static_cast<std::uint8_t*>(buffer));
      rest.erase(rest.begin(), rest.begin() + got);
      return S_FALSE;
    };
    return read(registered("Art::GVML ClipFormat"), {TYMED_ISTREAM, trickle});
  };
  EXPECT_EQ(stream(10, 10), noise(10));
  EXPECT_EQ(stream(0, 0), Bytes());
  EXPECT_THAT(stream(9, 10), Failed());
  EXPECT_THAT(stream(1, (1ULL << 32) + 1), Failed());
}

TEST(Readers, TryTenTimesAndTrustNoMedium) {
  EXPECT_EQ(read(CF_TEXT, global(hex("61 00 62")), 9), text("a"));
  EXPECT_EQ(read(CF_TEXT, global(text("a")), 10).result, CLIPBRD_E_CANT_OPEN);
  EXPECT_EQ(read(CF_BITMAP, global(noise(50))).result, E_FAIL);
  EXPECT_EQ(read(CF_PALETTE, {TYMED_GDI, CreateSolidBrush(0)}).result, E_FAIL);
  EXPECT_EQ(read(CF_METAFILEPICT, {TYMED_MFPICT, handle_from(CF_TEXT, Bytes(sizeof(METAFILEPICT)))}).result,
            E_FAIL);
  EXPECT_THAT(read(CF_TEXT, {TYMED_HGLOBAL, GlobalAlloc(GMEM_MOVEABLE, 0)}), Failed());
  EXPECT_EQ(DataTransferException("Stat failed.", 8, 0).failure(), E_FAIL);
  EXPECT_STREQ(DataTransferException("Stat failed.", 8, 0).what(), "Stat failed. errorCode=8, hr=0");
  EXPECT_STREQ(ClipboardException("Not file format.", 4, E_FAIL).what(),
               "Not file format. errorCode=4, hr=0x80004005");
}

TEST(Readers, PaletteTravelsAsItsEntries) {
  const Bytes palette = hex("00 03 02 00 FF 00 00 00 10 20 30 00");
  EXPECT_EQ(read(CF_PALETTE, {TYMED_GDI, handle_from(CF_PALETTE, palette)}), palette);
}

TEST(Readers, BitmapOfAnyDepthBecomesADibThatTheEncoderTakes) {
  for (const WORD depth : std::vector<WORD>{1, 4, 8, 16, 24, 32}) {
    Bytes info = cut(info_header(9, 2, depth), 40 + 1024);
    if (depth <= 8) info = patched(patched(info, 32, 2), 44, 0x00FF8040);
    void* pixels = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()),
                                            DIB_RGB_COLORS, &pixels, nullptr, 0);
    *static_cast<std::uint32_t*>(pixels) = 0x00010101;
    const Bytes expected = bytes_from(CF_BITMAP, bitmap);

    win::Medium medium;
    ASSERT_FALSE(CreateDataTransferCodecFactory()->createEncoder(CF_BITMAP)->encode(
        read(CF_BITMAP, {TYMED_GDI, bitmap}).data, medium))
        << depth;
    EXPECT_EQ(bytes_from(CF_BITMAP, medium->hBitmap), expected) << depth;
  }
}

TEST(Readers, BitmapWithoutLinesIsNotSentAsBlack) {
  const HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  redirect_import(
      GetModuleHandleW(nullptr), "GetDIBits",
      +[](HDC, HBITMAP, UINT, UINT, void*, BITMAPINFO*, UINT) { return 0; });
  EXPECT_EQ(read(CF_BITMAP, {TYMED_GDI, bitmap}).result, E_FAIL);
}

}  // namespace
}  // namespace codecs
