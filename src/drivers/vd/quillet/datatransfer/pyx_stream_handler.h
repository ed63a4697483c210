#pragma once

#include "datatransfer/file_server.h"

namespace clip {

// The current driver's file transfer. It serves the files on the Windows clipboard or, while the host
// is being offered a peer's content, that peer's. The setters may be called from any thread.
class PyxStreamHandler final : private FileServer::Source {
 public:
  PyxStreamHandler(CLIPFORMAT descriptor_format, CLIPFORMAT contents_format)
      : cfFgd(descriptor_format), cfFileContents(contents_format) {}

  void start() { server_.start(pyx::PyxHandlerRegistry::AddCallbacks::EveryTime); }
  void stop() { server_.stop(); }

  [[nodiscard]] RemoteFiles remote_files() const { return server_.remote_files(); }

  void note_content(bool holds_files, bool from_cross_session);
  void set_reader_maker(ReaderMaker maker);

  const CLIPFORMAT cfFgd;
  const CLIPFORMAT cfFileContents;

 private:
  std::shared_ptr<IClipboardReader> makeReader() override;

  const std::unique_ptr<ClipboardReaderFactory> readerFactory_ = CreateClipboardReaderFactory();
  basics::Guarded<ReaderMaker> readerMaker_;
  std::atomic<bool> contentFromCrossSession_{false};
  ActiveStreams hostStreams_;
  FileServer server_{*this, hostStreams_};
};

}  // namespace clip
