// The batch end to end against pyftpdlib and vsftpd: a backup and its restore, and the exit
// codes of unattended runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/local_files.h"
#include "batch_fixture.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

// Checks the batch against running FTP servers at two levels. The first fixture calls BatchMode in
// the test process and compares contents, times and prompts after a backup and a restore. The
// second starts an unattended run in a child process and judges it by its exit code, its stderr
// and what reached the server. Both write the OEM key and a list file before the run. Settings
// reach the child through the registry folder and the environment, so these must be in place
// before it starts.
extern char** environ;

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using testsupport::ServerKind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The same size and seed give the same bytes, so two trees made by MakeTree are equal.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

void SetMtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Reads the time through the program's own helper. The function returns a value, so it cannot use
// ASSERT; on failure it records the error and returns 0.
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
    // The times are set after the writes, which would otherwise replace them. The nanoseconds are
    // multiples of 100, the step of a FILETIME, so they can come back exactly.
    SetMtime(root / "DATA" / "a.txt", 1000000000, 123456700);
    SetMtime(root / "DATA" / "SUB" / "b.bin", 1100000000, 0);
    SetMtime(root / "DATA" / "SUB" / "empty.dat", 1200000000, 999999900);
  }

  // Names the same three files as kFiles, there with slashes and without the drive. The two must
  // change together with MakeTree.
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
  // The drive letter becomes a folder below the repository: C:\DATA\a.txt is looked up as
  // C/DATA/a.txt.
  for (const char* f : kFiles)
    EXPECT_EQ(server().readFile(repoRemote_ + "/C/" + f), ReadFile(src / f)) << f;
  // A finished batch removes its list, so the next start does not run it again.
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
    // The destination was empty, so a matching time must have been set by the restore.
    EXPECT_EQ(Mtime(dst / f), Mtime(src / f)) << f;
  }
  EXPECT_FALSE(fs::exists(ListPath("Restlist.DAT")));
  EXPECT_TRUE(batch_.prompts.empty());
}

// The repository copy changed after the backup (cut, or replaced by another file): the
// restore says so and keeps the local file; files whose copy is whole are restored.
TEST_P(BatchRealTest, RestoreRefusesARepositoryCopyOfAnotherSize) {
  const fs::path src = dir_ / "src";
  MakeTree(src);
  MapDrive('C', src);
  WriteList("BACKLIST.DAT", kList);
  ASSERT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK) << ::testing::PrintToString(batch_.messages);
  ftp().Quit();
  // One copy becomes shorter than recorded, 1000 bytes against 300000, and the other longer, 39
  // against 24, so both directions are covered.
  const std::string cut = ReadFile(src / "DATA/SUB/b.bin").substr(0, 1000);
  server().writeFile(repoRemote_ + "/C/DATA/SUB/b.bin", cut);
  server().writeFile(repoRemote_ + "/C/DATA/a.txt", "another file, longer than the first one");

  session_ = std::make_unique<CFtpSession>(host_);
  const fs::path dst = dir_ / "dst";
  // The destination starts with the same contents as the source. empty.dat is then changed, so
  // that its restore can be seen while the two refused files must stay as they are.
  MakeTree(dst);
  WriteFile(dst / "DATA/SUB/empty.dat", "to be restored");
  const std::string before = ReadFile(dst / "DATA/SUB/b.bin");
  MapDrive('C', dst);
  WriteList("Restlist.DAT", kList);
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_FILES);
  EXPECT_EQ(ReadFile(dst / "DATA/SUB/b.bin"), before);
  EXPECT_EQ(ReadFile(dst / "DATA/a.txt"), ReadFile(src / "DATA/a.txt"));
  EXPECT_EQ(ReadFile(dst / "DATA/SUB/empty.dat"), "");
  const std::string b = (dst / "DATA/SUB/b.bin").string();
  const std::string a = (dst / "DATA/a.txt").string();
  // True when the exact text was shown once; a repeated prompt fails as well.
  auto shown = [&](const std::string& text) {
    return std::count(batch_.prompts.begin(), batch_.prompts.end(), text) == 1;
  };
  EXPECT_TRUE(shown("Error Restoring " + b +
                    ": the repository copy has 1000 bytes, the backup "
                    "recorded 300000."))
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_TRUE(shown("Error Restoring " + a +
                    ": the repository copy has 39 bytes, the backup "
                    "recorded 24."))
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_EQ(batch_.prompts.size(), 2u);
  // Nothing of the refused copies is left beside the files.
  for (const auto& e : fs::recursive_directory_iterator(dst))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchRealTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

