#include "datatransfer/file_lists.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "basics/byte_reader.h"
#include "basics/byte_writer.h"
#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/format_utilities.h"
#include "recording/event_log.h"
#include "trace/trace.h"
#include "win/global_memory.h"
#include "win/read_only_stream.h"

namespace {

static_assert(sizeof(FILEDESCRIPTORW) == layouts::kFileRecordSize);

constexpr auto kPathTooLongResult = static_cast<HRESULT>(0x80010135);

struct Failure {
  const char* text;
  ClipboardException::Code clipboard_code;
  DataTransferException::Code transfer_code;
};

using Clipboard = ClipboardException;
using Transfer = DataTransferException;
constexpr Failure kLockFailed{"GlobalLock failed.", Clipboard::kLockFailed, Transfer::kLockFailed};
constexpr Failure kStatFailed{"Stat failed.", Clipboard::kStatFailed, Transfer::kStreamFailed};
constexpr Failure kPathTooLong{"Path too long.", Clipboard::kPathTooLong, Transfer::kPathTooLong};
constexpr Failure kFindFailed{"FindFirstFile failed.", Clipboard::kFindFailed, Transfer::kFindFailed};
constexpr Failure kOpenFailed{"SHCreateStreamOnFileEx failed", Clipboard::kNoStream, Transfer::kOpenFailed};
constexpr Failure kStreamStatFailed{"IStream created from file path failed in Stat.", Clipboard::kStatFailed,
                                    Transfer::kStreamFailed};
constexpr Failure kBadDropList{"Drop list is malformed.", Clipboard::kGetDataFailed, Transfer::kNotDropList};
constexpr Failure kWalkFailed{"Failed to retrieve directory files recursively.", Clipboard::kWalkFailed,
                              Transfer::kWalkFailed};

[[noreturn]] void fail(FileListFlavour flavour, const Failure& failure, HRESULT result) {
  const bool clipboard = flavour == FileListFlavour::Clipboard;
  TRACE_IN(clipboard ? trace::Module::Clipboard : trace::Module::DataTransfer, JMV_FAILURE, failure.text,
           " hr=", trace::Hex(result));
  if (clipboard) throw Clipboard(failure.text, failure.clipboard_code, result);
  throw Transfer(failure.text, failure.transfer_code, result);
}

win::Medium request_drop_list(FileListFlavour flavour, IDataObject* object) {
  FORMATETC format = getFormatEtcFromClipFormat(CF_HDROP, TYMED_HGLOBAL);
  if (flavour == FileListFlavour::DataTransfer) {
    if (!object) throw Transfer("DataObject null.", Transfer::kNullDataObject, E_INVALIDARG);
    if (const HRESULT offered = object->QueryGetData(&format); FAILED(offered)) {
      throw Transfer("Clipboard not HDrop.", Transfer::kNotDropList, offered);
    }
    return getDataWithRetry(*object, format);
  }

  if (!object) throw Clipboard("Data object null.", Clipboard::kNullDataObject, E_INVALIDARG);
  win::Medium medium;
  if (const HRESULT result = medium.receive(*object, format); FAILED(result)) {
    throw Clipboard("failed in GetData from clipboard.", Clipboard::kGetDataFailed, result);
  }
  return medium;
}

// DragQueryFileW follows the offset in the list's header and reads on until it meets the end mark, so it
// is given a copy in which both are certain.
win::GlobalBlock terminated_copy(FileListFlavour flavour, const win::Medium& drop_list) {
  constexpr std::size_t kEndMarkSize = 3 * sizeof(wchar_t);  // At either alignment.

  if (!drop_list.holds(TYMED_HGLOBAL)) fail(flavour, kLockFailed, E_FAIL);
  const win::LockedGlobal block(drop_list->hGlobal);
  if (!block)
    fail(flavour, kLockFailed, flavour == FileListFlavour::Clipboard ? E_FAIL : win::last_hresult());
  basics::Bytes bytes = block.bytes().copy();
  if (bytes.size() < sizeof(DROPFILES) ||
      basics::read_at<DWORD>(bytes, offsetof(DROPFILES, pFiles)) > bytes.size()) {
    fail(flavour, kBadDropList, E_FAIL);
  }

  bytes.resize(bytes.size() + kEndMarkSize);
  win::GlobalBlock copy = win::copyToHGlobal(bytes);
  if (!copy) throw std::bad_alloc();
  return copy;
}

void require_short_path(FileListFlavour flavour, std::size_t length) {
  if (length >= MAX_PATH) fail(flavour, kPathTooLong, kPathTooLongResult);
}

struct _stat64 fileStat(FileListFlavour flavour, const wchar_t* path) {
  struct _stat64 status {};
  _doserrno = 0;
  if (_wstat64(path, &status) != 0) fail(flavour, kStatFailed, win::hresult_from(_doserrno));
  return status;
}

FileDetail describe_dropped_item(FileListFlavour flavour, HDROP drop, UINT index) {
  require_short_path(flavour, DragQueryFileW(drop, index, nullptr, 0));
  FileDetail item{};
  WIN32_FIND_DATAW& data = item.findData;
  DragQueryFileW(drop, index, data.cFileName, MAX_PATH);

  const struct _stat64 status = fileStat(flavour, data.cFileName);
  data.ftLastWriteTime = timeToFileTime(status.st_mtime);
  data.nFileSizeHigh = static_cast<DWORD>(status.st_size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(status.st_size);
  const DWORD attributes = GetFileAttributesW(data.cFileName);
  data.dwFileAttributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;

  const std::wstring_view path = data.cFileName;
  item.root = path.substr(0, path.rfind(L'\\') + 1);
  return item;
}

// The limit on paths also ends a loop of directory links.
void getFilesRecursive(FileListFlavour flavour, const std::wstring& directory, FileList& files,
                       const std::wstring& root) {
  const std::wstring prefix = directory.ends_with(L'\\') ? directory : directory + L'\\';
  const std::wstring pattern = prefix + L'*';
  require_short_path(flavour, pattern.size());

  WIN32_FIND_DATAW entry;
  const win::FindHandle search(FindFirstFileW(pattern.c_str(), &entry));
  if (!search) fail(flavour, kFindFailed, win::last_hresult());
  do {
    const std::wstring_view name = entry.cFileName;
    const bool is_directory = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_directory && (name == L"." || name == L"..")) continue;

    const std::wstring path = prefix + entry.cFileName;
    require_short_path(flavour, path.size());
    entry.cFileName[path.copy(entry.cFileName, path.size())] = L'\0';
    fileStat(flavour, path.c_str());
    files.push_back({entry, root});
    if (is_directory) getFilesRecursive(flavour, path, files, root);
  } while (FindNextFileW(search.get(), &entry));

  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    TRACE(DataTransfer, JMV_FAILURE, formatWin32Message(error));
    fail(flavour, kWalkFailed, win::hresult_from(error));
  }
}

}  // namespace

