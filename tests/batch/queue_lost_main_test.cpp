// The main session's connection ends while an extra session still moves a file: every way a
// queue is driven (its own calls, a folder download of the window, a batch backup) comes to its
// end, with or without a Cancel. Each case runs in a child process with a time bound, so that a
// queue that hangs fails the test instead of holding up the suite.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/folder_transfer.h"
#include "batch_fixture.h"
#include "ftp/transfer_queue.h"
#include "tests/support/real_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs body in a child process; what it returns (empty: all went well) comes back, or why the
// child did not end within limit (it is then killed by its PID).
std::string RunBounded(std::chrono::seconds limit, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string why = body();
    (void)!::write(pipeFds[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      char buf[512];
      const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      ended = true;  // the child closed its end
      break;
    }
  }
  ::close(pipeFds[0]);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "hung: not ended within " + std::to_string(limit.count()) + " s";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child ended abnormally (status " + std::to_string(status) + ") " + out;
  return out;
}

// True when some file below folder has part of its bytes (0 < size < full): a transfer runs.
bool PartlyThere(const fs::path& folder, std::uintmax_t full) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code sizeError;
    const std::uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
    if (!sizeError && size > 0 && size < full) return true;
  }
  return false;
}

enum class Drive {
  QueueFinish,
  QueueCancel,
  QueueWaitFor,
  FolderDownload,
  FolderDownloadCancel,
  BatchBackup
};

const char* DriveName(Drive d) {
  switch (d) {
    case Drive::QueueFinish:
      return "QueueFinish";
    case Drive::QueueCancel:
      return "QueueCancel";
    case Drive::QueueWaitFor:
      return "QueueWaitFor";
    case Drive::FolderDownload:
      return "FolderDownload";
    case Drive::FolderDownloadCancel:
      return "FolderDownloadCancel";
    case Drive::BatchBackup:
      return "BatchBackup";
  }
  return "?";
}

constexpr std::uintmax_t kBig = 1u << 20;
constexpr std::uintmax_t kLong = 3u << 20;
// About four seconds for the first file and twelve for the second: the extra session is still
// moving one when the main session, done with its own, waits.
constexpr const char* kSlow = "max_rate=262144\n";

class MainLostWhileQueueRunsTest : public ::testing::TestWithParam<Drive>,
                                   public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    server_ =
        testsupport::startServerOrSkip(testsupport::ServerKind::Pyftpdlib, "127.0.0.1", kSlow);
    if (!server_) return;
    SetUpEnv();
    ProgramSettings().nConnections = 2;
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  // The main session's connection ends under it, as a reset does, and the session notices
  // (the window's idle check): once, while the main session is idle in the queue's wait and
  // the watched folder shows another session's transfer running. Where the main session moved
  // the longer file itself no such moment comes, and the case shows nothing.
  void LoseMainWhileMoving(const fs::path& watched, bool cancelToo) {
    host_.onPump = [this, watched, cancelToo] {
      if (lost_ || ftp().m_sockCtrl == plat::INVALID_SOCKET || ftp().m_nBusy > 0 ||
          ftp().m_sockData != plat::INVALID_SOCKET || !PartlyThere(watched, kLong))
        return;
      lost_ = true;
      ::shutdown(ftp().m_sockCtrl, SHUT_RDWR);
      ftp().NoticeLostConnection();
      if (cancelToo) ftp().RequestAbort();
    };
  }
  bool Connect() {
    return ftp().ConnectSequence("127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                                 server_->password()) == 0;
  }

  std::unique_ptr<testsupport::RealFtpServer> server_;
  bool lost_ = false;
};

TEST_P(MainLostWhileQueueRunsTest, TheQueueComesToItsEnd) {
  if (!server_) return;
  const Drive drive = GetParam();
  const fs::path down = dir_ / "down";
  fs::create_directories(down);
  server_->writeFile("tree/big.bin", std::string(kBig, 'b'));
  server_->writeFile("tree/long.bin", std::string(kLong, 'l'));
  const std::string why = RunBounded(60s, [&]() -> std::string {
    switch (drive) {
      case Drive::QueueFinish:
      case Drive::QueueCancel:
      case Drive::QueueWaitFor: {
        if (!Connect()) return "no login: " + ftp().m_szLastError;
        CTransferQueue queue(ftp(), 2);
        if (!queue.Parallel()) return "no extra session";
        std::vector<QueuedResult> seen;
        QueuedFile file{false, "/tree", "big.bin", (down / "big.bin").string(),
                        [&](const QueuedResult& r) { seen.push_back(r); }};
        queue.Add(std::move(file));
        // The extra session took it; the main one is lost while it moves.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!PartlyThere(down, kBig) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(10ms);
        if (!PartlyThere(down, kBig)) return "the download never started";
        ::shutdown(ftp().m_sockCtrl, SHUT_RDWR);
        if (!ftp().NoticeLostConnection()) return "the loss was not noticed";
        if (drive == Drive::QueueCancel) queue.Cancel();
        if (drive == Drive::QueueWaitFor)
          queue.WaitFor(0);
        else
          queue.Finish();
        if (seen.size() != 1) return "results: " + std::to_string(seen.size());
        if (seen[0].result == 2 && !seen[0].notStarted && drive != Drive::QueueCancel &&
            fs::file_size(down / "big.bin") != kBig)
          return "reported done without the whole file";
        return {};
      }
      case Drive::FolderDownload:
      case Drive::FolderDownloadCancel: {
        if (!Connect()) return "no login: " + ftp().m_szLastError;
        LoseMainWhileMoving(down, drive == Drive::FolderDownloadCancel);
        const int r = ftp().DownloadFolder("tree", {}, down.string());
        if (lost_ && r == 2) return "a folder download that lost its connection reported done";
        return {};
      }
      case Drive::BatchBackup: {
        const fs::path src = dir_ / "src";
        batchtest::WriteFile(src / "A" / "big.bin", std::string(kBig, 'u'));
        batchtest::WriteFile(src / "A" / "long.bin", std::string(kLong, 'v'));
        SetValidOem(server_->port(), server_->user(), server_->password(), "repo");
        MapDrive('C', src);
        WriteList("BACKLIST.DAT", "d C:\\A\nf big.bin\nf long.bin\n");
        LoseMainWhileMoving(server_->path("repo"), false);
        const int exit = BatchMode(ftp(), batch_);
        // Exit 0 only over whole copies.
        if (exit == BATCH_EXIT_OK && (server_->readFile("repo/C/A/big.bin").size() != kBig ||
                                      server_->readFile("repo/C/A/long.bin").size() != kLong))
          return "exit 0 without every file in the repository";
        return {};
      }
    }
    return "unknown drive";
  });
  EXPECT_EQ(why, "");
}

INSTANTIATE_TEST_SUITE_P(Drives, MainLostWhileQueueRunsTest,
                         ::testing::Values(Drive::QueueFinish, Drive::QueueCancel,
                                           Drive::QueueWaitFor, Drive::FolderDownload,
                                           Drive::FolderDownloadCancel, Drive::BatchBackup),
                         [](const ::testing::TestParamInfo<Drive>& info) {
                           return std::string(DriveName(info.param));
                         });

}  // namespace
