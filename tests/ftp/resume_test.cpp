// Resuming broken downloads: against pyftpdlib and vsftpd a download cut half way is taken up
// where it stopped and ends byte for byte equal to the remote file; a remote file that changed
// (size or time) and a server that cannot restart transfers start over. Kept partial files
// that are never resumed are cleared away in time.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ftp/resume_record.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Reply;
using testsupport::ServerKind;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// The partial files in a folder.
std::vector<fs::path> PartialsIn(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (IsPartialName(e.path().filename().string())) found.push_back(e.path());
  return found;
}

long long SizeOf(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// The restart points sent ("REST n" with n > 0).
std::vector<std::string> Restarts(const std::vector<std::string>& sent) {
  std::vector<std::string> rest;
  for (const std::string& line : sent)
    if (line.rfind("REST ", 0) == 0 && line != "REST 0") rest.push_back(line);
  return rest;
}

// The restart point of a partial of n bytes: a little before its end, so that the bytes sent
// again can be compared with what the partial holds.
long long RestartPoint(long long n) {
  return n - std::min<long long>(4096, n / 2);
}

// The servers slowed to two megabytes a second, so that a download can be cut half way. The
// test cuts it itself, at a byte count; a busy machine may slow the server far below its rate,
// so the time limit is long enough never to end a transfer that is still moving.
class ResumeRealTest : public ::testing::TestWithParam<ServerKind>, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    ProgramSettings().nTimeLimit = kSlowServerTimeLimit;
    MakeSession();
    std::string why;
    bool missing = false;
    server_ = testsupport::startServer(
        GetParam(), &why, &missing,
        GetParam() == ServerKind::Vsftpd ? "anon_max_rate=2000000\n" : "max_rate=2000000\n");
    if (!server_) {
      if (missing)
        testsupport::skipOrFail(why);
      else
        FAIL() << why;
      return;
    }
    ProgramSettings().cTransferMode = 'I';
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server().port()), server().user(),
                                    server().password()),
              0)
        << ftp().m_szLastError;
    fs::create_directories(dir_ / "local");
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    TearDownEnv();
  }

  testsupport::RealFtpServer& server() { return *server_; }
  std::string Target() const { return (dir_ / "local" / "big.bin").string(); }

  // A download whose data connection is cut once a megabyte has arrived.
  void BreakOffDownload() {
    bool cancelled = false;
    host_.onPump = [&] {
      if (cancelled) return;
      for (const fs::path& p : PartialsIn(dir_ / "local"))
        if (SizeOf(p) >= (1 << 20) && ftp().m_sockData != plat::INVALID_SOCKET) {
          cancelled = true;
          ::shutdown(ftp().m_sockData, SHUT_RDWR);
        }
    };
    ftp().RetrieveFile("big.bin", Target());
    host_.onPump = nullptr;
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(fs::exists(Target()));  // never the target itself
    ftp().ClearAbort();
  }

  static constexpr std::size_t kSize = 8u << 20;
  static constexpr int kSlowServerTimeLimit = 600;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

TEST_P(ResumeRealTest, ABrokenDownloadGoesOnWhereItStoppedByteForByte) {
  const std::string bytes = RandomBytes(kSize, 11);
  server().writeFile("big.bin", bytes);
  BreakOffDownload();
  const std::vector<fs::path> partials = PartialsIn(dir_ / "local");
  ASSERT_EQ(partials.size(), 1u);
  const long long kept = SizeOf(partials[0]);
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<long long>(kSize));
  EXPECT_EQ(ftp().KeptPartial(), partials[0].string());
  // Its bytes are what the server sent first.
  EXPECT_EQ(enginetest::ReadBytes(partials[0]), bytes.substr(0, static_cast<std::size_t>(kept)));

  host_.sentLines.clear();
  ASSERT_EQ(ftp().RetrieveFile("big.bin", Target()), 2) << ftp().m_szReply;
  EXPECT_EQ(Restarts(host_.sentLines),
            std::vector<std::string>{"REST " + std::to_string(RestartPoint(kept))})
      << ::testing::PrintToString(host_.sentLines);
  EXPECT_TRUE(enginetest::ReadBytes(Target()) == bytes);
  EXPECT_TRUE(PartialsIn(dir_ / "local").empty());
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);  // the control connection in step
}

