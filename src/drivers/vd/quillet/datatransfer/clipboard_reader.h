#pragma once

#include <functional>
#include <memory>

#include "basics/thread_affinity.h"
#include "datatransfer/file_lists.h"
#include "win/medium.h"

namespace clip {

// The files of one clipboard content. A reader is used on one thread, an OLE apartment, and throws
// win::HResultError. Files can be opened only after the descriptor has been asked for.
class IClipboardReader {
 public:
  virtual ~IClipboardReader() = default;

  // Reads anew every time. Empty when there is nothing to list.
  [[nodiscard]] virtual basics::Bytes getFileGroupDescriptor() = 0;
  [[nodiscard]] virtual bool hasFileFormats() const = 0;
  [[nodiscard]] virtual std::uint32_t getFileCount() const = 0;
  // May be null.
  [[nodiscard]] virtual win::ComPtr<IStream> getStreamForIndex(std::uint32_t index) = 0;
  // Whether the streams are another application's, and so tied to the apartment that opened them.
  [[nodiscard]] virtual bool streamsNeedApartment() const = 0;
};

using ReaderMaker =
    std::function<std::shared_ptr<IClipboardReader>(CLIPFORMAT cfFgd, CLIPFORMAT cfFileContents)>;

// CF_HDROP if the clipboard has it, else the descriptor format if it has that, else less than 1.
[[nodiscard]] int getPriorityFileFormat(CLIPFORMAT cfFgd);

// The files on the Windows clipboard.
class ClipboardReader : public IClipboardReader {
 public:
  ClipboardReader(CLIPFORMAT cfFgd, CLIPFORMAT cfFileContents,
                  FileListFlavour flavour = FileListFlavour::Clipboard)
      : cfFgd_(cfFgd), cfFileContents_(cfFileContents), flavour_(flavour) {}

  basics::Bytes getFileGroupDescriptor() override { return parseClipboardFileData(); }
  bool hasFileFormats() const override { return getPriorityFileFormat(cfFgd_) > 0; }
  std::uint32_t getFileCount() const override { return fileCount_; }
  win::ComPtr<IStream> getStreamForIndex(std::uint32_t index) override;
  bool streamsNeedApartment() const override { return fileFormat_ == cfFgd_; }

 protected:
  // One virtual file, as a stream or a storage. Empty when the application gives neither.
  [[nodiscard]] virtual win::Medium requestFileContents(IDataObject& object, LONG index) const;

  const CLIPFORMAT cfFgd_;
  const CLIPFORMAT cfFileContents_;

 private:
  [[nodiscard]] basics::Bytes parseClipboardFileData();
  [[nodiscard]] basics::Bytes readOfferedDescriptor(IDataObject& object) const;
  [[nodiscard]] win::ComPtr<IStream> getStreamFromDataObject(IDataObject& object, LONG index) const;
  void requireUnchangedClipboard() const;

  const FileListFlavour flavour_;
  const basics::ThreadAffinity apartment_{basics::ThreadAffinity::Bind::ToFirstCheck};
  bool parsed_ = false;
  // The clipboard's number when the descriptor was read. Virtual files are served only from that clipboard.
  DWORD parsedSequence_ = 0;
  int fileFormat_ = 0;
  std::uint32_t fileCount_ = 0;
  FileList files_;
};

class ClipboardReaderFactory {
 public:
  virtual ~ClipboardReaderFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<IClipboardReader> create(CLIPFORMAT cfFgd,
                                                                 CLIPFORMAT cfFileContents) const = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardReaderFactory> CreateClipboardReaderFactory();

}  // namespace clip
