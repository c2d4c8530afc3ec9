// ConnectionOptions: everything a connection sequence needs to reach a server and log in, as
// one value. Callers build it from what they store (a profile, Open Connection, a link, the
// batch's key); an extra session of a parallel transfer copies its main session's
// (CFtpSession::ExtraSessionOptions), so that no setting of the first connection is missing on
// the second.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"
#include "ftp/data_connection.h"
#include "ftp/tls.h"

struct ConnectionOptions {
  std::string host;  // "name", "name:port", "[v6]:port", as a profile's host field has it
  std::string user;
  std::string password;  // empty: the login asks for one
  // Through the firewall gateway, with these gateway settings; nullopt: those of the user
  // key, loaded when the sequence starts.
  bool useGateway = false;
  std::optional<FIREWALL_SETTINGS> gateway;
  // Data connections: a profile's "PASV" text ("AUTO" or empty = the Preferences setting,
  // "ACTIVE", "PASSIVE"), and what keeps a mode a fallback found (empty: nothing does).
  std::string dataMode = "AUTO";
  std::function<void(DataMode)> keepDataMode;
  // Encryption. Until a caller chooses, a session speaks as it always did: in clear.
  TlsMode tls = TlsMode::Plain;
  bool tlsSeen = false;               // "TLSSEEN": never on in clear without asking
  std::function<void()> keepTlsSeen;  // keeps the first TLS session in mind (empty: nothing)
  std::string pinnedSha256;           // trusted besides the stored ones (any typed form)
  // A certificate nobody vouched for (and that replaces none trusted before) is taken
  // without asking, encrypted but unverified: the batch's "TLS if available".
  bool takeUntrusted = false;
  // The settings the session works with; nullopt: the program's records (a session on another
  // thread gets a snapshot, as the window may change the records).
  std::optional<PROGRAM_SETTINGS> settings;
};
