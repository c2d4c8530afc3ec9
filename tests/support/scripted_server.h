// A scripted FTP server on 127.0.0.1 that plays exact reply sequences, for the cases no real
// server produces on demand (odd greetings, endless replies, dropped data connections...).
//
// It runs on its own thread and serves one control connection at a time; further connections
// wait in the backlog and are served in order (retry tests). The kernel picks the port.
// Every wait inside the server is bounded (timeout(), 10 s by default) and the destructor
// stops the thread and closes every socket at once, so a broken client cannot hang a suite.
//
// Script model
// - A Reply is a list of actions played in order: raw bytes, delays, trickled bytes, an
//   endless multi-line reply, closing the connection, or a data connection to the address
//   the client last gave with PORT (send bytes for LIST/RETR, receive bytes for STOR/APPE).
// - Every control connection first plays a greeting: the next one queued with queueGreeting(),
//   else the one set with setGreeting() (default "220 Scripted server ready\r\n").
//   An empty Reply() greeting sends nothing (commands are still answered);
//   Reply().hang() is a server that never replies; Reply().close() drops the connection at
//   once.
// - Each line the client sends is answered by, in this order:
//   1. the front of the expectation queue, when it matches (consumed);
//   2. the first default rule that matches (kept);
//   3. the unscripted reply ("502 Command not scripted\r\n"); the line is also listed in
//      unexpected().
//   Verbs match case-insensitively; expectLine() matches the whole line exactly;
//   expectAny() matches whatever comes next.
// - Defaults installed by the constructor (change with setDefault(), drop with
//   clearDefaults()): USER 331, PASS 230, SYST "215 UNIX Type: L8", PWD 257 "/", CWD 250,
//   TYPE 200, PORT 200, NOOP 200, ABOR 226, QUIT 221 then close.
// - PORT is always parsed (whatever answers it) and its address remembered for data actions;
//   an address outside 127.0.0.0/8 is never connected to (the record says connected=false).
// - Passive mode: a passive() action (Reply::epsv(), Reply::pasv()) opens a listener on
//   127.0.0.1 and announces its port; a data action in the reply to the next command then
//   takes the client's connection to it instead of connecting to the PORT address. The
//   listener is closed once that next command has been answered, whatever it was. No
//   default answers EPSV or PASV: scripts that want passive mode say so.
// - Abort: while a reply is being played, the server keeps reading the control connection
//   (urgent data arrives inline). A line "ABOR" stops the running reply, closes its data
//   connection and sends the abort replies (default "426 Transfer aborted\r\n" then
//   "226 Abort successful\r\n"). Other lines that arrive meanwhile are answered afterwards.
//   An ABOR after the reply has ended is an ordinary command (default: 226).
// - Telnet: received lines are decoded (IAC IAC becomes one 0xFF byte, IAC IP, IAC DM and
//   other IAC commands are dropped); raw() keeps every byte as received.
//
// Example: a retrieve whose data connection drops half way, with a false 226.
//
//   testsupport::ScriptedFtpServer server;
//   using testsupport::Reply;
//   server.expect("RETR", Reply()
//                             .send("150 Opening data connection\r\n")
//                             .dataSend(std::string(100000, 'x'), {.dropAfter = 50000})
//                             .send("226 Transfer complete\r\n"));
//   ... run the client against 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.lines(), (std::vector<std::string>{"USER u", "PASS p", ..., "RETR f"}));
//
// Script before the client sends the command it answers. Connections are numbered from 0
// in the order accepted, dropped ones included (lines(n), raw(n)).
// Thread safety: every member may be called from the test thread while the server runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// How a data action uses its data connection.
struct DataOptions {
  // Bytes per send (per read when receiving); 0 sends everything in one call.
  std::size_t chunk = 0;
  // Pause after each chunk.
  std::chrono::milliseconds chunkDelay{0};
  // Close the data connection after this many bytes (sent or received); npos means never.
  std::size_t dropAfter = std::string::npos;
  // Make the dropAfter close a TCP reset (SO_LINGER 0) instead of an orderly close.
  bool reset = false;
  // Do not connect at all (the action does nothing); the client's accept must time out.
  bool neverConnect = false;
  // First connect from 127.0.0.2 (bound before connecting), send strangerBytes on it, end our
  // side and wait (bounded) for the client to close it; only then connect from 127.0.0.1 for
  // the real data. A client that wrongly reads it gets strangerBytes as a complete transfer.
  bool strangerFirst = false;
  std::string strangerBytes = "STRANGER DATA\r\n";
};

