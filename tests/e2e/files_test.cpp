#include <shlobj.h>
#include <winioctl.h>

#include "agent/agent.h"
#include "e2e/session.h"
#include "support/process.h"
#include "support/stub_stream.h"

namespace standin {
namespace {

constexpr std::uint64_t kFiveGiB = 5ULL << 30;

HANDLE open_exclusively(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

bool is_in_use(const std::filesystem::path& path) {
  const HANDLE file = open_exclusively(path);
  return file == INVALID_HANDLE_VALUE || !CloseHandle(file);
}

// The application reads a file that the session copied, and the session falls silent in the middle.
std::future<Outcome> begin_read_that_the_session_leaves_waiting(Client& client, Application& application) {
  client.copy_files({{L"a", noise(10)}});
  application.paste_descriptor();
  require(application.open_file(0) == S_OK, "the file did not open");
  client.files.set_fault(RemoteFiles::Fault::Silence);
  auto read = std::async(std::launch::async, [&] { return application.read_file(0, 10); });
  client.files.await_blocked_request();
  return read;
}

void offer_descriptor(Client& client, const Bytes& descriptor) {
  client.files.offer(descriptor, {});
  client.remote.copy({{kHostDescriptor, {}}, {kHostContents, {}}});
}

TEST_P(EitherDriver, FolderTreeArrivesBothWays) {
  const TemporaryFolder folder;
  const std::vector<std::wstring> dropped = folder.write(sample_tree());
  for (options.version = 4; options.version <= 7; options.version += 3) {
    connect();
    if (!legacy()) remote.register_formats();
    client.copy_files(sample_tree());
    EXPECT_EQ(application.paste_files(), sample_tree());

    application.copy_files(dropped);
    EXPECT_EQ(remote.offer().at(0), kHostDescriptor);
    EXPECT_EQ(client.paste_files(), sample_tree());
    EXPECT_FALSE(is_in_use(folder.path / "loose.txt"));
    client.close();
  }
  EXPECT_THAT(files.counts(), FieldsAre(8, 8, _, 0));
  EXPECT_EQ(files.library.buffers_out(), 0);
}

TEST_P(EitherDriver, VirtualFilesAreServedAsStreamsOrStorages) {
  connect();
  application.copy_virtual_files(sample_tree());
  EXPECT_EQ(client.paste_files(), sample_tree());

  application.copy_virtual_files({{L"mail.msg", noise(5000)}}, TYMED_ISTORAGE);
  const PastedTree pasted = client.paste_files();
  ASSERT_EQ(pasted.result, S_OK);
  EXPECT_EQ(body_of_storage(pasted.tree.at(L"mail.msg")), noise(5000));
}

TEST_P(EitherDriver, RemoteFileSeeksAndStatsBeyondFourGibibytes) {
  connect();
  application.ask_owner_directly();
  offer_descriptor(client, descriptor_of({{L"huge", kFiveGiB}, {L"size unknown", 0}}));
  EXPECT_EQ(application.open_file(0), E_FAIL) << "the descriptor comes first";
  EXPECT_THAT(files_in(application.paste_descriptor().data),
              Each(Field(&ListedFile::flags, FD_ATTRIBUTES | FD_FILESIZE | FD_PROGRESSUI)));

  ASSERT_EQ(application.open_file(0), S_OK);
  EXPECT_EQ(application.stat_file(0), kFiveGiB);
  EXPECT_EQ(application.seek_file(0, -1, STREAM_SEEK_END), kFiveGiB - 1);
  EXPECT_EQ(application.read_file(0, 9), Bytes{RemoteFiles::byte_at(kFiveGiB - 1)});
  EXPECT_EQ(files.counts().stats, 0);
  ASSERT_EQ(application.open_file(1), S_OK);
  EXPECT_EQ(application.stat_file(1), 0U);
  EXPECT_EQ(files.counts().stats, 1);
}

// Wine's file stream seeks with 32 bits, where that of Windows uses all 64.
HRESULT WINAPI create_wide_file_stream(LPCWSTR path, DWORD, DWORD, BOOL, IStream*, IStream** created) {
  const std::shared_ptr<void> file(open_exclusively(path), CloseHandle);
  auto* stream = new StubStream;
  stream->on_read = [file](void* buffer, ULONG count, ULONG& read) {
    return ReadFile(file.get(), buffer, count, &read, nullptr) ? S_OK : E_FAIL;
  };
  stream->on_seek = [file](LARGE_INTEGER move, DWORD origin) {
    return SetFilePointerEx(file.get(), move, &move, origin), move.QuadPart;
  };
  stream->size = stream->on_seek({}, FILE_END);
  return *created = stream, S_OK;
}

TEST_P(EitherDriver, LocalFileSeeksAndStatsBeyondFourGibibytes) {
  connect();
  const TemporaryFolder folder;
  const HANDLE sparse = open_exclusively(folder.path / "huge");
  DWORD count = 0;
  DeviceIoControl(sparse, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &count, nullptr);
  SetFilePointerEx(sparse, {.QuadPart = kFiveGiB - 3}, nullptr, FILE_BEGIN);
  WriteFile(sparse, "end", 3, &count, nullptr);
  CloseHandle(sparse);

  application.copy_files({folder.path / "huge"});
  host.settle();
  EXPECT_THAT(files_in(files.descriptor().data),
              ElementsAre(FieldsAre(L"huge", kFiveGiB, false,
                                    FD_UNICODE | FD_FILESIZE | FD_WRITESTIME | FD_ATTRIBUTES)));
  const std::uint64_t system_stream = files.open(0).value;
  EXPECT_EQ(files.library.ask_stat(system_stream), kFiveGiB);
  files.library.ask_close(system_stream);

  redirect_import(host.driver(), "SHCreateStreamOnFileEx", create_wide_file_stream);
  const std::uint64_t stream = files.open(0).value;
  EXPECT_EQ(files.library.ask_seek(stream, kFiveGiB - 3, STREAM_SEEK_SET), kFiveGiB - 3);
  EXPECT_EQ(files.library.ask_read(stream, 3), hex("65 6E 64"));
  EXPECT_EQ(files.library.ask_seek(stream, -1, STREAM_SEEK_END), kFiveGiB - 1);
}

// The copy here is made at the worst moment: after the descriptor, as the file is being opened.
TEST_P(EitherDriver, VirtualFileComesFromTheClipboardOfItsDescriptor) {
  connect();
  application.copy_virtual_files({{L"first", noise(10)}});
  host.settle();
  ASSERT_THAT(files_in(files.descriptor().data), SizeIs(1));

  Application neighbour;
  static Application* copying = nullptr;
  copying = &neighbour;
  redirect_import(
      host.driver(), "OleGetClipboard", +[](IDataObject** object) {
        if (Application* const copier = std::exchange(copying, nullptr))
          copier->copy_virtual_files({{L"second", noise(10, 2)}});
        return OleGetClipboard(object);
      });
  const Number opened = files.open(0);
  EXPECT_EQ(opened.result, E_FAIL);
  if (SUCCEEDED(opened.result)) {
    EXPECT_NE(files.library.ask_read(opened.value, 10), noise(10, 2)) << "the second copy's file";
  }
  EXPECT_EQ(client.paste_files(), (Tree{{L"second", noise(10, 2)}}));
}

// A mark keeps files off the session as it does text, both as paths and as virtual files.
TEST_P(EitherDriver, MarkedFilesNeverReachTheSession) {
  connect();
  const TemporaryFolder folder;
  const Tree secret{{L"secret.txt", text("secret")}};
  const OfferedItem mark{registered("Tovrel Clipboard Data"), TYMED_HGLOBAL, -1, {1}};
  const std::vector<OfferedItem> copies[] = {
      {{CF_HDROP, TYMED_HGLOBAL, -1, drop_list(folder.write(secret))}, mark},
      {{registered("FileGroupDescriptorW"), TYMED_HGLOBAL, -1, descriptor_of(listing_of(secret))},
       {registered("FileContents"), TYMED_ISTREAM, 0, text("secret")},
       mark}};
  for (const std::vector<OfferedItem>& items : copies) {
    without_offer([&] { application.offer(items); });
    host.settle();
    EXPECT_THAT(files.descriptor(), Failed()) << items.front().format;
    EXPECT_NE(files.open(0).result, S_OK) << items.front().format;
  }
  application.copy_virtual_files(secret);
  EXPECT_EQ(client.paste_files(), secret);
}

// While the desktop's clipboard holds the session's own files, the session that asks for the desktop's is
// given none: they would only be its own.
TEST_P(EitherDriver, SessionIsNeverListedItsOwnFiles) {
  connect();
  client.copy_files({{L"the session's", noise(10)}});
  host.settle();
  EXPECT_THAT(files.descriptor(), Failed());
  application.copy_virtual_files({{L"the desktop's", noise(10)}});
  EXPECT_EQ(client.paste_files(), (Tree{{L"the desktop's", noise(10)}}));
}

TEST_P(EitherDriver, UntrustworthyDescriptorsDoNotReachTheApplication) {
  connect();
  application.ask_owner_directly();
  for (const Bytes& descriptor :
       {descriptor_of({{L"fine"}, {L"dir\\..\\..\\evil"}}), descriptor_of({{L"dir\\"}, {L"dir\\nul.txt"}}),
        descriptor_of({{L"report. "}}), cut(descriptor_of({{L"short"}}), 595)}) {
    offer_descriptor(client, descriptor);
    EXPECT_EQ(application.paste_descriptor().result, E_FAIL);
    EXPECT_EQ(application.open_file(0), E_FAIL);
  }

  offer_descriptor(client, patched(descriptor_of({{L"only"}}), 0, 1000));
  EXPECT_THAT(files_in(application.paste_descriptor().data), SizeIs(1));
  EXPECT_EQ(application.open_file(1), E_INVALIDARG);
  EXPECT_EQ(files.library.buffers_out(), 0);
}

// The session lists, and opens, the files that its clipboard holds now. So a data object gives a descriptor
// only while its copy offers one and is still on the clipboard, and opens a file of it only until the session
// has a newer copy: the same index would then be a file of that one. A file that is open goes on, and so do
// the opens of a paste that has begun while the session still holds its files.
TEST_P(EitherDriver, DescriptorComesOnlyFromACopyThatOffersIt) {
  connect();
  const OfferedItem mark{registered("Tovrel Clipboard Data"), TYMED_HGLOBAL, -1, {1}};
  client.copy_files({{L"first", text("first")}, {L"next", text("next")}});
  application.call<&ClipboardUser::keep_data_object>();
  EXPECT_THAT(files_in(application.paste_descriptor().data), SizeIs(2));
  ASSERT_EQ(application.open_file(0), S_OK);
  without_offer([&] { application.offer({{CF_TEXT, TYMED_HGLOBAL, -1, text("kept back")}, mark}); });
  host.settle();
  EXPECT_EQ(application.open_file(1), S_OK) << "a kept-back copy leaves the session's files as they were";
  application.copy({{CF_TEXT, text("local")}});
  client.copy_files({{L"second", text("second")}, {L"third", text("third")}});
  EXPECT_EQ(application.paste_descriptor().result, DV_E_FORMATETC);
  EXPECT_EQ(application.read_file(0, 10), text("first"));
  EXPECT_EQ(application.open_file(0), DV_E_FORMATETC)
      << "it would have been " << testing::PrintToString(application.read_file(0, 10));
  application.call<&ClipboardUser::let_go_of_data_object>();

  application.ask_owner_directly();
  remote.copy({{CF_TEXT, text("no files")}});
  EXPECT_EQ(application.paste_descriptor().result, DV_E_FORMATETC);
  client.copy_files({{L"fourth", noise(10)}});
  EXPECT_THAT(files_in(application.paste_descriptor().data), SizeIs(1));
}

// A drop list names paths of the machine that it was made on, which here would name local files.
TEST_P(EitherDriver, SessionsDropListIsNeverPlaced) {
  connect();
  files.offer({{L"a", {1}}});
  remote.copy({{CF_HDROP, drop_list({L"C:\\windows\\win.ini"})}, {kHostDescriptor, {}}, {kHostContents, {}}});
  EXPECT_THAT(application.formats(), Not(Contains(CF_HDROP)));
  EXPECT_THAT(application.paste(CF_HDROP), Failed());
  EXPECT_EQ(application.paste_files(), (Tree{{L"a", {1}}}));
}

TEST_P(EitherDriver, FailedRemoteReadNeverLooksLikeTheEndOfTheFile) {
  connect();
  application.ask_owner_directly();
  client.copy_files({{L"a", noise(10)}});
  application.paste_descriptor();
  ASSERT_EQ(application.open_file(0), S_OK);
  for (const auto& [fault, result] : {std::pair{RemoteFiles::Fault::NoExchange, E_FAIL},
                                      {RemoteFiles::Fault::FailedAnswer, RemoteFiles::kFaultResult}}) {
    files.set_fault(fault);
    EXPECT_EQ(application.read_file(0, 10).result, result);
    EXPECT_EQ(application.seek_file(0, 1, STREAM_SEEK_SET).result, result);
    EXPECT_EQ(application.open_file(0), E_FAIL);
  }
  EXPECT_EQ(application.paste_descriptor().result, RemoteFiles::kFaultResult);
  EXPECT_EQ(files.library.buffers_out(), 0);
  files.set_fault(RemoteFiles::Fault::None);
  EXPECT_EQ(application.read_file(0, 10), noise(10));
}

TEST_P(EitherDriver, EachBadRequestGetsOneFailingReply) {
  connect();
  StreamLibrary& library = files.library;
  EXPECT_EQ(files.descriptor().result, E_FAIL) << "no files are copied";
  EXPECT_EQ(files.open(0).result, E_FAIL);

  const TemporaryFolder folder;
  application.copy_files(
      folder.write({{L"fine", noise(4)}, {L"locked", noise(4)}, {L"vanishing", noise(4)}}));
  host.settle();
  EXPECT_EQ(files.open(0).result, E_INVALIDARG) << "the descriptor comes first";
  EXPECT_EQ(library.ask_data(0).result, StreamLibrary::kUnanswered);
  EXPECT_EQ(library.ask_data(1).result, E_FAIL);
  ASSERT_EQ(files.descriptor().result, S_OK);
  EXPECT_EQ(files.open(3).result, E_INVALIDARG);
  EXPECT_EQ(library.ask_open(nullptr, 52).result, E_INVALIDARG);
  EXPECT_EQ(library.ask_open(Bytes(51).data(), 51).result, E_INVALIDARG);

  const HANDLE lock = open_exclusively(folder.path / "locked");
  std::filesystem::remove(folder.path / "vanishing");
  EXPECT_THAT(files.open(1), FieldsAre(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), 0));
  EXPECT_THAT(files.open(2), FieldsAre(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0));
  CloseHandle(lock);

  const std::uint64_t closed = files.open(0).value;
  for (const std::uint64_t unknown : {closed, std::uint64_t{0}, closed + 8}) {
    EXPECT_EQ(library.ask_close(unknown), S_OK);
    EXPECT_EQ(library.ask_read(unknown, 4).result, E_FAIL);
    EXPECT_EQ(library.ask_seek(unknown, 0, 0).result, E_FAIL);
    EXPECT_EQ(library.ask_stat(unknown).result, E_FAIL);
  }
  EXPECT_THAT(files.descriptor(), Failed()) << "a list with a gap is no list";
}

TEST_P(EitherDriver, ApplicationThatDiesFailsTheReadOfItsFile) {
  connect();
  application.copy_virtual_files({{L"a", noise(100)}});
  host.settle();
  files.descriptor();
  const std::uint64_t stream = files.open(0).value;
  EXPECT_EQ(files.library.ask_read(stream, 10), cut(noise(100), 10));
  application.kill();
  EXPECT_THAT(files.library.ask_read(stream, 10), Failed());
  EXPECT_EQ(files.library.ask_close(stream), S_OK);
}

TEST_P(EitherDriver, CloseEndsTransfersInBothDirections) {
  connect();
  client.copy_files({{L"a", noise(10)}});
  application.paste_descriptor();
  ASSERT_EQ(application.open_file(0), S_OK);
  const TemporaryFolder folder;
  application.copy_files(folder.write({{L"b", noise(10)}}));
  host.settle();
  files.descriptor();
  const std::uint64_t stream = files.open(0).value;
  EXPECT_TRUE(is_in_use(folder.path / "b"));

  client.close();
  EXPECT_FALSE(is_in_use(folder.path / "b"));
  EXPECT_EQ(files.library.ask_read(stream, 1).result, StreamLibrary::kUnanswered);
  host.unload();
  EXPECT_THAT(application.read_file(0, 10), Failed());
}

TEST_P(EitherDriver, SessionThatFallsSilentInAFilePasteHangsNeitherACopyNorClose) {
  connect();
  auto read = begin_read_that_the_session_leaves_waiting(client, application);

  host.deliver(packet::place({CF_TEXT}));
  client.close();
  EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(host.open(), 0) << "and the next session does not need the stuck thread";
  client.close();
  files.set_fault(RemoteFiles::Fault::None);
  read.wait();
  eventually("the promise to be withdrawn", [&] { return application.formats().empty(); });
}

// A copy or an emptying that the host's thread gave up on while the driver was stuck must not come back
// over a newer copy.
TEST_P(EitherDriver, CopyOrEmptyingThatTimedOutNeverOverwritesALaterCopy) {
  connect();
  Application neighbour;
  // The owner of the clipboard is held up on purpose, and takes a while to hear that it lost it.
  neighbour.clipboard_patience = 10s;
  for (const Bytes& given_up : {packet::failure(packet::kPlace, true), packet::place({CF_TEXT})}) {
    auto read = begin_read_that_the_session_leaves_waiting(client, application);

    host.deliver(given_up);
    neighbour.copy_plain({{CF_TEXT, text("later")}});
    files.set_fault(RemoteFiles::Fault::None);
    read.wait();
    application.close_file(0);
    host.settle();
    EXPECT_EQ(application.paste_plain(CF_TEXT), text("later"));
    EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
    EXPECT_EQ(remote.paste(CF_TEXT), text("later"));
  }
}

TEST_F(LegacyDriver, AgentHearsOfEachOpenedFileEvenAfterUnloading) {
  const Agent agent;
  const TemporaryFolder folder;
  connect();
  application.copy_files(folder.write({{L"bericht ü.txt", noise(1536)}}));
  const std::uint64_t before = GetTickCount64();
  ASSERT_EQ(client.paste_files().result, S_OK);
  client.close();
  host.unload();

  const std::wstring event = std::wstring(Agent::kFileOpened) + L'|' +
                             std::to_wstring(GetCurrentProcessId()) + L"|bericht ü.txt|" +
                             folder.path.wstring() + L"||1536";
  const Agent::Message message = agent.await_events(1).at(0);
  EXPECT_THAT(message.events, ElementsAre(event));
  EXPECT_THAT(message.tick, AllOf(Ge(before), Le(GetTickCount64())));
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  EXPECT_EQ(cut(message.bytes, 6), (Bytes{5, 0, 0, 0, static_cast<std::uint8_t>(session), 0}));
  eventually("the log's worker to end",
             [] { return threads_begun_in(GetModuleHandleW(L"quillet.dll")) == 0; });
}

}  // namespace
}  // namespace standin