// A partial copy is resumed only from the file it was cut from: another size or another time
// on the server is another file, fetched whole, and the old partial goes.
TEST_P(ResumeRealTest, ARemoteFileThatChangedStartsOver) {
  struct Change {
    const char* name;
    bool sameSize;
  };
  for (const Change& change : {Change{"size", false}, Change{"time", true}}) {
    SCOPED_TRACE(change.name);
    const std::string before = RandomBytes(kSize, 21);
    server().writeFile("big.bin", before);
    const fs::path remote = server().path("big.bin");
    fs::last_write_time(remote, fs::file_time_type::clock::now() - std::chrono::hours(48));
    BreakOffDownload();
    ASSERT_EQ(PartialsIn(dir_ / "local").size(), 1u);

    // The same bytes with another time, or other bytes of another size.
    std::string after = before;
    if (change.sameSize) {
      fs::last_write_time(remote, fs::file_time_type::clock::now() - std::chrono::hours(24));
    } else {
      after = RandomBytes(kSize + 4096, 22);
      server().writeFile("big.bin", after);
    }
    ::chmod(remote.c_str(), 0644);
    host_.sentLines.clear();
    ASSERT_EQ(ftp().RetrieveFile("big.bin", Target()), 2) << ftp().m_szReply;
    EXPECT_TRUE(Restarts(host_.sentLines).empty()) << ::testing::PrintToString(host_.sentLines);
    EXPECT_TRUE(enginetest::ReadBytes(Target()) == after);
    EXPECT_TRUE(PartialsIn(dir_ / "local").empty());
    fs::remove(Target());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ResumeRealTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

class ResumeScriptTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ProgramSettings().cTransferMode = 'I';
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server_.port()), "u", "p"), 0)
        << ftp().m_szLastError;
  }
  std::string Target() const { return (dir_ / "f.bin").string(); }
  testsupport::ScriptedFtpServer server_;
};

// The data connection is reset after 400 of 1000 bytes: those stay, and the next download
// asks for the rest only (with a few of the bytes before, to compare).
TEST_F(ResumeScriptTest, AResetDataConnectionIsResumedFromItsLastByte) {
  const std::string bytes = RandomBytes(1000, 5);
  server_.setDefault("SIZE", Reply::line("213 1000"));
  server_.setDefault("MDTM", Reply::line("213 20250102030405"));
  server_.setDefault("REST", Reply::line("350 Restarting"));
  server_.expect("RETR", Reply::retrieve(bytes, {.dropAfter = 400, .reset = true}));
  EXPECT_NE(ftp().RetrieveFile("f.bin", Target()), 2);
  ASSERT_EQ(PartialsIn(dir_).size(), 1u);
  EXPECT_EQ(SizeOf(PartialsIn(dir_)[0]), 400);

  server_.expect("RETR", Reply::retrieve(bytes.substr(200)));
  host_.sentLines.clear();
  ASSERT_EQ(ftp().RetrieveFile("f.bin", Target()), 2) << ftp().m_szReply;
  EXPECT_EQ(Restarts(host_.sentLines), std::vector<std::string>{"REST 200"});
  EXPECT_TRUE(enginetest::ReadBytes(Target()) == bytes);
  EXPECT_TRUE(PartialsIn(dir_).empty());
}

// "350 Restarting" is not always true. A server that sends from byte 0 anyway sends more than
// the rest of the file: that fails, the partial goes, and the next try fetches the file whole.
// A file that changed but kept its size and time (or a lying server whose bytes differ) shows
// in the bytes sent again: the file is fetched whole at once, never glued to the old partial.
struct RestCase {
  const char* name;
  std::string second;    // the remote file's bytes at the second try
  bool fromZero;         // the server ignores the REST it accepted
  int result;            // of the second try
  bool refetchedAtOnce;  // the second try itself fetched the file whole
};

class RestTrustTest : public ResumeScriptTest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(RestTrustTest, WhatArrivesAfterARestartIsCounted) {
  const RestCase& c = GetParam();
  const std::string first(1000, 'x');  // uniform: a restart from 0 repeats the partial's tail
  server_.setDefault("SIZE", Reply::line("213 1000"));
  server_.setDefault("MDTM", Reply::line("213 20250102030405"));
  server_.setDefault("REST", Reply::line("350 Restarting"));
  server_.expect("RETR", Reply::retrieve(first, {.dropAfter = 400, .reset = true}));
  EXPECT_NE(ftp().RetrieveFile("f.bin", Target()), 2);
  ASSERT_EQ(PartialsIn(dir_).size(), 1u);

