#pragma once

#include "basics/data_view.h"

// The headers of a program's image, as its file holds them and as the system maps them. Free of
// <windows.h>, so that it can be fuzzed.
namespace win {

// Whether a file's first bytes are the headers of an image that is mapped from it: the same but for the
// base address, which the system writes into the image where it has moved it. Any bytes may be given.
[[nodiscard]] bool same_image_headers(basics::ByteView file, basics::ByteView image);

}  // namespace win
