// Saved passwords with a real keyring (gnome-keyring-daemon on a private session bus), and the
// fallback to the profile file when the keyring is absent, locked or does not answer. What the
// keyring holds is checked from outside with secret-tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/settings.h"
#include "profiles/profile_file.h"
#include "tests/profiles/keyring_session.h"
#include "tests/profiles/sample_profile.h"

namespace {

using ferrow_test::KeyringSession;

using ferrow_test::ItemsOf;
using ferrow_test::StoredSecret;

// Each case builds its own session and its own profile file. The session is declared last, so it
// is torn down before the directory. Checks look at three places: the file's text, the profile as
// read back, and the keyring itself.
class ProfileKeyringTest : public ::testing::Test {
 protected:
  // The parameter lets a derived fixture ask for a session without a keyring while sharing the
  // rest of the setup.
  explicit ProfileKeyringTest(KeyringSession::Keyring keyring = KeyringSession::Keyring::kRunning)
      : session_(keyring) {}

  void SetUp() override {
    // Tested before ready(), so that a repeated session counts as a skip and not as a failure.
    if (session_.repeated()) GTEST_SKIP() << session_.why();
    ASSERT_TRUE(session_.ready()) << session_.why();
    ProgramSettings() = PROGRAM_SETTINGS{};
    ProgramSettings().strProfileIndex = dir_.File("Profiles.ini");
    ProgramSettings().strDefaultDir = "/home/me/Downloads";
    ProgramSettings().strEmail = "me@example.org";
  }
  void TearDown() override { ProgramSettings() = PROGRAM_SETTINGS{}; }

