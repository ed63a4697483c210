#pragma once

#include "crosssession/named_pipe_service.h"
#include "datatransfer/clipboard_reader.h"
#include "win/read_only_stream.h"

namespace clip {

// The way to one peer, which no later process with its id takes over. It may outlive the cross-session
// clipboard; then every request fails.
class PeerLink {
 public:
  PeerLink(std::weak_ptr<CSNamedPipeService> service, const PeerIdentity& peer)
      : service_(std::move(service)), peer_(peer) {}

  // Blocks until the peer answers, and hands a successful reply to the function. Whatever goes wrong,
  // here or there, is E_FAIL.
  template <typename Reply, typename Request, typename Use>
  [[nodiscard]] HRESULT ask(const Request& request, Use use) const noexcept;

 private:
  std::weak_ptr<CSNamedPipeService> service_;
  PeerIdentity peer_;
};

// The files that a peer's session has copied.
class CrossSessionReader final : public IClipboardReader {
 public:
  CrossSessionReader(CLIPFORMAT descriptor_format, PeerLink link)
      : descriptor_format_(descriptor_format), link_(std::move(link)) {}

  basics::Bytes getFileGroupDescriptor() override;
  [[nodiscard]] bool hasFileFormats() const override { return true; }
  [[nodiscard]] std::uint32_t getFileCount() const override { return file_count_; }
  win::ComPtr<IStream> getStreamForIndex(std::uint32_t index) override;
  [[nodiscard]] bool streams_need_apartment() const override { return false; }

 private:
  const CLIPFORMAT descriptor_format_;
  const PeerLink link_;
  std::uint32_t file_count_ = 0;
};

}  // namespace clip

// One of those files. It stays with the peer that opened it, whoever copies in the meantime.
class CrossSessionStream final : public win::ReadOnlyStream {
 public:
  CrossSessionStream(clip::PeerLink link, std::uint32_t seq, std::uint64_t sid)
      : link_(std::move(link)), seq_(seq), sid_(sid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) noexcept override;
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) noexcept override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) noexcept override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD flags) noexcept override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) noexcept override;

 private:
  ~CrossSessionStream() override;

  const clip::PeerLink link_;
  const std::uint32_t seq_;
  const std::uint64_t sid_;
};
