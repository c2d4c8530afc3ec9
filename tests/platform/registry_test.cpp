// The registry store: REGEDIT4 files read and written through plat::Registry.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

#include "platform/files.h"
#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::ModeOf;
using ferrow_test::TempDir;
using plat::Registry;
using plat::RegistryFile;
using plat::RegistryRoot;
using plat::RegValue;

// Drives plat::Registry on files in a temporary folder, and its parser RegistryFile directly on
// strings. Each root has its own file, and a value can be set only under a key that exists, so
// tests call CreateKey or write a file by hand before SetValue. They then check the values read
// back, the exact text on disk or the file's mode. The parameterized cases at the end parse a
// text, write it out and parse it again, so that reading and writing are held to the same rules.
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
// The hand-written file texts below spell this path out again, so both must change together.
constexpr const char* kKey = "Software\\Zelvane\\Ferrow";

std::string ReadFile(const std::string& path) {
  std::string text;
  plat::ReadWholeFile(path, &text);
  return text;
}

// Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the store reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// gtest builds a new fixture object for each test, so no file carries over from one to the next.
// The folder is declared before the store and therefore outlives it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reg_.SetFolder(dir_.path()); }
  TempDir dir_;
  Registry reg_;
};

TEST_F(RegistryTest, ValuesRoundTripWithEscapesInFileOrder) {
  ASSERT_TRUE(reg_.CreateKey(kUser, kKey));
  // Each entry holds something the format could lose: backslashes, quotes, a name that ends in a
  // backslash, line breaks that would otherwise split the entry, empty data, and bytes that are
  // not valid UTF-8.
  std::vector<RegValue> values = {
      {"LOGFILENAME", "C:\\logs\\ferrow.log"},
      {"EMAIL", "say \"hi\"@example.org"},
      {"Odd \"name\"\\", "two\nlines\r"},
      {"EMPTY", ""},
      {"BYTES", "\xC3\xA9t\xE9"},
  };
  ASSERT_TRUE(reg_.SetValues(kUser, kKey, values));

  std::vector<RegValue> back;
  ASSERT_TRUE(reg_.EnumValues(kUser, kKey, &back));
  EXPECT_EQ(back, values);
  std::string text = ReadFile(reg_.FilePath(kUser));
  EXPECT_TRUE(text.starts_with("REGEDIT4\n")) << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n"), std::string::npos);
  // On disk each backslash of the data is doubled: C:\logs is stored as C:\\logs, which the C++
  // literal has to double once more.
  EXPECT_NE(text.find("\"LOGFILENAME\"=\"C:\\\\logs\\\\ferrow.log\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"EMAIL\"=\"say \\\"hi\\\"@example.org\"\n"), std::string::npos);

  // Replacing a value (any letter case of its name) keeps its place; a new one goes last.
  ASSERT_TRUE(reg_.SetValue(kUser, kKey, "logfilename", "/tmp/x"));
  ASSERT_TRUE(reg_.SetValue(kUser, kKey, "NEW", "1"));
  ASSERT_TRUE(reg_.EnumValues(kUser, kKey, &back));
  // Five values plus NEW make six, so "logfilename" replaced LOGFILENAME instead of adding an
  // entry. The stored spelling of the name is kept.
  ASSERT_EQ(back.size(), values.size() + 1);
  EXPECT_EQ(back[0], (RegValue{"LOGFILENAME", "/tmp/x"}));
  EXPECT_EQ(back.back(), (RegValue{"NEW", "1"}));
}

TEST_F(RegistryTest, KeysAndValueNamesMatchWithoutCase) {
  ASSERT_TRUE(reg_.CreateKey(kUser, kKey));
  ASSERT_TRUE(reg_.SetValue(kUser, "SOFTWARE\\zelvane\\FERROW", "Retry", "5"));
  std::string v;
  EXPECT_TRUE(reg_.GetValue(kUser, kKey, "RETRY", &v));
  EXPECT_EQ(v, "5");
  EXPECT_TRUE(reg_.KeyExists(kUser, "software\\Zelvane"));  // implied by its subkey
  EXPECT_FALSE(reg_.KeyExists(kUser, "Software\\Zelvane\\Ferrow\\History"));
  EXPECT_FALSE(reg_.KeyExists(kMachine, kKey));  // the other root is another file
}

