// The engine fixture beside one real server (pyftpdlib unless the constructor says otherwise):
// the server starts after the environment, and a connection still open at the end is quit.
#pragma once

#include "tests/ftp/engine_fixture.h"
#include "tests/support/real_servers.h"

namespace enginetest {

class RealEngineTest : public testsupport::RealServerTest, public EngineEnv {
 protected:
  using RealServerTest::RealServerTest;
  void SetUp() override {
    SetUpEnv();
    RealServerTest::SetUp();
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    TearDownEnv();
  }
};

}  // namespace enginetest
