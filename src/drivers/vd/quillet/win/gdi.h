#pragma once

#include <windows.h>

#include "win/handle.h"

namespace win {

using Metafile = Owned<HMETAFILE, ClosedBy<DeleteMetaFile>>;
using Palette = Owned<HPALETTE, ClosedBy<DeleteObject>>;

// The screen's device context, with a palette realised in it if one is given. False when there is none.
class ScreenContext {
 public:
  explicit ScreenContext(HPALETTE palette) : context_(GetDC(nullptr)) {
    if (!context_ || !palette) return;
    previous_palette_ = SelectPalette(context_, palette, FALSE);
    RealizePalette(context_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  ~ScreenContext() {
    if (previous_palette_) SelectPalette(context_, previous_palette_, FALSE);
    if (context_) ReleaseDC(nullptr, context_);
  }

  explicit operator bool() const { return context_ != nullptr; }
  [[nodiscard]] HDC get() const { return context_; }

 private:
  HDC context_;
  HPALETTE previous_palette_ = nullptr;
};

}  // namespace win