  std::string readFile() const {
    std::ifstream in(ProgramSettings().strProfileIndex, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void writeFile(const std::string& text) const {
    std::ofstream(ProgramSettings().strProfileIndex, std::ios::binary) << text;
  }

  // Saving is switched on for every profile made here, since these cases are about where a saved
  // password ends up.
  static CONN_PROFILE Profile(const std::string& name, const std::string& user,
                              const std::string& password) {
    return ferrow_test::SampleProfile(name, user, password, true);
  }

  ferrow_test::TempDir dir_;
  KeyringSession session_;
};

TEST_F(ProfileKeyringTest, SavedPasswordLivesInTheKeyringAndNotInTheFile) {
  std::string note;
  // The second argument would receive the cause of a failed write. The note is separate: a save
  // can succeed and still have something to tell the user, as the locked case shows.
  ASSERT_EQ(WriteProfile(Profile("Work", "joe", "s3cret pw"), nullptr, &note), 1);
  EXPECT_EQ(note, "");
  // SAVPWD=TRUE stands without a PASSWORD line: the flag records the user's choice, and the secret
  // itself is elsewhere.
  EXPECT_EQ(readFile(),
            "[Work]\nHOST=ftp.example.org\nUID=joe\nREMOTEDIR=/pub\nLOCALDIR=/home/me/ftp\n"
            "PROMPT=FALSE\nSAVPWD=TRUE\nFIREWALL=FALSE\nICON=Ferrow.exe,0\n");
  // A secret is found by profile name, host and user together, which is why a change to one of
  // them has to move it.
  EXPECT_EQ(StoredSecret("Work", "ftp.example.org", "joe"), "s3cret pw");
  EXPECT_NE(ItemsOf("Work").find("com.zelvane.Ferrow.Password"), std::string::npos)
      << ItemsOf("Work");

  const CONN_PROFILE forConnect = ReadProfileForConnect("Work", &note);
  EXPECT_EQ(forConnect.strPassword, "s3cret pw");
  EXPECT_TRUE(forConnect.bSavePassword);
  EXPECT_FALSE(forConnect.bPrompt);
  const CONN_PROFILE forEdit = ReadProfile("Work", &note);
  EXPECT_EQ(forEdit.strPassword, "s3cret pw");
  EXPECT_TRUE(forEdit.bSavePassword);
  EXPECT_EQ(note, "");
  // A section name is matched without regard to case; the secret goes by the file's spelling.
  EXPECT_EQ(ReadProfileForConnect("WORK").strPassword, "s3cret pw");
}

TEST_F(ProfileKeyringTest, PasswordLeftInTheFileKeepsWorkingAndMovesToTheKeyringOnSave) {
  writeFile(
      "[Old]\r\nHOST=ftp.example.org\r\nUID=joe\r\nPASSWORD=616365\r\nSAVPWD=TRUE\r\n"
      "PROMPT=FALSE\r\n");
  EXPECT_EQ(ReadProfileForConnect("Old").strPassword, "abc");
  EXPECT_FALSE(ReadProfileForConnect("Old").bPrompt);
  // Two reads have taken place and the keyring is still empty: reading does not move the password,
  // only saving does.
  EXPECT_EQ(StoredSecret("Old", "ftp.example.org", "joe"), "");

  // ReadProfile takes the password from the file and WriteProfile puts it in the keyring and drops
  // the PASSWORD line, so opening and saving a profile is enough to move it.
  ASSERT_EQ(WriteProfile(ReadProfile("Old")), 1);
  EXPECT_EQ(readFile().find("PASSWORD"), std::string::npos) << readFile();
  EXPECT_EQ(StoredSecret("Old", "ftp.example.org", "joe"), "abc");
  EXPECT_EQ(ReadProfileForConnect("Old").strPassword, "abc");
}

// Each change to a saved profile, and what the keyring and the file hold afterwards.
struct SecretChange {
  const char* name;
  // Runs once the starting profile has been saved. It may hold checks of its own where the single
  // lookup below is not enough.
  std::function<void()> change;
  const char* profile;  // whose secret is looked up afterwards
  const char* host;
  const char* user;
  const char* expected;     // the secret found there
  const char* goneProfile;  // a profile of which no item may be left, or null
  // GoogleTest finds this by argument-dependent lookup and prints the case name; without it, the
  // parameter would be shown as raw bytes.
  friend void PrintTo(const SecretChange& c, std::ostream* os) { *os << c.name; }
};

class SecretChangeTest : public ProfileKeyringTest,
                         public ::testing::WithParamInterface<SecretChange> {};

// The starting point that the test saves, and that most changes copy and alter in one field, so
// the outcome can be traced to that field.
CONN_PROFILE Saved() {
  CONN_PROFILE p;
  p.strName = "Work";
  p.strHost = "ftp.example.org";
  p.strUser = "joe";
  p.strPassword = "abc";
  p.bSavePassword = true;
  p.strIcon = kNewProfileIcon;
  return p;
}

TEST_P(SecretChangeTest, KeyringFollowsTheProfile) {
  ASSERT_EQ(WriteProfile(Saved()), 1);
  // Confirms that the secret was there to begin with; otherwise the cases that expect it gone
  // could pass without removing anything.
  ASSERT_EQ(StoredSecret("Work", "ftp.example.org", "joe"), "abc");
  GetParam().change();
  EXPECT_EQ(StoredSecret(GetParam().profile, GetParam().host, GetParam().user),
            GetParam().expected);
  if (GetParam().goneProfile != nullptr) {
    // Lists all items of the profile, whatever their host or user, so one left under an old host
    // or user name is found too.
    EXPECT_EQ(ItemsOf(GetParam().goneProfile), "") << ItemsOf(GetParam().goneProfile);
  }
  // 616 is how the encoded "abc" begins. The key alone cannot be forbidden, since the Anonymous
  // case keeps its address on a PASSWORD line in clear.
  EXPECT_EQ(readFile().find("PASSWORD=616"), std::string::npos) << readFile();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SecretChangeTest,
    ::testing::Values(SecretChange{"NewPassword",
                                   [] {
                                     CONN_PROFILE p = Saved();
                                     p.strPassword = "xyz";
                                     WriteProfile(p);
                                   },
                                   "Work", "ftp.example.org", "joe", "xyz", nullptr},
                      SecretChange{"SavePasswordOff",
                                   [] {
                                     CONN_PROFILE p = Saved();
                                     // The password is still set in the profile; the flag alone
                                     // must be enough to remove the stored item.
                                     p.bSavePassword = false;
                                     WriteProfile(p);
                                     EXPECT_TRUE(ReadProfileForConnect("Work").bPrompt);
                                   },
                                   "Work", "ftp.example.org", "joe", "", "Work"},
                      SecretChange{"OtherHost",
                                   [] {
                                     CONN_PROFILE p = Saved();
                                     p.strHost = "ftp.example.net";
                                     WriteProfile(p);
                                     // Checked here because the table has room for one lookup,
                                     // which is spent on the new host. The secret must move and
                                     // not be copied.
                                     EXPECT_EQ(StoredSecret("Work", "ftp.example.org", "joe"), "");
                                   },
                                   "Work", "ftp.example.net", "joe", "abc", nullptr},
                      SecretChange{"OtherUser",
                                   [] {
                                     CONN_PROFILE p = Saved();
                                     p.strUser = "ann";
                                     WriteProfile(p);
                                     EXPECT_EQ(StoredSecret("Work", "ftp.example.org", "joe"), "");
                                   },
                                   "Work", "ftp.example.org", "ann", "abc", nullptr},
                      SecretChange{"Anonymous",
                                   [] {
                                     CONN_PROFILE p = Saved();
                                     // An anonymous address belongs in the file, so this save has
                                     // to remove joe's item without adding a new one.
                                     p.strUser = "anonymous";
                                     p.strPassword = "me@example.org";
                                     WriteProfile(p);
                                   },
                                   "Work", "ftp.example.org", "anonymous", "", "Work"},
                      SecretChange{"Deleted", [] { EXPECT_EQ(DeleteProfile("Work"), 1); }, "Work",
                                   "ftp.example.org", "joe", "", "Work"},
                      SecretChange{"DeletedByAnotherCase",
                                   [] { EXPECT_EQ(DeleteProfile("work"), 1); }, "Work",
                                   "ftp.example.org", "joe", "", "Work"},
                      SecretChange{"Renamed",
                                   [] {
                                     // Read before the rename so that the profile carries the
                                     // password from the keyring, which WriteRenamedProfile then
                                     // stores under the new name.
                                     CONN_PROFILE p = ReadProfile("Work");
                                     p.strName = "Office";
                                     EXPECT_EQ(WriteRenamedProfile("Work", p), 1);
                                     // The old section stays, without a password: it asks.
                                     EXPECT_TRUE(ReadProfileForConnect("Work").bPrompt);
                                     EXPECT_EQ(ReadProfileForConnect("Office").strPassword, "abc");
                                   },
                                   "Office", "ftp.example.org", "joe", "abc", "Work"},
                      SecretChange{"RenamedInCaseOnly",
                                   [] {
                                     CONN_PROFILE p = ReadProfile("Work");
                                     // Both names match the same section, so this is no second
                                     // profile. Clearing the old name's secret after the save
                                     // would lose the only copy; it must still be found under
                                     // "Work".
                                     p.strName = "WORK";
                                     EXPECT_EQ(WriteRenamedProfile("Work", p), 1);
                                   },
                                   "Work", "ftp.example.org", "joe", "abc", nullptr}),
    [](const ::testing::TestParamInfo<SecretChange>& info) { return info.param.name; });

TEST_F(ProfileKeyringTest, AnonymousAddressStaysInTheFile) {
  ASSERT_EQ(WriteProfile(Profile("Pub", "anonymous", "me@example.org")), 1);
  EXPECT_NE(readFile().find("PASSWORD=me@example.org\n"), std::string::npos) << readFile();
  // Even with a working keyring, nothing is stored there for an anonymous user.
  EXPECT_EQ(ItemsOf("Pub"), "");
}

TEST_F(ProfileKeyringTest, LockedKeyringIsNeverUnlockedAndTheFileServesInstead) {
  // Saved before the lock, so this password is in the keyring alone and the file has no copy to
  // fall back on.
  ASSERT_EQ(WriteProfile(Profile("Kept", "joe", "abc")), 1);
  ASSERT_TRUE(session_.Lock());

  std::string note;
  const CONN_PROFILE kept = ReadProfileForConnect("Kept", &note);
  EXPECT_EQ(kept.strPassword, "");
  // A password that cannot be read counts as missing, so connecting asks for it, and the note
  // explains why.
  EXPECT_TRUE(kept.bPrompt);
  EXPECT_EQ(note, "The saved password of \"Kept\" could not be read: the keyring is locked.");

  note.clear();
  // The save still succeeds with the keyring locked: the encoded password goes into the file and
  // the note gives the reason.
  ASSERT_EQ(WriteProfile(Profile("New", "ann", "abc"), nullptr, &note), 1);
  EXPECT_EQ(note, "The password of \"New\" is kept in the profile file: the keyring is locked.");
  EXPECT_NE(readFile().find("[New]\nHOST=ftp.example.org\nUID=ann\nREMOTEDIR=/pub\n"
                            "LOCALDIR=/home/me/ftp\nPROMPT=FALSE\nPASSWORD=616365\nSAVPWD=TRUE\n"),
            std::string::npos)
      << readFile();
  // Found in the file, so it can be read although the keyring is still locked.
  EXPECT_EQ(ReadProfileForConnect("New").strPassword, "abc");
}

TEST_F(ProfileKeyringTest, KeyringThatNeverAnswersFallsBackToTheFile) {
  // The service is still on the bus but no longer replies, unlike the locked case, where it
  // answers and refuses.
  session_.Freeze();
  std::string note;
  ASSERT_EQ(WriteProfile(Profile("Work", "joe", "abc"), nullptr, &note), 1);
  // The reason is the time limit's, unless the bus gave up on the frozen service first (seen
  // once on a loaded machine); what counts is that the file serves and nothing hangs.
  EXPECT_EQ(note.rfind("The password of \"Work\" is kept in the profile file: ", 0), 0u) << note;
  EXPECT_NE(readFile().find("PASSWORD=616365\n"), std::string::npos) << readFile();
  EXPECT_EQ(ReadProfileForConnect("Work").strPassword, "abc");
}

// Without a keyring the password stays in the file in its encoded form, with a note saying why.
class NoKeyringTest : public ProfileKeyringTest {
 protected:
  NoKeyringTest() : ProfileKeyringTest(KeyringSession::Keyring::kNone) {}
};

TEST_F(NoKeyringTest, WithoutAReachableKeyringThePasswordStaysInTheFile) {
  // One way of having no keyring. All three must give the same note and the same file text.
  struct Place {
    const char* name;
    bool bus;             // the private bus without a keyring, else the address below
    const char* address;  // null: none set, and no per-user bus socket either
  };
  // GLib keeps the first bus it reached, so the private bus comes last.
  for (const Place& place : {Place{"Unreachable", false, "unix:path=/nonexistent/bus"},
                             Place{"NoBus", false, nullptr}, Place{"OnBus", true, nullptr}}) {
    SCOPED_TRACE(place.name);
    // Optional, so the overrides exist only for the places that need them. They end with each
    // round, which gives the private bus address back before "OnBus" runs.
    std::optional<ferrow_test::ScopedEnv> address, runtime;
    if (!place.bus) {
      address.emplace("DBUS_SESSION_BUS_ADDRESS", place.address);
      // Taken away along with the address, since a client could otherwise find the user's own bus
      // through this directory.
      runtime.emplace("XDG_RUNTIME_DIR", nullptr);
    }
    // The place name doubles as the profile name, so a failure message shows which round wrote the
    // section.
    const std::string name = place.name;
    std::string note;
    ASSERT_EQ(WriteProfile(Profile(name, "joe", "abc"), nullptr, &note), 1);
    EXPECT_EQ(note, "The password of \"" + name +
                        "\" is kept in the profile file: no keyring is running.");
    EXPECT_NE(readFile().find("[" + name +
                              "]\nHOST=ftp.example.org\nUID=joe\nREMOTEDIR=/pub\n"
                              "LOCALDIR=/home/me/ftp\nPROMPT=FALSE\nPASSWORD=616365\n"
                              "SAVPWD=TRUE\n"),
              std::string::npos)
        << readFile();
    note.clear();
    const CONN_PROFILE p = ReadProfileForConnect(name, &note);
    EXPECT_EQ(p.strPassword, "abc");
    EXPECT_FALSE(p.bPrompt);
    // Only the save reports the fallback. Reading a password that is in the file is an ordinary
    // success and leaves the note empty.
    EXPECT_EQ(note, "");
    // Removes the section so that each round starts from a file without profiles, and shows that
    // deleting works with no keyring to ask.
    EXPECT_EQ(DeleteProfile(name), 1);
  }
}

}  // namespace
