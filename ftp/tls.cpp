/*
 * Puts TLS over a socket and keeps the list of certificates the user chose to trust. Start runs
 * the handshake and returns a channel even when the certificate did not check out: the verdict is
 * stored, and the caller decides through Trusted, Certificate and KnownFingerprint. Read, Write
 * and the handshake each hand plat::WaitingCall a step that clears OpenSSL's error queue, makes
 * one SSL call and has Outcome turn its result into a byte count, an end, a wish to wait or a
 * socket error. The channels share one context, built on first use. The trust list is read from
 * its file at each lookup, and a store rewrites it whole.
 */
#include "ftp/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/files.h"

namespace {

SSL_CTX* Context() {
  static SSL_CTX* ctx = [] {
    // OpenSSL writes with write(): a peer that went away must not end the process.
    struct sigaction old {};
    // Only the default action is replaced, so a handler the program installed itself stays in
    // force.
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    // The chain is still checked; what follows from the result is the engine's choice, made
    // after the handshake, where the user can be asked.
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    // With partial writes SSL_write returns once a record is out, so Write may report fewer bytes
    // than it was given and its caller must send the rest.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole socket buffers per read(), not one record header and body at a time.
    SSL_CTX_set_read_ahead(c, 1);
    SSL_CTX_set_default_read_buffer_len(c, 64 * 1024);
    return c;
  }();
  return ctx;
}

std::string LastSslError() {
  const unsigned long e = ERR_peek_last_error();
  if (e == 0) return {};
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The peer closed its end without close_notify: the stream may have been cut anywhere.
bool UnexpectedEof(SSL* ssl, int rc) {
  // The end shows in two forms: a protocol error with its own reason, or a system error with rc 0,
  // an empty queue and errno 0. The second is why Read zeroes errno before its call; a stale value
  // would hide it.
  const int kind = SSL_get_error(ssl, rc);
  return (kind == SSL_ERROR_SSL &&
          ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
         (kind == SSL_ERROR_SYSCALL && rc == 0 && ERR_peek_last_error() == 0 && errno == 0);
}

// What an SSL call that returned rc means for plat::WaitingCall; an end without close_notify
// reads as an end, which the caller tells apart (CTlsChannel::EndedWithoutCloseNotify).
long Outcome(SSL* ssl, int rc) {
  // Tested before the switch, where the protocol-error form would fall to the default and be
  // reported as an aborted connection.
  if (UnexpectedEof(ssl, rc)) return 0;
  switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      return plat::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return plat::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      plat::SetLastError(errno != 0 ? plat::WinsockFromErrno(errno) : plat::WSAECONNRESET);
      return plat::SOCKET_ERROR;
    default:
      plat::SetLastError(plat::WSAECONNABORTED);
      return plat::SOCKET_ERROR;
  }
}

// The escaping of high bytes is switched off so that names in UTF-8 stay readable instead of
// turning into \XX codes. The text belongs to the BIO, so it is copied before the BIO is freed.
std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n > 0 ? n : 0));
  BIO_free(bio);
  return text;
}

std::string TimeText(const ASN1_TIME* t) {
  BIO* bio = BIO_new(BIO_s_mem());
  ASN1_TIME_print(bio, t);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n > 0 ? n : 0));
  BIO_free(bio);
  return text;
}

std::string KnownFile(const std::string& folder) {
  return folder + "KnownCertificates.ftp";
}

// One line per host and port: "host<TAB>port<TAB>fingerprint".
struct KnownLine {
  std::string host;
  unsigned port = 0;
  std::string sha256;
};

// A missing file gives an empty list. Lines with fewer than three fields or without a valid
// fingerprint are skipped, and since TrustFingerprint writes back what this returns, they leave
// the file at the next store.
std::vector<KnownLine> ReadKnown(const std::string& folder) {
  std::vector<KnownLine> lines;
  std::ifstream in(KnownFile(folder));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    KnownLine k;
    std::string port;
    if (!std::getline(fields, k.host, '\t') || !std::getline(fields, port, '\t') ||
        !std::getline(fields, k.sha256))
      continue;
    k.port = static_cast<unsigned>(std::strtoul(port.c_str(), nullptr, 10));
    k.sha256 = NormalFingerprint(k.sha256);
    if (!k.sha256.empty()) lines.push_back(std::move(k));
  }
  return lines;
}

}  // namespace

