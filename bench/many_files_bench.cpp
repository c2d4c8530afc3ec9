// Many small files: a "/b" backup and restore of a tree (default 2,000 files of 4 KiB in 20
// folders) at CONNECTIONS 1, 2 and 4, beside lftp's mirror with --parallel=1 and =4, all on
// one vsftpd server on loopback in the same run. A large file (default 1 GiB) goes the same
// way beside curl in active mode.
//
//   ferrow_many_files_bench [rounds, default 3] [files, default 2000] [large MiB, default 1024]
//
// Every step runs as a process of its own (the batch in a forked child, as a start of the
// program would run it), after a sync and a short settle; the order of the steps turns by
// one each round, and the median of the rounds counts. User and system time and the peak
// memory (max RSS) of each step's process are printed with the wall time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "batch/batch.h"
#include "batch/lumbrel/lumbrel.h"
#include "batch/unattended_host.h"
#include "bench/batch_setup.h"
#include "bench/bench_util.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Seconds;

struct Sample {
  double wall = 0, user = 0, sys = 0;
  long maxRssKib = 0;
  bool ok = true;
};

double Tv(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits for the child and takes its times and peak memory.
Sample Reap(pid_t pid, Clock::time_point start, int wantExit) {
  Sample s;
  int status = 0;
  rusage use{};
  if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid) {
    s.ok = false;
    return s;
  }
  s.wall = Seconds(start);
  s.user = Tv(use.ru_utime);
  s.sys = Tv(use.ru_stime);
  s.maxRssKib = use.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == wantExit;
  return s;
}

void Settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A peer program, its whole process.
Sample Spawn(const std::vector<std::string>& args) {
  Settle();
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return Reap(rc == 0 ? pid : -1, start, 0);
}

// One "/b" run in a child process with a fresh engine, as one start of the program.
Sample Batch(const fs::path& prog, const std::string& listName, const std::string& list,
             int connections) {
  std::ofstream(prog / listName, std::ios::binary) << list;
  Settle();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ProgramSettings().nConnections = connections;
    UnattendedSessionHost sessionHost;
    UnattendedBatchHost batchHost;
    int r = BATCH_EXIT_NO_RUN;
    {
      CFtpSession session(sessionHost);
      r = BatchMode(session, batchHost);
      if (session.m_bConnected) session.Quit();
      CacheDLL_fCloseCache();
    }
    std::fflush(nullptr);
    ::_exit(r);
  }
  return Reap(pid, start, BATCH_EXIT_OK);
}

