#include <aclapi.h>

#include "crosssession/clipboard_registry.h"
#include "crosssession/named_pipe.h"
#include "crosssession/named_pipe_utils.h"
#include "support/process.h"
#include "testing.h"
#include "win/error.h"

namespace clip {
namespace {

std::wstring program(const wchar_t* name) { return standin::program_folder() / name; }

TEST(ClipboardSecurity, ThumbprintIsTheSignersAndNeedsATrustedRoot) {
  Win32Api api;
  const ClipboardSecurityImpl security(api);
  const std::optional<Thumbprint> foreign = security.GetSignerThumbprint(program(L"client_foreign.exe"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(security.GetSignerThumbprint(program(L"client_disguised.exe")), foreign);
  EXPECT_THAT(security.GetSignerThumbprint(program(L"client.exe")), Optional(Ne(*foreign)));

  // Wine accepts any root.
  api.WinVerifyTrust = [](HWND window, GUID* action, void* data) -> LONG {
    return WinVerifyTrust(window, action, data), CERT_E_UNTRUSTEDROOT;
  };
  EXPECT_FALSE(security.IsFileSignatureValid(program(L"client.exe")));
}

class OwnPipe : public Test {
 protected:
  Win32Api api;
  const ClipboardSecurityImpl security{api};
  const INamedPipeUtils utils{api, security, {}, nullptr};
  const win::Event stop{win::Event::Reset::Manual};
  PipeHandle server = utils.CreateInstance();

  [[nodiscard]] std::error_code open_own(win::Handle& handle) const {
    PeerKind kind = PeerKind::Wyn;
    return utils.OpenHandleToNp(GetCurrentProcessId(), {PeerKind::Regular}, stop, handle, kind);
  }
};

TEST_F(OwnPipe, AdmitsOnlyTheLogonSession) {
  PACL list = nullptr;
  win::Owned<PSECURITY_DESCRIPTOR, win::ClosedBy<LocalFree>> descriptor;
  ASSERT_EQ(GetSecurityInfo(server.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &list, nullptr, descriptor.put()),
            0U);
  ACCESS_ALLOWED_ACE* entry = nullptr;
  ASSERT_TRUE(list && list->AceCount == 1 && GetAce(list, 0, reinterpret_cast<void**>(&entry)));
  EXPECT_TRUE(EqualSid(&entry->SidStart, security.GetLogonSid(GetCurrentProcessToken()).data()));
}

TEST_F(OwnPipe, ShortWriteAndEmptyReadAreErrorsWithoutALastError) {
  win::Handle handle;
  ASSERT_FALSE(open_own(handle));
  api.ReadFile = [](HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) { return TRUE; };
  api.GetOverlappedResult = [](HANDLE, OVERLAPPED*, DWORD* count, BOOL) {
    return SetLastError(0), *count = 0, TRUE;
  };
  NamedPipe pipe(api, PipeHandle(handle.release()), stop);
  EXPECT_TRUE(pipe.WriteIoDataToNp(serialize(NpFetchMessage{1})));
  EXPECT_TRUE(pipe.ReadFromNp([](const NpMessage&) { return std::error_code(); }));
}

TEST_F(OwnPipe, StopEndsAWriteThatNobodyReadsAndTheWaitForABusyPipe) {
  win::Handle handle;
  ASSERT_FALSE(open_own(handle));
  NamedPipe pipe(api, PipeHandle(handle.release()), stop);
  auto written = std::async(std::launch::async, [&] { return pipe.WriteIoDataToNp(basics::Bytes(1 << 20)); });
  EXPECT_EQ(open_own(handle), std::errc::timed_out);
  stop.set();
  EXPECT_EQ(written.get(), win::system_code(ERROR_OPERATION_ABORTED));
}

TEST(ClipboardRegistry, ReadsBackWhatItWroteAndChecksTheType) {
  const auto registry = CreateClipboardRegistry();
  const IClipboardRegistry::Value value{HKEY_CURRENT_USER, L"Sample", L"Value"};
  win::RegistryKey key;
  ASSERT_EQ(registry->CreateKey(HKEY_CURRENT_USER, L"Sample", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(registry->CloseKey(std::move(key)), ERROR_SUCCESS);

  registry->SetDword(value, 7);
  EXPECT_EQ(registry->GetDword(value), 7U);
  registry->SetMultiString(value, {L"a", L"bc"});
  EXPECT_THAT(registry->GetMultiString(value), ElementsAre(L"a", L"bc"));
  registry->SetString(value, L"0");
  EXPECT_EQ(registry->GetString(value), L"0");
  EXPECT_THROW(static_cast<void>(registry->GetDword(value)), win::HResultError);

  EXPECT_EQ(registry->DeleteKey(HKEY_CURRENT_USER, L"Sample"), ERROR_SUCCESS);
  win::RegistryKey gone;
  EXPECT_EQ(registry->OpenKey(HKEY_CURRENT_USER, L"Sample", KEY_READ, gone), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace clip
