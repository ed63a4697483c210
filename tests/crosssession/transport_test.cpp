/*
 * Tests the pipe transport between processes, from the check of a program's signature and the
 * pipe's access rights up to the service that exchanges messages with peers. Most of it runs on
 * real pipes and child processes. Where a system call must fail, or its arguments have to be seen,
 * a local type derived from Win32Api overrides that call and is handed to the security, pipe and
 * service objects, which keep to it for their calls. Such types are declared before the objects
 * that use them, so they outlive them.
 */
#include <aclapi.h>

#include "client/pipe_peer.h"
#include "crosssession/clipboard_registry.h"
#include "crosssession/named_pipe.h"
#include "crosssession/named_pipe_service.h"
#include "crosssession/named_pipe_utils.h"
#include "crosssession/peer_verdicts.h"
#include "support/child.h"
#include "support/process.h"
#include "support/waiting.h"
#include "testing.h"
#include "win/error.h"

namespace clip {
namespace {

std::wstring program(const wchar_t* name) { return standin::program_folder() / name; }

TEST(ClipboardSecurity, ThumbprintIsTheSignersAndNeedsATrustedRoot) {
  const Win32Api api;
  const ClipboardSecurityImpl security(api);
  const std::optional<Thumbprint> foreign = security.GetSignerThumbprint(program(L"client_foreign.exe"));
  // Needed before the comparisons: two missing thumbprints would compare equal, and the last one
  // dereferences this value.
  ASSERT_TRUE(foreign);
  EXPECT_EQ(security.GetSignerThumbprint(program(L"client_disguised.exe")), foreign);
  EXPECT_THAT(security.GetSignerThumbprint(program(L"client.exe")), Optional(Ne(*foreign)));

  // Wine accepts any root.
  struct : Win32Api {
    // The comma operator still makes the real call, for what it does with data, and replaces just
    // its result.
    LONG WinVerifyTrust(HWND window, GUID* action, void* data) const override {
      return Win32Api::WinVerifyTrust(window, action, data), CERT_E_UNTRUSTEDROOT;
    }
  } untrusted_root;
  EXPECT_FALSE(ClipboardSecurityImpl(untrusted_root).IsFileSignatureValid(program(L"client.exe")));
}

class OwnPipe : public Test {
 protected:
  const Win32Api api;
  const ClipboardSecurityImpl security{api};
  const INamedPipeUtils utils{api, security, {}, nullptr};
  const win::Event stop{win::Event::Reset::Manual};
  // A client can connect as soon as an instance exists, so no test has to accept the connection.
  // It is the one instance, so a second client finds the pipe busy.
  PipeHandle server = utils.create_instance();

  [[nodiscard]] std::error_code open_own(win::Handle& handle) const {
    PeerKind kind = PeerKind::Wyn;
    return utils.OpenHandleToNp(GetCurrentProcessId(), {PeerKind::Regular}, stop, handle, kind);
  }
};

// An entry of an access list: whom it names, and what it lets them do.
using AccessEntry = std::pair<basics::Bytes, ACCESS_MASK>;

std::vector<AccessEntry> entries_of(const SECURITY_ATTRIBUTES& security) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  std::vector<AccessEntry> entries;
  // A missing list would let everyone in. It is returned as no entries, which cannot match the two
  // that the test expects.
  if (!GetSecurityDescriptorDacl(security.lpSecurityDescriptor, &present, &list, &defaulted) || !list)
    return entries;
  for (DWORD index = 0; index < list->AceCount; ++index) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    // One entry that cannot be read, or that is not of the allowing kind, empties the whole
    // result, so it cannot go unnoticed beside the expected ones.
    if (!GetAce(list, index, reinterpret_cast<void**>(&entry)) ||
        entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      return {};
    // SidStart is the first part of a SID that runs on behind the structure, so its length has to
    // come from the SID itself. It is copied because the descriptor belongs to the caller.
    entries.emplace_back(basics::view_of(&entry->SidStart, GetLengthSid(&entry->SidStart)).copy(),
                         entry->Mask);
  }
  return entries;
}

basics::Bytes account_of_this_process() {
  std::array<unsigned char, 256> user{};
  DWORD size = 0;
  if (!GetTokenInformation(GetCurrentProcessToken(), TokenUser, user.data(), user.size(), &size)) return {};
  // The SID lies inside the buffer, behind the TOKEN_USER, so it must be copied before the buffer
  // goes.
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  return basics::view_of(sid, GetLengthSid(sid)).copy();
}

// Wine ignores a pipe's access list, so the list is looked at on its way. Making an instance takes all of
// a client's rights and that of making instances, which here only our own account has, in our session.
TEST(OwnPipeAccess, LetsTheLogonSessionUseItAndNoOtherAccountAddInstances) {
  struct : Win32Api {
    HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD mode, DWORD instances, DWORD out_size,
                            DWORD in_size, DWORD timeout, SECURITY_ATTRIBUTES* security) const override {
      // Read during the call, while the descriptor is sure to exist. The real pipe is then made,
      // so create_instance runs to its end.
      entries = entries_of(*security);
      return Win32Api::CreateNamedPipeW(name, open_mode, mode, instances, out_size, in_size, timeout,
                                        security);
    }
    mutable std::vector<AccessEntry> entries;
  } api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);
  ASSERT_TRUE(utils.create_instance());
  // FILE_GENERIC_WRITE contains FILE_APPEND_DATA, which for a pipe is the same bit as
  // FILE_CREATE_PIPE_INSTANCE, so the right has to be taken out again.
  constexpr ACCESS_MASK kClient = (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;
  EXPECT_THAT(api.entries, UnorderedElementsAre(Pair(security.GetLogonSid(GetCurrentProcessToken()), kClient),
                                                Pair(account_of_this_process(), FILE_CREATE_PIPE_INSTANCE)));
}

