// The world of the fault tests: the engine fixture with a short time limit, a "Cache" folder
// for listings, and checks that hold after every fault: no command line with a CR or LF
// inside, no file outside the folder it belongs in, a bounded run time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tests/ftp/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace faults {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every command the client sent is one line ended by CR LF, with no other CR or LF in it.
inline ::testing::AssertionResult NoLineBreakInsideCommands(const std::string& raw) {
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos)
      return ::testing::AssertionFailure() << "unterminated line: " << raw.substr(start);
    const std::string line = raw.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos)
      return ::testing::AssertionFailure()
             << "line break inside: " << ::testing::PrintToString(line);
    start = end + 2;
  }
  return ::testing::AssertionSuccess();
}

// Every file and folder below root (links not followed), relative to root.
inline std::set<std::string> EntriesBelow(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec))
    out.insert(it->path().lexically_relative(root).string());
  return out;
}

class FaultTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    ProgramSettings().nTimeLimit = 1;
    MakeSession();
    fs::create_directories(dir_ / "Cache");
    start_ = Clock::now();
  }
  void TearDown() override { TearDownEnv(); }

  // A logged-in session on the server.
  SOCKET Login(testsupport::ScriptedFtpServer& server) {
    SOCKET s = Open(server.port());
    ftp().m_bConnected = 1;
    ftp().m_strHost = "scripted";
    return s;
  }

  // Seconds since the test started: a fault must end within a few time limits.
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  Clock::time_point start_;
};

}  // namespace faults