// A restore whose download stalls half way: the server stops sending and never answers. Past
// the time limit the batch makes the connection again once and resumes the file from what
// arrived (REST); a second stall fails it with its cause, and the next file still comes.
struct StallCase {
  const char* name;
  int stalls;  // downloads of big.bin that stall
  int connections;
};

class StalledRestoreTest : public testsupport::RealServerTest,
                           public batchtest::BatchEnv,
                           public ::testing::WithParamInterface<StallCase> {
 protected:
  static constexpr std::size_t kSize = 1 << 20;
  static constexpr std::size_t kStallAt = 300000;
  StalledRestoreTest() {
    extraConfig_ = "stall=big.bin:" + std::to_string(kStallAt) + ":" +
                   std::to_string(GetParam().stalls) + "\n";
  }
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    SetValidOem(server().port(), server().user(), server().password(), "repo");
    ProgramSettings().cTransferMode = TM_BINARY;
    // The stall never ends by itself: the limit only bounds how long it is waited for.
    ProgramSettings().nTimeLimit = 3;
    ProgramSettings().nConnections = GetParam().connections;
    local_ = dir_ / "c";
    MapDrive('C', local_);
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  fs::path local_;
};

TEST_P(StalledRestoreTest, IsResumedOnceThenFailedWithItsCause) {
  const std::string bytes = RandomBytes(kSize, 31);
  server().writeFile("repo/C/big.bin", bytes);
  server().writeFile("repo/C/small.txt", "small");
  LUMBREL_FILETIME t = FileTimeFromUnix(1234567890, 0);
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\big.bin", 1, kSize, &t), 0);
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\small.txt", 1, 5, &t), 0);
  WriteFile(local_ / "big.bin", "old bytes");
  WriteList("Restlist.DAT", "d C:\\\nf big.bin\nf small.txt\n");
  const int exit =
      RunBatch(ftp(), batch_, LoadOemSettings(), ListPath("Restlist.DAT").string(), BATCH_RESTORE);

  // Counted in the server's log: with two sessions either one may take the file. A download
  // is logged once its data connection ends, the stalled ones when their session goes: after
  // the run, but not always before it returns.
  const std::string retrieved = "/C/big.bin completed=";
  for (int i = 0; i < 10 && server().waitForLog(retrieved, 2) < 2; ++i) {
  }
  EXPECT_EQ(server().waitForLog(retrieved, 3), 2) << server().log();  // once more, never again
  std::vector<std::string> restarts;
  std::istringstream log(server().log());
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find("] REST ");
    if (at != std::string::npos && line.find("] REST 0 ") == std::string::npos)
      restarts.push_back(line.substr(at + 2));
  }
  const std::string sent = server().log();
  // Resumed from what arrived of the stalled download.
  ASSERT_EQ(restarts.size(), 1u) << sent;
  const long long from = std::atoll(restarts[0].c_str() + 5);
  EXPECT_GT(from, 0) << restarts[0];
  EXPECT_LE(from, static_cast<long long>(kStallAt)) << restarts[0];
  EXPECT_EQ(ReadFile(local_ / "small.txt"), "small") << sent;
  if (GetParam().stalls == 1) {
    EXPECT_EQ(exit, BATCH_EXIT_OK) << ::testing::PrintToString(batch_.prompts) << sent;
    EXPECT_TRUE(ReadFile(local_ / "big.bin") == bytes);
    EXPECT_TRUE(batch_.prompts.empty()) << ::testing::PrintToString(batch_.prompts);
  } else {
    EXPECT_EQ(exit, BATCH_EXIT_FILES);
    EXPECT_EQ(ReadFile(local_ / "big.bin"), "old bytes");
    ASSERT_EQ(batch_.prompts.size(), 1u) << ::testing::PrintToString(batch_.prompts);
    const std::string head = "Error Restoring " + (local_ / "big.bin").string() + " ";
    EXPECT_EQ(batch_.prompts[0].rfind(head, 0), 0u) << batch_.prompts[0];
    EXPECT_NE(batch_.prompts[0].find("imed"), std::string::npos) << batch_.prompts[0];
    EXPECT_EQ(batch_.prompts[0].find("was not found"), std::string::npos) << batch_.prompts[0];
  }
  for (const auto& e : fs::directory_iterator(local_))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left beside it: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledRestoreTest,
                         ::testing::Values(StallCase{"StalledOnce", 1, 1},
                                           StallCase{"StalledTwice", 2, 1},
                                           StallCase{"StalledOnceBesideAnotherSession", 1, 2},
                                           StallCase{"StalledTwiceBesideAnotherSession", 2, 2}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

// Unattended runs: the real program when it is built, else the core entry point in a child.
class UnattendedRunTest : public testsupport::RealServerTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    SetValidOem(server().port(), server().user(), server().password(), "repo");
    SetProgramKeys();
    src_ = dir_ / "src";
    MapDrive('C', src_);
    WriteFile(src_ / "one.txt", "1");
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }

  // exitCode stays -1 when the child did not start or was ended by a signal, which no expected
  // code matches.
  struct Outcome {
    int exitCode = -1;
    std::string err;
  };

  Outcome RunUnattended() { return WaitUnattended(StartUnattended()); }

  pid_t StartUnattended() { return batchtest::StartUnattendedBatch(dir_ / "stderr.txt"); }

  Outcome WaitUnattended(pid_t pid) {
    Outcome out;
    const batchtest::UnattendedEnd end = batchtest::WaitUnattendedBatch(pid, 60s);
    if (end.hung) ADD_FAILURE() << "the unattended run did not end";
    out.exitCode = end.exitCode;
    out.err = ReadFile(dir_ / "stderr.txt");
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
  // The missing file comes first, so the upload of one.txt proves that the run went on after the
  // failure.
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

// The server refuses an upload: the run says why, in the prompt's line and on a line of its
// own, where it printed nothing before.
TEST_F(UnattendedRunTest, RefusedUploadPrintsTheReason) {
  server().makeDir("repo/C/one.txt");  // a folder where the copy goes
  WriteList("BACKLIST.DAT", "d C:\\\nf one.txt\n");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 1) << out.err;
  const std::string prompt = "Ferrow: Unable to backup " + (src_ / "one.txt").string() + ": ";
  const std::size_t at = out.err.find(prompt);
  ASSERT_NE(at, std::string::npos) << out.err;
  const std::size_t end = out.err.find('\n', at);
  // Cuts out what stands between the prompt and the end of its line. The server chooses the
  // wording, so the test takes it from the output instead of fixing it.
  const std::string cause = out.err.substr(at + prompt.size(), end - at - prompt.size());
  EXPECT_FALSE(cause.empty());
  // The cause must also fill a line of its own. The newline put in front lets the very first line
  // match too.
  EXPECT_NE(("\n" + out.err).find("\nFerrow: " + cause + "\n"), std::string::npos) << out.err;
  EXPECT_TRUE(fs::is_directory(server().path("repo/C/one.txt")));
}

