// ferrow-setup: what an installer does for Ferrow. It creates the registry keys the program
// reads and writes (the program itself never creates keys), gives the installation values a
// first value where they have none, and puts the extension table into the program folder.
// Running it again changes nothing that is already set.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "profiles/profile_file.h"

namespace {

using plat::RegistryRoot;

constexpr const char* kDemoProfile = "Local demo";

bool SetIfMissing(RegistryRoot root, const char* key, const char* name, const std::string& value) {
  std::string existing;
  if (plat::TheRegistry().GetValue(root, key, name, &existing)) return true;
  return plat::TheRegistry().SetValue(root, key, name, value);
}

std::string InstalledExtensionTable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path table =
      exe.parent_path().parent_path() / "share/ferrow/Extension.ftp";
  return std::filesystem::is_regular_file(table, ec) ? table.string() : std::string();
}

// The "Local demo" profile for the demo server the run command starts. Its host follows the
// server's port each time; whatever else the user changed in it stays.
bool AddDemoProfile(const std::string& profileIndex, const std::string& host) {
  ProgramSettings().strProfileIndex = profileIndex;
  CONN_PROFILE profile = ReadProfile(kDemoProfile);
  const bool fresh = profile.strHost.empty() && profile.strUser.empty();
  profile.strName = kDemoProfile;
  profile.strHost = host;
  if (fresh) {
    profile.strUser = "anonymous";
    profile.bAnonymous = true;
    profile.strRemoteDir = "/";
    profile.strIcon = kNewProfileIcon;
    profile.bPrompt = false;
  }
  return WriteProfile(profile) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  // ferrow-setup [EXTENSION_TABLE] [--demo HOST:PORT]
  // The caller may name the extension table; an installed setup takes the one installed
  // beside it (PREFIX/share/ferrow/), and a setup run from the build tree has none to take.
  std::string extensionTable;
  std::string demoHost;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--demo" && i + 1 < argc)
      demoHost = argv[++i];
    else if (extensionTable.empty())
      extensionTable = arg;
  }
  if (extensionTable.empty()) extensionTable = InstalledExtensionTable();

  plat::Registry& reg = plat::TheRegistry();
  bool ok = true;
  for (const char* key : {kUserKey, kHistoryKey})
    ok &= reg.CreateKey(RegistryRoot::CurrentUser, key);
  for (const char* key : {kAppPathsKey, kMachineKey})
    ok &= reg.CreateKey(RegistryRoot::LocalMachine, key);

  const std::string programDir = plat::UserDataDir();  // ends with '/'
  std::string downloads = plat::HomeDir() + "/Downloads";
  if (!plat::DirExists(downloads)) downloads = plat::HomeDir();
  ok &= SetIfMissing(RegistryRoot::LocalMachine, kAppPathsKey, "Path", programDir);
  ok &= SetIfMissing(RegistryRoot::LocalMachine, kMachineKey, "INI File",
                     programDir + "profiles.ini");
  ok &= SetIfMissing(RegistryRoot::LocalMachine, kMachineKey, "DEFDWNDIR", downloads);
  ok &= SetIfMissing(RegistryRoot::LocalMachine, kMachineKey, "FTPTitle", "Ferrow");
  // Anonymous logins (the demo server's too) send it as their password; with none set, the
  // login would ask for one.
  ok &= SetIfMissing(RegistryRoot::CurrentUser, kUserKey, "EMAIL", "anonymous@");
  ok &= plat::MakeDirs(programDir);

  // Read the program folder back: an earlier setup may have named another one.
  std::string folder = programDir;
  reg.GetValue(RegistryRoot::LocalMachine, kAppPathsKey, "Path", &folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string table;
  if (!extensionTable.empty() && !plat::FileExists(folder + "Extension.ftp")) {
    if (plat::ReadWholeFile(extensionTable, &table))
      ok &= plat::WriteFileAtomic(folder + "Extension.ftp", table, 0644);
    else
      ok = false;
  }

  if (!demoHost.empty()) {
    std::string index = programDir + "profiles.ini";
    reg.GetValue(RegistryRoot::LocalMachine, kMachineKey, "INI File", &index);
    ok &= AddDemoProfile(index, demoHost);
  }

  std::printf("Ferrow setup: registry in %s, program folder %s\n",
              reg.FilePath(RegistryRoot::CurrentUser).c_str(), folder.c_str());
  if (!ok) std::fprintf(stderr, "Ferrow setup: some settings could not be written\n");
  return ok ? 0 : 1;
}
