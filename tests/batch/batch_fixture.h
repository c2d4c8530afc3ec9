// The per-test world of the batch tests: a private program folder with its "Cache" folder,
// registry, temporary folder and Lumbrel cache; a ScriptedHost for the engine and a recording
// batch host; helpers to write the OEM key and list files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "batch/batch.h"
#include "batch/lumbrel/lumbrel.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/scripted_host.h"

extern char** environ;

namespace batchtest {

namespace fs = std::filesystem;

// Records what the batch shows; prompts are answered from a queue (empty: "Continue").
class RecordingBatchHost : public IBatchHost {
 public:
  void MessageBox(const std::string& text) override { messages.push_back(text); }
  bool FileErrorPrompt(const std::string& message) override {
    prompts.push_back(message);
    if (answers.empty()) return true;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ProgressCaption(const std::string& text) override { captions.push_back(text); }
  void FailureReason(const std::string& text) override { reasons.push_back(text); }
  void AddFolderItem(const std::string& name) override { folderItems.push_back(name); }
  void LoadProfileFolder() override { ++profileFolderLoads; }
  void EnableButton(int id, bool enable) override { buttons.emplace_back(id, enable); }

  std::vector<std::string> messages;
  std::vector<std::string> prompts;
  std::deque<bool> answers;
  std::vector<std::string> captions;
  std::vector<std::string> reasons;
  std::vector<std::string> folderItems;
  std::vector<std::pair<int, bool>> buttons;
  int profileFolderLoads = 0;
};

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tmpfs of a few KiB mounted at a folder, for a disk that fills up. Mounting needs root (or
// CAP_SYS_ADMIN): where the machine refuses, mounted() is false and the test skips.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& at, std::size_t kib) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() { Unmount(); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Writes a filler file until the disk refuses more (bounded by the disk's size).
  void Fill() const {
    std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
    if (f == nullptr) return;
    const std::string block(4096, 'f');
    for (int i = 0; i < 4096 && std::fwrite(block.data(), 1, block.size(), f) == block.size(); ++i)
      std::fflush(f);
    std::fclose(f);
  }
  void Unmount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// An unattended run ("/b", FERROW_UNATTENDED=1) of the program folder and registry the
// environment names: the real program when the test target names it (FERROW_PROGRAM) and it
// has been built, else the core entry point in a forked child. Its stderr goes to errFile.
// Returns its PID (-1 when it could not start).
inline pid_t StartUnattendedBatch(const fs::path& errFile) {
  setenv("FERROW_UNATTENDED", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pid_t pid = -1;
#ifdef FERROW_PROGRAM
  if (fs::exists(FERROW_PROGRAM)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string arg0 = FERROW_PROGRAM, arg1 = "/b";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, FERROW_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("FERROW_UNATTENDED");
    return pid;
  }
#endif
  pid = fork();
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    _exit(RunUnattendedBatch(false));
  }
  unsetenv("FERROW_UNATTENDED");
  return pid;
}

struct UnattendedEnd {
  int exitCode = -1;  // -1: killed, or ended by a signal
  bool hung = false;  // outlasted the bound and was killed
  double seconds = 0;
};

// Waits for the run at most bound; past it the run is killed by its PID (after beforeKill has
// looked at it).
inline UnattendedEnd WaitUnattendedBatch(pid_t pid, std::chrono::seconds bound,
                                         const std::function<void(pid_t)>& beforeKill = {}) {
  UnattendedEnd end;
  if (pid <= 0) return end;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > bound) {
      if (beforeKill) beforeKill(pid);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      end.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!end.hung && WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

class BatchEnv {
 public:
  void SetUpEnv() {
    char pattern[] = "/tmp/ferrow-batch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ProgramSettings() = PROGRAM_SETTINGS{};
    FirewallSettings() = FIREWALL_SETTINGS{};
    ProgramSettings().strProgramDir = (dir_ / "prog").string() + "/";
    ProgramSettings().strTitle = "Ferrow";
    ProgramSettings().nTimeLimit = 10;
    ProgramSettings().nRetry = 0;
    fs::create_directories(dir_ / "prog" / "Cache");
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::CurrentUser, kOemKey));
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::CurrentUser, kUserKey));
    setenv("FERROW_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "xdgcache").c_str(), 1);
    setenv("LUMBREL_DIR", (dir_ / "lumbrel").c_str(), 1);
    CacheDLL_fCloseCache();
    session_ = std::make_unique<CFtpSession>(host_);
  }

  void TearDownEnv() {
    session_.reset();
    CacheDLL_fCloseCache();
    plat::TheRegistry().SetFolder("");
    unsetenv("FERROW_REGISTRY_DIR");
    unsetenv("LUMBREL_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetOem(const std::string& name, const std::string& value) {
    ASSERT_TRUE(
        plat::TheRegistry().SetValue(plat::RegistryRoot::CurrentUser, kOemKey, name, value));
  }
  // A complete, valid OEM key for a server on 127.0.0.1:port.
  void SetValidOem(unsigned short port, const std::string& user = "user",
                   const std::string& password = "pass", const std::string& repository = "repo") {
    SetOem("FTPAddr", "127.0.0.1");
    SetOem("FTPUser", user);
    SetOem("FTPPW", password);
    SetOem("FTPTitle", "Stowix");
    SetOem("FTPPort", std::to_string(port));
    SetOem("FTPInUse", "1");
    SetOem("FTPUseFW", "0");
    SetOem("FTPRepositoryPath", repository);
  }
  // The installation keys an unattended run of the program reads: the program folder and
  // the title.
  void SetProgramKeys() {
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::LocalMachine, kAppPathsKey));
    ASSERT_TRUE(plat::TheRegistry().SetValue(plat::RegistryRoot::LocalMachine, kAppPathsKey, "Path",
                                             (dir_ / "prog").string() + "/"));
    ASSERT_TRUE(plat::TheRegistry().CreateKey(plat::RegistryRoot::LocalMachine, kMachineKey));
    ASSERT_TRUE(plat::TheRegistry().SetValue(plat::RegistryRoot::LocalMachine, kMachineKey, "Title",
                                             "Ferrow"));
  }
  void MapDrive(char letter, const fs::path& folder) {
    ASSERT_TRUE(plat::TheRegistry().SetValue(plat::RegistryRoot::CurrentUser, kUserKey,
                                             std::string("DRIVE_") + letter, folder.string()));
  }
  fs::path ListPath(const std::string& name) const { return dir_ / "prog" / name; }
  void WriteList(const std::string& name, const std::string& text) {
    WriteFile(ListPath(name), text);
  }
  // Files left in the "Cache" folder (and in the connections' folders in it).
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "prog" / "Cache"))
      if (!e.is_directory()) names.push_back(e.path().filename().string());
    return names;
  }

  CFtpSession& ftp() { return *session_; }

  fs::path dir_;
  ScriptedHost host_;
  RecordingBatchHost batch_;
  std::unique_ptr<CFtpSession> session_;
};

class BatchTest : public ::testing::Test, public BatchEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }
};

}  // namespace batchtest