// A folder or a FIFO where the list names a file: nothing is sent for it, nothing blocks,
// and the repository's copies of the real files stay whole.
TEST_F(UnattendedRunTest, FolderOrFifoNamedAsAFileFailsWithoutTouchingTheCopy) {
  fs::create_directories(src_ / "folder");
  WriteFile(src_ / "folder" / "inside.txt", "i");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. A
  // batch that opened it would run into the deadline of WaitUnattended.
  ASSERT_EQ(mkfifo((src_ / "pipe").c_str(), 0600), 0);
  // Copies under the same names already lie in the repository, so an upload of the folder or the
  // pipe would show as changed contents.
  server().writeFile("repo/C/folder", "good copy of folder");
  server().writeFile("repo/C/pipe", "good copy of pipe");
  WriteList("BACKLIST.DAT", "d C:\\\nf folder\nf pipe\nf one.txt\n");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 1) << out.err;
  EXPECT_EQ(server().readFile("repo/C/folder"), "good copy of folder");
  EXPECT_EQ(server().readFile("repo/C/pipe"), "good copy of pipe");
  EXPECT_EQ(server().readFile("repo/C/one.txt"), "1");
  struct Case {
    const char* name;
    const char* what;
  };
  for (Case c : {Case{"folder", "a folder"}, Case{"pipe", "a FIFO"}})
    EXPECT_NE(out.err.find("Ferrow: Unable to backup " + (src_ / c.name).string() + ": it is " +
                           c.what + ", not a regular file.\n"),
              std::string::npos)
        << out.err;
  // The only upload the server saw is the real file's.
  std::istringstream log(server().log());
  for (std::string line; std::getline(log, line);) {
    if (line.find("] STOR ") != std::string::npos) {
      EXPECT_NE(line.find("one.txt"), line.npos) << line;
    }
  }
}