TEST_F(RegistryTest, MissingKeyIsNeitherReadNorCreated) {
  std::vector<RegValue> values;
  // The preset text shows that a failed GetValue leaves the output alone.
  std::string v = "unchanged";
  EXPECT_FALSE(reg_.EnumValues(kUser, kKey, &values));
  EXPECT_FALSE(reg_.GetValue(kUser, kKey, "EMAIL", &v));
  EXPECT_EQ(v, "unchanged");
  EXPECT_FALSE(reg_.SetValue(kUser, kKey, "EMAIL", "x"));
  EXPECT_FALSE(plat::FileExists(reg_.FilePath(kUser)));

  // The same refusal is now checked with a file present: its bytes must not change when the key is
  // missing from it.
  ASSERT_TRUE(reg_.CreateKey(kUser, "Software\\Other"));
  std::string before = ReadFile(reg_.FilePath(kUser));
  EXPECT_FALSE(reg_.SetValue(kUser, kKey, "EMAIL", "x"));
  EXPECT_FALSE(reg_.KeyExists(kUser, kKey));
  EXPECT_EQ(ReadFile(reg_.FilePath(kUser)), before);
}

TEST_F(RegistryTest, UserFileIsPrivate) {
  ASSERT_TRUE(reg_.CreateKey(kUser, kKey));
  EXPECT_EQ(ModeOf(reg_.FilePath(kUser)), 0600);
  ASSERT_TRUE(reg_.SetValue(kUser, kKey, "GatePassWord", "616365"));
  EXPECT_EQ(ModeOf(reg_.FilePath(kUser)), 0600);
}

// user.reg holds passwords: whatever mode an existing file had, every save leaves it 0600.
// The machine file holds none and keeps its own.
TEST_F(RegistryTest, EverySaveMakesALooserUserFilePrivate) {
  ASSERT_TRUE(reg_.CreateKey(kUser, kKey));
  ASSERT_TRUE(reg_.CreateKey(kMachine, kKey));
  const std::string user = reg_.FilePath(kUser);
  for (mode_t loose : {0644, 0666, 0640, 0604}) {
    ASSERT_EQ(::chmod(user.c_str(), loose), 0);
    ASSERT_TRUE(reg_.SetValue(kUser, kKey, "GatePassWord", "616365"));
    EXPECT_EQ(ModeOf(user), 0600) << std::oct << loose << " after SetValue";
    // SetValue has just made the file private, so it is loosened again to test the save done by
    // DeleteValue separately.
    ASSERT_EQ(::chmod(user.c_str(), loose), 0);
    ASSERT_TRUE(reg_.DeleteValue(kUser, kKey, "GatePassWord"));
    EXPECT_EQ(ModeOf(user), 0600) << std::oct << loose << " after DeleteValue";
  }
  const std::string machine = reg_.FilePath(kMachine);
  ASSERT_EQ(::chmod(machine.c_str(), 0644), 0);
  ASSERT_TRUE(reg_.SetValue(kMachine, kKey, "Path", "/opt/ferrow/"));
  EXPECT_EQ(ModeOf(machine), 0644);
}

