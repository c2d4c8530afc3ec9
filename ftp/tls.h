// TLS (OpenSSL 3) over the engine's own non-blocking sockets: every wait inside a handshake,
// read or write is a plat::WaitingCall, so the pump, Cancel and the time limit work as on a
// plain socket. Certificates are checked against the system's trust store and the host name;
// fingerprints the user chose to trust live in a 0600 file of Ferrow's data folder.
#pragma once

#include <memory>
#include <string>

#include "ftp/session_host.h"
#include "platform/socket.h"

struct ssl_st;
struct ssl_session_st;

// What the user chose for a connection: a profile's "TLS" key.
enum class TlsMode { Auto, Require, Implicit, Plain };
TlsMode TlsModeFromKey(const std::string& key);  // "REQUIRE", "IMPLICIT", "PLAIN"; else Auto
const char* TlsModeKey(TlsMode mode);            // "AUTO", "REQUIRE", "IMPLICIT", "PLAIN"

class CTlsChannel {
 public:
  ~CTlsChannel();
  CTlsChannel(const CTlsChannel&) = delete;
  CTlsChannel& operator=(const CTlsChannel&) = delete;

  // The client handshake on s. host is what the certificate must name (a name or an address);
  // resume, when given, is the session of the control connection that a data connection
  // continues. nullptr with *why set when the handshake fails.
  static std::unique_ptr<CTlsChannel> Start(plat::SOCKET s, const std::string& host,
                                            const CTlsChannel* resume, std::string* why);

  // As plat::Recv and plat::Send (peek and urgent flags aside: urgent data has no place in
  // TLS). 0 at the end of the stream.
  int Read(void* buf, std::size_t len, bool peek);
  int Write(const void* data, std::size_t len);
  // Sends close_notify and, with drain, reads what the peer still sends until its end (within
  // the time limit); the socket stays the caller's.
  void Close(bool drain);

  // True when the chain and the name checked out against the system's trust store.
  bool Trusted() const { return m_verifyResult == 0; }
  CertificateInfo Certificate() const;
  // The peer certificate's SHA-256 as 64 hex digits, empty without one; and whether the
  // handshake resumed the session it was given.
  std::string Fingerprint() const;
  bool SessionReused() const;
  // "TLS 1.3", as the status bar shows it.
  std::string Version() const;
  // Bytes already decrypted and waiting to be read.
  bool Pending() const;
  // The stream ended (Read gave 0) without the peer's close_notify: it may have been cut.
  bool EndedWithoutCloseNotify() const { return m_bCutEnd; }

 private:
  CTlsChannel() = default;
  ssl_st* m_ssl = nullptr;
  long m_verifyResult = -1;
  bool m_bCutEnd = false;
};

// SHA-256 fingerprints as 64 upper-case hex digits; a typed one may have colons and any case.
// Empty when the text is no fingerprint.
std::string NormalFingerprint(const std::string& text);
// "AB:CD:...", the form the dialog and the messages show.
std::string SpacedFingerprint(const std::string& hex);

// The trusted fingerprint stored for host and port, empty when none. The file is
// folder + "KnownCertificates.ftp".
std::string KnownFingerprint(const std::string& folder, const std::string& host,
                             unsigned short port);
// Stores (or replaces) it; false when the file cannot be written.
bool TrustFingerprint(const std::string& folder, const std::string& host, unsigned short port,
                      const std::string& sha256);
