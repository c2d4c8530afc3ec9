#include "dialogs/message_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace {
bool g_unattended = false;
}

void SetUnattendedRun(bool unattended) {
  g_unattended = unattended;
}
bool IsUnattendedRun() {
  return g_unattended;
}

void WriteUnattendedLine(const std::string& text) {
  std::string line = "Ferrow: ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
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
