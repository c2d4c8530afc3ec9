#include "batch/lumbrel/lumbrel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class LumbrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-lumbrel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("LUMBREL_DIR", dir_.c_str(), 1);
    CacheDLL_fCloseCache();
  }
  void TearDown() override {
    CacheDLL_fCloseCache();
    unsetenv("LUMBREL_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static bool Lookup(const std::string& path, unsigned long* size = nullptr,
                     LUMBREL_FILETIME* time = nullptr) {
    unsigned long s = 0;
    LUMBREL_FILETIME t = 0;
    int found = CacheDLL_fGetSizeAndTime(path.c_str(), size ? size : &s, time ? time : &t);
    return found != 0;
  }
  fs::path dir_;
};

TEST_F(LumbrelTest, EntriesBecomeDurableOnlyWithTheWrite) {
  LUMBREL_FILETIME t1 = 132000000000000000ULL;
  ASSERT_NE(CacheDLL_fInsertEntry("/data/a.txt", 1, 5000000000UL, &t1), 0);
  // Seen at once by the same process.
  unsigned long size = 0;
  LUMBREL_FILETIME time = 0;
  ASSERT_TRUE(Lookup("/data/a.txt", &size, &time));
  EXPECT_EQ(size, 5000000000UL);
  EXPECT_EQ(time, t1);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "lumbrel.db"));

  LUMBREL_FILETIME t2 = t1 + 10;
  ASSERT_NE(CacheDLL_fInsertEntry("/data/b.txt", 1, 7, &t2), 0);
  // A second insert of a known file replaces its entry.
  ASSERT_NE(CacheDLL_fInsertEntry("/data/a.txt", 1, 9, &t2), 0);
  CacheDLL_fCloseCache();  // as a process that ends without writing

  EXPECT_FALSE(Lookup("/data/b.txt"));
  ASSERT_TRUE(Lookup("/data/a.txt", &size, &time));
  EXPECT_EQ(size, 5000000000UL);
  EXPECT_EQ(time, t1);
  EXPECT_FALSE(Lookup("/data/unknown"));
  EXPECT_EQ(CacheDLL_fInsertEntry(nullptr, 1, 1, &t1), 0);
  EXPECT_EQ(CacheDLL_fInsertEntry("", 1, 1, &t1), 0);
}

