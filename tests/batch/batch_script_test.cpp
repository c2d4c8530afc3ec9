// The batch against exact server replies: which commands a list file produces, in which
// order, and what each failure shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/local_files.h"
#include "batch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
namespace fs = std::filesystem;

constexpr const char* kRepo = "repo";

class BatchScriptTest : public batchtest::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    server_.setDefault("MKD", Reply::line("257 Created"));
    server_.setDefault("CDUP", Reply::line("250 OK"));
    server_.setDefault("STOR", Reply::store());
    server_.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server_.setDefault("RNTO", Reply::line("250 Renamed"));
    SetValidOem(server_.port(), "user", "pass", kRepo);
    local_ = dir_ / "c";
    fs::create_directories(local_);
    MapDrive('C', local_);
  }

  // The server's lines with one of the given verbs, in order. An upload to a temporary name
  // renamed over its target counts as "STOR target".
  std::vector<std::string> Commands(std::initializer_list<const char*> verbs) const {
    std::vector<std::string> out;
    for (std::string line : server_.lines()) {
      if (line.starts_with("STOR ") && line.ends_with(".ferrow-part")) continue;
      if (line.starts_with("RNTO ")) line = "STOR " + line.substr(5);
      std::string verb = line.substr(0, line.find(' '));
      for (const char* v : verbs)
        if (verb == v) out.push_back(line);
    }
    return out;
  }

  int Run(const std::string& listName, const std::string& text, int kind) {
    WriteList(listName, text);
    return RunBatch(ftp(), batch_, LoadOemSettings(), ListPath(listName).string(), kind);
  }

  ScriptedFtpServer server_;
  fs::path local_;
};

TEST_F(BatchScriptTest, DriveRootOperandStoresBelowTheDriveFolderOnly) {
  WriteFile(local_ / "a.txt", "alpha");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP", "STOR"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "MKD C", "STOR C/a.txt"}));
  EXPECT_EQ(server_.lastUpload(), "alpha");
  EXPECT_EQ(batch_.folderItems, std::vector<std::string>{"C"});
  EXPECT_EQ(batch_.captions, std::vector<std::string>{"Copying files to Stowix repository"});
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

TEST_F(BatchScriptTest, NestedFolderLinesCreateEachLevelInOrder) {
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\r\nd C:\\DATA\\SUB\r\n", BATCH_BACKUP), BATCH_EXIT_OK);
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "MKD C", "CWD C", "MKD DATA", "CDUP",
                                      "MKD C", "CWD C", "MKD DATA/SUB", "CDUP"}));
}

TEST_F(BatchScriptTest, ExistingFolderIsAcceptedAndFilesStillGo) {
  server_.setDefault("MKD", Reply::line("550 Folder exists"));
  WriteFile(local_ / "DATA" / "b.bin", std::string("\x00\x01\xff", 3));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\nf b.bin\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/DATA/b.bin"});
  EXPECT_TRUE(batch_.folderItems.empty());
  EXPECT_TRUE(batch_.messages.empty());
}

TEST_F(BatchScriptTest, DeniedFolderEndsTheSession) {
  server_.expectLine("MKD C", Reply::line("550 Permission denied."));
  WriteFile(local_ / "a.txt", "alpha");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{
                                 "You Do Not Have Premissions To Create A Folder On Remote Host"});
  EXPECT_TRUE(Commands({"STOR"}).empty());
  EXPECT_FALSE(Commands({"QUIT", "quit"}).empty());
  EXPECT_EQ(batch_.profileFolderLoads, 1);
  std::map<int, bool> last;  // each button's state after the batch
  for (auto [id, enabled] : batch_.buttons) last[id] = enabled;
  for (auto [id, enabled] : last) EXPECT_EQ(enabled, id == 32776) << id;
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
  EXPECT_TRUE(fs::exists(dir_ / "lumbrel" / "lumbrel.db"));  // the cache was still written
}

