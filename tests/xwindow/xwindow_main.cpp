// Test main for the tests in a real X session: run by run_in_xvfb.sh, which starts the server
// and sets DISPLAY; they fail, never skip, without one.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "tests/xwindow/x_input.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("DISPLAY") || !xinput::Available()) {
    std::fprintf(stderr, "these tests need an X display: run them through run_in_xvfb.sh\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
