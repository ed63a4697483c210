#include "win/read_only_stream.h"

#include <algorithm>

#include "basics/data_view.h"
#include "win/boundary.h"

namespace win {

HRESULT ReadOnlyStream::copy_in_chunks(IStream& target, ULONGLONG count, ULONG chunk_size,
                                       ULARGE_INTEGER* read, ULARGE_INTEGER* written) noexcept {
  ULONGLONG total_read = 0;
  ULONGLONG total_written = 0;
  const HRESULT outcome = com_boundary([&] {
    basics::Bytes chunk(std::min<ULONGLONG>(chunk_size, count));
    HRESULT result = S_OK;
    while (total_read < count) {
      ULONG got = 0;
      result =
          Read(chunk.data(), static_cast<ULONG>(std::min<ULONGLONG>(chunk_size, count - total_read)), &got);
      if (FAILED(result) || got == 0) break;
      total_read += got;

      ULONG put = 0;
      result = target.Write(chunk.data(), got, &put);
      if (FAILED(result)) break;
      total_written += put;
      if (put != got) return STG_E_MEDIUMFULL;
    }
    return result;
  });
  TRACE(Clipboard, JMV_INFO, "read=", total_read, " written=", total_written, " hr=", trace::Hex(outcome));
  if (read) read->QuadPart = total_read;
  if (written) written->QuadPart = total_written;
  return outcome;
}

}  // namespace win
