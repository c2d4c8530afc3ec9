// Downloads and uploads of one large file over TLS through the engine (RetrieveFile,
// StoreFile) beside `curl --ssl-reqd` on the same vsftpd (TLS required for login and data,
// data sessions resumed) in the same run. Prints seconds, MB/s, user and system CPU time of
// each, and Ferrow's rate over curl's each way.
//
//   ferrow_tls_transfer_bench [size in MiB, default 1024] [runs, default 1]
//
// Both in passive mode (curl's default), binary, Ferrow's default block settings; curl checks
// the certificate against the test's own certificate (--cacert) and writes its download to a
// file, as Ferrow does. The order alternates from run to run; the best of the runs counts.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Cost {
  double wall = 1e9;
  double user = 0;
  double sys = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

  char pattern[] = "/var/tmp/ferrow-tls-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  std::string why;
  testsupport::TlsOptions tls;
  if (!testsupport::makeTestCertificate(work, &tls.certificate, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  auto server = testsupport::startTlsServer(testsupport::ServerKind::Vsftpd, tls, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  const fs::path src = work / "big.bin";
  fs::create_directories(work / "prog");
  if (!bench::MakeFile(src, mebibytes, 0x2545f4914f6cdd1dull)) {
    std::fprintf(stderr, "cannot write %s\n", src.c_str());
    return 2;
  }

  setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  plat::TheRegistry().SetFolder((work / "registry").string());
  ProgramSettings() = PROGRAM_SETTINGS{};
  ProgramSettings().strProgramDir = (work / "prog").string() + "/";
  ProgramSettings().cTransferMode = 'I';
  ProgramSettings().bPassive = 1;

  ScriptedHost host;
  CFtpSession session(host);
  ConnectionOptions options;
  options.host = "127.0.0.1:" + std::to_string(server->port());
  options.user = "anonymous";
  options.password = "bench@example.org";
  options.tls = TlsMode::Require;
  options.pinnedSha256 = tls.certificate.sha256;
  if (session.ConnectSequence(options) != 0 || session.ChangeDir("/pub") != 2) {
    std::fprintf(stderr, "login failed: %s\n%s", session.m_szLastError.c_str(),
                 server->log().c_str());
    return 2;
  }
  const std::string encryption = session.EncryptionText();
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server->port()) + "/pub/";
  const std::vector<std::string> curl = {"curl", "-sS", "--ssl-reqd", "--cacert",
                                         tls.certificate.cert.string()};

  enum { kCurlUp, kFerrowUp, kCurlDown, kFerrowDown, kCount };
  Cost best[kCount];
  const char* failed = nullptr;
  // Ferrow runs in this process, curl as a child: each one's CPU time is the delta of its own
  // account.
  auto time = [&](int slot, const char* what, bool child, auto&& op) {
    if (failed != nullptr) return;
    ::sync();  // no writeback of the one before to pay for
    rusage before{};
    getrusage(child ? RUSAGE_CHILDREN : RUSAGE_SELF, &before);
    const auto start = Clock::now();
    if (!op()) failed = what;
    const double wall = bench::Seconds(start);
    rusage after{};
    getrusage(child ? RUSAGE_CHILDREN : RUSAGE_SELF, &after);
    if (wall < best[slot].wall)
      best[slot] = {wall, CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime),
                    CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime)};
  };
  auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const fs::path down = work / "down.bin";
  auto curlUp = [&] {
    time(kCurlUp, "curl upload", true, [&] {
      return bench::Run(with(curl, {"-T", src.string(), url + "curl.bin"})) == 0;
    });
  };
  auto ferrowUp = [&] {
    time(kFerrowUp, "ferrow upload", false,
         [&] { return session.StoreFile(src.string(), "f.bin") == 1; });
    if (!failed && !bench::SameFile(src, server->path("pub/f.bin"))) failed = "comparing upload";
  };
  auto curlDown = [&] {
    time(kCurlDown, "curl download", true, [&] {
      return bench::Run(with(curl, {"-o", down.string(), url + "curl.bin"})) == 0;
    });
    fs::remove(down);
  };
  auto ferrowDown = [&] {
    time(kFerrowDown, "ferrow download", false,
         [&] { return session.RetrieveFile("f.bin", down.string()) == 2; });
    if (!failed && !bench::SameFile(src, down)) failed = "comparing download";
    fs::remove(down);
  };
  // Whoever goes second may pay for the page cache the first one filled: the order alternates.
  for (int run = 0; run < runs && failed == nullptr; ++run) {
    if (run % 2 == 0) {
      curlUp();
      ferrowUp();
      curlDown();
      ferrowDown();
    } else {
      ferrowUp();
      curlUp();
      ferrowDown();
      curlDown();
    }
  }
  session.Quit();
  const std::string log = server->log();
  server.reset();
  std::error_code ec;
  fs::remove_all(work, ec);
  if (failed != nullptr) {
    std::fprintf(stderr, "failed: %s (%s)\n%s", failed, session.m_szReply.c_str(), log.c_str());
    return 1;
  }

  const double mb = static_cast<double>(mebibytes) * 1048576.0 / 1e6;
  std::printf("file: %zu MiB, vsftpd on 127.0.0.1 with TLS required, passive, %s, best of %d\n",
              mebibytes, encryption.c_str(), runs);
  const char* names[kCount] = {"curl upload", "ferrow upload", "curl download", "ferrow download"};
  for (int i = 0; i < kCount; ++i)
    std::printf("%-16s %7.2f s %8.1f MB/s  user %6.2f s  sys %6.2f s\n", names[i], best[i].wall,
                mb / best[i].wall, best[i].user, best[i].sys);
  std::printf("ratio ferrow/curl upload:   %.2f\n", best[kCurlUp].wall / best[kFerrowUp].wall);
  std::printf("ratio ferrow/curl download: %.2f\n", best[kCurlDown].wall / best[kFerrowDown].wall);
  return 0;
}
