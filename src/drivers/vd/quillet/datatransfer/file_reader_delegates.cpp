#include "datatransfer/file_reader_delegates.h"

#include "datatransfer/active_streams.h"
#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/format_utilities.h"
#include "datatransfer/handle_readers.h"
#include "win/read_only_stream.h"

using Error = DataTransferException;

HRESULT DataObjectReaderDelegateForFile::GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) {
  if (!pFormatIn || !pMedOut) return E_INVALIDARG;
  if (!object_) throw Error("DataObject null.", Error::kDelegateWithoutObject, E_FAIL);

  if (pFormatIn->cfFormat == getRegisteredFormatId(kFileGroupDescriptorName)) {
    data_ = GetDataForFgd();
    file_count_ = layouts::file_count(data_);
    *pMedOut = {TYMED_HGLOBAL, data_, nullptr};
    return S_OK;
  }
  if (pFormatIn->cfFormat != getRegisteredFormatId(kFileContentsName)) return E_FAIL;

  const LONG index = pFormatIn->lindex;
  if (index < 0 || static_cast<std::uint32_t>(index) >= file_count_) {
    throw Error("create stream failed. Index invalid. index=" + std::to_string(index), Error::kBadIndex,
                E_INVALIDARG);
  }
  *pMedOut = {TYMED_ISTREAM, {}, GetStreamForIndex(index)};
  activeLocalStreams.adopt(pMedOut->stream);
  return S_OK;
}

basics::Bytes DataObjectReaderDelegateForFgd::GetDataForFgd() {
  return readFGD(*object_, getRegisteredFormatId(kFileGroupDescriptorName));
}

win::ComPtr<IStream> DataObjectReaderDelegateForFgd::GetStreamForIndex(LONG index) {
  const FileContents contents = ::request_file_contents(*object_, getRegisteredFormatId(kFileContentsName),
                                                        index, {TYMED_ISTREAM}, true);
  if (!contents.offered) throw Error("QueryGetData failed.", Error::kQueryFailed, contents.result);
  if (!contents.medium.holds(TYMED_ISTREAM))
    throw Error("GetData for FILE_CONTENTS failed.", Error::kNoFileContents, contents.result);
  if (const HRESULT status = win::probe(*contents.medium->pstm); FAILED(status)) {
    throw Error("IStream stat failed.", Error::kStreamFailed, status);
  }
  win::rewind(*contents.medium->pstm);
  return contents.medium->pstm;
}

basics::Bytes DataObjectReaderDelegateForHdrop::GetDataForFgd() {
  basics::Bytes descriptor;
  files_ = getFilesFromDataObject(FileListFlavour::DataTransfer, object_, descriptor);
  return descriptor;
}

win::ComPtr<IStream> DataObjectReaderDelegateForHdrop::GetStreamForIndex(LONG index) {
  return open_dropped_file(FileListFlavour::DataTransfer, files_.at(index));
}

basics::Bytes readFGD(IDataObject& object, CLIPFORMAT descriptor_format) {
  FORMATETC format = getFormatEtcFromClipFormat(descriptor_format, TYMED_HGLOBAL);
  if (const HRESULT offered = object.QueryGetData(&format); FAILED(offered)) {
    throw Error("QueryGetData for fgd failed.", Error::kQueryFailed, offered);
  }
  win::Medium medium;
  const HRESULT result = medium.receive(object, format);
  if (!medium.holds(TYMED_HGLOBAL)) throw Error("GetData for fgd failed.", Error::kGetDataFailed, result);

  const win::LockedGlobal block(medium->hGlobal);
  basics::Bytes descriptor;
  const layouts::DescriptorError error = layouts::copy_local_descriptor(locked_bytes(block), descriptor);
  if (error == layouts::DescriptorError::None) return descriptor;
  const bool overflow = error == layouts::DescriptorError::TooManyItems;
  throw Error("read fgd: cItems too big.", Error::kTooManyItems,
              overflow ? win::hresult_from(ERROR_ARITHMETIC_OVERFLOW) : E_FAIL);
}
