#include "datatransfer/pyx_stream_handler.h"

namespace clip {

// A peer's offer does not move the clipboard's sequence number, so the reader must be dropped by hand.
void PyxStreamHandler::note_content(bool holds_files, bool from_cross_session) {
  if (holds_files) contentFromCrossSession_ = from_cross_session;
  server_.forget_reader();
}

std::shared_ptr<IClipboardReader> PyxStreamHandler::makeReader() {
  if (const ReaderMaker maker = readerMaker_.get(); maker && contentFromCrossSession_)
    return maker(cfFgd, cfFileContents);
  if (const std::function<bool()> cut_off = desktopCutOff_.get(); cut_off && cut_off()) return nullptr;
  return readerFactory_->create(cfFgd, cfFileContents);
}

}  // namespace clip