TEST_F(OwnPipe, ShortWriteAndEmptyReadAreErrorsWithoutALastError) {
  win::Handle handle;
  ASSERT_FALSE(open_own(handle));
  struct : Win32Api {
    BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) const override { return TRUE; }
    // Success with no bytes and a last error of 0. An error code made from that 0 would mean
    // success, so the pipe has to supply an error of its own.
    BOOL GetOverlappedResult(HANDLE, OVERLAPPED*, DWORD* count, BOOL) const override {
      return SetLastError(0), *count = 0, TRUE;
    }
  } nothing_transferred;
  NamedPipe pipe(nothing_transferred, PipeHandle(handle.release()), stop);
  EXPECT_TRUE(pipe.WriteIoDataToNp(serialize(NpFetchMessage{1})));
  EXPECT_TRUE(pipe.read_from_np([](const NpMessage&) { return std::error_code(); }));
}

TEST_F(OwnPipe, StopEndsAWriteThatNobodyReadsAndTheWaitForABusyPipe) {
  win::Handle handle;
  ASSERT_FALSE(open_own(handle));
  NamedPipe pipe(api, PipeHandle(handle.release()), stop);
  // Nobody reads at the server's end, so a megabyte cannot all go into the pipe and the write
  // stays pending.
  auto written = std::async(std::launch::async, [&] { return pipe.WriteIoDataToNp(basics::Bytes(1 << 20)); });
  // The single instance is taken by the pipe above, so this wait runs out. It has to come before
  // stop is set, which is passed to this call too.
  EXPECT_EQ(open_own(handle), std::errc::timed_out);
  // Without this, get() below would wait for a write that has no reader.
  stop.set();
  EXPECT_EQ(written.get(), win::system_code(ERROR_OPERATION_ABORTED));
}

