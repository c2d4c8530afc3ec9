/*
 * Starts real FTP servers, pyftpdlib through an embedded Python script or vsftpd through a
 * generated config, as child process groups over a temporary folder, and gives tests the served
 * files and the log. The start functions meet in start(), which makes the folder, launches the
 * server and waits until it answers; the object's destructor stops the group and deletes the
 * folder. A flag tells a missing server, which skips the test, from a broken one, which fails it.
 * An ended child stays unreaped until stopGroup(), so its group id stays valid for signals.
 */
#include "tests/support/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Bounds one wait for a server to answer. The pyftpdlib start spends it once, on port file and
// greeting together; the vsftpd start gets it anew for each of its three attempts, so a hanging
// vsftpd can take about 30 s.
constexpr auto kStartLimit = 10s;

// Full paths, because execv does not search PATH. Both are tested with access() before the start,
// so that an absent program is reported as missing and not as a server that broke.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// pyftpdlib binds port 0 itself and writes the port it got to argv[2]: no race for a port.
// Anonymous gets the same root and rights as "user"; pyftpdlib warns about anonymous write
// rights, hence the filter. argv[3] is the address to listen on, argv[4] the extra
// configuration lines ("max_rate=N", "max_cons_per_ip=N", "timeout=N", "stall=NAME:BYTES:TIMES",
// ...). With argv[5] and argv[6] (certificate and key) it speaks TLS, and requires it for login
// and data when argv[7] is "1".
constexpr const char* kPyftpdScript = R"PY(
import logging, os, sys, warnings
warnings.simplefilter("ignore")
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
perm = "elradfmwMT"
# "perm=RIGHTS": the users' rights in pyftpdlib's letters (without "f" no RNFR/RNTO, without
# "d" no DELE).
for line in (sys.argv[4] if len(sys.argv) > 4 else "").splitlines():
    if line.startswith("perm="):
        perm = line[5:]
auth = DummyAuthorizer()
auth.add_user("user", "pass", root, perm=perm)
auth.add_anonymous(root, perm=perm)
Base = FTPHandler
if len(sys.argv) > 7:
    from pyftpdlib.handlers import TLS_FTPHandler as Base
class Handler(Base):
    pass
# Run after every poll of the server's loop (not from pyftpdlib's scheduler, see below).
loop_checks = []
# "max_rate=N" in the extra configuration: data connections move at most N bytes a second.
for line in (sys.argv[4] if len(sys.argv) > 4 else "").splitlines():
    if line.startswith("max_rate="):
        from pyftpdlib.handlers import ThrottledDTPHandler
        class Throttled(ThrottledDTPHandler):
            read_limit = int(line[9:])
            write_limit = int(line[9:])
        Handler.dtp_handler = Throttled
    # "cut_after=N": every download ends after N bytes, closed in order and answered 226.
    if line.startswith("cut_after="):
        import pyftpdlib.handlers as handlers
        class Cut(handlers.FileProducer):
            left = int(line[10:])
            def more(self):
                data = super().more()[:self.left]
                self.left -= len(data)
                return data
        handlers.FileProducer = Cut
        Handler.use_sendfile = False
    # "no_size=1": no SIZE, MLST or MLSD, and FEAT names none of them.
    if line == "no_size=1":
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items()
                              if k not in ("SIZE", "MLST", "MLSD")}
    # "no_close_notify=1": TLS data connections end without close_notify.
    if line == "no_close_notify=1" and len(sys.argv) > 7:
        from pyftpdlib.handlers import TLS_DTPHandler
        class Rude(TLS_DTPHandler):
            def close(self):
                self._ssl_established = False
                super().close()
        Handler.dtp_handler = Rude
    # "timeout=N": a control connection idle for N seconds (no command, no transfer) gets a
    # 421 and is closed. Checked here: pyftpdlib's own countdown may never fire once reset.
    if line.startswith("timeout="):
        import time, weakref
        from pyftpdlib.log import logger
        idle_limit = int(line[8:])
        idle_handlers = weakref.WeakSet()
        def found_terminator(self, _base=Handler.found_terminator):
            self.last_active = time.monotonic()
            idle_handlers.add(self)
            _base(self)
        def on_dtp_close(self, _base=Handler._on_dtp_close):
            self.last_active = time.monotonic()
            _base(self)
        def moving(h):
            d = h.data_channel
            return d is not None and d.connected and d.transfer_in_progress()
        def check_idle():
            now = time.monotonic()
            for h in list(idle_handlers):
                if (h.connected and not h._closed and not moving(h) and
                        now - h.last_active > idle_limit):
                    h.last_active = now + 3600
                    h.respond("421 Control connection timed out.", logfun=logger.info)
                    h.close_when_done()
        Handler.found_terminator = found_terminator
        Handler._on_dtp_close = on_dtp_close
        loop_checks.append(check_idle)
