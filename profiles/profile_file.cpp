#include "profiles/profile_file.h"

#include "ftp/tls.h"

#include <cerrno>
#include <system_error>

#include "app/settings.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/keyring.h"
#include "platform/text.h"

namespace {

bool FlagValue(const std::string& text) {
  return text.find("TRUE") != std::string::npos;
}
const char* FlagText(bool on) {
  return on ? "TRUE" : "FALSE";
}

// A missing key reads as the empty text.
std::string Key(const plat::IniFile& ini, const std::string& section, const char* key) {
  std::string value;
  ini.Get(section, key, &value);
  return value;
}

// The file as it is now; false (with the errno) when it exists but cannot be read, so that a
// save never replaces a file we could not read.
bool LoadForUpdate(const std::string& path, plat::IniFile* ini, int* error) {
  if (ini->Load(path, error)) return true;
  return *error == ENOENT;
}

// What WriteProfile says of a failure.
std::string Cause(int error) {
  return std::generic_category().message(error);
}

std::string LocalDirOrDefault(const std::string& localDir) {
  return localDir.empty() ? ProgramSettings().strDefaultDir : localDir;
}

}  // namespace

bool IsAnonymousUser(const std::string& user) {
  return user.find("anonymous") != std::string::npos;
}

std::string ProfileIndexPath() {
  const std::string& configured = ProgramSettings().strProfileIndex;
  if (!configured.empty()) return configured;
  std::string dir = plat::UserDataDir();
  return dir.empty() ? std::string() : dir + "profiles.ini";
}

namespace {

// What both readers take as it stands: the texts, the firewall flag, the local folder (or the
// default one); *stored receives the PASSWORD text.
CONN_PROFILE ReadCommonKeys(const plat::IniFile& ini, const std::string& name,
                            std::string* stored) {
  CONN_PROFILE p;
  p.strName = name;
  p.strHost = Key(ini, name, "HOST");
  p.strUser = Key(ini, name, "UID");
  p.strIcon = Key(ini, name, "ICON");
  p.strRemoteDir = Key(ini, name, "REMOTEDIR");
  p.strLocalDir = LocalDirOrDefault(Key(ini, name, "LOCALDIR"));
  p.bFirewall = FlagValue(Key(ini, name, "FIREWALL"));
  p.strPasv = DataModeText(Key(ini, name, "PASV"));
  p.strTls = TlsModeText(Key(ini, name, "TLS"));
  p.bTlsSeen = Key(ini, name, "TLSSEEN") == "1";
  *stored = Key(ini, name, "PASSWORD");
  return p;
}

// A profile without host, user or password always asks before connecting.
bool PromptBeforeConnect(const CONN_PROFILE& p, const plat::IniFile& ini) {
  return p.strHost.empty() || p.strUser.empty() || p.strPassword.empty() ||
         FlagValue(Key(ini, p.strName, "PROMPT"));
}

// The section's name as the file writes it: sections match without regard to case, secrets
// by the exact name, so both sides use the file's spelling.
std::string StoredName(const plat::IniFile& ini, const std::string& name) {
  for (std::string& stored : ini.SectionNames())
    if (plat::EqualsNoCase(stored, name)) return stored;
  return name;
}

// Only a section that saved its password can have one in the keyring; the others never make
// the keyring be asked (or started) for nothing.
bool MayHaveSecret(const plat::IniFile& ini, const std::string& section) {
  return FlagValue(Key(ini, section, "SAVPWD"));
}

plat::KeyringKey SecretKey(const std::string& profile, const CONN_PROFILE& p) {
  return plat::KeyringKey{profile, p.strHost, p.strUser};
}

// The password of a section that saved one but keeps it out of the file: the keyring's, or
// empty (so that the profile asks) when it has none or cannot be asked.
std::string KeyringPassword(const plat::IniFile& ini, const CONN_PROFILE& p, std::string* note) {
  if (!MayHaveSecret(ini, p.strName)) return std::string();
  const std::string profile = StoredName(ini, p.strName);
  std::string secret;
  std::string why;
  if (plat::KeyringLookup(SecretKey(profile, p), &secret, &why) ==
          plat::KeyringResult::kUnavailable &&
      note != nullptr)
    *note = "The saved password of \"" + profile + "\" could not be read: " + why + ".";
  return secret;
}

}  // namespace

CONN_PROFILE ReadProfile(const std::string& name, std::string* note) {
  plat::IniFile ini;
  ini.Load(ProfileIndexPath());
  std::string stored;
  CONN_PROFILE p = ReadCommonKeys(ini, name, &stored);
  p.bAnonymous = IsAnonymousUser(p.strUser);
  p.bSavePassword = FlagValue(Key(ini, name, "SAVPWD"));
  if (p.bAnonymous)
    p.strPassword = stored;
  else if (!stored.empty())
    p.strPassword = DecodePassword(p.strUser, stored);  // saved before the keyring kept it
  else
    p.strPassword = KeyringPassword(ini, p, note);
  p.bPrompt = PromptBeforeConnect(p, ini);
  return p;
}

