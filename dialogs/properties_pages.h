// The pages of the properties sheet: nine permission boxes (CPermissionBoxes), the "General"
// page of one remote item (CFileProperty) and the "Permissions" page of several (CPermDlg),
// and the question shown when the server refuses a change for one of several items.
#pragma once

#include <QIcon>
#include <QWidget>
#include <string>

#include "dialogs/ferrow_dialog.h"
#include "dialogs/properties.h"
#include "listing/ftp_entry.h"

class QCheckBox;
class QLineEdit;

// Three groups "Owner", "Group", "Other" of Read, Write and Execute boxes. The Other Write box
// is 1108 on "General" and 1114 on "Permissions". Clicks are reported by Changed. The special
// bits given to SetBits have no box; Bits gives them back unchanged.
class CPermissionBoxes : public QWidget {
  Q_OBJECT
 public:
  CPermissionBoxes(int otherWriteId, QWidget* parent = nullptr);
  PERMISSION_BITS Bits() const;
  void SetBits(const PERMISSION_BITS& bits);
  // A box was clicked since the page was made.
  bool Touched() const { return m_bTouched; }

 Q_SIGNALS:
  void Changed();

 private:
  QCheckBox* m_pBox[9];
  int m_nSpecial = 0;
  bool m_bTouched = false;
};

// "General" (dialog 158): the item's columns, the current directory as its location, its type
// icon and its permissions as they were listed.
class CFileProperty : public QWidget {
  Q_OBJECT
 public:
  CFileProperty(const FTP_ENTRY& entry, const std::string& location, QWidget* parent = nullptr);
  CPermissionBoxes* Boxes() const { return m_pBoxes; }
  const FTP_ENTRY& Entry() const { return m_entry; }
  // The box states read when the page opened.
  const PERMISSION_BITS& OpenedBits() const { return m_opened; }
  QIcon TypeIcon() const { return m_icon; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FTP_ENTRY m_entry;
  PERMISSION_BITS m_opened;
  QIcon m_icon;
  CPermissionBoxes* m_pBoxes;
};

// "Permissions" (dialog 163): a name field that changes nothing and nine boxes, all cleared.
class CPermDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CPermDlg(const std::string& name, QWidget* parent = nullptr);
  CPermissionBoxes* Boxes() const { return m_pBoxes; }

 private:
  CPermissionBoxes* m_pBoxes;
};

// "CHMOD Error:" (dialog 261): OK goes on with the next item, Cancel stops.
class CChmodErrorDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CChmodErrorDlg(QWidget* parent = nullptr);
};
