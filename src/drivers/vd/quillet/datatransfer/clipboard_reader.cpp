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
  std::shared_ptr<IClipboardReader> create(CLIPFORMAT cfFgd, CLIPFORMAT cfFileContents) const override {
    return std::make_shared<ClipboardReader>(cfFgd, cfFileContents);
  }
};

}  // namespace

int getPriorityFileFormat(CLIPFORMAT cfFgd) {
  UINT formats[] = {CF_HDROP, cfFgd};
  return GetPriorityClipboardFormat(formats, std::size(formats));
}

basics::Bytes ClipboardReader::parseClipboardFileData() {
  apartment_.check();
  parsed_ = false;
  fileCount_ = 0;
  files_.clear();

  // Files that a mark keeps on the desktop are not even listed.
  const SendableClipboard look(desktop_marks());
  parsedSequence_ = look.sequence();
  fileFormat_ = getPriorityFileFormat(cfFgd_);
  if (fileFormat_ < 1 || !look.still_sendable()) throw Error(kNotFileFormat, Error::kNotFileFormat, E_FAIL);
  win::ComPtr<IDataObject> object;
  if (FAILED(OleGetClipboard(&object)) || !object) throw Error(kNoDataObject, Error::kNoDataObject, E_FAIL);

  basics::Bytes descriptor;
  if (fileFormat_ == CF_HDROP) {
    files_ = getFilesFromDataObject(flavour_, object.Get(), descriptor);
  } else {
    descriptor = readOfferedDescriptor(*object.Get());
  }
  if (!look.still_sendable()) throw Error(kNotFileFormat, Error::kNotFileFormat, E_FAIL);
  parsed_ = !descriptor.empty();
  fileCount_ = layouts::file_count(descriptor);
  return descriptor;
}

// A descriptor that the application does not hand over counts as no files; one that lies is an error.
basics::Bytes ClipboardReader::readOfferedDescriptor(IDataObject& object) const {
  try {
    return readFGD(object, cfFgd_);
  } catch (const DataTransferException& failure) {
    TRACE(Clipboard, JMV_FAILURE, failure.what(), " ", formatWin32Message(failure.hr()));
    if (failure.errorCode() != DataTransferException::kTooManyItems) return {};
    throw Error("read fgd: cItems too big.", Error::kTooManyItems, failure.hr());
  }
}

win::ComPtr<IStream> ClipboardReader::getStreamForIndex(std::uint32_t index) {
  apartment_.check();
  if (!parsed_) throw Error("clipboard does not have file formats.", Error::kNotFileFormat, E_FAIL);
  requireUnchangedClipboard();
  win::ComPtr<IDataObject> object;
  if (const HRESULT result = OleGetClipboard(&object); FAILED(result) || !object) {
    throw Error(kNoDataObject, Error::kNoDataObject, result);
  }
  if (index >= fileCount_) return nullptr;
  win::ComPtr<IStream> stream = getStreamFromDataObject(*object.Get(), static_cast<LONG>(index));
  requireUnchangedClipboard();
  return stream;
}

// A drop list names its files, which are opened by their paths. A virtual file is known only by its
// index, which means something only on the clipboard that gave the descriptor.
void ClipboardReader::requireUnchangedClipboard() const {
  if (fileFormat_ == CF_HDROP || GetClipboardSequenceNumber() == parsedSequence_) return;
  TRACE(Clipboard, JMV_WARNING, "the clipboard changed since its descriptor was read");
  throw Error("clipboard does not have file formats.", Error::kNotFileFormat, E_FAIL);
}

win::ComPtr<IStream> ClipboardReader::getStreamFromDataObject(IDataObject& object, LONG index) const {
  if (fileFormat_ == CF_HDROP) return openDroppedFile(flavour_, files_.at(index));

  const win::Medium contents = requestFileContents(object, index);
  if (contents.holds(TYMED_ISTORAGE)) return streamFromStorage(*contents->pstg);
  if (!contents.holds(TYMED_ISTREAM) || win::probe(*contents->pstm) != S_OK) {
    TRACE(Clipboard, JMV_FAILURE, "no usable contents, index=", index, " tymed=", contents->tymed);
    return nullptr;
  }
  win::rewind(*contents->pstm);
  return contents->pstm;
}

win::Medium ClipboardReader::requestFileContents(IDataObject& object, LONG index) const {
  return ::requestFileContents(object, cfFileContents_, index, {TYMED_ISTREAM, TYMED_ISTORAGE}, false).medium;
}

std::unique_ptr<ClipboardReaderFactory> CreateClipboardReaderFactory() {
  return std::make_unique<DefaultClipboardReaderFactory>();
}

}  // namespace clip
