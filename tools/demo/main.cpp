// Takes the DLL through a working day in the stand-in host, a line for each step.

#include <algorithm>
#include <cstdio>

#include "agent/agent.h"
#include "application/application.h"
#include "client/other_process.h"
#include "demo/notepad.h"
#include "support/process.h"

namespace standin {
namespace {

// The line is printed and flushed before require sees the outcome, so a failed step shows up even
// when the run ends with it.
void step(const std::string& what, bool succeeded) {
  std::printf("%s  %s\n", succeeded ? "ok    " : "FAILED", what.c_str());
  std::fflush(stdout);
  require(succeeded, what);
}

void show_text(Client& client) {
  const Notepad notepad;
  const std::wstring greeting = L"Grüße from the remote session";
  client.copy({{CF_UNICODETEXT, text(greeting)}});
  client.settle();
  // This must be asked before the paste below, which is what makes the driver fetch the text.
  step("remote copy of text: promised here, nothing fetched yet", client.remote.render_requests().empty());
  step("pasted into Notepad", notepad.paste() == greeting);

  const std::wstring answer = L"Notepad says こんにちは";
  notepad.type_and_copy(answer);
  step("copied in Notepad, pasted remotely", client.paste(CF_UNICODETEXT) == text(answer));
}

// The first direction compares the whole packed bitmap, the second only the picture decoded from
// it, so there a different header around the same pixels would pass. A width of 321 is no multiple
// of four: at 24 bits a pixel, a row of 963 bytes is padded to 964.
void show_bitmaps(Client& client, Application& application) {
  const Picture picture = sample_picture(321, 200);
  client.copy({{CF_BITMAP, packed_dib(picture)}});
  step("321 x 200 bitmap, remote to local: same pixels", application.paste(CF_BITMAP) == packed_dib(picture));
  application.copy({{CF_BITMAP, packed_dib(picture)}});
  step("321 x 200 bitmap, local to remote: same pixels", picture_in(client.paste(CF_BITMAP).data) == picture);
}

void show_files(Client& client, Application& application) {
  const Tree tree = sample_tree();
  const std::string size = "folder tree of " + std::to_string(tree.size()) + " entries, ";
  client.copy_files(tree);
  step(size + "remote to local: same names and bytes", application.paste_files() == tree);

  const TemporaryFolder folder;
  // Made before the files are copied and kept until the function ends, so it is there when the
  // driver reports them.
  const Agent agent;
  application.copy_files(folder.write(tree));
  step(size + "local to remote: same names and bytes", client.paste_files() == tree);
  // The option is dereferenced without a test, which holds because run sets it to true or false
  // before any step.
  if (*client.host.options.legacy) {
    // Counts the entries that are not folders: a tree of five entries with two folders gives 3.
    const auto files = std::ranges::count(listing_of(tree), false, &ListedFile::folder);
    step("the recording agent heard of " + std::to_string(files) + " files",
         !agent.await_events(files).empty());
  }
}

// Connecting replaces the host's options as a whole, so the session is closed first and the trace
// mode is carried over by hand. Legacy stays unset, which leaves the registry as the first opening
// set it. Both clients use the same options, and so the same store and scope.
void show_sharing(Client& client, TraceMode trace) {
  SessionOptions options = sharing_options(1);
  options.host.trace = trace;
  client.close();
  client.connect(options);
  OtherClient second(options);

  client.copy({{CF_TEXT, text("for the other session")}});
  step("text from this session to a second, signed client's",
       second.paste(CF_TEXT) == text("for the other session"));
  // These 1048576 bytes are more than the 65472 that one pipe call between peers may move, so over
  // a pipe they take at least 17 calls.
  const Tree report{{L"report.bin", noise(1 << 20)}};
  second.copy_files(report);
  step("a file from that session to this one", client.paste_files() == report);
}

void run(bool legacy, TraceMode trace) {
  // The private desktop and registry come before anything that could open a window or write a
  // setting, as Host::open does with the legacy choice.
  enter_private_desktop();
  use_private_registry();
  Application application;
  HostOptions options;
  options.legacy = legacy;
  options.trace = trace;
  Client client(options);

  client.host.load();
  step(std::string("loaded quillet.dll, opened the ") + (legacy ? "legacy" : "current") +
           " driver on channel TVLCLIP",
       client.host.open() == 0);
  const std::uint16_t version = client.remote.handshake(7, "");
  step("agreed on protocol version " + std::to_string(version) + ", registered " +
           std::to_string(client.remote.names.size()) + " format names",
       version == 7);

  show_text(client);
  show_bitmaps(client, application);
  show_files(client, application);
  if (!legacy) show_sharing(client, trace);

  // The status is kept until the driver is unloaded too, so that one line reports both. If an
  // earlier step throws, the destructor of the host does this work instead.
  const int closed = client.host.close();
  client.host.unload();
  step("closed and unloaded", closed == 0);
}

}  // namespace
}  // namespace standin

int main(int count, char** arguments) {
  bool legacy = false;
  auto trace = standin::TraceMode::Off;
  try {
    for (const std::string_view argument : std::span(arguments, count).subspan(1)) {
      standin::require(argument == "--legacy" || argument == "--trace", "usage: demo [--legacy] [--trace]");
      // Keeps what an earlier argument set: with --legacy --trace, the second round must not turn
      // legacy off again.
      legacy = legacy || argument == "--legacy";
      if (argument == "--trace") trace = standin::TraceMode::Print;
    }
    standin::run(legacy, trace);
    return 0;
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "demo: %s\n", exception.what());
    return 1;
  }
}
