/*
 * Turns listed permission text into bits, lets a sheet page edit them and sends the result to the
 * server. RunProperties and RunPermissions choose the page, RunPermSheet shows it modally, and OK
 * or Apply calls the page's apply step. That step builds the mode text, calls ChangeMode and, when
 * the result is 2, rewrites the row in the list. Rows are plain indexes into a list that can
 * change while ChangeMode runs, so they are checked before use.
 */
#include "dialogs/properties.h"

#include <functional>

#include "dialogs/message_box.h"
#include "dialogs/properties_pages.h"
#include "dialogs/properties_sheet.h"
#include "ftp/ftp_session.h"
#include "listing/list_helper.h"

namespace {

// Indexed by i % 3, the place within a group; the two tables below are indexed by i / 3, the
// group.
constexpr char kLetters[] = {'r', 'w', 'x'};
// The letter of a special bit in each group's execute place, lower case with execute.
constexpr char kSpecialLetter[] = {'s', 's', 't'};
constexpr int kSpecialBit[] = {4, 2, 1};

// Works for lower-case ASCII letters alone; the callers pass 's' and 't'.
char Upper(char c) {
  return static_cast<char>(c - 'a' + 'A');
}

}  // namespace

// Reads from position 1, past the type letter, and treats places beyond the end of a short text as
// '-'. "-rwsr-xr-T" gives rwx, r-x and r--, with special 4 from the 's' plus 1 from the 'T', so 5.
PERMISSION_BITS ParsePermissionBits(const std::string& perms) {
  PERMISSION_BITS bits;
  for (int i = 0; i < 9; ++i) {
    const std::size_t pos = static_cast<std::size_t>(i) + 1;
    const char c = pos < perms.size() ? perms[pos] : '-';
    bits.b[i] = c == kLetters[i % 3];
    if (i % 3 != 2) continue;
    const int g = i / 3;
    if (c == kSpecialLetter[g] || c == Upper(kSpecialLetter[g])) {
      bits.special |= kSpecialBit[g];
      // The comparison with 'x' above has already cleared this bit for a special letter, so it is
      // set again here when the letter is lower case.
      bits.b[i] = c == kSpecialLetter[g];
    }
  }
  return bits;
}

// Each digit stays within 0..7, so the decimal number reads like an octal mode. The bits of
// "-rwsr-xr-T" give 5*1000 + 7*100 + 5*10 + 4 = 5754. Leading zeros are lost, which ChmodArgument
// makes up for.
std::string PermissionModeText(const PERMISSION_BITS& bits) {
  int digits[3] = {};
  for (int g = 0; g < 3; ++g)
    digits[g] = 4 * bits.b[g * 3] + 2 * bits.b[g * 3 + 1] + bits.b[g * 3 + 2];
  return std::to_string((bits.special & 7) * 1000 + digits[0] * 100 + digits[1] * 10 + digits[2]);
}

// The reverse of ParsePermissionBits: parsing the result gives the same nine bits and the same
// special bits.
std::string PermissionString(const PERMISSION_BITS& bits, const std::string& type) {
  std::string text(1, type.find("Folder") != std::string::npos ? 'd' : '-');
  for (int i = 0; i < 9; ++i) {
    char c = bits.b[i] ? kLetters[i % 3] : '-';
    const int g = i / 3;
    if (i % 3 == 2 && (bits.special & kSpecialBit[g]))
      c = bits.b[i] ? kSpecialLetter[g] : Upper(kSpecialLetter[g]);
    text += c;
  }
  return text;
}

namespace {

// What SITE CHMOD is sent with: the mode text as three octal digits. Servers read "44" and
// "044" alike, but some (pyftpdlib) refuse a mode that is not three or four digits.
std::string ChmodArgument(const PERMISSION_BITS& bits) {
  std::string mode = PermissionModeText(bits);
  // A mode with special bits already has four digits; without the size test, 3 - 4 would wrap to a
  // huge unsigned count.
  if (mode.size() < 3) mode.insert(0, 3 - mode.size(), '0');
  return mode;
}

// The list row of a successful change shows the new permissions.
void ShowNewPermissions(CListHelper& helper, int row, const PERMISSION_BITS& bits) {
  // Shows the bits that were sent, without a new listing. ApplyPermissions reads the special bits
  // from this same text, so a second Apply still finds them. The caller must have checked the row.
  FTP_ENTRY& entry = helper.MutableRow(ListTable::Remote, row);
  entry.szPerms = PermissionString(bits, entry.szType);
  helper.RowChanged(ListTable::Remote, row);
}

bool ValidRow(CListHelper& helper, int row) {
  return row >= 0 && row < helper.RowCount(ListTable::Remote);
}

}  // namespace