// Such as the process at the other end, which has ended while another holds its end: a write that the
// pipe's buffer takes at once, and a read of what lies there already, never wait to see that.
TEST_F(OwnPipe, CallsBegunAfterItsEndFailAndMoveNothing) {
  win::Handle handle;
  ASSERT_FALSE(open_own(handle));
  NamedPipe pipe(api, PipeHandle(handle.release()), stop);
  const IoData frame = serialize(NpFetchMessage{CF_TEXT});
  DWORD written = 0;
  // The frame has to lie in the pipe before the end is signalled, so that a read could be
  // satisfied at once if the end were not looked at first.
  ASSERT_TRUE(WriteFile(server.get(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
  const win::Event ended(win::Event::Reset::Manual);
  pipe.end_with(ended.get());
  ended.set();

  bool heard = false;
  EXPECT_EQ(pipe.WriteIoDataToNp(frame), win::system_code(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(pipe.read_from_np([&](const NpMessage&) { return heard = true, std::error_code(); }),
            win::system_code(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(heard);
  // Starts at 1 so that the 0 checked below must come from the call. Peeking at the server's end
  // counts what the client wrote, and the refused write must have left nothing there.
  DWORD available = 1;
  ASSERT_TRUE(PeekNamedPipe(server.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0U);
}

// Wine shows no impersonation level, so the flags are looked at on their way. A client asks for what it
// needs, which is not the right to make instances that writing in general would bring.
TEST(PeerPipe, LetsItsServerNeitherIdentifyNorActAsUsAndAsksForNoMore) {
  struct : Win32Api {
    HANDLE CreateFileW(const wchar_t*, DWORD asked, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD given,
                       HANDLE) const override {
      access = asked;
      flags = given;
      // The open fails after its arguments are noted, so no process 4711 is needed and the result
      // below is an error.
      return SetLastError(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    }
    mutable DWORD access = 0;
    mutable DWORD flags = 0;
  } api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);
  const win::Event stop(win::Event::Reset::Manual);
  win::Handle pipe;
  PeerKind kind = PeerKind::Regular;
  EXPECT_TRUE(utils.OpenHandleToNp(4711, {PeerKind::Regular}, stop, pipe, kind));
  // The impersonation level takes two bits, from 16 up, and SECURITY_ANONYMOUS is 0 there. Level
  // bits of 0 therefore prove nothing alone: SECURITY_SQOS_PRESENT must be set too, or Windows
  // ignores them and lets the server impersonate the client.
  constexpr DWORD kLevel = 3 << 16;
  EXPECT_EQ(api.flags & (SECURITY_SQOS_PRESENT | kLevel),
            static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS));
  EXPECT_EQ(api.access, static_cast<DWORD>(GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES));
}

// Wine makes the first instance of a pipe whose name exists; Windows refuses.
TEST(OwnPipeName, IsClaimedByTheFirstInstanceAndHeldUntilTheLastIsClosed) {
  struct : Win32Api {
    HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD mode, DWORD instances, DWORD out_size,
                            DWORD in_size, DWORD timeout, SECURITY_ATTRIBUTES* security) const override {
      const bool claim = open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE;
      claims.push_back(claim);
      // Acts as Windows does when another process owns the name. An attempt without the claim is
      // let through, so the test also shows that the claim was made.
      if (claim && taken) return SetLastError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
      return Win32Api::CreateNamedPipeW(name, open_mode, mode, instances, out_size, in_size, timeout,
                                        security);
    }
    mutable std::vector<bool> claims;
    bool taken = false;
  } api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);

  PipeHandle first = utils.create_instance();
  PipeHandle second = utils.create_instance();
  // The second instance still holds the name, so the third must not claim it: a claim is refused
  // while any instance exists. After the last two are closed, the fourth attempt has to claim
  // again.
  first.reset();
  PipeHandle third = utils.create_instance();
  EXPECT_TRUE(second && third);
  second.reset();
  third.reset();
  api.taken = true;
  EXPECT_FALSE(utils.create_instance()) << "the name of a pipe that another process made first";
  EXPECT_THAT(api.claims, ElementsAre(true, false, false, true));
}

TEST(PeerVerdicts, VerifiesEachProcessOnceInItsLife) {
  std::map<DWORD, int> verified;
  // Counts the checks for each id and accepts this process alone, so the child gets a lasting
  // refusal.
  PeerVerdicts verdicts([&](DWORD id) { return ++verified[id], id == GetCurrentProcessId(); });
  standin::Child other(L"client_unsigned.exe");
  EXPECT_TRUE(verdicts.may_be_trusted(other.process_id())) << "before it has been verified";
  const PeerProcess own = *process_now(GetCurrentProcessId());
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(verdicts.is_trusted(own));
    EXPECT_FALSE(verdicts.is_trusted(*process_now(other.process_id())));
  }
  // The id is that of a running process but the start time is not, so the stored verdict does not
  // apply. The counts below show that no further check was made for it either.
  EXPECT_FALSE(verdicts.is_trusted({own.id, own.started + 1})) << "one that had the id before";
  EXPECT_FALSE(verdicts.may_be_trusted(other.process_id()));
  EXPECT_THAT(verified, UnorderedElementsAre(Pair(GetCurrentProcessId(), 1), Pair(other.process_id(), 1)));

  // An id without a process is refused before the check is called, so the map keeps its two
  // entries.
  EXPECT_FALSE(verdicts.is_trusted({0xFFFFFFF0, own.started})) << "no such process";
  EXPECT_FALSE(verdicts.may_be_trusted(0xFFFFFFF0));
  EXPECT_EQ(verified.size(), 2U);
}

// Lists twenty WYN peers of the empty store as the pipes that there are.
struct TwentyWynPeers : Win32Api {
  // Finding the first is the same as finding the next. The handle 1 is never used as one; it just
  // has to differ from INVALID_HANDLE_VALUE.
  HANDLE FindFirstFileW(const wchar_t*, WIN32_FIND_DATAW* entry) const override {
    return FindNextFileW(nullptr, entry) ? reinterpret_cast<HANDLE>(1) : INVALID_HANDLE_VALUE;
  }
  BOOL FindNextFileW(HANDLE, WIN32_FIND_DATAW* entry) const override {
    // The count is not set back, so one object lists its peers once, with the ids 1000 to 1019.
    // The entry is cleared before the name is copied in, because copy() adds no terminator.
    if (listed == 20) return FALSE;
    *entry = {};
    (LR"(TvlWYNClip\)" + std::wstring(64, L'0') + L"\\" + std::to_wstring(1000 + listed++))
        .copy(entry->cFileName, MAX_PATH - 1);
    return TRUE;
  }
  BOOL FindClose(HANDLE) const override { return TRUE; }

  mutable int listed = 0;
};

struct IgnoredMessages : IMessageHandler {
  std::error_code OnMessage(const PeerRequest&) override { return {}; }
  void on_disconnect(const PeerIdentity&, const NamedPipe&, bool) override {}
};

// What comes on a connection is the process's that made it, for as long as that process runs. Ids pass from
// processes that have ended to new ones, so one that began after the connection was made cannot be the one
// that made it, whatever id the pipe gives; and a connection can outlive its process in another that has
// taken over its handle.
TEST(PeerConnection, BelongsToTheProcessThatMadeItWhileThatRuns) {
  struct Heard : IMessageHandler {
    std::error_code OnMessage(const PeerRequest&) override {
      heard.change([](int& count) { ++count; });
      return {};
    }
    void on_disconnect(const PeerIdentity&, const NamedPipe&, bool) override {}
    standin::Watched<int> heard;
  } handler;
  struct : ICrossSessionSecurity {
    bool is_trusted_process(const PeerProcess&) const override { return true; }
    bool may_be_trusted(DWORD) const override { return true; }
    // The client's id, which is another process's when the client has been started only now.
    DWORD pipe_client_process_id(HANDLE) const override {
      // The service asks for this id after the connection exists. If the test has started no
      // client by then, the one started here is younger than the connection, which is the
      // BeganLater case.
      if (!client) client.emplace(L"client_unsigned.exe");
      return client->process_id();
    }
    mutable std::optional<standin::Child> client;
  } seen;
  const Win32Api api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);
  CSNamedPipeService service(handler, seen, api, utils);
  service.Start();

  enum class Client { Running, EndedSince, BeganLater };
  const win::Event stop(win::Event::Reset::Manual);
  const auto heard = [&](int count) {
    handler.heard.await("a message", [&](int so_far) { return so_far >= count; });
  };
  for (const Client client : {Client::Running, Client::EndedSince, Client::BeganLater}) {
    // In the BeganLater case the client stays empty, as the end of the previous round left it.
    if (client != Client::BeganLater) seen.client.emplace(L"client_unsigned.exe");
    win::Handle handle;
    PeerKind kind = PeerKind::Regular;
    ASSERT_FALSE(utils.OpenHandleToNp(GetCurrentProcessId(), {PeerKind::Regular}, stop, handle, kind));
    NamedPipe pipe(api, PipeHandle(handle.release()), stop);
    if (client == Client::EndedSince) {
      ASSERT_FALSE(pipe.WriteIoDataToNp(serialize(NpFetchMessage{CF_TEXT})));
      // The first message must have arrived before the kill, or it could be refused along with the
      // second and the count would be wrong.
      heard(2);
      seen.client->kill();
    }
    // The result is ignored because the service may already have closed the connection. What
    // counts is whether the message is heard.
    static_cast<void>(pipe.WriteIoDataToNp(serialize(NpFetchMessage{CF_TEXT})));
    if (client == Client::Running) {
      heard(1);
    } else {
      const std::error_code ended = pipe.read_from_np([](const NpMessage&) { return std::error_code(); },
                                                      std::chrono::steady_clock::now() + standin::kDeadline);
      // ERROR_OPERATION_ABORTED is what a call gives when it is ended from this side, as by stop.
      // Another error shows that the service closed its end.
      EXPECT_TRUE(ended && ended != win::system_code(ERROR_OPERATION_ABORTED)) << "closed: " << ended;
    }
    seen.client.reset();
  }
  // One message from the running client and one from the client before it was killed; the other
  // two must not have been heard.
  EXPECT_EQ(handler.heard.read([](int count) { return count; }), 2);
  service.Stop();
}

TEST(Broadcast, TakesNoLongerThanItsPatienceHoweverSlowTheChecks) {
  IgnoredMessages handler;
  struct : ICrossSessionSecurity {
    // One check already takes as long as the whole limit below, and twenty in a row would take 20
    // seconds. So the broadcast cannot wait for even one to finish once its 200 ms are over.
    bool is_trusted_process(const PeerProcess&) const override { return Sleep(1000), false; }
    bool may_be_trusted(DWORD) const override { return true; }
    DWORD pipe_client_process_id(HANDLE) const override { return kNoPeer; }
  } slow_to_distrust;
  const TwentyWynPeers api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);
  CSNamedPipeService service(handler, slow_to_distrust, api, utils);

  std::error_code sent;
  EXPECT_LT(standin::time_of([&] {
              sent = service.BroadcastAndReceive(serialize(NpPlaceMessage{{CF_TEXT}, {}}), 200ms);
            }),
            1s);
  EXPECT_EQ(sent, std::errc::connection_reset);
}

// The peer's session opens again, which drops our connection, and its pipe then stays busy.
TEST(PeerConnection, ThatIsMadeAgainAfterAFailedWriteTakesNoLongerThanItsPatience) {
  IgnoredMessages handler;
  struct : ICrossSessionSecurity {
    bool is_trusted_process(const PeerProcess&) const override { return true; }
    bool may_be_trusted(DWORD) const override { return true; }
    DWORD pipe_client_process_id(HANDLE) const override { return kNoPeer; }
  } trusting;
  struct : Win32Api {
    BOOL WriteFile(HANDLE pipe, const void* data, DWORD size, DWORD* written,
                   OVERLAPPED* operation) const override {
      // Until reopened is set, writes and opens are real. After that a write fails as on a pipe
      // whose other end is closing, and each attempt to connect again finds the pipe busy.
      if (!reopened) return Win32Api::WriteFile(pipe, data, size, written, operation);
      return SetLastError(ERROR_NO_DATA), FALSE;
    }
    HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                       DWORD disposition, DWORD flags, HANDLE template_file) const override {
      if (!reopened)
        return Win32Api::CreateFileW(name, access, share, security, disposition, flags, template_file);
      return SetLastError(ERROR_PIPE_BUSY), INVALID_HANDLE_VALUE;
    }
    // Atomic because the test sets it while threads of the service may be reading it.
    std::atomic<bool> reopened{false};
  } api;
  const ClipboardSecurityImpl security(api);
  const INamedPipeUtils utils(api, security, {}, nullptr);
  CSNamedPipeService service(handler, trusting, api, utils);
  standin::Child peer(L"client_unsigned.exe");
  peer.call<&standin::PipePeer::serve>(utils.pipe_name(peer.process_id(), PeerKind::Regular));
  const PeerIdentity regular{*process_now(peer.process_id()), PeerKind::Regular};
  ASSERT_FALSE(service.SendToPeer(regular, serialize(NpFetchMessage{CF_TEXT})));
  // The fetch message has 8 bytes of header and 2 of format. Its arrival proves that a connection
  // exists, so the next send starts with a failing write and not with a first connection.
  ASSERT_THAT(peer.call<&standin::PipePeer::receive>(), SizeIs(10));

  api.reopened = true;
  std::error_code sent;
  EXPECT_LT(standin::time_of(
                [&] { sent = service.SendToPeer(regular, serialize(NpFetchMessage{CF_TEXT}), 200ms); }),
            1s);
  EXPECT_EQ(sent, std::errc::connection_reset);
}

TEST(ClipboardRegistry, ReadsBackWhatItWroteAndChecksTheType) {
  const auto registry = create_clipboard_registry();
  const IClipboardRegistry::Value value{HKEY_CURRENT_USER, L"Sample", L"Value"};
  win::RegistryKey key;
  ASSERT_EQ(registry->CreateKey(HKEY_CURRENT_USER, L"Sample", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(registry->CloseKey(std::move(key)), ERROR_SUCCESS);

  registry->SetDword(value, 7);
  EXPECT_EQ(registry->GetDword(value), 7U);
  registry->SetMultiString(value, {L"a", L"bc"});
  EXPECT_THAT(registry->GetMultiString(value), ElementsAre(L"a", L"bc"));
  // The text would pass for a number, so the exception below comes from the stored type and not
  // from the content. Each write also replaces the type that the one before left.
  registry->SetString(value, L"0");
  EXPECT_EQ(registry->GetString(value), L"0");
  EXPECT_THROW(static_cast<void>(registry->GetDword(value)), win::HResultError);

  EXPECT_EQ(registry->DeleteKey(HKEY_CURRENT_USER, L"Sample"), ERROR_SUCCESS);
  win::RegistryKey gone;
  EXPECT_EQ(registry->OpenKey(HKEY_CURRENT_USER, L"Sample", KEY_READ, gone), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace clip
