// Folder transfers over several connections at once, against real servers: the trees arrive
// byte for byte, a failing file is named while the others come, a Cancel stops every session,
// and one connection means one login.
#include "ftp/transfer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/folder_transfer.h"
#include "batch_fixture.h"
#include "platform/files.h"
#include "tests/support/real_servers.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
namespace fs = std::filesystem;

// Everything below a folder: "d name" for folders, "f name bytes" for files, sorted.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  // The error_code overloads keep a missing root from throwing: the loop doesn't run and the list
  // stays empty. Callers that compare two trees therefore need one of them known to be non-empty.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory())
      entries.push_back("d " + name);
    else if (it->is_regular_file())
      entries.push_back("f " + name + " " + ReadFile(it->path()));
  }
  // Directory iteration has no fixed order, so only sorted lists can be compared with ==.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Drops the bytes from file entries. The search for a space starts at index 2, past the "f "
// prefix, so "f g0 g" becomes "f g0"; "d sub" has no later space, find gives npos and the entry
// stays whole. A name containing a space would be cut there.
std::vector<std::string> NamesOf(const std::vector<std::string>& tree) {
  std::vector<std::string> names;
  for (const std::string& entry : tree) names.push_back(entry.substr(0, entry.find(' ', 2)));
  return names;
}

// A tree with files at three depths, empty folders at two, and bytes that a text transfer or
// a short write would change.
void MakeTree(const fs::path& top, int files) {
  // A fixed seed gives the same sizes and bytes on each run, so a failure can be repeated. Sizes
  // run from 0 to 69999 bytes.
  std::mt19937 rng(7);
  for (int i = 0; i < files; ++i) {
    std::string bytes(static_cast<std::size_t>(rng() % 70000), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // Deals the files out by i % 3: f0.bin goes to the top, f1.bin to nested/, f2.bin to
    // nested/deeper/, so 45 files put 15 at each depth.
    const char* folder = i % 3 == 0 ? "" : i % 3 == 1 ? "nested/" : "nested/deeper/";
    WriteFile(top / (std::string(folder) + "f" + std::to_string(i) + ".bin"), bytes);
  }
  // No file lies in these folders, so they arrive only if a transfer creates folders for their own
  // sake.
  fs::create_directories(top / "empty");
  fs::create_directories(top / "nested" / "also-empty");
}

struct Case {
  testsupport::ServerKind kind;
  int connections;
};
// GoogleTest finds this by argument type and uses it to print the parameter of a failing test.
void PrintTo(const Case& c, std::ostream* os) {
  *os << testsupport::serverKindName(c.kind) << " with " << c.connections << " connections";
}

class ParallelFolderTest : public ::testing::TestWithParam<Case>, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    server_ = testsupport::startServer(GetParam().kind, &why, &missing);
    if (!server_) {
      if (missing)
        testsupport::skipOrFail(why);
      else
        FAIL() << why;
      return;
    }
    SetUpEnv();
    ProgramSettings().nConnections = GetParam().connections;
    const std::string password = server_->password().empty() ? "guest" : server_->password();
    ASSERT_EQ(ftp().ConnectSequence("127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                                    password),
              0)
        << ftp().m_szLastError;
    ASSERT_EQ(ftp().ChangeDir(server_->uploadDir()), 2);
    // Makes the upload folder a prefix relative to the server's root: "/" gives "", "/pub" gives
    // "pub/". The tests can then write base_ + "photos" in both cases.
    base_ = server_->uploadDir() == "/" ? "" : server_->uploadDir().substr(1) + "/";
  }
  void TearDown() override {
    // TearDown also runs when SetUp returned early because no server started, before SetUpEnv was
    // reached.
    if (session_) TearDownEnv();
  }
  std::string CurrentDir() {
    ftp().GetCurrentDir();
    return ftp().m_szCurDir;
  }
  testsupport::RealFtpServer& server() { return *server_; }

  // Destroyed with the fixture, after TearDown, so the server object is still there while the
  // session is closed down.
  std::unique_ptr<testsupport::RealFtpServer> server_;
  std::string base_;
};

