#include "datatransfer/codecs.h"

#include "datatransfer/data_layouts.h"
#include "datatransfer/reader_delegates.h"
#include "trace/trace.h"
#include "win/gdi.h"
#include "win/global_memory.h"

namespace codecs {
namespace {

using basics::ByteView;

HPALETTE create_palette(ByteView data) {
  if (!layouts::is_palette(data)) return nullptr;
  const basics::Bytes aligned = data.copy();
  return CreatePalette(reinterpret_cast<const LOGPALETTE*>(aligned.data()));
}

class BitmapEncoder final : public DataTransferEncoder {
 public:
  explicit BitmapEncoder(ByteView palette) : palette_(palette.copy()) {}

 private:
  std::error_code encode(ByteView data, win::Medium& medium) const override {
    const std::optional<layouts::Bitmap> dib = layouts::read_bitmap(data);
    if (!dib) return make_error_code(std::errc::invalid_argument);

    const win::Palette palette(create_palette(palette_));
    const win::ScreenContext screen(palette.get());
    if (!screen) return make_error_code(std::errc::no_such_device);

    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib->info.data());
    const HBITMAP bitmap =
        CreateDIBitmap(screen.get(), &info->bmiHeader, CBM_INIT, dib->rows.data(), info, DIB_RGB_COLORS);
    if (!bitmap) return make_error_code(std::errc::io_error);
    medium = win::Medium(TYMED_GDI, bitmap);
    return {};
  }

  const basics::Bytes palette_;
};

class PaletteEncoder final : public DataTransferEncoder {
  std::error_code encode(ByteView data, win::Medium& medium) const override {
    if (!layouts::is_palette(data)) return make_error_code(std::errc::invalid_argument);
    const HPALETTE palette = create_palette(data);
    if (!palette) return make_error_code(std::errc::not_enough_memory);
    medium = win::Medium(TYMED_GDI, palette);
    return {};
  }
};

class MetafilePictEncoder final : public DataTransferEncoder {
  std::error_code encode(ByteView data, win::Medium& medium) const override {
    const std::optional<layouts::MetafilePicture> received = layouts::read_metafile_picture(data);
    if (!received) return make_error_code(std::errc::invalid_argument);
    const ByteView bits = received->bits;
    win::Metafile metafile(layouts::is_whole_metafile(bits)
                               ? SetMetaFileBitsEx(static_cast<UINT>(bits.size()), bits.data())
                               : nullptr);
    if (!metafile) return make_error_code(std::errc::io_error);

    const METAFILEPICT picture{received->mapping_mode, received->x_extent, received->y_extent,
                               metafile.get()};
    win::GlobalBlock block = win::copyToHGlobal(basics::view_of(&picture, sizeof picture));
    if (!block) return make_error_code(std::errc::not_enough_memory);
    medium = win::Medium(TYMED_MFPICT, block.release());
    metafile.release();
    return {};
  }
};

// The bytes in global memory, with the zeros that they lack behind them.
class GlobalEncoder final : public DataTransferEncoder {
 public:
  // How many zeros that is; nothing refuses the bytes.
  using Missing = std::optional<std::uint64_t> (*)(ByteView);

  explicit GlobalEncoder(Missing missing = [](ByteView) { return std::optional<std::uint64_t>(0); })
      : missing_(missing) {}

 private:
  std::error_code encode(ByteView data, win::Medium& medium) const override {
    const std::optional<std::uint64_t> missing = data.empty() ? 0 : missing_(data);
    if (!missing) return make_error_code(std::errc::invalid_argument);
    win::GlobalBlock block = win::copyToHGlobal(data, GMEM_MOVEABLE | GMEM_DDESHARE, *missing);
    if (!block) return make_error_code(std::errc::not_enough_memory);
    medium = win::Medium(TYMED_HGLOBAL, block.release());
    return {};
  }

  const Missing missing_;
};

// An application reads text to its terminator, a locale as a whole number, and GDI a DIB as far as its
// header says.
std::optional<std::uint64_t> missing_of_text(ByteView text) {
  return layouts::missing_terminator(text, false);
}
std::optional<std::uint64_t> missing_of_unicode_text(ByteView text) {
  return layouts::missing_terminator(text, true);
}
std::optional<std::uint64_t> missing_of_locale(ByteView locale) {
  return locale.size() < sizeof(LCID) ? std::nullopt : std::optional<std::uint64_t>(0);
}

class DataTransferCodecFactoryImpl final : public DataTransferCodecFactory {
  [[nodiscard]] std::unique_ptr<DataTransferEncoder> createEncoder(CLIPFORMAT format,
                                                                   ByteView palette) const override {
    switch (format) {
      case CF_BITMAP: return std::make_unique<BitmapEncoder>(palette);
      case CF_PALETTE: return std::make_unique<PaletteEncoder>();
      case CF_METAFILEPICT: return std::make_unique<MetafilePictEncoder>();
      case CF_TEXT:
      case CF_OEMTEXT:
      case CF_DSPTEXT: return std::make_unique<GlobalEncoder>(missing_of_text);
      case CF_LOCALE: return std::make_unique<GlobalEncoder>(missing_of_locale);
      case CF_UNICODETEXT: return std::make_unique<GlobalEncoder>(missing_of_unicode_text);
      case CF_DIB:
      case CF_DIBV5: return std::make_unique<GlobalEncoder>(layouts::missing_dib_bytes);
      default: return std::make_unique<GlobalEncoder>();
    }
  }

  [[nodiscard]] std::unique_ptr<DataTransferDecoder> createDecoder(CLIPFORMAT format) const override {
    return std::make_unique<DataTransferDecoder>(format,
                                                 TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_GDI | TYMED_MFPICT);
  }
};

}  // namespace

std::error_code DataTransferDecoder::decode(IDataObject* object, const Receiver& receiver) const {
  if (!object || !receiver) return make_error_code(std::errc::invalid_argument);
  basics::Bytes data;
  const HRESULT result = getDataForClipFormat(format_, tymeds_, object, data);
  TRACE(DataTransfer, JMV_INFO, "format=", format_, " length=", data.size(), " hr=", trace::Hex(result));
  if (result != S_OK) return make_error_code(std::errc::bad_address);
  receiver(data);
  return {};
}

std::unique_ptr<DataTransferCodecFactory> CreateDataTransferCodecFactory() {
  return std::make_unique<DataTransferCodecFactoryImpl>();
}

}  // namespace codecs