CONN_PROFILE ReadProfileForConnect(const std::string& name, std::string* note) {
  plat::IniFile ini;
  ini.Load(ProfileIndexPath());
  std::string stored;
  CONN_PROFILE p = ReadCommonKeys(ini, name, &stored);
  // The anonymous password is the current e-mail address, not what was stored.
  p.bAnonymous = IsAnonymousUser(p.strUser);
  if (p.bAnonymous) {
    p.strPassword = ProgramSettings().strEmail;
    p.bSavePassword = !stored.empty();
  } else if (!stored.empty()) {
    p.strPassword = DecodePassword(p.strUser, stored);
    p.bSavePassword = true;
  } else {
    p.strPassword = KeyringPassword(ini, p, note);
    p.bSavePassword = !p.strPassword.empty();
  }
  p.bPrompt = PromptBeforeConnect(p, ini);
  return p;
}

namespace {

// Where a save puts the password.
enum class PasswordPlace { kNone, kFile, kKeyring };

// Sets the profile's keys in the file's order; false when a text would break the file.
bool SetKeys(plat::IniFile& ini, const CONN_PROFILE& profile, PasswordPlace place) {
  const std::string& s = profile.strName;
  bool ok = ini.Set(s, "HOST", profile.strHost) && ini.Set(s, "UID", profile.strUser) &&
            ini.Set(s, "REMOTEDIR", profile.strRemoteDir) &&
            ini.Set(s, "LOCALDIR", profile.strLocalDir) &&
            ini.Set(s, "PROMPT", FlagText(profile.bPrompt));
  if (ok && place == PasswordPlace::kFile) {
    std::string stored = IsAnonymousUser(profile.strUser)
                             ? profile.strPassword
                             : EncodePassword(profile.strUser, profile.strPassword);
    ok = ini.Set(s, "PASSWORD", stored) && ini.Set(s, "SAVPWD", "TRUE");
  } else if (ok) {
    ok = ini.RemoveKey(s, "PASSWORD") &&
         ini.Set(s, "SAVPWD", FlagText(place == PasswordPlace::kKeyring));
  }
  ok = ok && ini.Set(s, "FIREWALL", FlagText(profile.bFirewall)) &&
       ini.Set(s, "ICON", profile.strIcon);
  // "AUTO" is what a missing key means: profiles that never chose keep their old keys.
  const std::string pasv = DataModeText(profile.strPasv);
  const std::string tls = TlsModeText(profile.strTls);
  return ok && (pasv == "AUTO" ? ini.RemoveKey(s, "PASV") : ini.Set(s, "PASV", pasv)) &&
         (tls == "AUTO" ? ini.RemoveKey(s, "TLS") : ini.Set(s, "TLS", tls));
}

// Puts the password of profile (saved as section) into the keyring; false when the keyring
// cannot take it, with *why saying so. An empty password is no secret: the keyring then only
// forgets an older one.
bool KeepInKeyring(const std::string& section, const CONN_PROFILE& profile, std::string* why) {
  const plat::KeyringKey key = SecretKey(section, profile);
  if (profile.strPassword.empty())
    return plat::KeyringClear(key, why) != plat::KeyringResult::kUnavailable;
  const std::string label =
      "Ferrow: " + section + " (" + profile.strUser + "@" + profile.strHost + ")";
  return plat::KeyringStore(key, label, profile.strPassword, why) == plat::KeyringResult::kOk;
}

}  // namespace

int WriteProfile(const CONN_PROFILE& profile, std::string* why, std::string* note) {
  std::string unused;
  std::string& cause = why != nullptr ? *why : unused;
  const std::string path = ProfileIndexPath();
  if (path.empty()) {
    cause = "there is no folder for the profile file";
    return 0;
  }
  plat::IniFile ini;
  int error = 0;
  if (!LoadForUpdate(path, &ini, &error)) {
    cause = Cause(error);
    return 0;
  }
  // Nothing reaches the disk or the keyring unless every key can be set.
  plat::IniFile trial = ini;
  if (!SetKeys(trial, profile, PasswordPlace::kNone)) {
    cause = "its texts cannot hold line breaks, and its name cannot hold \"]\"";
    return 0;
  }
  const std::string section = StoredName(trial, profile.strName);
  const std::string oldHost = Key(ini, section, "HOST");
  const std::string oldUser = Key(ini, section, "UID");
  const bool hadSecret = MayHaveSecret(ini, section);

  PasswordPlace place = profile.bSavePassword ? PasswordPlace::kFile : PasswordPlace::kNone;
  // The anonymous password is the e-mail address, no secret: it stays in the file.
  if (profile.bSavePassword && !IsAnonymousUser(profile.strUser)) {
    std::string whyNot;
    if (KeepInKeyring(section, profile, &whyNot))
      place = PasswordPlace::kKeyring;
    else if (note != nullptr)
      *note = "The password of \"" + section + "\" is kept in the profile file: " + whyNot + ".";
  }
  SetKeys(ini, profile, place);
  if (!ini.Save(path, &error)) {
    cause = Cause(error);
    return 0;
  }
  // Secrets this save made stale: all of the profile's when the keyring no longer holds its
  // password, else one kept for an earlier host or user.
  if (!hadSecret) return 1;
  if (place != PasswordPlace::kKeyring)
    plat::KeyringClearProfile(section);
  else if (oldHost != profile.strHost || oldUser != profile.strUser)
    plat::KeyringClear(plat::KeyringKey{section, oldHost, oldUser});
  return 1;
}

