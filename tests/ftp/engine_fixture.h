// A fixture for engine tests: fresh settings records, a private program folder, registry and
// cache folder per test, a ScriptedHost, and helpers to open a control connection.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/scripted_host.h"

namespace enginetest {

inline std::string Loopback(unsigned short port) {
  return "127.0.0.1:" + std::to_string(port);
}

// The per-test environment; EngineTest is the plain fixture, other fixtures embed it.
class EngineEnv {
 public:
  void SetUpEnv() {
    char pattern[] = "/tmp/ferrow-engine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ProgramSettings() = PROGRAM_SETTINGS{};
    FirewallSettings() = FIREWALL_SETTINGS{};
    ProgramSettings().strProgramDir = dir_.string() + "/";
    ProgramSettings().nTimeLimit = 10;  // a broken test ends, a working one never waits so long
    ProgramSettings().bPassive = 0;     // the scripts play active mode; passive has its own tests
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    MakeSession();
  }

  void TearDownEnv() {
    session_.reset();
    plat::TheRegistry().SetFolder("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A new engine (it takes the time limit from the settings when it is made).
  void MakeSession() {
    session_.reset();
    session_ = std::make_unique<CFtpSession>(host_);
  }

  CFtpSession& ftp() { return *session_; }

  // Connects to 127.0.0.1:port and reads the greeting; the socket becomes m_sockCtrl.
  SOCKET Open(unsigned short port) {
    SOCKET s = ftp().Connect(Loopback(port), "ftp", "tcp");
    EXPECT_NE(s, plat::INVALID_SOCKET);
    if (s == plat::INVALID_SOCKET) return s;
    ftp().m_sockCtrl = s;
    EXPECT_EQ(ftp().GetReply(s), 2) << ftp().m_szReply;
    return s;
  }

  std::filesystem::path dir_;
  ScriptedHost host_;
  std::unique_ptr<CFtpSession> session_;
};

class EngineTest : public ::testing::Test, public EngineEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }
};

}  // namespace enginetest
