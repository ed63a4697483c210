#pragma once

#include <chrono>

#include "clip/proto/packets.h"
#include "win/clipboard.h"
#include "win/com_object.h"

namespace clip {

// The OLE clipboard, for threads that are OLE apartments. Its calls fail while another process has the
// clipboard open, so they are repeated for as long as the time-out allows, and made once at least. A test
// derives and overrides the calls it fakes.
class OleApi {
 public:
  static constexpr std::chrono::milliseconds kTimeout{500};

  virtual ~OleApi() = default;

  [[nodiscard]] virtual HRESULT OleGetClipboard(win::ComPtr<IDataObject>& object,
                                                std::chrono::milliseconds timeout) const;
  // Null empties the clipboard.
  [[nodiscard]] virtual HRESULT OleSetClipboard(IDataObject* object, std::chrono::milliseconds timeout) const;
  [[nodiscard]] virtual bool OleIsCurrentClipboard(IDataObject* object) const;
  [[nodiscard]] virtual HRESULT OleFlushClipboard() const;
  [[nodiscard]] virtual HRESULT list_formats(FormatList& formats) const;
};

// The plain clipboard calls that the local clipboard decides by, in the same way.
class IWindowsApi : public win::ClipboardApi {
 public:
  [[nodiscard]] virtual UINT RegisterClipboardFormatA(const char* name) const {
    return ::RegisterClipboardFormatA(name);
  }
};

}  // namespace clip
