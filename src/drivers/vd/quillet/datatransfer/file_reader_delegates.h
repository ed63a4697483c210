#pragma once

#include "datatransfer/file_lists.h"
#include "datatransfer/reader_delegates.h"

// Serves the descriptor, and after it any of the files that the descriptor lists.
class DataObjectReaderDelegateForFile : public DataObjectReaderDelegateBase {
 public:
  using DataObjectReaderDelegateBase::DataObjectReaderDelegateBase;

  // A stream comes with a reference for the medium; activeLocalStreams holds one of its own.
  HRESULT GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) final;

 protected:
  [[nodiscard]] virtual basics::Bytes GetDataForFgd() = 0;
  [[nodiscard]] virtual win::ComPtr<IStream> GetStreamForIndex(LONG index) = 0;

 private:
  std::uint32_t file_count_ = 0;
};

// Virtual files, which the data object describes and serves itself.
class DataObjectReaderDelegateForFgd final : public DataObjectReaderDelegateForFile {
 public:
  using DataObjectReaderDelegateForFile::DataObjectReaderDelegateForFile;

 private:
  basics::Bytes GetDataForFgd() override;
  win::ComPtr<IStream> GetStreamForIndex(LONG index) override;
};

// Real files, named by a drop list.
class DataObjectReaderDelegateForHdrop final : public DataObjectReaderDelegateForFile {
 public:
  using DataObjectReaderDelegateForFile::DataObjectReaderDelegateForFile;

 private:
  basics::Bytes GetDataForFgd() override;
  win::ComPtr<IStream> GetStreamForIndex(LONG index) override;

  FileList files_;
};

// A checked copy of the object's own descriptor. Throws DataTransferException.
[[nodiscard]] basics::Bytes readFGD(IDataObject& object, CLIPFORMAT descriptor_format);
