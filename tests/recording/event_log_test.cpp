#include "recording/event_log.h"

#include "agent/agent.h"
#include "recording/event_batcher.h"
#include "recording/event_exception.h"
#include "recording/event_message.h"
#include "recording/event_pipe.h"
#include "support/child.h"
#include "testing.h"
#include "win/handle.h"

namespace VLEvent {
namespace {

using standin::Agent;
using standin::eventually;
using standin::hex;
using standin::time_of;

TEST(EventMessage, IsBigEndianWithVariableWidths) {
  EXPECT_EQ(VLFormatEventBuffer(L"abc", 15, 0x56, 1),
            hex("05 00 00 00 01 00 00 00 56 12 00 0F 00 01 00 0C 00 06 00 12 00 00 00 61 00 62 00 63"));
  basics::Bytes bytes;
  for (const std::uint32_t length : {63, 64, 16383, 16384, 0x3FFFFFFF, 0x40000000})
    VLEncodeLength(bytes, length);
  EXPECT_EQ(std::exchange(bytes, {}), hex("3F 40 40 7F FF 80 40 00 FF FF FF FF"));
  for (const std::uint64_t time : {0x3FFFFFULL, 0x400000ULL, 0x40000000ULL, 0x4000000000ULL})
    VLEncodeTime(bytes, time);
  EXPECT_EQ(bytes, hex("3F FF FF 40 40 00 00 80 40 00 00 00 C0 40 00 00 00 00"));
  EXPECT_THROW(VLEncodeTime(bytes, 0x400000000000), VLEventException);
}

VLEventRecord opened(const std::wstring& name, std::uint64_t tick) {
  return {kFileOpenedEvent, name, L"C:", L"", 5, 42, tick};
}

bool is_sent(EventBatcher& batcher, const std::wstring& name, std::uint64_t tick) {
  batcher.add({opened(name, tick)});
  return !batcher.next_batch().empty();
}

// Each row is when the file was opened before, and when it is opened again.
TEST(EventBatcher, RepetitionIsSentOnlyAfterThreeQuietSeconds) {
  const std::tuple<std::vector<std::uint64_t>, std::uint64_t, bool> cases[] = {
      {{}, 0, true},
      {{0}, 2999, false},
      {{0, 2999}, 5000, false},
      {{0, 2999, 5000}, 8000, true},
  };
  for (const auto& [before, tick, sent] : cases) {
    EventBatcher batcher;
    for (const std::uint64_t earlier : before) static_cast<void>(is_sent(batcher, L"a", earlier));
    EXPECT_EQ(is_sent(batcher, L"a", tick), sent) << tick;
  }
}

TEST(EventBatcher, ForgetsTheOldestOf128EvenWhenTheyShareTicks) {
  EventBatcher batcher;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(is_sent(batcher, std::to_wstring(i), i / 4));
  EXPECT_FALSE(is_sent(batcher, L"172", 100));
  EXPECT_TRUE(is_sent(batcher, L"171", 100));
}

TEST(EventBatcher, BatchStaysBelowTheLimitAndAnOversizedEventBlocksNothing) {
  const auto text_of = [](wchar_t letter, std::size_t length) {
    return opened(std::wstring(length - 12, letter), 0);
  };
  EventBatcher batcher;
  batcher.add({text_of(L'x', 7998), text_of(L'a', 4000), text_of(L'b', 3997), text_of(L'c', 4000),
               text_of(L'd', 3998)});
  EXPECT_EQ(batcher.next_batch(),
            FormatEventString(text_of(L'a', 4000)) + L"<>" + FormatEventString(text_of(L'b', 3997)));
  EXPECT_EQ(batcher.next_batch().size(), 4000U);
  EXPECT_EQ(batcher.next_batch().size(), 3998U);
  EXPECT_FALSE(batcher.has_pending());
}

// Wine shows no impersonation level, so the flags are looked at on their way.
TEST(EventPipe, AgentMayIdentifyUsButNeverActAsUs) {
  struct : AgentPipeApi {
    HANDLE CreateFileW(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD given,
                       HANDLE) const override {
      flags = given;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    mutable DWORD flags = 0;
  } api;
  EXPECT_THROW(SendEventOverPipe(api, hex("05")), VLEventException);
  EXPECT_TRUE(api.flags & SECURITY_SQOS_PRESENT);
  constexpr DWORD kLevel = 3 << 16;
  EXPECT_LE(api.flags & kLevel, static_cast<DWORD>(SECURITY_IDENTIFICATION));
}

// Who serves the agent's pipe: a program, and what the system says of its session and its account.
struct AgentServer {
  const char* name;
  const wchar_t* program;
  DWORD session;
  std::optional<WELL_KNOWN_SID_TYPE> account;  // Empty: the user's own.
  bool sent;
  // Only once we have connected, as a process does that is given the id of the server that has gone.
  bool begins_later = false;
  // Before we connected, while somebody, here the test, holds the process and so keeps its id for it.
  bool has_ended = false;
};

// A pipe of the test's own, which stands for the agent's, and the bytes that reach it over one connection.
class StandInAgentPipe {
 public:
  StandInAgentPipe()
      : name_(LR"(\\.\pipe\quillet-agent-)" + std::to_wstring(GetCurrentProcessId())),
        pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr)),
        heard_(std::async(std::launch::async, [this] {
          basics::Bytes bytes;
          ConnectNamedPipe(pipe_.get(), nullptr);
          std::array<unsigned char, 4096> piece{};
          for (DWORD got = 0; ReadFile(pipe_.get(), piece.data(), piece.size(), &got, nullptr) && got > 0;)
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
          return bytes;
        })) {}

