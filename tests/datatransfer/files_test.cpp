#include "application/offered_data.h"
#include "datatransfer/errors.h"
#include "datatransfer/file_reader_delegates.h"
#include "datatransfer/pyx_stream_handler.h"
#include "datatransfer/pyx_stream_proxy.h"
#include "host/remote_files.h"
#include "support/stub_stream.h"
#include "testing.h"

namespace {

using namespace standin;

ComPtr<IDataObject> dropping(const Bytes& list) {
  return make_data_object({{CF_HDROP, TYMED_HGLOBAL, -1, list}});
}

std::string listing_error(FileListFlavour flavour, const Bytes& list) {
  try {
    return std::to_string(filesFromHDrop(flavour, dropping(list).Get()).size()) + " entries";
  } catch (const win::HResultError& error) {
    return error.what();
  }
}

TEST(FileLists, NoPathIsEverCutToFit) {
  const TemporaryFolder folder;
  const auto path_of_length = [&](std::size_t length, wchar_t letter) {
    return folder.path.wstring() + L'\\' + std::wstring(length - folder.path.wstring().size() - 1, letter);
  };
  const std::wstring longest = path_of_length(259, L'f');
  folder.write({{std::filesystem::path(longest).filename(), {1}}});
  std::filesystem::create_directory(path_of_length(258, L'd'));
  std::filesystem::create_directory(path_of_length(240, L'e'));
  CreateDirectoryW((LR"(\\?\)" + path_of_length(240, L'e') + L'\\' + std::wstring(19, L'x')).c_str(),
                   nullptr);

  EXPECT_EQ(listing_error(FileListFlavour::Clipboard, drop_list({longest})), "1 entries");
  for (const std::wstring& path : {longest + L'x', path_of_length(258, L'd'), path_of_length(240, L'e')}) {
    EXPECT_EQ(listing_error(FileListFlavour::Clipboard, drop_list({path})),
              "Path too long. errorCode=12, hr=0x80010135");
    EXPECT_EQ(listing_error(FileListFlavour::DataTransfer, drop_list({path})),
              "Path too long. errorCode=342, hr=0x80010135");
  }
}

TEST(FileLists, DropListIsNotTrusted) {
  EXPECT_EQ(listing_error(FileListFlavour::Clipboard, drop_list({})), "0 entries");
  EXPECT_THAT(listing_error(FileListFlavour::Clipboard, patched(drop_list({L"C:\\a"}), 0, 0x7FFFFFF0)),
              HasSubstr("malformed"));
  EXPECT_THAT(listing_error(FileListFlavour::Clipboard, cut(drop_list({L"C:\\no such file"}), 35)),
              HasSubstr("Stat failed. errorCode=8"));
}

TEST(FileDelegates, ServeADescriptorAndThenItsFiles) {
  const Format descriptor = registered("FileGroupDescriptorW");
  const Format contents = registered("FileContents");
  const TemporaryFolder folder;
  const ComPtr<IDataObject> real = dropping(drop_list(folder.write({{L"a", noise(7)}})));
  const ComPtr<IDataObject> virtual_files = make_data_object(
      {{descriptor, TYMED_HGLOBAL, -1, descriptor_of({{L"a", 7}})}, {contents, TYMED_ISTREAM, 0, noise(7)}});

  for (const auto& [format, object] :
       {std::pair{Format{CF_HDROP}, real.Get()}, {descriptor, virtual_files.Get()}}) {
    Bytes unused;
    EXPECT_EQ(getDataForClipFormat(contents, kAnyMedium, object, unused), E_INVALIDARG);
    EXPECT_EQ(getDataForClipFormat(CF_HDROP, kAnyMedium, object, unused), E_FAIL);

    const auto delegate = createReaderDelegate(format, kAnyMedium, object);
    ReaderFormat request{.cfFormat = descriptor};
    ReaderMedium medium;
    ASSERT_EQ(delegate->GetData(&request, &medium), S_OK);
    EXPECT_THAT(files_in(delegate->releaseData()), ElementsAre(FieldsAre(L"a", 7, false, _)));
    request = {.cfFormat = contents, .lindex = 0};
    ASSERT_EQ(delegate->GetData(&request, &medium), S_OK);
    EXPECT_EQ(read_stream(*medium.stream.Get(), 7), noise(7));

    EXPECT_TRUE(activeLocalStreams.isActiveStream(medium.stream.Get()));
    activeLocalStreams.releaseAllActiveStreams();
    EXPECT_EQ(medium.stream.Detach()->Release(), 0U);
    request.lindex = 1;
    EXPECT_THROW(static_cast<void>(delegate->GetData(&request, &medium)), DataTransferException);
  }
}

class StreamHandler : public Test {
 protected:
  StreamHandler() { handler.start(); }

  ComPtr<IStream> proxy_of(const Bytes& contents) {
    remote.offer({{L"a", contents}});
    return win::make_com<clip::PyxStreamProxy>(handler.remote_files(), clip::PyxStreamProxy::File{}, 100)
        .Get();
  }

  RemoteFiles remote;
  clip::PyxStreamHandler handler{1, 2};
};

TEST_F(StreamHandler, ProxyCopiesFromTheTargetsStartAndFailsAfterStop) {
  const ComPtr<IStream> proxy = proxy_of(noise(250));
  ComPtr<IStream> target;
  CreateStreamOnHGlobal(nullptr, TRUE, &target);
  target->Write("old", 3, nullptr);
  ULARGE_INTEGER read{};
  ULARGE_INTEGER written{};
  EXPECT_EQ(proxy->CopyTo(target.Get(), {.QuadPart = ~0ULL}, &read, &written), S_OK);
  EXPECT_THAT(std::pair(read.QuadPart, written.QuadPart), Pair(250, 250));
  win::rewind(*target.Get());
  EXPECT_EQ(read_stream(*target.Get(), 999), noise(250));

  STATSTG status;
  std::memset(&status, 0xEE, sizeof status);
  EXPECT_EQ(proxy->Stat(&status, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(status.pwcsName, nullptr);
  void* other = &status;
  EXPECT_EQ(proxy->QueryInterface(IID_IStorage, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  handler.stop();
  EXPECT_EQ(read_stream(*proxy.Get(), 1).result, E_FAIL);
}

TEST_F(StreamHandler, CopyIntoATargetThatTakesLessFails) {
  StubStream target;
  target.on_write = [](ULONG count) { return count - 1; };
  EXPECT_EQ(proxy_of(noise(250))->CopyTo(&target, {.QuadPart = 250}, nullptr, nullptr), STG_E_MEDIUMFULL);
}

TEST_F(StreamHandler, StopWaitsForARunningCallbackAndASecondHandlerGetsNothing) {
  {
    clip::PyxStreamHandler second(1, 2);
    second.start();
    EXPECT_FALSE(second.remote_files().connected());
  }
  std::promise<void> entered;
  std::promise<void> go_on;
  handler.note_content(true, true);
  handler.set_reader_maker(
      [&](CLIPFORMAT, CLIPFORMAT) { return entered.set_value(), go_on.get_future().wait(), nullptr; });
  auto asked = std::async(std::launch::async, [&] { return remote.descriptor(); });
  entered.get_future().wait();

  auto stopped = std::async(std::launch::async, [&] { handler.stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  go_on.set_value();
  EXPECT_EQ(asked.get().result, E_FAIL);
}

}  // namespace
