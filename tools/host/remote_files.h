#pragma once

#include <memory>

#include "pyxlib/pyxlib.h"
#include "support/file_tree.h"
#include "support/waiting.h"

namespace standin {

// The remote session's end of the stream-transfer library: the files that it offers, and its requests
// for ours.
class RemoteFiles final : private FarSide {
 public:
  enum class Fault {
    None,
    NoExchange,    // The library's status is not 0.
    FailedAnswer,  // The session answers with kFaultResult.
    Silence,       // Requests block until the fault is changed.
  };
  static constexpr HRESULT kFaultResult = STG_E_READFAULT;

  struct Counts {
    int opened = 0;
    int closed = 0;
    int stats = 0;
    int stray_closes = 0;
  };

  RemoteFiles() { library.attach(*this); }
  ~RemoteFiles() { library.detach(); }

  void offer(const Tree& tree);
  // Any descriptor at all. A file without contents is as long as listed, and each byte is byte_at its place.
  void offer(Bytes descriptor, std::map<std::uint32_t, Bytes> contents);
  [[nodiscard]] static std::uint8_t byte_at(std::uint64_t position) {
    return static_cast<std::uint8_t>(position % 251);
  }

  void set_fault(Fault fault);
  void await_blocked_request() const;
  [[nodiscard]] Counts counts() const;

  Outcome descriptor() { return library.ask_data(StreamLibrary::kDescriptorKind); }
  Number open(std::uint32_t index);
  PastedTree paste();

  StreamLibrary& library = *standin_stream_library();

 private:
  struct Stream {
    std::shared_ptr<const Bytes> contents;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
  };

  struct State {
    Bytes descriptor;
    std::map<std::uint32_t, std::shared_ptr<const Bytes>> contents;
    std::map<std::uint64_t, Stream> streams;
    Fault fault = Fault::None;
    int blocked = 0;
    Counts counts;
  };

  std::uint32_t get_data(std::uint32_t kind, std::uint32_t format, Outcome& answer) override;
  std::uint32_t open_stream(ByteSpan descriptor, Number& stream) override;
  std::uint32_t close_stream(std::uint64_t stream) override;
  std::uint32_t read(std::uint64_t stream, std::span<std::uint8_t> buffer, Number& count) override;
  std::uint32_t seek(std::uint64_t stream, std::int64_t move, std::uint32_t origin,
                     Number& position) override;
  std::uint32_t stat(std::uint64_t stream, Number& size) override;

  std::uint32_t serve(HRESULT& result, const std::function<bool(State&)>& request);
  std::uint32_t serve_stream(std::uint64_t id, Number& answer,
                             const std::function<std::uint64_t(Stream&)>& request);

  Watched<State> state_;
};

}  // namespace standin
