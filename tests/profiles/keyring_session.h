// A real desktop keyring for one test: a private D-Bus session bus (dbus-daemon with its own
// configuration and no service folders, so nothing else is started on it) and
// gnome-keyring-daemon unlocked with a known password, both started by this object and ended
// by their PIDs. HOME and the XDG folders point into a temporary folder meanwhile, and
// DBUS_SESSION_BUS_ADDRESS names the private bus. Every wait is bounded.
//
// GLib keeps the first session bus a process connects to, so one session serves one process:
// ctest runs each test alone; a second session in the same process reports itself as
// repeated() and the test skips.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/temp_dir.h"

extern char** environ;

namespace ferrow_test {

class KeyringSession {
 public:
  enum class Keyring { kRunning, kNone };

  explicit KeyringSession(Keyring keyring = Keyring::kRunning) {
    static int sessions = 0;
    if (++sessions > 1) {
      repeated_ = true;
      why_ = "one keyring session per process: run this test alone (ctest does)";
      return;
    }
    if (dir_.path().empty()) {
      why_ = "no temporary folder";
      return;
    }
    for (const char* sub : {"home", "data", "config", "cache", "run"})
      std::filesystem::create_directories(dir_.File(sub));
    std::filesystem::permissions(dir_.File("run"), std::filesystem::perms::owner_all);
    env_.emplace_back(std::make_unique<ScopedEnv>("HOME", dir_.File("home").c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir_.File("data").c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_.File("config").c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", dir_.File("cache").c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.File("run").c_str()));
    if (!StartBus()) return;
    env_.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_.c_str()));
    if (keyring == Keyring::kRunning && !StartKeyring()) return;
    ready_ = true;
  }

  ~KeyringSession() {
    if (connection_ != nullptr) g_object_unref(connection_);
    if (keyringPid_ > 0) kill(keyringPid_, SIGCONT);
    End(keyringPid_);
    End(busPid_);
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool ready() const { return ready_; }
  bool repeated() const { return repeated_; }
  const std::string& why() const { return why_; }

  // Locks the default collection, as a screen lock or the user would.
  bool Lock() {
    const gchar* paths[] = {collection_.c_str(), nullptr};
    return Call("Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
  }
  // Stops the daemon so that it takes calls and never answers them.
  void Freeze() { kill(keyringPid_, SIGSTOP); }

 private:
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }

  static pid_t Spawn(std::vector<std::string> args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // SIGTERM, a bounded wait, then SIGKILL: only the process this object started.
  static void End(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  bool StartBus() {
    const std::string config = dir_.File("bus.conf");
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>\n"
           "<listen>unix:dir="
        << dir_.File("run")
        << "</listen>\n<auth>EXTERNAL</auth>\n"
           // As the stock session bus: everyone may send, receive and own names.
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return Fail("no pipe");
    busPid_ = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, -1,
                    out[1]);
    close(out[1]);
    if (busPid_ < 0) {
      close(out[0]);
      return Fail("dbus-daemon cannot be started");
    }
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && line.size() < 4096 && poll(&p, 1, 10000) == 1 &&
           read(out[0], &c, 1) == 1)
      line += c;
    close(out[0]);
    if (line.find('\n') == std::string::npos) return Fail("dbus-daemon gave no address");
    address_ = line.substr(0, line.find('\n'));
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      std::string why = error->message;
      g_error_free(error);
      return Fail("the private bus refuses connections: " + why);
    }
    return true;
  }

  bool StartKeyring() {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return Fail("no pipe");
    keyringPid_ = Spawn(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    close(in[0]);
    if (keyringPid_ < 0) {
      close(in[1]);
      return Fail("gnome-keyring-daemon cannot be started");
    }
    const char password[] = "ferrow-test-keyring";
    const bool sent =
        write(in[1], password, sizeof password - 1) == static_cast<ssize_t>(sizeof password - 1);
    close(in[1]);
    if (!sent) return Fail("the keyring password could not be sent");
    // The login collection exists and is the default once the daemon has taken the password.
    for (int i = 0; i < 200; ++i) {
      GVariant* reply = CallWithReply("ReadAlias", g_variant_new("(s)", "default"));
      if (reply != nullptr) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        collection_ = path;
        g_variant_unref(reply);
        if (collection_ != "/") return true;
      }
      usleep(50 * 1000);
    }
    return Fail("gnome-keyring-daemon made no default collection");
  }

  GVariant* CallWithReply(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(connection_, "org.freedesktop.secrets",
                                       "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                       nullptr, nullptr);
  }
  bool Call(const char* method, GVariant* args) {
    GVariant* reply = CallWithReply(method, args);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::string address_;
  std::string collection_;
  GDBusConnection* connection_ = nullptr;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
  bool ready_ = false;
  bool repeated_ = false;
  std::string why_;
};

// Runs secret-tool with args (bounded by timeout) and gives what it printed: what the keyring
// holds as another program finds it.
inline std::string SecretTool(const std::string& args) {
  std::string out;
  FILE* p = popen(("timeout 10 secret-tool " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The secret stored for profile, host and user.
inline std::string StoredSecret(const std::string& profile, const std::string& host,
                                const std::string& user) {
  std::string s =
      SecretTool("lookup profile '" + profile + "' host '" + host + "' user '" + user + "'");
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Every item of the profile, whatever its host and user.
inline std::string ItemsOf(const std::string& profile) {
  return SecretTool("search --all profile '" + profile + "'");
}

}  // namespace ferrow_test
