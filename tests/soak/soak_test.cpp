// The batch soaked through a fault-injecting proxy: repeated backups and restores of a small
// tree ("/b", the real program) at CONNECTIONS 1 and 4, some files changed between runs, each
// run meeting control resets, 421s, stalls past the time limit and cut data connections.
// After every run: each repository copy and each restored file is byte-exact either the new
// content or the previous one with that file named as failed (with a cause) on stderr; exit 0
// only when every file is new; no run outlasts its bound (it is killed: a hang).
//
// FERROW_SOAK_RUNS (default 8: two backups and two restores at each connection count) and
// FERROW_SOAK_SEED (default 7) choose the soak; FERROW_SOAK_KEEP=1 keeps its folder (proxy
// logs and each run's stderr) and prints where. The same seed gives the same tree, the same
// changes and, at one connection, the same faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/batch/batch_fixture.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/real_servers.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::FaultProxy;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The client's time limit (seconds) in the runs: stalls hold until the client gives up, so
// only the client's own limit ends them.
constexpr int kTimeLimit = 3;
// A run that has not ended by then hangs.
constexpr auto kRunBound = 120s;

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// One file of the tree: its path below the drive and the sizes its versions take in turn.
struct SoakFile {
  const char* path;
  std::vector<std::size_t> sizes;
};

const std::vector<SoakFile>& Tree() {
  static const std::vector<SoakFile> files = {
      {"DATA/empty.dat", {0}},
      {"DATA/one.bin", {1}},
      {"DATA/notes.bin", {700, 650, 0}},
      {"DATA/SUB/mid.bin", {20000}},  // changes keep the size
      {"DATA/SUB/big.bin", {300000, 280000, 310000}},
      {"OTHER/a.bin", {4096, 5000}},
      {"OTHER/b.bin", {65536, 70000}},
      {"OTHER/DEEP/c.bin", {150000}},
      {"OTHER/DEEP/d.bin", {250000, 100}},
      {"OTHER/DEEP/zero.bin", {0, 3000}},
  };
  return files;
}

std::string ListFile() {
  std::string list, folder;
  for (const SoakFile& f : Tree()) {
    const std::string path = f.path;
    const std::string dir = path.substr(0, path.rfind('/'));
    if (dir != folder) {
      folder = dir;
      std::string dos = dir;
      std::replace(dos.begin(), dos.end(), '/', '\\');
      list += "d C:\\" + dos + "\r\n";
    }
    list += "f " + path.substr(path.rfind('/') + 1) + "\r\n";
  }
  return list;
}

std::string Bytes(unsigned seed, std::size_t file, int version, std::size_t size) {
  std::seed_seq seq{seed, static_cast<unsigned>(file), static_cast<unsigned>(version)};
  std::mt19937 gen(seq);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Where `got` stands beside the contents it could have been: sizes, the first byte that
// differs from each, and a cut (a prefix) named as such.
std::string Describe(const std::string& got,
                     const std::vector<std::pair<std::string, std::string>>& known) {
  std::ostringstream out;
  out << got.size() << " bytes";
  for (const auto& [name, bytes] : known) {
    const auto diff = std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end());
    const std::size_t same = static_cast<std::size_t>(diff.first - got.begin());
    out << "; " << name << " has " << bytes.size() << " bytes";
    if (same == got.size() && got.size() < bytes.size())
      out << ", of which this is the first " << same << " (a cut copy)";
    else if (same == bytes.size() && got.size() > bytes.size())
      out << ", all of them at the start, then " << got.size() - same << " more";
    else
      out << ", first difference at byte " << same;
  }
  return out.str();
}

// A line of stderr that names path (the local path, or the name the list gives) and says why:
// the path, then ':' or ' ', then words.
bool NamedWithCause(const std::string& err, const std::string& path) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
      const std::size_t end = at + path.size();
      if (end >= line.size() || (line[end] != ':' && line[end] != ' ')) continue;
      const std::string rest = line.substr(end + 1);
      if (rest.find_first_not_of(" :.") != std::string::npos) return true;
    }
  }
  return false;
}

struct Outcome {
  int exitCode = -1;
  bool hung = false;
  double seconds = 0;
  std::string err;
};