# "stall=NAME:BYTES:TIMES": the first TIMES downloads of a file NAME stop after BYTES bytes and
# never end: the data connection stays open, silent, and the control connection gives no reply.
for line in (sys.argv[4] if len(sys.argv) > 4 else "").splitlines():
    if line.startswith("stall="):
        stall_name, stall_bytes, stall_times = line[6:].rsplit(":", 2)
        stall = {"bytes": int(stall_bytes), "times": int(stall_times)}
        class Stalling(Handler.dtp_handler):
            def use_sendfile(self):
                return False
            def send(self, data):
                if not hasattr(self, "_stall_room"):
                    name = os.path.basename(getattr(self.file_obj, "name", "") or "")
                    self._stall_room = None
                    if name == stall_name and stall["times"] > 0:
                        stall["times"] -= 1
                        self._stall_room = stall["bytes"]
                if self._stall_room is None:
                    return super().send(data)
                if self._stall_room <= 0:
                    self.del_channel()  # never written again, never closed by us
                    return 0
                sent = super().send(data[:self._stall_room])
                self._stall_room -= sent
                return sent
        Handler.dtp_handler = Stalling
# "hold_until_logins=N": downloads and uploads wait (unanswered) until N sessions have logged
# in or been turned away since the server started, at most 60 s: the first session cannot move
# every file before the others come.
for line in (sys.argv[4] if len(sys.argv) > 4 else "").splitlines():
    if line.startswith("hold_until_logins="):
        import time
        hold = {"logins": int(line[18:]), "seen": 0, "until": None, "held": []}
        def on_login(self, username, _base=Handler.on_login):
            hold["seen"] += 1
            _base(self, username)
        def handle_max_cons_per_ip(self, _base=Handler.handle_max_cons_per_ip):
            hold["seen"] += 1
            _base(self)
        def holding(name):
            base = getattr(Handler, name)
            def held(self, *args, **kwargs):
                if hold["seen"] >= hold["logins"]:
                    return base(self, *args, **kwargs)
                if hold["until"] is None:
                    hold["until"] = time.monotonic() + 60
                hold["held"].append(lambda: self.connected and base(self, *args, **kwargs))
            setattr(Handler, name, held)
        for name in ("ftp_RETR", "ftp_STOR", "ftp_APPE", "ftp_STOU"):
            holding(name)
        def release_held():
            if hold["held"] and (hold["seen"] >= hold["logins"] or
                                 time.monotonic() > hold["until"]):
                hold["seen"] = max(hold["seen"], hold["logins"])
                held, hold["held"] = hold["held"], []
                for go in held:
                    go()
        Handler.on_login = on_login
        Handler.handle_max_cons_per_ip = handle_max_cons_per_ip
        loop_checks.append(release_held)
Handler.authorizer = auth
# Restarts are logged ("REST 1234 350"), so tests see a resume.
Handler.log_cmds_list = Handler.log_cmds_list + ["REST"]
Handler.permit_privileged_ports = True
if len(sys.argv) > 7:
    Handler.certfile, Handler.keyfile = sys.argv[5], sys.argv[6]
    Handler.tls_control_required = Handler.tls_data_required = sys.argv[7] == "1"
    from OpenSSL import SSL
    for line in sys.argv[4].splitlines():
        # A server that speaks only TLS 1.0.
        if line == "tls_1_0_only":
            Handler.ssl_protocol = SSL.TLSv1_METHOD
        # PROT P refused: data goes in clear.
        if line == "refuse_prot":
            Handler.ftp_PROT = lambda self, arg: self.respond("536 PROT P not accepted here")
        # Data connections show another certificate, in a context of their own (no resumption).
        if line.startswith("data_cert="):
            cert, key = line[10:].split("\t")
            other = SSL.Context(SSL.SSLv23_METHOD)
            other.use_certificate_chain_file(cert)
            other.use_privatekey_file(key)
            from pyftpdlib.handlers import TLS_DTPHandler
            class OtherDTP(TLS_DTPHandler):
                def secure_connection(self, ssl_context):
                    TLS_DTPHandler.secure_connection(self, other)
            Handler.dtp_handler = OtherDTP
logging.basicConfig(level=logging.INFO)
server = FTPServer((address, 0), Handler)
# "max_cons_per_ip=N": a further connection from the same address is turned away with 421.
for line in (sys.argv[4] if len(sys.argv) > 4 else "").splitlines():
    if line.startswith("max_cons_per_ip="):
        server.max_cons_per_ip = int(line[16:])
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.address[1]))
os.rename(portfile + ".tmp", portfile)
# The checks run from this loop, not from pyftpdlib's scheduler: a timer reset in place (each
# command resets the session's own) can sit on top of its heap with a far deadline and hold
# every other timer back until a socket wakes the loop.
if loop_checks:
    while True:
        server.serve_forever(timeout=0.05, blocking=False, handle_exit=False)
        for check in loop_checks:
            check()
else:
    server.serve_forever()
)PY";

