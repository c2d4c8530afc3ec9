// The batch against exact server replies: which commands a list file produces, in which
// order, and what each failure shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/local_files.h"
#include "batch/unattended_host.h"
#include "batch_fixture.h"
#include "platform/files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
namespace fs = std::filesystem;

// Remote folder that the stored settings name as the repository. Most expected command lists
// therefore begin with "MKD repo" and "CWD repo", and later remote names are relative to it.
constexpr const char* kRepo = "repo";

// Fixture that joins three things: settings that point at a scripted server on this machine, drive
// C mapped to a temporary folder, and a host that records what the batch shows. A list operand
// such as C:\DATA thus reads and writes below local_ and appears on the server as C/DATA.
class BatchScriptTest : public batchtest::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    ProgramSettings().bPassive = 0;  // the scripts play active mode
    // The scripted server serves one control connection at a time.
    ProgramSettings().nConnections = 1;
    // These replies let an ordinary backup succeed without further scripting. A test that wants
    // another answer replaces the default or queues one for a verb or an exact line. RETR has no
    // default here, so each test that downloads brings its own.
    server_.setDefault("MKD", Reply::line("257 Created"));
    server_.setDefault("CDUP", Reply::line("250 OK"));
    server_.setDefault("STOR", Reply::store());
    // An upload goes to a temporary name first, so a backup needs the intermediate 350 here and
    // the 250 below before a file counts as stored.
    server_.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server_.setDefault("RNTO", Reply::line("250 Renamed"));
    // The port belongs to this test's server, so the settings are written anew for each test.
    SetValidOem(server_.port(), "user", "pass", kRepo);
    local_ = dir_ / "c";
    fs::create_directories(local_);
    MapDrive('C', local_);
  }

  // The server's lines with one of the given verbs, in order. An upload to a temporary name
  // renamed over its target counts as "STOR target".
  std::vector<std::string> Commands(std::initializer_list<const char*> verbs) const {
    // For an upload of a.txt the server sees a STOR to a name ending in .ferrow-part, then RNFR,
    // then "RNTO C/a.txt". The first is skipped and the last becomes "STOR C/a.txt". An upload
    // refused before its rename therefore doesn't appear in the result at all; Attempts() counts
    // those.
    std::vector<std::string> out;
    for (std::string line : server_.lines()) {
      if (line.starts_with("STOR ") && line.ends_with(".ferrow-part")) continue;
      if (line.starts_with("RNTO ")) line = "STOR " + line.substr(5);
      // For a line without a space, such as "CDUP", find gives npos and substr returns the whole
      // line, so bare commands match too.
      std::string verb = line.substr(0, line.find(' '));
      // The comparison is case-sensitive: a caller that accepts either letter case has to list
      // both spellings.
      for (const char* v : verbs)
        if (verb == v) out.push_back(line);
    }
    return out;
  }
  // Transfer commands sent, whatever became of them (an upload goes to a temporary name).
  std::size_t Attempts() const {
    // Renames are left out of the count, so one upload adds one. A file that is sent again after a
    // dropped connection adds another.
    std::size_t n = 0;
    for (const std::string& line : server_.lines())
      if (line.starts_with("STOR ") || line.starts_with("RETR ")) ++n;
    return n;
  }

  // Goes through the whole batch with the recording host batch_ and returns its exit code. The
  // settings are loaded here, so a test must change them before it calls this.
  int Run(const std::string& listName, const std::string& text, int kind) {
    WriteList(listName, text);
    return RunBatch(ftp(), batch_, LoadOemSettings(), ListPath(listName).string(), kind);
  }

  // Each test gets a new fixture and so a new server. Two runs inside one test share the recorded
  // lines, and Commands() then returns those of both.
  ScriptedFtpServer server_;
  fs::path local_;
};

// A repository whose passive ports are filtered: the first run falls back to active mode after
// the data connection's own short wait (the time limit is long, the check far above the wait),
// and keeps the mode for that server in Ferrow's own file, so the next run starts with it.
TEST_F(BatchScriptTest, AFilteredPassivePortFallsBackSoonAndTheNextRunKeepsActive) {
  ProgramSettings().bPassive = 1;
  ProgramSettings().nTimeLimit = 60;
  session_ = std::make_unique<CFtpSession>(host_);
  testsupport::FilteredLoopbackPort filtered;
  server_.setTimeout(std::chrono::seconds(60));
  server_.setDefault("EPSV", Reply::line("229 Entering Extended Passive Mode (|||" +
                                         std::to_string(filtered.port()) + "|)"));
  WriteFile(local_ / "a.txt", "a");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
  const std::string kept = ReadFile(dir_ / "prog" / "DataModes.ftp");
  EXPECT_EQ(kept, "127.0.0.1:" + std::to_string(server_.port()) + " ACTIVE\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "prog" / "DataModes.ftp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::size_t before = server_.lines().size();
  session_ = std::make_unique<CFtpSession>(host_);
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_OK);
  const std::vector<std::string> all = server_.lines();
  for (std::size_t i = before; i < all.size(); ++i)
    EXPECT_FALSE(all[i].starts_with("EPSV") || all[i].starts_with("PASV")) << all[i];
  EXPECT_EQ(ReadFile(dir_ / "prog" / "DataModes.ftp"), kept);
}

// For a drive root only the drive folder itself is made. No "CWD C" follows, because nothing has
// to be created below it, and the file is stored by its path from the repository folder.
TEST_F(BatchScriptTest, DriveRootOperandStoresBelowTheDriveFolderOnly) {
  WriteFile(local_ / "a.txt", "alpha");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP", "STOR"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "MKD C", "STOR C/a.txt"}));
  EXPECT_EQ(server_.lastUpload(), "alpha");
  // The host is told of a remote folder that was newly made; when the server says the folder
  // exists, as in ExistingFolderIsAcceptedAndFilesStillGo, this list stays empty.
  EXPECT_EQ(batch_.folderItems, std::vector<std::string>{"C"});
  EXPECT_EQ(batch_.captions, std::vector<std::string>{"Copying files to Stowix repository"});
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

// Each 'd' line starts again from the repository folder: make and enter C, make the path below it,
// go back up. The second line therefore repeats "MKD C" and names its folder as DATA/SUB in one
// argument. The CR before each line end must not become part of the folder name.
TEST_F(BatchScriptTest, NestedFolderLinesCreateEachLevelInOrder) {
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\r\nd C:\\DATA\\SUB\r\n", BATCH_BACKUP), BATCH_EXIT_OK);
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "MKD C", "CWD C", "MKD DATA", "CDUP",
                                      "MKD C", "CWD C", "MKD DATA/SUB", "CDUP"}));
}

TEST_F(BatchScriptTest, ExistingFolderIsAcceptedAndFilesStillGo) {
  // The same 550 code also stands for a real refusal in DeniedFolderEndsTheSession, so the code
  // alone can't decide between going on and stopping.
  server_.setDefault("MKD", Reply::line("550 Folder exists"));
  // The length is given because the content begins with a zero byte; built from the bare literal,
  // the string would be empty.
  WriteFile(local_ / "DATA" / "b.bin", std::string("\x00\x01\xff", 3));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\nf b.bin\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/DATA/b.bin"});
  EXPECT_TRUE(batch_.folderItems.empty());
  EXPECT_TRUE(batch_.messages.empty());
}

