#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One step of a Reply; kind decides which fields count. bytes is the text or payload to send, or
// the format for Passive; pause is the gap after each byte of Trickle or the length of Delay;
// reset belongs to Close, and data to DataSend and DataReceive.
struct Reply::Action {
  enum Kind { Send, Trickle, Delay, Endless, Close, Hang, DataSend, DataReceive, Passive };
  Kind kind = Send;
  std::string bytes;
  milliseconds pause{0};
  bool reset = false;
  DataOptions data;
};

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The first word in upper case. Without a space find gives npos and the whole line is the verb:
// "retr a.txt" gives "RETR", "noop" gives "NOOP".
std::string verbOf(const std::string& line) {
  return upper(line.substr(0, line.find(' ')));
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Closes with a TCP reset instead of an orderly FIN.
void closeReset(int fd) {
  // Lingering switched on with zero seconds makes close() throw away unsent data and send the
  // reset.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// Returns a non-blocking listener owned by the caller, or -1. Port 0 lets the system choose a free
// port, which the caller then reads with getsockname.
int openListener(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // applyListener() reopens the same port after a refusing phase; without this, bind could fail
  // while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = loopback("127.0.0.1", port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  setNonBlocking(fd);
  return fd;
}

std::optional<sockaddr_in> parsePort(const std::string& line) {
  auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  unsigned v[6];
  if (std::sscanf(line.c_str() + space + 1, " %u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5]) != 6) {
    return std::nullopt;
  }
  for (unsigned x : v) {
    if (x > 255) return std::nullopt;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
  sa.sin_port = htons(static_cast<std::uint16_t>(v[4] << 8 | v[5]));
  return sa;
}

std::string addressText(const sockaddr_in& sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Tells which command lines a scripted reply answers. Verb ignores case because verbOf() converts
// the line, so its pattern must already be upper case; Line compares the whole line exactly, case
// included.
struct Rule {
  enum Match { Verb, Line, Any };
  Match match;
  std::string pattern;  // upper-case verb, or the whole line
  Reply reply;

  bool matches(const std::string& line) const {
    switch (match) {
      case Verb:
        return verbOf(line) == pattern;
      case Line:
        return line == pattern;
      case Any:
        return true;
    }
    return false;
  }
};

}  // namespace

Reply Reply::line(std::string text) {
  return Reply().send(std::move(text) + "\r\n");
}

namespace {

// Reply objects hold pointers to their actions, so copying or appending a Reply shares them. An
// action is therefore filled in before it is added and left unchanged afterwards.
std::shared_ptr<Reply::Action> makeAction(Reply::Action::Kind kind, std::string bytes = {}) {
  auto a = std::make_shared<Reply::Action>();
  a->kind = kind;
  a->bytes = std::move(bytes);
  return a;
}

}  // namespace

Reply& Reply::send(std::string bytes) {
  actions_.push_back(makeAction(Action::Send, std::move(bytes)));
  return *this;
}

// The pause follows every byte, the last one too: 3 bytes at 10 ms take about 30 ms.
Reply& Reply::trickle(std::string bytes, milliseconds perByte) {
  auto a = makeAction(Action::Trickle, std::move(bytes));
  a->pause = perByte;
  actions_.push_back(std::move(a));
  return *this;
}

Reply& Reply::delay(milliseconds pause) {
  auto a = makeAction(Action::Delay);
  a->pause = pause;
  actions_.push_back(std::move(a));
  return *this;
}

// The bytes are repeated as they stand, so the caller supplies the line end that line() would add.
Reply& Reply::endless(std::string line) {
  actions_.push_back(makeAction(Action::Endless, std::move(line)));
  return *this;
}

Reply& Reply::close(bool reset) {
  auto a = makeAction(Action::Close);
  a->reset = reset;
  actions_.push_back(std::move(a));
  return *this;
}

Reply& Reply::hang() {
  actions_.push_back(makeAction(Action::Hang));
  return *this;
}

Reply& Reply::dataSend(std::string bytes, DataOptions options) {
  auto a = makeAction(Action::DataSend, std::move(bytes));
  a->data = std::move(options);
  actions_.push_back(std::move(a));
  return *this;
}

Reply& Reply::dataReceive(DataOptions options) {
  auto a = makeAction(Action::DataReceive);
  a->data = std::move(options);
  actions_.push_back(std::move(a));
  return *this;
}

Reply& Reply::passive(std::string format) {
  actions_.push_back(makeAction(Action::Passive, std::move(format)));
  return *this;
}

Reply Reply::epsv() {
  return Reply().passive("229 Entering Extended Passive Mode (|||%P|)\r\n");
}

// The address goes into the reply text unchanged and so needs the comma form, such as "127,0,0,1".
// For port 50000, %H becomes 195 and %L becomes 80, as 195 * 256 + 80 = 50000.
Reply Reply::pasv(std::string address) {
  return Reply().passive("227 Entering Passive Mode (" + address + ",%H,%L)\r\n");
}

Reply& Reply::append(const Reply& other) {
  actions_.insert(actions_.end(), other.actions_.begin(), other.actions_.end());
  return *this;
}

// The closing 226 is sent even when no data connection came about or the client closed it early:
// dataAction() reports Done in both cases, and the data record tells what happened.
Reply Reply::retrieve(std::string bytes, DataOptions options) {
  return Reply()
      .send("150 Opening data connection\r\n")
      .dataSend(std::move(bytes), options)
      .send("226 Transfer complete\r\n");
}

Reply Reply::store(DataOptions options) {
  return Reply()
      .send("150 Ok to send data\r\n")
      .dataReceive(options)
      .send("226 Transfer complete\r\n");
}

// Everything the test thread and the server thread share. mu guards the script and the records;
// port and wakeFd are set before the thread starts and then stay fixed; listenFd belongs to the
// server thread until it is joined.
struct ScriptedFtpServer::State {
  mutable std::mutex mu;
  mutable std::condition_variable changed;

  // Script.
  Reply greeting = Reply::line("220 Scripted server ready");
  std::deque<Reply> greetings;
  std::deque<Rule> queue;
  std::vector<Rule> defaults;
  Reply unscripted = Reply::line("502 Command not scripted");
  std::string interruptedReply = "426 Transfer aborted\r\n";
  std::string abortReply = "226 Abort successful\r\n";
  int dropNext = 0;
  bool dropReset = false;
  bool refusing = false;
  int listenerGeneration = 0;  // bumped by the server thread when it applied `refusing`
  // The bound for one stalled wait, not for a whole transfer. Idle control connections get six
  // times as long, 60 seconds with this default.
  milliseconds timeout{10000};

  // Record.
  struct Connection {
    std::vector<std::string> lines;
    std::string raw;
  };
  // Entries are only appended, also for dropped connections, so an index keeps naming the same
  // client.
  std::vector<Connection> connections;
  std::vector<std::string> unexpected;
  std::vector<DataConnectionRecord> data;
  std::string lastUpload;
  int closed = 0;
  int aborts = 0;
  bool urgent = false;
  // The last well-formed PORT address. It outlives the transfer and the control connection, until
  // another PORT replaces it.
  std::optional<sockaddr_in> portAddress;
  std::uint16_t passivePort = 0;

  // Thread.
  std::uint16_t port = 0;
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Called before the server thread exists, hence without the lock.
  void installDefaults() {
    defaults.clear();
    auto add = [this](const char* verb, Reply reply) {
      defaults.push_back(Rule{Rule::Verb, verb, std::move(reply)});
    };
    add("USER", Reply::line("331 Password required"));
    add("PASS", Reply::line("230 Logged in"));
    add("SYST", Reply::line("215 UNIX Type: L8"));
    add("PWD", Reply::line("257 \"/\" is the current directory"));
    add("CWD", Reply::line("250 Directory changed"));
    add("TYPE", Reply::line("200 Type set"));
    add("PORT", Reply::line("200 PORT command successful"));
    add("NOOP", Reply::line("200 NOOP ok"));
    // Answers an ABOR that finds no reply playing; one that interrupts a reply gets the two texts
    // of setAbortReplies() instead.
    add("ABOR", Reply::line("226 Abort successful"));
    add("QUIT", Reply::line("221 Goodbye").close());
  }

  // Runs f under the lock and then wakes all waiters. The mutex is not recursive, so f must not
  // call update(), limit() or a getter of the server: that would deadlock.
  template <typename F>
  void update(F&& f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    changed.notify_all();
  }

  // Adds to the eventfd counter, which makes the poll in run() or in Session::waitFor return.
  // Several calls before the next read merge into one wake-up.
  void wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }

  // Reading sets the counter back to zero; otherwise each later poll would return at once.
  void drainWake() const {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
  }

  milliseconds limit() const {
    std::lock_guard lock(mu);
    return timeout;
  }

  // Opens or closes the listener as the test asked; server thread only.
  void applyListener() {
    bool wantClosed;
    {
      std::lock_guard lock(mu);
      wantClosed = refusing;
    }
    if (wantClosed && listenFd >= 0) {
      ::close(listenFd);
      listenFd = -1;
    } else if (!wantClosed && listenFd < 0) {
      // The same port again, so that the value port() gave out stays good.
      listenFd = openListener(port);
    }
    // Counted even when the listener was already as wanted, because setRefusing() waits for this
    // change in every case.
    update([this] { ++listenerGeneration; });
  }

  void run();
  void serve(int fd);
};

namespace {

// How an action ended. Done goes on to the next action, Aborted makes play() answer the ABOR,
// Closed and Stopped end the session, and Hang makes it read on without answering.
enum class Outcome { Done, Aborted, Closed, Hang, Stopped };

// One control connection, served on the server thread.
class Session {
 public:
  Session(ScriptedFtpServer::State& st, int fd, int index) : st_(st), ctl_(fd), index_(index) {}
  // The session owns its sockets. Members that were closed earlier hold -1, so no descriptor is
  // closed twice.
  ~Session() {
    if (ctl_ >= 0) ::close(ctl_);
    closePassive();
    closeData();
  }

  // The greeting is played like a reply to an empty command. After that each command is answered
  // in full before the next one is taken from pending_.
  void run(const Reply& greeting) {
    Outcome o = play(greeting, "");
    while (o != Outcome::Closed && o != Outcome::Stopped) {
      if (o == Outcome::Hang) {
        hang();
        return;
      }
      auto line = nextLine();
      if (!line) return;
      o = dispatch(*line);
    }
  }

 private:
  // Timeout also covers a failed poll. ControlClosed is reported only to callers that wait for a
  // control line.
  enum class Wait { Ready, Timeout, Stopped, ControlClosed, AbortPending };

  // Chooses the reply: the front of the queue if it matches, else the first matching default, else
  // the unscripted reply, which also records the line as unexpected. A front rule that does not
  // match stays there: with RETR queued, a TYPE gets its default answer and RETR is still awaited.
  Outcome dispatch(const std::string& line) {
    std::string verb = verbOf(line);
    // Taken out of the shared state so that the reply plays without the lock; its actions lock mu
    // themselves and may last for seconds.
    std::optional<Reply> reply;
    {
      std::lock_guard lock(st_.mu);
      if (verb == "PORT") {
        // A malformed PORT leaves the earlier address in force.
        if (auto sa = parsePort(line)) st_.portAddress = sa;
        // dataAction() prefers an open passive listener, so a PORT has to remove it to bring back
        // active mode.
        closePassive();
      }
      if (verb == "ABOR") ++st_.aborts;
      if (!st_.queue.empty() && st_.queue.front().matches(line)) {
        reply = std::move(st_.queue.front().reply);
        st_.queue.pop_front();
      } else {
        for (const Rule& r : st_.defaults) {
          if (r.matches(line)) {
            reply = r.reply;
            break;
          }
        }
      }
      if (!reply) {
        st_.unexpected.push_back(line);
        reply = st_.unscripted;
      }
    }
    st_.changed.notify_all();
    Outcome o = play(*reply, line);
    // A passive listener serves the next command only, as a real server's does.
    if (verb != "EPSV" && verb != "PASV") closePassive();
    return o;
  }

  // An ABOR that arrives while a reply is still playing ends it (abort()); one that arrives
  // after the last action is an ordinary command.
  Outcome play(const Reply& reply, const std::string& command) {
    const auto& actions = reply.actions();
    for (std::size_t i = 0; i < actions.size(); ++i) {
      // The first action is started even with an ABOR already waiting. If "RETR a" and "ABOR"
      // arrive together, the 150 still goes out and the abort comes before the data; after a
      // one-line reply the ABOR stays queued and is dispatched normally.
      if (i > 0 && hasPendingAbort()) return abort();
      Outcome o = perform(*actions[i], command);
      if (o == Outcome::Aborted) return abort();
      if (o != Outcome::Done) return o;
    }
    return Outcome::Done;
  }

  Outcome perform(const Reply::Action& a, const std::string& command) {
    using A = Reply::Action;
    switch (a.kind) {
      case A::Send:
        return sendAll(ctl_, a.bytes, nullptr);
      case A::Trickle:
        for (char c : a.bytes) {
          if (Outcome o = sendAll(ctl_, std::string(1, c), nullptr); o != Outcome::Done) return o;
          if (Outcome o = pause(a.pause); o != Outcome::Done) return o;
        }
        return Outcome::Done;
      case A::Delay:
        return pause(a.pause);
      case A::Endless: {
        // Bounded by time: a client that never closes stops the flood after timeout().
        auto end = Clock::now() + st_.limit();
        while (Clock::now() < end) {
          Outcome o = sendAll(ctl_, a.bytes, nullptr);
          if (o != Outcome::Done) return o;
          // The end of the client's side is noticed only while sendAll() waits, since that is when
          // the control input is read here.
          if (controlClosed_) return closeControl(false);
        }
        return Outcome::Done;
      }
      case A::Close:
        return closeControl(a.reset);
      case A::Hang:
        return Outcome::Hang;
      case A::DataSend:
      case A::DataReceive:
        return dataAction(a, command);
      case A::Passive:
        return openPassive(a.bytes);
    }
    return Outcome::Done;
  }

  Outcome closeControl(bool reset) {
    // Unread input would turn the close into a reset that can destroy our last reply.
    readControlNow();
    if (reset) {
      closeReset(ctl_);
    } else {
      shutdown(ctl_, SHUT_WR);
      ::close(ctl_);
    }
    // Keeps the destructor from closing a descriptor number that may be in use again by then.
    ctl_ = -1;
    return Outcome::Closed;
  }

  // Replaces the rest of the running reply: the ABOR leaves the queue, the data connection closes,
  // and both abort texts go out in one piece. The result is normally Done, so the session
  // continues with the next command.
  Outcome abort() {
    takeAbort();
    closeData();
    std::string replies;
    {
      std::lock_guard lock(st_.mu);
      replies = st_.interruptedReply + st_.abortReply;
    }
    return sendAll(ctl_, replies, nullptr);
  }

  // The ABOR that ends a running reply is answered by abort(), not dispatched again.
  void takeAbort() {
    // Commands that arrived before the ABOR keep their place and are served afterwards. dispatch()
    // counts the other ABORs, so each one is counted once.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [](const std::string& l) { return verbOf(l) == "ABOR"; });
    if (it == pending_.end()) return;
    pending_.erase(it);
    st_.update([this] { ++st_.aborts; });
  }

  // Waits for `events` on `fd` (or only for time when fd < 0) while reading the control
  // connection into pending_.
  Wait waitFor(int fd, short events, Clock::time_point deadline, bool watchAbort = true) {
    // There are three uses: fd >= 0 waits for that socket; fd < 0 with events set waits for a
    // complete control line; fd < 0 with events 0 only lets time pass. Control input is read and
    // recorded in all of them.
    for (;;) {
      if (st_.stop) return Wait::Stopped;
      if (watchAbort && hasPendingAbort()) return Wait::AbortPending;
      auto now = Clock::now();
      if (now >= deadline) return Wait::Timeout;
      pollfd p[3] = {{st_.wakeFd, POLLIN, 0}, {ctl_, POLLIN | POLLPRI, 0}, {fd, events, 0}};
      // poll skips negative descriptors. A socket at end of file stays readable and would
      // otherwise make this loop spin.
      if (controlClosed_) p[1].fd = -1;
      // Rounded up, because 0.4 ms cut down to 0 would poll without waiting until the deadline.
      int ms = static_cast<int>(std::chrono::ceil<milliseconds>(deadline - now).count());
      // The 100 ms cap brings the loop back to the stop flag regularly, however far off the
      // deadline is.
      int n = ::poll(p, fd >= 0 ? 3 : 2, std::min(ms, 100));
      if (n < 0 && errno != EINTR) return Wait::Timeout;
      if (p[0].revents) {
        st_.drainWake();
        // A session occupies the server thread, so a setRefusing() call made during it has to be
        // carried out here instead of in run().
        st_.applyListener();
      }
      if (p[1].revents) {
        readControl((p[1].revents & POLLPRI) != 0);
        // With fd < 0 and events set, the caller waits for a control line.
        if (fd < 0 && events && !pending_.empty()) return Wait::Ready;
        if (controlClosed_ && fd < 0 && events) return Wait::ControlClosed;
      }
      // Errors and hang-ups count as ready too; the caller learns the cause from its own send,
      // recv or SO_ERROR.
      if (fd >= 0 && p[2].revents) return Wait::Ready;
    }
  }

  // Picks up control input without waiting (a fast transfer never blocks on its sends).
  void readControlNow() {
    if (controlClosed_ || ctl_ < 0) return;
    pollfd p{ctl_, POLLIN | POLLPRI, 0};
    if (::poll(&p, 1, 0) > 0) readControl((p.revents & POLLPRI) != 0);
  }

  bool hasPendingAbort() const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [](const std::string& l) { return verbOf(l) == "ABOR"; });
  }

  // Running into the deadline is the normal end here and gives Done. A client that closes the
  // control connection does not shorten the pause.
  Outcome pause(milliseconds d) {
    Wait w = waitFor(-1, 0, Clock::now() + d);
    if (w == Wait::Stopped) return Outcome::Stopped;
    if (w == Wait::AbortPending) return Outcome::Aborted;
    return Outcome::Done;
  }

  // Sends every byte; `counted` (data connections) adds up what went out.
  Outcome sendAll(int fd, const std::string& bytes, std::size_t* counted) {
    if (fd < 0) return Outcome::Closed;
    std::size_t off = 0;
    auto deadline = Clock::now() + st_.limit();
    while (off < bytes.size()) {
      // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE and end the test
      // program.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        if (counted) *counted += static_cast<std::size_t>(n);
        // Every bit of progress renews the deadline, so a slow client is served as long as it
        // keeps reading.
        deadline = Clock::now() + st_.limit();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Outcome::Closed;
      }
      // ABOR is watched only on data sockets. A control reply is sent to its end, so no half line
      // is left before the abort texts.
      Wait w = waitFor(fd, POLLOUT, deadline, fd != ctl_);
      if (w == Wait::Stopped) return Outcome::Stopped;
      if (w == Wait::AbortPending) return Outcome::Aborted;
      if (w == Wait::Timeout) return Outcome::Closed;
    }
    return Outcome::Done;
  }

  // Reads what the control connection has, decoding Telnet and splitting lines.
  void readControl(bool urgentHint) {
    // Reads until nothing is left. telnet_ and line_ survive between calls, so a command or Telnet
    // sequence split over several packets is joined again. The bytes 255 244 255 242 before "ABOR"
    // and CRLF give the line "ABOR".
    char buf[65536];
    for (;;) {
      // Asked before recv, because reading moves past the urgent mark.
      bool atMark = sockatmark(ctl_) == 1;
      ssize_t n = ::recv(ctl_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        controlClosed_ = true;
        st_.changed.notify_all();
        return;
      }
      if (n < 0) break;
      std::vector<std::string> done;
      for (ssize_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        if (telnet_ == 1) {
          telnet_ = (c >= 251 && c <= 254) ? 2 : 0;  // WILL/WONT/DO/DONT carry an option
          // A doubled 255 stands for one data byte of that value.
          if (c == 255) line_ += '\xff';
          continue;
        }
        if (telnet_ == 2) {
          telnet_ = 0;
          continue;
        }
        if (c == 255) {
          telnet_ = 1;
        } else if (c == '\n') {
          // A bare line feed ends a command as well; a carriage return is removed only directly
          // before it.
          if (!line_.empty() && line_.back() == '\r') line_.pop_back();
          done.push_back(std::move(line_));
          line_.clear();
        } else {
          line_ += static_cast<char>(c);
        }
      }
      // Lines are recorded on arrival, before they are dispatched, so a test that sees a line
      // cannot assume its reply has been sent. raw keeps the Telnet bytes that the lines lack.
      st_.update([&] {
        auto& conn = st_.connections[static_cast<std::size_t>(index_)];
        conn.raw.append(buf, static_cast<std::size_t>(n));
        conn.lines.insert(conn.lines.end(), done.begin(), done.end());
        if (atMark || urgentHint) st_.urgent = true;
      });
      pending_.insert(pending_.end(), done.begin(), done.end());
    }
  }

  std::optional<std::string> nextLine() {
    // An idle client may think for a while; a silent one is let go after a generous bound.
    auto deadline = Clock::now() + 6 * st_.limit();
    while (pending_.empty()) {
      // Reached only with an empty queue: commands sent just before the client closed are still
      // answered.
      if (controlClosed_) return std::nullopt;
      // ABOR is not singled out here, as no reply is playing and it is an ordinary command.
      Wait w = waitFor(-1, POLLIN, deadline, false);
      if (w == Wait::Stopped || w == Wait::Timeout) return std::nullopt;
    }
    std::string l = std::move(pending_.front());
    pending_.pop_front();
    return l;
  }

  // Keeps reading and recording but discards the commands, so they appear in lines() without an
  // answer, and an ABOR among them is not counted. Ends when the client closes, the time is up or
  // the server stops; the destructor then closes the socket.
  void hang() {
    auto deadline = Clock::now() + 6 * st_.limit();
    while (!controlClosed_) {
      Wait w = waitFor(-1, POLLIN, deadline, false);
      if (w == Wait::Stopped || w == Wait::Timeout) return;
      pending_.clear();
    }
  }

  // Connects to the PORT address from `source`; -1 on failure.
  int connectData(const char* source, const sockaddr_in& to) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 leaves the local port to the system; only the source address matters, since
    // stranger() uses a different one.
    sockaddr_in from = loopback(source, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
    setNonBlocking(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    // Becoming writable only means that the non-blocking connect has finished; SO_ERROR below
    // tells success from failure.
    if (waitFor(fd, POLLOUT, Clock::now() + st_.limit(), false) != Wait::Ready) {
      ::close(fd);
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Returns an index, not a pointer, because the vector may move its elements when it grows.
  // Failed and skipped connections get a record too, with connected false.
  std::size_t newRecord(const std::string& command, const char* source, bool connected) {
    std::size_t i = 0;
    st_.update([&] {
      DataConnectionRecord r;
      r.command = command;
      r.source = source;
      r.connected = connected;
      st_.data.push_back(std::move(r));
      i = st_.data.size() - 1;
    });
    return i;
  }

  template <typename F>
  void editRecord(std::size_t i, F&& f) {
    st_.update([&] { f(st_.data[i]); });
  }

  // Reads what the client sends on `fd` until it closes; returns false on timeout/stop.
  // A slow reader (chunk, chunkDelay of `pace`) makes the client's sends block.
  bool readUntilClosed(int fd, std::size_t record, std::size_t limit, bool* limitHit,
                       const DataOptions* pace = nullptr) {
    char buf[65536];
    std::size_t most = pace && pace->chunk ? std::min(pace->chunk, sizeof buf) : sizeof buf;
    auto deadline = Clock::now() + st_.limit();
    std::size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, most, 0);
      if (n > 0) {
        // Bytes beyond the limit are read but not recorded: with a limit of 5 and 8 bytes
        // received, 5 are kept and limitHit is set. npos means practically no limit.
        std::size_t take = std::min(static_cast<std::size_t>(n), limit - total);
        total += take;
        editRecord(record, [&](DataConnectionRecord& r) { r.received.append(buf, take); });
        if (total >= limit) {
          if (limitHit) *limitHit = true;
          return true;
        }
        // Only a stop ends the reading. With an ABOR pending, pause() returns at once, so the rest
        // is read without delays and play() handles the ABOR before its next action.
        if (pace && pace->chunkDelay.count() > 0 && pause(pace->chunkDelay) == Outcome::Stopped) {
          return false;
        }
        deadline = Clock::now() + st_.limit();
        continue;
      }
      // A reset from the client counts as closing, like an orderly end.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        editRecord(record, [](DataConnectionRecord& r) { r.closedByClient = true; });
        return true;
      }
      Wait w = waitFor(fd, POLLIN, deadline, false);
      if (w != Wait::Ready) return false;
    }
  }

  // The decoy connection from another loopback address: the client must close it.
  void stranger(const std::string& command, const sockaddr_in& to, const DataOptions& o) {
    int fd = connectData("127.0.0.2", to);
    std::size_t rec = newRecord(command, "127.0.0.2", fd >= 0);
    if (fd < 0) return;
    std::size_t sent = 0;
    sendAll(fd, o.strangerBytes, &sent);
    // End of our data: a client that wrongly takes this connection finishes at once.
    shutdown(fd, SHUT_WR);
    editRecord(rec, [&](DataConnectionRecord& r) { r.sent = sent; });
    // closedByClient in this record shows whether the client got rid of the decoy within the
    // limit.
    readUntilClosed(fd, rec, std::string::npos, nullptr);
    ::close(fd);
  }

  // A listener for the client's data connection, announced by the reply `format` with its
  // port in place of %P (decimal), %H and %L (high and low byte).
  Outcome openPassive(const std::string& format) {
    closePassive();
    passiveFd_ = openListener(0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (passiveFd_ < 0 || getsockname(passiveFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return sendAll(ctl_, "425 No passive listener\r\n", nullptr);
    const unsigned port = ntohs(sa.sin_port);
    std::string text;
    // For port 50000, %P gives 50000, %H gives 195 and %L gives 80. An unknown letter vanishes
    // together with its percent sign; a percent sign at the very end is copied.
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] == '%' && i + 1 < format.size()) {
        const char c = format[++i];
        if (c == 'P') text += std::to_string(port);
        if (c == 'H') text += std::to_string(port >> 8);
        if (c == 'L') text += std::to_string(port & 0xff);
        continue;
      }
      text += format[i];
    }
    // Stored before the reply goes out, so a test that has seen the reply can already read
    // passivePort().
    st_.update([&] { st_.passivePort = static_cast<std::uint16_t>(port); });
    return sendAll(ctl_, text, nullptr);
  }

  void closePassive() {
    if (passiveFd_ >= 0) ::close(passiveFd_);
    passiveFd_ = -1;
  }

  // The client's connection to the passive listener; -1 when none comes in time.
  int acceptPassive(std::string* source) {
    const int listener = passiveFd_;
    passiveFd_ = -1;  // one data connection per passive command
    if (waitFor(listener, POLLIN, Clock::now() + st_.limit(), false) != Wait::Ready) {
      ::close(listener);
      return -1;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) return -1;
    setNonBlocking(fd);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
    *source = buf;
    return fd;
  }

  // Opens the data connection and runs the transfer. An open passive listener wins over a PORT
  // address, and the stranger options apply to active mode only. A connection that does not come
  // about is recorded and gives Done, so the script goes on to its next action.
  Outcome dataAction(const Reply::Action& a, const std::string& command) {
    const DataOptions& o = a.data;
    if (passiveFd_ >= 0) {
      if (o.neverConnect) {
        closePassive();
        newRecord(command, "127.0.0.1", false);
        return Outcome::Done;
      }
      std::string source = "127.0.0.1";
      data_ = acceptPassive(&source);
      std::size_t rec = newRecord(command, source.c_str(), data_ >= 0);
      if (data_ < 0) return Outcome::Done;
      return transferData(a, o, rec);
    }
    std::optional<sockaddr_in> to;
    {
      std::lock_guard lock(st_.mu);
      to = st_.portAddress;
    }
    // Tests talk to loopback only, whatever address the client announced.
    bool loopbackTarget = to && (ntohl(to->sin_addr.s_addr) >> 24) == 127;
    if (!loopbackTarget || o.neverConnect) {
      newRecord(command, "127.0.0.1", false);
      return Outcome::Done;
    }
    // Runs to its end first: the real connection is made only after the client has closed the
    // decoy or the wait for that has timed out.
    if (o.strangerFirst) stranger(command, *to, o);
    data_ = connectData("127.0.0.1", *to);
    std::size_t rec = newRecord(command, "127.0.0.1", data_ >= 0);
    if (data_ < 0) return Outcome::Done;
    return transferData(a, o, rec);
  }

  Outcome transferData(const Reply::Action& a, const DataOptions& o, std::size_t rec) {
    Outcome result =
        a.kind == Reply::Action::DataSend ? sendData(a.bytes, o, rec) : receiveData(o, rec);
    // A reset is used only together with a dropAfter limit. After Aborted the socket stays open
    // for abort() to close, and after Stopped the destructor does it.
    if (result == Outcome::Done) closeData(o.reset && o.dropAfter != std::string::npos);
    return result;
  }

  Outcome sendData(const std::string& bytes, const DataOptions& o, std::size_t rec) {
    // dropAfter cuts the payload short. 10 bytes with dropAfter 7 and chunk 3 go out as 3, 3 and 1
    // bytes; chunk 0 sends everything in one piece. An empty payload only opens and closes the
    // connection.
    std::size_t total = std::min(bytes.size(), o.dropAfter);
    std::size_t chunk = o.chunk ? o.chunk : std::max<std::size_t>(total, 1);
    std::size_t off = 0;
    Outcome result = Outcome::Done;
    while (off < total) {
      std::size_t n = std::min(chunk, total - off);
      std::size_t sent = 0;
      result = sendAll(data_, bytes.substr(off, n), &sent);
      off += sent;
      // Counts bytes handed to the socket, which may be more than the client has read.
      editRecord(rec, [&](DataConnectionRecord& r) { r.sent = off; });
      if (result == Outcome::Closed) {
        // The client closed the data connection: not an error of the script.
        editRecord(rec, [](DataConnectionRecord& r) { r.closedByClient = true; });
        return Outcome::Done;
      }
      if (result != Outcome::Done) return result;
      readControlNow();
      if (hasPendingAbort()) return Outcome::Aborted;
      // No pause after the last chunk, so the connection closes right after it.
      if (o.chunkDelay.count() > 0 && off < total) {
        if (Outcome p = pause(o.chunkDelay); p != Outcome::Done) return p;
      }
    }
    return result;
  }

  Outcome receiveData(const DataOptions& o, std::size_t rec) {
    bool limitHit = false;
    bool ok = readUntilClosed(data_, rec, o.dropAfter, &limitHit, &o);
    if (st_.stop) return Outcome::Stopped;
    // Only an upload that the client itself ended becomes lastUpload; a cut or timed-out one
    // leaves the previous value, and its bytes are found in the data record.
    if (ok && !limitHit) {
      st_.update([&] { st_.lastUpload = st_.data[rec].received; });
    }
    return Outcome::Done;
  }

  void closeData(bool reset = false) {
    if (data_ < 0) return;
    if (reset) {
      closeReset(data_);
    } else {
      ::close(data_);
    }
    data_ = -1;
  }

  ScriptedFtpServer::State& st_;
  int ctl_;
  int data_ = -1;
  int passiveFd_ = -1;  // listening after EPSV/PASV until the next data action or PORT
  int index_;
  bool controlClosed_ = false;
  int telnet_ = 0;  // 0 plain, 1 after IAC, 2 option byte follows
  // The command received so far, without its line end.
  std::string line_;
  // Complete commands that have not been served yet, oldest first.
  std::deque<std::string> pending_;
};

}  // namespace

