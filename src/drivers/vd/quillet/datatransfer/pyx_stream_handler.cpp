#include "datatransfer/pyx_stream_handler.h"

namespace clip {

// A peer's offer does not move the clipboard's sequence number, so its reader must be dropped by hand:
// every offer of a peer's files is new, and so is the desktop's after a peer's. Any other offer leaves
// the files that the host is reading alone.
void PyxStreamHandler::note_content(bool holds_files, bool from_cross_session) {
  if (!holds_files) return;
  const bool was_from_cross_session = contentFromCrossSession_.exchange(from_cross_session);
  if (from_cross_session || was_from_cross_session) server_.forget_reader();
}

std::shared_ptr<IClipboardReader> PyxStreamHandler::make_reader() {
  if (const ReaderMaker maker = readerMaker_.get(); maker && contentFromCrossSession_)
    return maker(descriptor_format, contents_format);
  if (const std::function<bool()> cut_off = desktop_cut_off_.get(); cut_off && cut_off()) return nullptr;
  return readerFactory_->create(descriptor_format, contents_format);
}

}  // namespace clip
