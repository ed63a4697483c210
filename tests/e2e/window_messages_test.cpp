#include "e2e/session.h"
#include "support/viewer.h"

namespace standin {
namespace {

// A viewer after ours that hangs holds up the driver's window for a moment at each change, and no longer.
TEST_P(EitherDriver, HungViewerHoldsUpNeitherCopyNorPaste) {
  Viewer hung(Viewer::Fault::Hangs);
  options.host.profile[kViewerChainSetting] = "1";
  EXPECT_LT(time_of([&] {
              connect();
              expect_both_directions_to_work();
            }),
            8s);
  EXPECT_GT(hung.changes(), 0);
  hung.let_go();
}

}  // namespace
}  // namespace standin
