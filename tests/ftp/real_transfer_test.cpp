// Transfers and remote commands against pyftpdlib and vsftpd on loopback: listings, downloads
// and uploads checked byte for byte, appends, the folder and file commands, aborts and a data
// connection that goes away half way.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"

namespace {

using testsupport::RealServerParamTest;
using testsupport::ServerKind;
namespace fs = std::filesystem;

// Written over the local target before a download. Its 19 bytes must be gone after a success and
// still be there, unchanged, after an abort or a dropped connection.
const std::string kOld = "old local contents\n";

// mt19937 gives the same sequence for the same seed, so a failing run can be repeated with
// identical bytes. Each byte is the low 8 bits of one output, so zeros, CR and LF turn up too and
// would expose any translation in binary mode.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Each test starts logged in, with the upload folder as the current remote folder, so bare remote
// names resolve there. The server's own disk is reached through Remote(), the local folder through
// Local().
class RealTransferTest : public RealServerParamTest, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    RealServerParamTest::SetUp();
    // This return leaves SetUp only, so each test body checks server_ again before it calls
    // server().
    if (!server_) return;
    const std::string host = "127.0.0.1:" + std::to_string(server().port());
    ASSERT_EQ(ftp().ConnectSequence(host, server().user(), server().password()), 0)
        << ftp().m_szLastError;
    ASSERT_EQ(ftp().ChangeDir(server().uploadDir()), 2) << ftp().m_szReply;
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    TearDownEnv();
  }

  // Path below the upload folder, relative to the server's root.
  std::string Remote(const std::string& name) {
    // An upload folder of "/" becomes "" and the name stays bare; "/upload" gives "upload/name".
    // substr(1) throws on an empty string, so uploadDir() must hold at least the slash.
    std::string dir = server().uploadDir().substr(1);
    return dir.empty() ? name : dir + "/" + name;
  }
  std::string Local(const std::string& name) { return (dir_ / name).string(); }
  void WriteLocal(const std::string& name, const std::string& bytes) {
    enginetest::WriteBytes(dir_ / name, bytes);
  }
  std::string ReadLocal(const std::string& name) { return enginetest::ReadBytes(dir_ / name); }
  int Leftovers() { return enginetest::TempFilesIn(dir_); }
  // An error reply left unread by an earlier command would be taken for the answer to NOOP and
  // make this false.
  bool InSync() { return ftp().Command(ftp().m_sockCtrl, "NOOP") == 2; }
};

