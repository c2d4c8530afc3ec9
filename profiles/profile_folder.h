// The profile folder: the list's profile table filled from the profile index file, one row per
// profile with the profile's own icon (or the built-in profile icon when its reference names
// none).
#pragma once

#include "listing/list_helper.h"
#include "profiles/profile_file.h"

class ISessionHost;

// Empties both image lists and replaces the profile table in one reset with the profiles of the
// file, in file order. Returns the number of profiles; 0 when the file is missing.
int LoadProfileFolder(CListHelper& helper = TheListHelper());

// Appends the row of a profile that has just been written, without reading the file. The row
// gets the profile's icon, or the built-in profile icon when the reference names none. When no
// image can be added at all, "Error Adding Icon to ImageList" is shown (through host, when
// given) and no row is added. Returns the row, or -1.
int AddProfileEntry(const CONN_PROFILE& profile, CListHelper& helper = TheListHelper(),
                    ISessionHost* host = nullptr);
