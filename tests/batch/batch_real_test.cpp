// The batch end to end against pyftpdlib and vsftpd: a backup and its restore, and the exit
// codes of unattended runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/local_files.h"
#include "batch_fixture.h"
#include "tests/support/real_servers.h"

extern char** environ;

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::ServerKind;
namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

void SetMtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

FILETIME64 Mtime(const fs::path& path) {
  FILETIME64 t = 0;
  std::uint64_t size = 0;
  EXPECT_TRUE(GetFileTimeAndSize(path.string(), t, size)) << path;
  return t;
}

class BatchRealTest : public testsupport::RealServerParamTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    // vsftpd lets anonymous users write below "/pub" only.
    repoRemote_ = server().uploadDir() == "/" ? "repo" : server().uploadDir().substr(1) + "/repo";
    SetValidOem(server().port(), server().user(),
                server().password().empty() ? "guest@example.org" : server().password(),
                repoRemote_);
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }

  // The tree below a drive root: nested folders, a binary file, an empty file.
  void MakeTree(const fs::path& root) {
    WriteFile(root / "DATA" / "a.txt", "first line\r\nsecond line\n");
    WriteFile(root / "DATA" / "SUB" / "b.bin", RandomBytes(300000, 7));
    WriteFile(root / "DATA" / "SUB" / "empty.dat", "");
    SetMtime(root / "DATA" / "a.txt", 1000000000, 123456700);
    SetMtime(root / "DATA" / "SUB" / "b.bin", 1100000000, 0);
    SetMtime(root / "DATA" / "SUB" / "empty.dat", 1200000000, 999999900);
  }

  static constexpr const char* kList =
      "d C:\\DATA\r\nf a.txt\r\nd C:\\DATA\\SUB\r\nf b.bin\r\nf empty.dat\r\n";
  static constexpr const char* kFiles[] = {"DATA/a.txt", "DATA/SUB/b.bin", "DATA/SUB/empty.dat"};

  std::string repoRemote_;
};

TEST_P(BatchRealTest, BackupThenRestoreIntoEmptyFolderGivesTheSameFilesAndTimes) {
  const fs::path src = dir_ / "src";
  MakeTree(src);
  MapDrive('C', src);
  WriteList("BACKLIST.DAT", kList);
  ASSERT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages) << ::testing::PrintToString(host_.messageBoxes)
      << server().log();
  for (const char* f : kFiles)
    EXPECT_EQ(server().readFile(repoRemote_ + "/C/" + f), ReadFile(src / f)) << f;
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));

  // A later run: a new process, an empty destination drive.
  ftp().Quit();
  session_ = std::make_unique<CFtpSession>(host_);
  CacheDLL_fCloseCache();
  const fs::path dst = dir_ / "dst";
  MapDrive('C', dst);
  WriteList("Restlist.DAT", kList);
  ASSERT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages) << ::testing::PrintToString(host_.messageBoxes);
  for (const char* f : kFiles) {
    EXPECT_EQ(ReadFile(dst / f), ReadFile(src / f)) << f;
    EXPECT_EQ(Mtime(dst / f), Mtime(src / f)) << f;
  }
  EXPECT_FALSE(fs::exists(ListPath("Restlist.DAT")));
  EXPECT_TRUE(batch_.prompts.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchRealTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

// Unattended runs: the real program when it is built, else the core entry point in a child.
class UnattendedRunTest : public testsupport::RealServerTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    SetValidOem(server().port(), server().user(), server().password(), "repo");
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::LocalMachine, kAppPathsKey));
    ASSERT_TRUE(plat::TheRegistry().SetValue(plat::RegistryRoot::LocalMachine, kAppPathsKey, "Path",
                                             (dir_ / "prog").string() + "/"));
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::LocalMachine, kMachineKey));
    ASSERT_TRUE(plat::TheRegistry().SetValue(plat::RegistryRoot::LocalMachine, kMachineKey, "Title",
                                             "Ferrow"));
    src_ = dir_ / "src";
    MapDrive('C', src_);
    WriteFile(src_ / "one.txt", "1");
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }

  struct Outcome {
    int exitCode = -1;
    std::string err;
  };

  Outcome RunUnattended() {
    const fs::path errFile = dir_ / "stderr.txt";
    setenv("FERROW_UNATTENDED", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t pid = -1;
#ifdef FERROW_PROGRAM
    const bool program = fs::exists(FERROW_PROGRAM);
#else
    const bool program = false;
#endif
    if (program) {
#ifdef FERROW_PROGRAM
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      std::string arg0 = FERROW_PROGRAM, arg1 = "/b";
      char* argv[] = {arg0.data(), arg1.data(), nullptr};
      EXPECT_EQ(posix_spawn(&pid, FERROW_PROGRAM, &actions, nullptr, argv, environ), 0);
      posix_spawn_file_actions_destroy(&actions);
#endif
    } else {
      pid = fork();
      if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        _exit(RunUnattendedBatch(false));
      }
    }
    unsetenv("FERROW_UNATTENDED");
    Outcome out;
    if (pid <= 0) return out;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the unattended run did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    out.err = ReadFile(errFile);
    return out;
  }

  fs::path src_;
};

TEST_F(UnattendedRunTest, AllFilesHandledExitsZero) {
  WriteList("BACKLIST.DAT", "d C:\\\nf one.txt\n");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(server().readFile("repo/C/one.txt"), "1");
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

TEST_F(UnattendedRunTest, FailedFileExitsOneAndPrintsThePrompt) {
  WriteList("BACKLIST.DAT", "d C:\\\nf missing.txt\nf one.txt\n");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 1) << out.err;
  EXPECT_NE(out.err.find("Ferrow: Unable to backup " + (src_ / "missing.txt").string() +
                         " file not found.\n"),
            std::string::npos)
      << out.err;
  // "Continue" is the default answer: the next file went too.
  EXPECT_EQ(server().readFile("repo/C/one.txt"), "1");
}

TEST_F(UnattendedRunTest, BatchThatCannotRunExitsTwo) {
  WriteList("BACKLIST.DAT", "d C:\\\nf one.txt\n");
  SetOem("FTPInUse", "0");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 2) << out.err;
  EXPECT_EQ(out.err,
            "Ferrow: Missing or incorrect value for FTPInUse in "
            "Software\\Orvant\\Tamble1.0\\FTPSETUP registry key\n");
  EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));

  SetOem("FTPInUse", "1");
  fs::remove(ListPath("BACKLIST.DAT"));
  out = RunUnattended();
  EXPECT_EQ(out.exitCode, 2) << out.err;
  EXPECT_EQ(out.err,
            "Ferrow: Error, /b specified but couldn't find BACKLIST.DAT or RESTLIST.DAT file\n");
}

}  // namespace
