// Private INI files: the reading rules and edits that leave every other line alone.
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <functional>

#include "platform/files.h"
#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::ModeOf;
using ferrow_test::TempDir;
using plat::IniFile;

// Exercises the INI code at two levels: IniFile on text in memory, and the private profile calls
// that work on a file on disk. The edit cases share one parameterized test that parses a text,
// applies an edit and compares the whole resulting text, so a change to a neighbouring line, a
// comment or a line end fails too. The sample text below feeds the first read test and two edit
// cases that spell out their full results, so a change to it must be carried into those.
const std::string kProfiles =
    "; Ferrow profiles\n"
    "[Work]\n"
    "HOST = ftp.example.org \n"
    "UID=alice\n"
    "DIR=\"/pub/with spaces \"\n"
    "\n"
    "[Home]\n"
    "HOST=192.168.0.2\n"
    "junk line without equals\n"
    "\n";

TEST(IniRead, RulesOfThePlatformReader) {
  IniFile ini;
  ini.Parse(kProfiles);
  std::string v;
  ASSERT_TRUE(ini.Get("work", "host", &v));
  EXPECT_EQ(v, "ftp.example.org");  // trimmed; section and key without case
  ASSERT_TRUE(ini.Get("Work", "DIR", &v));
  EXPECT_EQ(v, "/pub/with spaces ");  // one pair of quotes removed
  EXPECT_FALSE(ini.Get("Work", "PASS", &v));
  EXPECT_FALSE(ini.Get("Nowhere", "HOST", &v));
  // A line without an equals sign yields no key, yet it stays in the text, as the comparison at
  // the end of this test shows.
  EXPECT_FALSE(ini.Get("Home", "junk line without equals", &v));
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Work", "Home"}));
  EXPECT_EQ(ini.SectionKeys("WORK"), (std::vector<std::string>{"HOST", "UID", "DIR"}));
  EXPECT_TRUE(ini.SectionKeys("Nowhere").empty());
  EXPECT_EQ(ini.Text(), kProfiles);
}

TEST(IniRead, FirstOfTwoEqualSectionsWins) {
  IniFile ini;
  ini.Parse("[A]\nK=1\n[a]\nK=2\nL=3\n");
  std::string v;
  ASSERT_TRUE(ini.Get("A", "K", &v));
  EXPECT_EQ(v, "1");
  // Lookup stops at the first section whose name matches. L=3 stands in the second one, so it is
  // not found; the two are not merged.
  EXPECT_FALSE(ini.Get("A", "L", &v));
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"A"}));
}

struct EditCase {
  const char* name;
  std::string before;
  std::function<bool(IniFile&)> edit;
  std::string after;
};

// gtest finds this overload by argument type and prints the case name in failure messages.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class IniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, ChangesOnlyWhatItShould) {
  IniFile ini;
  ini.Parse(GetParam().before);
  EXPECT_TRUE(GetParam().edit(ini));
  EXPECT_EQ(ini.Text(), GetParam().after);
}

// A new key goes after the last entry of its section, before the blank line that separates the
// next one: PASS follows DIR. "[A]\nK=1" has no final line end, so adding [B] must first end that
// line. Removing [A] takes its comment and blank line along, up to the next header, while "; top"
// before the header stays. Removing something absent succeeds.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniEdit,
    ::testing::Values(
        EditCase{"ReplaceInPlaceKeepingTheKeysSpelling", kProfiles,
                 [](IniFile& i) { return i.Set("WORK", "uid", "bob"); },
                 "; Ferrow profiles\n[Work]\nHOST = ftp.example.org \nUID=bob\n"
                 "DIR=\"/pub/with spaces \"\n\n[Home]\nHOST=192.168.0.2\n"
                 "junk line without equals\n\n"},
        EditCase{"NewKeyAtTheEndOfItsSection", kProfiles,
                 [](IniFile& i) { return i.Set("Work", "PASS", "616365"); },
                 "; Ferrow profiles\n[Work]\nHOST = ftp.example.org \nUID=alice\n"
                 "DIR=\"/pub/with spaces \"\nPASS=616365\n\n[Home]\nHOST=192.168.0.2\n"
                 "junk line without equals\n\n"},
        EditCase{"NewSectionAtTheEnd", "[A]\nK=1", [](IniFile& i) { return i.Set("B", "K", "2"); },
                 "[A]\nK=1\n\n[B]\nK=2\n"},
        EditCase{"FirstEntryOfAnEmptyFile", "", [](IniFile& i) { return i.Set("A", "K", "1"); },
                 "[A]\nK=1\n"},
        EditCase{"KeepsWindowsLineEnds", "[A]\r\nK=1\r\n",
                 [](IniFile& i) { return i.Set("A", "L", "2") && i.Set("B", "M", "3"); },
                 "[A]\r\nK=1\r\nL=2\r\n\r\n[B]\r\nM=3\r\n"},
        EditCase{"RemoveKey", "[A]\nK=1\nL=2\n[B]\nK=3\n",
                 [](IniFile& i) { return i.RemoveKey("a", "k"); }, "[A]\nL=2\n[B]\nK=3\n"},
        EditCase{"RemoveSectionWithItsLines", "; top\n[A]\nK=1\n; note\n\n[B]\nK=3\n",
                 [](IniFile& i) { return i.RemoveSection("A"); }, "; top\n[B]\nK=3\n"},
        EditCase{"RemoveMissingChangesNothing", "[A]\nK=1\n",
                 [](IniFile& i) { return i.RemoveKey("A", "X") && i.RemoveSection("X"); },
                 "[A]\nK=1\n"},
        EditCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\nK=1\n",
                 [](IniFile& i) { return i.Set("a", "K", "2"); }, "\xEF\xBB\xBF[A]\nK=2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniWrite, RefusesTextsThatWouldBecomeOtherEntries) {
  IniFile ini;
  ini.Parse("[A]\nK=1\n");
  // Written as it is, this value would end its line and add a section with a HOST entry of its
  // own.
  EXPECT_FALSE(ini.Set("A", "K", "x\n[Evil]\nHOST=elsewhere"));
  EXPECT_FALSE(ini.Set("A", "K=2", "x"));
  EXPECT_FALSE(ini.Set("A]", "K", "x"));
  EXPECT_FALSE(ini.Set("A", "", "x"));
  EXPECT_FALSE(ini.Set("A\r", "K", "x"));
  EXPECT_EQ(ini.Text(), "[A]\nK=1\n");
}

