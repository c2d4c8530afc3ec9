// The list-file reader of the batch mode ("BACKLIST.DAT", "Restlist.DAT") on arbitrary
// contents. The first byte picks backup or restore; the rest is written as the list file and
// run through ProcessListFile on a session whose server, a thread on the other end of a
// socket pair, answers every command with "250 OK" (so transfers are refused at once).
// After a NUL line ("\n\0") the input may give the server's first few replies instead.
//
// Restores create local folders: every drive letter is mapped into a private folder, and
// inputs that could name a folder outside it (Linux paths, "..") are not restored.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "batch/batch.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/scripted_host.h"

namespace {

namespace fs = std::filesystem;

class QuietBatchHost : public IBatchHost {
 public:
  explicit QuietBatchHost(bool keepGoing) : keepGoing_(keepGoing) {}
  void MessageBox(const std::string&) override {}
  bool FileErrorPrompt(const std::string&) override { return keepGoing_; }

 private:
  bool keepGoing_;
};

struct World {
  std::string dir;
  std::string listPath;
  std::string driveRoot;
};

// A plain array: the clean-up at exit runs after static strings are gone.
char g_dir[] = "/tmp/ferrow-fuzz-batch-XXXXXX";

const World& TheWorld() {
  static const World world = [] {
    if (::mkdtemp(g_dir) == nullptr) std::abort();
    World w;
    w.dir = g_dir;
    w.listPath = w.dir + "/prog/BACKLIST.DAT";
    w.driveRoot = w.dir + "/drives";
    fs::create_directories(w.dir + "/prog/Cache");
    fs::create_directories(w.driveRoot);
    ::setenv("FERROW_REGISTRY_DIR", (w.dir + "/registry").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (w.dir + "/xdgcache").c_str(), 1);
    ::setenv("LUMBREL_DIR", (w.dir + "/lumbrel").c_str(), 1);
    plat::TheRegistry().SetFolder(w.dir + "/registry");
    if (!plat::TheRegistry().CreateKey(plat::RegistryRoot::CurrentUser, kUserKey)) std::abort();
    std::vector<plat::RegValue> drives;
    for (char c = 'A'; c <= 'Z'; ++c) drives.push_back({std::string("DRIVE_") + c, w.driveRoot});
    if (!plat::TheRegistry().SetValues(plat::RegistryRoot::CurrentUser, kUserKey, drives))
      std::abort();
    ProgramSettings().strProgramDir = w.dir + "/prog/";
    ProgramSettings().strTitle = "Ferrow";
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(g_dir, ignored);
    });
    return w;
  }();
  return world;
}

// A restore may only make folders below the drive mapping.
bool StaysInDrives(const std::string& list) {
  if (list.find("..") != std::string::npos) return false;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (end - start > 2 && list[start + 2] == '/') return false;
    start = end + 1;
  }
  return true;
}

// Few: a reply such as 150 can make the client wait out its time limit.
constexpr int kMaxScriptedReplies = 3;

// Answers each command line with the next scripted reply, then with "250 OK", until the
// client closes its end.
void Serve(int fd, std::vector<std::string> script) {
  std::size_t next = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') continue;
      std::string reply = next < script.size() ? script[next++] + "\r\n" : "250 OK\r\n";
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) return;
    }
  }
}

std::vector<std::string> Script(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < kMaxScriptedReplies) {
    std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const World& world = TheWorld();
  const int kind = (data[0] & 1) ? BATCH_RESTORE : BATCH_BACKUP;
  const bool keepGoing = (data[0] & 2) == 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = input.find(std::string_view("\n\0", 2));
  const std::string list(input.substr(0, cut == std::string_view::npos ? input.size() : cut + 1));
  std::vector<std::string> script =
      cut == std::string_view::npos ? std::vector<std::string>() : Script(input.substr(cut + 2));
  if (kind == BATCH_RESTORE && !StaysInDrives(list)) return 0;
  {
    std::ofstream out(world.listPath, std::ios::binary | std::ios::trunc);
    out << list;
    if (!out.flush()) std::abort();
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::thread server(Serve, fds[1], std::move(script));
  int result = 0;
  {
    ScriptedHost host;
    CFtpSession session(host);
    plat::SetPumpHook({});
    plat::SetTimeLimit(1);
    session.m_sockCtrl = fds[0];
    session.m_bConnected = 1;
    QuietBatchHost batchHost(keepGoing);
    OEM_SETTINGS oem;
    oem.strRepositoryPath = "repo";
    result = ProcessListFile(session, batchHost, oem, world.listPath, kind);
    if (session.m_nBusy != 0) std::abort();
    // Quit (a refused repository) closes the control connection itself.
    if (session.m_sockCtrl == plat::INVALID_SOCKET) fds[0] = -1;
    session.m_sockCtrl = plat::INVALID_SOCKET;
  }
  if (fds[0] >= 0)
    ::shutdown(fds[0], SHUT_RDWR);
  else
    ::shutdown(fds[1], SHUT_RDWR);
  server.join();
  if (fds[0] >= 0) ::close(fds[0]);
  ::close(fds[1]);
  // The repository folder is made from scripted replies only; without them it always works.
  if (result == BATCH_EXIT_NO_RUN ? cut == std::string_view::npos
                                  : result != BATCH_EXIT_OK && result != BATCH_EXIT_FILES)
    std::abort();
  return 0;
}