TEST_F(BatchScriptTest, DeniedFolderEndsTheSession) {
  // Only the drive folder is refused. The repository folder is still made by the default reply, so
  // the batch gets as far as its first 'd' line.
  server_.expectLine("MKD C", Reply::line("550 Permission denied."));
  WriteFile(local_ / "a.txt", "alpha");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{
                                 "You Do Not Have Premissions To Create A Folder On Remote Host"});
  EXPECT_TRUE(Commands({"STOR"}).empty());
  // Either letter case of the command is accepted, since Commands() compares verbs exactly.
  EXPECT_FALSE(Commands({"QUIT", "quit"}).empty());
  EXPECT_EQ(batch_.profileFolderLoads, 1);
  // Later entries overwrite earlier ones, so the map ends with the final state of each button,
  // whatever happened to it in between.
  std::map<int, bool> last;  // each button's state after the batch
  for (auto [id, enabled] : batch_.buttons) last[id] = enabled;
  // One id stays enabled once the session is over. The connected session in
  // RepositoryModeOpensTheRepositoryFolderInOneStep expects that same id disabled.
  for (auto [id, enabled] : last) EXPECT_EQ(enabled, id == 32776) << id;
  // A batch that ended early still uses up its list file. It is kept when the cache couldn't
  // record the run, or when there was no connection to begin with.
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
  EXPECT_TRUE(fs::exists(dir_ / "lumbrel" / "lumbrel.db"));  // the cache was still written
}

TEST_F(BatchScriptTest, RestoreCreatesLocalFoldersAndNoRemoteOnes) {
  server_.expectLine("RETR C/DATA/SUB/r.txt", Reply::retrieve("restored bytes"));
  const fs::path target = local_ / "DATA" / "SUB" / "r.txt";
  // An old, fixed time: the final comparison can succeed only if the restore puts the recorded
  // time on the file instead of leaving the time of the download.
  const FILETIME64 stamp = FileTimeFromUnix(1234567890, 0);
  LUMBREL_FILETIME t = stamp;
  // The recorded size, 14, is the length of "restored bytes", so the size in the cache agrees with
  // what the server sends.
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\DATA\\SUB\\r.txt", 1, 14, &t), 0);
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);

  EXPECT_EQ(Run("Restlist.DAT", "d C:\\DATA\\SUB\nf r.txt\n", BATCH_RESTORE), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages);
  // Even a restore makes and enters the repository folder first. After that the file is fetched by
  // its full path from there, so no folder below is created or entered remotely.
  EXPECT_EQ(Commands({"MKD", "XMKD", "CWD", "CDUP", "RETR"}),
            (std::vector<std::string>{"MKD repo", "CWD repo", "RETR C/DATA/SUB/r.txt"}));
  EXPECT_EQ(ReadFile(target), "restored bytes");
  FILETIME64 time = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(GetFileTimeAndSize(target.string(), time, size));
  EXPECT_EQ(time, stamp);
}

