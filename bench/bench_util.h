// Small helpers the benchmarks share: wall-clock seconds, a file of random bytes, a byte
// comparison, and running a peer program (curl, lftp) from an argument vector.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// mebibytes of xorshift bytes: incompressible, the same for every run with the same seed.
inline bool MakeFile(const fs::path& path, std::size_t mebibytes,
                     std::uint64_t seed = 0x9e3779b97f4a7c15ull) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t x = seed;
  for (std::size_t m = 0; m < mebibytes && out; ++m) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  return static_cast<bool>(out);
}

inline bool SameFile(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::error_code ea, eb;
  if (!fa || !fb || fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return true;
}

// CPU seconds of a process or of this one.
struct CpuTime {
  double user = 0;
  double system = 0;
};

inline double TimevalSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline CpuTime OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {TimevalSeconds(u.ru_utime), TimevalSeconds(u.ru_stime)};
}

// Runs args[0] (searched on PATH) with args, no shell; its exit code, or -1. cpu, when given,
// receives the child's CPU time.
inline int Run(const std::vector<std::string>& args, bool quiet = false, CpuTime* cpu = nullptr) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (cpu != nullptr) *cpu = {TimevalSeconds(u.ru_utime), TimevalSeconds(u.ru_stime)};
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bench
