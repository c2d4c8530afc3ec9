/*
 * Fills three option pages from the shared settings object and carries edits back by two routes.
 * Clicks and the connections box write to ProgramSettings() at once, while the line edits and the
 * keep-alive interval wait for OnOK. CPRGPG::Save drives the second route: Validate first, then
 * OnOK of the first two pages, then the write to disk, restoring its copy of the settings if that
 * fails. The flag boxes hold references into the settings object, so it must stay where it is
 * while a page exists. The link choice lives apart, in the static string of LinkMode().
 */
#include "dialogs/preferences_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/settings.h"
#include "dialogs/ferrow_dialog.h"
#include "dialogs/message_box.h"
#include "dialogs/properties_sheet.h"

namespace {

struct Choice {
  int id;
  const char* text;
};

// Radio buttons in a group box, one button group; a click runs onClick with the button's id.
template <class OnClick>
QButtonGroup* RadioGroup(QGroupBox* box, std::initializer_list<Choice> choices, OnClick onClick) {
  auto* layout = new QVBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (const Choice& c : choices) {
    QRadioButton* radio = MakeRadio(QString::fromLatin1(c.text), c.id, box);
    group->addButton(radio, c.id);
    layout->addWidget(radio);
  }
  // idClicked answers the user's clicks and not setChecked, so the constructors can preselect a
  // button without onClick writing to the settings.
  QObject::connect(group, &QButtonGroup::idClicked, box, onClick);
  return group;
}

// A check box that flips a setting flag when clicked.
QCheckBox* FlagBox(const char* text, int id, int& flag, QWidget* parent) {
  QCheckBox* box = MakeCheck(QString::fromLatin1(text), id, parent);
  box->setChecked(flag != 0);
  // The lambda keeps a reference to the caller's int, which therefore has to outlive the box. It
  // flips the flag instead of reading the box, so the two agree because the box was first set from
  // the same flag: a stored 5 shows checked and the next click makes it 0.
  QObject::connect(box, &QCheckBox::clicked, parent, [&flag] { flag = flag ? 0 : 1; });
  return box;
}

// The framework's integer check: optional blanks and sign, digits, nothing else, and a value
// that fits 32 bits.
bool IsWholeNumber(const std::string& text, long* value) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // Empty and all-blank texts stop here.
  if (*p == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  // Where long has 64 bits, 3000000000 parses without ERANGE and is caught by the INT_MAX test;
  // where it has 32 bits, ERANGE catches it. errno is cleared before the call because strtol does
  // not reset it on success.
  if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything but blanks after the digits refuses the text: "12 " passes, "12a" does not. The
  // caller's value is written just on success.
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// The decimal value a size text starts with; text that does not start with a number gives 0.
int DecimalOrZero(const std::string& text) {
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  // Overflow gives 0 too, not the nearest limit: "12abc" gives 12, "abc" gives 0 and "99999999999"
  // gives 0. A negative number passes through as it is.
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return 0;
  return static_cast<int>(v);
}

struct ModeChoice {
  int id;
  char letter;
};
// Read in both directions: from a clicked radio id to its letter, and from the stored letter to
// the button to check. Each id here needs a button in the mode group, because the constructor uses
// the result of button(id) without a null test.
constexpr ModeChoice kModes[] = {
    {1135, TM_AUTO}, {1136, TM_BINARY}, {1137, TM_ASCII}, {1139, TM_L8}, {1138, TM_PROMPT}};

}  // namespace

std::string& LinkMode() {
  // Created at the first call and kept until the program ends, so a page opened later shows the
  // choice made in an earlier one.
  static std::string mode = "D";
  return mode;
}

CPrgOpt::CPrgOpt(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("234"));
  const PROGRAM_SETTINGS& s = ProgramSettings();
  auto* form = new QFormLayout(this);
  m_pEmail = AddEditRow(form, QStringLiteral("E-Mail Address:"), 1063, this);
  m_pRecv = AddEditRow(form, QStringLiteral("Recieve Bytes:"), 1080, this);
  m_pRecv->setMaxLength(4);
  m_pSend = AddEditRow(form, QStringLiteral("Send Bytes:"), 1003, this);
  m_pPort = AddEditRow(form, QStringLiteral("Port:"), 1083, this);
  m_pRetry = AddEditRow(form, QStringLiteral("Retry Count:"), 1176, this);
  m_pRetry->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pRetry));

  m_pEmail->setText(DisplayText(s.strEmail));
  m_pRecv->setText(QString::number(s.nRecvBytes));
  m_pSend->setText(QString::number(s.nSendBytes));
  m_pRetry->setText(QString::number(s.nRetry));
}

