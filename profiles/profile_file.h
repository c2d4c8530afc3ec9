// Connection profiles: the profile index file (one INI section per profile), the record that
// holds one profile in memory, and the anonymous-login test.
//
// The file is the only store of profiles; every call reads it again and every write goes
// through one atomic save, so a failed write leaves the file as it was. Every save leaves the
// file with mode 0600 because it can hold passwords.
//
// Saved passwords go to the desktop keyring (platform/keyring.h) when one is running and
// unlocked: the section then has "SAVPWD" = "TRUE" and no "PASSWORD", and the secret is found
// by the section's name, host and user. Without a keyring the password is encoded into
// "PASSWORD" as before, and a section that still holds one is read from it; the next save with
// a keyring moves it there. The anonymous password (the e-mail address) is no secret and stays
// in the file. Where the keyring could not serve, *note (when given) receives a status text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftp/connection_options.h"
#include "ftp/data_connection.h"
#include "listing/ftp_entry.h"

struct CONN_PROFILE {
  std::string strName;
  std::string strHost;
  std::string strUser;
  std::string strPassword;  // in clear
  std::string strRemoteDir;
  std::string strLocalDir;
  bool bAnonymous = false;
  bool bSavePassword = false;
  bool bPrompt = false;
  std::string strIcon;
  bool bFirewall = false;
  std::string strPasv = "AUTO";  // data connections: "AUTO" (the Preferences), "ACTIVE", "PASSIVE"
  std::string strTls = "AUTO";   // encryption: "AUTO", "REQUIRE", "IMPLICIT", "PLAIN"
  bool bTlsSeen = false;         // "TLSSEEN": it has connected with TLS

  bool operator==(const CONN_PROFILE&) const = default;
};

// Icon reference of a new profile: the first icon of the program.
inline constexpr const char* kNewProfileIcon = "Ferrow.exe,0";
// Type text of a profile item in the list.
inline constexpr const char* kProfileTypeName = "Connection Profile";

// True when the user id contains "anonymous" (case-sensitive). The one test of anonymity.
bool IsAnonymousUser(const std::string& user);

// The profile index file: the setting strProfileIndex, or profiles.ini in Ferrow's per-user
// data folder when the settings name none.
std::string ProfileIndexPath();

// For editing: the stored flags as they are (prompt forced on when host, user or password is
// empty), the password decoded.
CONN_PROFILE ReadProfile(const std::string& name, std::string* note = nullptr);
// For opening: an anonymous user logs in with the current e-mail setting; SAVPWD is ignored
// and bSavePassword tells whether a password is stored.
CONN_PROFILE ReadProfileForConnect(const std::string& name, std::string* note = nullptr);

// Writes the profile's keys into its section (HOST, UID, REMOTEDIR, LOCALDIR, PROMPT,
// PASSWORD, SAVPWD, FIREWALL, ICON); other keys of the section stay. Without "Save Password"
// the PASSWORD key is removed. 1 when saved, 0 when nothing was written (the file cannot be
// read or written, or a text would break the file's format such as a line break or a name
// with ']'); *why (when given) then says which, as a clause that follows a colon.
int WriteProfile(const CONN_PROFILE& profile, std::string* why = nullptr,
                 std::string* note = nullptr);
// The save of a profile whose name was changed in its Properties sheet: written under the new
// name with WriteProfile; the section of the old name stays, but its keyring secret is
// dropped (the password went with the new name).
int WriteRenamedProfile(const std::string& oldName, const CONN_PROFILE& profile,
                        std::string* why = nullptr, std::string* note = nullptr);
// A "TLS" text as stored: "REQUIRE", "IMPLICIT" or "PLAIN", anything else "AUTO".
std::string TlsModeText(const std::string& stored);
// A "PASV" text as stored: "ACTIVE" or "PASSIVE", anything else "AUTO".
std::string DataModeText(const std::string& stored);
// Sets only the profile's "PASV" key (the mode a fallback found); 1 when saved. A profile that
// is gone is not made again.
int WriteProfileDataMode(const std::string& name, const std::string& mode);
// Sets only the profile's "TLSSEEN" key: it has spoken TLS, and never goes on in clear without
// asking. 1 when saved.
int WriteProfileTlsSeen(const std::string& name);
// What a session is given to keep a found data mode in the profile of that name (see
// ConnectionOptions::keepDataMode).
std::function<void(DataMode)> KeepDataModeInProfile(const std::string& name);
// What a session is given to keep the profile's first TLS session in mind (see
// ConnectionOptions::keepTlsSeen).
std::function<void()> KeepTlsSeenInProfile(const std::string& name);
// A connection's options from the texts a profile or Open Connection stores (host field,
// "PASV" and "TLS" keys), nothing learned kept anywhere.
ConnectionOptions StoredConnectionOptions(const std::string& host, const std::string& user,
                                          const std::string& password, bool firewall,
                                          const std::string& pasvKey, const std::string& tlsKey);
// How a connection to the profile of that name goes, from its record: host, user, password,
// gateway, data mode, encryption, and what keeps what the connection learns in the profile.
ConnectionOptions ProfileConnectionOptions(const CONN_PROFILE& profile, const std::string& name);
// Removes the section with all its keys, and its password from the keyring; 1 when it is gone.
int DeleteProfile(const std::string& name);

// One item of the profile folder: the section name and its ICON reference.
struct PROFILE_ITEM {
  std::string strName;
  std::string strIcon;
  bool operator==(const PROFILE_ITEM&) const = default;
};
// The profiles of the folder in file order: every section whose name does not begin with "_".
// Empty when the file is missing or cannot be read.
std::vector<PROFILE_ITEM> ReadProfileFolder();

// The list entry of a profile: name, type "Connection Profile", date "----", permissions
// "----------", the other columns empty.
FTP_ENTRY MakeProfileEntry(const std::string& name);