class Reply {
 public:
  Reply() = default;
  // A one-line reply: text followed by CR LF.
  static Reply line(std::string text);

  // Raw bytes, byte for byte (add CR LF yourself).
  Reply& send(std::string bytes);
  // One byte at a time with a pause after each.
  Reply& trickle(std::string bytes, std::chrono::milliseconds perByte = 2ms);
  Reply& delay(std::chrono::milliseconds pause);
  // Sends `line` over and over until the client closes the connection (or timeout()).
  // The default is a continuation line of a multi-line reply.
  Reply& endless(std::string line = "220-and more\r\n");
  // Closes the control connection now (orderly close, or reset); the server then waits for
  // the next connection. Actions after it are not played.
  Reply& close(bool reset = false);
  // Stops answering on this connection: every further line is recorded and ignored until
  // the client closes.
  Reply& hang();
  // Connects to the last PORT address and sends `bytes` (LIST, RETR).
  Reply& dataSend(std::string bytes, DataOptions options = {});
  // Connects to the last PORT address and receives until the client closes (STOR, APPE);
  // the bytes are kept in dataConnections() / lastUpload().
  Reply& dataReceive(DataOptions options = {});

  // Opens a passive listener and sends `format` with its port for %P (decimal), %H and %L
  // (high and low byte).
  Reply& passive(std::string format);
  // "229 Entering Extended Passive Mode (|||port|)".
  static Reply epsv();
  // "227 Entering Passive Mode (address,high,low)"; the address text as given ("127,0,0,1").
  static Reply pasv(std::string address = "127,0,0,1");

  // The actions of `other`, after these.
  Reply& append(const Reply& other);

  // Common shapes: 150, data, 226.
  static Reply retrieve(std::string bytes, DataOptions options = {});
  static Reply store(DataOptions options = {});

  struct Action;
  const std::vector<std::shared_ptr<const Action>>& actions() const { return actions_; }

 private:
  std::vector<std::shared_ptr<const Action>> actions_;
};

// What happened on one data connection.
struct DataConnectionRecord {
  std::string command;          // the control line that started it
  std::string source;           // the server's end of it: "127.0.0.1", ... (passive: the client's)
  bool connected = false;       // the data connection opened (connect to PORT, or accepted)
  std::size_t sent = 0;         // bytes the server sent on it
  std::string received;         // bytes the client sent on it
  bool closedByClient = false;  // the client closed (or reset) it before the server did
};

class ScriptedFtpServer {
 public:
  ScriptedFtpServer();
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  std::uint16_t port() const;

  // Script (may be changed at any time; takes effect for the next line or connection).
  void setGreeting(Reply greeting);
  void queueGreeting(Reply greeting);
  void expect(std::string verb, Reply reply);
  void expectLine(std::string line, Reply reply);
  void expectAny(Reply reply);
  void setDefault(std::string verb, Reply reply);
  void clearDefaults();
  void setUnscripted(Reply reply);
  void setAbortReplies(std::string interruptedReply, std::string abortReply);
  // The next `count` connections are accepted and closed at once (reset or orderly) without
  // a greeting.
  void dropNextConnections(int count, bool reset = false);
  // Closes the listening socket (connects are refused) or opens it again on the same port.
  void setRefusing(bool refusing);
  // Upper bound of every wait inside the server.
  void setTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const;

  // Record.
  // Lines received, decoded, CR LF stripped, in order; connection -1 means all connections.
  std::vector<std::string> lines(int connection = -1) const;
  // Every byte received on the control connections, as received (IAC not decoded).
  std::string raw(int connection = -1) const;
  std::vector<std::string> unexpected() const;
  std::vector<DataConnectionRecord> dataConnections() const;
  // Bytes of the last completed dataReceive().
  std::string lastUpload() const;
  // Control connections accepted so far, and those that have ended (closed by either side).
  int connectionCount() const;
  int closedConnectionCount() const;
  // Expectations not consumed yet.
  std::size_t pendingExpectations() const;
  // Number of ABOR lines seen, and whether urgent data (the urgent mark) was seen.
  int abortCount() const;
  bool sawUrgentData() const;
  // Port of the last passive listener, 0 before any.
  std::uint16_t passivePort() const;
  // The last PORT address as "a.b.c.d:port", empty before any PORT.
  std::string portAddress() const;

  // Waits until `condition` holds (it is re-checked whenever the server records something
  // and every few milliseconds); false when the timeout passes first.
  bool waitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = 5s) const;
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = 5s) const;
  bool waitForLineCount(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  bool waitForClosedConnections(int count, std::chrono::milliseconds timeout = 5s) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