int ApplyFileProperty(CFileProperty& page, CFtpSession& session, CListHelper& helper, int row) {
  // Boxes nobody clicked say nothing new: sending them could only lose bits.
  if (!page.Boxes()->Touched()) return 0;
  const PERMISSION_BITS bits = page.Boxes()->Bits();
  // A row that is no longer in the list sends nothing and ends in the same error message as a
  // refusal.
  if (ValidRow(helper, row) &&
      session.ChangeMode(ChmodArgument(bits), CListHelper::LinkName(page.Entry())) == 2) {
    ShowNewPermissions(helper, row, bits);
    return 1;
  }
  ShowFerrowMessage(&page,
                    "Permissions Error: Unable To Change Permissions.\n\nCheck With Your ISP "
                    "Should The Problem Presist",
                    "ERROR: Changing Permissions");
  // SetBits emits no Changed, so putting the boxes back does not mark the sheet as modified.
  page.Boxes()->SetBits(page.OpenedBits());
  return 0;
}

int ApplyPermissions(CPermDlg& page, CFtpSession& session, CListHelper& helper,
                     const std::vector<int>& rows) {
  // The boxes start cleared here: untouched, they stand for no mode at all.
  if (!page.Boxes()->Touched()) return 0;
  PERMISSION_BITS bits = page.Boxes()->Bits();
  int changed = 0;
  for (int row : rows) {
    if (ValidRow(helper, row)) {
      // Copies: the pump inside ChangeMode may let the list change under us.
      const FTP_ENTRY& entry = helper.Row(ListTable::Remote, row);
      const std::string name = CListHelper::LinkName(entry);
      // Nine bits are shared by all the rows, the special bits are each row's own. With the boxes
      // at 755, a row listed as "-rwsr-xr-x" is sent 4755 and one listed as "-rw-r--r--" is sent
      // 755.
      bits.special = ParsePermissionBits(entry.szPerms).special;
      // The entry reference is not used after this call, since the list may have changed
      // meanwhile; the row is checked again before it is rewritten.
      if (session.ChangeMode(ChmodArgument(bits), name) == 2 && ValidRow(helper, row)) {
        ShowNewPermissions(helper, row, bits);
        ++changed;
        continue;
      }
    }
    CChmodErrorDlg ask(&page);
    // OK moves on to the next row without retrying this one. Cancel ends the loop, and rows
    // changed so far stay changed and counted.
    if (ask.DoModal() != IDOK) break;
  }
  return changed;
}

namespace {

// CPermSheet: one page whose box clicks enable Apply; OK and Apply run the page's apply step.
template <class Page>
int RunPermSheet(QWidget* parent, const std::string& caption, Page* page, const QString& tab,
                 std::function<void()> apply) {
  CFerrowSheet sheet(DisplayText(caption), true, parent);
  sheet.setObjectName(QStringLiteral("CPermSheet"));
  sheet.AddPage(page, tab);
  QObject::connect(page->Boxes(), &CPermissionBoxes::Changed, &sheet,
                   [&sheet] { sheet.SetModified(true); });
  // The handler refers to the local apply, which lives until DoModal returns. It gives true
  // whatever the server said, because the apply steps show their own errors.
  sheet.SetApplyHandler([&apply] {
    apply();
    return true;
  });
  return sheet.DoModal();
}

}  // namespace

int ShowFileProperties(QWidget* parent, CFtpSession& session, CListHelper& helper, int row) {
  if (!ValidRow(helper, row)) return 0;
  // A copy, so the title and the page do not depend on the list while the sheet is open; the row
  // index is used again when the change is applied.
  const FTP_ENTRY entry = helper.Row(ListTable::Remote, row);
  auto* page = new CFileProperty(entry, session.m_szCurDir);
  return RunPermSheet(parent, entry.szName + "-Properties", page, QStringLiteral("General"),
                      [&] { ApplyFileProperty(*page, session, helper, row); });
}

int ShowPermissions(QWidget* parent, CFtpSession& session, CListHelper& helper,
                    const std::vector<int>& rows, const std::string& caption,
                    const std::string& name) {
  // The name just fills the page's text field; the rows decide what is changed.
  auto* page = new CPermDlg(name);
  return RunPermSheet(parent, caption, page, QStringLiteral("Permissions"),
                      [&] { ApplyPermissions(*page, session, helper, rows); });
}

int RunProperties(QWidget* parent, CFtpSession& session, CListHelper& helper,
                  const std::vector<int>& rows) {
  // An empty selection also takes the second path, where the apply loop has no rows and sends
  // nothing.
  if (rows.size() == 1) return ShowFileProperties(parent, session, helper, rows.front());
  return ShowPermissions(parent, session, helper, rows, "Change Permission:", "");
}

int RunPermissions(QWidget* parent, CFtpSession& session, CListHelper& helper,
                   const std::vector<int>& rows) {
  // The first row supplies the name for the caption and the field, but a change goes to all the
  // rows given.
  std::string name;
  if (!rows.empty() && ValidRow(helper, rows.front()))
    name = helper.Row(ListTable::Remote, rows.front()).szName;
  return ShowPermissions(parent, session, helper, rows, name + " Permissions", name);
}