// A file that is absent or cannot be opened gives an empty string, not an error, so a log can be
// asked for before anything has written it.
std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream closes on return, so the bytes are in the file before a caller changes its mode or
// starts a server that reads it.
void writeWhole(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

// Starts argv in its own process group with stdout and stderr in `log`.
pid_t spawnInGroup(const std::vector<std::string>& argv, const fs::path& log) {
  // The pointers lead into argv's own strings, which outlive the execv, and execv does not change
  // them despite its char* type. The list is built before the fork because the child of a process
  // with several threads should not allocate: another thread may have held the allocator's lock.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork, so that the child can tell later whether it still has the same parent.
  pid_t parent = getpid();
  pid_t pid = fork();
  // The parent leaves here, also with -1 when the fork failed; the destructors take a pid that is
  // not positive as nothing to stop.
  if (pid != 0) return pid;
  // The child becomes the leader of a group whose id equals its pid. That lets stopGroup() reach
  // the processes it forks later through the negative pid.
  setpgid(0, 0);
  // If the test process dies, the server goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after the prctl call. If the test process died
  // between fork and prctl, the child already has another parent and would live on, so it ends
  // itself. _exit leaves the exit handlers and the buffered output inherited from the test process
  // alone.
  if (getppid() != parent) _exit(127);
  // O_TRUNC starts the log afresh for each spawn: after a second vsftpd attempt it holds that
  // attempt's output alone. If the log cannot be opened, the child keeps the stdout and stderr of
  // the test.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    ::close(fd);
  }
  // Reads from stdin give end of file at once, so the child can neither wait for the terminal nor
  // take input from it.
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  execv(args[0], args.data());
  // Reached only when execv fails. The parent sees it as a process that ended early, with the code
  // shells use for a command not found.
  _exit(127);
}

// Whether the process has ended, leaving it unreaped (its group id stays ours until then).
bool processEnded(pid_t pid) {
  // With WNOHANG, waitid also returns 0 while the child still runs, and then si_pid is 0. The
  // comparison with pid is therefore what tells an ended child from a running one; the return
  // value alone would not.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Kills the whole group and reaps the leader.
void stopGroup(pid_t pid) {
  // SIGTERM first, so that the server can end in order; SIGKILL follows once the leader has ended
  // or three seconds have passed, whichever comes first.
  kill(-pid, SIGTERM);
  auto deadline = Clock::now() + 3s;
  while (!processEnded(pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Session children (vsftpd forks one per connection) go too; the leader is still unreaped,
  // so the group id cannot have been reused.
  kill(-pid, SIGKILL);
  // Frees the pid, so it must not be signalled or asked about afterwards. Callers that live on set
  // their copy to -1 for that reason.
  waitpid(pid, nullptr, 0);
}

namespace {

// Connects and reads until a final "220 " line holding `token` arrives (so a stranger that
// took the port does not pass for our server); false after the deadline.
// A loopback address of either family with port.
sockaddr_storage socketAddress(const std::string& address, std::uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  if (address.find(':') != std::string::npos) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &sa->sin6_addr);
    *len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa->sin_addr);
    *len = sizeof *sa;
  }
  return ss;
}

// A refused connection gives false at once, which leaves the next try to waitForGreeting(). A
// server that accepts but stays silent holds this call until the deadline.
bool greets(const std::string& address, std::uint16_t port, const std::string& token,
            Clock::time_point deadline) {
  socklen_t len = 0;
  sockaddr_storage sa = socketAddress(address, port, &len);
  int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
    std::string got;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 100 ms, so the loop gets back to its deadline check even when nothing
      // arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      // Only the last line of a reply has a space after the code; the earlier ones have "220-". It
      // must begin the text or follow a line break, and must be complete. In "220-Hello\r\n220
      // ready\r\n" the match is at 11, the character at 10 is '\n', and a further '\n' ends the
      // line.
      auto last = got.rfind("220 ");
      if (last != std::string::npos && (last == 0 || got[last - 1] == '\n') &&
          got.find('\n', last) != std::string::npos) {
        // The token may stand in any line of the greeting, so the whole text is searched and not
        // just the final line.
        ok = got.find(token) != std::string::npos;
        break;
      }
    }
    static const char quit[] = "QUIT\r\n";
    // Ends the session in order, so the server does not see a dropped connection. The size less
    // one leaves out the terminating zero and sends 6 bytes. MSG_NOSIGNAL turns a write to a
    // closed connection into an error, where SIGPIPE would end the test process.
    send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return ok;
}

