// Recursive folder uploads and downloads: against real servers for the trees, against the
// scripted server for listings no real server sends.
#include "app/folder_transfer.h"
#include "app/folder_delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "platform/files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::Reply;
namespace fs = std::filesystem;

// Gives ConnectSequence the host and port as one string joined by a colon. The host is numeric, so
// no name lookup takes part in a test.
std::string Loopback(unsigned short port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Joins two fixtures: the parameter picks the server, and BatchEnv supplies the session, the
// recording host and the local folders. Each test body starts logged in and standing in the
// server's upload folder, so a bare name such as "tree" given to the session and base_ + "tree"
// given to the server object mean the same folder.
class FolderTransferRealTest : public testsupport::RealServerParamTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here. Returning before SetUpEnv leaves session_ unset, which TearDown relies on.
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    // A server object that reports an empty password is still sent a non-empty one at login.
    const std::string password = server().password().empty() ? "guest" : server().password();
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server().port()), server().user(), password), 0)
        << ftp().m_szLastError;
    // The value expected for a successful change of folder is 2, not 0 as for ConnectSequence
    // above. Both are asserted, because a test that ran in the wrong folder would check and delete
    // the wrong files.
    ASSERT_EQ(ftp().ChangeDir(server().uploadDir()), 2);
    // Server-side helpers take paths without a leading slash. An upload folder "/" gives "", and
    // one such as "/upload" gives "upload/", so a file name can be appended directly in both
    // cases. This needs uploadDir() to start with a slash.
    base_ = server().uploadDir() == "/" ? "" : server().uploadDir().substr(1) + "/";
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed, so the environment is only
    // taken down if it got as far as having a session.
    if (session_) TearDownEnv();
  }
  // GetCurrentDir refreshes m_szCurDir, and the refreshed value is returned. The tests use it to
  // check that a tree operation, whatever its result, left the session in the folder it started
  // from.
  std::string CurrentDir() {
    ftp().GetCurrentDir();
    return ftp().m_szCurDir;
  }
  std::string base_;  // the upload folder relative to the server's root
};

TEST_P(FolderTransferRealTest, UploadsNestedAndEmptyFolders) {
  const fs::path top = dir_ / "up" / "photos";
  WriteFile(top / "a.txt", "a");
  WriteFile(top / "nested" / "b.txt", "bb");
  // The length is given because the first byte is NUL: built from the pointer alone the string
  // would be empty. The CR, LF and 0xff bytes would show up any text conversion on the way.
  WriteFile(top / "nested" / "deeper" / "c.bin", std::string("\0\r\n\xff", 4));
  fs::create_directories(top / "empty");
  {
    // The path ends in a slash on purpose: the remote name must still come out as "photos" and not
    // as an empty last component.
    CFolderTransfer level(ftp(), top.string() + "/");
    ASSERT_TRUE(level.Answered());
    EXPECT_EQ(level.RemoteName(), "photos");
    // An upload that went whole returns 1, while a whole download returns 2 in the tests below.
    // The two results can't be compared with one constant.
    EXPECT_EQ(level.UploadContents(), 1);
  }
  // Checked after the block, when the CFolderTransfer object is gone: the session must be back
  // where it was before the upload.
  EXPECT_EQ(CurrentDir(), server().uploadDir());
  EXPECT_EQ(server().readFile(base_ + "photos/a.txt"), "a");
  EXPECT_EQ(server().readFile(base_ + "photos/nested/b.txt"), "bb");
  EXPECT_EQ(server().readFile(base_ + "photos/nested/deeper/c.bin"), std::string("\0\r\n\xff", 4));
  // An empty folder leaves no file to read back, so the folder itself is looked for.
  EXPECT_TRUE(fs::is_directory(server().path(base_ + "photos/empty")));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
}