// CPRGPG::Save calls this before any page's OnOK, so a refusal leaves the stored texts as they
// were. The field's validator limits typing to digits but accepts an empty field and any length,
// and those two cases are what this check still has to stop.
bool CPrgOpt::Validate() {
  long retry = 0;
  if (IsWholeNumber(m_pRetry->text().toStdString(), &retry)) return true;
  ShowFerrowMessage(this, "Please enter an integer.");
  m_pRetry->setFocus();
  m_pRetry->selectAll();
  return false;
}

// Changes the settings in memory; writing them out is left to CPRGPG::Save. The byte counts go
// through DecimalOrZero, so an emptied field is stored as 0 and does not block the save.
void CPrgOpt::OnOK() {
  PROGRAM_SETTINGS& s = ProgramSettings();
  s.strEmail = EditBytes(m_pEmail, s.strEmail);
  s.nRecvBytes = DecimalOrZero(m_pRecv->text().toStdString());
  s.nSendBytes = DecimalOrZero(m_pSend->text().toStdString());
}

CTransOpt::CTransOpt(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("172"));
  PROGRAM_SETTINGS& s = ProgramSettings();

  auto* modeBox = new QGroupBox(QStringLiteral("Default Transfer Mode"), this);
  m_pModes = RadioGroup(
      modeBox,
      {{1135, "Auto Detect"}, {1136, "Binary"}, {1137, "ASCII"}, {1139, "L8"}, {1138, "Prompt"}},
      [](int id) {
        for (const ModeChoice& m : kModes) {
          if (m.id != id) continue;
          // The mode is held twice, as a char and as a one-letter string. Both are set together so
          // that they cannot disagree; the string is the one that picks the button when the page
          // is built.
          ProgramSettings().cTransferMode = m.letter;
          ProgramSettings().strTransMode = std::string(1, m.letter);
        }
      });
  // A stored mode that matches no letter leaves all the buttons clear until the user picks one.
  for (const ModeChoice& m : kModes)
    if (s.strTransMode == std::string(1, m.letter)) m_pModes->button(m.id)->setChecked(true);

  auto* clickBox = new QGroupBox(QStringLiteral("Double Click Options"), this);
  auto* clickLayout = new QVBoxLayout(clickBox);
  clickLayout->addWidget(
      FlagBox("Save File On Double Click", 1015, s.bSaveOnDoubleClick, clickBox));
  clickLayout->addWidget(
      FlagBox("View File On Double Click", 1121, s.bViewOnDoubleClick, clickBox));

  auto* linkBox = new QGroupBox(QStringLiteral("Treat links as"), this);
  m_pLinks = RadioGroup(linkBox, {{1148, "File"}, {1149, "Folder"}},
                        [](int id) { LinkMode().assign(1, id == 1148 ? 'F' : 'D'); });
  if (LinkMode() == "F") m_pLinks->button(1148)->setChecked(true);
  if (LinkMode() == "D") m_pLinks->button(1149)->setChecked(true);

  // Off only for servers that need the old way: behind NAT nothing reaches our listener.
  auto* dataBox = new QGroupBox(QStringLiteral("Data Connections"), this);
  auto* dataLayout = new QVBoxLayout(dataBox);
  dataLayout->addWidget(FlagBox("Passive mode", 1150, s.bPassive, dataBox));
  // Servers end idle sessions after a while; a NOOP now and then keeps ours.
  auto* keepAliveRow = new QFormLayout;
  m_pKeepAlive = new QSpinBox(dataBox);
  m_pKeepAlive->setObjectName(QStringLiteral("1151"));
  // The range has to come before the value: a new QSpinBox stops at 99, so a stored 300 would be
  // cut. The lowest value, 0, is displayed as "Off".
  m_pKeepAlive->setRange(0, 3600);
  m_pKeepAlive->setSpecialValueText(QStringLiteral("Off"));
  m_pKeepAlive->setSuffix(QStringLiteral(" s"));
  // A stored value outside the range is shown at the nearer end, and that shown value is what OnOK
  // stores.
  m_pKeepAlive->setValue(std::clamp(s.nKeepAlive, 0, 3600));
  keepAliveRow->addRow(QStringLiteral("Keep alive every:"), m_pKeepAlive);
  dataLayout->addLayout(keepAliveRow);
  // More connections move many small files faster; each is one more login on the server.
  auto* connectionsRow = new QFormLayout;
  auto* connections = new QSpinBox(dataBox);
  connections->setObjectName(QStringLiteral("1162"));
  connections->setRange(1, 10);
  connections->setValue(TransferConnections(s));
  // Connected after the range and value are set, since both can emit valueChanged: moving a new
  // box from 0 to the range 1..10 would otherwise store 1 over the user's setting. From here on a
  // change is stored at once, unlike the keep-alive interval.
  QObject::connect(connections, &QSpinBox::valueChanged, dataBox,
                   [](int value) { ProgramSettings().nConnections = value; });
  connectionsRow->addRow(QStringLiteral("Connections per transfer:"), connections);
  dataLayout->addLayout(connectionsRow);

  // LIST for servers whose MLSD answers are wrong; file times for those who want them new.
  auto* serverBox = new QGroupBox(QStringLiteral("Listings And Times"), this);
  auto* serverLayout = new QVBoxLayout(serverBox);
  serverLayout->addWidget(FlagBox("Use LIST", 1160, s.bUseList, serverBox));
  serverLayout->addWidget(FlagBox("Keep remote file times", 1161, s.bKeepTimes, serverBox));

  auto* dirBox = new QGroupBox(QStringLiteral("Default Directories/Files"), this);
  auto* dirForm = new QFormLayout(dirBox);
  m_pDownload = AddEditRow(dirForm, QStringLiteral("Down Load:"), 1081, dirBox);
  m_pLogFile = MakeEdit(1082, dirBox);
  // The check box takes the place of the row's label. Its flag changes on click, while the path
  // beside it waits for OnOK.
  dirForm->addRow(FlagBox("Log File:", 1014, s.bLog, dirBox), m_pLogFile);
  m_pDownload->setText(DisplayText(s.strDefaultDir));
  m_pLogFile->setText(DisplayText(s.strLogFile));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(modeBox);
  auto* right = new QVBoxLayout;
  right->addWidget(clickBox);
  right->addWidget(linkBox);
  right->addWidget(dataBox);
  right->addWidget(serverBox);
  top->addLayout(right);
  layout->addLayout(top);
  layout->addWidget(dirBox);
}