TEST_F(RegistryTest, SavingKeepsLinesItDoesNotUnderstand) {
  // Only quoted names with quoted data are reported as values, so EnumValues gives EMAIL alone and
  // passes over the dword, the hex data with its continued line and the default value. The last
  // section belongs to the other root and is not visible under the user root, although it stands
  // in the user's file.
  const std::string before =
      "REGEDIT4\r\n\r\n"
      "; written by setup\r\n"
      "[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\r\n"
      "\"Count\"=dword:00000010\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "@=\"default\"\r\n"
      "\"EMAIL\"=\"a@b\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Elsewhere]\r\n"
      "\"Hidden\"=\"1\"\r\n";
  WriteFile(reg_.FilePath(kUser), before);
  std::vector<RegValue> values;
  ASSERT_TRUE(reg_.EnumValues(kUser, kKey, &values));
  EXPECT_EQ(values, (std::vector<RegValue>{{"EMAIL", "a@b"}}));
  EXPECT_FALSE(reg_.KeyExists(kUser, "SOFTWARE\\Elsewhere"));

  // The new value goes after the last one of its key, in the file's own line ends.
  ASSERT_TRUE(reg_.SetValue(kUser, kKey, "SOUND", "1"));
  std::string after = before;
  // The search finds the line end of the EMAIL entry. Adding 2 steps over that "\r\n", so the
  // expected line lands between EMAIL and the blank line.
  after.insert(after.find("\r\n\r\n[HKEY_LOCAL") + 2, "\"SOUND\"=\"1\"\r\n");
  EXPECT_EQ(ReadFile(reg_.FilePath(kUser)), after);
}

TEST_F(RegistryTest, ContinuationCutOffAtTheEndDoesNotSwallowNewLines) {
  // The text ends in a backslash that announces another line. If new lines were simply appended,
  // the reader would take the first of them as more hex data and lose it.
  WriteFile(reg_.FilePath(kUser),
            "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n\"Blob\"=hex:01,\\");
  ASSERT_TRUE(reg_.SetValue(kUser, kKey, "EMAIL", "a@b"));
  ASSERT_TRUE(reg_.CreateKey(kUser, "Software\\Other"));
  std::string v;
  EXPECT_TRUE(reg_.GetValue(kUser, kKey, "EMAIL", &v));
  EXPECT_TRUE(reg_.KeyExists(kUser, "Software\\Other"));
}

// A save reads the file, changes one value and writes the whole text back. If two processes
// interleaved these steps, one could write back a text from before the other's save and undo it.
// Each child repeats saves of its own name, so both must end at 100.
TEST_F(RegistryTest, TwoProcessesSavingAtOnceLoseNothing) {
  ASSERT_TRUE(reg_.CreateKey(kUser, kKey));
  constexpr int kSaves = 100;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves through _exit and never returns into gtest, where the fixture's cleanup
    // would remove the folder the other processes still use. Its exit status carries a failed save
    // to the parent.
    if (children[c] == 0) {
      const char* name = c == 0 ? "FIRST" : "SECOND";
      for (int i = 1; i <= kSaves; ++i)
        if (!reg_.SetValue(kUser, kKey, name, std::to_string(i))) ::_exit(1);
      ::_exit(0);
    }
  }
  // Both children must have ended before the values are read, or a save could still be under way.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string first, second;
  EXPECT_TRUE(reg_.GetValue(kUser, kKey, "FIRST", &first));
  EXPECT_TRUE(reg_.GetValue(kUser, kKey, "SECOND", &second));
  EXPECT_EQ(first, std::to_string(kSaves));
  EXPECT_EQ(second, std::to_string(kSaves));
}

TEST_F(RegistryTest, FolderComesFromTheEnvironmentWhenNotSet) {
  ferrow_test::ScopedEnv env("FERROW_REGISTRY_DIR", dir_.path().c_str());
  Registry defaults;
  EXPECT_EQ(defaults.FilePath(kUser), dir_.File("user.reg"));
  EXPECT_EQ(defaults.FilePath(kMachine), dir_.File("system.reg"));
}