// A restore killed while it downloads leaves its temporary files; the next restore into that
// folder, of another file, removes them.
TEST_F(UnattendedRunTest, NextRestoreRemovesWhatAKilledOneLeft) {
  ScriptedFtpServer scripted;
  // Points the OEM key at the scripted server in place of the one the fixture set up.
  SetValidOem(scripted.port(), "user", "pass", "repo");
  scripted.setDefault("MKD", Reply::line("257 Created"));
  // 1 MiB in chunks of 32768 bytes makes 32 chunks. With 100 ms between them the download takes
  // about three seconds, which leaves time to kill it halfway.
  const std::size_t size = 1 << 20;
  scripted.expectLine(
      "RETR C/big.bin",
      Reply()
          .send("150 Opening BINARY mode data connection (" + std::to_string(size) + " bytes).\r\n")
          .dataSend(std::string(size, 'n'), {.chunk = 32768, .chunkDelay = 100ms})
          .send("226 Done\r\n"));
  scripted.expectLine("RETR C/other.txt", Reply::retrieve("other"));
  WriteFile(src_ / "big.bin", "old bytes");
  // The restore's temporary files lie beside their targets and have names that start with a dot.
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(src_))
      if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename());
    return names;
  };

  WriteList("Restlist.DAT", "d C:\\\nf big.bin\n");
  pid_t pid = StartUnattended();
  ASSERT_GT(pid, 0);
  // Killed while the data comes in.
  const bool arriving = scripted.waitFor(
      [&] {
        // 65536 bytes are two chunks: the transfer is under way but far from its end.
        auto data = scripted.dataConnections();
        return !data.empty() && data.back().sent >= 65536;
      },
      20s);
  // Killed before the result of the wait is asserted, because a failed ASSERT leaves the test and
  // would leave the child running.
  kill(pid, SIGKILL);
  Outcome killed = WaitUnattended(pid);
  ASSERT_TRUE(arriving) << killed.err << ::testing::PrintToString(scripted.lines());
  // Without a leftover here, the check after the second run would prove nothing.
  ASSERT_FALSE(temporaries().empty());
  // The data went to a temporary file, so the broken download did not touch the old one.
  EXPECT_EQ(ReadFile(src_ / "big.bin"), "old bytes");

  WriteList("Restlist.DAT", "d C:\\\nf other.txt\n");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 1) << out.err;  // no cache entry for it
  EXPECT_EQ(ReadFile(src_ / "other.txt"), "other");
  EXPECT_TRUE(temporaries().empty()) << ::testing::PrintToString(temporaries());
  EXPECT_EQ(ReadFile(src_ / "big.bin"), "old bytes");
}