TEST_P(FolderTransferRealTest, DownloadsTheTreeBelowTheTemporaryFolder) {
  server().writeFile(base_ + "tree/x.txt", "x");
  server().writeFile(base_ + "tree/sub/y.bin", std::string(100000, '\x01'));
  server().writeFile(base_ + "tree/sub/subsub/z.txt", "z");
  server().makeDir(base_ + "tree/emptydir");
  // A name with a path separator of another system never becomes a local path, and the
  // folder did not arrive whole then.
  server().writeFile(base_ + "tree/evil\\name", "no");

  // 5 means that the folder came only in part, here because one name was left out; a whole
  // download gives 2. The rest of the tree must still arrive.
  EXPECT_EQ(ftp().DownloadFolder("tree"), 5);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("tree/evil\\name"), std::string::npos)
      << host_.messageBoxes[0];
  const fs::path tmp = plat::PrivateTempDir();
  EXPECT_EQ(ReadFile(tmp / "tree" / "x.txt"), "x");
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "y.bin"), std::string(100000, '\x01'));
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "subsub" / "z.txt"), "z");
  EXPECT_TRUE(fs::is_directory(tmp / "tree" / "emptydir"));
  EXPECT_FALSE(fs::exists(tmp / "tree" / "evil\\name"));
  // Had the backslash been taken as a separator, the file would have landed in a folder "evil";
  // had it been taken literally, under the full name. Both are ruled out.
  EXPECT_FALSE(fs::exists(tmp / "tree" / "evil"));
  EXPECT_TRUE(CacheFiles().empty()) << ::testing::PrintToString(CacheFiles());
  EXPECT_EQ(CurrentDir(), server().uploadDir());

  // Under another local name, sub-folders go below that name too.
  EXPECT_EQ(ftp().DownloadFolder("tree", "copy"), 5);
  EXPECT_EQ(ReadFile(tmp / "copy" / "sub" / "subsub" / "z.txt"), "z");
  EXPECT_TRUE(CacheFiles().empty());
}

// The files below a local or remote folder, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  // With an error code the iterator doesn't throw: a missing root simply gives an empty list,
  // which the cancel tests depend on. Links are filtered out separately because is_regular_file()
  // follows them, so a name in the result is a file with its own data, not a link to one.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink())
      files.push_back(fs::relative(it->path(), root).string());
  // Directory iteration has no fixed order; sorting lets the tests compare with a literal list.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_P(FolderTransferRealTest, UploadSendsLinkedFilesButDoesNotDescendIntoLinkedFolders) {
  const fs::path top = dir_ / "up" / "linked";
  WriteFile(top / "real.txt", "real");
  WriteFile(top / "sub" / "inner.txt", "inner");
  // The link points at the folder that holds it, so following it would go down self/self/self
  // without end.
  fs::create_directory_symlink(".", top / "self");
  // A link out of the tree (to "/" or the home folder, it would send everything).
  WriteFile(dir_ / "elsewhere" / "far.txt", "far");
  fs::create_directory_symlink(dir_ / "elsewhere", top / "sub" / "outside");
  fs::create_symlink("real.txt", top / "file-link");
  fs::create_symlink("nowhere", top / "dangling");
  // Declared outside the block so that the result can be checked after the transfer object has
  // been destroyed.
  int result;
  {
    CFolderTransfer level(ftp(), top.string());
    ASSERT_TRUE(level.Answered());
    result = level.UploadContents();
  }
  // Links to folders and broken links are left out by rule, not by failure: the upload still
  // counts as whole, and each is told in a status line instead of a message box.
  EXPECT_EQ(result, 1);
  // FilesBelow leaves links out, so "file-link" in this list proves that the server got a plain
  // file with the target's content. The exact list also shows that "dangling" wasn't created as an
  // empty file.
  EXPECT_EQ(FilesBelow(server().path(base_ + "linked")),
            (std::vector<std::string>{"file-link", "real.txt", "sub/inner.txt"}));
  EXPECT_EQ(server().readFile(base_ + "linked/file-link"), "real");
  EXPECT_FALSE(fs::exists(server().path(base_ + "linked/self")));
  EXPECT_FALSE(fs::exists(server().path(base_ + "linked/sub/outside")));
  EXPECT_TRUE(host_.HasStatus(0, "Not Following Link To Folder " + (top / "self").string()));
  EXPECT_TRUE(host_.HasStatus(0, "Not Sending Broken Link " + (top / "dangling").string()));
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