bool SameTree(const fs::path& a, const fs::path& b) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    if (!e.is_regular_file()) continue;
    ++n;
    if (!bench::SameFile(e.path(), b / fs::relative(e.path(), a))) return false;
  }
  std::size_t m = 0;
  for (const auto& e : fs::recursive_directory_iterator(b)) m += e.is_regular_file() ? 1 : 0;
  return n == m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int files = argc > 2 ? std::max(20, std::atoi(argv[2])) : 2000;
  const std::size_t largeMib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;
  constexpr int kFolders = 20;

  std::string why;
  auto server = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  char pattern[] = "/var/tmp/ferrow-many-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  const fs::path src = work / "src", dst = work / "dst", prog = work / "prog";
  const fs::path big = work / "big", bigDst = work / "bigdst";
  fs::create_directories(prog / "Cache");
  fs::create_directories(big);
  fs::create_directories(bigDst);
  std::string list;
  for (int f = 0; f < kFolders; ++f) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "D%02d", f);
    fs::create_directories(src / folder);
    list += std::string("d C:\\") + folder + "\n";
    for (int i = f; i < files; i += kFolders) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d.bin", i);
      std::vector<char> bytes(4096);
      std::uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<std::uint64_t>(i);
      for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      std::ofstream(src / folder / name, std::ios::binary).write(bytes.data(), 4096);
      list += std::string("f ") + name + "\n";
    }
  }
  if (largeMib > 0 && !bench::MakeFile(big / "big.bin", largeMib)) {
    std::fprintf(stderr, "cannot write the large file\n");
    return 2;
  }

  plat::Registry& reg = bench::UseBatchSetup(work, prog, server->port());
  const std::string port = std::to_string(server->port());
  auto drive = [&](const fs::path& p) {
    reg.SetValue(plat::RegistryRoot::CurrentUser, kUserKey, "DRIVE_C", p.string());
  };
  auto repository = [&](const std::string& path) {
    reg.SetValue(plat::RegistryRoot::CurrentUser, kOemKey, "FTPRepositoryPath", path);
  };
  auto fresh = [](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
  };
  const fs::path repo = server->path("pub/repo");

  // Each step: a name and what it does; a step that fails ends the run.
  std::vector<std::pair<std::string, std::function<Sample()>>> steps;
  for (int p : {1, 4}) {
    const std::string up = "lftp" + std::to_string(p);
    steps.emplace_back("lftp mirror -R --parallel=" + std::to_string(p), [&, p, up] {
      std::error_code ec;
      fs::remove_all(server->path("pub/" + up), ec);
      return Spawn({"lftp", "-u", "anonymous,bench@example.org", "-p", port, "-e",
                    "set cmd:fail-exit yes; mirror -R --parallel=" + std::to_string(p) + " " +
                        src.string() + " /pub/" + up + "; bye",
                    "127.0.0.1"});
    });
    steps.emplace_back("lftp mirror --parallel=" + std::to_string(p), [&, p, up] {
      fresh(dst);
      Sample s = Spawn({"lftp", "-u", "anonymous,bench@example.org", "-p", port, "-e",
                        "set cmd:fail-exit yes; mirror --parallel=" + std::to_string(p) + " /pub/" +
                            up + " " + (dst / "m").string() + "; bye",
                        "127.0.0.1"});
      s.ok = s.ok && SameTree(src, dst / "m");
      return s;
    });
  }
  for (int c : {1, 2, 4}) {
    steps.emplace_back("ferrow /b backup, CONNECTIONS=" + std::to_string(c), [&, c] {
      std::error_code ec;
      fs::remove_all(repo, ec);
      fs::remove_all(work / "lumbrel", ec);
      drive(src);
      return Batch(prog, "BACKLIST.DAT", list, c);
    });
    steps.emplace_back("ferrow /b restore, CONNECTIONS=" + std::to_string(c), [&, c] {
      fresh(dst);
      drive(dst);
      Sample s = Batch(prog, "Restlist.DAT", list, c);
      s.ok = s.ok && SameTree(src, dst);
      return s;
    });
  }
  const std::string url = "ftp://127.0.0.1:" + port + "/pub/";
  const std::string bigList = "d C:\\\nf big.bin\n";
  if (largeMib > 0) {
    steps.emplace_back("curl -P upload (large)", [&] {
      return Spawn({"curl", "-sS", "--disable-eprt", "-P", "127.0.0.1", "-T",
                    (big / "big.bin").string(), url + "curl.bin"});
    });
    // Both sides replace the copy of the round before, as a repeated backup and restore do.
    steps.emplace_back("curl -P download (large)", [&] {
      return Spawn({"curl", "-sS", "--disable-eprt", "-P", "127.0.0.1", "-o",
                    (work / "curl-down.bin").string(), url + "curl.bin"});
    });
    steps.emplace_back("ferrow /b backup (large)", [&] {
      std::error_code ec;
      fs::remove_all(work / "lumbrel", ec);
      drive(big);
      repository("pub/bigrepo");
      ProgramSettings().bPassive = 0;  // compared with curl's active mode
      Sample s = Batch(prog, "BACKLIST.DAT", bigList, 1);
      ProgramSettings().bPassive = 1;
      repository("pub/repo");
      return s;
    });
    steps.emplace_back("ferrow /b restore (large)", [&] {
      drive(bigDst);
      repository("pub/bigrepo");
      ProgramSettings().bPassive = 0;
      Sample s = Batch(prog, "Restlist.DAT", bigList, 1);
      ProgramSettings().bPassive = 1;
      repository("pub/repo");
      s.ok = s.ok && bench::SameFile(big / "big.bin", bigDst / "big.bin");
      return s;
    });
  }

  // Backups come before their restores; the pairs turn in order from round to round.
  std::map<std::string, std::vector<Sample>> samples;
  const std::size_t pairs = steps.size() / 2;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < pairs; ++k) {
      const std::size_t pair = (k + static_cast<std::size_t>(round)) % pairs;
      for (std::size_t half = 0; half < 2; ++half) {
        auto& [name, run] = steps[pair * 2 + half];
        Sample s = run();
        if (!s.ok) {
          std::fprintf(stderr, "failed: %s (round %d)\n%s", name.c_str(), round + 1,
                       server->log().c_str());
          return 1;
        }
        samples[name].push_back(s);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf(
      "%d files of 4 KiB in %d folders, large file %zu MiB; vsftpd on 127.0.0.1; "
      "median of %d round(s)\n",
      files, kFolders, largeMib, rounds);
  std::printf("%-40s %8s %8s %8s %10s\n", "step", "wall s", "user s", "sys s", "maxRSS KiB");
  std::map<std::string, double> wall;
  for (const auto& [name, run] : steps) {
    std::vector<double> w, u, s;
    long rss = 0;
    for (const Sample& x : samples[name]) {
      w.push_back(x.wall);
      u.push_back(x.user);
      s.push_back(x.sys);
      rss = std::max(rss, x.maxRssKib);
    }
    wall[name] = Median(w);
    std::printf("%-40s %8.3f %8.3f %8.3f %10ld\n", name.c_str(), Median(w), Median(u), Median(s),
                rss);
  }
  // Ratios: the peer's time over Ferrow's, so 1.0 or more means Ferrow is as fast or faster.
  auto ratio = [&](const char* peer, const char* ours) {
    std::printf("%-34s / %-34s %6.2fx\n", peer, ours, wall[peer] / wall[ours]);
  };
  std::printf("\nspeed against the peer (peer time / Ferrow time):\n");
  for (const char* dir : {"backup", "restore"}) {
    const bool up = std::string(dir) == "backup";
    const std::string l1 = up ? "lftp mirror -R --parallel=1" : "lftp mirror --parallel=1";
    const std::string l4 = up ? "lftp mirror -R --parallel=4" : "lftp mirror --parallel=4";
    for (int c : {1, 2, 4}) {
      const std::string ours =
          std::string("ferrow /b ") + dir + ", CONNECTIONS=" + std::to_string(c);
      ratio(l1.c_str(), ours.c_str());
      ratio(l4.c_str(), ours.c_str());
    }
  }
  if (largeMib > 0) {
    ratio("curl -P upload (large)", "ferrow /b backup (large)");
    ratio("curl -P download (large)", "ferrow /b restore (large)");
  }
  return 0;
}