// The first file is refused by the server and the second arrives. This shows that a refusal
// doesn't touch the existing local file and that the batch goes on after the prompt.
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
  // The order of a directory listing is unspecified, so the names are sorted before they are
  // compared.
  for (const auto& e : fs::directory_iterator(local_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// How one file of a batch fails, and the words that must explain it.
struct CauseCase {
  const char* name;
  int kind;
  Reply reply;  // the answer to the file's STOR or RETR
  const char* cause;
  bool localFolderInTheWay = false;  // a folder stands where the restore writes the file
  bool fullDisk = false;             // the local drive is a disk too small for the file
  bool namesTheFile = false;         // the cause goes on with the local path
  bool everyStore = false;           // every STOR gets the reply, not only the first
};

// GoogleTest finds this function through the type's namespace. Without it, a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const CauseCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureCauseTest : public BatchScriptTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCauseTest, TheMessageAndAnUnattendedLineNameTheCause) {
  const CauseCase& c = GetParam();
  const bool backup = c.kind == BATCH_BACKUP;
  ProgramSettings().nTimeLimit = 1;
  std::optional<batchtest::SmallTmpfs> disk;
  if (c.fullDisk) {
    disk.emplace(local_, 64);
    if (!disk->mounted()) GTEST_SKIP() << "no small tmpfs can be mounted here";
  }
  if (c.localFolderInTheWay)
    fs::create_directories(local_ / "a.txt");
  else
    WriteFile(local_ / "a.txt", "precious");
  server_.expect(backup ? "STOR" : "RETR", c.reply);
  // A server that refuses the file refuses it under any name.
  if (c.everyStore) server_.setDefault("STOR", c.reply);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  UnattendedBatchHost unattended(out);
  WriteList(backup ? "BACKLIST.DAT" : "Restlist.DAT", "d C:\\\nf a.txt\n");
  EXPECT_EQ(RunBatch(ftp(), unattended, LoadOemSettings(),
                     ListPath(backup ? "BACKLIST.DAT" : "Restlist.DAT").string(), c.kind),
            BATCH_EXIT_FILES);
  std::rewind(out);
  std::string lines;
  for (int ch; (ch = std::fgetc(out)) != EOF;) lines += static_cast<char>(ch);
  std::fclose(out);

  const std::string local = (local_ / "a.txt").string();
  const std::string cause = c.cause + (c.namesTheFile ? local : std::string());
  const std::string message =
      backup ? "Unable to backup " + local + ": " + cause
             : "Error Restoring " + local + " from 127.0.0.1 in C/a.txt directory: " + cause;
  EXPECT_NE(lines.find("Ferrow: " + message), std::string::npos) << lines;
  // The engine's own words for the failure, on a line of their own.
  EXPECT_NE(("\n" + lines).find("\nFerrow: " + cause), std::string::npos) << lines;
  EXPECT_EQ(lines.find("not found"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Downloading"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Upload:"), std::string::npos) << lines;
  if (!c.localFolderInTheWay) {
    EXPECT_EQ(ReadFile(local_ / "a.txt"), "precious");
  }
  for (const auto& e : fs::directory_iterator(local_))
    EXPECT_EQ(e.path().filename(), "a.txt");  // nothing of the failed download is left
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureCauseTest,
    ::testing::Values(
        CauseCase{"TruncatedDownload", BATCH_RESTORE,
                  Reply()
                      .send("150 Opening BINARY mode data connection for a.txt (10 bytes).\r\n")
                      .dataSend("12345")
                      .send("226 Transfer complete.\r\n"),
                  "Transfer Incomplete: 5 Of 10 Bytes Received"},
        CauseCase{"DownloadRefusedAfterTheData", BATCH_RESTORE,
                  Reply().send("150 Opening\r\n").dataSend("abc").send("451 Read error\r\n"),
                  "451 Read error"},
        CauseCase{"DownloadWithoutDataConnection", BATCH_RESTORE,
                  Reply().send("150 Opening\r\n").dataSend("abc", {.neverConnect = true}),
                  "No Data Connection: "},
        CauseCase{"DownloadThatCannotBeSaved", BATCH_RESTORE, Reply::retrieve("new bytes"),
                  "Unable To Save ", true, false, true},
        CauseCase{"DownloadOntoAFullDisk", BATCH_RESTORE, Reply::retrieve(std::string(300000, 'x')),
                  "Unable To Write ", false, true, true},
        CauseCase{"UploadRefused", BATCH_BACKUP, Reply::line("553 Could not create file."),
                  "553 Could not create file.", false, false, false, true},
        CauseCase{"UploadRefusedAfterTheData", BATCH_BACKUP,
                  Reply().send("150 Ok\r\n").dataReceive().send("452 Disk full\r\n"),
                  "452 Disk full"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// A server whose data connections never arrive: the batch gives up after two files in a row
// instead of waiting the time limit for each; a file that went through in between resets that.
struct SilentDataCase {
  const char* name;
  int kind;
  std::vector<bool> arrives;  // per file a.txt, b.txt...: whether its data connection comes
  std::size_t tried;          // transfer commands the batch sends
};

void PrintTo(const SilentDataCase& c, std::ostream* os) {
  *os << c.name;
}

class SilentDataTest : public BatchScriptTest,
                       public ::testing::WithParamInterface<SilentDataCase> {};

// Builds a list with one file per entry of arrives, scripts the replies in the same order, and
// then counts the transfer commands to see where the batch stopped.
TEST_P(SilentDataTest, TwoMissingDataConnectionsInARowStopTheBatch) {
  const SilentDataCase& c = GetParam();
  const bool backup = c.kind == BATCH_BACKUP;
  ProgramSettings().nTimeLimit = 1;
  std::string list = "d C:\\\n";
  for (std::size_t i = 0; i < c.arrives.size(); ++i) {
    // Index 0 gives a.txt, index 1 gives b.txt, and so on.
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".txt";
    list += "f " + name + "\n";
    WriteFile(local_ / name, "x");
    Reply reply = backup
                      ? Reply().send("150 Ok\r\n").dataReceive({.neverConnect = !c.arrives[i]})
                      : Reply().send("150 Ok\r\n").dataSend("x", {.neverConnect = !c.arrives[i]});
    // The closing 226 follows only when the data connection was made; for the others the 150 is
    // the last thing the server says about the transfer.
    if (c.arrives[i]) reply.send("226 Done\r\n");
    server_.expect(backup ? "STOR" : "RETR", reply);  // in the order of the list
  }
  // Each case has at least one file without a data connection, so the exit code reports failed
  // files whether or not the batch stopped early.
  EXPECT_EQ(Run(backup ? "BACKLIST.DAT" : "Restlist.DAT", list, c.kind), BATCH_EXIT_FILES);
  EXPECT_EQ(Attempts(), c.tried) << ::testing::PrintToString(server_.lines());
  // Fewer commands than files means that the batch gave up. For {true, false, false, true} it
  // sends 3 of 4 and stops; for {false, true, false, true} it sends all 4.
  const bool stopped = c.tried < c.arrives.size();
  const bool named = std::any_of(batch_.messages.begin(), batch_.messages.end(), [](auto& m) {
    return m.find("No Data Connection") != std::string::npos;
  });
  // The message about the missing data connection is expected only when the batch stops; a single
  // failed file must not put it among the messages.
  EXPECT_EQ(named, stopped) << ::testing::PrintToString(batch_.messages);
}

// In SuccessInBetween the misses are files 1 and 3, never two together. In LateInTheList they are
// files 2 and 3, so the count has to begin at the first miss and not at the start of the list.
INSTANTIATE_TEST_SUITE_P(
    Files, SilentDataTest,
    ::testing::Values(
        SilentDataCase{"Backup", BATCH_BACKUP, {false, false, false, false}, 2},
        SilentDataCase{"Restore", BATCH_RESTORE, {false, false, false}, 2},
        SilentDataCase{"SuccessInBetween", BATCH_BACKUP, {false, true, false, true}, 4},
        SilentDataCase{"LateInTheList", BATCH_RESTORE, {true, false, false, true}, 3}),
    [](const ::testing::TestParamInfo<SilentDataCase>& info) {
      return std::string(info.param.name);
    });

// A restored file keeps the permission bits of the file it replaces, never set-id ones.
TEST_F(BatchScriptTest, RestoreKeepsThePermissionsOfTheFileItReplaces) {
  server_.setDefault("RETR", Reply::retrieve("new"));
  struct Case {
    const char* name;
    mode_t before;
    mode_t after;
  };
  // The first two must come back with exactly the old bits, so a private file doesn't become
  // readable to others. In the last two only the leading octal digit goes: 04755 becomes 0755 and
  // 02775 becomes 0775.
  const Case cases[] = {{"private.txt", 0600, 0600},
                        {"group.txt", 0640, 0640},
                        {"tool", 04755, 0755},
                        {"shared", 02775, 0775}};
  std::string list = "d C:\\\n";
  for (const Case& c : cases) {
    WriteFile(local_ / c.name, "old");
    // The bits are set by chmod after the file exists because the umask, which limits the mode of
    // a new file, doesn't apply to chmod.
    ASSERT_EQ(::chmod((local_ / c.name).c_str(), c.before), 0);
    list += std::string("f ") + c.name + "\n";
  }
  // The exit code isn't compared: these files have no cache entries, and a restore without them
  // ends in BATCH_EXIT_FILES even though the content arrives.
  Run("Restlist.DAT", list, BATCH_RESTORE);
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((local_ / c.name).c_str(), &st), 0);
    EXPECT_EQ(ReadFile(local_ / c.name), "new") << c.name;
    // The mask removes the file type from st_mode but keeps the set-id and sticky bits, so one
    // that survived would show up here.
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
  }
}

// The session ends itself on a 421 while the batch runs and cannot be made again: the batch
// says so once, and every file not done is named with the cause; nothing more is sent.
TEST_F(BatchScriptTest, ASessionThatEndedStopsTheBatch) {
  // The batch's own connection, then a server that hangs up on every reconnect.
  server_.queueGreeting(Reply::line("220 Scripted server ready"));
  for (int i = 0; i < 3; ++i) server_.queueGreeting(Reply().close());
  struct EndingHost : batchtest::RecordingBatchHost {
    CFtpSession* session = nullptr;
    bool FileErrorPrompt(const std::string& message) override {
      session->Quit();  // what the session does with a 421
      return RecordingBatchHost::FileErrorPrompt(message);
    }
  } ending;
  ending.session = &ftp();
  server_.expect("STOR", Reply::line("421 Idle timeout, closing.").close());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(local_ / name, name);
  WriteList("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\nf c.txt\n");
  EXPECT_EQ(
      RunBatch(ftp(), ending, LoadOemSettings(), ListPath("BACKLIST.DAT").string(), BATCH_BACKUP),
      BATCH_EXIT_FILES);
  EXPECT_EQ(Attempts(), 1u);
  ASSERT_EQ(ending.prompts.size(), 3u) << ::testing::PrintToString(ending.prompts);
  for (const std::string& prompt : ending.prompts)
    EXPECT_NE(prompt.find("421 Idle timeout, closing."), std::string::npos) << prompt;
  EXPECT_EQ(ending.messages,
            std::vector<std::string>{"Stopped: the connection to 127.0.0.1 is closed."});
}

// A server that drops the connection once: the batch logs in again, goes back to the
// repository folder and sends the file once more; every file is backed up.
TEST_F(BatchScriptTest, AConnectionDroppedOnceIsMadeAgainAndEveryFileBackedUp) {
  // This reply serves one STOR. The uploads after it, including the second try of the same file,
  // get the default reply and succeed.
  server_.expect("STOR", Reply::line("421 Idle timeout, closing.").close());
  // Each file contains its own name, so the received bytes tell below which files arrived.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(local_ / name, name);
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\nf c.txt\n", BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts) << ::testing::PrintToString(batch_.messages);
  EXPECT_TRUE(batch_.prompts.empty()) << ::testing::PrintToString(batch_.prompts);
  // One connection for the start and one for the new login. The check is fatal because the next
  // line reads the record of the second connection, index 1.
  ASSERT_EQ(server_.connectionCount(), 2);
  const std::vector<std::string> again = server_.lines(1);
  ASSERT_FALSE(again.empty());
  // A new login (after AUTH TLS, which this server refuses).
  EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](const std::string& line) {
    return line.rfind("USER ", 0) == 0;
  })) << ::testing::PrintToString(again);
  std::vector<std::string> uploads;
  // Collects what came over the data connections of both logins. Exactly three contents are
  // expected, so a file stored twice would fail the test as surely as a lost one.
  for (const auto& record : server_.dataConnections())
    if (record.command.rfind("STOR ", 0) == 0) uploads.push_back(record.received);
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The session ends inside a folder line (a 421 in place of a reply): the batch logs in again
// and stands in the repository before the next name goes out, not in the folder the line was
// in (a 421 after the CDUP) nor in the one it had entered (a 421 in place of the MKD reply).
TEST_F(BatchScriptTest, ASessionLostInAFolderLineComesBackToTheRepository) {
  struct Case {
    const char* name;
    const char* lostAt;                  // the command answered by the 421
    std::vector<std::string> pwdsAfter;  // the PWD replies of the new connection
  };
  const Case cases[] = {
      {"pwd after cdup", "PWD", {"/", "/repo"}},
      {"mkd inside", "MKD", {"/", "/repo/C", "/repo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer server;
    server.setDefault("MKD", Reply::line("257 Created"));
    server.setDefault("CDUP", Reply::line("250 OK"));
    server.setDefault("STOR", Reply::store());
    server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server.setDefault("RNTO", Reply::line("250 Renamed"));
    SetValidOem(server.port(), "user", "pass", kRepo);
    auto pwd = [](const std::string& dir) { return Reply::line("257 \"" + dir + "\""); };
    server.expect("PWD", pwd("/"));
    server.expect("PWD", pwd("/repo"));
    server.expect("PWD", pwd("/repo/C"));
    const Reply lost = Reply::line("421 Timeout").close();
    server.expect(c.lostAt, lost);  // the MKD of DATA, or the PWD after its CDUP
    for (const std::string& dir : c.pwdsAfter) server.expect("PWD", pwd(dir));
    WriteFile(local_ / "DATA" / "a.txt", "a");
    batch_ = batchtest::RecordingBatchHost{};
    session_ = std::make_unique<CFtpSession>(host_);
    EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_OK)
        << ::testing::PrintToString(batch_.messages) << ::testing::PrintToString(batch_.reasons);
    ASSERT_EQ(server.connectionCount(), 2);
    // The changes of the new connection before its upload: back to the repository, then the
    // folder line done once more (each folder it enters left again).
    std::vector<std::string> folders;
    int depth = 0;
    for (const std::string& line : server.lines(1)) {
      if (line.starts_with("STOR ")) {
        EXPECT_EQ(line.substr(0, 16), "STOR C/DATA/.a.t") << line;
        break;
      }
      if (line.starts_with("CWD /")) {
        folders.push_back(line);
        depth = 0;
      } else if (line.starts_with("CWD ")) {
        ++depth;
      } else if (line == "CDUP") {
        --depth;
      }
    }
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.back(), "CWD /repo") << ::testing::PrintToString(server.lines(1));
    EXPECT_EQ(depth, 0) << ::testing::PrintToString(server.lines(1));
    ftp().Quit();
  }
}

