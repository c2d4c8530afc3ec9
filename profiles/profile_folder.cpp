/*
 * Turns stored profiles into rows of the list's profile table, either all at once from the index
 * file or one at a time after a save. Both paths pick the row's image through ProfileImage.
 */
#include "profiles/profile_folder.h"

#include "ftp/session_host.h"

namespace {

// The profile's icon, or the built-in one when its reference names no icon.
int ProfileImage(ITypeIcons& icons, const std::string& iconRef) {
  int image = icons.AddIconRefImage(iconRef);
  return image >= 0 ? image : icons.AddProgramImage(IDI_PROFILE);
}

}  // namespace

int LoadProfileFolder(CListHelper& helper) {
  ITypeIcons& icons = helper.TypeIcons();
  // Cleared before any image is added, since the indexes collected below refer to the refilled
  // lists.
  icons.ClearImages();
  std::vector<PROFILE_ITEM> items = ReadProfileFolder();
  // Parallel vectors: images[i] belongs to entries[i].
  std::vector<FTP_ENTRY> entries;
  std::vector<int> images;
  entries.reserve(items.size());
  images.reserve(items.size());
  for (const PROFILE_ITEM& item : items) {
    entries.push_back(MakeProfileEntry(item.strName));
    images.push_back(ProfileImage(icons, item.strIcon));
  }
  helper.SetRows(ListTable::Profiles, std::move(entries), std::move(images));
  return static_cast<int>(items.size());
}

int AddProfileEntry(const CONN_PROFILE& profile, CListHelper& helper, ISessionHost* host) {
  int image = ProfileImage(helper.TypeIcons(), profile.strIcon);
  // Negative only when the built-in icon failed too.
  if (image < 0) {
    if (host) host->MessageBox("Error Adding Icon to ImageList");
    return -1;
  }
  return helper.AppendRow(ListTable::Profiles, MakeProfileEntry(profile.strName), image);
}
