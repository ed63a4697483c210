#include <gmock/gmock.h>

#include "support/process.h"

int main(int count, char** arguments) {
  testing::InitGoogleMock(&count, arguments);
  standin::enter_private_desktop();
  standin::use_private_registry();
  return RUN_ALL_TESTS();
}
