#pragma once

#include <functional>
#include <memory>

#include "basics/thread_affinity.h"
#include "datatransfer/file_lists.h"
#include "win/clipboard.h"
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
  [[nodiscard]] virtual bool streams_need_apartment() const = 0;
};

using ReaderMaker = std::function<std::shared_ptr<IClipboardReader>(CLIPFORMAT descriptor_format,
                                                                    CLIPFORMAT contents_format)>;

// CF_HDROP if the clipboard has it, else the descriptor format if it has that, else less than 1.
[[nodiscard]] int getPriorityFileFormat(CLIPFORMAT descriptor_format);

// The files on the Windows clipboard. Given the driver's own changes, none are listed of a clipboard that
// holds one, as they would be the other side's own.
class ClipboardReader : public IClipboardReader {
 public:
  ClipboardReader(CLIPFORMAT descriptor_format, CLIPFORMAT contents_format,
                  FileListFlavour flavour = FileListFlavour::Clipboard,
                  std::shared_ptr<const win::OwnClipboardChanges> ours = nullptr)
      : descriptor_format_(descriptor_format),
        contents_format_(contents_format),
        flavour_(flavour),
        ours_(std::move(ours)) {}

  basics::Bytes getFileGroupDescriptor() override { return parseClipboardFileData(); }
  bool hasFileFormats() const override { return getPriorityFileFormat(descriptor_format_) > 0; }
  std::uint32_t getFileCount() const override { return fileCount_; }
  win::ComPtr<IStream> getStreamForIndex(std::uint32_t index) override;
  bool streams_need_apartment() const override { return fileFormat_ == descriptor_format_; }

 protected:
  // One virtual file, as a stream or a storage. Empty when the application gives neither.
  [[nodiscard]] virtual win::Medium request_file_contents(IDataObject& object, LONG index) const;

  const CLIPFORMAT descriptor_format_;
  const CLIPFORMAT contents_format_;

 private:
  [[nodiscard]] basics::Bytes parseClipboardFileData();
  [[nodiscard]] basics::Bytes read_offered_descriptor(IDataObject& object) const;
  [[nodiscard]] win::ComPtr<IStream> getStreamFromDataObject(IDataObject& object, LONG index) const;
  void require_unchanged_clipboard() const;

  const FileListFlavour flavour_;
  const std::shared_ptr<const win::OwnClipboardChanges> ours_;
  const basics::ThreadAffinity apartment_{basics::ThreadAffinity::Bind::ToFirstCheck};
  bool parsed_ = false;
  // The clipboard's number when the descriptor was read. Virtual files are served only from that clipboard.
  DWORD parsed_sequence_ = 0;
  int fileFormat_ = 0;
  std::uint32_t fileCount_ = 0;
  FileList files_;
};

class ClipboardReaderFactory {
 public:
  virtual ~ClipboardReaderFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<IClipboardReader> create(CLIPFORMAT descriptor_format,
                                                                 CLIPFORMAT contents_format) const = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardReaderFactory> create_clipboard_reader_factory();

}  // namespace clip
