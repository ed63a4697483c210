#pragma once

#include <functional>
#include <memory>
#include <system_error>

#include "basics/data_view.h"
#include "win/medium.h"

// Between the bytes that travel and what local applications copy and paste. Nothing here has state, so
// any thread may use it.
namespace codecs {

class DataTransferEncoder {
 public:
  virtual ~DataTransferEncoder() = default;
  // A failure leaves the medium as it was.
  [[nodiscard]] virtual std::error_code encode(basics::ByteView data, win::Medium& medium) const = 0;
};

class DataTransferDecoder {
 public:
  using Receiver = std::function<void(basics::ByteView)>;

  DataTransferDecoder(CLIPFORMAT format, DWORD tymeds) : format_(format), tymeds_(tymeds) {}

  // Calls the receiver once if, and only if, it succeeds.
  [[nodiscard]] std::error_code decode(IDataObject* object, const Receiver& receiver) const;

 private:
  CLIPFORMAT format_;
  DWORD tymeds_;
};

class DataTransferCodecFactory {
 public:
  virtual ~DataTransferCodecFactory() = default;
  // A bitmap's colours are realised with the palette that came with it, in the form in which a palette
  // travels; the clipboard's own is never read, as it may be the very content that is being rendered.
  [[nodiscard]] virtual std::unique_ptr<DataTransferEncoder> createEncoder(
      CLIPFORMAT format, basics::ByteView palette) const = 0;
  [[nodiscard]] std::unique_ptr<DataTransferEncoder> createEncoder(CLIPFORMAT format) const {
    return createEncoder(format, {});
  }
  [[nodiscard]] virtual std::unique_ptr<DataTransferDecoder> createDecoder(CLIPFORMAT format) const = 0;
};

[[nodiscard]] std::unique_ptr<DataTransferCodecFactory> CreateDataTransferCodecFactory();

}  // namespace codecs