// The accept loop of the server thread. serve() returns only when its session is over, so further
// clients wait in the listen backlog meanwhile.
void ScriptedFtpServer::State::run() {
  while (!stop) {
    pollfd p[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
    int n = ::poll(p, listenFd >= 0 ? 2 : 1, 100);
    if (n < 0 && errno != EINTR) break;
    if (p[0].revents) {
      drainWake();
      applyListener();
      // applyListener() may have closed the polled listener, which makes the result in p[1] stale;
      // poll again with the new one.
      continue;
    }
    if (listenFd >= 0 && (p[1].revents & POLLIN)) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) serve(fd);
    }
  }
}

void ScriptedFtpServer::State::serve(int fd) {
  int one = 1;
  // Leaves urgent bytes in the normal stream. Otherwise the byte sent as urgent data would be
  // missing from what readControl() decodes.
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  int index = 0;
  bool drop = false;
  bool reset = false;
  Reply hello;
  update([&] {
    connections.emplace_back();
    index = static_cast<int>(connections.size()) - 1;
    // Drops come first and use up no queued greeting. After dropNextConnections(2), connections 0
    // and 1 are closed unanswered and connection 2 gets the next greeting.
    if (dropNext > 0) {
      --dropNext;
      drop = true;
      reset = dropReset;
    } else if (!greetings.empty()) {
      hello = std::move(greetings.front());
      greetings.pop_front();
    } else {
      hello = greeting;
    }
  });
  if (drop) {
    if (reset) {
      closeReset(fd);
    } else {
      ::close(fd);
    }
  } else {
    Session(*this, fd, index).run(hello);
  }
  // The temporary Session is destroyed by now, so the count rises only after its sockets are
  // closed.
  update([this] { ++closed; });
}

