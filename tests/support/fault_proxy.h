// A fault-injecting FTP proxy (fault_proxy.py beside this file) in front of a real server on
// loopback. It relays the control connection and every data connection through listeners of
// its own (227/229 replies and PORT/EPRT commands rewritten), and after each connection's
// login injects, drawn from a seeded generator per command: a reset of the control connection
// in place of a reply, a 421 in place of a reply, a reply stalled until the client gives up,
// and on data connections a reset, a clean close (the server's 226 passed on) or a stall after
// part of the bytes. Its log has one line per event; fault lines hold " FAULT ".
//
//   testsupport::FaultProxy::Options o;
//   o.seed = 7; o.controlRate = 0.03; o.dataRate = 0.2;
//   testsupport::FaultProxy proxy(server, o, folder);
//   if (!proxy.running()) FAIL() << proxy.why();
//   ... connect to proxy.address() ("127.0.0.2"), proxy.port() ...
//   proxy.faults();   // the fault lines so far
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"

namespace testsupport {

class FaultProxy {
 public:
  struct Options {
    unsigned seed = 1;
    double controlRate = 0;  // chance that a command after the login gets a control fault
    double dataRate = 0;     // chance that a transfer command gets a data fault
    std::string controlKinds = "reset,421,stall";
    std::string dataKinds = "reset,close,stall";
    std::string address = "127.0.0.2";  // where the proxy listens
    // Faults for chosen commands, whatever the rates draw: "KIND:FAULT:N:REGEX", the Nth
    // command after a login (over all connections) matching REGEX gets FAULT, e.g.
    // "control:reset:1:^CDUP", "control:421:2:^MKD ", "data:close@65536:1:^STOR .*big".
    std::vector<std::string> rules;
  };

  // Starts the proxy (bounded wait for its port); its log and port file go into folder.
  FaultProxy(const RealFtpServer& server, const Options& options,
             const std::filesystem::path& folder);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  bool running() const;
  const std::string& why() const { return why_; }
  const std::string& address() const { return options_.address; }
  std::uint16_t port() const { return port_; }
  std::string hostField() const { return address() + ":" + std::to_string(port_); }
  // The whole log, and its fault lines.
  std::string log() const;
  std::vector<std::string> faults() const;
  const std::filesystem::path& logFile() const { return logFile_; }
  void stop();

 private:
  Options options_;
  std::filesystem::path logFile_;
  std::string why_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
