/*
 * Runs the proxy script as a child process in its own group and talks to it through two files in
 * the caller's folder: a port file, which gives the port once there is one, and a log, read afresh
 * on each query. The constructor spawns the script and polls until the port file appears, the
 * child ends or ten seconds pass. After a failed start the process is stopped and why() holds its
 * output, so callers check running() before they connect.
 */
#include "tests/support/fault_proxy.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", rate);
  return text;
}

}  // namespace

FaultProxy::FaultProxy(const RealFtpServer& server, const Options& options, const fs::path& folder)
    : options_(options) {
  fs::create_directories(folder);
  logFile_ = folder / "proxy.log";
  const fs::path portFile = folder / "proxy.port";
  std::error_code ec;
  // A port file left by an earlier proxy in the same folder would end the wait at once, with a
  // stale port.
  fs::remove(portFile, ec);
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   FERROW_FAULT_PROXY_SCRIPT,
                                   "--listen",
                                   options.address,
                                   "--server",
                                   server.address() + ":" + std::to_string(server.port()),
                                   "--seed",
                                   std::to_string(options.seed),
                                   "--control-rate",
                                   Rate(options.controlRate),
                                   "--data-rate",
                                   Rate(options.dataRate),
                                   "--control-kinds",
                                   options.controlKinds,
                                   "--data-kinds",
                                   options.dataKinds,
                                   "--log",
                                   logFile_.string(),
                                   "--portfile",
                                   portFile.string()};
  for (const std::string& rule : options.rules) argv.insert(argv.end(), {"--rule", rule});
  pid_ = spawnInGroup(argv, folder / "proxy.out");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(portFile, ec)) {
      port_ = static_cast<std::uint16_t>(std::atoi(ReadAll(portFile).c_str()));
      return;
    }
    // A child that has ended writes no port any more, so the wait stops here instead of using up
    // the ten seconds.
    if (processEnded(pid_)) break;
    std::this_thread::sleep_for(20ms);
  }
  why_ = "the fault proxy did not start: " + ReadAll(folder / "proxy.out");
  stop();
}

FaultProxy::~FaultProxy() {
  stop();
}

bool FaultProxy::running() const {
  return pid_ > 0 && port_ != 0 && !processEnded(pid_);
}

void FaultProxy::stop() {
  if (pid_ > 0) stopGroup(pid_);
  // Makes a second stop() harmless, such as the destructor's after an explicit one: the reaped pid
  // may belong to another process by then.
  pid_ = -1;
}

std::string FaultProxy::log() const {
  return ReadAll(logFile_);
}

std::vector<std::string> FaultProxy::faults() const {
  std::vector<std::string> lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);)
    if (line.find(" FAULT ") != std::string::npos) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