TEST_F(LumbrelTest, NamesAreBytes) {
  const std::string odd = std::string("/data/\xff\xfe name\twith\ttabs");
  LUMBREL_FILETIME t = 42;
  ASSERT_NE(CacheDLL_fInsertEntry(odd.c_str(), 1, 3, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  CacheDLL_fCloseCache();
  LUMBREL_FILETIME got = 0;
  ASSERT_TRUE(Lookup(odd, nullptr, &got));
  EXPECT_EQ(got, 42u);
  EXPECT_FALSE(Lookup("/data/"));
}

TEST_F(LumbrelTest, UnusableFolderFailsEveryCall) {
  const fs::path blocker = dir_ / "blocker";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  setenv("LUMBREL_DIR", (blocker / "sub").c_str(), 1);
  LUMBREL_FILETIME t = 1;
  EXPECT_EQ(CacheDLL_fInsertEntry("/x", 1, 1, &t), 0);
  EXPECT_EQ(CacheDLL_fWriteCacheFile(), 0);
  EXPECT_FALSE(Lookup("/x"));
}

// A child inserts entries and writes after every tenth, telling the parent how many entries
// each completed write covered; the parent kills it in the middle. Everything covered by the
// last reported write must be there, and the entries present are always whole batches.
TEST_F(LumbrelTest, KilledWriterLosesNothingWritten) {
  constexpr int kBatch = 10;
  constexpr int kMaxEntries = 200000;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    for (int i = 0; i < kMaxEntries; ++i) {
      LUMBREL_FILETIME t = 1000 + static_cast<LUMBREL_FILETIME>(i);
      std::string path = "/f/" + std::to_string(i);
      if (!CacheDLL_fInsertEntry(path.c_str(), 1, static_cast<unsigned long>(i), &t)) _exit(3);
      if ((i + 1) % kBatch == 0) {
        if (!CacheDLL_fWriteCacheFile()) _exit(4);
        int written = i + 1;
        if (write(fds[1], &written, sizeof written) != sizeof written) _exit(5);
      }
    }
    _exit(0);
  }
  close(fds[1]);
  // Let a few writes complete, then kill at a moment the child does not choose.
  int lastWritten = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lastWritten < 30 * kBatch && std::chrono::steady_clock::now() < deadline) {
    int n = 0;
    if (read(fds[0], &n, sizeof n) != sizeof n) break;
    lastWritten = n;
  }
  usleep(3000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Writes that completed after the last value we read still count.
  int n = 0;
  while (read(fds[0], &n, sizeof n) == sizeof n) lastWritten = n;
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  ASSERT_GE(lastWritten, 30 * kBatch);

  for (int i = 0; i < lastWritten; ++i) {
    unsigned long size = 0;
    LUMBREL_FILETIME time = 0;
    ASSERT_TRUE(Lookup("/f/" + std::to_string(i), &size, &time)) << i;
    EXPECT_EQ(size, static_cast<unsigned long>(i));
    EXPECT_EQ(time, 1000u + static_cast<unsigned>(i));
  }
  // Past the last write only an unreported, completed write can have added a whole batch.
  int present = lastWritten;
  while (present < kMaxEntries && Lookup("/f/" + std::to_string(present))) ++present;
  EXPECT_EQ(present % kBatch, 0) << present;
  EXPECT_LE(present, lastWritten + kBatch);
}

// A batch holds no lock on the cache while it runs: another process writes it between two
// entries of this one without waiting, and neither loses an entry.
TEST_F(LumbrelTest, EntriesHoldNoLockUntilTheWrite) {
  LUMBREL_FILETIME t = 5;
  ASSERT_NE(CacheDLL_fInsertEntry("/mine/a", 1, 1, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  ASSERT_NE(CacheDLL_fInsertEntry("/mine/b", 1, 2, &t), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "lumbrel.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 0);  // a lock held by the library fails at once
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  EXPECT_EQ(sqlite3_exec(other,
                         "INSERT OR REPLACE INTO cache_entries (path, kind, size, filetime)"
                         " VALUES (X'2F6F746865722F63', 1, 3, 7)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_NE(CacheDLL_fInsertEntry("/mine/c", 1, 4, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  CacheDLL_fCloseCache();
  for (const char* path : {"/mine/a", "/mine/b", "/mine/c", "/other/c"})
    EXPECT_TRUE(Lookup(path)) << path;
}

// The permission bits go with an entry, written with it and replaced with it.
TEST_F(LumbrelTest, AnEntryKeepsTheModeGivenToIt) {
  LUMBREL_FILETIME t = 5;
  unsigned mode = 0;
  ASSERT_NE(CacheDLL_fInsertEntry("/m/a", 1, 1, &t), 0);
  EXPECT_EQ(CacheDLL_fGetFileMode("/m/a", &mode), 0);  // none given yet
  ASSERT_NE(CacheDLL_fSetFileMode("/m/a", 0640), 0);
  EXPECT_EQ(CacheDLL_fSetFileMode("/m/unknown", 0640), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  CacheDLL_fCloseCache();
  ASSERT_NE(CacheDLL_fGetFileMode("/m/a", &mode), 0);
  EXPECT_EQ(mode, 0640u);
  ASSERT_NE(CacheDLL_fInsertEntry("/m/a", 1, 2, &t), 0);  // a new backup of it, no mode
  EXPECT_EQ(CacheDLL_fGetFileMode("/m/a", &mode), 0);
}

}  // namespace