// A restore whose data connection is cut half way goes on once, by itself, from the last byte
// that arrived; nothing of it is left beside the file.
TEST_F(BatchScriptTest, ARestoreCutHalfWayIsResumedOnce) {
  ProgramSettings().cTransferMode = TM_BINARY;
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  server_.setDefault("SIZE", Reply::line("213 1000"));
  server_.setDefault("MDTM", Reply::line("213 20250102030405"));
  server_.setDefault("REST", Reply::line("350 Restarting"));
  server_.expect("RETR", Reply::retrieve(bytes, {.dropAfter = 400, .reset = true}));
  // Asked again from a little before the cut, to compare with the partial's tail.
  server_.expect("RETR", Reply::retrieve(bytes.substr(200)));
  LUMBREL_FILETIME t = FileTimeFromUnix(1234567890, 0);
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\r.bin", 1, 1000, &t), 0);
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf r.bin\n", BATCH_RESTORE), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_TRUE(ReadFile(local_ / "r.bin") == bytes);
  const std::vector<std::string> lines = server_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REST 200"), lines.end())
      << ::testing::PrintToString(lines);
  for (const auto& e : fs::directory_iterator(local_))
    EXPECT_EQ(e.path().filename(), "r.bin") << "left beside it: " << e.path();
}

// A text transfer is not held to the recorded size: the server sends its LF line ends as
// CR LF, and the copy is still the file that was backed up.
TEST_F(BatchScriptTest, TextRestoreIsNotHeldToTheRecordedSize) {
  ProgramSettings().cTransferMode = TM_ASCII;
  server_.setDefault("RETR", Reply::retrieve("a\r\nb\r\n"));
  const FILETIME64 stamp = FileTimeFromUnix(1234567890, 0);
  LUMBREL_FILETIME t = stamp;
  // The recorded 4 bytes are those of "a\nb\n", while 6 arrive as "a\r\nb\r\n". In a text transfer
  // that difference must not count as an error, and the CR LF ends stay in the restored file.
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\t.txt", 1, 4, &t), 0);
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf t.txt\n", BATCH_RESTORE), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_EQ(ReadFile(local_ / "t.txt"), "a\r\nb\r\n");
}

// two.txt is never created, so the batch fails on its second file and asks. The answer false
// cancels, and three.txt, which does exist, is not sent.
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
  // A nonzero result means that the entry was found. Its size of 1 is the length of one.txt, so
  // the work done before the cancel was recorded on disk.
  EXPECT_NE(CacheDLL_fGetSizeAndTime("C:\\one.txt", &size, &time), 0);
  EXPECT_EQ(size, 1u);
}

TEST_F(BatchScriptTest, CancelledTypeQuestionSkipsBackupSilentlyAndPromptsOnRestore) {
  ProgramSettings().cTransferMode = TM_PROMPT;
  WriteFile(local_ / "a.txt", "a");
  WriteFile(local_ / "b.txt", "b");
  // One answer per question: the first is cancelled, which skips a.txt, and the second sends b.txt
  // as text.
  host_.transferModes = {std::nullopt, 'A'};
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(host_.transferModeFiles, (std::vector<std::string>{"C/a.txt", "C/b.txt"}));
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/b.txt"});
  // The skipped file leaves no prompt and no message; the exit code is the only sign that the
  // backup is incomplete.
  EXPECT_TRUE(batch_.prompts.empty());
  EXPECT_TRUE(batch_.messages.empty());
  // The answer given for one file must not replace the setting, or later files would no longer be
  // asked about.
  EXPECT_EQ(ProgramSettings().cTransferMode, TM_PROMPT);

  // On a restore the cancelled question ends in the same prompt as a missing remote file, although
  // no RETR was sent. The local file stays as it was.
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
  // Making C succeeds by the default reply and only entering it fails. The batch then can't create
  // DATA below it and ends before the file line.
  server_.expectLine("CWD C", Reply::line("550 No access"));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\DATA\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{"Error changing dirs to C on remote host"});
  EXPECT_TRUE(Commands({"STOR"}).empty());
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

TEST_F(BatchScriptTest, LocalFolderThatCannotBeMadeStopsTheRestore) {
  // Drive C is mapped to a regular file, so no folder can be made below it. The system's answer is
  // ENOTDIR, 20 on Linux, which the message shows as 0x14.
  WriteFile(dir_ / "plainfile", "x");
  MapDrive('C', dir_ / "plainfile");
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\SUB\nf a.txt\nf b.txt\n", BATCH_RESTORE), BATCH_EXIT_FILES);
  EXPECT_EQ(batch_.messages, std::vector<std::string>{"Error 0x14 creating dir " +
                                                      (dir_ / "plainfile" / "SUB").string()});
  EXPECT_TRUE(Commands({"RETR"}).empty());
}

