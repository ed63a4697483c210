#pragma once

#include <chrono>

#include "clip/proto/packets.h"
#include "win/com_object.h"

namespace clip {

// The OLE clipboard, for threads that are OLE apartments. Its calls fail while another process has the
// clipboard open, so they are repeated for as long as the time-out allows, and made once at least.
class OleApi {
 public:
  static constexpr std::chrono::milliseconds kTimeout{500};

  virtual ~OleApi() = default;

  [[nodiscard]] virtual HRESULT OleGetClipboard(win::ComPtr<IDataObject>& object,
                                                std::chrono::milliseconds timeout);
  // Null empties the clipboard.
  [[nodiscard]] virtual HRESULT OleSetClipboard(IDataObject* object, std::chrono::milliseconds timeout);
  [[nodiscard]] virtual bool OleIsCurrentClipboard(IDataObject* object);
  [[nodiscard]] virtual HRESULT OleFlushClipboard();
  [[nodiscard]] virtual HRESULT list_formats(FormatList& formats);
};

// The plain clipboard calls that the local clipboard decides by.
class IWindowsApi {
 public:
  virtual ~IWindowsApi() = default;

  [[nodiscard]] virtual BOOL GetUpdatedClipboardFormats(UINT* formats, UINT capacity, UINT* count) {
    return ::GetUpdatedClipboardFormats(formats, capacity, count);
  }
  [[nodiscard]] virtual HWND GetClipboardOwner() { return ::GetClipboardOwner(); }
  [[nodiscard]] virtual UINT RegisterClipboardFormatA(const char* name) {
    return ::RegisterClipboardFormatA(name);
  }
};

[[nodiscard]] FormatList available_formats(IWindowsApi& windows);

}  // namespace clip
