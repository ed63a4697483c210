#pragma once

#include <windows.h>

#include <ole2.h>

#include <utility>

namespace win {

// Owns a storage medium and whatever it carries.
class Medium {
 public:
  Medium() = default;
  // Takes over a handle, or a reference to an interface, of the kind that tymed names.
  Medium(DWORD tymed, void* handle) {
    medium_.tymed = tymed;
    medium_.hGlobal = handle;
  }
  Medium(Medium&& other) noexcept : medium_(other.release()) {}
  Medium& operator=(Medium&& other) noexcept {
    Medium old;
    old.medium_ = std::exchange(medium_, other.release());
    return *this;
  }
  ~Medium() {
    if (*this || medium_.pUnkForRelease) ReleaseStgMedium(&medium_);
  }

  explicit operator bool() const { return medium_.tymed != TYMED_NULL && medium_.hGlobal; }
  [[nodiscard]] bool holds(DWORD tymed) const { return *this && medium_.tymed == tymed; }
  [[nodiscard]] const STGMEDIUM* operator->() const { return &medium_; }
  [[nodiscard]] STGMEDIUM release() { return std::exchange(medium_, {}); }

  // Asks a data object. What a failed call leaves in the medium is not ours to release.
  [[nodiscard]] HRESULT receive(IDataObject& source, FORMATETC format) {
    *this = Medium();
    STGMEDIUM received{};
    const HRESULT result = source.GetData(&format, &received);
    if (SUCCEEDED(result)) medium_ = received;
    return result;
  }

 private:
  STGMEDIUM medium_{};
};

}  // namespace win