// Restores killed half way, run after run: each next run of the file resumes what the last
// one left (a restart sent to the server), nothing beside the file grows in number or beyond
// the file's size, and the run that finishes leaves the file byte for byte and nothing else.
class KilledRestoreTest : public UnattendedRunTest {
 protected:
  KilledRestoreTest() { extraConfig_ = "max_rate=2000000\n"; }
  // The dot files beside the restored file, and their bytes.
  std::map<std::string, long long> Leftovers() const {
    std::map<std::string, long long> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(src_, ec))
      if (e.path().filename().string()[0] == '.')
        found[e.path().filename().string()] = static_cast<long long>(e.file_size(ec));
    return found;
  }
  static long long Bytes(const std::map<std::string, long long>& files) {
    long long total = 0;
    for (const auto& [name, size] : files) total += size;
    return total;
  }
};

TEST_F(KilledRestoreTest, TheNextRunResumesWhatAKilledOneLeftAndNothingGrows) {
  // Large beside what a run takes before it is killed: the socket buffers and the server's
  // first burst hold some megabytes.
  const std::size_t size = 24u << 20;
  const std::string bytes = RandomBytes(size, 41);
  server().writeFile("repo/C/big.bin", bytes);
  LUMBREL_FILETIME t = FileTimeFromUnix(1234567890, 0);
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\big.bin", 1, size, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  CacheDLL_fCloseCache();  // the runs are processes of their own
  WriteFile(src_ / "big.bin", "old bytes");
  std::set<std::string> names;  // what the first killed run left
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("killed run " + std::to_string(run));
    const long long before = Bytes(Leftovers());
    WriteList("Restlist.DAT", "d C:\\\nf big.bin\n");
    const pid_t pid = StartUnattended();
    ASSERT_GT(pid, 0);
    // Killed once half a megabyte more of the file has arrived.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
      arrived = Bytes(Leftovers()) >= before + (512 << 10);
      if (!arrived) std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    const Outcome killed = WaitUnattended(pid);
    ASSERT_TRUE(arrived) << killed.err << server().log();
    EXPECT_EQ(ReadFile(src_ / "big.bin"), "old bytes");
    const std::map<std::string, long long> left = Leftovers();
    std::set<std::string> now;
    for (const auto& [name, bytesLeft] : left) now.insert(name);
    if (run == 1) names = now;
    EXPECT_EQ(now, names) << "leftovers grow in number";
    EXPECT_LE(Bytes(left), static_cast<long long>(size)) << ::testing::PrintToString(left);
  }
  WriteList("Restlist.DAT", "d C:\\\nf big.bin\n");
  const Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_TRUE(ReadFile(src_ / "big.bin") == bytes);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  // Runs 2, 3 and 4 each went on from what the one before left.
  int restarts = 0;
  std::istringstream log(server().log());
  for (std::string line; std::getline(log, line);)
    if (line.find("] REST ") != std::string::npos && line.find("] REST 0 ") == std::string::npos &&
        line.ends_with(" 350"))
      ++restarts;
  EXPECT_EQ(restarts, 3) << server().log();
}

TEST_F(UnattendedRunTest, BatchThatCannotRunExitsTwo) {
  WriteList("BACKLIST.DAT", "d C:\\\nf one.txt\n");
  SetOem("FTPInUse", "0");
  Outcome out = RunUnattended();
  EXPECT_EQ(out.exitCode, 2) << out.err;
  // The whole of stderr is compared, so nothing else may be printed.
  EXPECT_EQ(out.err,
            "Ferrow: Missing or incorrect value for FTPInUse in "
            "Software\\Orvant\\Tamble1.0\\FTPSETUP registry key\n");
  // A run that could not begin keeps its list, unlike a finished one, so it can be started again
  // once the key is right.
  EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));

  // With the key valid again, the missing list is the one reason left for exit code 2.
  SetOem("FTPInUse", "1");
  fs::remove(ListPath("BACKLIST.DAT"));
  out = RunUnattended();
  EXPECT_EQ(out.exitCode, 2) << out.err;
  EXPECT_EQ(out.err,
            "Ferrow: Error, /b specified but couldn't find BACKLIST.DAT or RESTLIST.DAT file\n");
}

}  // namespace