class SoakTest : public testsupport::RealServerParamTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    seed_ = static_cast<unsigned>(EnvNumber("FERROW_SOAK_SEED", 7));
    repo_ = server().uploadDir() == "/" ? "repo" : server().uploadDir().substr(1) + "/repo";
    SetValidOem(server().port(), server().user(),
                server().password().empty() ? "guest@example.org" : server().password(), repo_);
    SetOem("FTPUseTLS", "0");  // the proxy reads the control connection
    SetProgramKeys();
    if (HasFatalFailure()) return;
    SetUser("TIMELIMIT", std::to_string(kTimeLimit));
    SetUser("PASSIVE", "1");
    src_ = dir_ / "src";
    dst_ = dir_ / "dst";
    versions_.assign(Tree().size(), -1);
  }
  void TearDown() override {
    if (!session_) return;
    if (EnvNumber("FERROW_SOAK_KEEP", 0) != 0) {
      std::cout << "soak folder kept: " << dir_ << "\n";
      session_.reset();
      CacheDLL_fCloseCache();
      return;
    }
    TearDownEnv();
  }

  void SetUser(const std::string& name, const std::string& value) {
    ASSERT_TRUE(
        plat::TheRegistry().SetValue(plat::RegistryRoot::CurrentUser, kUserKey, name, value));
  }

  // A run that hangs has its threads' stacks written to stacks (gdb, where installed) before
  // it is killed.
  Outcome RunBatch(const fs::path& errFile, const fs::path& stacks) {
    auto look = [&](pid_t pid) {
      if (::access("/usr/bin/gdb", X_OK) != 0) return;
      const std::string command = "/usr/bin/timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                                  " -batch -ex 'thread apply all bt' >" + stacks.string() +
                                  " 2>&1 </dev/null";
      if (std::system(command.c_str()) != 0) return;
    };
    const batchtest::UnattendedEnd end =
        batchtest::WaitUnattendedBatch(batchtest::StartUnattendedBatch(errFile), kRunBound, look);
    return {end.exitCode, end.hung, end.seconds, ReadFile(errFile)};
  }

  // Each thread of a gdb backtrace as what it waits on and its innermost own functions:
  // "[mutex] CTransferQueue::NoteMainLost < CTransferQueue::Next < ...".
  static std::vector<std::string> Threads(const std::string& stacks) {
    std::vector<std::string> threads;
    std::vector<int> own;
    std::istringstream in(stacks);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Thread ", 0) == 0) {
        threads.emplace_back();
        own.push_back(0);
        continue;
      }
      if (threads.empty() || line.rfind("#", 0) != 0) continue;
      std::size_t at = line.find(" in ");
      at = at != std::string::npos ? at + 4 : line.find(' ', line.find_first_not_of("#0123456789"));
      if (at == std::string::npos || (at = line.find_first_not_of(' ', at)) == std::string::npos)
        continue;
      std::string name = line.substr(at, line.find('(', at) - at);
      name.erase(name.find_last_not_of(' ') + 1);
      std::string& t = threads.back();
      if (t.empty() && name.find("mutex_lock") != std::string::npos) t = "[mutex]";
      if (t.empty() && name.find("cond_wait") != std::string::npos) t = "[condition]";
      const bool library = name.rfind("std::", 0) == 0 || name.rfind("_", 0) == 0 ||
                           name.rfind("futex", 0) == 0 || name.rfind("lll_", 0) == 0 ||
                           name == "start_thread" || name.rfind("clone", 0) == 0 || name.empty();
      if (library || ++own.back() > 5) continue;
      t += (own.back() == 1 ? " " : " < ") + name;
    }
    return threads;
  }

  std::optional<std::string> Read(const fs::path& path) const {
    if (!fs::is_regular_file(path)) return std::nullopt;
    return ReadFile(path);
  }
  std::optional<std::string> Repository(std::size_t i) {
    const std::string rel = repo_ + "/C/" + Tree()[i].path;
    if (!fs::is_regular_file(server().path(rel))) return std::nullopt;
    return server().readFile(rel);
  }
  std::string Version(std::size_t i, int v) const {
    const auto& sizes = Tree()[i].sizes;
    return Bytes(seed_, i, v, sizes[static_cast<std::size_t>(v) % sizes.size()]);
  }
  // Which version of file i these bytes are; -1 for none.
  int WhichVersion(std::size_t i, const std::string& bytes) const {
    for (int v = versions_[i]; v >= 0; --v)
      if (Version(i, v) == bytes) return v;
    return -1;
  }

  // Dot files below folder: only Ferrow's temporaries are named so in the soak's trees.
  static int Leftovers(const fs::path& folder) {
    int count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string()[0] == '.') ++count;
    return count;
  }

  // New versions for some files before a backup (every file before the first).
  void ChangeSources(int round) {
    std::mt19937 rng(seed_ * 7919u + static_cast<unsigned>(round));
    for (std::size_t i = 0; i < Tree().size(); ++i) {
      if (versions_[i] >= 0 && rng() % 2 == 0) continue;
      ++versions_[i];
      const fs::path path = src_ / Tree()[i].path;
      WriteFile(path, Version(i, versions_[i]));
      const timespec times[2] = {
          {0, UTIME_OMIT}, {static_cast<time_t>(1600000000 + i * 1000 + versions_[i] * 10), 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  // Local edits to some restored files before a restore, so that a restore that does not
  // replace them shows.
  void EditDestination(int round) {
    std::mt19937 rng(seed_ * 104729u + static_cast<unsigned>(round));
    for (std::size_t i = 0; i < Tree().size(); ++i)
      if (fs::exists(dst_ / Tree()[i].path) && rng() % 3 == 0)
        WriteFile(dst_ / Tree()[i].path, "edited locally in round " + std::to_string(round));
  }

  // One batch run through a new proxy; what went wrong goes into findings.
  void SoakRun(int run, bool backup, int connections, const FaultProxy::Options& faults,
               std::vector<std::string>* findings) {
    const unsigned runSeed = seed_ * 1000u + static_cast<unsigned>(run);
    const std::string title = std::string("run ") + std::to_string(run) + " (" +
                              (backup ? "backup" : "restore") + ", CONNECTIONS " +
                              std::to_string(connections) + ", seed " + std::to_string(seed_) +
                              ", proxy seed " + std::to_string(runSeed) + ")";
    const fs::path runDir = dir_ / ("run" + std::to_string(run));
    FaultProxy::Options options = faults;
    options.seed = runSeed;
    FaultProxy proxy(server(), options, runDir);
    ASSERT_TRUE(proxy.running()) << proxy.why();
    SetOem("FTPAddr", proxy.address());
    SetOem("FTPPort", std::to_string(proxy.port()));
    SetUser("CONNECTIONS", std::to_string(connections));
    MapDrive('C', backup ? src_ : dst_);
    const fs::path root = backup ? src_ : dst_;

    // What each file is now, and what it may become.
    std::vector<std::optional<std::string>> before, wanted;
    for (std::size_t i = 0; i < Tree().size(); ++i) {
      if (backup) {
        before.push_back(Repository(i));
        wanted.push_back(ReadFile(src_ / Tree()[i].path));
      } else {
        before.push_back(Read(dst_ / Tree()[i].path));
        // Only a whole copy of some version is worth restoring; a damaged one has to fail.
        std::optional<std::string> copy = Repository(i);
        wanted.push_back(copy && WhichVersion(i, *copy) >= 0 ? copy : std::nullopt);
      }
    }
    const std::string listName = backup ? "BACKLIST.DAT" : "Restlist.DAT";
    WriteList(listName, ListFile());
    const Outcome out = RunBatch(runDir / "stderr.txt", runDir / "stacks.txt");
    proxy.stop();
    const bool listKept = fs::exists(ListPath(listName));
    fs::remove(ListPath(listName));

    std::vector<std::string> mine;
    auto find = [&](const std::string& what) { mine.push_back(title + ": " + what); };
    if (out.hung) {
      std::string where;
      for (const std::string& t : Threads(ReadFile(runDir / "stacks.txt")))
        where += "\n      thread: " + t;
      find("did not end within " + std::to_string(kRunBound.count()) + " s: killed (a hang)" +
           where);
    }
    int notNew = 0;
    for (std::size_t i = 0; i < Tree().size(); ++i) {
      const std::string rel = Tree()[i].path;
      const std::string local = (root / rel).string();
      const std::string shown = fs::relative(root / rel, dir_).string();
      const std::optional<std::string> now = backup ? Repository(i) : Read(dst_ / Tree()[i].path);
      const std::string where = backup ? "the repository copy of " + shown : shown;
      if (now && wanted[i] && *now == *wanted[i]) continue;  // new
      ++notNew;
      std::string listed = "C:\\" + rel;
      std::replace(listed.begin(), listed.end(), '/', '\\');
      const bool named = NamedWithCause(out.err, local) || NamedWithCause(out.err, listed);
      if (now == before[i]) {
        // A batch that could not run keeps its list file for the next run: nothing is lost.
        if (!named && !(out.exitCode == BATCH_EXIT_NO_RUN && listKept))
          find(where +
               " is not new (the previous content stays) and stderr does not name it "
               "with a cause");
        continue;
      }
      std::vector<std::pair<std::string, std::string>> known;
      if (wanted[i]) known.emplace_back("the new content", *wanted[i]);
      if (before[i] && before[i] != wanted[i])
        known.emplace_back("the previous content", *before[i]);
      find(where + " is damaged: " + (now ? Describe(*now, known) : std::string("gone")) +
           (named ? " (named on stderr)" : " (not named on stderr)"));
    }
    if (out.exitCode == BATCH_EXIT_OK && notNew > 0)
      find("exit 0 over " + std::to_string(notNew) + " file(s) that are not new");
    if (!out.hung && out.exitCode < 0) find("ended by a signal");
    if (proxy.log().find(" open ") == std::string::npos)
      find("no connection went through the proxy");

    // The run, its faults and, where something went wrong, what it said. Leftovers are
    // counted, not judged: Ferrow's temporaries on the server and beside restored files.
    std::ostringstream summary;
    summary << title << ": exit " << out.exitCode << ", " << static_cast<int>(out.seconds) << " s, "
            << notNew << " file(s) not new, list file " << (listKept ? "kept" : "deleted")
            << ", leftovers " << Leftovers(server().path(repo_)) << " in the repository and "
            << Leftovers(dst_) << " beside restored files\n";
    for (const std::string& f : proxy.faults()) summary << "    proxy: " << f << "\n";
    if (!mine.empty()) {
      std::istringstream err(out.err);
      for (std::string line; std::getline(err, line);) summary << "    stderr: " << line << "\n";
    }
    std::cout << summary.str() << std::flush;
    if (!mine.empty()) {
      std::ostringstream all;
      for (const std::string& m : mine) all << m << "\n";
      ADD_FAILURE() << all.str() << summary.str();
    }
    findings->insert(findings->end(), mine.begin(), mine.end());
  }

  // runs batch runs: backup and restore in turn, a pair at one connection, then one at four,
  // and so on.
  void Soak(int runs, const FaultProxy::Options& faults) {
    std::vector<std::string> findings;
    for (int run = 0; run < runs && !HasFatalFailure(); ++run) {
      const bool backup = run % 2 == 0;
      const int connections = (run / 2) % 2 == 0 ? 1 : 4;
      if (backup)
        ChangeSources(run / 2);
      else
        EditDestination(run / 2);
      SoakRun(run, backup, connections, faults, &findings);
    }
    std::cout << findings.size() << " finding(s) in " << runs << " runs, seed " << seed_ << "\n";
    for (const std::string& f : findings) std::cout << "  " << f << "\n";
  }

  unsigned seed_ = 1;
  std::string repo_;
  fs::path src_, dst_;
  std::vector<int> versions_;  // the newest version of each file; -1 before the first
};

// The harness itself: through the proxy with no faults every run is whole and exits 0.
TEST_P(SoakTest, WithoutFaultsEveryRunIsNewAndExitsZero) {
  Soak(4, {});
}

// FERROW_SOAK_CONTROL_RATE and FERROW_SOAK_DATA_RATE (per mille) change how often the proxy
// strikes: a command after the login, and a transfer; FERROW_SOAK_RULES names faults for chosen
// commands (FaultProxy::Options::rules), to replay one finding.
TEST_P(SoakTest, FaultsDamageNothingAndEveryFailureIsNamed) {
  FaultProxy::Options faults;
  faults.controlRate = EnvNumber("FERROW_SOAK_CONTROL_RATE", 30) / 1000.0;
  faults.dataRate = EnvNumber("FERROW_SOAK_DATA_RATE", 250) / 1000.0;
  // FERROW_SOAK_RULES: the proxy's rules for chosen commands, separated by ";;".
  if (const char* rules = std::getenv("FERROW_SOAK_RULES")) {
    std::string text = rules;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = std::min(text.find(";;", at), text.size());
      if (end > at) faults.rules.push_back(text.substr(at, end - at));
      at = end + 2;
    }
  }
  Soak(EnvNumber("FERROW_SOAK_RUNS", 8), faults);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoakTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
