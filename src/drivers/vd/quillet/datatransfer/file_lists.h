#pragma once

#include <deque>
#include <initializer_list>
#include <string>

#include "basics/data_view.h"
#include "win/com_object.h"
#include "win/medium.h"

// From a drop list to the files that the other side is offered. Nothing here has state.

struct FileDetail {
  WIN32_FIND_DATAW findData;  // Its cFileName holds the full path.
  std::wstring root;          // The front of that path, which the other side does not see.
};

// The entries are large, and a deque grows without copying them.
using FileList = std::deque<FileDetail>;

enum class FileListFlavour {
  // Throws ClipboardException.
  Clipboard,
  // Throws DataTransferException, retries while the clipboard is busy, and reports each file that it
  // opens to the session-recording agent.
  DataTransfer,
};

// A folder is followed by everything in it. One entry that cannot be listed fails the whole list.
[[nodiscard]] FileList filesFromHDrop(FileListFlavour flavour, IDataObject* object);

[[nodiscard]] basics::Bytes createFGDFromFileDetails(const FileList& files);

// Both of the above. An empty list leaves the descriptor untouched.
[[nodiscard]] FileList getFilesFromDataObject(FileListFlavour flavour, IDataObject* object,
                                              basics::Bytes& descriptor);

// Never null.
[[nodiscard]] win::ComPtr<IStream> createStreamFromFileDetail(FileListFlavour flavour,
                                                              const FileDetail& file);
// A dropped file's contents for the other side: a stream that answers for its size. Never null.
[[nodiscard]] win::ComPtr<IStream> open_dropped_file(FileListFlavour flavour, const FileDetail& file);

// What a data object gives for one of its virtual files.
struct FileContents {
  bool offered = true;  // False when the pre-test refused; the result is then its answer.
  HRESULT result = E_FAIL;
  win::Medium medium;
};

// Asks for the file at that index in the first of the media that the object gives. The pre-test asks
// first whether the object offers the contents as a stream at all, with lindex -1 as applications expect.
[[nodiscard]] FileContents request_file_contents(IDataObject& object, CLIPFORMAT contents_format, LONG index,
                                                 std::initializer_list<DWORD> media, bool pretest);
