#pragma once

#include "win/error.h"

// Thrown by the reader of a clipboard's files, and by whoever serves them.
class ClipboardException : public win::HResultError {
 public:
  enum Code {
    kNoDataObject = 3,
    kNotFileFormat = 4,
    kGetDataFailed = 6,
    kLockFailed = 7,
    kStatFailed = 8,
    kWalkFailed = 9,
    kNullDataObject = 10,
    kTooManyItems = 11,
    kPathTooLong = 12,
    kFindFailed = 101,
    kNoStream = 102,
    kBadIndex = 103,
  };

  using HResultError::HResultError;
};

class DataTransferExceptionBase : public win::HResultError {
 public:
  using HResultError::HResultError;
};

// Thrown by the readers of single formats. Callers go by the HRESULT; the code is for the trace.
class DataTransferException : public DataTransferExceptionBase {
 public:
  enum Code {
    kDelegateWithoutObject = 221,
    kWalkFailed = 340,
    kFindFailed = 341,
    kPathTooLong = 342,
    kOpenFailed = 343,
    kNoFileContents = 361,
    kBadIndex = 362,
    kStreamFailed = 363,
    kNullDataObject = 3010,
    kGetDataFailed = 3011,
    kQueryFailed = 3014,
    kNotDropList = 3015,
    kOverflow = 3016,
    kLockFailed = 3017,
    kTooManyItems = 3018,
    kEmptyBlock = 3027,
    kBadMedium = 3030,
    kNullArgument = 3032,
    kMetafileSize = 3034,
    kMetafileBits = 3035,
    kBitmapFailed = 3036,
    kNoDeviceContext = 3037,
    kPaletteObject = 3038,
    kPaletteEntries = 3039,
  };

  using DataTransferExceptionBase::DataTransferExceptionBase;
};
