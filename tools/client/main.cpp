// Another client process on the desktop, at its parent's command.

#include "client/desktop_user.h"
#include "client/other_process.h"
#include "support/process.h"

int main() {
  using namespace standin;
  use_private_registry();
  Client client;
  PipePeer peer;
  ProcessProbe probe;
  DesktopUser desktop;

  Server server;
  server.offer<&Client::connect, &Client::close, &Client::settle, &Client::register_again,
               &Client::forget_packets, &Client::mend_wine_format_enumerators, &Client::copy, &Client::paste,
               &Client::offer, &Client::copy_files, &Client::paste_files, &Client::set_file_fault,
               &Client::file_counts>(client);
  server.offer<&PipePeer::serve, &PipePeer::serve_instead, &PipePeer::receive, &PipePeer::was_called,
               &PipePeer::answer, &PipePeer::answer_reads_of, &PipePeer::connect, &PipePeer::connect_again,
               &PipePeer::send, &PipePeer::reply, &PipePeer::request, &PipePeer::request_on_connections,
               &PipePeer::hand_connection_to, &PipePeer::lie_in_wait, &PipePeer::stop_waiting>(peer);
  server.offer<&ProcessProbe::usage, &ProcessProbe::validate_heaps>(probe);
  server.offer<&DesktopUser::copy_plain>(desktop);
  server.run();
}