// Whether something accepts connections on the port (an implicit TLS server greets only after
// a handshake).
bool listens(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The processes go first, because a running server could still write into the folder while it is
// being deleted. The error_code form keeps a failed removal from throwing out of a destructor, and
// base_ is empty when no folder was made.
RealFtpServer::~RealFtpServer() {
  if (pid_ > 0) stopGroup(pid_);
  std::error_code ec;
  if (!base_.empty()) fs::remove_all(base_, ec);
}

const char* serverKindName(ServerKind kind) {
  return kind == ServerKind::Vsftpd ? "vsftpd" : "pyftpdlib";
}

const char* RealFtpServer::name() const {
  return serverKindName(kind_);
}

std::string RealFtpServer::hostField() const {
  const std::string host =
      address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return host + ":" + std::to_string(port_);
}

// vsftpd serves anonymous uploads into pub only when the ftp user owns what is there.
static void ownForServer(const RealFtpServer& s, const fs::path& p) {
  if (s.kind() != ServerKind::Vsftpd) return;
  // Matches pub itself and what lies below it: "pub/a" begins with "pub/" at position 0, "public"
  // does not. The root gives "." and keeps its owner, which matters because vsftpd refuses a root
  // its user can write to.
  auto rel = fs::relative(p, s.root()).string();
  if (rel != "pub" && rel.rfind("pub/", 0) != 0) return;
  if (const passwd* pw = getpwnam("ftp")) {
    [[maybe_unused]] int r = chown(p.c_str(), pw->pw_uid, pw->pw_gid);
  }
}

void RealFtpServer::makeDir(const std::string& relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p);
  // Walks from the new folder up to the root, the root itself left out, because create_directories
  // may have made several levels with modes cut by the umask. For "pub/a/b" it sets mode and owner
  // on pub/a/b, then pub/a, then pub.
  for (fs::path q = p; q != root_ && q.has_parent_path(); q = q.parent_path()) {
    chmod(q.c_str(), 0755);
    ownForServer(*this, q);
  }
}

void RealFtpServer::writeFile(const std::string& relative, const std::string& bytes) const {
  fs::path p = root_ / relative;
  // Missing parents go through makeDir(), so that they get the mode and owner the server needs. A
  // file directly in the root has none to make.
  if (p.parent_path() != root_) makeDir(fs::relative(p.parent_path(), root_).string());
  writeWhole(p, bytes);
  // Set outright because the umask may have taken away the read bit for others, without which an
  // anonymous vsftpd session cannot download the file.
  chmod(p.c_str(), 0644);
  ownForServer(*this, p);
}

// An absent file and an empty one both give an empty string; exists() tells them apart.
std::string RealFtpServer::readFile(const std::string& relative) const {
  return readWhole(root_ / relative);
}

bool RealFtpServer::exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(root_ / relative, ec);
}

// Gives paths relative to the folder asked for, without the folders themselves: with root/a/x.txt,
// asking for "a" gives "x.txt". A folder that does not exist gives an empty list, and an error on
// the way ends the walk with what was found so far.
std::vector<std::string> RealFtpServer::filesBelow(const std::string& relative) const {
  std::vector<std::string> files;
  const fs::path top = root_ / relative;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), top, ec).string());
  // Directory iteration has no fixed order; sorted, the list can be compared directly with an
  // expected one.
  std::sort(files.begin(), files.end());
  return files;
}

void RealFtpServer::clearRoot() const {
  std::error_code ec;
  // Deletes the entries and keeps the root folder itself, because a running server goes on serving
  // that same folder.
  for (const auto& e : fs::directory_iterator(root_, ec)) fs::remove_all(e.path(), ec);
  // The start made pub just once, and the loop above has removed it; without it, later anonymous
  // uploads would have no place to go.
  if (kind_ == ServerKind::Vsftpd) makeDir("pub");
}

bool RealFtpServer::running() const {
  return pid_ > 0 && !processEnded(pid_);
}

std::string RealFtpServer::log() const {
  return logFile_.empty() ? "" : readWhole(logFile_);
}