// Cancel pressed while a file's data flows, wherever in the tree that file is.
class CancelWhileData {
 public:
  explicit CancelWhileData(CFtpSession& session) : m_session(session) {}
  // Meant to be called from the host's onPump, which can come round many times in one transfer. It
  // asks for the abort only while a data connection is open and the session is busy, and it may do
  // so more than once before the session stops, so tests check for at least one press.
  void operator()() {
    if (m_session.m_sockData != plat::INVALID_SOCKET && m_session.m_nBusy > 0) {
      m_session.RequestAbort();
      ++presses;
    }
  }
  int presses = 0;

 private:
  CFtpSession& m_session;
};

// One connection: the files go one by one (over several, see transfer_queue_test.cpp).
TEST_P(FolderTransferRealTest, CancelInASubFolderStopsTheWholeUpload) {
  ProgramSettings().nConnections = 1;
  const fs::path top = dir_ / "up" / "big";
  // 8 MiB for each file, so that a transfer lasts long enough for the pump to run while data is
  // still flowing.
  const std::string bytes(8 << 20, 'u');
  for (const char* sub : {"a", "b", "c"}) WriteFile(top / sub / "file.bin", bytes);
  CancelWhileData cancel(ftp());
  host_.onPump = [&] { cancel(); };
  int result;
  {
    CFolderTransfer level(ftp(), top.string());
    ASSERT_TRUE(level.Answered());
    result = level.UploadContents();
    // Read inside the block, since the outcome belongs to the transfer object.
    EXPECT_TRUE(level.Outcome().cancelled);
  }
  // The lambda holds a reference to the local "cancel", so it must be taken out before this
  // function returns; a later pump would otherwise call into a dead object.
  host_.onPump = nullptr;
  // 6 is the result for a cancelled transfer, in uploads and downloads alike, and is distinct from
  // the 5 of a partial one.
  EXPECT_EQ(result, 6);
  EXPECT_GE(cancel.presses, 1);
  // Only the file being sent got (part of) its data.
  const std::vector<std::string> sent = FilesBelow(server().path(base_ + "big"));
  // Zero files is fine too, as the cancel may come before the server has created one. Two or more
  // would mean that the cancel ended a single file and the upload went on with the next
  // sub-folder.
  ASSERT_LE(sent.size(), 1u) << ::testing::PrintToString(sent);
  if (!sent.empty()) {
    // A complete file would mean that the cancel came too late to test anything.
    EXPECT_LT(fs::file_size(server().path(base_ + "big/" + sent[0])), bytes.size());
  }
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

TEST_P(FolderTransferRealTest, CancelInASubFolderStopsTheWholeDownload) {
  ProgramSettings().nConnections = 1;
  for (const char* sub : {"a", "b", "c"})
    server().writeFile(base_ + "tree/" + sub + "/file.bin", std::string(8 << 20, 'd'));
  CancelWhileData cancel(ftp());
  host_.onPump = [&] { cancel(); };
  const int result = ftp().DownloadFolder("tree");
  host_.onPump = nullptr;
  EXPECT_EQ(result, 6);
  EXPECT_GE(cancel.presses, 1);
  // Stricter than the upload: not even the part of the file that had arrived may stay under its
  // name. The list is empty whether or not the folders were created.
  EXPECT_EQ(FilesBelow(fs::path(plat::PrivateTempDir()) / "tree"), std::vector<std::string>{});
  // The user asked for the stop, so no "not copied whole" box appears, unlike after a refused
  // file.
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

TEST_P(FolderTransferRealTest, AFileTheServerRefusesFailsTheDownloadAndIsNamed) {
  server().writeFile(base_ + "tree/good.txt", "good");
  server().writeFile(base_ + "tree/sub/also.txt", "also");
  // Listed, but the server cannot open it.
  fs::create_symlink("nowhere", server().path(base_ + "tree/sub/broken.txt"));
  EXPECT_EQ(ftp().DownloadFolder("tree"), 5);
  const fs::path tmp = plat::PrivateTempDir();
  // The other files still came.
  EXPECT_EQ(ReadFile(tmp / "tree" / "good.txt"), "good");
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "also.txt"), "also");
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("Folder tree was not copied whole"), std::string::npos)
      << host_.messageBoxes[0];
  // Named as listed, with the server's reply.
  EXPECT_NE(host_.messageBoxes[0].find("\ntree/sub/broken.txt"), std::string::npos)
      << host_.messageBoxes[0];
  // The reply follows the listed path on the same entry, so the user sees why that file is
  // missing.
  EXPECT_NE(host_.messageBoxes[0].find(": 550 "), std::string::npos) << host_.messageBoxes[0];
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