// Collects what the clicks have not stored already. Like the other page's OnOK it works in memory,
// and CPRGPG::Save undoes it when the write fails.
void CTransOpt::OnOK() {
  PROGRAM_SETTINGS& s = ProgramSettings();
  s.strDefaultDir = EditBytes(m_pDownload, s.strDefaultDir);
  s.strLogFile = EditBytes(m_pLogFile, s.strLogFile);
  s.nKeepAlive = m_pKeepAlive->value();
}

// This page has no OnOK: its controls store their values when clicked, so the save step has
// nothing to collect from it. A new view style reaches the caller's list after the sheet closes
// with OK, when RunPreferences compares it with the style it noted before opening.
CDisplayOpt::CDisplayOpt(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("271"));
  PROGRAM_SETTINGS& s = ProgramSettings();
  auto* viewBox = new QGroupBox(QStringLiteral("Default View"), this);
  // Radio id -> view style.
  static constexpr std::pair<int, int> kViews[] = {
      {1131, VIEW_ICON}, {1132, VIEW_SMALLICON}, {1133, VIEW_LIST}, {1134, VIEW_REPORT}};
  m_pViews = RadioGroup(
      viewBox,
      {{1131, "Large Icon"}, {1132, "Small Icon"}, {1133, "List View"}, {1134, "Detail View"}},
      [](int id) {
        for (const auto& [radio, style] : kViews)
          if (radio == id) ProgramSettings().nViewStyle = style;
      });
  // A style missing from the table leaves the four buttons clear and the setting unchanged.
  for (const auto& [radio, style] : kViews)
    if (s.nViewStyle == style) m_pViews->button(radio)->setChecked(true);

  auto* misc = new QGroupBox(QStringLiteral("Miscellaneous"), this);
  auto* miscLayout = new QVBoxLayout(misc);
  miscLayout->addWidget(
      FlagBox("Sound notification upon download/upload completion.", 1014, s.bSound, misc));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(viewBox);
  layout->addWidget(misc);
  layout->addStretch(1);
}
