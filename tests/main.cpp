/*
 * Runs the tests after setting up a private desktop, a private registry and COM registration.
 */
#include <gmock/gmock.h>

#include "support/com_bridge.h"
#include "support/process.h"

int main(int count, char** arguments) {
  testing::InitGoogleMock(&count, arguments);
  standin::enter_private_desktop();
  standin::use_private_registry();
  standin::keep_com_interfaces_registered();
  return RUN_ALL_TESTS();
}
