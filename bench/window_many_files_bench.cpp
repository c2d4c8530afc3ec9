// Many small files from the window (offscreen): a folder of 2,000 files of 4 KiB in 20
// sub-folders downloaded with the Download command and uploaded by a drop, at CONNECTIONS 1,
// 2 and 4, beside lftp's mirror with --parallel=1 and =4 on the same vsftpd in the same run.
// Each Ferrow step is timed from the command to its return, when the last file is on disk
// (download) or stored (drop); lftp is its whole process. The order turns each round; the
// medians count.
//
//   ferrow_window_many_files_bench [rounds, default 3] [files, default 2000]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/main_frame_drop.h"
#include "app/settings.h"
#include "bench/bench_util.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "view/ferrow_view.h"
#include "view/view_transfers.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Seconds;

// Works on its own copy, so the caller's timings keep their order. An even count gives the upper
// of the two middle values: four timings yield the third smallest. An empty list gives 0 instead
// of indexing past the end.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each step calls this after its preparation and before it starts the clock. The sync writes out
// what earlier copies and deletions left in the page cache, so that this disk traffic does not
// fall into the next timed stretch.
void Settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Walks with an error code: a root that does not exist gives 0, and an error on the way ends the
// walk with a short count. Either way the caller's comparison with the expected number fails, so
// an incomplete transfer is not taken for a fast one.
std::size_t FilesBelow(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    n += it->is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // atoi turns text that is no number into 0, which max then raises to the lower limit.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // At least 20, so that each of the kFolders sub-folders holds a file.
  const int files = argc > 2 ? std::max(20, std::atoi(argv[2])) : 2000;
  constexpr int kFolders = 20;

  std::string why;
  auto server = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  // A writable array, because mkdtemp puts the name it chose in place of the X letters.
  char pattern[] = "/var/tmp/ferrow-window-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  const fs::path src = work / "tree", dst = work / "dst";
  // Every file is written twice with the same bytes: below src, where the uploads read it, and in
  // the server's pub/tree, where the downloads do. File 23 becomes D3/f23, since 23 % 20 is 3.
  for (int i = 0; i < files; ++i) {
    const std::string folder = "D" + std::to_string(i % kFolders);
    std::string bytes(4096, '\0');
    // The xorshift state starts from the file's index, so files differ from one another while each
    // run gets the same bytes. It must not be zero, because the shifts and XORs would then stay at
    // zero; the constant plus a small index keeps it from that.
    std::uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<std::uint64_t>(i);
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    fs::create_directories(src / folder);
    std::ofstream(src / folder / ("f" + std::to_string(i)), std::ios::binary) << bytes;
    server->writeFile("pub/tree/" + folder + "/f" + std::to_string(i), bytes);
  }

  // Settings, profile and cache all go below work, which is deleted at the end. The files and the
  // environment variable have to be in place before the application object starts.
  fs::create_directories(work / "registry");
  std::ofstream(work / "registry/system.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
         "App Paths\\Ferrow.EXE]\n\"Path\"=\""
      << work.string() << "/\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvane\\Ferrow\\v2.0s]\n"
      << "\"INI File\"=\"" << (work / "Profiles.ini").string() << "\"\n"
      << "\"FTPTitle\"=\"Ferrow\"\n";
  std::ofstream(work / "registry/user.reg")
      << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow]\n";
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
  // Set after InitInstance, so that nothing done at start-up can replace these values.
  ProgramSettings().bSound = 0;
  ProgramSettings().cTransferMode = 'I';
  CMainFrame& frame = *app->MainFrame();
  auto* view = qobject_cast<CFerrowView*>(frame.View());
  if (view == nullptr) return 2;
  CFtpSession& session = app->Session();
  const std::string port = std::to_string(server->port());
  if (session.ConnectSequence("127.0.0.1:" + port, "anonymous", "bench@example.org") != 0) {
    std::fprintf(stderr, "login failed: %s\n", session.m_szLastError.c_str());
    return 2;
  }
  session.MarkConnected("127.0.0.1");
  // Stands in for the folder question of the Download command and names dst each time, so the
  // selected folder arrives as dst/tree, where the step counts the files.
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>{dst.string()};
  };
  // Brings the view back to a fresh listing of /pub, since the drop steps leave the session in
  // /pub/up. The Download step needs the row named tree from it.
  auto showPub = [&] {
    view->DeleteAllItems();
    session.ChangeDir("/pub");
    session.ListAfresh();
    view->PopulateRemote();
    QApplication::processEvents();
  };

  // Each step prepares its own ground, times only the transfer and returns seconds, or -1 on
  // failure. The names are also the keys of times and wall, and the ratio table at the end spells
  // them out again, so a changed name must be changed there too.
  std::vector<std::pair<std::string, std::function<double()>>> steps;
  for (int c : {1, 2, 4}) {
    // c is captured by value because the loop variable is gone when the step runs; the rest are
    // locals of main that outlive the steps.
    steps.emplace_back("ferrow Download, CONNECTIONS=" + std::to_string(c), [&, c]() -> double {
      std::error_code ec;
      // Files left by the round before would satisfy the count even if nothing was transferred, so
      // the target is emptied first.
      fs::remove_all(dst, ec);
      fs::create_directories(dst);
      showPub();
      QItemSelectionModel* sel = view->SelectionModel();
      sel->clearSelection();
      for (int r = 0; r < view->Model().rowCount(); ++r)
        if (view->Model().Record(r).szName == "tree")
          sel->select(view->Model().index(r, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
      ProgramSettings().nConnections = c;
      Settle();
      const auto start = Clock::now();
      OnDownload(*view);
      const double t = Seconds(start);
      // The count comes after the time is taken, so walking the tree does not add to the result.
      return FilesBelow(dst / "tree") == static_cast<std::size_t>(files) ? t : -1;
    });
    steps.emplace_back("ferrow drop upload, CONNECTIONS=" + std::to_string(c), [&, c]() -> double {
      std::error_code ec;
      // The old upload is removed directly on the server's disk. The view then has to list the
      // new, empty folder, so that the drop does not meet a listing that still shows tree.
      fs::remove_all(server->path("pub/up"), ec);
      server->makeDir("pub/up");
      view->DeleteAllItems();
      session.ChangeDir("/pub/up");
      session.ListAfresh();
      view->PopulateRemote();
      ProgramSettings().nConnections = c;
      Settle();
      const auto start = Clock::now();
      // The dropped item is the folder src itself, whose name is tree, hence the count below
      // pub/up/tree.
      OnDropFiles(frame, *view, session, {src.string()});
      const double t = Seconds(start);
      return FilesBelow(server->path("pub/up/tree")) == static_cast<std::size_t>(files) ? t : -1;
    });
  }
  for (int p : {1, 4}) {
    steps.emplace_back("lftp mirror --parallel=" + std::to_string(p), [&, p]() -> double {
      std::error_code ec;
      fs::remove_all(dst, ec);
      Settle();
      const auto start = Clock::now();
      // With cmd:fail-exit lftp stops at the first failed command and returns an error status,
      // which the check of r below relies on.
      const int r = bench::Run({"lftp", "-u", "anonymous,bench@example.org", "-p", port, "-e",
                                "set cmd:fail-exit yes; mirror --parallel=" + std::to_string(p) +
                                    " /pub/tree " + (dst / "tree").string() + "; bye",
                                "127.0.0.1"},
                               true);
      const double t = Seconds(start);
      return r == 0 && FilesBelow(dst / "tree") == static_cast<std::size_t>(files) ? t : -1;
    });
    // The -R turns mirror round, from local to server. It has its own target, pub/lftpup, apart
    // from the folder of the drop steps.
    steps.emplace_back("lftp mirror -R --parallel=" + std::to_string(p), [&, p]() -> double {
      std::error_code ec;
      fs::remove_all(server->path("pub/lftpup"), ec);
      Settle();
      const auto start = Clock::now();
      const int r = bench::Run({"lftp", "-u", "anonymous,bench@example.org", "-p", port, "-e",
                                "set cmd:fail-exit yes; mirror -R --parallel=" + std::to_string(p) +
                                    " " + src.string() + " /pub/lftpup; bye",
                                "127.0.0.1"},
                               true);
      const double t = Seconds(start);
      return r == 0 && FilesBelow(server->path("pub/lftpup")) == static_cast<std::size_t>(files)
                 ? t
                 : -1;
    });
  }

  std::map<std::string, std::vector<double>> times;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // Shifts the starting point by one each round: of the ten steps, round 0 runs 0 to 9 and
      // round 1 runs 1 to 9 and then 0. No step keeps the first place, where caches are coldest,
      // over successive rounds.
      auto& [name, run] = steps[(k + static_cast<std::size_t>(round)) % steps.size()];
      const double t = run();
      // One failure ends the whole run, so each median rests on the full number of rounds.
      if (t < 0) {
        std::fprintf(stderr, "failed: %s (round %d)\n", name.c_str(), round + 1);
        return 1;
      }
      times[name].push_back(t);
    }
  }
  rusage use{};
  // RUSAGE_SELF leaves out child processes, so lftp's memory is not counted. The figure is the
  // highest resident size up to this point, over all steps together.
  getrusage(RUSAGE_SELF, &use);
  // Ends the application before its registry, profile and cache folder is deleted.
  app->ExitInstance();
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf("window: %d files of 4 KiB in %d folders, vsftpd on 127.0.0.1, median of %d\n", files,
              kFolders, rounds);
  std::map<std::string, double> wall;
  for (const auto& [name, run] : steps) {
    wall[name] = Median(times[name]);
    std::printf("%-40s %8.3f s\n", name.c_str(), wall[name]);
  }
  std::printf("peak memory of the window process: %ld KiB\n", use.ru_maxrss);
  std::printf("\nspeed against the peer (peer time / Ferrow time):\n");
  // Six pairs with two lines each. Above 1 means Ferrow was faster: 3.0 s for lftp against 1.5 s
  // for Ferrow prints 2.00x.
  for (int c : {1, 2, 4})
    for (int p : {1, 4}) {
      const std::string n = std::to_string(c), q = std::to_string(p);
      std::printf("download C=%s vs lftp mirror --parallel=%s:    %5.2fx\n", n.c_str(), q.c_str(),
                  wall["lftp mirror --parallel=" + q] / wall["ferrow Download, CONNECTIONS=" + n]);
      std::printf(
          "drop upload C=%s vs lftp mirror -R --parallel=%s: %5.2fx\n", n.c_str(), q.c_str(),
          wall["lftp mirror -R --parallel=" + q] / wall["ferrow drop upload, CONNECTIONS=" + n]);
    }
  return 0;
}