TEST_F(BatchScriptTest, CacheThatRefusesEntriesIsReported) {
  WriteFile(dir_ / "plainfile", "x");
  // The cache folder would lie below a regular file and can't be created, so both adding an entry
  // and writing the cache fail while the upload itself succeeds.
  setenv("LUMBREL_DIR", (dir_ / "plainfile" / "cache").c_str(), 1);
  WriteFile(local_ / "a.txt", "a");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_FILES);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/a.txt"});
  const std::string list = ListPath("BACKLIST.DAT").string();
  EXPECT_EQ(batch_.messages,
            (std::vector<std::string>{"Error adding " + (local_ / "a.txt").string() + " to cache",
                                      "Error flushing Lumbrel.",
                                      "The list file " + list + " is kept for another run."}));
  // Nothing of this batch was recorded: deleting the list would lose the only record of it.
  EXPECT_TRUE(fs::exists(list));
}

// The disk of the cache fills while the batch runs: its entries cannot be committed, and the
// list file is all that is left to run the batch again.
TEST_F(BatchScriptTest, CacheCommitOnAFullDiskKeepsTheListFile) {
  // Mounted where the cache is kept, so that filling it affects the cache and leaves the local
  // files and the list file alone.
  batchtest::SmallTmpfs disk(dir_ / "lumbrel", 512);
  if (!disk.mounted()) GTEST_SKIP() << "no small tmpfs can be mounted here";
  WriteFile(local_ / "a.txt", "a");
  WriteFile(local_ / "b.txt", "b");
  bool filled = false;
  // Waits until the progress text names b.txt, by which time a.txt has been handled, and fills the
  // disk then. The cache works at the start and fails only at the commit. The flag makes sure that
  // the disk is filled once.
  host_.onPump = [&] {
    if (filled || host_.progressActivities.empty() ||
        host_.progressActivities.back().find("b.txt") == std::string::npos)
      return;
    filled = true;
    disk.Fill();
  };
  const int exit = Run("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\n", BATCH_BACKUP);
  // The callback refers to local variables of this test, while host_ outlives them, so it must not
  // stay in place.
  host_.onPump = nullptr;
  // If the callback never matched, the disk would have stayed usable and the checks below would
  // say nothing about a full one.
  EXPECT_TRUE(filled);
  EXPECT_EQ(Commands({"STOR"}).size(), 2u);
  EXPECT_EQ(exit, BATCH_EXIT_FILES);
  const std::string list = ListPath("BACKLIST.DAT").string();
  EXPECT_TRUE(fs::exists(list));
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_EQ(batch_.messages.back(), "The list file " + list + " is kept for another run.");
  // The cache is closed first because a file system with open files can't be unmounted normally.
  CacheDLL_fCloseCache();
  disk.Unmount();
}

// What killed restores recorded as theirs goes, in any folder and of any file; files that only
// look like their temporaries are the user's and stay.
TEST_F(BatchScriptTest, RestoreRemovesWhatKilledRestoresRecordedAndNothingElse) {
  server_.setDefault("RETR", Reply::retrieve("new"));
  const fs::path sub = local_ / "SUB";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(sub);
  fs::create_directories(elsewhere);
  auto make = [](const fs::path& path, std::int64_t mtime) {
    WriteFile(path, "left over");
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  const std::int64_t now = std::time(nullptr);
  // Left by killed restores, and recorded by them; the engine's partial and temporary of a
  // recorded name go with it.
  const fs::path recorded[] = {local_ / ".big.iso.0123456789ab.tmp", sub / ".x.000000000001.tmp",
                               elsewhere / ".c.txt.ferrow-restore"};
  const fs::path derived[] = {elsewhere / "..c.txt.ferrow-restore.0123456789abcdef.part",
                              elsewhere / "..c.txt.ferrow-restore.0123456789ab.tmp"};
  std::string record;
  for (const fs::path& p : recorded) {
    make(p, now - 3600);
    record += p.string() + "\n";
  }
  for (const fs::path& p : derived) make(p, now - 3600);
  // Not ours to take: the user's files of the same look, one written while this batch runs.
  const fs::path kept[] = {local_ / ".notes.txt.0123456789ab.tmp",
                           local_ / ".big.iso.notourstmp12.tmp", local_ / ".d.txt.ferrow-restore",
                           sub / ".y.000000000002.tmp",
                           elsewhere / "..d.txt.ferrow-restore.0123456789abcdef.part"};
  for (const fs::path& p : kept) make(p, now - 3600);
  make(sub / ".late.000000000003.tmp", now + 3600);
  record += (sub / ".late.000000000003.tmp").string() + "\n";
  // One that a running restore holds.
  std::string held;
  int fd = plat::OpenTempBeside((local_ / "busy.txt").string(), 0600, &held);
  ASSERT_GE(fd, 0);
  make(held, now - 3600);
  record += held + "\n";
  WriteFile(dir_ / "prog" / "Restores.lst", record);

  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf a.txt\nd C:\\SUB\nf b.txt\n", BATCH_RESTORE),
            BATCH_EXIT_FILES);  // no cache entries
  EXPECT_EQ(ReadFile(local_ / "a.txt"), "new");
  EXPECT_EQ(ReadFile(sub / "b.txt"), "new");
  for (const fs::path& p : recorded) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : derived) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(sub / ".late.000000000003.tmp"));
  EXPECT_TRUE(fs::exists(held));
  // The record keeps what is still there, nothing of this run.
  const std::string after = ReadFile(dir_ / "prog" / "Restores.lst");
  EXPECT_EQ(after, (sub / ".late.000000000003.tmp").string() + "\n" + held + "\n");
  plat::DiscardTempFile(fd, held);
}

// x.txt stands in the list twice but is expected once: its first line comes before any folder. The
// last line has no line end and is passed over even though y.txt exists.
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
  // The leading slash is dropped because the remote folders are made relative to ROOT.
  const std::string below = operand.substr(1);
  std::vector<std::string> expected = {"MKD repo", "CWD repo", "MKD ROOT", "CWD ROOT"};
  // Adds one MKD for each level above the last. For "tmp/t/linux/docs" that is tmp, tmp/t and
  // tmp/t/linux; the full path follows after the loop. One CDUP is enough at the end, since only
  // ROOT was entered.
  for (std::size_t cut = below.find('/'); cut != std::string::npos; cut = below.find('/', cut + 1))
    expected.push_back("MKD " + below.substr(0, cut));
  expected.push_back("MKD " + below);
  expected.push_back("CDUP");
  expected.push_back("STOR ROOT/" + below + "/l.txt");
  EXPECT_EQ(Commands({"MKD", "CWD", "CDUP", "STOR"}), expected);
}

TEST_F(BatchScriptTest, RepositoryPathFailureStopsBeforeAnyLine) {
  // A refused MKD alone is no failure, since the folder may exist. Entering it has to fail as well
  // before the batch gives up.
  server_.expectLine("MKD repo", Reply::line("550 No"));
  server_.expectLine("CWD repo", Reply::line("550 No"));
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP), BATCH_EXIT_NO_RUN)
      << ::testing::PrintToString(server_.lines());
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_EQ(batch_.messages.back(), "Error creating/changing to dir repo on remote host");
  EXPECT_TRUE(Commands({"STOR"}).empty());
  // The session was connected, and the list file is deleted although none of its lines ran.
  // NoConnectionKeepsTheListFile shows the other outcome.
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
}

