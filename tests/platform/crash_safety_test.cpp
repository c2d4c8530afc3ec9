// A process killed while saving leaves the whole old or the whole new file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/registry.h"
#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::TempDir;

constexpr const char* kKey = "Software\\Zelvane\\Ferrow";

// Two versions big enough that a save takes several writes.
std::string Version(int n) {
  // Even n gives all 'a', odd n all 'b', so any cut or mixture of two saves differs from both.
  return std::string(200000, static_cast<char>('a' + n % 2));
}

// One way of storing, as three steps that share nothing but the folder: save runs in a child
// process, so its result can reach check only through the file. setup must leave version 0 behind.
struct Saver {
  const char* name;
  // Prepares the file in dir; returns its path.
  std::function<std::string(const std::string& dir)> setup;
  std::function<void(const std::string& dir, int n)> save;
  // The version found in the file, or -1 when it is neither whole version.
  std::function<int(const std::string& dir)> check;
};

// Compares the full text, so a truncated or empty file gives -1 just like a mixed one.
int WhichVersion(const std::string& text) {
  for (int n = 0; n < 2; ++n)
    if (text == Version(n)) return n;
  return -1;
}

const Saver kSavers[] = {
    {"WholeFile",
     [](const std::string& dir) {
       plat::WriteFileAtomic(dir + "/f", Version(0));
       return dir + "/f";
     },
     [](const std::string& dir, int n) { plat::WriteFileAtomic(dir + "/f", Version(n)); },
     [](const std::string& dir) {
       std::string text;
       return plat::ReadWholeFile(dir + "/f", &text) ? WhichVersion(text) : -1;
     }},
    {"Registry",
     [](const std::string& dir) {
       plat::Registry reg;
       reg.SetFolder(dir);
       reg.CreateKey(plat::RegistryRoot::CurrentUser, kKey);
       // Both values go into one SetValues call, here and in the save step. Two calls could be
       // killed in between, leaving a whole file whose values differ, which check would report as
       // damage.
       reg.SetValues(plat::RegistryRoot::CurrentUser, kKey,
                     {{"EMAIL", Version(0)}, {"SOUND", Version(0)}});
       return reg.FilePath(plat::RegistryRoot::CurrentUser);
     },
     [](const std::string& dir, int n) {
       plat::Registry reg;
       reg.SetFolder(dir);
       reg.SetValues(plat::RegistryRoot::CurrentUser, kKey,
                     {{"EMAIL", Version(n)}, {"SOUND", Version(n)}});
     },
     [](const std::string& dir) {
       // A new object has nothing in memory yet, so the values come from the file.
       plat::Registry reg;
       reg.SetFolder(dir);
       std::string a, b;
       if (!reg.GetValue(plat::RegistryRoot::CurrentUser, kKey, "EMAIL", &a) ||
           !reg.GetValue(plat::RegistryRoot::CurrentUser, kKey, "SOUND", &b) || a != b)
         return -1;
       return WhichVersion(a);
     }},
    {"Ini",
     [](const std::string& dir) {
       // Two separate saves are fine here, since nothing is killed during setup.
       plat::WritePrivateProfileString("A", "K", Version(0).c_str(), dir + "/p.ini");
       plat::WritePrivateProfileString("B", "K", Version(0).c_str(), dir + "/p.ini");
       return dir + "/p.ini";
     },
     [](const std::string& dir, int n) {
       plat::IniFile ini;
       ini.Load(dir + "/p.ini");
       // Both sections change in memory first and reach the disk with the one Save.
       ini.Set("A", "K", Version(n));
       ini.Set("B", "K", Version(n));
       ini.Save(dir + "/p.ini");
     },
     [](const std::string& dir) {
       // A missing key reads as empty. If both are missing they are equal, but WhichVersion still
       // gives -1.
       std::string a = plat::GetPrivateProfileString("A", "K", "", dir + "/p.ini");
       std::string b = plat::GetPrivateProfileString("B", "K", "", dir + "/p.ini");
       return a == b ? WhichVersion(a) : -1;
     }},
};

// GoogleTest finds this by its name and prints the store's name instead of the raw bytes of the
// struct.
void PrintTo(const Saver& saver, std::ostream* os) {
  *os << saver.name;
}

class CrashWhileSaving : public ::testing::TestWithParam<Saver> {};

// All rounds use one folder, so each child starts from whatever the killed one before it left
// there.
TEST_P(CrashWhileSaving, LeavesAWholeVersion) {
  TempDir dir;
  const Saver& saver = GetParam();
  ASSERT_FALSE(saver.setup(dir.path()).empty());
  ASSERT_EQ(saver.check(dir.path()), 0);
  // 7 and 41 share no factor, so the 40 rounds wait 40 different times between 2 and 42 ms: round
  // 5 waits 37 ms, round 6 waits 3 ms.
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child may leave only by the kill or by _exit; returning would run the rest of the tests
    // twice and destroy dir under the parent.
    if (child == 0) {
      for (int n = 1; n < 100000; ++n) saver.save(dir.path(), n);  // killed long before the end
      ::_exit(0);
    }
    // Kill at a different moment of the save each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + (7 * round) % 41));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
    // Old and new are both right, depending on when the kill came; only -1 is a failure.
    EXPECT_NE(saver.check(dir.path()), -1) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrashWhileSaving, ::testing::ValuesIn(kSavers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