  [[nodiscard]] const std::wstring& name() const { return name_; }
  [[nodiscard]] basics::Bytes heard() { return heard_.get(); }

 private:
  const std::wstring name_;
  const win::Handle pipe_;
  std::future<basics::Bytes> heard_;
};

// Wine runs every program in one session and under the user's account, so what the system says of those is
// changed on its way; the signatures are the programs' own.
struct AgentSeenAs : AgentPipeApi {
  AgentSeenAs(const StandInAgentPipe& pipe, const AgentServer& seen_as)
      : pipe_name(pipe.name()), server(seen_as) {
    if (!server.begins_later) start();
  }

  void start() const {
    program.emplace(server.program);
    server_id = program->process_id();
    if (server.has_ended) program->kill();
  }

  HANDLE CreateFileW(const wchar_t*, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                     DWORD disposition, DWORD flags, HANDLE template_file) const override {
    return AgentPipeApi::CreateFileW(pipe_name.c_str(), access, share, security, disposition, flags,
                                     template_file);
  }
  BOOL GetNamedPipeServerProcessId(HANDLE, ULONG* process_id) const override {
    if (!program) start();
    *process_id = server_id;
    return TRUE;
  }
  BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session) const override {
    if (process_id != server_id) return AgentPipeApi::ProcessIdToSessionId(process_id, session);
    *session = server.session;
    return TRUE;
  }
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) const override {
    const BOOL opened = AgentPipeApi::OpenProcessToken(process, access, token);
    if (opened && GetProcessId(process) == server_id) server_token = *token;
    return opened;
  }
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* information, DWORD size,
                           DWORD* needed) const override {
    if (token != server_token || kind != TokenUser || !server.account)
      return AgentPipeApi::GetTokenInformation(token, kind, information, size, needed);
    struct {
      TOKEN_USER user;
      std::array<unsigned char, SECURITY_MAX_SID_SIZE> sid;
    } account{};
    DWORD sid_size = account.sid.size();
    CreateWellKnownSid(*server.account, nullptr, account.sid.data(), &sid_size);
    account.user.User.Sid =
        information ? static_cast<unsigned char*>(information) + sizeof(TOKEN_USER) : nullptr;
    *needed = sizeof account;
    if (size < sizeof account) return SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE;
    std::memcpy(information, &account, sizeof account);
    return TRUE;
  }

  const std::wstring pipe_name;
  const AgentServer server;
  mutable std::optional<standin::Child> program;
  mutable DWORD server_id = 0;
  mutable HANDLE server_token = nullptr;
};

class EventPipeServer : public TestWithParam<AgentServer> {};
INSTANTIATE_TEST_SUITE_P(
    , EventPipeServer,
    Values(AgentServer{"InSessionZero", L"client_unsigned.exe", 0, {}, true},
           AgentServer{"AsLocalSystem", L"client_unsigned.exe", 1, WinLocalSystemSid, true},
           AgentServer{"AsLocalService", L"client_unsigned.exe", 1, WinLocalServiceSid, true},
           AgentServer{"AsNetworkService", L"client_unsigned.exe", 1, WinNetworkServiceSid, true},
           AgentServer{"SignedAsWeAre", L"client.exe", 1, {}, true},
           AgentServer{"SignedBySomebodyElse", L"client_foreign.exe", 1, {}, false},
           AgentServer{"AsAnotherAccount", L"client_unsigned.exe", 1, WinAnonymousSid, false},
           AgentServer{"AsTheUser", L"client_unsigned.exe", 1, {}, false},
           AgentServer{"BeginningAfterWeConnected", L"client_unsigned.exe", 0, {}, false, true},
           AgentServer{"ThatHasEnded", L"client.exe", 0, {}, false, false, true}),
    [](const auto& each) { return std::string(each.param.name); });

