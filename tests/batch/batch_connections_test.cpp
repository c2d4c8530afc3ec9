// The batch over several connections says and records what it says and records over one:
// the same exit codes, messages and prompts, the cache entries in list order, and the same
// files on both sides.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "tests/support/real_servers.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
namespace fs = std::filesystem;

// The cache entries in the order they were written.
std::vector<std::string> CacheRows(const fs::path& db) {
  std::vector<std::string> rows;
  sqlite3* handle = nullptr;
  // SQLite usually hands back a handle even when the open fails, so it is closed on this path too.
  // The caller then gets an empty list, which fails the comparison instead of stopping the test.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return rows;
  }
  // Stays null when the prepare fails, for instance because the table does not exist; finalizing a
  // null statement does nothing.
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT path FROM cache_entries ORDER BY rowid", -1, &query,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW)
      rows.emplace_back(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
  }
  sqlite3_finalize(query);
  sqlite3_close(handle);
  return rows;
}

// What one run leaves behind that must not depend on the number of connections. The defaulted
// comparison takes in a new field by itself, but PrintTo needs it added by hand or a mismatch in
// it will not show.
struct Record {
  int exitCode = -1;
  std::vector<std::string> messages, prompts, reasons, boxes, cache;
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << "exit " << r.exitCode << " messages " << ::testing::PrintToString(r.messages)
      << " prompts " << ::testing::PrintToString(r.prompts) << " reasons "
      << ::testing::PrintToString(r.reasons) << " boxes " << ::testing::PrintToString(r.boxes)
      << " cache " << ::testing::PrintToString(r.cache);
}

// Both base classes have state to set up. session_ also serves as the sign that SetUpEnv ran, so a
// skipped test does not tear down an environment it never had.
class BatchConnectionsTest : public testsupport::RealServerParamTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before server() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    // The repository path carries no leading slash: "/" gives "repo", and "/pub" gives "pub/repo".
    repo_ = server().uploadDir() == "/" ? "repo" : server().uploadDir().substr(1) + "/repo";
    SetValidOem(server().port(), server().user(),
                server().password().empty() ? "guest@example.org" : server().password(), repo_);
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }

  // A list of 60 files in three folders; one is missing locally, one has a folder of its name
  // in the repository (the server refuses it), one more is missing remotely at restore.
  std::string MakeTree(const fs::path& root) {
    // The fixed seed gives the same sizes and bytes each time, so a failure can be repeated. Sizes
    // run from 0 to 19999.
    std::mt19937 rng(11);
    std::string list;
    for (const char* folder : {"DATA", "DATA\\SUB", "OTHER"}) {
      list += std::string("d C:\\") + folder + "\n";
      std::string local = folder;
      std::replace(local.begin(), local.end(), '\\', '/');
      for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        std::string bytes(rng() % 20000, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        WriteFile(root / local / name, bytes);
        list += "f " + name + "\n";
      }
    }
    // Returns to the first folder for the two failing names. gone.txt is never written; clash
    // exists here, and the test makes a remote folder of that name.
    list += "d C:\\DATA\nf gone.txt\nf clash\n";
    WriteFile(root / "DATA" / "clash", "refused");
    return list;
  }

  // Plays one start of the program: a new session, an empty batch host and the given list. The
  // host's answer queue is empty, so each prompt is answered with "Continue" and the batch goes on
  // past failed files.
  Record Run(const std::string& listName, const std::string& list, int connections) {
    ProgramSettings().nConnections = connections;
    session_ = std::make_unique<CFtpSession>(host_);
    // host_ outlives the runs, so boxes from the run before would otherwise be counted in this
    // record.
    host_.messageBoxes.clear();
    batchtest::RecordingBatchHost batch;
    WriteList(listName, list);
    Record r;
    r.exitCode = BatchMode(ftp(), batch);
    if (ftp().m_bConnected) ftp().Quit();
    // Closed before CacheRows opens the database through its own handle, and before the next round
    // deletes the folder.
    CacheDLL_fCloseCache();
    r.messages = batch.messages;
    r.prompts = batch.prompts;
    r.reasons = batch.reasons;
    r.boxes = host_.messageBoxes;
    r.cache = CacheRows(dir_ / "lumbrel" / "lumbrel.db");
    return r;
  }

  std::string repo_;
};

