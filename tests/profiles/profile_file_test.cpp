/*
 * These tests run the profile file through its public calls and check the result both as raw bytes
 * and as profiles read back. The fixture gives each case its own directory and points the global
 * program settings at a file there, so the calls take no path and cases must not share a process
 * at the same time. Most cases save or hand-write sections, then read them by the edit path
 * (ReadProfile), the connect path (ReadProfileForConnect) or the folder list. Those paths treat
 * the prompt flag and the anonymous password differently, so a change to one may leave the others
 * passing.
 */
#include "profiles/profile_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "tests/platform/temp_dir.h"
#include "tests/profiles/sample_profile.h"
#include "tests/support/full_fs.h"

namespace fs = std::filesystem;

namespace {

// The environment members are built before SetUp and destroyed after TearDown, so no bus address
// is visible for the whole of a case. Both variables have to go: without an address, a D-Bus
// client may still look for a socket in the runtime directory.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ferrow-profiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The settings are one object for the whole process. Resetting them first keeps values set by
    // an earlier test out of this one.
    ProgramSettings() = PROGRAM_SETTINGS{};
    // Only the path is set; the file itself does not exist until a case writes it, which the
    // first-save and missing-file cases depend on.
    ProgramSettings().strProfileIndex = (dir_ / "Profiles.ini").string();
    ProgramSettings().strDefaultDir = "/home/me/Downloads";
    ProgramSettings().strEmail = "me@example.org";
  }
  void TearDown() override {
    ProgramSettings() = PROGRAM_SETTINGS{};
    fs::remove_all(dir_);
  }

  // Read from the settings on each call, so readFile and writeFile follow a test that moves the
  // profile file.
  std::string path() const { return ProgramSettings().strProfileIndex; }
  // These cases are the profile file without a keyring, whatever the desktop runs.
  ferrow_test::ScopedEnv noBus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ferrow_test::ScopedEnv noRuntime_{"XDG_RUNTIME_DIR", nullptr};

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call reads it.
  void writeFile(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  // Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
  // string and not a failure.
  std::string readFile() const {
    std::ifstream in(path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static CONN_PROFILE Profile(const std::string& name, const std::string& user,
                              const std::string& password, bool save) {
    return ferrow_test::SampleProfile(name, user, password, save);
  }

  fs::path dir_;
};

// The answer decides how a password is stored: the round-trip case with the user "ftp_anonymous"
// gets its password written in clear because of the substring match.
TEST(IsAnonymousUser, IsACaseSensitiveSubstringTest) {
  EXPECT_TRUE(IsAnonymousUser("anonymous"));
  EXPECT_TRUE(IsAnonymousUser("xanonymousy"));
  EXPECT_FALSE(IsAnonymousUser("Anonymous"));
  EXPECT_FALSE(IsAnonymousUser("anon"));
  EXPECT_FALSE(IsAnonymousUser(""));
}

TEST_F(ProfileFileTest, FirstSaveWritesTheKeysInOrderIntoANewPrivateFile) {
  // The password "abc" is expected as 616365, which equals its character codes 61, 62 and 63 in
  // hex with 0, 1 and 2 added.
  CONN_PROFILE p = Profile("Work", "joe", "abc", true);
  p.bPrompt = true;
  ASSERT_EQ(WriteProfile(p), 1);
  EXPECT_EQ(readFile(),
            "[Work]\nHOST=ftp.example.org\nUID=joe\nREMOTEDIR=/pub\nLOCALDIR=/home/me/ftp\n"
            "PROMPT=TRUE\nPASSWORD=616365\nSAVPWD=TRUE\nFIREWALL=FALSE\nICON=Ferrow.exe,0\n");
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The profile file holds passwords: a save or a delete leaves it 0600 whatever it was before.
TEST_F(ProfileFileTest, EverySaveMakesALooserFilePrivate) {
  writeFile("[Old]\nHOST=old.example\n");
  // A failed stat yields 07777, which can never equal 0600, so a vanished file fails the check.
  // The mask also covers the set-id and sticky bits.
  const auto mode = [this] {
    struct stat st {};
    return stat(path().c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  ASSERT_EQ(chmod(path().c_str(), 0644), 0);
  ASSERT_EQ(WriteProfile(Profile("Work", "joe", "abc", true)), 1);
  EXPECT_EQ(mode(), 0600u);
  // Loosened again because the save has just made the file private; otherwise the delete would
  // pass without setting the mode itself.
  ASSERT_EQ(chmod(path().c_str(), 0664), 0);
  ASSERT_EQ(DeleteProfile("Old"), 1);
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(ReadProfile("Work").strPassword, "abc");
}

// A write that fails says why: the file system's own reason, or the format rule a text broke.
TEST_F(ProfileFileTest, FailedWriteGivesItsCause) {
  std::string why;
  CONN_PROFILE bad = Profile("Work", "joe", "abc", true);
  // Written as it stands, this value would end the REMOTEDIR line and open a section named Other.
  bad.strRemoteDir = "/pub\n[Other]";
  EXPECT_EQ(WriteProfile(bad, &why), 0);
  EXPECT_EQ(why, "its texts cannot hold line breaks, and its name cannot hold \"]\"");

  testsupport::FullFileSystem disk;
  // The format check above has already run by now, so a machine that cannot provide the small file
  // system loses only the disk-full half.
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  ProgramSettings().strProfileIndex = disk.path() + "/Profiles.ini";
  // Saved while there is still room, so that the failed write below has earlier content it could
  // damage.
  ASSERT_EQ(WriteProfile(Profile("Old", "joe", "abc", true)), 1);
  ASSERT_TRUE(disk.Fill());
  // Cleared so that the message of the first failure cannot be taken for this one.
  why.clear();
  EXPECT_EQ(WriteProfile(Profile("Work", "joe", "abc", true), &why), 0);
  EXPECT_EQ(why, "No space left on device");
  EXPECT_EQ(ReadProfileFolder().size(), 1u) << "the file is as it was";
  disk.Free();
  // The same save succeeds once there is room, so a failed write leaves nothing behind that blocks
  // the next.
  EXPECT_EQ(WriteProfile(Profile("Work", "joe", "abc", true), &why), 1);
}

// One saved profile and the form its password should take in the file. The label becomes part of
// the test name, so it may hold only letters, digits and underscores.
struct RoundTripCase {
  const char* label;
  const char* user;
  const char* password;
  bool save;
  const char* storedPassword;  // nullptr: no PASSWORD key
};

class ProfileRoundTrip : public ProfileFileTest,
                         public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ProfileRoundTrip, ReadProfileGivesBackWhatWasSaved) {
  const RoundTripCase& c = GetParam();
  CONN_PROFILE p = Profile("Site", c.user, c.password, c.save);
  p.bFirewall = true;
  ASSERT_EQ(WriteProfile(p), 1);

  std::string text = readFile();
  if (c.storedPassword) {
    // The line breaks on both sides pin the whole line: a stored "p" must not be satisfied by a
    // longer value that starts with p.
    EXPECT_NE(text.find(std::string("\nPASSWORD=") + c.storedPassword + "\n"), std::string::npos)
        << text;
  } else {
    EXPECT_EQ(text.find("PASSWORD="), std::string::npos) << text;
  }

  CONN_PROFILE back = ReadProfile("Site");
  CONN_PROFILE expected = p;
  if (!c.save) expected.strPassword.clear();
  // Reading turns the prompt on when the user or the password is empty. "Encoded" therefore
  // expects false, while "EmptyUserIsEncoded" and "NotSaved" expect true, the latter because its
  // password was cleared one line above.
  expected.bPrompt = expected.strUser.empty() || expected.strPassword.empty();
  EXPECT_EQ(back, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRoundTrip,
    ::testing::Values(RoundTripCase{"Encoded", "joe", "abc", true, "616365"},
                      RoundTripCase{"AnonymousInClear", "anonymous", "me@x.org", true, "me@x.org"},
                      RoundTripCase{"AnonymousInsideALongerId", "ftp_anonymous", "p", true, "p"},
                      RoundTripCase{"EmptyUserIsEncoded", "", "abc", true, "616365"},
                      RoundTripCase{"NotSaved", "joe", "secret", false, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfileFileTest, TurningSavePasswordOffRemovesThePasswordAndKeepsOtherKeys) {
  // The CRLF line ends, the comment line and the unknown NOTE key are there to show that a save
  // edits the section and does not rewrite the file.
  writeFile(
      "; my sites\r\n[Work]\r\nHOST=h\r\nUID=joe\r\nPASSWORD=616365\r\nNOTE=keep me\r\n"
      "SAVPWD=TRUE\r\n[Other]\r\nHOST=o\r\n");
  CONN_PROFILE p = ReadProfile("Work");
  EXPECT_EQ(p.strPassword, "abc");
  EXPECT_FALSE(p.bPrompt);
  p.bSavePassword = false;
  ASSERT_EQ(WriteProfile(p), 1);

  // Keys already present keep their place, PASSWORD drops out, and the missing keys are added at
  // the end of [Work], before [Other], with the file's CRLF. LOCALDIR gets the default folder
  // because ReadProfile had filled it in.
  EXPECT_EQ(readFile(),
            "; my sites\r\n[Work]\r\nHOST=h\r\nUID=joe\r\nNOTE=keep me\r\nSAVPWD=FALSE\r\n"
            "REMOTEDIR=\r\nLOCALDIR=/home/me/Downloads\r\nPROMPT=FALSE\r\nFIREWALL=FALSE\r\n"
            "ICON=\r\n[Other]\r\nHOST=o\r\n");
  // The file says PROMPT=FALSE, yet connecting asks, since no password is left to use.
  CONN_PROFILE connect = ReadProfileForConnect("Work");
  EXPECT_TRUE(connect.strPassword.empty());
  EXPECT_FALSE(connect.bSavePassword);
  EXPECT_TRUE(connect.bPrompt);
}

TEST_F(ProfileFileTest, ReadingFillsDefaultsForMissingKeys) {
  writeFile("[Bare]\n[Flags]\nHOST=h\nUID=u\nPASSWORD=75\nPROMPT=xTRUEx\nFIREWALL=true\n");
  CONN_PROFILE bare = ReadProfile("Bare");
  // No PROMPT key is stored; the flag is on because user and password are both empty.
  EXPECT_TRUE(bare.bPrompt);
  EXPECT_FALSE(bare.bSavePassword);
  EXPECT_FALSE(bare.bFirewall);
  EXPECT_EQ(bare.strLocalDir, "/home/me/Downloads");
  EXPECT_EQ(bare.strIcon, "");

  CONN_PROFILE flags = ReadProfile("flags");  // sections match without regard to case
  // The returned name is the one asked for, not the [Flags] spelling in the file.
  EXPECT_EQ(flags.strName, "flags");
  EXPECT_EQ(flags.strPassword, "u");
  EXPECT_TRUE(flags.bPrompt) << "PROMPT holds TRUE as a substring";
  EXPECT_FALSE(flags.bFirewall) << "the flag test is case-sensitive";
}

TEST_F(ProfileFileTest, ConnectAsksOnlyWhenSomethingIsMissingOrPromptIsSet) {
  // Each section after [Full] differs from it in one point, a missing password, a set prompt or a
  // missing host, so each reason to ask is tested alone.
  writeFile(
      "[Full]\nHOST=h\nUID=joe\nPASSWORD=616365\n"
      "[NoPassword]\nHOST=h\nUID=joe\n"
      "[Prompting]\nHOST=h\nUID=joe\nPASSWORD=616365\nPROMPT=TRUE\n"
      "[NoHost]\nUID=joe\nPASSWORD=616365\n");
  CONN_PROFILE full = ReadProfileForConnect("Full");
  EXPECT_FALSE(full.bPrompt);
  EXPECT_EQ(full.strPassword, "abc");
  EXPECT_TRUE(full.bSavePassword) << "a stored password counts as saved; SAVPWD is not read";
  EXPECT_TRUE(ReadProfileForConnect("NoPassword").bPrompt);
  EXPECT_TRUE(ReadProfileForConnect("Prompting").bPrompt);
  EXPECT_TRUE(ReadProfileForConnect("NoHost").bPrompt);
}

TEST_F(ProfileFileTest, AnonymousProfileConnectsWithTheCurrentEmail) {
  ASSERT_EQ(WriteProfile(Profile("Pub", "anonymous", "old@x.org", true)), 1);
  EXPECT_NE(readFile().find("\nPASSWORD=old@x.org\n"), std::string::npos);
  CONN_PROFILE p = ReadProfileForConnect("Pub");
  EXPECT_TRUE(p.bAnonymous);
  EXPECT_EQ(p.strPassword, "me@example.org");
  EXPECT_FALSE(p.bPrompt);

  ProgramSettings().strEmail.clear();
  EXPECT_TRUE(ReadProfileForConnect("Pub").bPrompt) << "no e-mail address: ask";
}

TEST_F(ProfileFileTest, RenamedProfileIsWrittenUnderTheNewNameAndTheOldSectionStays) {
  ASSERT_EQ(WriteProfile(Profile("Old", "joe", "abc", true)), 1);
  CONN_PROFILE p = ReadProfile("Old");
  // WriteProfile finds its section by name alone, so a changed name creates a second section,
  // appended after the first, and leaves the old one in place.
  p.strName = "New";
  p.strHost = "other.example.org";
  ASSERT_EQ(WriteProfile(p), 1);
  EXPECT_EQ(ReadProfile("Old").strHost, "ftp.example.org");
  EXPECT_EQ(ReadProfile("New").strHost, "other.example.org");
  std::vector<PROFILE_ITEM> items = ReadProfileFolder();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].strName, "Old");
  EXPECT_EQ(items[1].strName, "New");
}

TEST_F(ProfileFileTest, DeleteRemovesTheWholeSectionAndTheNameCanBeUsedAgain) {
  ASSERT_EQ(WriteProfile(Profile("A", "joe", "abc", true)), 1);
  ASSERT_EQ(WriteProfile(Profile("B", "ann", "xyz", true)), 1);
  ASSERT_EQ(DeleteProfile("a"), 1);
  std::string text = readFile();
  EXPECT_EQ(text.find("[A]"), std::string::npos);
  // Looks for the user name as well as the header, because keys left without their header would
  // fall into a neighbouring section.
  EXPECT_EQ(text.find("joe"), std::string::npos);
  EXPECT_EQ(ReadProfile("B").strUser, "ann");

  CONN_PROFILE again = Profile("A", "sue", "", false);
  ASSERT_EQ(WriteProfile(again), 1);
  CONN_PROFILE back = ReadProfile("A");
  EXPECT_EQ(back.strUser, "sue");
  EXPECT_EQ(back.strPassword, "");
  // Deleting a name that has no section still counts as success.
  EXPECT_EQ(DeleteProfile("Missing"), 1);
}

TEST_F(ProfileFileTest, FolderListsSectionsInFileOrderWithoutUnderscoreOnes) {
  writeFile("[Home]\nICON=/icons/home.ico,2\n[_setup]\nHOST=x\n[Work]\nHOST=w\n");
  std::vector<PROFILE_ITEM> items = ReadProfileFolder();
  EXPECT_EQ(items, (std::vector<PROFILE_ITEM>{{"Home", "/icons/home.ico,2"}, {"Work", ""}}));

  // The underscore hides a section from the list only. Saving one works, and the count stays at 2.
  ASSERT_EQ(WriteProfile(Profile("_test", "joe", "abc", true)), 1);
  EXPECT_NE(readFile().find("[_test]"), std::string::npos);
  EXPECT_EQ(ReadProfileFolder().size(), 2u);
}

TEST_F(ProfileFileTest, MissingFileGivesAnEmptyFolderAndTheFirstSaveCreatesIt) {
  EXPECT_TRUE(ReadProfileFolder().empty());
  EXPECT_EQ(ReadProfile("X").strHost, "");
  EXPECT_FALSE(fs::exists(path())) << "reading creates nothing";
  ASSERT_EQ(WriteProfile(Profile("X", "joe", "abc", false)), 1);
  EXPECT_EQ(ReadProfileFolder().size(), 1u);
}

TEST_F(ProfileFileTest, TextsThatWouldBreakTheFileAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(WriteProfile(Profile("Good", "joe", "abc", true)), 1);
  const std::string before = readFile();
  CONN_PROFILE badHost = Profile("Bad", "joe", "abc", true);
  // Accepted as it stands, this host would add a section of its own to the file.
  badHost.strHost = "h\n[Injected]\nHOST=evil";
  EXPECT_EQ(WriteProfile(badHost), 0);
  CONN_PROFILE badName = Profile("a]b", "joe", "abc", true);
  EXPECT_EQ(WriteProfile(badName), 0);
  EXPECT_EQ(readFile(), before);
}

TEST_F(ProfileFileTest, WithoutAConfiguredFileProfilesGoToTheUserDataFolder) {
  const char* old = getenv("XDG_DATA_HOME");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ProgramSettings().strProfileIndex.clear();
  // Neither data nor ferrow exists under the test directory yet, so a save to this path also needs
  // its folders created.
  EXPECT_EQ(ProfileIndexPath(), (dir_ / "data/ferrow/profiles.ini").string());
  EXPECT_EQ(WriteProfile(Profile("Here", "joe", "abc", true)), 1);
  EXPECT_TRUE(fs::exists(dir_ / "data/ferrow/profiles.ini"));
  EXPECT_EQ(ReadProfileFolder().size(), 1u);
  // The variable outlives this test, so it is put back by hand. The checks above are EXPECT and
  // not ASSERT, since an early return would skip this step.
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