// Rereads the log up to 200 times, 10 ms apart, so about two seconds, since a server's line can
// land after the client has its reply. It returns the last count, which is below `count` when the
// time ran out and can also be above it, so the caller compares.
int RealFtpServer::waitForLog(const std::string& what, int count) const {
  int seen = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string text = log();
    // Each round counts the whole log again, so the lines of the round before must not be added
    // in.
    seen = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
      ++seen;
    if (seen >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

namespace {

// Adds the start-up to RealFtpServer. start() sets the address, the extra lines and the TLS
// options first, then calls makeBase(), then one of the two start methods; these rely on the
// folder and on those settings. Afterwards the object is used through its base class.
class Server : public RealFtpServer {
 public:
  explicit Server(ServerKind kind) : RealFtpServer(kind) {}
  void setAddress(const std::string& address) { address_ = address; }
  std::string extraConfig_;  // vsftpd: the last of two equal settings wins
  const TlsOptions* tls_ = nullptr;

  // pyftpdlib's default banner; vsftpd's is set from banner_ below.
  std::string banner_ = "pyftpdlib";

  bool makeBase() {
    std::string tmpl = (fs::temp_directory_path() / "ferrow-ftpd-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place and gives the folder mode 0700, hence
    // the chmod below. base_ is set after success, so the destructor has nothing to delete when
    // this fails.
    if (!mkdtemp(tmpl.data())) return false;
    base_ = tmpl;
    // The servers drop to other users; let them reach their files.
    chmod(base_.c_str(), 0755);
    root_ = base_ / "root";
    fs::create_directory(root_);
    chmod(root_.c_str(), 0755);
    logFile_ = base_ / "server.log";
    return true;
  }

  // On false, *why holds the reason, and *missing is true when the program or a Python module is
  // absent. *missing is not touched otherwise, so the caller sets it to false beforehand.
  bool startPyftpdlib(std::string* why, bool* missing) {
    if (access(kPython, X_OK) != 0) {
      *missing = true;
      *why = std::string(kPython) + " is not installed";
      return false;
    }
    user_ = "user";
    password_ = "pass";
    fs::path portFile = base_ / "port";
    // The TLS lines are appended directly to these, so extra configuration that comes with TLS
    // options has to end in a line break; otherwise its last line and the first TLS line become
    // one.
    std::string lines = extraConfig_;
    if (tls_ != nullptr) {
      if (tls_->tls10Only) lines += "tls_1_0_only\n";
      if (tls_->refuseProt) lines += "refuse_prot\n";
      // The two paths travel in one line with a tab between them, where the script splits them
      // again, so neither path may hold a tab.
      if (!tls_->dataCertificate.cert.empty())
        lines += "data_cert=" + tls_->dataCertificate.cert.string() + "\t" +
                 tls_->dataCertificate.key.string() + "\n";
    }
    // With -c, Python's argv[0] is "-c" itself, which makes the root argv[1], the port file
    // argv[2], the address argv[3] and the lines argv[4]. The lines are passed even when empty, so
    // the certificate keeps its place at argv[5]. The script turns TLS on by the count: 5 entries
    // without it, 8 with it.
    std::vector<std::string> argv = {kPython,           "-c",     kPyftpdScript, root_.string(),
                                     portFile.string(), address_, lines};
    if (tls_ != nullptr)
      argv.insert(argv.end(), {tls_->certificate.cert.string(), tls_->certificate.key.string(),
                               tls_->required ? "1" : "0"});
    pid_ = spawnInGroup(argv, logFile_);
    auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
      std::error_code ec;
      // The script writes the number under another name and then renames the file, so a port file
      // that exists is complete and never holds half a number.
      if (fs::exists(portFile, ec)) {
        port_ = static_cast<std::uint16_t>(std::atoi(readWhole(portFile).c_str()));
        break;
      }
      if (processEnded(pid_)) {
        // Reaps the ended leader and kills what it may have left in its group. With pid_ back at
        // -1, the destructor does not signal that id again.
        stopGroup(pid_);
        pid_ = -1;
        // Python's text for a failed import counts as a missing server, so the test may skip. Any
        // other early end counts as a broken one and fails it.
        std::string out = log();
        *missing = out.find("No module named") != std::string::npos;
        *why = "pyftpdlib did not start: " + out;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    // Shares the deadline of the port wait, so both together stay near kStartLimit. If the port
    // file never came, the time is already up, and this call just fills in *why and returns false.
    return waitForGreeting(why, deadline);
  }

  bool startVsftpd(std::string* why, bool* missing) {
    if (access(kVsftpd, X_OK) != 0) {
      *missing = true;
      *why = std::string(kVsftpd) + " is not installed";
      return false;
    }
    if (!getpwnam("ftp")) {
      *missing = true;
      *why = "the user 'ftp' (anonymous vsftpd sessions) does not exist";
      return false;
    }
    user_ = "anonymous";
    // Goes with no_anon_password=YES in the config, where vsftpd logs an anonymous user in without
    // asking for a password.
    password_ = "";
    // The folder's unique name makes the greeting unique to this start, so a vsftpd of another
    // test run on the same port is not taken for this one.
    banner_ = "Ferrow test vsftpd " + base_.filename().string();
    uploadDir_ = "/pub";
    makeDir("pub");
    // For secure_chroot_dir, which vsftpd expects to be empty and not writable by the ftp user. It
    // lies beside the root, not in it, so clearRoot() leaves it alone.
    fs::path empty = base_ / "empty";
    fs::create_directory(empty);
    chmod(empty.c_str(), 0755);
    // A port picked before the start can be taken meanwhile: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freeLoopbackPort(address_);
      fs::path conf = base_ / "vsftpd.conf";
      // Written anew for each attempt, because the config names the port and that has just
      // changed.
      writeWhole(conf, vsftpdConfig(empty));
      chmod(conf.c_str(), 0600);
      pid_ = spawnInGroup({kVsftpd, conf.string()}, logFile_);
      if (waitForGreeting(why, Clock::now() + kStartLimit)) return true;
      // waitForGreeting() has already reaped a process that ended by itself and set pid_ to -1.
      // What is left here is one that runs without greeting; it must go before the next attempt
      // overwrites pid_.
      if (pid_ > 0) {
        stopGroup(pid_);
        pid_ = -1;
      }
    }
    // *why keeps the message of the last attempt. *missing stays false, so three failed attempts
    // count as a broken server and not as an absent one.
    return false;
  }

  // Found by trying on this machine (vsftpd 3.0.3, run as root):
  // - anon_root writable by the ftp user: every login gets "500 OOPS: vsftpd: refusing to
  //   run with writable root inside chroot()", hence the writable "pub" inside it.
  // - listen=YES with listen_ipv6=YES: vsftpd exits at once; the option is said explicitly
  //   because Debian's own config turns it on.
  // - background=NO keeps vsftpd in our process group so the destructor can stop it.
  // - seccomp_sandbox=NO: anonymous sessions here worked with the sandbox too, but it is
  //   known to drop sessions at login on some kernels; off costs nothing in a test.
  // - connect_from_port_20=NO: the data connection comes from an ephemeral port (YES works
  //   too as root, but needs the privilege for nothing). PORT 127.0.0.1 from a 127.0.0.1
  //   client passes vsftpd's address check without port_promiscuous.
  // - anon_world_readable_only (default YES): files must be world-readable (writeFile: 0644).
  // - ftpd_banner carries a token so that the start-up check knows it reached this server.
  std::string vsftpdConfig(const fs::path& empty) const {
    std::ostringstream c;
    if (address_.find(':') != std::string::npos)
      c << "listen=NO\n"
        << "listen_ipv6=YES\n"
        << "listen_address6=" << address_ << "\n";
    else
      c << "listen=YES\n"
        << "listen_ipv6=NO\n"
        << "listen_address=" << address_ << "\n";
    c << "listen_port=" << port_ << "\n"
      << "background=NO\n"
      << "seccomp_sandbox=NO\n"
      << "anonymous_enable=YES\n"
      << "anon_root=" << root_.string() << "\n"
      << "no_anon_password=YES\n"
      << "write_enable=YES\n"
      << "anon_upload_enable=YES\n"
      << "anon_mkdir_write_enable=YES\n"
      << "anon_other_write_enable=YES\n"
      << "anon_umask=022\n"
      << "local_enable=NO\n"
      << "secure_chroot_dir=" << empty.string() << "\n"
      << "port_enable=YES\n"
      << "connect_from_port_20=NO\n"
      << "pasv_enable=YES\n"
      << "use_localtime=NO\n"
      << "xferlog_enable=NO\n"
      << "dirmessage_enable=NO\n"
      << "max_per_ip=0\n"
      << "max_clients=0\n"
      << "ftpd_banner=" << banner_ << "\n";
    if (tls_ != nullptr) {
      // NO still offers TLS but lets plain sessions in too; YES demands it for login and data
      // alike. In the Python script the last argument, "1" or "0", makes the same choice. With
      // require_ssl_reuse below, a data connection that does not resume the control connection's
      // TLS session is turned away.
      const char* force = tls_->required ? "YES" : "NO";
      c << "ssl_enable=YES\n"
        << "allow_anon_ssl=YES\n"
        << "force_anon_logins_ssl=" << force << "\n"
        << "force_anon_data_ssl=" << force << "\n"
        << "force_local_logins_ssl=" << force << "\n"
        << "force_local_data_ssl=" << force << "\n"
        << "require_ssl_reuse=YES\n"
        // vsftpd's own default list names a cipher OpenSSL 3 no longer offers.
        << "ssl_ciphers=HIGH\n"
        << "implicit_ssl=" << (tls_->implicit ? "YES" : "NO") << "\n"
        << "rsa_cert_file=" << tls_->certificate.cert.string() << "\n"
        << "rsa_private_key_file=" << tls_->certificate.key.string() << "\n";
    }
    // Has to stay last, so that a test can override what stands above: an extra "max_per_ip=1"
    // wins over the max_per_ip=0 written before it.
    c << extraConfig_;
    return c.str();
  }

  // Tries until the server answers, its process ends or the deadline passes. On failure an ended
  // process is already reaped and pid_ is -1; one that still runs is left for the caller or the
  // destructor to stop.
  bool waitForGreeting(std::string* why, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      const bool implicit = tls_ != nullptr && tls_->implicit;
      // With implicit TLS no plain greeting comes, so an accepted connection has to do. Otherwise
      // greets() gets the remaining time, and a refused connection leads to another try 20 ms
      // later.
      if (port_ != 0 && (implicit ? listens(port_) : greets(address_, port_, banner_, deadline)))
        return true;
      if (pid_ > 0 && processEnded(pid_)) {
        stopGroup(pid_);
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    *why = std::string(name()) + " did not greet on port " + std::to_string(port_) +
           "; its output: " + log();
    return false;
  }
};

}  // namespace

namespace {

std::unique_ptr<RealFtpServer> start(ServerKind kind, const std::string& address,
                                     const TlsOptions* tls, std::string* whyNot, bool* missing,
                                     const std::string& extraConfig) {
  // Local copies, so the start methods can write to them without a check while callers may pass
  // null for whyNot and missing.
  std::string why;
  bool absent = false;
  auto s = std::make_unique<Server>(kind);
  s->extraConfig_ = extraConfig;
  s->setAddress(address);
  s->tls_ = tls;
  bool ok = s->makeBase();
  if (!ok) {
    why = "cannot create a temporary folder";
  } else if (kind == ServerKind::Pyftpdlib) {
    ok = s->startPyftpdlib(&why, &absent);
  } else {
    ok = s->startVsftpd(&why, &absent);
  }
  // Set on success too, and the text need not be empty then: a vsftpd that came up at the second
  // attempt leaves the first one's message. Callers go by the returned pointer.
  if (whyNot) *whyNot = why;
  if (missing) *missing = absent;
  // The options belong to the caller and may be gone once this returns, while the server object
  // lives on, so the pointer is not kept.
  s->tls_ = nullptr;
  // Destroys the object, which stops a process still running and deletes the folder with its log.
  // The log's text is already copied into the reason by then.
  if (!ok) return nullptr;
  return s;
}

}  // namespace

std::unique_ptr<RealFtpServer> startServer(ServerKind kind, std::string* whyNot, bool* missing,
                                           const std::string& extraConfig) {
  return start(kind, "127.0.0.1", nullptr, whyNot, missing, extraConfig);
}

std::unique_ptr<RealFtpServer> startServerOn(ServerKind kind, const std::string& address,
                                             std::string* whyNot, bool* missing,
                                             const std::string& extraConfig) {
  return start(kind, address, nullptr, whyNot, missing, extraConfig);
}

std::unique_ptr<RealFtpServer> startTlsServer(ServerKind kind, const TlsOptions& tls,
                                              std::string* whyNot, bool* missing,
                                              const std::string& extraConfig) {
  return start(kind, "127.0.0.1", &tls, whyNot, missing, extraConfig);
}

std::unique_ptr<RealFtpServer> startTlsServerForTest(ServerKind kind, const fs::path& folder,
                                                     TlsOptions* tls,
                                                     const std::string& extraConfig) {
  std::string why;
  // Makes a certificate when the caller brought none and leaves it in *tls, where the caller finds
  // its paths and fingerprint; a second start with the same options uses it again.
  if (tls->certificate.cert.empty() && !makeTestCertificate(folder, &tls->certificate, &why)) {
    ADD_FAILURE() << why;
    return nullptr;
  }
  bool missing = false;
  auto server = startTlsServer(kind, *tls, &why, &missing, extraConfig);
  if (server) return server;
  if (missing)
    skipOrFail(why);
  else
    ADD_FAILURE() << why;
  // Null means that the skip or failure is already recorded, so the caller has nothing more to
  // report and just returns.
  return nullptr;
}

// Runs openssl twice: first for a self-signed certificate with its key, then to print the
// certificate's SHA-256 fingerprint. The folder must exist. *out gets its paths at the start, so
// they are set even when false is returned.
bool makeTestCertificate(const fs::path& folder, TestCertificate* out, std::string* why) {
  out->cert = folder / "server.crt";
  out->key = folder / "server.key";
  const fs::path log = folder / "openssl.log";
  pid_t pid = spawnInGroup({"/usr/bin/timeout", "60", "/usr/bin/openssl", "req", "-x509", "-newkey",
                            "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                            out->key.string(), "-out", out->cert.string()},
                           log);
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only for a process that exited by itself, so one killed by a
  // signal is sorted out first. A run cut off by timeout gives 124 and fails here as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "openssl req failed: " + readWhole(log);
    return false;
  }
  // The log file of the spawn serves to catch the output: the fingerprint is what openssl prints.
  const fs::path print = folder / "fingerprint.txt";
  pid = spawnInGroup({"/usr/bin/timeout", "60", "/usr/bin/openssl", "x509", "-noout",
                      "-fingerprint", "-sha256", "-in", out->cert.string()},
                     print);
  waitpid(pid, &status, 0);
  const std::string text = readWhole(print);  // "sha256 Fingerprint=AB:CD:...\n"
  const auto eq = text.find('=');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || eq == std::string::npos) {
    *why = "openssl x509 failed: " + text;
    return false;
  }
  // Takes what lies between '=' and the line break. In "sha256 Fingerprint=AB:CD\n" the '=' is at
  // 18 and the break at 24, so 24 - 18 - 1 = 5 characters are taken, "AB:CD". Without a line break
  // the rest of the text is taken.
  out->sha256 = text.substr(eq + 1, text.find_first_of("\r\n", eq) - eq - 1);
  chmod(out->cert.c_str(), 0644);
  return true;
}

// Only the exact value "1" counts; unset, empty, "0" or "yes" leave missing servers as a reason to
// skip.
bool serversRequired() {
  const char* v = std::getenv("FERROW_REQUIRE_SERVERS");
  return v && std::string(v) == "1";
}

// Both macros return from this function and not from its caller, so a caller has to stop by itself
// after the call.
void skipOrFail(const std::string& why) {
  if (serversRequired()) {
    GTEST_FAIL() << "test server required (FERROW_REQUIRE_SERVERS=1): " << why;
  }
  GTEST_SKIP() << why;
}

namespace {

// A missing server skips (or fails when required); a broken one always fails.
void reportStartFailure(const std::string& why, bool missing) {
  if (missing) {
    skipOrFail(why);
  } else {
    GTEST_FAIL() << why;
  }
}

// When this returns null, the skip or failure is on record. Called from SetUp(), that is enough to
// make gtest leave out the test body, so tests need not check server_ themselves.
std::unique_ptr<RealFtpServer> startForTest(ServerKind kind, const std::string& extraConfig = {}) {
  std::string why;
  bool missing = false;
  auto s = startServer(kind, &why, &missing, extraConfig);
  if (!s) reportStartFailure(why, missing);
  return s;
}

}  // namespace

std::unique_ptr<RealFtpServer> startServerOrSkip(ServerKind kind, const std::string& address,
                                                 const std::string& extraConfig) {
  std::string why;
  // Without this check a server that cannot bind ::1 would count as broken and fail the test; a
  // machine without IPv6 loopback is a reason to skip.
  if (address == "::1" && !ipv6LoopbackUsable(&why)) {
    skipOrFail(why);
    return nullptr;
  }
  bool missing = false;
  auto s = startServerOn(kind, address, &why, &missing, extraConfig);
  if (!s) reportStartFailure(why, missing);
  return s;
}

void RealServerTest::SetUp() {
  server_ = startForTest(kind_, extraConfig_);
}

void RealServerParamTest::SetUp() {
  server_ = startForTest(GetParam());
}

void SharedRealServerTest::SetUp() {
  // Static, so one server of each kind serves all tests of the process. The map owns them, and its
  // destruction at exit stops them and deletes their folders.
  static std::map<ServerKind, std::unique_ptr<RealFtpServer>> servers;
  // A failed start is remembered, so later tests report the same reason at once and do not wait
  // out the start again.
  static std::map<ServerKind, std::pair<std::string, bool>> failures;  // reason, missing
  ServerKind kind = GetParam();
  // The first use of a kind creates a null entry here, which the code below takes as a server not
  // started yet.
  auto& s = servers[kind];
  if (s && !s->running()) s.reset();  // a crashed server is started again
  if (!s && !failures.count(kind)) {
    std::string why;
    bool missing = false;
    s = startServer(kind, &why, &missing);
    if (!s) failures[kind] = {why, missing};
  }
  if (!s) {
    reportStartFailure(failures[kind].first, failures[kind].second);
    return;
  }
  // Each test begins with an empty root, but the log runs on, so lines from earlier tests are
  // still in it when a test counts matches.
  s->clearRoot();
  server_ = s.get();
}

::testing::internal::ParamGenerator<ServerKind> AllServerKinds() {
  return ::testing::ValuesIn(std::vector<ServerKind>{ServerKind::Pyftpdlib, ServerKind::Vsftpd});
}

// gtest finds this by the parameter's type and uses it in its messages, which then show the
// server's name.
void PrintTo(ServerKind kind, std::ostream* os) {
  *os << serverKindName(kind);
}

std::string ServerKindName(const ::testing::TestParamInfo<ServerKind>& info) {
  return serverKindName(info.param);
}

// vsftpd needs a port named in its config.
std::uint16_t freeLoopbackPort() {
  return freeLoopbackPort("127.0.0.1");
}

// Makes a port where connecting hangs, as behind a filter that drops packets. The socket listens
// but nothing here accepts, and once its queue is full, Linux leaves further attempts without an
// answer.
FilteredLoopbackPort::FilteredLoopbackPort() {
  socklen_t len = 0;
  sockaddr_storage sa = socketAddress("127.0.0.1", 0, &len);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bind(listener_, reinterpret_cast<sockaddr*>(&sa), len);
  listen(listener_, 0);
  // The bind asked for port 0, so the real number is known only now. It also goes into sa, which
  // the connects below use as their target.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  // A backlog of 0 holds one connection; a few more attempts make sure it is full.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because the attempts that find no room in the queue do not complete and would
    // hold up the constructor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
    // Kept open until the destructor: the queue has to stay full for as long as the object lives.
    fillers_.push_back(fd);
  }
  // The first one completes at once; give its handshake a moment on a busy machine.
  pollfd first{fillers_.front(), POLLOUT, 0};
  poll(&first, 1, 2000);
}

FilteredLoopbackPort::~FilteredLoopbackPort() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

// Binds port 0 so that the kernel picks a free port, reads the number back and closes the socket,
// so the server can bind it. The port is not reserved after that.
std::uint16_t freeLoopbackPort(const std::string& address) {
  socklen_t len = 0;
  sockaddr_storage sa = socketAddress(address, 0, &len);
  int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool ipv6LoopbackUsable(std::string* why) {
  socklen_t len = 0;
  sockaddr_storage sa = socketAddress("::1", 0, &len);
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Creating the socket can succeed even where the loopback has no ::1 address; bind is the step
  // that shows it, so the check goes as far as listen.
  const bool ok =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 && listen(fd, 1) == 0;
  // Saved before the close below, which may change errno and with it the reason given.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok && why != nullptr)
    *why = std::string("no IPv6 loopback (::1) here: ") + std::strerror(err);
  return ok;
}

}  // namespace testsupport