TEST_F(BatchScriptTest, RestoreCreatesLocalFoldersAndNoRemoteOnes) {
  server_.expectLine("RETR C/DATA/SUB/r.txt", Reply::retrieve("restored bytes"));
  const fs::path target = local_ / "DATA" / "SUB" / "r.txt";
  const FILETIME64 stamp = FileTimeFromUnix(1234567890, 0);
  LUMBREL_FILETIME t = stamp;
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\DATA\\SUB\\r.txt", 1, 14, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);

  EXPECT_EQ(Run("Restlist.DAT", "d C:\\DATA\\SUB\nf r.txt\n", BATCH_RESTORE), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(Commands({"MKD", "XMKD", "CWD", "CDUP", "RETR"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "RETR C/DATA/SUB/r.txt"}));
  EXPECT_EQ(ReadFile(target), "restored bytes");
  FILETIME64 time = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(GetFileTimeAndSize(target.string(), time, size));
  EXPECT_EQ(time, stamp);
}

TEST_F(BatchScriptTest, FailedRestoreKeepsTheLocalFileAndPrompts) {
  server_.expectLine("RETR C/a.txt", Reply::line("550 No such file"));
  server_.expectLine("RETR C/b.txt", Reply::retrieve("b"));
  WriteFile(local_ / "a.txt", "precious");
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf a.txt\nf b.txt\n", BATCH_RESTORE), BATCH_EXIT_FILES);
  EXPECT_EQ(ReadFile(local_ / "a.txt"), "precious");
  ASSERT_EQ(batch_.prompts.size(), 1u);
  EXPECT_EQ(batch_.prompts[0], "Error Restoring " + (local_ / "a.txt").string() +
                                   " the file was not found on 127.0.0.1 in C/a.txt directory.");
  // "Continue" went on; b.txt has no cache entry.
  EXPECT_EQ(ReadFile(local_ / "b.txt"), "b");
  EXPECT_EQ(batch_.messages,
            std::vector<std::string>{"Error getting CD_SAT for " + (local_ / "b.txt").string()});
  // No temporary file is left beside the targets.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(local_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(BatchScriptTest, CancelStopsButListIsDeletedAndCacheWritten) {
  WriteFile(local_ / "one.txt", "1");
  WriteFile(local_ / "three.txt", "3");
  batch_.answers = {false};
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf one.txt\nf two.txt\nf three.txt\n", BATCH_BACKUP),
            BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.prompts,
            std::vector<std::string>{"Unable to backup " + (local_ / "two.txt").string() +
                                     " file not found."});
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/one.txt"});
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
  CacheDLL_fCloseCache();  // only what was written survives this
  unsigned long size = 0;
  LUMBREL_FILETIME time = 0;
  EXPECT_NE(CacheDLL_fGetSizeAndTime("C:\\one.txt", &size, &time), 0);
  EXPECT_EQ(size, 1u);
}

TEST_F(BatchScriptTest, CancelledTypeQuestionSkipsBackupSilentlyAndPromptsOnRestore) {
  ProgramSettings().cTransferMode = TM_PROMPT;
  WriteFile(local_ / "a.txt", "a");
  WriteFile(local_ / "b.txt", "b");
  host_.transferModes = {std::nullopt, 'A'};
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(host_.transferModeFiles, (std::vector<std::string>{"C/a.txt", "C/b.txt"}));
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/b.txt"});
  EXPECT_TRUE(batch_.prompts.empty());
  EXPECT_TRUE(batch_.messages.empty());
  EXPECT_EQ(ProgramSettings().cTransferMode, TM_PROMPT);

  host_.transferModes = {std::nullopt};
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf a.txt\n", BATCH_RESTORE), BATCH_EXIT_FILES);
  EXPECT_TRUE(Commands({"RETR"}).empty());
  EXPECT_EQ(batch_.prompts,
            std::vector<std::string>{"Error Restoring " + (local_ / "a.txt").string() +
                                     " the file was not found on 127.0.0.1 in "
                                     "C/a.txt directory."});
  EXPECT_EQ(ReadFile(local_ / "a.txt"), "a");
}