TEST(RegistryDefaults, UserFileLivesInTheConfigFolder) {
  TempDir home;
  // Unset for this scope, because a value from the caller's environment would decide the folder
  // instead.
  ferrow_test::ScopedEnv noDir("FERROW_REGISTRY_DIR", nullptr);
  ferrow_test::ScopedEnv config("XDG_CONFIG_HOME", home.path().c_str());
  Registry defaults;
  EXPECT_EQ(defaults.FilePath(kUser), home.File("ferrow/user.reg"));
  // The config folder is expected for the machine file only where /etc/ferrow/system.reg does not
  // exist. On a machine that has it, nothing is checked.
  if (!plat::FileExists("/etc/ferrow/system.reg")) {
    EXPECT_EQ(defaults.FilePath(kMachine), home.File("ferrow/system.reg"));
  }
}

// What the reader makes of texts a person or another program may have written.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<RegValue> expected;  // of kKey; a missing key gives an empty list
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class RegistryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RegistryParse, Values) {
  RegistryFile file;
  file.Parse(GetParam().text, "HKEY_CURRENT_USER");
  std::vector<RegValue> values;
  // The return value is not used, because some cases have no such key and then expect the list to
  // stay empty.
  file.Values(kKey, &values);
  EXPECT_EQ(values, GetParam().expected);
  // Whatever was read survives a save and a second read.
  RegistryFile again;
  // The second reading is compared with the first, so text the parser skipped must not turn into a
  // value once written out.
  again.Parse(file.Text(), "HKEY_CURRENT_USER");
  std::vector<RegValue> values2;
  again.Values(kKey, &values2);
  EXPECT_EQ(values2, values);
}

// Ends just inside the key, so a case only has to append value lines.
const std::string kHeader = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n";

// A bad line costs only itself: after an unclosed quote, B is still read. An unknown escape keeps
// its backslash, so c:\temp does not gain a tab. In the key written twice, "a"="3" replaces the
// data of A but not its place or spelling, giving A=3, B=2. In the last case the line "x\"
// continues through the extra carriage returns and takes in the header, so A belongs to no key.
INSTANTIATE_TEST_SUITE_P(
    Texts, RegistryParse,
    ::testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"NoHeaderLine",
                  "[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n\"A\"=\"1\"",
                  {{"A", "1"}}},
        ParseCase{"SpacesAroundEquals", kHeader + "  \"A\" = \"1\"  \n", {{"A", "1"}}},
        ParseCase{"UnterminatedQuote", kHeader + "\"A\"=\"1\n\"B\"=\"2\"\n", {{"B", "2"}}},
        ParseCase{"GarbageAfterValue", kHeader + "\"A\"=\"1\"x\n\"B\"=\"2\"\n", {{"B", "2"}}},
        ParseCase{"UnknownEscapeKept", kHeader + "\"A\"=\"c:\\temp\"\n", {{"A", "c:\\temp"}}},
        ParseCase{"TrailingBackslashInData", kHeader + "\"A\"=\"x\\\\\"\n", {{"A", "x\\"}}},
        ParseCase{"KeyWrittenTwiceIsOneKey",
                  kHeader + "\"A\"=\"1\"\n\n[HKEY_CURRENT_USER\\SOFTWARE\\ZELVANE\\FERROW]\n"
                            "\"B\"=\"2\"\n\"a\"=\"3\"\n",
                  {{"A", "3"}, {"B", "2"}}},
        ParseCase{"DeletedKeyIsHidden",
                  "REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n\"A\"=\"1\"\n",
                  {}},
        ParseCase{"UnclosedSectionIsNotAKey",
                  "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow\n\"A\"=\"1\"\n",
                  {}},
        ParseCase{"NulAndHighBytes",
                  kHeader + std::string("\"A\"=\"\0\xff\"\n", 10),
                  {{"A", std::string("\0\xff", 2)}}},
        ParseCase{"ContinuationAtEndOfFile", kHeader + "\"A\"=hex:01,\\", {}},
        ParseCase{"CarriageReturnsAfterAHeader",
                  "[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\r\r\r\n\"A\"=\"1\"\r\r\n",
                  {{"A", "1"}}},
        ParseCase{"ContinuationThroughCarriageReturns",
                  "x\\\r\r\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n\"A\"=\"1\"\n",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