  server_.expect("RETR", Reply::retrieve(c.fromZero ? c.second : c.second.substr(200)));
  if (c.refetchedAtOnce) server_.expect("RETR", Reply::retrieve(c.second));
  host_.sentLines.clear();
  EXPECT_EQ(ftp().RetrieveFile("f.bin", Target()), c.result) << ftp().m_szReply;
  EXPECT_EQ(Restarts(host_.sentLines), std::vector<std::string>{"REST 200"})
      << ::testing::PrintToString(host_.sentLines);
  if (c.result == 2) {
    EXPECT_TRUE(enginetest::ReadBytes(Target()) == c.second);
  } else {
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_TRUE(PartialsIn(dir_).empty());
    // The next try asks for no restart and gets the whole file.
    server_.expect("RETR", Reply::retrieve(c.second));
    host_.sentLines.clear();
    EXPECT_EQ(ftp().RetrieveFile("f.bin", Target()), 2) << ftp().m_szReply;
    EXPECT_TRUE(Restarts(host_.sentLines).empty()) << ::testing::PrintToString(host_.sentLines);
    EXPECT_TRUE(enginetest::ReadBytes(Target()) == c.second);
  }
  EXPECT_TRUE(PartialsIn(dir_).empty());
  EXPECT_EQ(enginetest::TempFilesIn(dir_), 0);
  EXPECT_EQ(server_.pendingExpectations(), 0u);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, RestTrustTest,
    ::testing::Values(RestCase{"SentFromZeroAnyway", std::string(1000, 'x'), true, 5, false},
                      RestCase{"ChangedWithSameSizeAndTime", std::string(1000, 'y'), false, 2,
                               true},
                      RestCase{"ChangedAndSentFromZero", RandomBytes(1000, 9), true, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A kept partial whose remote file has changed since (another size or time: another key) can
// never be resumed: the next download of the same target removes it and its line in the list,
// whether that download knows the new key, fetches the file whole without one (no time, a
// text transfer) or breaks off again. What the list does not name, and the partials of other
// targets, stay.
TEST_F(ResumeScriptTest, APartialOfAChangedRemoteFileGoesWithItsListLine) {
  struct Change {
    const char* name;
    const char* size;  // SIZE reply
    const char* time;  // MDTM reply; nullptr: not asked
    char mode;         // the next download's transfer mode
    std::size_t sent;  // bytes the next download gets
    bool cut;          // it breaks off (reset) after them
  };
  const Change changes[] = {
      {"size", "213 1200", "213 20250102030405", 'I', 1200, false},
      {"time", "213 1000", "213 20260102030405", 'I', 1000, false},
      {"no time", "213 1000", "550 No time for that", 'I', 1000, false},
      {"text", "213 1000", nullptr, 'A', 1000, false},
      {"cut again", "213 1000", "213 20260102030405", 'I', 300, true},
  };
  server_.setDefault("REST", Reply::line("350 Restarting"));
  const std::string list = PartialListFile(ProgramSettings().strProgramDir);
  const std::string key = ResumeKey({"h", "u", "/g.bin", 5, "t"});
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ProgramSettings().cTransferMode = 'I';
    const std::string bytes = RandomBytes(1200, 7);
    server_.expect("SIZE", Reply::line("213 1000"));
    server_.expect("MDTM", Reply::line("213 20250102030405"));
    server_.expect("RETR",
                   Reply::retrieve(bytes.substr(0, 1000), {.dropAfter = 400, .reset = true}));
    EXPECT_NE(ftp().RetrieveFile("f.bin", Target()), 2);
    ASSERT_EQ(PartialsIn(dir_).size(), 1u);
    const fs::path old = PartialsIn(dir_)[0];
    ASSERT_NE(enginetest::ReadBytes(list).find(old.string() + "\n"), std::string::npos);
    // Not Ferrow's: a look-alike the list does not name; another target's partial.
    const fs::path lookAlike = dir_ / (".f.bin." + std::string(16, 'a') + ".part");
    const fs::path other = dir_ / (".g.bin." + key + ".part");
    enginetest::WriteBytes(lookAlike, "the user's");
    enginetest::WriteBytes(other, "other");
    NotePartial(list, other.string());

    ProgramSettings().cTransferMode = change.mode;
    server_.expect("SIZE", Reply::line(change.size));
    if (change.time) server_.expect("MDTM", Reply::line(change.time));
    const std::string now = bytes.substr(0, change.cut ? 1000 : change.sent);
    server_.expect("RETR", change.cut
                               ? Reply::retrieve(now, {.dropAfter = change.sent, .reset = true})
                               : Reply::retrieve(now));
    host_.sentLines.clear();
    EXPECT_EQ(ftp().RetrieveFile("f.bin", Target()) == 2, !change.cut) << ftp().m_szReply;
    EXPECT_TRUE(Restarts(host_.sentLines).empty()) << ::testing::PrintToString(host_.sentLines);
    EXPECT_EQ(server_.pendingExpectations(), 0u);
    EXPECT_FALSE(fs::exists(old));
    const std::string listed = enginetest::ReadBytes(list);
    EXPECT_EQ(listed.find(old.string()), std::string::npos) << listed;
    EXPECT_NE(listed.find(other.string() + "\n"), std::string::npos) << listed;
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_TRUE(fs::exists(other));
    if (change.cut) {
      // The new partial is kept for its own resume, and listed.
      const std::vector<fs::path> kept = PartialsIn(dir_);
      ASSERT_EQ(std::count(kept.begin(), kept.end(), lookAlike) +
                    std::count(kept.begin(), kept.end(), other),
                2);
      ASSERT_EQ(kept.size(), 3u);
      for (const fs::path& p : kept)
        if (p != lookAlike && p != other) {
          EXPECT_EQ(SizeOf(p), 300);
          EXPECT_NE(listed.find(p.string() + "\n"), std::string::npos) << listed;
          fs::remove(p);
        }
    } else {
      EXPECT_EQ(enginetest::ReadBytes(Target()), now);
    }
    fs::remove(Target());
    fs::remove(lookAlike);
    fs::remove(other);
    fs::remove(list);
  }
}

// A server that does not restart transfers (REST refused): nothing is kept of a broken
// download, and the next one starts over without asking for a restart.
TEST_F(ResumeScriptTest, AServerWithoutRestartsStartsOver) {
  const std::string bytes = RandomBytes(1000, 6);
  server_.setDefault("SIZE", Reply::line("213 1000"));
  server_.setDefault("MDTM", Reply::line("213 20250102030405"));
  server_.expect("RETR", Reply::retrieve(bytes, {.dropAfter = 400, .reset = true}));
  EXPECT_NE(ftp().RetrieveFile("f.bin", Target()), 2);
  EXPECT_TRUE(PartialsIn(dir_).empty());
  EXPECT_TRUE(ftp().KeptPartial().empty());
  EXPECT_EQ(enginetest::TempFilesIn(dir_), 0);

  server_.expect("RETR", Reply::retrieve(bytes));
  host_.sentLines.clear();
  ASSERT_EQ(ftp().RetrieveFile("f.bin", Target()), 2) << ftp().m_szReply;
  EXPECT_TRUE(Restarts(host_.sentLines).empty()) << ::testing::PrintToString(host_.sentLines);
  EXPECT_TRUE(enginetest::ReadBytes(Target()) == bytes);
}

// A text transfer changes line ends on the way: its byte count is no offset to restart from.
TEST_F(ResumeScriptTest, ATextDownloadKeepsNothing) {
  ProgramSettings().cTransferMode = 'A';
  server_.setDefault("SIZE", Reply::line("213 1000"));
  server_.setDefault("MDTM", Reply::line("213 20250102030405"));
  server_.setDefault("REST", Reply::line("350 Restarting"));
  server_.expect("RETR", Reply::retrieve(std::string(1000, 'a'), {.dropAfter = 400}));
  EXPECT_NE(ftp().RetrieveFile("f.txt", (dir_ / "f.txt").string()), 2);
  EXPECT_TRUE(PartialsIn(dir_).empty());
}

void SetAge(const fs::path& p, std::time_t seconds) {
  const std::time_t t = std::time(nullptr) - seconds;
  timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

using PartialCleanupTest = enginetest::EngineTest;

// Kept partials wait a week for their resume; the list names only what it may remove.
TEST_F(PartialCleanupTest, PartialsNeverResumedAreClearedAfterAWeek) {
  const std::string list = PartialListFile(ProgramSettings().strProgramDir);
  struct Listed {
    const char* name;
    std::time_t age;
    bool removed;
  };
  const std::string key = ResumeKey({"h", "u", "/f", 1, "t"});
  const Listed cases[] = {
      {".old.bin.KEY.part", 8 * 24 * 3600, true},
      {".fresh.bin.KEY.part", 3600, false},
      {"important.txt", 30 * 24 * 3600, false},  // not of the partial form: never touched
      {".short.bin.12ab.part", 30 * 24 * 3600, false},
  };
  for (const Listed& c : cases) {
    std::string name = c.name;
    if (const auto at = name.find("KEY"); at != std::string::npos) name.replace(at, 3, key);
    const fs::path p = dir_ / name;
    enginetest::WriteBytes(p, "partial");
    SetAge(p, c.age);
    NotePartial(list, p.string());
  }
  NotePartial(list, (dir_ / ("." + std::string("gone.bin.") + key + ".part")).string());
  EXPECT_EQ(RemoveOldPartials(list, kPartialKeepSeconds), 1);
  for (const Listed& c : cases) {
    std::string name = c.name;
    if (const auto at = name.find("KEY"); at != std::string::npos) name.replace(at, 3, key);
    EXPECT_EQ(fs::exists(dir_ / name), !c.removed) << name;
  }
  // What is gone is no longer listed; the fresh one still is.
  const std::string text = enginetest::ReadBytes(list);
  EXPECT_EQ(text.find("old.bin"), std::string::npos) << text;
  EXPECT_EQ(text.find("gone.bin"), std::string::npos) << text;
  EXPECT_NE(text.find(".fresh.bin." + key + ".part"), std::string::npos) << text;
}

}  // namespace