// The match is exact: "require" in lower case gives Auto.
TlsMode TlsModeFromKey(const std::string& key) {
  if (key == "REQUIRE") return TlsMode::Require;
  if (key == "IMPLICIT") return TlsMode::Implicit;
  if (key == "PLAIN") return TlsMode::Plain;
  return TlsMode::Auto;
}

const char* TlsModeKey(TlsMode mode) {
  switch (mode) {
    case TlsMode::Require:
      return "REQUIRE";
    case TlsMode::Implicit:
      return "IMPLICIT";
    case TlsMode::Plain:
      return "PLAIN";
    case TlsMode::Auto:
      break;
  }
  return "AUTO";
}

CTlsChannel::~CTlsChannel() {
  // SSL_set_fd does not pass ownership of the socket, so this leaves it open for the caller to
  // close.
  if (m_ssl != nullptr) SSL_free(m_ssl);
}

std::unique_ptr<CTlsChannel> CTlsChannel::Start(plat::SOCKET s, const std::string& host,
                                                const CTlsChannel* resume, std::string* why) {
  std::unique_ptr<CTlsChannel> ch(new CTlsChannel);
  SSL_CTX* ctx = Context();
  ch->m_ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
  if (ch->m_ssl == nullptr || SSL_set_fd(ch->m_ssl, s) != 1) {
    *why = "TLS Unavailable: " + LastSslError();
    return nullptr;
  }
  SSL* ssl = ch->m_ssl;
  // Room for either address family; only whether the text parses matters, not the bytes.
  in6_addr any{};
  const bool address = ::inet_pton(AF_INET, host.c_str(), &any) == 1 ||
                       ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
  // An address is compared with the certificate's IP entries and is not sent as a server name,
  // which TLS allows for host names only. An empty host leaves the name unchecked.
  if (address) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else if (!host.empty()) {
    SSL_set1_host(ssl, host.c_str());
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  if (resume != nullptr) {
    // get1 takes a reference and SSL_set_session takes its own, so ours is released at once.
    // Without a session to continue, a full handshake follows.
    if (SSL_SESSION* session = SSL_get1_session(resume->m_ssl)) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
  }
  const long r = plat::WaitingCall(s, [ssl] {
    // SSL_get_error also looks at this thread's error queue; an error left by an earlier call
    // would make a mere wait look like a failure.
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc == 1) return 1L;
    const long out = Outcome(ssl, rc);
    // The peer closing during the handshake is a failure, not an end of data.
    if (out == 0) plat::SetLastError(plat::WSAECONNRESET);
    return out == 0 ? static_cast<long>(plat::SOCKET_ERROR) : out;
  });
  if (r != 1) {
    const std::string ssl_why = LastSslError();
    *why = "TLS Handshake Failed: " + (ssl_why.empty() ? std::string("connection ended") : ssl_why);
    return nullptr;
  }
  ch->m_verifyResult = SSL_get_verify_result(ssl);
  // OpenSSL reports X509_V_OK when the peer sent no certificate, which Trusted would take for a
  // good one.
  if (SSL_get0_peer_certificate(ssl) == nullptr) ch->m_verifyResult = X509_V_ERR_UNSPECIFIED;
  return ch;
}

int CTlsChannel::Read(void* buf, std::size_t len, bool peek) {
  const int n = static_cast<int>(std::min<std::size_t>(len, INT_MAX));
  SSL* ssl = m_ssl;
  return static_cast<int>(plat::WaitingCall(SSL_get_fd(ssl), [this, ssl, buf, n, peek] {
    ERR_clear_error();
    errno = 0;
    const int rc = peek ? SSL_peek(ssl, buf, n) : SSL_read(ssl, buf, n);
    if (rc > 0) return static_cast<long>(rc);
    if (UnexpectedEof(ssl, rc)) m_bCutEnd = true;
    return Outcome(ssl, rc);
  }));
}

