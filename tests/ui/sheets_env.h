// Fresh settings, registry (user key and History key created as setup would), profile file
// and program folder for the tests of the sheets, the Preferences and the properties.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "dialogs/message_box.h"
#include "listing/list_helper.h"
#include "platform/registry.h"

namespace sheetstest {

namespace fs = std::filesystem;

// The settings, the registry, the list helper and XDG_CACHE_HOME all belong to the process, so
// SetUpEnv and TearDownEnv have to be paired around each test or one test's state reaches the
// next. What the setup points at on disk lies under dir_.
class SheetEnv {
 public:
  void SetUpEnv(bool historyKey = true) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/ferrow-sheets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ProgramSettings() = PROGRAM_SETTINGS{};
    FirewallSettings() = FIREWALL_SETTINGS{};
    // The closing slash is needed because callers append a bare file name, as in strProgramDir +
    // "Ferrow.exe".
    ProgramSettings().strProgramDir = dir_.string() + "/";
    ProgramSettings().strProfileIndex = (dir_ / "Profiles.ini").string();
    ProgramSettings().strEmail = "me@example.org";
    ProgramSettings().nTimeLimit = 10;
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    ASSERT_TRUE(Reg().CreateKey(plat::RegistryRoot::CurrentUser, kUserKey));
    if (historyKey) {
      ASSERT_TRUE(Reg().CreateKey(plat::RegistryRoot::CurrentUser, kHistoryKey));
    }
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDownEnv() {
    SetUnattendedRun(false);
    TheListHelper().Clear(ListTable::Remote);
    TheListHelper().Clear(ListTable::Profiles);
    // Let go of the folder before remove_all deletes it.
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    FirewallSettings() = FIREWALL_SETTINGS{};
    fs::remove_all(dir_);
  }

  static plat::Registry& Reg() { return plat::TheRegistry(); }
  // A user-key value, or "<missing>".
  static std::string UserValue(const char* key, const char* name) {
    std::string v;
    // The marker tells an absent value from one stored empty.
    if (!Reg().GetValue(plat::RegistryRoot::CurrentUser, key, name, &v)) return "<missing>";
    return v;
  }
  static void SetUserValue(const char* key, const char* name, const std::string& data) {
    ASSERT_TRUE(Reg().SetValue(plat::RegistryRoot::CurrentUser, key, name, data));
  }
  // Reads the path set at the time of the call; a file that cannot be opened gives an empty
  // string.
  std::string ProfileFileText() const {
    std::ifstream in(ProgramSettings().strProfileIndex);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

inline std::string Text(const QLineEdit* edit) {
  return edit ? edit->text().toStdString() : "<no control>";
}

}  // namespace sheetstest
