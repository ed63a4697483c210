#include "application/offered_data.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>

#include "support/file_tree.h"
#include "support/pictures.h"

namespace standin {
namespace {

constexpr DWORD kExclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::atomic<bool> g_hanging{false};
// Set by the parent when the hang is over. Never closed: a request may still be waiting for it.
HANDLE g_hang_over = nullptr;

IStream* stream_of(ByteSpan bytes) {
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  // This leaves the position at the end, where a reader must not take it for the start.
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  return stream;
}

IStorage* storage_of(ByteSpan bytes) {
  ComPtr<ILockBytes> memory;
  IStorage* storage = nullptr;
  ComPtr<IStream> body;
  CreateILockBytesOnHGlobal(nullptr, TRUE, &memory);
  StgCreateDocfileOnILockBytes(memory.Get(), STGM_CREATE | kExclusive, 0, &storage);
  storage->CreateStream(L"Body", kExclusive, 0, 0, &body);
  body->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  return storage;
}

class OfferedData final : public IDataObject {
 public:
  explicit OfferedData(std::vector<OfferedItem> items) : items_(std::move(items)) {}

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    *object = id == IID_IUnknown || id == IID_IDataObject ? this : nullptr;
    return *object ? (AddRef(), S_OK) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetData(FORMATETC* wanted, STGMEDIUM* medium) override {
    if (g_hanging) WaitForSingleObject(g_hang_over, INFINITE);
    const auto item = std::ranges::find_if(items_, [&](const OfferedItem& each) {
      return each.format == wanted->cfFormat && (each.tymed & wanted->tymed) && each.index == wanted->lindex;
    });
    if (item == items_.end()) return DV_E_FORMATETC;
    *medium = {item->tymed, {}, nullptr};
    if (item->tymed == TYMED_ISTREAM) {
      medium->pstm = stream_of(item->bytes);
    } else if (item->tymed == TYMED_ISTORAGE) {
      medium->pstg = storage_of(item->bytes);
    } else {
      medium->hGlobal = handle_from(item->format, item->bytes);
    }
    return S_OK;
  }

  STDMETHODIMP QueryGetData(FORMATETC* wanted) override {
    return std::ranges::count(items_, wanted->cfFormat, &OfferedItem::format) ? S_OK : DV_E_FORMATETC;
  }

  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** enumerator) override {
    std::vector<FORMATETC> formats;
    for (const OfferedItem& item : items_) {
      if (formats.empty() || formats.back().cfFormat != item.format)
        formats.push_back({item.format, nullptr, DVASPECT_CONTENT, -1, 0});
      formats.back().tymed |= item.tymed;
    }
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), enumerator);
  }

  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  const std::vector<OfferedItem> items_;
  std::atomic<ULONG> references_{0};
};

}  // namespace

ComPtr<IDataObject> make_data_object(std::vector<OfferedItem> items) {
  return new OfferedData(std::move(items));
}

void hang_offered_data() {
  g_hang_over = CreateEventW(nullptr, TRUE, FALSE, hang_over_event(GetCurrentProcessId()).c_str());
  g_hanging = true;
}

std::wstring hang_over_event(DWORD process_id) {
  return L"Local\\Quillet stand-in hang over " + std::to_wstring(process_id);
}

Bytes body_of_storage(ByteSpan file) {
  ComPtr<ILockBytes> memory;
  ComPtr<IStorage> storage;
  ComPtr<IStream> body;
  require(
      SUCCEEDED(CreateILockBytesOnHGlobal(handle_from(CF_TEXT, file), TRUE, &memory)) &&
          SUCCEEDED(StgOpenStorageOnILockBytes(memory.Get(), nullptr, kExclusive, nullptr, 0, &storage)) &&
          SUCCEEDED(storage->OpenStream(L"Body", nullptr, kExclusive, 0, &body)),
      "not a compound file with a body");
  return read_to_end([&](std::uint32_t count) { return read_stream(*body.Get(), count); }).data;
}

Outcome read_stream(IStream& stream, std::uint32_t count) {
  Outcome read{S_OK, Bytes(count)};
  ULONG got = 0;
  read.result = stream.Read(read.data.data(), count, &got);
  read.data.resize(SUCCEEDED(read.result) ? got : 0);
  return read;
}

}  // namespace standin