// A folder with files, sub-folders and links in it goes whole; what the links point to stays.
TEST_P(FolderTransferRealTest, DeletesAWholeTreeButNotWhatItsLinksPointTo) {
  server().writeFile(base_ + "tree/x.txt", "x");
  server().writeFile(base_ + "tree/sub/y.txt", "y");
  server().writeFile(base_ + "tree/sub/deeper/z.txt", "z");
  server().makeDir(base_ + "tree/empty");
  server().writeFile(base_ + "keep/k.txt", "k");
  // Link targets are relative to the folder holding the link: from tree/sub, two steps up lead to
  // the folder beside "tree". The next link sits one level higher and needs only one step.
  fs::create_directory_symlink("../../keep", server().path(base_ + "tree/sub/to-keep"));
  fs::create_symlink("../keep/k.txt", server().path(base_ + "tree/k-link"));

  const FolderDeleteOutcome outcome = DeleteRemoteTree(ftp(), "tree");
  EXPECT_TRUE(outcome.Whole()) << ::testing::PrintToString(outcome.notDeleted);
  EXPECT_EQ(outcome.nFiles, 5) << "three files and two links";
  // The folders are tree, sub, deeper and empty: the top folder counts, the linked "keep" doesn't.
  EXPECT_EQ(outcome.nFolders, 4);
  EXPECT_EQ(DeletedCountText(outcome), "Deleted 5 files and 4 folders");
  EXPECT_FALSE(server().exists(base_ + "tree"));
  EXPECT_EQ(server().readFile(base_ + "keep/k.txt"), "k");
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

// A folder as a server holds it: dot files (which vsftpd and proftpd leave out of a plain LIST),
// a link to a file, a link to a folder inside the tree and one out of it.
void WriteDottedTree(const testsupport::RealFtpServer& server, const std::string& base) {
  server.writeFile(base + "tree/.hidden", "hidden");
  server.writeFile(base + "tree/a.txt", "a");
  server.writeFile(base + "tree/sub/.inner", "inner");
  server.writeFile(base + "tree/sub/b.txt", "b");
  // "keep" stands beside "tree", not in it, so that "keep-link" leads out of the tree and a test
  // can see whether its target was touched.
  server.writeFile(base + "keep/k.txt", "k");
  fs::create_symlink("a.txt", server.path(base + "tree/alias"));
  fs::create_directory_symlink("sub", server.path(base + "tree/sub-link"));
  fs::create_directory_symlink("../keep", server.path(base + "tree/keep-link"));
}

// Everything the folder holds comes, dot files too; a link to a file comes as a file of its
// name, a link to a folder is not followed.
TEST_P(FolderTransferRealTest, DownloadsDotFilesAndLinksByTheirNames) {
  WriteDottedTree(server(), base_);
  // Leaving out the two links to folders doesn't make the download partial: the result is 2 and no
  // box is shown.
  EXPECT_EQ(ftp().DownloadFolder("tree"), 2) << ::testing::PrintToString(host_.messageBoxes);
  const fs::path tmp = fs::path(plat::PrivateTempDir()) / "tree";
  EXPECT_EQ(FilesBelow(tmp),
            (std::vector<std::string>{".hidden", "a.txt", "alias", "sub/.inner", "sub/b.txt"}));
  EXPECT_EQ(ReadFile(tmp / "alias"), "a");
  EXPECT_FALSE(fs::exists(tmp / "sub-link"));
  EXPECT_FALSE(fs::exists(tmp / "keep-link"));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_TRUE(CacheFiles().empty()) << ::testing::PrintToString(CacheFiles());
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

// The same folder deleted: dot files go too (else the folder cannot be removed), links go as
// links, what they point to stays.
TEST_P(FolderTransferRealTest, DeletesDotFilesAndLinksAsLinks) {
  WriteDottedTree(server(), base_);
  const FolderDeleteOutcome outcome = DeleteRemoteTree(ftp(), "tree");
  EXPECT_TRUE(outcome.Whole()) << ::testing::PrintToString(outcome.notDeleted);
  // Four files and three links make 7, as a link is deleted like a file even when it points to a
  // folder. The two folders are tree and sub.
  EXPECT_EQ(DeletedCountText(outcome), "Deleted 7 files and 2 folders");
  // symlink_status doesn't follow links, so this asks whether anything at all is left under the
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(server().path(base_ + "tree"))));
  EXPECT_EQ(server().readFile(base_ + "keep/k.txt"), "k");
  EXPECT_EQ(CurrentDir(), server().uploadDir());
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderTransferRealTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

// Connects to a scripted server in place of a real one. A test sets its replies after the login in
// SetUp, runs one folder operation, then reads from the recorded command lines what the session
// did or never tried.
class FolderTransferScriptTest : public batchtest::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server_.port()), "u", "p"), 0) << ftp().m_szLastError;
  }
  // Matches by prefix, so "LIST" also counts "LIST -a" lines. Keep this in mind when a test
  // expects an exact number.
  int Count(const std::string& verb) const {
    int n = 0;
    for (const std::string& line : server_.lines())
      if (line.rfind(verb, 0) == 0) ++n;
    return n;
  }
  testsupport::ScriptedFtpServer server_;
};