TEST_P(ParallelFolderTest, TreeGoesUpAndComesBackByteForByte) {
  const fs::path top = dir_ / "up" / "photos";
  MakeTree(top, 45);
  {
    // The inner block ends the upload object's life before the checks below and the download that
    // follows.
    CFolderTransfer level(ftp(), top.string());
    ASSERT_TRUE(level.Answered());
    EXPECT_EQ(level.UploadContents(), 1) << ::testing::PrintToString(level.Outcome().notCopied);
  }
  EXPECT_EQ(CurrentDir(), server().uploadDir());
  const std::vector<std::string> local = TreeOf(top);
  // The four folders are nested, nested/deeper, nested/also-empty and empty. Fixing the count also
  // stops two empty lists from passing as equal trees.
  ASSERT_EQ(local.size(), 45u + 4u);
  // Reads the server's folder from disk instead of through the client, so an upload error can't be
  // hidden by a matching download error.
  EXPECT_EQ(TreeOf(server().path(base_ + "photos")), local);

  const fs::path into = dir_ / "down";
  fs::create_directories(into);
  EXPECT_EQ(ftp().DownloadFolder("photos", {}, into.string()), 2);
  EXPECT_EQ(TreeOf(into / "photos"), local);
  EXPECT_EQ(CurrentDir(), server().uploadDir());
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_TRUE(CacheFiles().empty()) << ::testing::PrintToString(CacheFiles());

  // Several connections: one progress for the whole transfer, files and bytes done.
  if (GetParam().connections > 1) {
    const auto& rates = host_.progressRates;
    // rfind with position 0 is a prefix test; the byte figures after the comma are left open.
    EXPECT_TRUE(std::any_of(rates.begin(), rates.end(), [](const std::string& text) {
      return text.rfind("45 of 45 files, ", 0) == 0;
    })) << ::testing::PrintToString(rates);
  }
  // One connection: the main session's login only, for both transfers.
  if (server().kind() == testsupport::ServerKind::Pyftpdlib) {
    // With several connections only a second login is required, because the test doesn't fix how
    // many extra sessions a transfer opens.
    const int logins = server().waitForLog("logged in", GetParam().connections == 1 ? 1 : 2);
    if (GetParam().connections == 1)
      EXPECT_EQ(logins, 1) << server().log();
    else
      EXPECT_GE(logins, 2) << server().log();
  }
}

