#pragma once

#include "win/com_object.h"

// Some programs, mail clients above all, offer a virtual file as a storage. Its bytes are those of a
// compound file with the same content, made here in memory. Throws ClipboardException.
[[nodiscard]] win::ComPtr<IStream> stream_from_storage(IStorage& source);
