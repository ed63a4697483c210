/*
 * Checks that stopping a LegacyFiles already disconnected does not close a stream opened after
 * another one took over.
 */
#include "legacy/legacy_files.h"

#include "application/application.h"
#include "host/remote_files.h"
#include "testing.h"

namespace {

using standin::noise;

TEST(LegacyFileTransfer, StopThatComesLateLeavesTheNextSessionsFilesOpen) {
  standin::RemoteFiles session;
  standin::Application application;
  application.copy_virtual_files({{L"a", noise(10)}});

  LegacyFiles stuck(nullptr);
  stuck.initialize();
  stuck.disconnect();

  LegacyFiles next(nullptr);
  next.set_enabled(true);
  next.initialize();
  session.descriptor();
  const std::uint64_t stream = session.open(0).value;
  // The stream was opened under next, so its ten bytes must still arrive after this.
  stuck.stop();
  EXPECT_EQ(session.library.ask_read(stream, 10), noise(10));
}

}  // namespace