// The connection lost on the way to the repository (a 421 in place of the reply to its MKD or
// CWD) is made again once and the run goes on there; lost once more, the run could not start
// and the list file stays for the next one.
TEST_F(BatchScriptTest, AConnectionLostOnTheWayToTheRepositoryIsMadeAgainOnce) {
  for (const int losses : {1, 2}) {
    SCOPED_TRACE(losses);
    ScriptedFtpServer server;
    server.setDefault("MKD", Reply::line("257 Created"));
    server.setDefault("STOR", Reply::store());
    server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server.setDefault("RNTO", Reply::line("250 Renamed"));
    for (int i = 0; i < losses; ++i) server.expectLine("CWD repo", Reply::line("421 Bye").close());
    SetValidOem(server.port(), "user", "pass", kRepo);
    WriteFile(local_ / "a.txt", "a");
    batch_ = batchtest::RecordingBatchHost{};
    session_ = std::make_unique<CFtpSession>(host_);
    const int exit = Run("BACKLIST.DAT", "d C:\\\nf a.txt\n", BATCH_BACKUP);
    if (losses == 1) {
      EXPECT_EQ(exit, BATCH_EXIT_OK) << ::testing::PrintToString(batch_.messages);
      EXPECT_EQ(server.connectionCount(), 2);
      EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
      bool stored = false;
      for (const std::string& line : server.lines(1)) stored |= line.starts_with("STOR C/");
      EXPECT_TRUE(stored) << ::testing::PrintToString(server.lines(1));
    } else {
      EXPECT_EQ(exit, BATCH_EXIT_NO_RUN);
      EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));
      ASSERT_FALSE(batch_.messages.empty());
      EXPECT_NE(batch_.messages.back().find("is kept for another run"), std::string::npos)
          << ::testing::PrintToString(batch_.messages);
    }
    ftp().Quit();
    fs::remove(ListPath("BACKLIST.DAT"));
  }
}

// The restore list is left on disk untouched, so it is still there for a later run.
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
  // The connection is refused at once, so the test doesn't depend on a time limit.
  SetOem("FTPPort", "1");  // nothing listens there
  WriteList("BACKLIST.DAT", "d C:\\\n");
  EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_NO_RUN);
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_EQ(batch_.messages.back(),
            "Backup Can Not Continue, Unable to Connected to Remote System");
  // The message gives no reason; the one the connection attempt found goes with it.
  EXPECT_EQ(batch_.reasons, std::vector<std::string>{"Connection refused"});
  // Nothing was sent, so the list must survive for another try, and no cache file may appear
  // either.
  EXPECT_TRUE(fs::exists(ListPath("BACKLIST.DAT")));
  EXPECT_FALSE(fs::exists(dir_ / "lumbrel" / "lumbrel.db"));
}

struct OemCase {
  const char* value;
  const char* data;  // nullptr: the value is removed
  const char* named;
};

class OemValidationTest : public BatchScriptTest, public ::testing::WithParamInterface<OemCase> {};

// Checks that validation comes before the network: the server sees no connection, and the list
// file is still there afterwards.
TEST_P(OemValidationTest, FirstBadValueIsNamedAndNothingConnects) {
  const OemCase& c = GetParam();
  // A removed value and an empty one are different inputs: the repository path may be missing, as
  // MinimalKeyWorksInTheLoginDirectory shows, but an empty one is refused.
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

// Both values are bad, yet only FTPPW is reported. It is therefore checked before FTPInUse, and
// checking ends at the first bad value.
TEST_F(BatchScriptTest, ValuesAreCheckedInTheirOrder) {
  SetOem("FTPInUse", "0");
  SetOem("FTPPW", "");
  EXPECT_FALSE(ValidateOemSettings(LoadOemSettings(), batch_));
  EXPECT_EQ(batch_.messages.size(), 1u);
  EXPECT_NE(batch_.messages[0].find(" FTPPW "), std::string::npos);
}

// The four removed values are optional. A missing repository path becomes ".", the folder the
// login lands in, and a missing title becomes the program's own name.
TEST_F(BatchScriptTest, MinimalKeyWorksInTheLoginDirectory) {
  for (const char* v : {"FTPTitle", "FTPPort", "FTPUseFW", "FTPRepositoryPath"})
    plat::TheRegistry().DeleteValue(plat::RegistryRoot::CurrentUser, kOemKey, v);
  OEM_SETTINGS oem = LoadOemSettings();
  EXPECT_EQ(oem.strRepositoryPath, ".");
  EXPECT_EQ(oem.strTitle, "Ferrow");
  EXPECT_TRUE(ValidateOemSettings(oem, batch_));
}

// Unlike a batch, this mode enters the whole path with a single CWD and creates nothing. The
// backslashes of the setting are sent as '/'.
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
  // An empty value is refused although a missing one is accepted, so clearing this setting isn't
  // the same as removing it.
  SetOem("FTPUseFW", "");
  RepositoryMode(ftp(), batch_);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(server_.connectionCount(), 0);
  EXPECT_EQ(batch_.messages.size(), 1u);
}

// The letter of a drive keeps its case in the remote name, a trailing separator is dropped, and a
// Linux path goes below ROOT. An operand with neither a drive nor a leading slash gives an empty
// string.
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
  // Only C has a folder of its own. D falls back to "/", which shows below that joining it with
  // d.txt doesn't double the slash.
  auto root = [](char letter) { return letter == 'C' ? std::string("/srv/c") : std::string("/"); };
  const std::vector<LIST_ITEM> items = ReadListFile(
      "f early\r\nd C:\\DATA\\\r\nf a b.txt\r\nf sub\\x\n# note\nd xy\nf lost\n"
      "d /home/ann\nf l.txt\nd D:\nf d.txt\nf unterminated",
      root);
  // Of the twelve lines three give no item: "f early" has no folder yet, "# note" is of another
  // kind, and the last one isn't terminated. A bad folder and the file under it do give items, so
  // that the batch can report them.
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
  // "D:" without a backslash means the root of the drive, so nothing is left below it.
  EXPECT_EQ(items[7].below, "");
  EXPECT_EQ(items[8].localPath, "/d.txt");
  EXPECT_EQ(items[8].cacheName, "D:\\d.txt");
}

}  // namespace

namespace {

// A restore into a folder whose path is near the system's limit: the temporaries of the
// batch and of the download must fit wherever the file itself fits.
TEST_F(BatchScriptTest, RestoreToAPathNearTheLengthLimit) {
  server_.setDefault("RETR", Reply::retrieve("new"));
  std::string dos = "C:";
  fs::path folder = local_;
  const std::string level(200, 'd');
  // Adds levels of 200 characters, 201 with the separator, for as long as the path stays under
  // 4000. The operand for the list file grows in step, so that both name the same folder.
  while (folder.string().size() + level.size() + 1 < 4000) {
    folder /= level;
    dos += "\\" + level;
  }
  // Pads the whole path to exactly 4090 characters, with 1 taken off for the separator: after a
  // folder of 3900 the name has 4090 - 3900 - 1 = 189. Linux allows 4095 characters in a path and
  // usually 255 in a name, so a temporary name noticeably longer than the file's own wouldn't fit.
  std::string name(4090 - folder.string().size() - 1, 'f');
  ASSERT_LE(name.size(), 255u);
  const fs::path target = folder / name;
  ASSERT_EQ(target.string().size(), 4090u);
  fs::create_directories(folder);
  WriteFile(target, "old");
  LUMBREL_FILETIME t = 1;
  // The recorded size of 3 matches "new", so the restore can end without a complaint about the
  // cache.
  ASSERT_NE(CacheDLL_fInsertEntry((dos + "\\" + name).c_str(), 1, 3, &t), 0);
  EXPECT_EQ(Run("Restlist.DAT", "d " + dos + "\nf " + name + "\n", BATCH_RESTORE), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts) << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(ReadFile(target), "new");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary stayed beside the file";
}

}  // namespace