TEST_P(RealTransferTest, ListsAndDownloadsByteForByte) {
  if (!server_) return;
  const std::string random = RandomBytes(5 << 20, 1);
  server().writeFile(Remote("rand.bin"), random);
  server().writeFile(Remote("empty"), "");
  server().writeFile(Remote("text.txt"), "one\ntwo\n");

  EXPECT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", Local("listing"), 'A'), 2);
  const std::string listing = ReadLocal("listing");
  for (const char* name : {"rand.bin", "empty", "text.txt"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;

  ProgramSettings().cTransferMode = 'I';
  WriteLocal("rand.bin", kOld);
  EXPECT_EQ(ftp().RetrieveFile("rand.bin", Local("rand.bin")), 2) << ftp().m_szReply;
  EXPECT_TRUE(ReadLocal("rand.bin") == random);
  // With an empty file no data arrives to overwrite anything, so a target that was not replaced
  // would still show 19 bytes instead of 0.
  WriteLocal("empty", kOld);
  EXPECT_EQ(ftp().RetrieveFile("empty", Local("empty")), 2);
  EXPECT_EQ(fs::file_size(Local("empty")), 0u);

  ProgramSettings().cTransferMode = 'A';
  EXPECT_EQ(ftp().RetrieveFile("text.txt", Local("text.txt")), 2);
  // Servers differ in whether ASCII mode turns line ends into CR LF; either way the bytes
  // the server sent are stored unchanged.
  const std::string text = ReadLocal("text.txt");
  EXPECT_TRUE(text == "one\ntwo\n" || text == "one\r\ntwo\r\n") << text;
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_TRUE(InSync());
}

TEST_P(RealTransferTest, UploadsAndAppendsByteForByte) {
  if (!server_) return;
  // The shift binds tighter than the |, and the low 20 bits of 6 << 20 are zero, so this is
  // 6291456 + 123 = 6291579 bytes. The odd size makes the last block a short one.
  const std::string random = RandomBytes(6 << 20 | 123, 2);
  WriteLocal("up.bin", random);
  ProgramSettings().cTransferMode = 'I';
  EXPECT_EQ(ftp().StoreFile(Local("up.bin"), "up.bin"), 1) << ftp().m_szReply;
  EXPECT_TRUE(server().readFile(Remote("up.bin")) == random);

  WriteLocal("empty", "");
  EXPECT_EQ(ftp().StoreFile(Local("empty"), "empty"), 1);
  // Checked apart from the contents: an upload with no data must still create the file.
  EXPECT_TRUE(server().exists(Remote("empty")));
  EXPECT_EQ(server().readFile(Remote("empty")), "");

  WriteLocal("log", "first part;");
  EXPECT_EQ(ftp().StoreFile(Local("log"), "log"), 1);
  WriteLocal("log", "first part;second part");
  ftp().m_bAppend = 1;
  // "first part;" is 11 bytes long, so the upload starts at "second part". From offset 0 the
  // server would end up with the first part twice. Neither field is set back here, yet text.txt
  // below is expected whole.
  ftp().m_nRestartOffset = 11;
  EXPECT_EQ(ftp().StoreFile(Local("log"), "log"), 1);
  EXPECT_EQ(server().readFile(Remote("log")), "first part;second part");

  ProgramSettings().cTransferMode = 'A';
  WriteLocal("text.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(ftp().StoreFile(Local("text.txt"), "text.txt"), 1);
  const std::string text = server().readFile(Remote("text.txt"));
  EXPECT_TRUE(text == "one\ntwo\n" || text == "one\r\ntwo\r\n") << text;
  EXPECT_TRUE(InSync());
}

TEST_P(RealTransferTest, FolderAndFileCommands) {
  if (!server_) return;
  server().writeFile(Remote("f.txt"), "x");
  EXPECT_EQ(ftp().MakeDir("new dir"), 2) << ftp().m_szReply;
  EXPECT_TRUE(fs::is_directory(server().path(Remote("new dir"))));
  EXPECT_EQ(ftp().MakeDir("new dir"), 5);  // exists
  EXPECT_EQ(ftp().ChangeDir("new dir"), 2);
  EXPECT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_TRUE(ftp().m_szCurDir.ends_with("/new dir")) << ftp().m_szCurDir;
  // Back to the upload folder, because the names below are relative to it and "new dir" is about
  // to be removed.
  EXPECT_EQ(ftp().ParentDir(), 2);
  // A refused change must leave the current folder alone, or the relative RemoveDir below would
  // miss its target.
  EXPECT_EQ(ftp().ChangeDir("no such dir"), 5);
  EXPECT_EQ(ftp().RemoveDir("new dir"), 2) << ftp().m_szReply;
  EXPECT_FALSE(fs::exists(server().path(Remote("new dir"))));

  // RenameRemote returns 1 or 0, unlike the neighbouring commands, whose 2 or 5 is the first digit
  // of the reply.
  EXPECT_EQ(ftp().RenameRemote("f.txt", "g.txt"), 1) << ftp().m_szReply;
  EXPECT_TRUE(server().exists(Remote("g.txt")));
  EXPECT_EQ(ftp().RenameRemote("f.txt", "h.txt"), 0);
  EXPECT_EQ(ftp().DeleteRemoteFile("g.txt"), 2);
  EXPECT_FALSE(server().exists(Remote("g.txt")));
  EXPECT_EQ(ftp().DeleteRemoteFile("g.txt"), 5);

  // Both separators split the path, so this makes three nested folders and ends inside the last
  // one, as the current folder shows.
  EXPECT_EQ(ftp().MakeDirPath("a/b\\c"), 1);
  EXPECT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_TRUE(ftp().m_szCurDir.ends_with("/a/b/c")) << ftp().m_szCurDir;
  EXPECT_TRUE(fs::is_directory(server().path(Remote("a/b/c"))));
  // Nothing to create here, only a move to the root. It comes last because relative names no
  // longer point into the upload folder afterwards.
  EXPECT_EQ(ftp().MakeDirPath("/"), 1);
  EXPECT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_EQ(ftp().m_szCurDir, "/");
  EXPECT_TRUE(host_.messageBoxes.empty());
}

TEST_P(RealTransferTest, SiteChmod) {
  if (!server_) return;
  server().writeFile(Remote("m.txt"), "x");
  if (server().kind() == ServerKind::Vsftpd) {
    // vsftpd never lets anonymous users change modes.
    EXPECT_EQ(ftp().ChangeMode("600", "m.txt"), 550);
    return;
  }
  // Success comes back as 2, while the refusal above comes back as the full code 550.
  EXPECT_EQ(ftp().ChangeMode("600", "m.txt"), 2) << ftp().m_szReply;
  struct stat st {};
  ASSERT_EQ(::stat(server().path(Remote("m.txt")).c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(RealTransferTest, AbortKeepsTheOldFileAndTheConnection) {
  if (!server_) return;
  // 32 MiB, so that the copy is still running when the hook below asks for the abort.
  server().writeFile(Remote("big.bin"), RandomBytes(32 << 20, 3));
  WriteLocal("big.bin", kOld);
  bool cancelled = false;
  host_.onPump = [&] {
    if (cancelled || host_.pumpAllCalls == 0) return;
    cancelled = true;
    ftp().RequestAbort();
  };
  const int r = ftp().RetrieveFile("big.bin", Local("big.bin"));
  // The hook holds a reference to a local variable, so it must be gone before the test ends and
  // TearDown talks to the server again.
  host_.onPump = nullptr;
  EXPECT_EQ(r, 6) << ftp().m_szReply;  // aborted, whatever the server answered to ABOR
  EXPECT_TRUE(ftp().AbortRequested());
  EXPECT_EQ(ReadLocal("big.bin"), kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_TRUE(InSync()) << ftp().m_szReply;
  // A late 226 would also satisfy InSync, which looks at the first digit only. The exact 200 shows
  // that the last reply read was the one to NOOP.
  EXPECT_EQ(ftp().m_nLastReply, 200);
}

TEST_P(RealTransferTest, DroppedDataConnectionKeepsTheOldFile) {
  if (!server_) return;
  const std::string data = RandomBytes(32 << 20, 4);
  server().writeFile(Remote("big.bin"), data);
  WriteLocal("big.bin", kOld);
  // The view knows the listed size (pyftpdlib does not announce it with 150).
  host_.fileDownload = true;
  host_.downloadName = "big.bin";
  // Gives the engine 33554432 as the expected size, against which a copy cut short can be
  // recognised.
  host_.downloadSizeText = std::to_string(data.size());
  bool dropped = false;
  host_.onPump = [&] {
    if (dropped || host_.pumpAllCalls == 0) return;
    dropped = true;
    // The connection dies under the engine: the server sees a reset, the next recv fails.
    linger reset{1, 0};
    ::setsockopt(ftp().m_sockData, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // dup2 closes the connected socket, which sends the reset because of the zero linger, and puts
    // an unconnected one under the same number. The engine's descriptor stays valid and cannot be
    // reused by another open, but recv on it fails.
    int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::dup2(fresh, ftp().m_sockData);
    ::close(fresh);
  };
  const int r = ftp().RetrieveFile("big.bin", Local("big.bin"));
  host_.onPump = nullptr;
  // Any result but success will do, since the point is what happens to the local file.
  EXPECT_NE(r, 2);
  EXPECT_EQ(ReadLocal("big.bin"), kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_TRUE(InSync()) << ftp().m_szReply;
}

// Names in the upload folder that are an upload's temporary file.
std::vector<std::string> PartFiles(const fs::path& folder) {
  // Looks in the folder itself, not below it, and returns full paths so that a failure can name
  // the file.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().ends_with(".ferrow-part")) out.push_back(e.path().string());
  return out;
}

// A file changed on the server since the folder was listed: the size the server gives now
// decides, whether it grew or shrank.
TEST_P(RealTransferTest, FileChangedSinceListingDownloadsWhole) {
  if (!server_) return;
  // One size on each side of the listed 1000: trusting the list would make 1500 bytes look too
  // long and 700 look cut short.
  for (std::size_t now : {1500u, 700u}) {
    SCOPED_TRACE(now);
    const std::string data = RandomBytes(now, static_cast<unsigned>(now));
    server().writeFile(Remote("changed.bin"), data);
    WriteLocal("changed.bin", kOld);
    host_.fileDownload = true;
    host_.downloadName = "changed.bin";
    host_.downloadSizeText = "1000";
    ProgramSettings().cTransferMode = 'I';
    EXPECT_EQ(ftp().RetrieveFile("changed.bin", Local("changed.bin")), 2) << host_.LastStatus(0);
    EXPECT_TRUE(ReadLocal("changed.bin") == data);
    EXPECT_EQ(Leftovers(), 0);
  }
  EXPECT_TRUE(InSync());
}

// An upload over an existing file replaces it only when the new copy arrived whole: a
// cancelled one leaves the old copy and no temporary behind.
TEST_P(RealTransferTest, UploadReplacesTheOldCopyOnlyWhenWhole) {
  if (!server_) return;
  const std::string old = RandomBytes(100000, 5);
  server().writeFile(Remote("backup.bin"), old);
  const std::string fresh = RandomBytes(32 << 20, 6);
  WriteLocal("backup.bin", fresh);
  ProgramSettings().cTransferMode = 'I';
  bool cancelled = false;
  host_.onPump = [&] {
    // Waits until progress has been reported and the data socket is open, so the cancel hits a
    // running upload and not the commands before it.
    if (cancelled || host_.progressRanges.empty() || ftp().m_sockData == plat::INVALID_SOCKET)
      return;
    cancelled = true;
    ftp().RequestAbort();
  };
  EXPECT_EQ(ftp().StoreFile(Local("backup.bin"), "backup.bin"), 6);  // cancelled, not failed
  host_.onPump = nullptr;
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(server().readFile(Remote("backup.bin")) == old);
  // Must come before InSync, whose NOOP replaces m_szReply with a 2xx reply.
  EXPECT_NE(ftp().m_szReply.substr(0, 1), "2") << ftp().m_szReply;
  EXPECT_TRUE(host_.HasStatusContaining(0, "Upload Cancelled")) << host_.LastStatus(0);
  EXPECT_TRUE(InSync());
  // Remote("") names the upload folder itself.
  EXPECT_TRUE(PartFiles(server().path(Remote(""))).empty());

  // ClearAbort is not called in between, so this also checks that the earlier request does not
  // stop a new upload.
  EXPECT_EQ(ftp().StoreFile(Local("backup.bin"), "backup.bin"), 1) << ftp().m_szReply;
  EXPECT_TRUE(server().readFile(Remote("backup.bin")) == fresh);
  EXPECT_TRUE(PartFiles(server().path(Remote(""))).empty());
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
}

// Runs every test above once for each server kind, with the kind in the test's name.
INSTANTIATE_TEST_SUITE_P(Servers, RealTransferTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
