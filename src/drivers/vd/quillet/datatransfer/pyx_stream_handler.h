#pragma once

#include "datatransfer/file_server.h"

namespace clip {

// The current driver's file transfer. It serves the files on the Windows clipboard or, while the host
// is being offered a peer's content, that peer's. The setters may be called from any thread.
class PyxStreamHandler final : private FileServer::Source {
 public:
  PyxStreamHandler(CLIPFORMAT descriptor, CLIPFORMAT contents)
      : descriptor_format(descriptor), contents_format(contents) {}

  void start() { server_.start(pyx::PyxHandlerRegistry::AddCallbacks::EveryTime); }
  void disconnect() { server_.disconnect(); }
  void stop() { server_.stop(); }

  [[nodiscard]] RemoteFiles remote_files() const { return server_.remote_files(); }

  void note_content(bool holds_files, bool from_cross_session);
  void set_reader_maker(ReaderMaker maker) { readerMaker_.set(std::move(maker)); }
  // While the function says so, the desktop's files are not served even if the host asks for them.
  void set_desktop_cut_off(std::function<bool()> cut_off) { desktop_cut_off_.set(std::move(cut_off)); }

  const CLIPFORMAT descriptor_format;
  const CLIPFORMAT contents_format;

 private:
  std::shared_ptr<IClipboardReader> make_reader() override;

  const std::unique_ptr<ClipboardReaderFactory> readerFactory_ = create_clipboard_reader_factory();
  basics::Guarded<ReaderMaker> readerMaker_;
  basics::Guarded<std::function<bool()>> desktop_cut_off_;
  std::atomic<bool> contentFromCrossSession_{false};
  FileServer server_{*this};
};

}  // namespace clip