TEST_P(BatchConnectionsTest, BackupAndRestoreSayAndRecordTheSameAsOneConnection) {
  const fs::path src = dir_ / "src";
  const std::string list = MakeTree(src);
  const std::string repoDir = repo_ + "/C";
  // Index 0 holds the round with one connection, index 1 the round with four.
  Record backup[2], restore[2];
  const int connections[2] = {1, 4};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(connections[run]);
    // Both rounds start from an empty repository and an empty cache; leftovers of the first would
    // otherwise show up in the second one's record.
    fs::remove_all(server().path(repo_));
    fs::remove_all(dir_ / "lumbrel");
    server().makeDir(repoDir + "/DATA/clash");
    fs::remove(src / "DATA" / "gone.txt");
    // Points the drive back at the source, because the round before ended with it mapped to the
    // restore folder.
    MapDrive('C', src);
    backup[run] = Run("BACKLIST.DAT", list, connections[run]);
    // gone.txt and clash fail in each backup, so the result is the code for failed files although
    // the other 60 went through.
    EXPECT_EQ(backup[run].exitCode, BATCH_EXIT_FILES);
    for (const char* folder : {"DATA", "DATA/SUB", "OTHER"})
      for (int i = 0; i < 20; ++i) {
        const std::string name = std::string(folder) + "/f" + std::to_string(i) + ".bin";
        ASSERT_EQ(server().readFile(repoDir + "/" + name), ReadFile(src / name)) << name;
      }

    // Restored into an empty drive; one file is gone from the repository meanwhile.
    fs::remove(server().path(repoDir + "/OTHER/f3.bin"));
    const fs::path dst = dir_ / "dst";
    fs::remove_all(dst);
    MapDrive('C', dst);
    restore[run] = Run("Restlist.DAT", list, connections[run]);
    EXPECT_EQ(restore[run].exitCode, BATCH_EXIT_FILES);
    for (const char* folder : {"DATA", "DATA/SUB", "OTHER"})
      for (int i = 0; i < 20; ++i) {
        const std::string name = std::string(folder) + "/f" + std::to_string(i) + ".bin";
        if (name == "OTHER/f3.bin")
          EXPECT_FALSE(fs::exists(dst / name));
        else
          ASSERT_EQ(ReadFile(dst / name), ReadFile(src / name)) << name;
      }
    // A name with a leading dot is a temporary file of the restore; none may remain, even for the
    // files that failed.
    for (const auto& e : fs::recursive_directory_iterator(dst))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // One connection is one login per run; more connections log in more sessions.
    if (server().kind() == testsupport::ServerKind::Pyftpdlib) {
      // The backup and the restore log in once each over one connection, which makes exactly 2.
      // With four connections only a lower bound is checked.
      if (run == 0)
        EXPECT_EQ(server().waitForLog("logged in", 2), 2) << server().log();
      else
        EXPECT_GE(server().waitForLog("logged in", 5), 4) << server().log();
    }
  }
  // Every backed-up file has its entry, in list order.
  std::vector<std::string> expected;
  // The cache keeps paths as the list spells them, with drive and backslashes. The two failed
  // names have no entry, which leaves 3 * 20 = 60.
  for (const char* folder : {"DATA", "DATA\\SUB", "OTHER"})
    for (int i = 0; i < 20; ++i)
      expected.push_back(std::string("C:\\") + folder + "\\f" + std::to_string(i) + ".bin");
  // The single connection is checked against fixed values first; the equality with four
  // connections then carries those values over.
  EXPECT_EQ(backup[0].cache, expected);
  EXPECT_EQ(backup[1], backup[0]);
  EXPECT_EQ(restore[1].prompts, restore[0].prompts);
  EXPECT_EQ(restore[1], restore[0]);
  // The backup prompts for gone.txt and clash. The restore prompts for these two and for
  // OTHER/f3.bin, which was deleted from the repository.
  EXPECT_EQ(backup[0].prompts.size(), 2u) << ::testing::PrintToString(backup[0].prompts);
  EXPECT_EQ(restore[0].prompts.size(), 3u) << ::testing::PrintToString(restore[0].prompts);
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchConnectionsTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