TEST_F(FolderTransferScriptTest, NamesThatLeaveTheFolderAreSkipped) {
  // This reply serves every LIST, so entering "a:b" would bring the same entries again; the single
  // RETR and the two CWDs below show that this doesn't happen.
  server_.setDefault("LIST", Reply::retrieve("total 3\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 .\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 ..\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ../up.txt\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 a:b\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ok.txt\r\n"));
  server_.setDefault("RETR", Reply::retrieve("ok"));
  EXPECT_EQ(ftp().DownloadFolder("d"), 5);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  // Skipped names are reported with the folder in front, exactly as listed. The leading newline
  // ties each match to the start of a line in the box.
  for (const char* left : {"\nd/../up.txt: ", "\nd/a:b: "})
    EXPECT_NE(host_.messageBoxes[0].find(left), std::string::npos) << host_.messageBoxes[0];
  EXPECT_EQ(Count("RETR"), 1);
  EXPECT_TRUE(server_.waitForLine("RETR ok.txt"));
  EXPECT_EQ(Count("CWD"), 2);  // into "d" and back: no CWD for ".", ".." or "a:b"
  EXPECT_EQ(ReadFile(fs::path(plat::PrivateTempDir()) / "d" / "ok.txt"), "ok");
  EXPECT_FALSE(fs::exists(fs::path(plat::PrivateTempDir()) / "up.txt"));
  EXPECT_TRUE(CacheFiles().empty());
  // The folder asked for is held to the same rule as listed names: ".." is turned down at once
  // with 0, nothing copied.
  EXPECT_EQ(ftp().DownloadFolder(".."), 0);
}