// The listener is open before the constructor returns, so clients may connect at once. All setup
// comes before the thread starts, which then uses State by reference. If no listener could be
// opened, port() stays 0.
ScriptedFtpServer::ScriptedFtpServer() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.installDefaults();
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.listenFd = openListener(0);
  if (s.listenFd >= 0) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    s.port = ntohs(sa.sin_port);
  }
  s.thread = std::thread([&s] { s.run(); });
}

// The flag is set before the wake-up so that the thread sees it, and the descriptors are closed
// only after the join, when nothing polls them any more.
ScriptedFtpServer::~ScriptedFtpServer() {
  state_->stop = true;
  state_->wake();
  state_->thread.join();
  if (state_->listenFd >= 0) ::close(state_->listenFd);
  ::close(state_->wakeFd);
}

std::uint16_t ScriptedFtpServer::port() const {
  return state_->port;
}

void ScriptedFtpServer::setGreeting(Reply greeting) {
  state_->update([&] { state_->greeting = std::move(greeting); });
}

void ScriptedFtpServer::queueGreeting(Reply greeting) {
  state_->update([&] { state_->greetings.push_back(std::move(greeting)); });
}

// Queued rules are used strictly in the order they were added, whichever of the three expect
// methods added them.
void ScriptedFtpServer::expect(std::string verb, Reply reply) {
  state_->update([&] {
    state_->queue.push_back(Rule{Rule::Verb, upper(std::move(verb)), std::move(reply)});
  });
}

