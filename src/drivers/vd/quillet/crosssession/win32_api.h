#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

#include "win/pipe_client.h"

namespace clip {

// System calls that a test may want to fail, beside those of a pipe's client.
struct Win32Api : win::PipeApi {
  decltype(&::CertGetCertificateContextProperty) CertGetCertificateContextProperty =
      ::CertGetCertificateContextProperty;
  decltype(&::ConnectNamedPipe) ConnectNamedPipe = ::ConnectNamedPipe;
  decltype(&::CreateNamedPipeW) CreateNamedPipeW = ::CreateNamedPipeW;
  decltype(&::FindClose) FindClose = ::FindClose;
  decltype(&::FindFirstFileW) FindFirstFileW = ::FindFirstFileW;
  decltype(&::FindNextFileW) FindNextFileW = ::FindNextFileW;
  decltype(&::WinVerifyTrust) WinVerifyTrust = ::WinVerifyTrust;
};

}  // namespace clip
