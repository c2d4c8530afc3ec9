// File properties and permissions of remote items: the "General" page for one item and the
// "Permissions" page for any number of them. Changes go to the server as SITE CHMOD
// (CFtpSession::ChangeMode) with the mode as three octal digits; the Permissions column of
// the items the server changed is rewritten in the list.
#pragma once

#include <string>
#include <vector>

class CFileProperty;
class CFtpSession;
class CPermDlg;
class CListHelper;
class QWidget;

// Rows are indexes of the list helper's remote table, in the list's index order.

// "Pr&operties" on one item: the sheet "<name>-Properties" with the "General" page.
int ShowFileProperties(QWidget* parent, CFtpSession& session, CListHelper& helper, int row);
// The sheet with the "Permissions" page; its change goes to every row given.
int ShowPermissions(QWidget* parent, CFtpSession& session, CListHelper& helper,
                    const std::vector<int>& rows, const std::string& caption,
                    const std::string& name);

// Command "Pr&operties" (32790) while connected: one selected row opens the file properties,
// none or several "Change Permission:" with an empty name.
int RunProperties(QWidget* parent, CFtpSession& session, CListHelper& helper,
                  const std::vector<int>& rows);
// Command "&Permissions (CHMOD)" (163) while connected: caption "<first name> Permissions"
// with that name (" Permissions" and no name when nothing is selected).
int RunPermissions(QWidget* parent, CFtpSession& session, CListHelper& helper,
                   const std::vector<int>& rows);

// Nine permission bits: owner, group, other, each read, write, execute; and the setuid (4),
// setgid (2) and sticky (1) bits, which no box shows but every change keeps.
struct PERMISSION_BITS {
  bool b[9] = {};
  int special = 0;
  bool operator==(const PERMISSION_BITS&) const = default;
};
// The listed permission text (positions 2 to 10): r, w, x set their bit; s or S in an owner or
// group execute place and t or T in the other one set setuid, setgid or sticky, the lower-case
// letter with the execute bit. Any other letter leaves a bit clear.
PERMISSION_BITS ParsePermissionBits(const std::string& perms);
// Decimal text of special*1000 + owner*100 + group*10 + other ("755", "44", "0", "4755").
// SITE CHMOD gets it padded to three digits ("044", "000").
std::string PermissionModeText(const PERMISSION_BITS& bits);
// "d" for a type containing "Folder", else "-", then rwx of the three groups, with s, S, t, T
// where the special bits are.
std::string PermissionString(const PERMISSION_BITS& bits, const std::string& type);

// The apply steps of the two pages (OK and Apply of the sheet). A page whose boxes were never
// clicked sends nothing and gives 0. The General page sends the mode for its item, rewrites
// the item's Permissions on success and otherwise shows the error and puts the boxes back as
// they were read; 1 when changed. The Permissions page sends the boxes' mode to each row in
// turn, with that row's own listed special bits, asking with "CHMOD Error:" whether to go on
// after a refusal; the number of rows changed.
int ApplyFileProperty(CFileProperty& page, CFtpSession& session, CListHelper& helper, int row);
int ApplyPermissions(CPermDlg& page, CFtpSession& session, CListHelper& helper,
                     const std::vector<int>& rows);