int CTlsChannel::Write(const void* data, std::size_t len) {
  // SSL_write has no success result for zero bytes, so an empty write is answered here.
  if (len == 0) return 0;
  const int n = static_cast<int>(std::min<std::size_t>(len, INT_MAX));
  SSL* ssl = m_ssl;
  return static_cast<int>(plat::WaitingCall(SSL_get_fd(ssl), [=] {
    ERR_clear_error();
    const int rc = SSL_write(ssl, data, n);
    if (rc > 0) return static_cast<long>(rc);
    const long out = Outcome(ssl, rc);
    // A sender that loops until everything is out, as SendBuffer does, would never finish on 0, so
    // a closed stream becomes an error.
    if (out == 0) plat::SetLastError(plat::WSAESHUTDOWN);
    return out == 0 ? static_cast<long>(plat::SOCKET_ERROR) : out;
  }));
}

void CTlsChannel::Close(bool drain) {
  ERR_clear_error();
  // 0 means our close_notify went out and the peer's has not come yet. At 1 both ends are closed,
  // and below 0 the shutdown did not go through; neither is drained.
  if (SSL_shutdown(m_ssl) == 0 && drain) {
    // And the end of our stream, for a peer that waits for that rather than close_notify.
    plat::Shutdown(SSL_get_fd(m_ssl), SHUT_WR);
    // Read to the peer's end: a socket closed with unread bytes (a session ticket, say) is
    // reset, and a server that sees the reset before the last bytes of an upload drops them.
    char scratch[4096];
    while (Read(scratch, sizeof scratch, false) > 0) {
    }
  }
  ERR_clear_error();
}

bool CTlsChannel::Pending() const {
  // These bytes have already left the socket, so polling it would not show them.
  return SSL_pending(m_ssl) > 0;
}

std::string CTlsChannel::Version() const {
  std::string v = SSL_get_version(m_ssl);  // "TLSv1.3"
  // "TLSv1.3" loses its first four characters and becomes "TLS 1.3"; other names pass unchanged.
  if (v.rfind("TLSv", 0) == 0) v = "TLS " + v.substr(4);
  return v;
}

CertificateInfo CTlsChannel::Certificate() const {
  CertificateInfo info;
  const X509* cert = SSL_get0_peer_certificate(m_ssl);
  // Set before the certificate is looked at, so a peer without one still gets a reason. Host, port
  // and the earlier fingerprint are left for the caller to fill in.
  if (m_verifyResult != 0) info.problem = X509_verify_cert_error_string(m_verifyResult);
  if (cert == nullptr) return info;
  info.subject = NameText(X509_get_subject_name(cert));
  info.issuer = NameText(X509_get_issuer_name(cert));
  info.validFrom = TimeText(X509_get0_notBefore(cert));
  info.validUntil = TimeText(X509_get0_notAfter(cert));
  info.sha256 = SpacedFingerprint(Fingerprint());
  return info;
}

std::string CTlsChannel::Fingerprint() const {
  const X509* cert = SSL_get0_peer_certificate(m_ssl);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xAB gives 'A', then 'B', and the 32 bytes of the digest make 64
    // digits.
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

bool CTlsChannel::SessionReused() const {
  return SSL_session_reused(m_ssl) == 1;
}

std::string NormalFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text) {
    // Skipping '\r' lets a trust file with CRLF line ends be read.
    if (c == ':' || c == ' ' || c == '\t' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : std::string();
}

std::string SpacedFingerprint(const std::string& hex) {
  std::string out;
  // "ABCD" gives "AB" at i = 0 and ":CD" at i = 2; an empty text stays empty.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!out.empty()) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

std::string KnownFingerprint(const std::string& folder, const std::string& host,
                             unsigned short port) {
  for (const KnownLine& k : ReadKnown(folder))
    if (k.host == host && k.port == port) return k.sha256;
  return {};
}

bool TrustFingerprint(const std::string& folder, const std::string& host, unsigned short port,
                      const std::string& sha256) {
  const std::string hex = NormalFingerprint(sha256);
  // A tab or line break in the host would shift the fields or start a second entry when the file
  // is read back.
  if (hex.empty() || host.find_first_of("\t\r\n") != std::string::npos) return false;
  std::ostringstream out;
  // Every entry for this host and port is left out and the new one goes last, so the pair ends up
  // with a single line.
  for (const KnownLine& k : ReadKnown(folder))
    if (!(k.host == host && k.port == port))
      out << k.host << '\t' << k.port << '\t' << k.sha256 << '\n';
  out << host << '\t' << port << '\t' << hex << '\n';
  // Written 0600 from the start: the file says whom this user trusts.
  return plat::WriteFileAtomic(KnownFile(folder), out.str(), 0600, false);
}