TEST_F(BatchScriptTest, DriveFolderThatCannotBeEnteredStopsProcessing) {
  server_.expectLine("CWD C", Reply::line("550 No access"));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{"Error changing dirs to C on remote host"});
  EXPECT_TRUE(Commands({"STOR"}).empty());
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

TEST_F(BatchScriptTest, LocalFolderThatCannotBeMadeStopsTheRestore) {
  WriteFile(dir_ / "plainfile", "x");
  MapDrive('C', dir_ / "plainfile");
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\SUB\nf a.txt\nf b.txt\n", BATCH_RESTORE), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{"Error 0x14 creating dir " +
                                                      (dir_ / "plainfile" / "SUB").string()});
  EXPECT_TRUE(Commands({"RETR"}).empty());
}

TEST_F(BatchScriptTest, CacheThatRefusesEntriesIsReported) {
  WriteFile(dir_ / "plainfile", "x");
  setenv("LUMBREL_DIR", (dir_ / "plainfile" / "cache").c_str(), 1);
  WriteFile(local_ / "a.txt", "a");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/a.txt"});
  EXPECT_EQ(batch_.messages,
            (std::vector<std::string>{"Error adding " + (local_ / "a.txt").string() + " to cache",
                                      "Error flushing Lumbrel."}));
}

TEST_F(BatchScriptTest, LinesOutsideTheFormatAreIgnored) {
  WriteFile(local_ / "x.txt", "x");
  WriteFile(local_ / "y.txt", "y");
  // An 'f' line before any 'd' line, a line of another kind, an unterminated last line.
  EXPECT_EQ(Run("BACKLIST.DAT", "f x.txt\n# note\nd C:\\\nf x.txt\nf y.txt", BATCH_BACKUP),
            BATCH_EXIT_OK);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/x.txt"});
}

TEST_F(BatchScriptTest, LinuxFolderOperandsMakeEveryLevelBelowRoot) {
  const fs::path folder = dir_ / "linux" / "docs";
  WriteFile(folder / "l.txt", "l");
  const std::string operand = folder.string();
  EXPECT_EQ(Run("BACKLIST.DAT", "d " + operand + "\nf l.txt\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  const std::string below = operand.substr(1);
  std::vector<std::string> expected = {"MKD repo", "CWD repo", "MKD ROOT", "CWD ROOT"};
  for (std::size_t cut = below.find('/'); cut != std::string::npos; cut = below.find('/', cut + 1))
    expected.push_back("MKD " + below.substr(0, cut));
  expected.push_back("MKD " + below);
  expected.push_back("CDUP");
  expected.push_back("STOR ROOT/" + below + "/l.txt");
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP", "STOR"}), expected);
}

TEST_F(BatchScriptTest, RepositoryPathFailureStopsBeforeAnyLine) {
  server_.expectLine("MKD repo", Reply::line("550 No"));
  server_.expectLine("CWD repo", Reply::line("550 No"));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_NO_RUN)
      << ::testing::PrintToString(server_.lines());
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_EQ(batch_.messages.back(), "Error creating/changing to dir repo on remote host");
  EXPECT_TRUE(Commands({"STOR"}).empty());
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

TEST_F(BatchScriptTest, BothListsPresentRunsOnlyTheBackup) {
  WriteFile(local_ / "a.txt", "a");
  WriteList("backlist.dat", "d C:\\\nf a.txt\n");  // letter case of the name does not matter
  WriteList("Restlist.DAT", "d C:\\\nf a.txt\n");
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK);
  EXPECT_EQ(Commands({"STOR", "RETR"}), std::vector<std::string>{"STOR C/a.txt"});
  EXPECT_FALSE(fs::exists(ListPath("backlist.dat")));
  EXPECT_TRUE(fs::exists(ListPath("Restlist.DAT")));
}

TEST_F(BatchScriptTest, NoListFile) {
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_NO_RUN);
  EXPECT_EQ(batch_.messages,
            std::vector<std::string>{"Error, /b specified but couldn't find BACKLIST.DAT or "
                                     "RESTLIST.DAT file"});
}

