#include "legacy/legacy_files.h"

#include <map>

#include "datatransfer/format_utilities.h"

namespace {

// Registered as the library loads, whichever driver is chosen later.
const std::map<FileFormatKind, CLIPFORMAT> kFileFormats{
    {FileFormatKind::Descriptor, getRegisteredFormatId(kFileGroupDescriptorName)},
    {FileFormatKind::Contents, getRegisteredFormatId(kFileContentsName)},
    {FileFormatKind::Attributes,
     static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"File Attributes Array"))}};

class ClipboardReader final : public clip::ClipboardReader {
 public:
  explicit ClipboardReader(std::shared_ptr<const win::OwnClipboardChanges> ours)
      : clip::ClipboardReader(getFileFormatId(FileFormatKind::Descriptor),
                              getFileFormatId(FileFormatKind::Contents), FileListFlavour::DataTransfer,
                              std::move(ours)) {}

 private:
  // A source that offers only storages is not asked, but one that offers streams may answer with either.
  win::Medium request_file_contents(IDataObject& object, LONG index) const override {
    return ::request_file_contents(object, contents_format_, index, {TYMED_ISTREAM | TYMED_ISTORAGE}, true)
        .medium;
  }
};

}  // namespace

CLIPFORMAT getFileFormatId(FileFormatKind kind) { return kFileFormats.at(kind); }

bool hasFileFormats() { return clip::getPriorityFileFormat(getFileFormatId(FileFormatKind::Descriptor)) > 0; }

void LegacyFiles::stop() {
  server_.stop();
  activeLocalStreams.releaseAllActiveStreams();
}

std::shared_ptr<clip::IClipboardReader> LegacyFiles::make_reader() {
  return std::make_shared<ClipboardReader>(ours_);
}
