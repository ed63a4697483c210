#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

namespace clip {

// The system calls of the pipe and security code, so that a test can make one of them fail.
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
