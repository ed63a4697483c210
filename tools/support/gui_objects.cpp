/*
 * Counts the GDI objects, windows and device contexts that chosen libraries make, by pointing
 * their imports at wrappers. Each wrapper calls the system's function and records a success in one
 * ledger, shared by all the counted libraries and guarded by its mutex. Freeing is watched only
 * for device contexts; for the rest, gui_objects_left asks the system which recorded handles still
 * stand. Calls made before count_gui_objects_of are not seen.
 */
#include "support/gui_objects.h"

#include <mutex>
#include <unordered_map>

#include "support/process.h"

namespace standin {
namespace {

enum class Kind { Bitmap, Palette, Metafile, Window };

// What the wrappers below saw. They run on whatever thread of the library calls them.
struct Ledger {
  std::mutex mutex;
  // Keyed by handle, with the kind it was made as, because the check for whether it still stands
  // depends on the kind.
  std::unordered_map<void*, Kind> made;
  // Signed, since a context taken before counting began and released afterwards lowers it below
  // zero.
  std::ptrdiff_t device_contexts = 0;
};

Ledger& ledger() {
  static auto* const kept = new Ledger;  // Outlives every thread of the library.
  return *kept;
}

void note(void* object, Kind kind) {
  // A null handle means that the system's call failed, so there is nothing to count.
  if (!object) return;
  const std::lock_guard lock(ledger().mutex);
  // Assignment rather than insertion: when the system gives a freed handle value out again, the
  // new kind must replace the old one.
  ledger().made[object] = kind;
}

void add_device_contexts(std::ptrdiff_t count) {
  const std::lock_guard lock(ledger().mutex);
  ledger().device_contexts += count;
}

// Looks the function up in the exports of a module that is already loaded. Redirection changes
// only the import slots of the counted library, so this finds the system's function and a wrapper
// does not end up calling itself.
template <typename Function>
Function* system_function(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

HBITMAP WINAPI create_dib_bitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                 const BITMAPINFO* info, UINT usage) {
  // Looked up on the first call and then kept; the language makes this initialisation happen once
  // even when several threads arrive together.
  static auto* const real = system_function<decltype(CreateDIBitmap)>(L"gdi32.dll", "CreateDIBitmap");
  const HBITMAP bitmap = real(dc, header, init, bits, info, usage);
  note(bitmap, Kind::Bitmap);
  return bitmap;
}

HPALETTE WINAPI create_palette(const LOGPALETTE* entries) {
  static auto* const real = system_function<decltype(CreatePalette)>(L"gdi32.dll", "CreatePalette");
  const HPALETTE palette = real(entries);
  note(palette, Kind::Palette);
  return palette;
}

HMETAFILE WINAPI set_metafile_bits(UINT size, const BYTE* bits) {
  static auto* const real = system_function<decltype(SetMetaFileBitsEx)>(L"gdi32.dll", "SetMetaFileBitsEx");
  const HMETAFILE metafile = real(size, bits);
  note(metafile, Kind::Metafile);
  return metafile;
}

HWND WINAPI create_window(DWORD extended, LPCWSTR window_class, LPCWSTR name, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                          LPVOID parameter) {
  static auto* const real = system_function<decltype(CreateWindowExW)>(L"user32.dll", "CreateWindowExW");
  const HWND window =
      real(extended, window_class, name, style, x, y, width, height, parent, menu, instance, parameter);
  note(window, Kind::Window);
  return window;
}

HDC WINAPI get_dc(HWND window) {
  static auto* const real = system_function<decltype(GetDC)>(L"user32.dll", "GetDC");
  const HDC dc = real(window);
  if (dc) add_device_contexts(1);
  return dc;
}

int WINAPI release_dc(HWND window, HDC dc) {
  static auto* const real = system_function<decltype(ReleaseDC)>(L"user32.dll", "ReleaseDC");
  const int released = real(window, dc);
  // Only a release that succeeded counts, so a failed one leaves its context among those not given
  // back.
  if (released) add_device_contexts(-1);
  return released;
}

// Compares the type as well as asking whether the handle is valid: a value recorded for a bitmap
// that now names a palette means that the bitmap is gone.
bool stands(void* object, Kind kind) {
  switch (kind) {
    case Kind::Bitmap: return GetObjectType(object) == OBJ_BITMAP;
    case Kind::Palette: return GetObjectType(object) == OBJ_PAL;
    case Kind::Metafile: return GetObjectType(object) == OBJ_METAFILE;
    case Kind::Window: return IsWindow(static_cast<HWND>(object));
  }
  return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const GuiObjects& objects) {
  return out << objects.device_contexts << " device contexts, " << objects.bitmaps << " bitmaps, "
             << objects.palettes << " palettes, " << objects.metafiles << " metafiles, " << objects.windows
             << " windows";
}

// A library that imports only one of a pair, such as GetDC without ReleaseDC, is counted all the same.
void count_gui_objects_of(HMODULE library) {
  const auto redirect = [&](std::string_view name, auto* replacement) {
    // The check must come first, because redirect_import requires the import to exist.
    if (imports(library, name)) redirect_import(library, name, replacement);
  };
  redirect("CreateDIBitmap", create_dib_bitmap);
  redirect("CreatePalette", create_palette);
  redirect("SetMetaFileBitsEx", set_metafile_bits);
  redirect("CreateWindowExW", create_window);
  redirect("GetDC", get_dc);
  redirect("ReleaseDC", release_dc);
}

GuiObjects gui_objects_left() {
  // Held to the end, so the counts agree with each other. The mutex is not recursive: nothing
  // called below may go through note or add_device_contexts.
  const std::lock_guard lock(ledger().mutex);
  GuiObjects left{.device_contexts = ledger().device_contexts};
  // Entries for objects that are gone are dropped for good, which also keeps the ledger from
  // growing between calls. With two bitmaps and a palette recorded and one bitmap deleted since,
  // the result is one bitmap and one palette.
  std::erase_if(ledger().made, [](const auto& entry) { return !stands(entry.first, entry.second); });
  for (const auto& [object, kind] : ledger().made) {
    // The conditional yields the chosen counter itself, not a copy, so the increment lands in the
    // result.
    ++(kind == Kind::Bitmap     ? left.bitmaps
       : kind == Kind::Palette  ? left.palettes
       : kind == Kind::Metafile ? left.metafiles
                                : left.windows);
  }
  return left;
}

}  // namespace standin