namespace {

// A name is every byte of its line but the line end: blanks and tabs at its end are part of
// it, in a backup and a restore, with LF and CR LF line ends alike.
TEST_F(BatchScriptTest, NamesKeepTheirTrailingBlanks) {
  WriteFile(local_ / "x.txt", "without the blank");
  WriteFile(local_ / "x.txt ", "with one blank");
  WriteFile(local_ / "y.txt\t", "with a tab");
  WriteFile(local_ / "z.txt  ", "with two blanks");
  EXPECT_EQ(Run("BACKLIST.DAT", "d C:\\\nf x.txt \nf y.txt\t\r\nf z.txt  \r\n", BATCH_BACKUP),
            BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_EQ(Commands({"STOR"}),
            (std::vector<std::string>{"STOR C/x.txt ", "STOR C/y.txt\t", "STOR C/z.txt  "}));
  std::vector<std::string> uploads;
  for (const auto& record : server_.dataConnections())
    if (record.command.rfind("STOR ", 0) == 0) uploads.push_back(record.received);
  EXPECT_EQ(uploads, (std::vector<std::string>{"with one blank", "with a tab", "with two blanks"}));

  server_.expectLine("RETR C/r.txt ", Reply::retrieve("restored"));
  EXPECT_EQ(Run("Restlist.DAT", "d C:\\\nf r.txt \r\n", BATCH_RESTORE), BATCH_EXIT_FILES)
      << ::testing::PrintToString(batch_.prompts);  // no cache entry for it
  EXPECT_EQ(ReadFile(local_ / "r.txt "), "restored");
  EXPECT_FALSE(fs::exists(local_ / "r.txt"));
}

// The list file cannot be found because the machine settings do not name the program folder:
// the message says what is wrong with which file.
TEST_F(BatchScriptTest, MachineSettingsThatNameNoProgramFolderAreNamed) {
  const fs::path machine = dir_ / "registry" / "system.reg";
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::string says;
  };
  const std::string file = machine.string();
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kAppPathsKey;
  const Case cases[] = {
      {"", file + " is empty"},
      {"\x7f\x45LF garbage\n\x01\x02", file + " is not a registry file"},
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Path\"=\"/x/\"\n",
       file + " has no key " + key},
      {"REGEDIT4\n\n[" + key + "]\n\"Other\"=\"1\"\n", file + " has no \"Path\" value in " + key},
      {"REGEDIT4\n\n[" + key + "]\n\"Path\"=\"" + (dir_ / "nowhere").string() + "/\"\n",
       "the program folder " + (dir_ / "nowhere").string() + "/ named by \"Path\" in " + file +
           " does not exist"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(machine, ec);
    if (c.text) WriteFile(machine, *c.text);
    ProgramSettings().strProgramDir.clear();
    LoadProgramSettings();
    UseDefaultProgramDir();
    batch_.messages.clear();
    EXPECT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_NO_RUN);
    ASSERT_EQ(batch_.messages.size(), 1u) << ::testing::PrintToString(batch_.messages);
    EXPECT_NE(batch_.messages[0].find(c.says), std::string::npos)
        << batch_.messages[0] << "\nwanted: " << c.says;
    EXPECT_EQ(batch_.messages[0].find("couldn't find BACKLIST.DAT"), std::string::npos)
        << batch_.messages[0];
  }
  unsetenv("XDG_DATA_HOME");
}

