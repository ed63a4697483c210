// What the session and the peers send is bytes, measured before anything is made of them: never a handle,
// a path or a size taken on their word, and never more than a bound can be made to pile up here.

#include "client/other_process.h"
#include "e2e/session.h"
#include "support/process.h"

namespace standin {
namespace {

constexpr Format kDisplayFormats[] = {CF_DSPBITMAP, CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE};
// Nor is an enhanced metafile promised on the desktop.
constexpr Format kNeverOnTheDesktop[] = {CF_DSPBITMAP, CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE, CF_ENHMETAFILE};

HMETAFILE sample_metafile_handle() {
  const HDC recorder = CreateMetaFileW(nullptr);
  Rectangle(recorder, 1, 2, 30, 40);
  return CloseMetaFile(recorder);
}

// Their data is a handle, which means something only in the process that made it. The host's thread renders,
// so Windows would read a metafile of the host's into the pasting application, and delete it once the
// clipboard moved on; the desktop's handles would tell the session where things lie here.
TEST_P(EitherDriver, DisplayFormatsCrossInNeitherDirection) {
  connect();
  const HMETAFILE hosts = sample_metafile_handle();
  const Bytes picture = copy_of(&hosts, sizeof hosts);
  const Bytes handle_picture = Build().u32(MM_ANISOTROPIC).u32(300).u32(400).u32(0).add(picture);
  remote.copy({{CF_TEXT, text("beside them")},
               {CF_DSPMETAFILEPICT, handle_picture},
               {CF_DSPBITMAP, picture},
               {CF_DSPENHMETAFILE, picture},
               {CF_ENHMETAFILE, picture}});
  EXPECT_THAT(application.formats(), Contains(CF_TEXT));
  for (const Format format : kNeverOnTheDesktop) {
    EXPECT_THAT(application.formats(), Not(Contains(format))) << format;
    EXPECT_THAT(application.paste_plain(format), Failed()) << format;
  }
  remote.clear();
  host.settle();
  EXPECT_NE(GetMetaFileBitsEx(hosts, 0, nullptr), 0U) << "the host's metafile is gone";
  DeleteMetaFile(hosts);

  std::vector<OfferedItem> copied{{CF_TEXT, TYMED_HGLOBAL, -1, text("beside them")}};
  for (const Format format : kDisplayFormats) copied.push_back({format, TYMED_HGLOBAL, -1, handle_picture});
  application.offer(copied);
  EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
  for (const Format format : kDisplayFormats) {
    EXPECT_THAT(remote.offer(), Not(Contains(format))) << format;
    EXPECT_THAT(remote.ask(format), Failed()) << format;
  }
  expect_both_directions_to_work();
}

}  // namespace
}  // namespace standin