// The line is compared without its line end and exactly, so "retr a" does not match "RETR a".
void ScriptedFtpServer::expectLine(std::string line, Reply reply) {
  state_->update([&] {
    state_->queue.push_back(Rule{Rule::Line, std::move(line), std::move(reply)});
  });
}

void ScriptedFtpServer::expectAny(Reply reply) {
  state_->update([&] { state_->queue.push_back(Rule{Rule::Any, {}, std::move(reply)}); });
}

void ScriptedFtpServer::setDefault(std::string verb, Reply reply) {
  state_->update([&] {
    std::string v = upper(std::move(verb));
    auto& d = state_->defaults;
    // All defaults are Verb rules with distinct patterns, so comparing the pattern is enough to
    // replace the old one.
    d.erase(std::remove_if(d.begin(), d.end(), [&](const Rule& r) { return r.pattern == v; }),
            d.end());
    d.push_back(Rule{Rule::Verb, v, std::move(reply)});
  });
}

void ScriptedFtpServer::clearDefaults() {
  state_->update([&] { state_->defaults.clear(); });
}

void ScriptedFtpServer::setUnscripted(Reply reply) {
  state_->update([&] { state_->unscripted = std::move(reply); });
}

// abort() sends both texts joined and unchanged, so each must bring its own CRLF.
void ScriptedFtpServer::setAbortReplies(std::string interruptedReply, std::string abortReply) {
  state_->update([&] {
    state_->interruptedReply = std::move(interruptedReply);
    state_->abortReply = std::move(abortReply);
  });
}

