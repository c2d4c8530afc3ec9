// The stores a crash must not damage: the program settings (user.reg), the profile file and
// the Lumbrel cache. A child saves in a loop and is killed with SIGKILL at a random moment,
// round after round; after each kill the store holds a whole old or new version, and no more
// than one temporary file is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs save(n) for n = 1, 2, ... in a child and kills it after delayUs. False when the
// child ended on its own (then the test saw no crash).
bool KillDuringSaves(const std::function<void(int)>& save, int delayUs) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    for (int n = 1; n < 1000000; ++n) save(n);  // killed long before the end
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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
    auto save = [round](int n) {
      LUMBREL_FILETIME t = 1000 + static_cast<LUMBREL_FILETIME>(n);
      std::string path = "/r" + std::to_string(round) + "/" + std::to_string(n);
      if (!CacheDLL_fInsertEntry(path.c_str(), 1, static_cast<unsigned long>(n), &t)) ::_exit(3);
      if (n % kBatch == 0 && !CacheDLL_fWriteCacheFile()) ::_exit(4);
    };
    ASSERT_TRUE(KillDuringSaves(save, us)) << "the child ended before it was killed";
    bool sound = false;
    std::map<int, int> now = EntriesPerRound(dir.File("lumbrel.db"), &sound);
    if (before.empty() && !fs::exists(dir.File("lumbrel.db"))) continue;  // killed at once
    ASSERT_TRUE(sound) << "round " << round << ", killed after " << us << " us";
    for (const auto& [r, count] : before) EXPECT_EQ(now[r], count) << "round " << r << " changed";
    EXPECT_EQ(now[round] % kBatch, 0) << "round " << round << ", killed after " << us << " us";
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