int WriteRenamedProfile(const std::string& oldName, const CONN_PROFILE& profile, std::string* why,
                        std::string* note) {
  plat::IniFile before;
  before.Load(ProfileIndexPath());
  const std::string oldSection = StoredName(before, oldName);
  if (WriteProfile(profile, why, note) != 1) return 0;
  // The password goes with the new name; the old section stays, and asks for one.
  if (!plat::EqualsNoCase(oldSection, profile.strName) && MayHaveSecret(before, oldSection))
    plat::KeyringClearProfile(oldSection);
  return 1;
}

std::string DataModeText(const std::string& stored) {
  return stored == "ACTIVE" || stored == "PASSIVE" ? stored : "AUTO";
}

std::string TlsModeText(const std::string& stored) {
  return TlsModeKey(TlsModeFromKey(stored));
}

namespace {

// One key of a saved profile, the rest untouched; a profile that is gone is not made again.
int WriteProfileKey(const std::string& name, const char* key, const std::string& value) {
  const std::string path = ProfileIndexPath();
  plat::IniFile ini;
  if (path.empty() || !ini.Load(path)) return 0;
  std::string unused;
  if (!ini.Get(name, "HOST", &unused)) return 0;
  if (!ini.Set(name, key, value)) return 0;
  return ini.Save(path) ? 1 : 0;
}

}  // namespace

int WriteProfileDataMode(const std::string& name, const std::string& mode) {
  return WriteProfileKey(name, "PASV", DataModeText(mode));
}

int WriteProfileTlsSeen(const std::string& name) {
  return WriteProfileKey(name, "TLSSEEN", "1");
}

std::function<void(DataMode)> KeepDataModeInProfile(const std::string& name) {
  return [name](DataMode mode) { WriteProfileDataMode(name, DataModeKey(mode)); };
}

std::function<void()> KeepTlsSeenInProfile(const std::string& name) {
  return [name] { WriteProfileTlsSeen(name); };
}

ConnectionOptions StoredConnectionOptions(const std::string& host, const std::string& user,
                                          const std::string& password, bool firewall,
                                          const std::string& pasvKey, const std::string& tlsKey) {
  ConnectionOptions options;
  options.host = host;
  options.user = user;
  options.password = password;
  options.useGateway = firewall;
  options.dataMode = pasvKey;
  options.tls = TlsModeFromKey(tlsKey);
  return options;
}

ConnectionOptions ProfileConnectionOptions(const CONN_PROFILE& profile, const std::string& name) {
  ConnectionOptions options =
      StoredConnectionOptions(profile.strHost, profile.strUser, profile.strPassword,
                              profile.bFirewall, profile.strPasv, profile.strTls);
  options.keepDataMode = KeepDataModeInProfile(name);
  options.tlsSeen = profile.bTlsSeen;
  options.keepTlsSeen = KeepTlsSeenInProfile(name);
  return options;
}

int DeleteProfile(const std::string& name) {
  const std::string path = ProfileIndexPath();
  if (path.empty() || !plat::FileExists(path)) return 1;
  plat::IniFile ini;
  if (!ini.Load(path)) return 0;
  const std::string section = StoredName(ini, name);
  const bool hadSecret = MayHaveSecret(ini, section);
  if (!ini.RemoveSection(name)) return 0;
  if (!ini.Save(path)) return 0;
  if (hadSecret) plat::KeyringClearProfile(section);
  return 1;
}

std::vector<PROFILE_ITEM> ReadProfileFolder() {
  std::vector<PROFILE_ITEM> items;
  plat::IniFile ini;
  if (!ini.Load(ProfileIndexPath())) return items;
  for (std::string& name : ini.SectionNames()) {
    if (!name.empty() && name[0] == '_') continue;
    PROFILE_ITEM item;
    item.strIcon = Key(ini, name, "ICON");
    item.strName = std::move(name);
    items.push_back(std::move(item));
  }
  return items;
}

FTP_ENTRY MakeProfileEntry(const std::string& name) {
  FTP_ENTRY e;
  e.szName = name;
  e.szTypeName = kProfileTypeName;
  e.szDate = "----";
  e.szPerms = "----------";
  return e;
}
