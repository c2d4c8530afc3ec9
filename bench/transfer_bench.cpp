// Downloads and uploads of one large file through the engine (RetrieveFile, StoreFile) beside
// curl, in passive and in active mode, all on the same vsftpd server in the same run, and a
// bare loop of the engine's block sizes in active mode. Prints, per cell, the median wall time
// of the rounds with user and system time, and Ferrow's rate over curl's.
//
//   ferrow_transfer_bench [size in MiB, default 1024] [rounds, default 5]
//
// Settings are the defaults (4096-byte receives, 512-byte send blocks, binary) with the data
// connection mode of the cell. curl is passive by default (EPSV) and active with
// -P 127.0.0.1 --disable-eprt (real PORT, as Ferrow sends on IPv4); it writes its download to
// a file, as Ferrow does. Before each step everything written so far is synced and left to
// settle, so nobody pays for the writeback of the one before; the order of curl and Ferrow
// alternates from round to round, and a first round that is not counted warms up caches and
// server. The bare loop is one recv and one write per 4096 bytes
// (download) and one read and one send per 512 bytes (upload) over a PORT data connection:
// what a straight copy of the per-block behaviour costs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "bench/bench_util.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::CpuTime;
using bench::MakeFile;
using bench::Run;
using bench::SameFile;
using bench::Seconds;

// The reference: a minimal blocking FTP client whose data loop moves one block per call.
class BareClient {
 public:
  explicit BareClient(unsigned short port) {
    ctrl_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(ctrl_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && Reply() == 220 &&
          Cmd("USER anonymous") / 100 == 2 && Cmd("TYPE I") == 200 && Cmd("CWD /pub") == 250;
  }
  ~BareClient() {
    if (ctrl_ >= 0) {
      Cmd("QUIT");
      ::close(ctrl_);
    }
  }
  bool ok() const { return ok_; }

  bool Download(const std::string& remote, const fs::path& local, std::size_t block) {
    int data = Open("RETR " + remote);
    if (data < 0) return false;
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buf(block);
    ssize_t n;
    bool good = fd >= 0;
    while (good && (n = ::recv(data, buf.data(), block, 0)) > 0)
      good = ::write(fd, buf.data(), static_cast<std::size_t>(n)) == n;
    ::close(data);
    if (fd >= 0) ::close(fd);
    return Reply() == 226 && good;
  }

  bool Upload(const fs::path& local, const std::string& remote, std::size_t block) {
    int data = Open("STOR " + remote);
    if (data < 0) return false;
    int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(block);
    ssize_t n;
    bool good = fd >= 0;
    while (good && (n = ::read(fd, buf.data(), block)) > 0)
      good = ::send(data, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
    ::close(data);
    if (fd >= 0) ::close(fd);
    return Reply() == 226 && good;
  }

 private:
  // PORT, the command, and the accepted data connection (or -1).
  int Open(const std::string& command) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(listener);
      return -1;
    }
    unsigned p = ntohs(a.sin_port);
    char port[64];
    std::snprintf(port, sizeof port, "PORT 127,0,0,1,%u,%u", p >> 8, p & 0xff);
    int data = -1;
    if (Cmd(port) == 200 && Cmd(command) / 100 == 1) data = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return data;
  }

