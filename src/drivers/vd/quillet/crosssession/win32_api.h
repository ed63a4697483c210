#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

namespace clip {

// System calls that a test may want to fail.
struct Win32Api {
  decltype(&::CertGetCertificateContextProperty) CertGetCertificateContextProperty =
      ::CertGetCertificateContextProperty;
  decltype(&::ConnectNamedPipe) ConnectNamedPipe = ::ConnectNamedPipe;
  decltype(&::CreateFileW) CreateFileW = ::CreateFileW;
  decltype(&::CreateNamedPipeW) CreateNamedPipeW = ::CreateNamedPipeW;
  decltype(&::FindClose) FindClose = ::FindClose;
  decltype(&::FindFirstFileW) FindFirstFileW = ::FindFirstFileW;
  decltype(&::FindNextFileW) FindNextFileW = ::FindNextFileW;
  decltype(&::GetOverlappedResult) GetOverlappedResult = ::GetOverlappedResult;
  decltype(&::ReadFile) ReadFile = ::ReadFile;
  decltype(&::SetNamedPipeHandleState) SetNamedPipeHandleState = ::SetNamedPipeHandleState;
  decltype(&::WaitNamedPipeW) WaitNamedPipeW = ::WaitNamedPipeW;
  decltype(&::WinVerifyTrust) WinVerifyTrust = ::WinVerifyTrust;
  decltype(&::WriteFile) WriteFile = ::WriteFile;
};

}  // namespace clip
