// Backups killed half way: a child uploads one file over its previous remote copy again and
// again and is killed with SIGKILL at a random moment; after each kill the remote copy is a
// whole old or new version, never a cut one, and the next backup that runs to its end leaves
// nothing of the killed ones behind. Against pyftpdlib and vsftpd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RealServerParamTest;

constexpr int kRounds = 4;
constexpr int kMinKillDelayMs = 30;
constexpr int kMaxKillDelayMs = 600;
constexpr int kUploadsPerChild = 20;

std::string Version(int n, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + n + (i % 7));
  return s;
}

class UploadKillTest : public RealServerParamTest {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    char pattern[] = "/tmp/ferrow-upload-kill-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    local_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(local_, ec);
  }

  std::string Remote(const std::string& name) {
    std::string dir = server().uploadDir().substr(1);
    return dir.empty() ? name : dir + "/" + name;
  }

  // A backup's session: logged in and in the upload folder.
  bool Connect(CFtpSession& session) {
    ProgramSettings() = PROGRAM_SETTINGS{};
    ProgramSettings().nTimeLimit = 10;
    ProgramSettings().cTransferMode = 'I';
    const std::string address = "127.0.0.1:" + std::to_string(server().port());
    return session.ConnectSequence(address, server().user(), server().password()) == 0 &&
           session.ChangeDir(server().uploadDir()) == 2;
  }

  // In the child: log in and upload the file over and over; never returns.
  [[noreturn]] void UploadLoop(const std::string& localPath) {
    ScriptedHost host;
    CFtpSession session(host);
    if (!Connect(session)) ::_exit(2);
    for (int i = 0; i < kUploadsPerChild; ++i)
      if (session.StoreFile(localPath, "backup.bin") != 1) ::_exit(3);
    ::_exit(0);
  }

  fs::path local_;
};

TEST_P(UploadKillTest, KilledBackupLeavesThePreviousRemoteCopyWhole) {
  if (!server_) return;
  const std::string old = Version(0, 1 << 20);
  const std::string fresh = Version(1, 48 << 20);
  server().writeFile(Remote("backup.bin"), old);
  const std::string localPath = (local_ / "backup.bin").string();
  {
    std::FILE* f = std::fopen(localPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(fresh.data(), 1, fresh.size(), f), fresh.size());
    std::fclose(f);
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(kMinKillDelayMs, kMaxKillDelayMs);
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int ms = delay(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(ms) + " ms");
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) UploadLoop(localPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (::kill(child, SIGKILL) == 0) ++killed;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's uploads failed";
    }
    // The server may still be writing what it got; the target is never what it writes to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string now = server().readFile(Remote("backup.bin"));
    EXPECT_TRUE(now == old || now == fresh)
        << "remote copy of " << now.size() << " bytes is neither version";
  }
  EXPECT_GT(killed, 0);

  // One backup that runs to its end takes over what the killed ones left of the same file.
  ScriptedHost host;
  CFtpSession session(host);
  ASSERT_TRUE(Connect(session)) << session.m_szLastError;
  ASSERT_EQ(session.StoreFile(localPath, "backup.bin"), 1) << session.m_szReply;
  session.Quit();
  EXPECT_EQ(server().readFile(Remote("backup.bin")), fresh);
  EXPECT_EQ(server().filesBelow(server().uploadDir().substr(1)),
            std::vector<std::string>{"backup.bin"});
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadKillTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