  int Cmd(const std::string& line) {
    std::string out = line + "\r\n";
    if (::send(ctrl_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
      return 0;
    return Reply();
  }

  // The code of the next complete reply.
  int Reply() {
    for (;;) {
      std::size_t eol;
      while ((eol = in_.find("\r\n")) == std::string::npos) {
        char buf[512];
        ssize_t n = ::recv(ctrl_, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        in_.append(buf, static_cast<std::size_t>(n));
      }
      std::string line = in_.substr(0, eol);
      in_.erase(0, eol + 2);
      if (line.size() >= 4 && line[3] == ' ' && std::isdigit(static_cast<unsigned char>(line[0])))
        return std::atoi(line.substr(0, 3).c_str());
    }
  }

  int ctrl_ = -1;
  bool ok_ = false;
  std::string in_;
};

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One measured step: wall, user and system seconds.
struct Sample {
  double wall = 0;
  double user = 0;
  double system = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Cell {
  explicit Cell(const char* n) : name(n) {}
  const char* name;
  std::vector<Sample> samples;
  double Wall() const { return Median(Pick(&Sample::wall)); }
  double User() const { return Median(Pick(&Sample::user)); }
  double System() const { return Median(Pick(&Sample::system)); }
  std::vector<double> Pick(double Sample::*field) const {
    std::vector<double> out;
    for (const Sample& s : samples) out.push_back(s.*field);
    return out;
  }
};

// Written pages reach the disk and the machine goes quiet before the next step.
void Settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  std::string why;
  auto server = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  char pattern[] = "/var/tmp/ferrow-transfer-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  const fs::path src = work / "big.bin";
  fs::create_directories(work / "prog");
  if (!MakeFile(src, mebibytes, 0x2545f4914f6cdd1dull)) {
    std::fprintf(stderr, "cannot write %s\n", src.c_str());
    return 2;
  }
  const long rssBefore = PeakRssKiB();

  setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  plat::TheRegistry().SetFolder((work / "registry").string());
  ProgramSettings() = PROGRAM_SETTINGS{};
  ProgramSettings().strProgramDir = (work / "prog").string() + "/";
  ProgramSettings().cTransferMode = 'I';
  const PROGRAM_SETTINGS& settings = ProgramSettings();

  ScriptedHost host;
  CFtpSession session(host);
  const std::string hostName = "127.0.0.1:" + std::to_string(server->port());
  if (session.ConnectSequence(hostName, "anonymous", "bench@example.org") != 0 ||
      session.ChangeDir("/pub") != 2) {
    std::fprintf(stderr, "login failed: %s\n", session.m_szLastError.c_str());
    return 2;
  }
  BareClient bare(server->port());
  if (!bare.ok()) {
    std::fprintf(stderr, "bare client login failed\n");
    return 2;
  }
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server->port()) + "/pub/";
  const std::vector<std::string> curlPassive = {"curl", "-sS"};
  const std::vector<std::string> curlActive = {"curl", "-sS", "-P", "127.0.0.1", "--disable-eprt"};

  // Per mode: curl and Ferrow, download and upload.
  enum { kCurlDown, kFerrowDown, kCurlUp, kFerrowUp };
  Cell cells[2][4] = {
      {Cell("curl download"), Cell("ferrow download"), Cell("curl upload"), Cell("ferrow upload")},
      {Cell("curl download"), Cell("ferrow download"), Cell("curl upload"), Cell("ferrow upload")}};
  const char* modeNames[2] = {"passive", "active"};
  Cell bareDown("bare loop download"), bareUp("bare loop upload");
  const char* failed = nullptr;
  bool counting = false;  // the first round warms caches and server up and is not counted

  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Times a step run in this process (Ferrow, the bare loop).
  auto inProcess = [&](Cell& cell, const char* what, auto&& op) {
    if (failed != nullptr) return;
    Settle();
    const CpuTime before = bench::OwnCpu();
    const auto start = Clock::now();
    if (!op()) failed = what;
    const double wall = Seconds(start);
    const CpuTime after = bench::OwnCpu();
    if (counting)
      cell.samples.push_back({wall, after.user - before.user, after.system - before.system});
  };
  // Times curl, a process of its own.
  auto curlStep = [&](Cell& cell, const char* what, const std::vector<std::string>& args) {
    if (failed != nullptr) return;
    Settle();
    CpuTime cpu;
    const auto start = Clock::now();
    if (bench::Run(args, false, &cpu) != 0) failed = what;
    if (counting) cell.samples.push_back({Seconds(start), cpu.user, cpu.system});
  };

  const fs::path down = work / "down.bin";
  // The download source is on the server before the first round.
  if (bench::Run(with(curlPassive, {"-T", src.string(), url + "source.bin"})) != 0)
    failed = "placing the download source";
  for (int round = 0; round <= rounds && failed == nullptr; ++round) {
    counting = round > 0;
    const bool curlFirst = round % 2 == 0;
    for (int m = 0; m < 2 && failed == nullptr; ++m) {
      const bool passive = m == 0;
      Cell* c = cells[m];
      const std::vector<std::string>& curl = passive ? curlPassive : curlActive;
      auto ferrowMode = [&] { session.UseDataMode(passive ? "PASSIVE" : "ACTIVE", {}); };
      auto curlDown = [&] {
        fs::remove(down);
        curlStep(c[kCurlDown], "curl download",
                 with(curl, {"-o", down.string(), url + "source.bin"}));
        if (!failed && !SameFile(src, down)) failed = "comparing curl's download";
      };
      auto ferrowDown = [&] {
        fs::remove(down);
        ferrowMode();
        inProcess(c[kFerrowDown], "ferrow download",
                  [&] { return session.RetrieveFile("source.bin", down.string()) == 2; });
        if (!failed && !SameFile(src, down)) failed = "comparing Ferrow's download";
      };
      // An upload lands on a free name: freeing the previous copy is the server's business,
      // not part of either client's time.
      auto clearUploads = [&] {
        std::error_code ignored;
        fs::remove(server->path("pub/curl.bin"), ignored);
        fs::remove(server->path("pub/f.bin"), ignored);
      };
      auto curlUp = [&] {
        clearUploads();
        curlStep(c[kCurlUp], "curl upload", with(curl, {"-T", src.string(), url + "curl.bin"}));
      };
      auto ferrowUp = [&] {
        clearUploads();
        ferrowMode();
        inProcess(c[kFerrowUp], "ferrow upload",
                  [&] { return session.StoreFile(src.string(), "f.bin") == 1; });
        if (!failed && !SameFile(src, server->path("pub/f.bin"))) failed = "comparing the upload";
      };
      if (curlFirst) {
        curlDown();
        ferrowDown();
        curlUp();
        ferrowUp();
      } else {
        ferrowDown();
        curlDown();
        ferrowUp();
        curlUp();
      }
    }
    fs::remove(down);
    inProcess(bareUp, "bare upload", [&] {
      return bare.Upload(src, "bare.bin", static_cast<std::size_t>(settings.nSendBytes));
    });
    inProcess(bareDown, "bare download", [&] {
      return bare.Download("source.bin", down, static_cast<std::size_t>(settings.nRecvBytes));
    });
    fs::remove(down);
  }
  const long rssAfter = PeakRssKiB();
  session.Quit();
  std::error_code ec;
  fs::remove_all(work, ec);
  if (failed != nullptr) {
    std::fprintf(stderr, "failed: %s (%s)\n%s", failed, session.m_szReply.c_str(),
                 server->log().c_str());
    return 1;
  }

  const double mb = static_cast<double>(mebibytes) * 1048576.0 / 1e6;
  std::printf("file: %zu MiB, vsftpd on 127.0.0.1, median of %d round(s) after a warm-up\n",
              mebibytes, rounds);
  std::printf("blocks: receive %d bytes, send %d bytes\n", settings.nRecvBytes,
              settings.nSendBytes);
  std::printf("%-8s %-20s %8s %9s %8s %8s\n", "mode", "step", "wall s", "MB/s", "user s",
              "system s");
  auto row = [&](const char* mode, const Cell& cell) {
    std::printf("%-8s %-20s %8.2f %9.1f %8.2f %8.2f  rounds:", mode, cell.name, cell.Wall(),
                mb / cell.Wall(), cell.User(), cell.System());
    for (const Sample& sample : cell.samples) std::printf(" %.2f", sample.wall);
    std::printf("\n");
  };
  for (int m = 0; m < 2; ++m)
    for (const Cell& cell : cells[m]) row(modeNames[m], cell);
  row("active", bareDown);
  row("active", bareUp);
  for (int m = 0; m < 2; ++m) {
    std::printf("ratio ferrow/curl %s download: %.2f\n", modeNames[m],
                cells[m][kCurlDown].Wall() / cells[m][kFerrowDown].Wall());
    std::printf("ratio ferrow/curl %s upload:   %.2f\n", modeNames[m],
                cells[m][kCurlUp].Wall() / cells[m][kFerrowUp].Wall());
  }
  std::printf("peak memory: %ld KiB before the transfers, %ld KiB after\n", rssBefore, rssAfter);
  return 0;
}
