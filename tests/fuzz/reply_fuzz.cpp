// The reply reader on whatever a server may send. The input is written into one end of a
// socket pair, which is then closed, and the session reads replies from the other end until
// the stream ends. The first byte picks whole replies (GetReply) or single lines
// (ReadReplyLine); the rest is the server's byte stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ftp/ftp_session.h"
#include "platform/socket.h"
#include "tests/support/scripted_host.h"

namespace {

// More than a socket pair holds by default; larger inputs would need a writer thread.
constexpr std::size_t kMaxInput = 256 * 1024;

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const bool wholeReplies = (data[0] & 1) == 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  int big = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (!WriteAll(fds[1], data + 1, size - 1)) std::abort();
  ::close(fds[1]);

  ScriptedHost host;
  {
    CFtpSession session(host);
    // Everything is already there: no wait may be needed, and none may hang.
    plat::SetPumpHook({});
    plat::SetTimeLimit(1);

    // Every read consumes at least one byte until the end, so this bounds the loop.
    for (std::size_t round = 0; round <= size; ++round) {
      if (wholeReplies) {
        const int result = session.GetReply(fds[0]);
        if (!(result >= 0 && result <= 5) && result != 550) std::abort();
        const int code = session.m_nLastReply;
        if (code != 0 && (code < 100 || code > 599)) std::abort();
        if (result == 550 && code != 550) std::abort();
        if (result != 0 && result != 550 && result != code / 100) std::abort();
        if (session.m_nReplyDepth != 0) std::abort();
      } else {
        const int code = session.ReadReplyLine(fds[0]);
        // The code is the number the first three characters spell, "-12" included.
        if (code < -99 || code > 999) std::abort();
      }
      if (session.m_nBusy != 0) std::abort();
      // A line is cut shortly after 4000 bytes: one peek may pass the mark.
      if (session.m_szReply.size() > 4000 + 82) std::abort();
      session.m_nLastReply = 0;
      char next;
      if (::recv(fds[0], &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
      // Each read takes at least one byte, so the stream must have ended by now.
      if (round == size) std::abort();
    }
    session.m_sockCtrl = plat::INVALID_SOCKET;
  }
  ::close(fds[0]);
  return 0;
}