TEST(IniFiles, PlatformCallsOnDisk) {
  TempDir dir;
  std::string path = dir.File("profiles.ini");
  EXPECT_EQ(plat::GetPrivateProfileString("A", "K", "def", path), "def");
  // A null value asks for removal. With no file there is nothing to do, which counts as success
  // and must not create the file.
  EXPECT_TRUE(plat::WritePrivateProfileString("A", "K", nullptr, path));  // nothing to remove
  EXPECT_FALSE(plat::FileExists(path));

  ASSERT_TRUE(plat::WritePrivateProfileString("A", "K", "1", path));
  EXPECT_EQ(ModeOf(path), 0600);  // profiles hold passwords
  ASSERT_TRUE(plat::WritePrivateProfileString("B", "K", "2", path));
  EXPECT_EQ(plat::GetPrivateProfileString("a", "k", "def", path), "1");
  EXPECT_EQ(plat::GetPrivateProfileSectionNames(path), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(plat::GetPrivateProfileSectionKeys("b", path), (std::vector<std::string>{"K"}));
  // A null key removes the whole section, while a null section name is refused below.
  ASSERT_TRUE(plat::WritePrivateProfileString("A", nullptr, nullptr, path));
  EXPECT_EQ(plat::GetPrivateProfileSectionNames(path), (std::vector<std::string>{"B"}));
  EXPECT_FALSE(plat::WritePrivateProfileString(nullptr, "K", "1", path));

  // Every save makes a looser file private again.
  for (mode_t loose : {0640, 0644, 0666}) {
    ::chmod(path.c_str(), loose);
    // The mode serves as the value, 0640 giving "416", so each pass stores a text that differs
    // from the last.
    ASSERT_TRUE(plat::WritePrivateProfileString("B", "K", std::to_string(loose).c_str(), path));
    EXPECT_EQ(ModeOf(path), 0600) << std::oct << loose;
  }
  ASSERT_TRUE(plat::WritePrivateProfileString("B", "K", "3", path));
  EXPECT_EQ(plat::GetPrivateProfileString("B", "K", "", path), "3");
}

TEST(IniRead, OddFilesNeverBreakTheReader) {
  std::string longLine(1 << 20, 'v');
  IniFile ini;
  ini.Parse("[A]\nK=" + longLine);  // no line end at all
  std::string v;
  ASSERT_TRUE(ini.Get("A", "K", &v));
  EXPECT_EQ(v.size(), longLine.size());

  const char odd[] = "[A\0B]\nK\0=\xff\xfe\n[\n=\n[]\n=x\n\r\r\n";
  // The length is passed because the text holds NUL bytes; built from the pointer alone, the
  // string would end after "[A". The subtraction drops the literal's own terminator.
  ini.Parse(std::string(odd, sizeof odd - 1));
  // This result and the next are ignored: the calls only have to return on such input.
  ini.SectionNames();
  ini.Get("", "", &v);
  // An empty section name is accepted here, unlike the empty key that Set refuses.
  ASSERT_TRUE(ini.Set("", "K", "1"));
  ASSERT_TRUE(ini.Get("", "K", &v));
  EXPECT_EQ(v, "1");
}

}  // namespace