// "LIST -a" lists dot files where a plain LIST leaves them out; a server that refuses it, or
// takes "-a" for a name and lists nothing, is listed with LIST, for the rest of the connection.
struct ListAllCase {
  const char* name;
  Reply reply;
};
// GoogleTest finds this overload by the argument's type and prints the case's name; without it, it
// would dump the raw bytes of the struct. It has to stay in the same namespace as ListAllCase.
void PrintTo(const ListAllCase& c, std::ostream* os) {
  *os << c.name;
}
class ListAllTest : public FolderTransferScriptTest,
                    public ::testing::WithParamInterface<ListAllCase> {};

TEST_P(ListAllTest, ListAllThatIsNotUnderstoodFallsBackToList) {
  server_.setDefault("EPSV", Reply::epsv());
  // The expected order is the point: "LIST -a" for "top" gets the reply under test, plain LIST
  // then repeats the question for "top", and "sub" is asked with plain LIST straight away.
  server_.expectLine("LIST -a", GetParam().reply);
  server_.expectLine("LIST", Reply::retrieve("drwxr-xr-x 2 u g 0 Jan 01 00:00 sub\r\n"
                                             "-rw-r--r-- 1 u g 1 Jan 01 00:00 .a.txt\r\n"));
  server_.expectLine("LIST", Reply::retrieve("-rw-r--r-- 1 u g 1 Jan 01 00:00 b.txt\r\n"));
  server_.setDefault("RETR", Reply::retrieve("x"));
  EXPECT_EQ(ftp().DownloadFolder("top"), 2) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Count("LIST -a"), 1) << "asked once per connection";
  // One "LIST -a" plus two plain LISTs, as Count goes by prefix. A second try of "-a" in "sub"
  // would make it four.
  EXPECT_EQ(Count("LIST"), 3);
  // No reply left over means that each of the three scripted listings was really asked for.
  EXPECT_EQ(server_.pendingExpectations(), 0u) << ::testing::PrintToString(server_.lines());
  const fs::path tmp = fs::path(plat::PrivateTempDir()) / "top";
  EXPECT_EQ(ReadFile(tmp / ".a.txt"), "x");
  EXPECT_EQ(ReadFile(tmp / "sub" / "b.txt"), "x");
}

// The last case is a listing that succeeds but is empty, so the fallback can't hang on an error
// code alone. The lambda's names become part of the test names, which GoogleTest limits to
// letters, digits and underscores and wants unique.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListAllTest,
    ::testing::Values(ListAllCase{"Refused", Reply::line("501 Unknown option")},
                      ListAllCase{"NoSuchFile", Reply::line("550 -a: No such file")},
                      ListAllCase{"ListsNothing", Reply::retrieve("")}),
    [](const ::testing::TestParamInfo<ListAllCase>& info) { return std::string(info.param.name); });