// Sets the number still to be dropped; it does not add to an earlier one.
void ScriptedFtpServer::dropNextConnections(int count, bool reset) {
  state_->update([&] {
    state_->dropNext = count;
    state_->dropReset = reset;
  });
}

void ScriptedFtpServer::setRefusing(bool refusing) {
  State& s = *state_;
  int generation;
  {
    std::lock_guard lock(s.mu);
    s.refusing = refusing;
    // Read under the same lock that sets refusing and before the wake-up, so the change it leads
    // to cannot be missed.
    generation = s.listenerGeneration;
  }
  s.wake();
  // The server thread applies it at its next wake-up; wait so the caller can rely on it.
  std::unique_lock lock(s.mu);
  s.changed.wait_for(lock, 2s, [&] { return s.listenerGeneration != generation; });
}

void ScriptedFtpServer::setTimeout(milliseconds timeout) {
  state_->update([&] { state_->timeout = timeout; });
}

milliseconds ScriptedFtpServer::timeout() const {
  return state_->limit();
}

// A negative connection gives the lines of all connections, one connection after the other; an
// index not reached yet gives an empty list.
std::vector<std::string> ScriptedFtpServer::lines(int connection) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < state_->connections.size(); ++i) {
    if (connection >= 0 && static_cast<std::size_t>(connection) != i) continue;
    const auto& l = state_->connections[i].lines;
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

std::string ScriptedFtpServer::raw(int connection) const {
  std::lock_guard lock(state_->mu);
  std::string out;
  for (std::size_t i = 0; i < state_->connections.size(); ++i) {
    if (connection >= 0 && static_cast<std::size_t>(connection) != i) continue;
    out += state_->connections[i].raw;
  }
  return out;
}

std::vector<std::string> ScriptedFtpServer::unexpected() const {
  std::lock_guard lock(state_->mu);
  return state_->unexpected;
}

std::vector<DataConnectionRecord> ScriptedFtpServer::dataConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->data;
}

