#pragma once

#include <atomic>

#include "datatransfer/file_server.h"

enum class FileFormatKind { Descriptor = 0, Contents = 1, Attributes = 3 };

[[nodiscard]] CLIPFORMAT getFileFormatId(FileFormatKind kind);
// Whether the Windows clipboard holds files, real or virtual.
[[nodiscard]] bool hasFileFormats();

// The legacy driver's file transfer. It differs from the current driver's in its reader, which reports
// the files it opens to the session-recording agent, and in listing files only from version 4 on.
class LegacyFiles final : private clip::FileServer::Source {
 public:
  // Files are listed only while the clipboard holds none of the driver's own changes, which are the host's
  // copies: they would only be the host's own files.
  explicit LegacyFiles(std::shared_ptr<const win::OwnClipboardChanges> ours) : ours_(std::move(ours)) {}

  void initialize() { server_.start(pyx::PyxHandlerRegistry::AddCallbacks::FirstTimeOnly); }
  void disconnect() { server_.disconnect(); }
  void stop();

  void set_enabled(bool enabled) { enabled_ = enabled; }
  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] clip::RemoteFiles remote_files() const { return server_.remote_files(); }

 private:
  std::shared_ptr<clip::IClipboardReader> make_reader() override;
  bool may_list_files() override { return enabled_ && hasFileFormats(); }

  const std::shared_ptr<const win::OwnClipboardChanges> ours_;
  std::atomic<bool> enabled_{false};
  clip::FileServer server_{*this};
};
