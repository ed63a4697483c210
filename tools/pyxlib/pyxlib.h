#pragma once

#include <functional>

#include "support/bytes.h"

// What the stand-in "PYXLIB.dll" offers the stand-in host, beside the functions that the driver imports.
namespace standin {

// The remote session's end of the driver's requests. Each returns the library's status, 0 for answered.
class FarSide {
 public:
  virtual std::uint32_t get_data(std::uint32_t kind, std::uint32_t format, Outcome& answer) = 0;
  virtual std::uint32_t open_stream(ByteSpan descriptor, Number& stream) = 0;
  virtual std::uint32_t close_stream(std::uint64_t stream) = 0;
  virtual std::uint32_t read(std::uint64_t stream, std::span<std::uint8_t> buffer, Number& count) = 0;
  virtual std::uint32_t seek(std::uint64_t stream, std::int64_t move, std::uint32_t origin,
                             Number& position) = 0;
  virtual std::uint32_t stat(std::uint64_t stream, Number& size) = 0;

 protected:
  ~FarSide() = default;
};

class StreamLibrary {
 public:
  // The results of a request that got no reply, and of one that got several.
  static constexpr HRESULT kUnanswered = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x1000);
  static constexpr HRESULT kAnsweredTwice = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x1001);
  // The kind of data by which a file group descriptor is asked for.
  static constexpr std::uint32_t kDescriptorKind = 2;

  // The library has a thread of its own, without OLE, from attach to detach.
  virtual void attach(FarSide& far_side) = 0;
  virtual void detach() = 0;

  // The remote session's requests, each made through the driver's callback on the library's thread.
  virtual Outcome ask_data(std::uint32_t kind) = 0;
  virtual Number ask_open(const void* descriptor, std::uint8_t length) = 0;
  virtual HRESULT ask_close(std::uint64_t stream) = 0;
  virtual Outcome ask_read(std::uint64_t stream, std::uint32_t count) = 0;
  // The same into a buffer that is there already; gives the count.
  virtual Number ask_read_into(std::uint64_t stream, std::span<std::uint8_t> buffer) = 0;
  virtual Number ask_seek(std::uint64_t stream, std::int64_t move, std::uint8_t origin) = 0;
  virtual Number ask_stat(std::uint64_t stream) = 0;
  virtual void on_library_thread(const std::function<void()>& task) = 0;

  // A letter for each callback that was added, in order: Open, Close, sTat, Seek, Read, Get.
  virtual std::string callbacks_added() = 0;
  // Buffers that the driver has not given back.
  virtual int buffers_out() = 0;

 protected:
  ~StreamLibrary() = default;
};

extern "C" StreamLibrary* standin_stream_library();

}  // namespace standin