std::string ScriptedFtpServer::lastUpload() const {
  std::lock_guard lock(state_->mu);
  return state_->lastUpload;
}

int ScriptedFtpServer::connectionCount() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->connections.size());
}

int ScriptedFtpServer::closedConnectionCount() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

// Zero means that every queued rule has been used.
std::size_t ScriptedFtpServer::pendingExpectations() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

int ScriptedFtpServer::abortCount() const {
  std::lock_guard lock(state_->mu);
  return state_->aborts;
}

bool ScriptedFtpServer::sawUrgentData() const {
  std::lock_guard lock(state_->mu);
  return state_->urgent;
}

std::uint16_t ScriptedFtpServer::passivePort() const {
  std::lock_guard lock(state_->mu);
  return state_->passivePort;
}

std::string ScriptedFtpServer::portAddress() const {
  std::lock_guard lock(state_->mu);
  return state_->portAddress ? addressText(*state_->portAddress) : std::string();
}

// Checks the condition at least once, even with a zero timeout.
bool ScriptedFtpServer::waitFor(const std::function<bool()>& condition,
                                milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Called without the lock, because conditions use getters that take it. A notification may
    // slip in between this check and the wait below, so that wait is kept to 20 ms.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(state_->mu);
    state_->changed.wait_for(lock, 20ms);
  }
}

bool ScriptedFtpServer::waitForLine(const std::string& line, milliseconds timeout) const {
  return waitFor(
      [&] {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
      },
      timeout);
}

// Counts the lines of all connections since the server started, not just new ones.
bool ScriptedFtpServer::waitForLineCount(std::size_t count, milliseconds timeout) const {
  return waitFor([&] { return lines().size() >= count; }, timeout);
}

bool ScriptedFtpServer::waitForClosedConnections(int count, milliseconds timeout) const {
  return waitFor([&] { return closedConnectionCount() >= count; }, timeout);
}

}  // namespace testsupport