FileList filesFromHDrop(FileListFlavour flavour, IDataObject* object) {
  constexpr UINT kCountOnly = 0xFFFFFFFF;

  const win::GlobalBlock list = terminated_copy(flavour, request_drop_list(flavour, object));
  const auto drop = static_cast<HDROP>(list.get());
  FileList files;
  for (UINT index = 0, count = DragQueryFileW(drop, kCountOnly, nullptr, 0); index < count; ++index) {
    if (DragQueryFileW(drop, index, nullptr, 0) == 0) break;
    const FileDetail item = describe_dropped_item(flavour, drop, index);
    files.push_back(item);
    if (PathIsDirectoryW(item.findData.cFileName))
      getFilesRecursive(flavour, item.findData.cFileName, files, item.root);
  }
  return files;
}

basics::Bytes createFGDFromFileDetails(const FileList& files) {
  const std::uint64_t size = layouts::kFileCountSize + layouts::kFileRecordSize * files.size();
  if (size > MAXDWORD) throw std::bad_alloc();

  basics::ByteWriter descriptor(size);
  descriptor.u32(static_cast<std::uint32_t>(files.size()));
  for (const auto& [data, root] : files) {
    FILEDESCRIPTORW record{};
    record.dwFlags = FD_UNICODE | FD_FILESIZE | FD_WRITESTIME | FD_ATTRIBUTES;
    record.dwFileAttributes = data.dwFileAttributes;
    record.ftLastWriteTime = data.ftLastWriteTime;
    record.nFileSizeHigh = data.nFileSizeHigh;
    record.nFileSizeLow = data.nFileSizeLow;
    std::wstring_view(data.cFileName).copy(record.cFileName, MAX_PATH - 1, root.size());
    descriptor.bytes(basics::view_of(&record, sizeof record));
  }
  return descriptor.take();
}

FileList getFilesFromDataObject(FileListFlavour flavour, IDataObject* object, basics::Bytes& descriptor) {
  FileList files = filesFromHDrop(flavour, object);
  if (!files.empty()) descriptor = createFGDFromFileDetails(files);
  TRACE(DataTransfer, JMV_INFO, "entries=", files.size());
  return files;
}

win::ComPtr<IStream> createStreamFromFileDetail(FileListFlavour flavour, const FileDetail& file) {
  win::ComPtr<IStream> stream;
  const HRESULT result = SHCreateStreamOnFileEx(file.findData.cFileName, STGM_READ, FILE_ATTRIBUTE_NORMAL,
                                                FALSE, nullptr, &stream);
  if (FAILED(result) || !stream) fail(flavour, kOpenFailed, FAILED(result) ? result : E_FAIL);
  if (flavour == FileListFlavour::DataTransfer) {
    VLEvent::VLEventLog::getInstance().VLSendEvent(VLEvent::kFileOpenedEvent, file.findData, {}, {});
  }
  return stream;
}

win::ComPtr<IStream> open_dropped_file(FileListFlavour flavour, const FileDetail& file) {
  win::ComPtr<IStream> stream = createStreamFromFileDetail(flavour, file);
  if (const HRESULT status = win::probe(*stream.Get()); status != S_OK)
    fail(flavour, kStreamStatFailed, status);
  return stream;
}

FileContents request_file_contents(IDataObject& object, CLIPFORMAT contents_format, LONG index,
                                   std::initializer_list<DWORD> media, bool pretest) {
  FileContents contents;
  if (pretest) {
    FORMATETC as_stream = getFormatEtcFromClipFormat(contents_format, TYMED_ISTREAM);
    contents.result = object.QueryGetData(&as_stream);
    contents.offered = SUCCEEDED(contents.result);
    if (!contents.offered) return contents;
  }
  for (const DWORD tymeds : media) {
    contents.result =
        contents.medium.receive(object, getFormatEtcFromClipFormat(contents_format, tymeds, index));
    if (SUCCEEDED(contents.result) && contents.medium && (contents.medium->tymed & tymeds)) break;
    contents.medium = win::Medium();
  }
  if (FAILED(contents.result))
    TRACE(Clipboard, JMV_FAILURE, "index=", index, " hr=", trace::Hex(contents.result));
  return contents;
}
