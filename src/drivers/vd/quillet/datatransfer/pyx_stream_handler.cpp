#include "datatransfer/pyx_stream_handler.h"

namespace clip {

// A peer's offer does not move the clipboard's sequence number, so the reader must be dropped by hand.
void PyxStreamHandler::note_content(bool holds_files, bool from_cross_session) {
  if (holds_files) contentFromCrossSession_ = from_cross_session;
  server_.forget_reader();
}

void PyxStreamHandler::set_reader_maker(ReaderMaker maker) { readerMaker_.set(std::move(maker)); }

std::shared_ptr<IClipboardReader> PyxStreamHandler::makeReader() {
  const ReaderMaker maker = contentFromCrossSession_ ? readerMaker_.get() : nullptr;
  return maker ? maker(cfFgd, cfFileContents) : readerFactory_->create(cfFgd, cfFileContents);
}

}  // namespace clip