TEST_F(BatchScriptTest, NoConnectionKeepsTheListFile) {
  SetOem("FTPPort", "1");  // nothing listens there
  WriteList("BACKLIST.DAT", "d C:\\\n");
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_NO_RUN);
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_EQ(batch_.messages.back(),
            "Backup Can Not Continue, Unable to Connected to Remote System");
  EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));
  EXPECT_FALSE(fs::exists(dir_ / "lumbrel" / "lumbrel.db"));
}

struct OemCase {
  const char* value;
  const char* data;  // nullptr: the value is removed
  const char* named;
};

class OemValidationTest : public BatchScriptTest, public ::testing::WithParamInterface<OemCase> {};

TEST_P(OemValidationTest, FirstBadValueIsNamedAndNothingConnects) {
  const OemCase& c = GetParam();
  if (c.data == nullptr)
    plat::TheRegistry().DeleteValue(plat::RegistryRoot::CurrentUser, kOemKey, c.value);
  else
    SetOem(c.value, c.data);
  WriteList("BACKLIST.DAT", "d C:\\\n");
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_NO_RUN);
  EXPECT_EQ(batch_.messages,
            std::vector<std::string>{std::string("Missing or incorrect value for ") + c.named +
                                     " in Software\\Orvant\\Tamble1.0\\FTPSETUP registry key"});
  EXPECT_EQ(server_.connectionCount(), 0);
  EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));
}

INSTANTIATE_TEST_SUITE_P(
    Values, OemValidationTest,
    ::testing::Values(OemCase{"FTPInUse", "0", "FTPInUse"},
                      OemCase{"FTPInUse", nullptr, "FTPInUse"}, OemCase{"FTPAddr", "", "FTPAddr"},
                      OemCase{"FTPUser", nullptr, "FTPUser"}, OemCase{"FTPPW", nullptr, "FTPPW"},
                      OemCase{"FTPPort", "ftp", "FTPPort"}, OemCase{"FTPUseFW", "yes", "FTPUseFW"},
                      OemCase{"FTPRepositoryPath", "", "FTPRepositoryPath"}));

TEST_F(BatchScriptTest, ValuesAreCheckedInTheirOrder) {
  SetOem("FTPInUse", "0");
  SetOem("FTPPW", "");
  EXPECT_FALSE(ValidateOemSettings(LoadOemSettings(), batch_));
  EXPECT_EQ(batch_.messages.size(), 1u);
  EXPECT_NE(batch_.messages[0].find(" FTPPW "), std::string::npos);
}

TEST_F(BatchScriptTest, MinimalKeyWorksInTheLoginDirectory) {
  for (const char* v : {"FTPTitle", "FTPPort", "FTPUseFW", "FTPRepositoryPath"})
    plat::TheRegistry().DeleteValue(plat::RegistryRoot::CurrentUser, kOemKey, v);
  OEM_SETTINGS oem = LoadOemSettings();
  EXPECT_EQ(oem.strRepositoryPath, ".");
  EXPECT_EQ(oem.strTitle, "Ferrow");
  EXPECT_TRUE(ValidateOemSettings(oem, batch_));
}