TEST_F(FolderTransferScriptTest, EndlessTreeStopsAtTheDepthBound) {
  // Every folder holds one more folder: a server-side loop.
  server_.setDefault("LIST", Reply::retrieve("drwxr-xr-x 2 u g 0 Jan 01 00:00 loop\r\n"));
  EXPECT_EQ(ftp().DownloadFolder("loop"), 5);
  // The first box tells of the bound where it was hit, the second sums up for the top folder.
  // There is no box for each of the levels passed on the way back up.
  ASSERT_EQ(host_.messageBoxes.size(), 2u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("nested more than 64 levels deep"), std::string::npos);
  EXPECT_EQ(host_.messageBoxes[1].rfind("Folder loop was not copied whole.", 0), 0);
  // The top folder is listed as well as each nested level allowed: with the bound of 64 that the
  // message names, 65 listings.
  EXPECT_EQ(Count("LIST"), CFolderTransfer::kMaxFolderDepth + 1);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(FolderTransferScriptTest, EndlessTreeOfLongNamesStopsAtThePathBound) {
  // Each level adds 201 characters with its separator, so five levels already pass 1000. The path
  // limit is therefore met long before the depth limit, which the count of listings below
  // confirms.
  const std::string name(200, 'n');
  server_.setDefault("LIST", Reply::retrieve("drwxr-xr-x 2 u g 0 Jan 01 00:00 " + name + "\r\n"));
  EXPECT_EQ(ftp().DownloadFolder("top"), 5);
  ASSERT_EQ(host_.messageBoxes.size(), 2u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("is too long; it was not copied"), std::string::npos);
  EXPECT_EQ(host_.messageBoxes[1].rfind("Folder top was not copied whole.", 0), 0);
  EXPECT_LT(Count("LIST"), CFolderTransfer::kMaxFolderDepth);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(FolderTransferScriptTest, FolderThatCannotBeEnteredIsNotListed) {
  server_.expectLine("CWD locked", Reply::line("550 Permission denied"));
  // 0 and not 5: nothing was copied, so only the error of the change itself is shown, without the
  // "not copied whole" summary.
  EXPECT_EQ(ftp().DownloadFolder("locked"), 0);
  EXPECT_EQ(Count("LIST"), 0);
  ASSERT_EQ(host_.messageBoxes.size(), 1u);
  EXPECT_EQ(host_.messageBoxes[0], "Error 0x5 changing to dir locked");
}

// A server that accepts the change into the folder but stays where it was: deleting "its"
// contents would empty the folder above. Nothing is deleted.
TEST_F(FolderTransferScriptTest, DeleteNeverEmptiesTheFolderItCouldNotEnter) {
  server_.setDefault("LIST", Reply::retrieve("-rw-r--r-- 1 u g 2 Jan 01 00:00 precious.txt\r\n"));
  // Deletions would be accepted if they were sent, so the zero counts below show that none was
  // tried, not that the server refused them.
  server_.setDefault("DELE", Reply::line("250 Deleted"));
  server_.setDefault("RMD", Reply::line("250 Removed"));
  const FolderDeleteOutcome outcome = DeleteRemoteTree(ftp(), "d");
  EXPECT_EQ(outcome.notDeleted, std::vector<std::string>{"d: could not be entered"});
  EXPECT_EQ(Count("LIST"), 0);
  EXPECT_EQ(Count("DELE"), 0);
  EXPECT_EQ(Count("RMD"), 0);
  EXPECT_EQ(DeletedCountText(outcome),
            "Deleted 0 files and 0 folders. Not deleted:\nd: could not be entered");
}

// Names of a listing that point out of the folder are left alone and named.
TEST_F(FolderTransferScriptTest, DeleteLeavesNamesThatLeaveTheFolder) {
  server_.expect("PWD", Reply::line("257 \"/\" is the current directory"));
  // The first PWD is answered with "/", later ones with "/d", so the session sees that it really
  // moved. If the answer stayed the same, the folder would count as not entered, as in the test
  // above, and the listing would never be read.
  server_.setDefault("PWD", Reply::line("257 \"/d\" is the current directory"));
  server_.setDefault("LIST", Reply::retrieve("total 3\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 .\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 ..\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ../up.txt\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ok.txt\r\n"));
  server_.setDefault("DELE", Reply::line("250 Deleted"));
  server_.setDefault("RMD", Reply::line("550 Directory not empty"));
  const FolderDeleteOutcome outcome = DeleteRemoteTree(ftp(), "d");
  EXPECT_EQ(Count("DELE"), 1);
  EXPECT_TRUE(server_.waitForLine("DELE ok.txt"));
  EXPECT_EQ(Count("CWD"), 2) << "into d and back: never into . or ..";
  EXPECT_EQ(outcome.nFiles, 1);
  EXPECT_EQ(outcome.nFolders, 0);
  // The removal of "d" is still tried after an entry was left in it, and the server's refusal is
  // recorded as the reason. Entries come in the order met: the skipped name first, its folder
  // last.
  EXPECT_EQ(outcome.notDeleted, (std::vector<std::string>{"d/../up.txt: not inside the folder",
                                                          "d: 550 Directory not empty"}));
}

}  // namespace
