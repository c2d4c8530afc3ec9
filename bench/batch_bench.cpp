// Backup and restore of one large file through the batch, beside curl on the same vsftpd
// server in the same run. Prints the seconds of each and Ferrow's time over curl's.
//
//   ferrow_batch_bench [size in MiB, default 1024] [runs, default 1] [send block bytes]
//
// The send block is the upload setting nSendBytes (default 512); give it to compare.
//
// curl runs in active mode (-P 127.0.0.1 --disable-eprt), as Ferrow does, and writes its
// download to a file, as Ferrow does. The best of the runs counts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/local_files.h"
#include "app/settings.h"
#include "batch/batch.h"
#include "batch/lumbrel/lumbrel.h"
#include "batch/unattended_host.h"
#include "bench/batch_setup.h"
#include "bench/bench_util.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::MakeFile;
using bench::SameFile;
using bench::Seconds;

// File times are kept to 100 ns.
FILETIME64 FileTime(const fs::path& path) {
  FILETIME64 t = 0;
  std::uint64_t size = 0;
  GetFileTimeAndSize(path.string(), t, size);
  return t;
}

// One batch run with a fresh engine, as one start of the program would do it.
int Batch(const fs::path& progDir, const std::string& listName, const std::string& list,
          double* seconds) {
  std::ofstream(progDir / listName, std::ios::binary) << list;
  UnattendedSessionHost sessionHost;
  UnattendedBatchHost batchHost;
  CFtpSession session(sessionHost);
  auto start = Clock::now();
  int r = BatchMode(session, batchHost);
  *seconds = Seconds(start);
  if (session.m_bConnected) session.Quit();
  CacheDLL_fCloseCache();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;

  std::string why;
  auto server = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why);
  if (!server) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", why.c_str());
    return 2;
  }
  char pattern[] = "/var/tmp/ferrow-batch-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path work = pattern;
  const fs::path src = work / "src", dst = work / "dst", prog = work / "prog";
  fs::create_directories(src);
  fs::create_directories(prog / "Cache");
  if (!MakeFile(src / "big.bin", mebibytes)) {
    std::fprintf(stderr, "cannot write %s\n", (src / "big.bin").c_str());
    return 2;
  }

  plat::Registry& reg = bench::UseBatchSetup(work, prog, server->port());
  const std::string port = std::to_string(server->port());
  ProgramSettings().bPassive = 0;  // compared with curl's active mode
  if (argc > 3) ProgramSettings().nSendBytes = std::atoi(argv[3]);
  const std::string list = "d C:\\\nf big.bin\n";
  const std::string url = "ftp://127.0.0.1:" + port + "/pub/";

  double best[4] = {1e9, 1e9, 1e9, 1e9};  // curl up, curl down, backup, restore
  const char* failed = nullptr;
  for (int run = 0; run < runs && failed == nullptr; ++run) {
    // Each timed step starts with the disk clean, so none pays for the last one's writeback.
    ::sync();
    auto start = Clock::now();
    if (bench::Run({"curl", "-sS", "--disable-eprt", "-P", "127.0.0.1", "-T",
                    (src / "big.bin").string(), url + "curl.bin"}) != 0)
      failed = "curl upload";
    best[0] = std::min(best[0], Seconds(start));
    ::sync();
    start = Clock::now();
    if (!failed && bench::Run({"curl", "-sS", "--disable-eprt", "-P", "127.0.0.1", "-o",
                               (work / "curl-down.bin").string(), url + "curl.bin"}) != 0)
      failed = "curl download";
    best[1] = std::min(best[1], Seconds(start));
    fs::remove(work / "curl-down.bin");

    double t = 0;
    reg.SetValue(plat::RegistryRoot::CurrentUser, kUserKey, "DRIVE_C", src.string());
    ::sync();
    if (!failed && Batch(prog, "BACKLIST.DAT", list, &t) != BATCH_EXIT_OK) failed = "backup";
    best[2] = std::min(best[2], t);
    reg.SetValue(plat::RegistryRoot::CurrentUser, kUserKey, "DRIVE_C", dst.string());
    ::sync();
    if (!failed && Batch(prog, "Restlist.DAT", list, &t) != BATCH_EXIT_OK) failed = "restore";
    best[3] = std::min(best[3], t);
    if (!failed && (!SameFile(src / "big.bin", dst / "big.bin") ||
                    FileTime(src / "big.bin") != FileTime(dst / "big.bin")))
      failed = "comparing the restored file";
    fs::remove(dst / "big.bin");
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  if (failed != nullptr) {
    std::fprintf(stderr, "failed: %s\n%s", failed, server->log().c_str());
    return 1;
  }

  const double mib = static_cast<double>(mebibytes);
  std::printf("file: %zu MiB, vsftpd on 127.0.0.1, best of %d run(s), send block %d bytes\n",
              mebibytes, runs, ProgramSettings().nSendBytes);
  std::printf("%-22s %8.2f s %8.1f MiB/s\n", "curl upload", best[0], mib / best[0]);
  std::printf("%-22s %8.2f s %8.1f MiB/s\n", "ferrow backup (/b)", best[2], mib / best[2]);
  std::printf("%-22s %8.2f s %8.1f MiB/s\n", "curl download", best[1], mib / best[1]);
  std::printf("%-22s %8.2f s %8.1f MiB/s\n", "ferrow restore (/b)", best[3], mib / best[3]);
  std::printf("ratio backup/curl upload:    %.2f\n", best[2] / best[0]);
  std::printf("ratio restore/curl download: %.2f\n", best[3] / best[1]);
  return 0;
}
