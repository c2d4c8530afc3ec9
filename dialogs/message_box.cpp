/*
 * Routes each message to a modal box or to standard error, depending on one process-wide flag that
 * must be set before the first message.
 */
#include "dialogs/message_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "platform/unattended_line.h"

namespace {
bool g_unattended = false;
}

void SetUnattendedRun(bool unattended) {
  g_unattended = unattended;
}
bool IsUnattendedRun() {
  return g_unattended;
}

// Not recursive: the call with stderr picks the two-argument overload.
void WriteUnattendedLine(const std::string& text) {
  WriteUnattendedLine(stderr, text);
}

void ShowFerrowMessage(QWidget* parent, const std::string& text, const std::string& caption) {
  if (g_unattended) {
    WriteUnattendedLine(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, parent);
  // Server replies end up here: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
