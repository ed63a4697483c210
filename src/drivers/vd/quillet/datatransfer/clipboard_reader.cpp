#include "datatransfer/clipboard_reader.h"

#include "datatransfer/clipboard_marks.h"
#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/file_reader_delegates.h"
#include "datatransfer/format_utilities.h"
#include "datatransfer/storage_stream.h"
#include "trace/trace.h"
#include "win/read_only_stream.h"

namespace clip {
namespace {

using Error = ClipboardException;

constexpr char kNoDataObject[] = "failed to get clipboard DataObject.";
constexpr char kNotFileFormat[] = "Not file format.";

const ClipboardMarks& desktop_marks() {
  static const ClipboardMarks marks = ClipboardMarks::registered();
  return marks;
}

class DefaultClipboardReaderFactory final : public ClipboardReaderFactory {
  [[nodiscard]] std::shared_ptr<IClipboardReader> create(CLIPFORMAT descriptor_format,
                                                         CLIPFORMAT contents_format) const override {
    return std::make_shared<ClipboardReader>(descriptor_format, contents_format);
  }
};

}  // namespace

int getPriorityFileFormat(CLIPFORMAT descriptor_format) {
  UINT formats[] = {CF_HDROP, descriptor_format};
  return GetPriorityClipboardFormat(formats, std::size(formats));
}

basics::Bytes ClipboardReader::parseClipboardFileData() {
  apartment_.check();
  parsed_ = false;
  fileCount_ = 0;
  files_.clear();

  // Files that a mark keeps on the desktop are not even listed.
  const SendableClipboard look(desktop_marks(), std::nullopt, win::system_clipboard(), ours_.get());
  parsed_sequence_ = look.sequence();
  fileFormat_ = getPriorityFileFormat(descriptor_format_);
  if (fileFormat_ < 1 || !look.still_sendable()) throw Error(kNotFileFormat, Error::kNotFileFormat, E_FAIL);
  win::ComPtr<IDataObject> object;
  if (FAILED(OleGetClipboard(&object)) || !object) throw Error(kNoDataObject, Error::kNoDataObject, E_FAIL);

  basics::Bytes descriptor;
  if (fileFormat_ == CF_HDROP) {
    files_ = getFilesFromDataObject(flavour_, object.Get(), descriptor);
  } else {
    descriptor = read_offered_descriptor(*object.Get());
  }
  if (!look.still_sendable()) throw Error(kNotFileFormat, Error::kNotFileFormat, E_FAIL);
  parsed_ = !descriptor.empty();
  fileCount_ = layouts::file_count(descriptor);
  return descriptor;
}

// A descriptor that the application does not hand over counts as no files; one that lies is an error.
basics::Bytes ClipboardReader::read_offered_descriptor(IDataObject& object) const {
  try {
    return readFGD(object, descriptor_format_);
  } catch (const DataTransferException& failure) {
    TRACE(Clipboard, JMV_FAILURE, failure.what(), " ", formatWin32Message(failure.hr()));
    if (failure.errorCode() != DataTransferException::kTooManyItems) return {};
    throw Error("read fgd: cItems too big.", Error::kTooManyItems, failure.hr());
  }
}

win::ComPtr<IStream> ClipboardReader::getStreamForIndex(std::uint32_t index) {
  apartment_.check();
  if (!parsed_) throw Error("clipboard does not have file formats.", Error::kNotFileFormat, E_FAIL);
  require_unchanged_clipboard();
  win::ComPtr<IDataObject> object;
  if (const HRESULT result = OleGetClipboard(&object); FAILED(result) || !object) {
    throw Error(kNoDataObject, Error::kNoDataObject, result);
  }
  if (index >= fileCount_) return nullptr;
  win::ComPtr<IStream> stream = getStreamFromDataObject(*object.Get(), static_cast<LONG>(index));
  require_unchanged_clipboard();
  return stream;
}

// A drop list names its files, which are opened by their paths. A virtual file is known only by its
// index, which means something only on the clipboard that gave the descriptor.
void ClipboardReader::require_unchanged_clipboard() const {
  if (fileFormat_ == CF_HDROP || GetClipboardSequenceNumber() == parsed_sequence_) return;
  TRACE(Clipboard, JMV_WARNING, "the clipboard changed since its descriptor was read");
  throw Error("clipboard does not have file formats.", Error::kNotFileFormat, E_FAIL);
}

win::ComPtr<IStream> ClipboardReader::getStreamFromDataObject(IDataObject& object, LONG index) const {
  if (fileFormat_ == CF_HDROP) return open_dropped_file(flavour_, files_.at(index));

  const win::Medium contents = request_file_contents(object, index);
  if (contents.holds(TYMED_ISTORAGE)) return stream_from_storage(*contents->pstg);
  if (!contents.holds(TYMED_ISTREAM) || win::probe(*contents->pstm) != S_OK) {
    TRACE(Clipboard, JMV_FAILURE, "no usable contents, index=", index, " tymed=", contents->tymed);
    return nullptr;
  }
  win::rewind(*contents->pstm);
  return contents->pstm;
}

win::Medium ClipboardReader::request_file_contents(IDataObject& object, LONG index) const {
  return ::request_file_contents(object, contents_format_, index, {TYMED_ISTREAM, TYMED_ISTORAGE}, false)
      .medium;
}

std::unique_ptr<ClipboardReaderFactory> create_clipboard_reader_factory() {
  return std::make_unique<DefaultClipboardReaderFactory>();
}

}  // namespace clip
