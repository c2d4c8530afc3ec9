// Downloads and uploads of one large file through the engine (RetrieveFile, StoreFile), beside
// curl and beside a bare loop of the same block sizes, all on the same vsftpd server in the
// same run. Prints MB/s of each and Ferrow's rate over curl's.
//
//   ferrow_transfer_bench [size in MiB, default 1024] [runs, default 1]
//
// Settings are the defaults: 4096-byte receives, 512-byte send blocks, binary, active mode.
// curl runs in active mode with real PORT (-P 127.0.0.1 --disable-eprt) and writes its
// download to a file, as Ferrow does. The bare loop is one recv and one write per 4096 bytes
// (download) and one read and one send per 512 bytes (upload) over a PORT data connection:
// what a straight copy of the per-block behaviour costs. The best of the runs counts.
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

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
  ProgramSettings().bPassive = 0;  // compared with curl's active mode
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
  const std::vector<std::string> curl = {"curl", "-sS", "-P", "127.0.0.1", "--disable-eprt"};

  enum { kCurlUp, kFerrowUp, kBareUp, kCurlDown, kFerrowDown, kBareDown, kCount };
  double best[kCount];
  std::fill(best, best + kCount, 1e9);
  const char* failed = nullptr;
  auto time = [&](int slot, const char* what, auto&& op) {
    if (failed != nullptr) return;
    // Each transfer starts with no dirty pages left by the one before (the server writes
    // uploads to disk, and whoever comes second would pay for the first one's writeback).
    ::sync();
    auto start = Clock::now();
    if (!op()) failed = what;
    best[slot] = std::min(best[slot], Seconds(start));
  };
  auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const fs::path down = work / "down.bin";
  for (int run = 0; run < runs && failed == nullptr; ++run) {
    time(kCurlUp, "curl upload", [&] {
      return Run(with(curl, {"-T", src.string(), url + "curl.bin"})) == 0;
    });
    time(kFerrowUp, "ferrow upload", [&] { return session.StoreFile(src.string(), "f.bin"); });
    time(kBareUp, "bare upload", [&] {
      return bare.Upload(src, "bare.bin", static_cast<std::size_t>(settings.nSendBytes));
    });
    if (!failed && !SameFile(src, server->path("pub/f.bin"))) failed = "comparing the upload";
    time(kCurlDown, "curl download", [&] {
      return Run(with(curl, {"-o", down.string(), url + "curl.bin"})) == 0;
    });
    fs::remove(down);
    time(kFerrowDown, "ferrow download",
         [&] { return session.RetrieveFile("f.bin", down.string()) == 2; });
    if (!failed && !SameFile(src, down)) failed = "comparing the download";
    fs::remove(down);
    time(kBareDown, "bare download", [&] {
      return bare.Download("bare.bin", down, static_cast<std::size_t>(settings.nRecvBytes));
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
  std::printf("file: %zu MiB, vsftpd on 127.0.0.1, active mode, best of %d run(s)\n", mebibytes,
              runs);
  std::printf("blocks: receive %d bytes, send %d bytes\n", settings.nRecvBytes,
              settings.nSendBytes);
  const char* names[kCount] = {"curl upload",   "ferrow upload",   "bare loop upload",
                               "curl download", "ferrow download", "bare loop download"};
  for (int i = 0; i < kCount; ++i)
    std::printf("%-20s %8.2f s %9.1f MB/s\n", names[i], best[i], mb / best[i]);
  std::printf("ratio ferrow/curl upload:   %.2f\n", best[kCurlUp] / best[kFerrowUp]);
  std::printf("ratio ferrow/curl download: %.2f\n", best[kCurlDown] / best[kFerrowDown]);
  std::printf("peak memory: %ld KiB before the transfers, %ld KiB after\n", rssBefore, rssAfter);
  return 0;
}
