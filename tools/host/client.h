#pragma once

#include "host/host.h"
#include "host/remote_files.h"
#include "host/remote_session.h"

namespace standin {

struct SessionOptions {
  HostOptions host;
  std::uint16_t version = 7;
  std::string config;

  void fields(auto&& each) { each(host, version, config); }
};

// Options for sessions that find each other, and nobody else's, within that sharing scope.
[[nodiscard]] SessionOptions sharing_options(int scope);
// The name of the pipe that a process of that store serves.
[[nodiscard]] std::wstring pipe_name_of(DWORD process_id, bool wyn);

// A whole client: the host with the driver in it, and its remote session. The functions are what a
// person does in that session.
class Client {
 public:
  explicit Client(HostOptions options = {}) : host(std::move(options)) {}

  // Loads the driver unless it is loaded, opens it and shakes hands.
  void connect(const SessionOptions& options);
  void close();
  void settle() { host.settle(); }
  void register_again() { remote.register_formats(); }
  void forget_packets() { remote.forget_packets(); }
  void mend_wine_format_enumerators() { host.mend_wine_format_enumerators(); }

  void copy(const Copied& data) { remote.copy(data); }
  Outcome paste(Format format) { return remote.paste(format); }
  std::vector<Format> offer() { return remote.offer(); }

  void copy_files(const Tree& tree);
  PastedTree paste_files();
  void set_file_fault(RemoteFiles::Fault fault) { files.set_fault(fault); }
  RemoteFiles::Counts file_counts() { return files.counts(); }

  RemoteFiles files;
  Host host;
  RemoteSession remote{host};
};

}  // namespace standin
