// The desktop keyring: a Secret Service on the session bus (GNOME Keyring, KeePassXC, KWallet),
// reached through libsecret. Ferrow keeps the passwords of saved profiles there under a schema
// of its own, "com.zelvane.Ferrow.Password", with the attributes "profile", "host" and "user".
//
// Every call is bounded in time and never asks the user anything: a keyring that is absent,
// locked or too slow to answer reads as unavailable, with *why saying which in words that
// follow a colon. After a call that ran out of time the keyring counts as unavailable for a
// minute, so a hung daemon stalls one call rather than every profile read.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Which secret: a profile's password on one host for one user.
struct KeyringKey {
  std::string profile;
  std::string host;
  std::string user;
};

enum class KeyringResult {
  kOk,
  kNotFound,     // the keyring answered and holds no such secret
  kUnavailable,  // absent, locked, timed out or failed: *why says which
};

// Stores (or replaces) the secret of key, labelled for the desktop's keyring manager.
KeyringResult KeyringStore(const KeyringKey& key, std::string_view label, std::string_view secret,
                           std::string* why = nullptr);
// Finds the secret of key without unlocking anything.
KeyringResult KeyringLookup(const KeyringKey& key, std::string* secret, std::string* why = nullptr);
// Removes the secret of key; kOk also when there was none.
KeyringResult KeyringClear(const KeyringKey& key, std::string* why = nullptr);
// Removes every secret of the profile, whatever its host and user; kOk also when there was none.
KeyringResult KeyringClearProfile(const std::string& profile, std::string* why = nullptr);

}  // namespace plat
