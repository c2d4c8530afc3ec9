// The stores a crash must not damage: the program settings (user.reg), the profile file and
// the Lumbrel cache. A child saves in a loop and is killed with SIGKILL at a random moment,
// round after round; after each kill the store holds a whole old or new version, and no more
// than one temporary file is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "batch/lumbrel/lumbrel.h"
#include "platform/registry.h"
#include "profiles/profile_file.h"
#include "tests/platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ferrow_test::ScopedEnv;
using ferrow_test::TempDir;

constexpr int kRounds = 30;
constexpr int kMaxKillDelayUs = 30000;

// Two versions large enough that one save takes many writes.
std::string Version(int n) {
  return std::string(150000, static_cast<char>('a' + n % 2));
}

int WhichVersion(const std::string& text) {
  for (int n = 0; n < 2; ++n)
    if (text == Version(n)) return n;
  return -1;
}

// Files in dir that are not one of the store's own.
std::vector<std::string> StrangerNames(const std::string& dir, const std::set<std::string>& own) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (!own.count(e.path().filename().string())) names.push_back(e.path().filename().string());
  return names;
}

int Strangers(const std::string& dir, const std::set<std::string>& own) {
  return static_cast<int>(StrangerNames(dir, own).size());
}

// Runs save(n) for n = 1, 2, ... in a child and kills it once savesFirst of those calls have
// returned and delayUs more have passed: counted from the child's own progress, the kill falls
// inside its saves however slowly a busy machine starts it. False when the child ended on its
// own (then the test saw no crash) or never got that far (bounded wait).
bool KillDuringSaves(const std::function<void(int)>& save, int delayUs, int savesFirst = 0) {
  int progress[2];
  if (::pipe(progress) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(progress[0]);
    // A parent that no longer reads never holds the child up.
    ::fcntl(progress[1], F_SETFL, O_NONBLOCK);
    for (int n = 1; n < 1000000; ++n) {  // killed long before the end
      save(n);
      [[maybe_unused]] ssize_t sent = ::write(progress[1], "s", 1);
    }
    ::_exit(0);
  }
  ::close(progress[1]);
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < savesFirst && std::chrono::steady_clock::now() < deadline) {
    pollfd p{progress[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n =
        ::read(progress[0], buffer, std::min<std::size_t>(sizeof buffer, savesFirst - done));
    if (n <= 0) break;  // the child ended
    done += static_cast<int>(n);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  ::kill(child, SIGKILL);
  ::close(progress[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return done >= savesFirst && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct Store {
  const char* name;
  std::set<std::string> ownFiles;
  std::function<void(const std::string& dir)> setup;
  std::function<void(int n)> save;
  // The version the store holds now, or -1 when it is not a whole one.
  std::function<int()> check;
};

void PrintTo(const Store& store, std::ostream* os) {
  *os << store.name;
}

const Store kStores[] = {
    {"ProgramSettings",
     {"user.reg"},
     [](const std::string& dir) {
       plat::TheRegistry().SetFolder(dir);
       plat::TheRegistry().CreateKey(plat::RegistryRoot::CurrentUser, kUserKey);
       ProgramSettings() = PROGRAM_SETTINGS{};
       ProgramSettings().strEmail = ProgramSettings().strLogFile = Version(0);
       SavePreferences();
     },
     [](int n) {
       ProgramSettings().strEmail = ProgramSettings().strLogFile = Version(n);
       SavePreferences();
     },
     [] {
       std::string email, log;
       if (!ReadRegString(kUserKey, "EMAIL", email) || !ReadRegString(kUserKey, "LOGFILENAME", log))
         return -1;
       return email == log ? WhichVersion(email) : -1;
     }},
    {"ProfileFile",
     {"profiles.ini"},
     [](const std::string& dir) {
       ProgramSettings() = PROGRAM_SETTINGS{};
       ProgramSettings().strProfileIndex = dir + "/profiles.ini";
       CONN_PROFILE other;
       other.strName = "Other";
       other.strHost = "ftp.example.org";
       other.strUser = "ann";
       WriteProfile(other);
       CONN_PROFILE p;
       p.strName = "Big";
       p.strHost = p.strRemoteDir = p.strLocalDir = Version(0);
       p.strUser = "anonymous";
       WriteProfile(p);
     },
     [](int n) {
       CONN_PROFILE p;
       p.strName = "Big";
       p.strHost = p.strRemoteDir = p.strLocalDir = Version(n);
       p.strUser = "anonymous";
       WriteProfile(p);
     },
     [] {
       if (ReadProfile("Other").strHost != "ftp.example.org") return -1;
       CONN_PROFILE p = ReadProfile("Big");
       if (p.strRemoteDir != p.strHost || p.strLocalDir != p.strHost) return -1;
       return WhichVersion(p.strHost);
     }},
};

class KillWhileSaving : public ::testing::TestWithParam<Store> {};

TEST_P(KillWhileSaving, LeavesAWholeVersionAndOneTemporaryAtMost) {
  TempDir dir;
  const Store& store = GetParam();
  store.setup(dir.path());
  ASSERT_EQ(store.check(), 0);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(0, kMaxKillDelayUs);
  for (int round = 0; round < kRounds; ++round) {
    const int us = delay(rng);
    ASSERT_TRUE(KillDuringSaves(store.save, us)) << "the child ended before it was killed";
    ASSERT_NE(store.check(), -1) << "round " << round << ", killed after " << us << " us";
    ASSERT_LE(Strangers(dir.path(), store.ownFiles), 1) << "round " << round;
  }
  // The next save that completes cleans up what the crashes left.
  store.save(1);
  EXPECT_EQ(store.check(), 1);
  EXPECT_EQ(Strangers(dir.path(), store.ownFiles), 0);
  plat::TheRegistry().SetFolder({});
}

INSTANTIATE_TEST_SUITE_P(Stores, KillWhileSaving, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

// The Lumbrel cache: each round a child records entries in batches of ten, writing the cache
// after each batch, and is killed; the database must stay sound, hold only whole batches,
// and keep every entry of earlier rounds.
constexpr int kBatch = 10;

std::map<int, int> EntriesPerRound(const std::string& db, bool* sound) {
  std::map<int, int> counts;
  *sound = false;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return counts;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    *sound = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  // Killed while the cache was first made, it may have no table yet: an empty cache.
  if (sqlite3_prepare_v2(handle, "SELECT path FROM cache_entries", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string path(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
      // "/r<round>/<i>"
      counts[std::atoi(path.c_str() + 2)]++;
    }
  } else if (std::string(sqlite3_errmsg(handle)).find("no such table") == std::string::npos) {
    *sound = false;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return counts;
}

TEST(KillWhileSavingLumbrel, KeepsWholeBatchesOfEveryRound) {
  TempDir dir;
  ScopedEnv env("LUMBREL_DIR", dir.path().c_str());
  CacheDLL_fCloseCache();  // a connection must not cross the fork
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(0, kMaxKillDelayUs);
  std::map<int, int> before;
  for (int round = 0; round < kRounds; ++round) {
    const int us = delay(rng);
    // Every third round is killed from the start on (the cache being made, the first batch
    // on its way); the others once one or two batches are written, wherever the next writes
    // then stand: each kind of round comes, however slow the machine.
    const int batchesFirst = round % 3;
    auto save = [round](int n) {
      LUMBREL_FILETIME t = 1000 + static_cast<LUMBREL_FILETIME>(n);
      std::string path = "/r" + std::to_string(round) + "/" + std::to_string(n);
      if (!CacheDLL_fInsertEntry(path.c_str(), 1, static_cast<unsigned long>(n), &t)) ::_exit(3);
      if (n % kBatch == 0 && !CacheDLL_fWriteCacheFile()) ::_exit(4);
    };
    ASSERT_TRUE(KillDuringSaves(save, us, batchesFirst * kBatch))
        << "the child ended before it was killed, or wrote no batch";
    bool sound = false;
    std::map<int, int> now = EntriesPerRound(dir.File("lumbrel.db"), &sound);
    if (before.empty() && !fs::exists(dir.File("lumbrel.db"))) continue;  // killed at once
    ASSERT_TRUE(sound) << "round " << round << ", killed after " << us << " us";
    for (const auto& [r, count] : before) EXPECT_EQ(now[r], count) << "round " << r << " changed";
    EXPECT_EQ(now[round] % kBatch, 0) << "round " << round << ", killed after " << us << " us";
    EXPECT_GE(now[round], batchesFirst * kBatch)
        << "round " << round << ": a written batch is lost";
    // SQLite's own files only: a kill while the cache is first made (before it turns to WAL)
    // leaves a hot journal, which the next open rolls back.
    EXPECT_LE(Strangers(dir.path(),
                        {"lumbrel.db", "lumbrel.db-wal", "lumbrel.db-shm", "lumbrel.db-journal"}),
              0);
    before = now;
  }
  int total = 0;
  for (const auto& [r, count] : before) total += count;
  EXPECT_GT(total, 0) << "no round got as far as one write";
  CacheDLL_fCloseCache();
}

}  // namespace