// A restored file that is not there any more gets the mode the backup recorded, or a private
// one when none was recorded; never what the umask would give a new file.
TEST_F(BatchScriptTest, ARestoredFileThatWasGoneGetsItsRecordedModeOrAPrivateOne) {
  ProgramSettings().cTransferMode = TM_BINARY;
  WriteFile(local_ / "secret.txt", "s");
  WriteFile(local_ / "group.txt", "g");
  ASSERT_EQ(::chmod((local_ / "secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((local_ / "group.txt").c_str(), 0640), 0);
  ASSERT_EQ(Run("BACKLIST.DAT", "d C:\\\nf secret.txt\nf group.txt\n", BATCH_BACKUP),
            BATCH_EXIT_OK);
  for (const char* name : {"secret.txt", "group.txt"}) fs::remove(local_ / name);
  LUMBREL_FILETIME t = FileTimeFromUnix(1234567890, 0);
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\unknown.txt", 1, 1, &t), 0);  // a mode it never had
  server_.setDefault("RETR", Reply::retrieve("r"));
  const mode_t mask = ::umask(022);
  const int exit =
      Run("Restlist.DAT", "d C:\\\nf secret.txt\nf group.txt\nf unknown.txt\n", BATCH_RESTORE);
  ::umask(mask);
  EXPECT_EQ(exit, BATCH_EXIT_OK) << ::testing::PrintToString(batch_.prompts);
  for (auto [name, mode] : {std::pair<const char*, mode_t>{"secret.txt", 0600},
                            {"group.txt", 0640},
                            {"unknown.txt", 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat((local_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// Another backup writes the same cache while this one runs: neither waits for the other per
// file, and every entry is kept.
TEST_F(BatchScriptTest, ABackupBesideAnotherWriterOfTheCacheKeepsItsEntries) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(local_ / name, name);
  LUMBREL_FILETIME t = 1;
  ASSERT_NE(CacheDLL_fInsertEntry("C:\\before.txt", 1, 1, &t), 0);  // the database exists
  ASSERT_NE(CacheDLL_fWriteCacheFile(), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "lumbrel" / "lumbrel.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "INSERT OR REPLACE INTO cache_entries (path, kind, size, filetime)"
                         " VALUES (X'433A5C6F746865722E747874', 1, 5, 7)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  bool released = false;
  host_.onPump = [&] {
    // The other writer finishes while this batch's last file is on its way.
    if (released || host_.progressActivities.empty() ||
        host_.progressActivities.back().find("b.txt") == std::string::npos)
      return;
    released = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  const int exit = Run("BACKLIST.DAT", "d C:\\\nf a.txt\nf b.txt\n", BATCH_BACKUP);
  host_.onPump = nullptr;
  sqlite3_close(other);
  EXPECT_TRUE(released);
  EXPECT_EQ(exit, BATCH_EXIT_OK) << ::testing::PrintToString(batch_.messages);
  EXPECT_TRUE(batch_.messages.empty()) << ::testing::PrintToString(batch_.messages);
  EXPECT_FALSE(fs::exists(ListPath("BACKLIST.DAT")));
  CacheDLL_fCloseCache();
  unsigned long size = 0;
  for (const char* name : {"C:\\a.txt", "C:\\b.txt", "C:\\other.txt", "C:\\before.txt"})
    EXPECT_NE(CacheDLL_fGetSizeAndTime(name, &size, &t), 0) << name;
}

// A program folder that cannot be written: the list file cannot be deleted, the run says so
// and does not end as if all were done.
TEST_F(BatchScriptTest, AListFileThatCannotBeDeletedIsSaid) {
  const fs::path prog = dir_ / "prog";
  WriteFile(local_ / "a.txt", "a");
  const std::string list = ListPath("BACKLIST.DAT").string();
  const std::string text = "d C:\\\nf a.txt\n";
  // As root a folder's mode stops nobody: a file system mounted read-only does.
  batchtest::SmallTmpfs disk(prog, 64);
  if (!disk.mounted()) GTEST_SKIP() << "no small tmpfs can be mounted here";
  fs::create_directories(prog / "Cache");
  WriteList("BACKLIST.DAT", text);
  ASSERT_EQ(::mount("tmpfs", prog.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const int exit = RunBatch(ftp(), batch_, LoadOemSettings(), list, BATCH_BACKUP);
  EXPECT_EQ(Commands({"STOR"}), std::vector<std::string>{"STOR C/a.txt"});
  EXPECT_EQ(exit, BATCH_EXIT_FILES);
  EXPECT_TRUE(fs::exists(list));
  ASSERT_FALSE(batch_.messages.empty());
  EXPECT_NE(batch_.messages.back().find(list), std::string::npos)
      << ::testing::PrintToString(batch_.messages);
  EXPECT_NE(batch_.messages.back().find("Read-only file system"), std::string::npos)
      << ::testing::PrintToString(batch_.messages);
  ::mount("tmpfs", prog.c_str(), "tmpfs", MS_REMOUNT, nullptr);
}

}  // namespace

namespace {

// How the control connection is lost in the middle of a list.
struct LostCase {
  const char* name;
  const char* verb;  // the command whose reply never comes
  int nth;           // its nth use (from 1) loses the connection
  Reply reply;
};

class LostConnectionTest : public BatchScriptTest, public ::testing::WithParamInterface<LostCase> {
 protected:
  // The nth use of the case's verb ends the connection; every other one is answered as usual.
  void Script(const Reply& usual) {
    const LostCase& c = GetParam();
    for (int i = 1; i < c.nth; ++i) server_.expect(c.verb, usual);
    server_.expect(c.verb, c.reply);
  }
  static Reply Usual(const std::string& verb) {
    if (verb == "MKD") return Reply::line("257 Created");
    if (verb == "CDUP") return Reply::line("250 OK");
    return Reply::store();
  }
  std::vector<std::string> Uploads() const {
    std::vector<std::string> uploads;
    for (const auto& record : server_.dataConnections())
      if (record.command.rfind("STOR ", 0) == 0 && record.received != "")
        uploads.push_back(record.received);
    std::sort(uploads.begin(), uploads.end());
    return uploads;
  }
  void WriteFiles() {
    for (const char* name : {"a.txt", "b.txt"}) WriteFile(local_ / name, name);
    WriteFile(local_ / "D" / "c.txt", "c.txt");
    WriteFile(local_ / "D" / "d.txt", "d.txt");
  }
  static constexpr const char* kList = "d C:\\\nf a.txt\nf b.txt\nd C:\\D\nf c.txt\nf d.txt\n";
};

// Whatever ends the connection (a reset, a 421, a plain close), in a file or in a folder
// line, the batch makes it again once and goes on: every file is backed up.
TEST_P(LostConnectionTest, IsMadeAgainAndEveryFileIsBackedUp) {
  WriteFiles();
  Script(Usual(GetParam().verb));
  EXPECT_EQ(Run("BACKLIST.DAT", kList, BATCH_BACKUP), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.prompts) << ::testing::PrintToString(batch_.messages);
  EXPECT_TRUE(batch_.prompts.empty()) << ::testing::PrintToString(batch_.prompts);
  EXPECT_EQ(server_.connectionCount(), 2);
  EXPECT_EQ(Uploads(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  for (const std::string& line : server_.lines(1))
    EXPECT_EQ(line.find("ROOT"), std::string::npos) << line;
}

// The connection cannot be made again: every file not done is named with the cause, the one
// in flight and those of later folder lines too; nothing else is tried on the dead session.
TEST_P(LostConnectionTest, CannotBeMadeAgainAndEveryFileNotDoneIsNamed) {
  WriteFiles();
  server_.queueGreeting(Reply::line("220 Scripted server ready"));
  for (int i = 0; i < 4; ++i) server_.queueGreeting(Reply().close());
  Script(Usual(GetParam().verb));
  EXPECT_EQ(Run("BACKLIST.DAT", kList, BATCH_BACKUP), BATCH_EXIT_FILES);
  const std::vector<std::string> done = Uploads();
  std::vector<std::string> named;
  for (const std::string& prompt : batch_.prompts) {
    for (std::string file : {"a.txt", "b.txt", "D/c.txt", "D/d.txt"}) {
      const std::string head = "Unable to backup " + (local_ / file).string() + ": ";
      if (prompt.rfind(head, 0) != 0) continue;
      named.push_back(file);
      const std::string cause = prompt.substr(head.size());
      EXPECT_FALSE(cause.empty()) << prompt;
      // Not a command sent on the dead connection.
      for (const char* verb : {" To EPSV", " To PASV", " To PORT", " To EPRT"})
        EXPECT_EQ(cause.find(verb), std::string::npos) << prompt;
      EXPECT_EQ(cause.find("226"), std::string::npos) << prompt;
    }
  }
  // Each file either arrived or is named, never both, never neither.
  std::vector<std::string> all = done;
  for (std::string& file : named) all.push_back(file.substr(file.rfind('/') + 1));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}))
      << ::testing::PrintToString(batch_.prompts) << ::testing::PrintToString(batch_.messages);
  EXPECT_EQ(named.size() + done.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LostConnectionTest,
    ::testing::Values(LostCase{"ResetInAFile", "STOR", 2, Reply().close(true)},
                      LostCase{"ClosedInAFile", "STOR", 2, Reply().close()},
                      LostCase{"GoodbyeInAFile", "STOR", 2,
                               Reply::line("421 Service not available, closing.").close()},
                      LostCase{"ResetInTheLastFile", "STOR", 4, Reply().close(true)},
                      LostCase{"ResetInAFolderLine", "MKD", 3, Reply().close(true)},
                      LostCase{"ResetAfterAFolderLine", "CDUP", 1, Reply().close(true)}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A restore whose connection is lost: made again, the file fetched again; where it cannot be
// made again, every file not done is named with the cause, not as missing on the server.
TEST_F(BatchScriptTest, ARestoreGoesOnAfterALostConnectionOrNamesTheCause) {
  ProgramSettings().cTransferMode = TM_BINARY;
  server_.expect("RETR", Reply::retrieve("a"));
  server_.expect("RETR", Reply().close(true));
  server_.setDefault("RETR", Reply::retrieve("x"));
  const std::string list = "d C:\\\nf a.txt\nf b.txt\nd C:\\D\nf c.txt\n";
  EXPECT_EQ(Run("Restlist.DAT", list, BATCH_RESTORE), BATCH_EXIT_FILES);  // no cache entries
  EXPECT_EQ(ReadFile(local_ / "b.txt"), "x");
  EXPECT_EQ(ReadFile(local_ / "D" / "c.txt"), "x");
  for (const std::string& prompt : batch_.prompts)
    EXPECT_EQ(prompt.find("Error Restoring"), std::string::npos) << prompt;

  server_.expect("RETR", Reply::retrieve("a"));
  server_.expect("RETR", Reply().close(true));
  server_.queueGreeting(Reply::line("220 Scripted server ready"));
  for (int i = 0; i < 4; ++i) server_.queueGreeting(Reply().close());
  batch_.prompts.clear();
  fs::remove(local_ / "b.txt");
  fs::remove(local_ / "D" / "c.txt");
  EXPECT_EQ(Run("Restlist.DAT", list, BATCH_RESTORE), BATCH_EXIT_FILES);
  std::vector<std::string> named;
  for (const std::string& prompt : batch_.prompts) {
    EXPECT_EQ(prompt.find("was not found"), std::string::npos) << prompt;
    for (std::string file : {"b.txt", "D/c.txt"})
      if (prompt.rfind("Error Restoring " + (local_ / file).string() + " from ", 0) == 0)
        named.push_back(file);
  }
  EXPECT_EQ(named, (std::vector<std::string>{"b.txt", "D/c.txt"}))
      << ::testing::PrintToString(batch_.prompts);
  EXPECT_FALSE(fs::exists(local_ / "b.txt"));
}

}  // namespace
