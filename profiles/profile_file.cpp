#include "profiles/profile_file.h"

#include <cerrno>
#include <system_error>

#include "app/settings.h"
#include "platform/files.h"
#include "platform/inifile.h"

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
  *stored = Key(ini, name, "PASSWORD");
  return p;
}

// A profile without host, user or password always asks before connecting.
bool PromptBeforeConnect(const CONN_PROFILE& p, const plat::IniFile& ini) {
  return p.strHost.empty() || p.strUser.empty() || p.strPassword.empty() ||
         FlagValue(Key(ini, p.strName, "PROMPT"));
}

std::string DecodeStored(const std::string& user, const std::string& stored) {
  return stored.empty() ? std::string() : DecodePassword(user, stored);
}

}  // namespace

CONN_PROFILE ReadProfile(const std::string& name) {
  plat::IniFile ini;
  ini.Load(ProfileIndexPath());
  std::string stored;
  CONN_PROFILE p = ReadCommonKeys(ini, name, &stored);
  p.bAnonymous = IsAnonymousUser(p.strUser);
  p.bSavePassword = FlagValue(Key(ini, name, "SAVPWD"));
  p.strPassword = p.bAnonymous ? stored : DecodeStored(p.strUser, stored);
  p.bPrompt = PromptBeforeConnect(p, ini);
  return p;
}

CONN_PROFILE ReadProfileForConnect(const std::string& name) {
  plat::IniFile ini;
  ini.Load(ProfileIndexPath());
  std::string stored;
  CONN_PROFILE p = ReadCommonKeys(ini, name, &stored);
  // The anonymous password is the current e-mail address, not what was stored.
  p.bAnonymous = IsAnonymousUser(p.strUser);
  p.strPassword = p.bAnonymous ? ProgramSettings().strEmail : DecodeStored(p.strUser, stored);
  p.bSavePassword = !stored.empty();
  p.bPrompt = PromptBeforeConnect(p, ini);
  return p;
}

int WriteProfile(const CONN_PROFILE& profile, std::string* why) {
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
  const std::string& s = profile.strName;
  bool ok = ini.Set(s, "HOST", profile.strHost) && ini.Set(s, "UID", profile.strUser) &&
            ini.Set(s, "REMOTEDIR", profile.strRemoteDir) &&
            ini.Set(s, "LOCALDIR", profile.strLocalDir) &&
            ini.Set(s, "PROMPT", FlagText(profile.bPrompt));
  if (ok && profile.bSavePassword) {
    std::string stored = IsAnonymousUser(profile.strUser)
                             ? profile.strPassword
                             : EncodePassword(profile.strUser, profile.strPassword);
    ok = ini.Set(s, "PASSWORD", stored) && ini.Set(s, "SAVPWD", "TRUE");
  } else if (ok) {
    ok = ini.RemoveKey(s, "PASSWORD") && ini.Set(s, "SAVPWD", "FALSE");
  }
  ok = ok && ini.Set(s, "FIREWALL", FlagText(profile.bFirewall)) &&
       ini.Set(s, "ICON", profile.strIcon);
  // "AUTO" is what a missing key means: profiles that never chose keep their old keys.
  const std::string pasv = DataModeText(profile.strPasv);
  ok = ok && (pasv == "AUTO" ? ini.RemoveKey(s, "PASV") : ini.Set(s, "PASV", pasv));
  // Nothing reaches the disk unless every key could be set.
  if (!ok) {
    cause = "its texts cannot hold line breaks, and its name cannot hold \"]\"";
    return 0;
  }
  if (!ini.Save(path, &error)) {
    cause = Cause(error);
    return 0;
  }
  return 1;
}

std::string DataModeText(const std::string& stored) {
  return stored == "ACTIVE" || stored == "PASSIVE" ? stored : "AUTO";
}

int WriteProfileDataMode(const std::string& name, const std::string& mode) {
  const std::string path = ProfileIndexPath();
  plat::IniFile ini;
  if (path.empty() || !ini.Load(path)) return 0;
  std::string unused;
  if (!ini.Get(name, "HOST", &unused)) return 0;
  if (!ini.Set(name, "PASV", DataModeText(mode))) return 0;
  return ini.Save(path) ? 1 : 0;
}

int DeleteProfile(const std::string& name) {
  const std::string path = ProfileIndexPath();
  if (path.empty() || !plat::FileExists(path)) return 1;
  plat::IniFile ini;
  if (!ini.Load(path)) return 0;
  if (!ini.RemoveSection(name)) return 0;
  return ini.Save(path) ? 1 : 0;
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
