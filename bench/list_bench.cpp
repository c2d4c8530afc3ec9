// LIST of a 100,000-entry folder on vsftpd, end to end into the window's list, beside curl
// (and lftp's ls when lftp is installed) fetching the same LIST, alternating in the same run.
//
//   ferrow_list_bench [rounds, default 7] [entries, default 100000] [view style]
//
// The view style is a "DEFVIEW" word (LARGE, SMALL, LIST, DETAIL); none: the program's default.
//
// curl: `curl -s -P 127.0.0.1 --disable-eprt ftp://127.0.0.1:PORT/pub/big/ -o /dev/null`, timed
// as a whole process (its start, login and the LIST).
// Ferrow: the started program (CFerrowApp: the frame and its view, offscreen) with a session
// that is already connected (ConnectSequence runs before any timer). Timed: ChangeDir to the
// folder, the LIST through ListDirectory (the listing marked stale, so it is fetched again),
// the fill of the view through PopulateRemote as the view's own reload does it, until the model
// is reset and one layout and paint of the window (grab) is done. Before each round the view
// goes back to "/", untimed, so the list it leaves is small.
// Prints each round's times, the medians, Ferrow's time over curl's (of the medians and of the
// best rounds), the client's own share (the same reload from the cached listing) and the peak
// memory. The machine's load moves single rounds by a third; the medians of 7 rounds hold.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "bench/bench_util.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "view/ferrow_view.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Run;
using bench::Seconds;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Empty files of many types; every twentieth entry a folder.
bool MakeFolder(const fs::path& dir, int entries) {
  static const char* const kExt[] = {".txt", ".gz",  ".zip", ".tar.gz", ".c",   ".h",    ".cpp",
                                     ".jpg", ".png", ".pdf", ".html",   ".css", ".js",   ".json",
                                     ".xml", ".md",  ".iso", ".deb",    ".log", ".conf", ".sh",
                                     ".py",  ".mp3", ".ogg", ".mp4",    ".doc", ".svg",  ""};
  constexpr int kTypes = sizeof kExt / sizeof kExt[0];
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  char name[64];
  for (int i = 0; i < entries; ++i) {
    if (i % 20 == 0) {
      std::snprintf(name, sizeof name, "folder_%06d", i);
      if (::mkdir((dir / name).c_str(), 0755) != 0 && errno != EEXIST) return false;
      continue;
    }
    std::snprintf(name, sizeof name, "file %06d%s", i, kExt[i % kTypes]);
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const fs::path candidate = fs::path(p.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

long PeakRssKiB(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int entries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  const std::string style = argc > 3 ? argv[3] : "";

  std::string why;
  auto server = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  const auto made = Clock::now();
  if (!MakeFolder(server->path("pub/big"), entries)) {
    std::fprintf(stderr, "cannot create the files in %s\n", server->path("pub/big").c_str());
    return 2;
  }
  std::printf("folder: %d entries (every 20th a folder) made in %.1f s\n", entries, Seconds(made));

  char pattern[] = "/var/tmp/ferrow-list-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  fs::create_directories(work / "registry");
  std::ofstream(work / "registry/system.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
         "App Paths\\Ferrow.EXE]\n\"Path\"=\""
      << work.string() << "/\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvane\\Ferrow\\v2.0s]\n"
      << "\"INI File\"=\"" << (work / "Profiles.ini").string() << "\"\n"
      << "\"FTPTitle\"=\"Ferrow\"\n";
  std::ofstream(work / "registry/user.reg")
      << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n"
      << (style.empty() ? std::string() : "\"DEFVIEW\"=\"" + style + "\"\n");
  std::ofstream(work / "Profiles.ini") << "[Work]\nHOST=w\n";
  setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  ProgramSettings() = PROGRAM_SETTINGS{};
  plat::TheRegistry().SetFolder((work / "registry").string());

  QApplication qapp(argc, argv);
  auto app = std::make_unique<CFerrowApp>("");
  if (!app->InitInstance()) {
    std::fprintf(stderr, "the program did not start\n");
    return 2;
  }
  app->Host().SetUnattended(true);
  ProgramSettings().bSound = 0;
  ProgramSettings().bPassive = 0;  // compared with curl's active mode
  CMainFrame& frame = *app->MainFrame();
  auto* view = qobject_cast<CFerrowView*>(frame.View());
  if (view == nullptr) return 2;
  frame.resize(1000, 700);
  QApplication::processEvents();

  CFtpSession& session = app->Session();
  const std::string hostName = "127.0.0.1:" + std::to_string(server->port());
  if (session.ConnectSequence(hostName, "anonymous", "bench@example.org") != 0) {
    std::fprintf(stderr, "login failed: %s\n", session.m_szLastError.c_str());
    return 2;
  }
  session.m_bConnected = 1;
  session.m_strHost = "127.0.0.1";
  const long rssConnected = PeakRssKiB(RUSAGE_SELF);

  const std::string url = "ftp://127.0.0.1:" + std::to_string(server->port()) + "/pub/big/";
  const std::vector<std::string> curl = {"curl",           "-s", "-P", "127.0.0.1",
                                         "--disable-eprt", url,  "-o", "/dev/null"};
  const bool haveLftp = OnPath("lftp");
  const std::vector<std::string> lftp = {
      "lftp", "-e", "set ftp:passive-mode off; set ftp:use-feat off; ls /pub/big/; quit",
      "ftp://anonymous:x@127.0.0.1:" + std::to_string(server->port())};

  std::vector<double> tCurl, tFerrow, tLftp, tFill, tCached;
  const char* failed = nullptr;
  int rows = 0;
  for (int round = 0; round < rounds && failed == nullptr; ++round) {
    auto start = Clock::now();
    if (Run(curl, false) != 0) failed = "curl";
    tCurl.push_back(Seconds(start));

    // Back to a small folder, untimed: the list the timed reload replaces is short.
    view->DeleteAllItems();
    session.ChangeDir("/");
    view->PopulateRemote();
    QApplication::processEvents();

    start = Clock::now();
    session.ChangeDir("/pub/big");
    session.m_bListingStale = 1;
    view->DeleteAllItems();
    view->PopulateRemote();
    const auto filled = Clock::now();
    QApplication::processEvents();
    (void)frame.grab();
    tFerrow.push_back(Seconds(start));
    tFill.push_back(std::chrono::duration<double>(filled - start).count());
    rows = view->Model().rowCount();
    if (rows < entries) failed = "ferrow (too few rows)";

    // The client's own share: the same reload from the listing just cached (no LIST).
    start = Clock::now();
    view->DeleteAllItems();
    view->PopulateRemote();
    QApplication::processEvents();
    (void)frame.grab();
    tCached.push_back(Seconds(start));
    if (view->Model().rowCount() != rows) failed = "ferrow (the cached reload lost rows)";

    if (haveLftp) {
      start = Clock::now();
      if (Run(lftp, true) != 0) failed = "lftp";
      tLftp.push_back(Seconds(start));
    }
  }
  const long rssAfter = PeakRssKiB(RUSAGE_SELF);
  session.Quit();
  session.m_bConnected = 0;
  app->ExitInstance();
  app.reset();
  plat::TheRegistry().SetFolder("");
  std::error_code ec;
  fs::remove_all(work, ec);
  if (failed != nullptr) {
    std::fprintf(stderr, "failed: %s (%s, %d rows)\n%s", failed, session.m_szReply.c_str(), rows,
                 server->log().c_str());
    return 1;
  }

  auto each = [](const char* what, const std::vector<double>& v) {
    std::printf("%-7s", what);
    for (double t : v) std::printf(" %6.3f", t);
    std::printf("\n");
  };
  std::printf("rounds (s):\n");
  each("curl", tCurl);
  each("ferrow", tFerrow);
  if (haveLftp) each("lftp", tLftp);
  each("cached", tCached);
  std::printf("vsftpd on 127.0.0.1, active mode, view style %s, %d round(s), medians:\n",
              style.empty() ? "(default)" : style.c_str(), rounds);
  std::printf("curl LIST only              %7.3f s\n", Median(tCurl));
  if (haveLftp)
    std::printf("lftp ls                     %7.3f s\n", Median(tLftp));
  else
    std::printf("lftp ls                     (lftp not installed, skipped)\n");
  std::printf("ferrow LIST to filled list  %7.3f s  (of it, up to the model reset: %.3f s)\n",
              Median(tFerrow), Median(tFill));
  std::printf("ferrow from the cached listing %5.3f s  (the client's share: parse, fill, paint)\n",
              Median(tCached));
  std::printf("rows in the list: %d\n", rows);
  std::printf("ratio ferrow/curl: %.2f (goal <= 1.2); of the best rounds: %.2f\n",
              Median(tFerrow) / Median(tCurl),
              *std::min_element(tFerrow.begin(), tFerrow.end()) /
                  *std::min_element(tCurl.begin(), tCurl.end()));
  std::printf("peak memory (ferrow): %ld KiB connected, %ld KiB after the rounds\n", rssConnected,
              rssAfter);
  return 0;
}
