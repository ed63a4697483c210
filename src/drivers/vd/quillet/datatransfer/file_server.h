#pragma once

#include "basics/guarded.h"
#include "basics/read_buffer.h"
#include "datatransfer/active_streams.h"
#include "datatransfer/clipboard_reader.h"
#include "datatransfer/pyx_handler_registry.h"
#include "datatransfer/remote_files.h"
#include "win/message_thread.h"

namespace clip {

// Serves files through the stream-transfer library, for either driver. Every request of the other side
// is answered exactly once, from the reader that the source makes for the current clipboard.
//
// Nothing is known about the library's thread, so the readers live in an OLE apartment of the server's
// own, which lasts as long as the streams opened in it. A server runs only once.
class FileServer final : private pyx::PyxHandler {
 public:
  // Called in the server's apartment.
  class Source {
   public:
    [[nodiscard]] virtual std::shared_ptr<IClipboardReader> make_reader() = 0;
    [[nodiscard]] virtual bool may_list_files() { return true; }

   protected:
    ~Source() = default;
  };

  explicit FileServer(Source& source) : source_(source) {}
  ~FileServer() { stop(); }

  // Starting a server that runs changes nothing.
  void start(pyx::PyxHandlerRegistry::AddCallbacks when);
  // Ends the traffic with the library at once, and leaves the registry to the next server.
  void disconnect();
  // Also waits for the callbacks that are running, and closes the streams.
  void stop();

  // For any thread.
  [[nodiscard]] RemoteFiles remote_files() const { return remote_files_.get(); }
  void forget_reader() { reader_is_stale_ = true; }

 private:
  void OnGetData(pyx::RequestId request, std::uint64_t object, std::uint32_t kind, std::uint32_t format,
                 std::uint32_t lindex, std::uint32_t tymed) override;
  void OnCreateStream(pyx::RequestId request, const PyxStreamDescriptor* descriptor,
                      std::uint8_t length) override;
  void OnReleaseStream(pyx::RequestId request, pyx::StreamId id) override;
  void OnStreamStat(pyx::RequestId request, pyx::StreamId id, std::uint32_t flags) override;
  void OnStreamRead(pyx::RequestId request, pyx::StreamId id, std::uint32_t count) override;
  void OnStreamSeek(pyx::RequestId request, pyx::StreamId id, std::int64_t move,
                    std::uint8_t origin) override;

  [[nodiscard]] std::shared_ptr<IClipboardReader> getReader();
  [[nodiscard]] HRESULT createStream(std::uint32_t index, pyx::StreamId& id);

  Source& source_;
  // Never shared with another server: one that was stuck may stop long after the next has begun.
  ActiveStreams streams_;
  bool registered_ = false;
  std::shared_ptr<basics::Gate> last_callbacks_;
  basics::Guarded<RemoteFiles> remote_files_;
  std::atomic<bool> reader_is_stale_{false};
  basics::Guarded<basics::ReadBuffer> read_buffer_;

  // The apartment's own.
  std::shared_ptr<IClipboardReader> cachedReader_;
  DWORD cachedSequence_ = 0;

  win::OleInitializer ole_;
  win::MessageThread apartment_;
};

}  // namespace clip