// Whoever makes the pipe first serves it. The message, if it goes, is the very one that was made.
TEST_P(EventPipeServer, IsSentABatchOnlyWhenItIsASystemServiceOrSignedAsWeAre) {
  StandInAgentPipe pipe;
  const AgentSeenAs api(pipe, GetParam());
  const basics::Bytes message = VLFormatEventBuffer(L"18|1|a|C:||1", 15, 0x56, 1);
  if (GetParam().sent) {
    EXPECT_NO_THROW(SendEventOverPipe(api, message));
  } else {
    EXPECT_THROW(SendEventOverPipe(api, message), VLEventException);
  }
  EXPECT_EQ(pipe.heard(), GetParam().sent ? message : basics::Bytes());
}

TEST(EventPipe, AgentThatNeverReadsCostsOneMessageAfterAWhile) {
  const Agent agent(Agent::Mode::Silent);
  const auto waited =
      time_of([] { EXPECT_THROW(SendEventOverPipe({}, basics::Bytes(100)), VLEventException); });
  EXPECT_THAT(waited, standin::LastedItsPatience(kAgentPatience));
}

WIN32_FIND_DATAW file_named(const std::wstring& name) {
  WIN32_FIND_DATAW file{};
  name.copy(file.cFileName, MAX_PATH - 1);
  return file;
}

std::size_t events_in(const std::vector<Agent::Message>& messages) {
  std::size_t count = 0;
  for (const Agent::Message& message : messages) count += message.events.size();
  return count;
}

TEST(EventLog, KeepsNoMoreThanItsBoundForASilentAgent) {
  Agent agent(Agent::Mode::Silent);
  VLEventLog& log = VLEventLog::getInstance();
  log.VLSendEvent(kFileOpenedEvent, file_named(L"first"), L"", L"");
  agent.await_held_connections(1);
  for (std::size_t i = 0; i < kMostQueuedEvents + 1000; ++i)
    log.VLSendEvent(kFileOpenedEvent, file_named(std::to_wstring(i)), L"", L"");
  agent.listen();

  // Events that were dropped are never heard of; whatever was kept comes before this one.
  agent.await_events(kMostQueuedEvents);
  log.VLSendEvent(kFileOpenedEvent, file_named(L"last"), L"", L"");
  eventually("the last event", [&] {
    const auto messages = agent.await_events(0);
    return !messages.empty() && messages.back().events.back().find(L"|last|") != std::wstring::npos;
  });
  EXPECT_LE(events_in(agent.await_events(0)) - 1, kMostQueuedEvents + 1);
}

// The gate is read once in a process, and each case has a process of its own. -1 is a key without the value.
class EventLogGate : public TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(, EventLogGate, Values(1, 0, 2, -1));

TEST_P(EventLogGate, OnlyOneLeavesLoggingOn) {
  const standin::Agent agent;
  win::RegistryKey machine;
  win::RegistryKey key;
  RegCreateKeyW(HKEY_CURRENT_USER, L"Machine", machine.put());
  RegCreateKeyW(machine.get(), LR"(Software\Tovrel\Vellicor)", key.put());
  const DWORD value = GetParam();
  if (GetParam() >= 0) RegSetKeyValueW(key.get(), nullptr, L"VelcAllowed", REG_DWORD, &value, sizeof value);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine.get());
  VLEventLog& log = VLEventLog::getInstance();
  // Once the gate has been read, the machine's own settings are back for what else reads them, such as
  // the check of the agent's signature.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);

  WIN32_FIND_DATAW file{};
  file.nFileSizeHigh = 1;
  std::wcscpy(file.cFileName, L"bare");
  log.VLSendEvent(kFileOpenedEvent, file, L"given", L"");
  const std::wstring event = std::to_wstring(kFileOpenedEvent) + L'|' +
                             std::to_wstring(GetCurrentProcessId()) + L"|bare|given||4294967296";
  if (GetParam() == 1) {
    EXPECT_THAT(agent.await_events(1).at(0).events, ElementsAre(event));
  } else {
    // A log that is on sends its first batch at once.
    EXPECT_FALSE(agent.hears_within(600ms));
  }
}

}  // namespace
}  // namespace VLEvent