TEST_P(ParallelFolderTest, AFailingFileIsNamedAndTheOthersArrive) {
  for (int i = 0; i < 20; ++i)
    server().writeFile(base_ + "tree/" + (i % 2 ? "sub/" : "") + "g" + std::to_string(i), "g");
  // Listed, but the server cannot open it.
  fs::create_symlink("nowhere", server().path(base_ + "tree/sub/broken.txt"));
  const fs::path into = dir_ / "down";
  fs::create_directories(into);
  EXPECT_EQ(ftp().DownloadFolder("tree", {}, into.string()), 5);
  // The expectation comes from the server's own disk and compares names only, including the "d
  // sub" entry.
  std::vector<std::string> expected = NamesOf(TreeOf(server().path(base_ + "tree")));
  expected.erase(std::remove(expected.begin(), expected.end(), "f sub/broken.txt"), expected.end());
  EXPECT_EQ(NamesOf(TreeOf(into / "tree")), expected);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  // Named as listed, with the server's reply, and nothing else.
  const std::string& text = host_.messageBoxes[0];
  const std::size_t named = text.find("Not copied:\ntree/sub/broken.txt");
  // Must stop the test on failure, since the next search starts from this position to tie the 550
  // reply to the named file.
  ASSERT_NE(named, std::string::npos) << text;
  EXPECT_NE(text.find(": 550 ", named), std::string::npos) << text;
  // The single line break is the one after "Not copied:", so a second listed file would show up
  // here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

TEST_P(ParallelFolderTest, CancelStopsEverySession) {
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i)
    server().writeFile(base_ + "big/b" + std::to_string(i), std::string(2 << 20, 'b'));
  const fs::path into = dir_ / "down";
  fs::create_directories(into);
  // Cancel as soon as the first file is complete.
  int presses = 0;
  // Runs from inside DownloadFolder whenever it pumps events. It holds references to locals of
  // this test, so it is cleared once the transfer returns.
  host_.onPump = [&] {
    std::error_code ec;
    for (auto it = fs::directory_iterator(into / "big", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // A dot name is passed over even at full size, so the press waits for a file under its final
      // name. A failed file_size returns the largest value and can't match.
      if (it->path().filename().string()[0] != '.' && it->file_size(ec) == (2u << 20)) {
        ftp().RequestAbort();
        ++presses;
        return;
      }
    }
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ftp().DownloadFolder("big", {}, into.string()), 6);
  host_.onPump = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // The completed file stays in place, so later pumps may press again; hence at least one, not
  // exactly one.
  EXPECT_GE(presses, 1);
  const std::vector<std::string> arrived = TreeOf(into / "big");
  EXPECT_LT(arrived.size(), static_cast<std::size_t>(kFiles));
  // Nothing moves any more, and no half file stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // TreeOf includes the contents, so this catches a file that grew as well as one that was added.
  EXPECT_EQ(TreeOf(into / "big"), arrived);
  for (const auto& file : fs::directory_iterator(into / "big"))
    EXPECT_EQ(file.file_size(), 2u << 20) << file.path();
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  // The main session is still usable.
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

TEST_P(ParallelFolderTest, CancelStopsEverySessionOfAnUpload) {
  constexpr int kFiles = 24;
  const fs::path top = dir_ / "up" / "big";
  for (int i = 0; i < kFiles; ++i)
    WriteFile(top / (i % 2 ? "x" : "y") / ("b" + std::to_string(i)), std::string(2 << 20, 'u'));
  const fs::path remote = server().path(base_ + "big");
  // Lists relative names only, temporary ones included. Before the remote folder exists the list
  // is empty.
  auto arrived = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(remote, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_regular_file()) names.push_back(fs::relative(it->path(), remote).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  int presses = 0;
  // Pressed while the window's own session sends, with the others' files on the way too.
  host_.onPump = [&] {
    // Waits for an open data connection on a busy main session, and presses only once.
    if (presses == 0 && ftp().m_sockData != plat::INVALID_SOCKET && ftp().m_nBusy > 0) {
      ftp().RequestAbort();
      ++presses;
    }
  };

  int result = 0;
  {
    CFolderTransfer level(ftp(), top.string());
    ASSERT_TRUE(level.Answered());
    result = level.UploadContents();
    EXPECT_TRUE(level.Outcome().cancelled);
  }
  host_.onPump = nullptr;
  EXPECT_EQ(result, 6);
  EXPECT_GE(presses, 1);
  const std::vector<std::string> sent = arrived();
  // Cut files count here too, so fewer than 24 means that some were never begun.
  EXPECT_LT(sent.size(), static_cast<std::size_t>(kFiles));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(arrived(), sent) << "nothing is sent after the Cancel";
  // Whatever was cut stays under its temporary name: a file of its own name is whole.
  for (const std::string& name : sent) {
    if (name.find(".ferrow-part") == std::string::npos) {
      EXPECT_EQ(fs::file_size(remote / name), 2u << 20) << name;
    }
  }
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

// The transfer-type question belongs to the window: every file is asked about in order, on the
// window's connection only.
TEST_P(ParallelFolderTest, ThePromptModeStaysOnOneConnection) {
  if (GetParam().kind != testsupport::ServerKind::Pyftpdlib) GTEST_SKIP() << "counts logins";
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"})
    server().writeFile(base_ + "tree/" + name, name);
  ProgramSettings().cTransferMode = 'P';
  // One scripted answer for each of the three files.
  host_.transferModes = {'I', 'A', 'I'};
  const fs::path into = dir_ / "down";
  fs::create_directories(into);
  EXPECT_EQ(ftp().DownloadFolder("tree", {}, into.string()), 2);
  EXPECT_EQ(host_.transferModeFiles.size(), 3u)
      << ::testing::PrintToString(host_.transferModeFiles);
  EXPECT_EQ(ReadFile(into / "tree" / "sub" / "c.txt"), "sub/c.txt");
  // Waits for two logins though one is expected, to give a wrong second login the chance to
  // appear. The case with four connections is the telling one.
  EXPECT_EQ(server().waitForLog("logged in", 2), 1) << server().log();
}

// A server that takes fewer connections than asked for: the transfer goes on with those it
// took, and says nothing about the others.
TEST(ParallelFolderLimitTest, SessionsTheServerRefusesAreDoneWithout) {
  std::string why;
  bool missing = false;
  auto server =
      testsupport::startServer(testsupport::ServerKind::Vsftpd, &why, &missing, "max_per_ip=2\n");
  if (!server) {
    if (missing)
      testsupport::skipOrFail(why);
    else
      FAIL() << why;
    return;
  }
  batchtest::BatchEnv env;
  env.SetUpEnv();
  ProgramSettings().nConnections = 6;
  // Sizes run from 1000 to 1029 bytes, so no two files have the same contents.
  for (int i = 0; i < 30; ++i)
    server->writeFile("pub/tree/" + std::to_string(i) + ".bin", std::string(1000 + i, 'x'));
  CFtpSession& ftp = env.ftp();
  ASSERT_EQ(
      ftp.ConnectSequence("127.0.0.1:" + std::to_string(server->port()), "anonymous", "guest"), 0)
      << ftp.m_szLastError;
  ASSERT_EQ(ftp.ChangeDir("/pub"), 2);
  const fs::path into = env.dir_ / "down";
  fs::create_directories(into);
  EXPECT_EQ(ftp.DownloadFolder("tree", {}, into.string()), 2);
  EXPECT_EQ(TreeOf(into / "tree"), TreeOf(server->path("pub/tree")));
  EXPECT_TRUE(env.host_.messageBoxes.empty()) << ::testing::PrintToString(env.host_.messageBoxes);
  env.TearDownEnv();
}

// The temporaries the server's log shows stored: the client's address and port (which session)
// and the temporary's name.
std::vector<std::pair<std::string, std::string>> StoredTemporaries(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> stored;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto stor = line.find("] STOR ");
    const auto end = line.find(".ferrow-part completed=");
    const auto client = line.find("127.0.0.1:");
    if (stor == std::string::npos || end == std::string::npos || client == std::string::npos)
      continue;
    const std::string path = line.substr(stor + 7, end - stor - 7);
    stored.emplace_back(line.substr(client, line.find('-', client) - client),
                        path.substr(path.rfind('/') + 1));
  }
  return stored;
}

// An extra session names the temporary of a target as the main session does: a leftover of
// either is the next upload's to take over, whichever session that upload runs on.
TEST(ParallelUploadTest, EverySessionGivesATargetTheSameTemporary) {
  auto server = testsupport::startServerOrSkip(testsupport::ServerKind::Pyftpdlib);
  if (!server) return;
  batchtest::BatchEnv env;
  env.SetUpEnv();
  server->writeFile("repo/a.bin", "the copy already there");
  const fs::path local = env.dir_ / "a.bin";
  WriteFile(local, std::string(20000, 'n'));
  CFtpSession& ftp = env.ftp();
  ASSERT_EQ(ftp.ConnectSequence("127.0.0.1:" + std::to_string(server->port()), server->user(),
                                server->password()),
            0)
      << ftp.m_szLastError;
  ASSERT_EQ(ftp.ChangeDir("/repo"), 2);
  ASSERT_EQ(ftp.StoreFile(local.string(), "a.bin"), 1) << ftp.m_szReply;
  server->waitForLog("completed=", 1);

  // The same file through an extra session: only Next without waiting is asked, so the main
  // session never takes it itself.
  ftp.GetCurrentDir();
  const std::string here = ftp.m_szCurDir;
  {
    CTransferQueue queue(ftp, 2);
    ASSERT_TRUE(queue.Parallel());
    QueuedFile file;
    file.upload = true;
    file.remoteDir = here;
    file.remoteName = "a.bin";
    file.localPath = local.string();
    queue.Add(std::move(file));
    std::optional<QueuedResult> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(result = queue.Next(false)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 1) << result->why;
  }
  server->waitForLog("completed=", 2);
  const auto stored = StoredTemporaries(server->log());
  ASSERT_EQ(stored.size(), 2u) << server->log();
  EXPECT_NE(stored[0].first, stored[1].first) << "stored by two sessions";
  EXPECT_EQ(stored[1].second, stored[0].second);
  EXPECT_EQ(server->filesBelow("repo"), std::vector<std::string>{"a.bin"});
  env.TearDownEnv();
}

// Extra sessions go through the gateway the main session loaded, whatever the process's record
// says meanwhile (a main session's reconnect reloads it while they log in).
TEST(ParallelGatewayTest, ExtraSessionsUseTheGatewayTheMainSessionLoaded) {
  auto server = testsupport::startServerOrSkip(testsupport::ServerKind::Pyftpdlib);
  if (!server) return;
  batchtest::BatchEnv env;
  env.SetUpEnv();
  ProgramSettings().nConnections = 3;
  // "USER user@host" first (pyftpdlib asks for a password, which passes for the gateway's go).
  FirewallSettings().strGateHost = "127.0.0.1:" + std::to_string(server->port());
  FirewallSettings().nGateType = 1025;
  ASSERT_TRUE(SaveFirewallSettings(false));
  for (int i = 0; i < 12; ++i) server->writeFile("tree/" + std::to_string(i), std::string(i, 'g'));
  CFtpSession& ftp = env.ftp();
  ConnectionOptions options;
  options.host = "127.0.0.1";
  options.user = server->user();
  options.password = server->password();
  options.useGateway = true;
  ASSERT_EQ(ftp.ConnectSequence(options), 0) << ftp.m_szLastError;
  const fs::path into = env.dir_ / "down";
  fs::create_directories(into);
  {
    CTransferQueue queue(ftp, 3);
    ASSERT_TRUE(queue.Parallel());
    // The record changes as the extra sessions start: they must not follow it.
    FirewallSettings().strGateHost = "127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    for (int i = 0; i < 12; ++i)
      queue.Add(
          QueuedFile{false, "/tree", std::to_string(i), (into / std::to_string(i)).string(), {}});
    for (const QueuedResult& r : queue.Finish()) EXPECT_EQ(r.result, 2) << r.why;
  }
  EXPECT_EQ(server->waitForLog("logged in", 3), 3) << server->log();
  env.TearDownEnv();
}

// GoogleTest needs a unique suffix for each case, made of letters, digits and underscores; the
// connection count separates the two cases of one server.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(testsupport::serverKindName(info.param.kind)) + "_" +
         std::to_string(info.param.connections);
}

// Each server runs once with the main session alone and once with four connections, so both ways
// must give the same results.
INSTANTIATE_TEST_SUITE_P(Servers, ParallelFolderTest,
                         ::testing::Values(Case{testsupport::ServerKind::Pyftpdlib, 1},
                                           Case{testsupport::ServerKind::Pyftpdlib, 4},
                                           Case{testsupport::ServerKind::Vsftpd, 1},
                                           Case{testsupport::ServerKind::Vsftpd, 4}),
                         CaseName);

// An extra session whose connection the server ended between two files (its idle limit) makes
// it again and goes back to the file's folder before a relative name goes out: with the same
// relative names below the login folder, nothing is written there and nothing read from there.
class ReconnectedWorkerTest : public ::testing::TestWithParam<bool>, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    server_ = testsupport::startServerOrSkip(testsupport::ServerKind::Pyftpdlib, "127.0.0.1",
                                             "timeout=2\n");
    if (!server_) return;
    SetUpEnv();
    ProgramSettings().nConnections = 2;
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  // Waits (bounded) until the file is there with its bytes.
  bool Arrives(const fs::path& path, const std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(path) && ReadFile(path) == bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

TEST_P(ReconnectedWorkerTest, TheFileGoesToItsOwnFolderAfterTheReconnect) {
  if (!server_) return;
  const bool upload = GetParam();
  // The same relative names in the repository and below the login folder "/".
  server_->writeFile("sub/keep", "k");
  server_->writeFile("repo/sub/keep", "k");
  if (!upload) {
    for (const char* name : {"a.bin", "b.bin"}) {
      server_->writeFile(std::string("repo/sub/") + name, std::string("real ") + name);
      server_->writeFile(std::string("sub/") + name, std::string("decoy ") + name);
    }
  }
  const fs::path local = dir_ / "local";
  for (const char* name : {"a.bin", "b.bin"})
    if (upload) WriteFile(local / name, std::string("real ") + name);
  fs::create_directories(local);
  ASSERT_EQ(ftp().ConnectSequence("127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                                  server_->password()),
            0)
      << ftp().m_szLastError;
  std::vector<QueuedResult> results;
  {
    CTransferQueue queue(ftp(), 2);
    ASSERT_TRUE(queue.Parallel());
    auto add = [&](const char* name) {
      QueuedFile file{upload, "/repo", std::string("sub/") + name, (local / name).string(),
                      [&](const QueuedResult& r) { results.push_back(r); }};
      file.retryOnce = true;
      queue.Add(std::move(file));
    };
    // The extra session moves the first file and then stays idle past the server's limit.
    add("a.bin");
    ASSERT_TRUE(upload ? Arrives(server_->path("repo/sub/a.bin"), "real a.bin")
                       : Arrives(local / "a.bin", "real a.bin"));
    for (int i = 0; i < 5 && server_->waitForLog("Control connection timed out", 2) < 2; ++i) {
    }
    ASSERT_EQ(server_->waitForLog("Control connection timed out", 2), 2) << server_->log();
    // The extra session takes it (the main one would only help once Finish waits).
    add("b.bin");
    upload ? Arrives(server_->path("repo/sub/b.bin"), "real b.bin")
           : Arrives(local / "b.bin", "real b.bin");
    queue.Finish();
  }
  ASSERT_EQ(results.size(), 2u);
  for (const QueuedResult& r : results) {
    const std::string name = r.index == 0 ? "a.bin" : "b.bin";
    SCOPED_TRACE(name);
    const bool done = r.result == (upload ? 1 : 2);
    if (!done) {
      EXPECT_NE(r.why, "");  // failed with its cause
    }
    if (upload) {
      EXPECT_FALSE(server_->exists("sub/" + name)) << "written below the login folder";
      if (done) {
        EXPECT_EQ(server_->readFile("repo/sub/" + name), "real " + name);
      }
    } else {
      EXPECT_NE(ReadFile(local / name), "decoy " + name) << "read from below the login folder";
      if (done) {
        EXPECT_EQ(ReadFile(local / name), "real " + name);
      }
    }
  }
  EXPECT_EQ(results[1].result, upload ? 1 : 2) << results[1].why;
}

INSTANTIATE_TEST_SUITE_P(Directions, ReconnectedWorkerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Upload" : "Download");
                         });

}  // namespace
