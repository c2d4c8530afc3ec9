// ferrow_screenshots OUTDIR: starts Ferrow's window offscreen with a profile file of a few
// profiles, saves the main window in each of the four view styles, then connects to a
// pyftpdlib server on loopback (files of several types and folders in its root) and saves the
// remote directory in each style. PNG files: profiles_<style>.png and remote_<style>.png.
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "tests/support/real_servers.h"
#include "view/ferrow_view.h"

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, because ofstream opens a file but makes no folders. An
// existing file is replaced.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lets the batched layout and the paint run for a moment.
void Settle(int ms) {
  // One processEvents call returns as soon as the queue is empty, so timers due a little later
  // would be missed. The loop keeps polling until ms has passed.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// grab() renders the widget into a pixmap without reading the screen, which is why this works on
// the offscreen platform. False means the PNG could not be written.
bool Save(QWidget* window, const fs::path& file) {
  Settle(300);
  const bool ok = window->grab().save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
  return ok;
}

struct Style {
  int command;
  const char* name;
};
// The name becomes the end of the file name: prefix "remote" with "list" gives remote_list.png.
const Style kStyles[] = {{ID_VIEW_LARGE, "large_icons"},
                         {ID_VIEW_SMALL, "small_icons"},
                         {ID_VIEW_LIST, "list"},
                         {ID_VIEW_DETAILS, "details"}};

// Saves the window once per view style, switched by a click on the tool bar button.
bool SaveStyles(QWidget* window, CFerrowView* view, const fs::path& out, const char* prefix) {
  bool ok = true;
  for (const Style& s : kStyles) {
    view->Action(s.command)->trigger();
    // Save stands left of && so that it runs even after an earlier failure. With ok first, one
    // failed picture would skip the rest.
    ok = Save(window, out / (std::string(prefix) + "_" + s.name + ".png")) && ok;
  }
  return ok;
}

void SetAge(const fs::path& p, int days) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  // QApplication picks its platform plugin when constructed, so this has to come before it. A
  // platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  const fs::path out = fs::absolute(argv[1]);
  fs::create_directories(out);

  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/ferrow-shots-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const std::string profiles = (dir / "Profiles.ini").string();
  WriteText(dir / "registry/system.reg",
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
            "Ferrow.EXE]\n\"Path\"=\"" +
                dir.string() +
                "/\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvane\\Ferrow\\v2.0s]\n"
                "\"INI File\"=\"" +
                profiles + "\"\n\"FTPTitle\"=\"Ferrow\"\n\"DEFDWNDIR\"=\"" + dir.string() +
                "/downloads\"\n");
  WriteText(dir / "registry/user.reg",
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n"
            "\"EMAIL\"=\"me@example.org\"\n\"DEFVIEW\"=\"LARGE\"\n");
  // The sections differ in their ICON line: file name with index, an index alone (",1"), or none
  // at all, as in Work.
  WriteText(profiles,
            "[Home Server]\nHOST=192.168.1.10\nUID=joe\nICON=Ferrow.exe,0\n"
            "[_defaults]\nHOST=unused\n"
            "[Linux Mirror]\nHOST=ftp.example.org\nUID=anonymous\nREMOTEDIR=/pub\n"
            "ICON=Ferrow.exe,2\n"
            "[Web Site]\nHOST=www.example.com\nUID=webmaster\nICON=,1\n"
            "[Backup NAS]\nHOST=nas.local\nUID=backup\nICON=Ferrow.exe,4\n"
            "[Work]\nHOST=ftp.work.example\nUID=jsmith\n");
  // Set before CFerrowApp is constructed, so start-up code that reads these finds the temporary
  // folder and not the user's own.
  setenv("FERROW_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

  // A picture that fails sets this to 1 while the run goes on; failed start-up or connection
  // returns at once.
  int rc = 0;
  {
    CFerrowApp ferrow("");
    if (!ferrow.InitInstance() || !ferrow.MainFrame()) {
      std::fprintf(stderr, "start-up failed\n");
      return 1;
    }
    CMainFrame* frame = ferrow.MainFrame();
    auto* view = qobject_cast<CFerrowView*>(frame->View());
    if (!view) {
      std::fprintf(stderr, "the main window has no browser view\n");
      return 1;
    }
    frame->resize(800, 500);
    frame->show();
    if (!SaveStyles(frame, view, out, "profiles")) rc = 1;

    std::string why;
    // Declared after ferrow, so at the end of the block the server is stopped before the
    // application object is destroyed.
    auto server = testsupport::startServer(testsupport::ServerKind::Pyftpdlib, &why);
    if (!server) {
      std::fprintf(stderr, "no pyftpdlib: %s\n", why.c_str());
      return 1;
    }
    server->writeFile("README", "Files of the test server.\n");
    server->writeFile("notes.txt", std::string(1800, 'n'));
    server->writeFile("photo.png", std::string(48213, 'p'));
    server->writeFile("report.pdf", std::string(312004, 'r'));
    server->writeFile("backup.tar.gz", std::string(2500000, 'b'));
    server->writeFile("index.html", "<html></html>\n");
    server->writeFile("setup.exe", std::string(73000, 'x'));
    server->writeFile("song.mp3", std::string(4100000, 'm'));
    server->writeFile("data.json", "{}\n");
    server->writeFile("Quarterly report with a long name 2026.odt", std::string(20480, 'q'));
    // writeFile creates the missing docs folder on the way.
    server->writeFile("docs/manual.txt", "m");
    server->makeDir("pub");
    server->makeDir("incoming");
    int age = 0;
    // Ages are set only after all files exist, because adding manual.txt to docs would renew that
    // folder's time. The long-named report is not listed and keeps its fresh time.
    for (const char* name :
         {"README", "notes.txt", "photo.png", "report.pdf", "backup.tar.gz", "index.html",
          "setup.exe", "song.mp3", "data.json", "docs", "pub", "incoming"}) {
      SetAge(server->path(name), age);
      // Gives 0, 3, 9, 21, 45 and so on up to 6141 days for incoming, so the dates run from today
      // to more than sixteen years back.
      age = age * 2 + 3;
    }

    CFtpSession& ftp = ferrow.Session();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    // The port travels inside the host text, and 0 means success.
    if (ftp.ConnectSequence(host, server->user(), server->password()) != 0) {
      std::fprintf(stderr, "connect failed: %s\n", ftp.m_szLastError.c_str());
      return 1;
    }
    // What opening a profile does once it is connected.
    view->DeleteAllItems();
    ftp.ChangeDir("/");
    const std::string path = view->ReplyDirPath();
    view->PopulateRemote();
    view->ShowListTotals();
    view->RememberDirectory(path);
    ftp.m_strHost = host;
    view->SetTitle();
    view->SetToolbarState(ToolbarState::Connected);
    view->RunCommand(ID_ARRANGE_NAME);
    if (!SaveStyles(frame, view, out, "remote")) rc = 1;
    // Ends the session while the server still runs; the closing brace below stops it.
    ftp.Quit();
    ferrow.ExitInstance();
  }
  // Comes after the block so that the application and server objects are gone before their folder
  // is deleted.
  fs::remove_all(dir);
  return rc;
}