TEST_F(BatchScriptTest, RepositoryModeOpensTheRepositoryFolderInOneStep) {
  SetOem("FTPRepositoryPath", "backups\\stowix");
  RepositoryMode(ftp(), batch_);
  EXPECT_EQ(Commands({"MKD", "CWD"}), std::vector<std::string>{"CWD backups/stowix"});
  EXPECT_EQ(ftp().m_bConnected, 1);
  EXPECT_EQ(ftp().m_strHost, "127.0.0.1");
  ASSERT_FALSE(host_.frameTitles.empty());
  EXPECT_EQ(host_.frameTitles.back(), "127.0.0.1 -Stowix");
  std::map<int, bool> last;
  for (auto [id, enabled] : batch_.buttons) last[id] = enabled;
  EXPECT_FALSE(last.at(32801));
  EXPECT_FALSE(last.at(32776));
  for (int id : {144, 107, 32793, 172, 215, 32790, 165}) EXPECT_TRUE(last.at(id)) << id;
}

TEST_F(BatchScriptTest, RepositoryModeWithBadValuesStaysUnconnected) {
  SetOem("FTPUseFW", "");
  RepositoryMode(ftp(), batch_);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(server_.connectionCount(), 0);
  EXPECT_EQ(batch_.messages.size(), 1u);
}

TEST(DriveMapping, OperandsToLocalAndRemoteFolders) {
  // Without a mapping every drive is the root folder.
  EXPECT_EQ(LocalFolderOfOperand("C:\\DATA\\SUB"), "/DATA/SUB");
  EXPECT_EQ(LocalFolderOfOperand("C:\\"), "/");
  EXPECT_EQ(LocalFolderOfOperand("/home/ann/"), "/home/ann");
  EXPECT_EQ(LocalFolderOfOperand("DATA\\SUB"), "");
  EXPECT_EQ(RemoteFolderOfOperand("C:\\DATA\\SUB\\"), "C/DATA/SUB");
  EXPECT_EQ(RemoteFolderOfOperand("c:\\"), "c");
  EXPECT_EQ(RemoteFolderOfOperand("/home/ann"), "ROOT/home/ann");
  EXPECT_EQ(RemoteFolderOfOperand("/"), "ROOT");
  EXPECT_EQ(RemoteFolderOfOperand("xy"), "");
}

TEST(ListFileReader, ResolvesEveryLineAgainstTheLastFolder) {
  auto root = [](char letter) { return letter == 'C' ? std::string("/srv/c") : std::string("/"); };
  const std::vector<LIST_ITEM> items = ReadListFile(
      "f early\r\nd C:\\DATA\\\r\nf a b.txt\r\nf sub\\x\n# note\nd xy\nf lost\n"
      "d /home/ann\nf l.txt\nd D:\nf d.txt\nf unterminated",
      root);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0].kind, LIST_ITEM::FOLDER);
  EXPECT_EQ(items[0].top, "C");
  EXPECT_EQ(items[0].below, "DATA");
  EXPECT_EQ(items[0].localFolder, "/srv/c/DATA");
  EXPECT_EQ(items[1].remotePath, "C/DATA/a b.txt");
  EXPECT_EQ(items[1].localPath, "/srv/c/DATA/a b.txt");
  EXPECT_EQ(items[1].cacheName, "C:\\DATA\\a b.txt");
  // The remote path keeps the list file's text; the local one uses '/'.
  EXPECT_EQ(items[2].remotePath, "C/DATA/sub\\x");
  EXPECT_EQ(items[2].localPath, "/srv/c/DATA/sub/x");
  EXPECT_EQ(items[3].kind, LIST_ITEM::BAD_FOLDER);
  EXPECT_EQ(items[4].kind, LIST_ITEM::FILE_OF_BAD_FOLDER);
  EXPECT_EQ(items[6].remotePath, "ROOT/home/ann/l.txt");
  EXPECT_EQ(items[6].cacheName, "/home/ann/l.txt");
  EXPECT_EQ(items[7].below, "");
  EXPECT_EQ(items[8].localPath, "/d.txt");
  EXPECT_EQ(items[8].cacheName, "D:\\d.txt");
}

}  // namespace
