#pragma once

#include <memory>

#include "basics/data_view.h"
#include "win/com_object.h"
#include "win/medium.h"

struct ReaderFormat {
  CLIPFORMAT cfFormat = 0;
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_NULL;
};

struct ReaderMedium {
  DWORD tymed = TYMED_NULL;
  basics::ByteView data;        // The delegate's, until releaseData.
  win::ComPtr<IStream> stream;  // In place of data, for a file's contents.
};

// Reads one format of a local data object into the bytes that travel. A delegate serves one read, on the
// thread that the data object belongs to, and must not outlive that object. Most failures are thrown as
// DataTransferException.
class IDataObjectReaderDelegate {
 public:
  virtual ~IDataObjectReaderDelegate() = default;

  [[nodiscard]] virtual HRESULT GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) = 0;
  // Empty when nothing has been read.
  [[nodiscard]] virtual basics::Bytes releaseData() = 0;
};

class DataObjectReaderDelegateBase : public IDataObjectReaderDelegate {
 public:
  explicit DataObjectReaderDelegateBase(IDataObject* object) : object_(object) {}

  HRESULT GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) override;
  basics::Bytes releaseData() final { return std::exchange(data_, {}); }

 protected:
  [[nodiscard]] virtual DWORD tymed() const { return TYMED_HGLOBAL; }
  // The medium is of the kind that tymed names.
  [[nodiscard]] virtual basics::Bytes readData(const win::Medium& medium);

  IDataObject* const object_;
  basics::Bytes data_;

 private:
  [[nodiscard]] win::Medium readFormatFromObject(const ReaderFormat& format) const;
};

[[nodiscard]] std::shared_ptr<IDataObjectReaderDelegate> createReaderDelegate(CLIPFORMAT format, DWORD tymeds,
                                                                              IDataObject* object);

// One whole read. It turns DataTransferException into its HRESULT, and writes only on S_OK.
[[nodiscard]] HRESULT getDataForClipFormat(CLIPFORMAT format, DWORD tymeds, IDataObject* object,
                                           basics::Bytes& data);
