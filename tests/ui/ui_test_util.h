// Helpers of the widget tests: running a modal dialog with scripted clicks, finding controls
// by their id.
#pragma once

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/settings.h"
#include "listing/list_helper.h"
#include "platform/registry.h"

namespace uitest {

// The child of w whose objectName is the control id.
template <class T>
T* Control(const QWidget* w, int id) {
  return w->findChild<T*>(QString::number(id));
}

// True when w has a label showing exactly text.
inline bool HasLabel(const QWidget& w, const QString& text) {
  for (const QLabel* label : w.findChildren<QLabel*>())
    if (label->text() == text) return true;
  return false;
}

// Runs act on the modal dialog as soon as it is open (the active modal widget), from inside
// its event loop; fails the test when none opens within about a second.
inline void WhenModal(std::function<void(QWidget&)> act, int tries = 0) {
  QTimer::singleShot(tries == 0 ? 0 : 5, [act, tries] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      act(*modal);
    } else if (tries < 200) {
      WhenModal(act, tries + 1);
    } else {
      ADD_FAILURE() << "no modal dialog opened";
    }
  });
}

// Runs dlg modally with act applied once it is open; returns the dialog's result. A dialog
// that act leaves open fails the test and is cancelled after a few seconds.
template <class Dialog>
int RunModal(Dialog& dlg, std::function<void(Dialog&)> act) {
  QTimer::singleShot(0, &dlg, [&dlg, act] { act(dlg); });
  QTimer::singleShot(5000, &dlg, [&dlg] {
    if (!dlg.isVisible()) return;
    ADD_FAILURE() << "dialog " << dlg.objectName().toStdString() << " left open";
    dlg.reject();
  });
  return dlg.DoModal();
}

// Lets the event loop run (and wait for events, as the program's loop does) for ms.
inline void RunLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A click where a radio button takes it: on its indicator, not in the middle of its row.
inline void ClickRadio(QAbstractButton* radio) {
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

// The lines of captured standard error that Ferrow wrote (the platform plugin adds its own).
inline std::string FerrowLines(const std::string& captured) {
  std::string out;
  size_t pos = 0;
  while (pos < captured.size()) {
    size_t end = captured.find('\n', pos);
    end = end == std::string::npos ? captured.size() : end + 1;
    if (captured.compare(pos, 8, "Ferrow: ") == 0) out += captured.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

// The registry files setup would write for a program folder dir (profile file
// dir/Profiles.ini, title "Ferrow"), in dir/registry, with userValues (REGEDIT4 value lines)
// in the user key.
inline void WriteSetupRegistry(const std::filesystem::path& dir,
                               const std::string& userValues = {}) {
  std::filesystem::create_directories(dir / "registry");
  std::ofstream(dir / "registry/system.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
         "App Paths\\Ferrow.EXE]\n\"Path\"=\""
      << dir.string() << "/\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvane\\Ferrow\\v2.0s]\n"
      << "\"INI File\"=\"" << (dir / "Profiles.ini").string() << "\"\n"
      << "\"FTPTitle\"=\"Ferrow\"\n";
  std::ofstream(dir / "registry/user.reg")
      << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n"
      << userValues;
}

// A started program's world in a temporary folder: the registry files setup writes (with
// userValues), the cache folder below it, and no message box that waits for a click. All of
// it is put back and removed when the object goes.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& userValues) {
    char pattern[] = "/tmp/ferrow-program-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    WriteSetupRegistry(dir_, userValues);
    ProgramSettings() = PROGRAM_SETTINGS{};
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("FERROW_UNATTENDED", "1", 1);
  }
  ~ProgramFolder() {
    if (dir_.empty()) return;
    unsetenv("FERROW_UNATTENDED");
    TheListHelper().Clear(ListTable::Remote);
    TheListHelper().Clear(ListTable::Profiles);
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    std::filesystem::remove_all(dir_);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  // Empty when the folder could not be made.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace uitest
