// Links planted in Ferrow's own folders: every writer there creates its files itself (a fresh
// temporary renamed into place, or an append that refuses a link), so a link at any name it
// uses, the file's own or a temporary's, never lets it write into the file the link names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ftp/resume_record.h"
#include "ftp/tls.h"
#include "listing/mlsd.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/registry.h"
#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::TempDir;

constexpr const char* kVictimText = "the user's own file\n";

std::string Read(const std::string& path) {
  std::string text;
  plat::ReadWholeFile(path, &text);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Writer {
  const char* name;
  const char* file;  // the file it writes in the folder
  // Writes it; folder ends with '/'.
  std::function<bool(const std::string& folder)> write;
  // A part of what the file holds afterwards.
  const char* holds;
  // Appends in place: a link at the file's own name makes it refuse, not replace the link.
  bool appends = false;
};

void PrintTo(const Writer& w, std::ostream* os) {
  *os << w.name;
}

// The names a writer might use beside its file: fixed temporaries of any kind.
std::vector<std::string> SideNames(const std::string& file) {
  return {file + ".new", file + ".mark",      file + ".tmp",
          file + "~",    "." + file + ".new", "." + file + ".tmp"};
}

class PlantedLinkTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    folder_ = dir_.File("program") + "/";
    ASSERT_TRUE(plat::MakeDirs(folder_));
    victim_ = dir_.File("victim.txt");
    ASSERT_TRUE(plat::WriteFileAtomic(victim_, kVictimText, 0644));
  }
  void Plant(const std::string& name) {
    ASSERT_EQ(::symlink(victim_.c_str(), (folder_ + name).c_str()), 0) << name;
  }
  void ExpectVictimUnchanged() {
    EXPECT_EQ(Read(victim_), kVictimText);
    struct stat st {};
    ASSERT_EQ(::lstat(victim_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }

  TempDir dir_;
  std::string folder_;
  std::string victim_;
};

// Links at the temporaries' names: the file is written all the same, the linked file never.
TEST_P(PlantedLinkTest, ALinkBesideTheFileIsNeverWrittenThrough) {
  const Writer& w = GetParam();
  for (const std::string& name : SideNames(w.file)) Plant(name);
  EXPECT_TRUE(w.write(folder_));
  ExpectVictimUnchanged();
  EXPECT_FALSE(IsLink(folder_ + w.file));
  EXPECT_NE(Read(folder_ + w.file).find(w.holds), std::string::npos) << Read(folder_ + w.file);
}

// A link at the file's own name: replaced by the file, or (an append) refused.
TEST_P(PlantedLinkTest, ALinkInPlaceOfTheFileIsNeverWrittenThrough) {
  const Writer& w = GetParam();
  Plant(w.file);
  for (const std::string& name : SideNames(w.file)) Plant(name);
  w.write(folder_);
  ExpectVictimUnchanged();
  EXPECT_EQ(IsLink(folder_ + w.file), w.appends);
}

const std::string kPartial = "/home/ann/.data.bin.0123456789abcdef.part";

INSTANTIATE_TEST_SUITE_P(
    Writers, PlantedLinkTest,
    ::testing::Values(
        // The window's start-up edits the list of kept partials in place.
        Writer{"PartialListAtStartUp", "Partials.lst",
               [](const std::string& folder) {
                 const std::string list = PartialListFile(folder);
                 if (!Exists(list) && !plat::WriteFileAtomic(list, kPartial + "\n")) return false;
                 RemoveOldPartials(list, kPartialKeepSeconds);
                 return plat::FileExists(PartialListFile(folder));
               },
               "", true},
        Writer{"PartialNoted", "Partials.lst",
               [](const std::string& folder) {
                 NotePartial(PartialListFile(folder), kPartial);
                 return plat::FileExists(PartialListFile(folder));
               },
               kPartial.c_str(), true},
        Writer{"TrustedCertificate", "KnownCertificates.ftp",
               [](const std::string& folder) {
                 return TrustFingerprint(folder, "127.0.0.1", 990, std::string(64, 'a'));
               },
               "127.0.0.1"},
        Writer{"MlsdListingMarked", "_pub~0123.ftp",
               [](const std::string& folder) {
                 // The listing arrives as a download would make it: a file of its own.
                 const std::string path = folder + "_pub~0123.ftp";
                 if (!Exists(path) && !plat::WriteFileAtomic(path, "type=file;size=1; a.txt\r\n"))
                   return false;
                 return MarkMlsdCacheFile(path);
               },
               "a.txt"},
        Writer{"ProfileFile", "Ferrow.ini",
               [](const std::string& folder) {
                 plat::IniFile ini;
                 ini.Set("Site", "HostName", "ftp.example.com");
                 return ini.Save(folder + "Ferrow.ini");
               },
               "ftp.example.com"},
        Writer{"UserRegistry", "user.reg",
               [](const std::string& folder) {
                 plat::Registry registry;
                 registry.SetFolder(folder);
                 return registry.CreateKey(plat::RegistryRoot::CurrentUser,
                                           "Software\\Zelvane\\Ferrow") &&
                        registry.SetValue(plat::RegistryRoot::CurrentUser,
                                          "Software\\Zelvane\\Ferrow", "PASSIVE", "1");
               },
               "PASSIVE"},
        Writer{"AppendedReport", "Unsupported.ftp",
               [](const std::string& folder) {
                 return plat::AppendToFile(folder + "Unsupported.ftp", "215 ODD\n");
               },
               "215 ODD", true}),
    [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// The private temporary folder is made private only where it is a folder, not through a link.
TEST(PlantedLinkFolder, ThePrivateTemporaryFolderIsNotChangedThroughALink) {
  TempDir dir;
  const std::string elsewhere = dir.File("shared");
  ASSERT_TRUE(plat::MakeDirs(elsewhere, 0755));
  ::chmod(elsewhere.c_str(), 0755);
  ASSERT_TRUE(plat::MakeDirs(dir.File("cache/ferrow")));
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.File("cache/ferrow/tmp").c_str()), 0);
  ferrow_test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
  EXPECT_EQ(plat::PrivateTempDir(), "");
  EXPECT_EQ(ferrow_test::ModeOf(elsewhere), 0755);
}

}  // namespace
