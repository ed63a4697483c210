#pragma once

#include <ole2.h>
#include <wrl/client.h>

#include <string>

#include "support/bytes.h"

namespace standin {

using Microsoft::WRL::ComPtr;

struct OfferedItem {
  Format format = 0;
  // With TYMED_ISTORAGE, the bytes become the stream "Body" of a storage.
  DWORD tymed = TYMED_HGLOBAL;
  LONG index = -1;
  Bytes bytes;

  void fields(auto&& each) { each(format, tymed, index, bytes); }
};

// The least that an application's data object can be: it holds the bytes and makes a medium on request.
[[nodiscard]] ComPtr<IDataObject> make_data_object(std::vector<OfferedItem> items);
// Makes every such object of this process hang in GetData, until the event of that process is set.
void hang_offered_data();
[[nodiscard]] std::wstring hang_over_event(DWORD process_id);

// The stream "Body" of the compound file in these bytes.
[[nodiscard]] Bytes body_of_storage(ByteSpan file);
// From the stream's position on.
[[nodiscard]] Outcome read_stream(IStream& stream, std::uint32_t count);

}  // namespace standin
