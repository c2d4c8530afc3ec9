/*
 * Turns the calls of a transfer session into Qt actions on the main frame: pane texts, transcript
 * lines, progress windows and modal questions. While the engine runs it calls the pumps, which let
 * Qt handle waiting events for a few milliseconds, so windows repaint and a Cancel click gets
 * through. Pumps and prompts hold the frame's idle update, so the engine's texts stay in the
 * panes. The wait cursor follows two request flags that are dropped when the event loop is about
 * to wait outside a pump. In an unattended run the questions open no dialog: they write a line and
 * return a fixed answer.
 */
#include "app/qt_session_host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include "app/main_frame.h"
#include "app/transcript_pane.h"
#include "dialogs/certificate_dlg.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/file_mode_dlg.h"
#include "dialogs/message_box.h"
#include "dialogs/password_dlg.h"
#include "dialogs/unsupported_system_dlg.h"
#include "dialogs/working_dlg.h"

namespace {

// Time one pump may spend on waiting events: short, so a transfer keeps its pace, long
// enough for a repaint and a click.
constexpr int kPumpOneBudgetMs = 2;
// An upper limit, not a wait: processEvents returns sooner once no events are left.
constexpr int kPumpAllBudgetMs = 20;

// Shown, a progress window comes to the front with the focus.
void ShowProgressWindow(QWidget* window, bool show) {
  if (!show) {
    window->hide();
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

// Keeps the frame's idle update away while the engine has the control (or a prompt is open).
class CQtSessionHost::Hold {
 public:
  explicit Hold(CMainFrame* frame) : m_pFrame(frame) {
    // The frame counts holds, so they nest: a message box opened by an event inside a pump takes
    // the count from 1 to 2 and back to 1, and the idle update stays away until the pump ends too.
    if (m_pFrame) m_pFrame->HoldIdleUpdates();
  }
  ~Hold() {
    if (m_pFrame) m_pFrame->ReleaseIdleUpdates();
  }
  // A copy would release a hold it never took and end another one early.
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CMainFrame* m_pFrame;
};

CQtSessionHost::~CQtSessionHost() {
  // The connection's context is qApp, which can outlive this host, and its lambda captures this;
  // left connected, it would call into a destroyed object.
  QObject::disconnect(m_idleConnection);
  // Override cursors form a stack in Qt, so the one set here must be taken off once, and only
  // while the application object still exists.
  if (m_bCursorApplied && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

void CQtSessionHost::SetUnattended(bool unattended) {
  SetUnattendedRun(unattended);
}
bool CQtSessionHost::IsUnattended() const {
  return IsUnattendedRun();
}

QWidget* CQtSessionHost::DialogParent() const {
  // With a hidden frame or none, the dialogs get no parent and open as windows of their own.
  return m_pFrame && m_pFrame->isVisible() ? m_pFrame : nullptr;
}

void CQtSessionHost::StatusText(int pane, const std::string& text) {
  if (!m_pFrame) return;
  m_pFrame->SetPaneText(pane, QString::fromStdString(text));
  // Pane 0 says what goes on; the other panes count bytes and seconds.
  if (pane == 0 && !text.empty())
    m_pFrame->Transcript()->Add(CTranscriptPane::Kind::Status, QString::fromStdString(text));
}

void CQtSessionHost::Transcript(TranscriptKind kind, const std::string& text) {
  if (!m_pFrame) return;
  m_pFrame->Transcript()->Add(
      kind == TranscriptKind::Sent ? CTranscriptPane::Kind::Sent : CTranscriptPane::Kind::Received,
      QString::fromStdString(text));
}

void CQtSessionHost::Pump(int budgetMs) {
  if (!QCoreApplication::instance()) return;
  // A counter rather than a flag, because an event handled here may pump again; after the inner
  // pump the depth is 1, not 0, and OnLoopIdle still sees the outer one.
  ++m_nPumpDepth;
  {
    Hold hold(m_pFrame);
    QCoreApplication::processEvents(QEventLoop::AllEvents, budgetMs);
  }
  --m_nPumpDepth;
}

void CQtSessionHost::PumpOneMessage() {
  // Qt cannot hand over exactly one event; a short time budget stands for it.
  m_bPumpBusy = true;
  ApplyCursor();
  Pump(kPumpOneBudgetMs);
}

void CQtSessionHost::PumpAllMessages() {
  Pump(kPumpAllBudgetMs);
}

void CQtSessionHost::SetBusyCursor(bool busy) {
  m_bBusyRequested = busy;
  ApplyCursor();
}

void CQtSessionHost::ApplyCursor() {
  // The cursor calls need a GUI application; this cast is null for a plain QCoreApplication and
  // also when there is no application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (!m_idleConnection) {
    // A busy cursor lasts until the program waits for the user again, as the platform's
    // cursor did until the next mouse move.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
      m_idleConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qApp,
                                          [this] { OnLoopIdle(); });
  }
  // Two requests share one cursor: with both flags set, clearing m_bBusyRequested alone leaves
  // wanted true, and the cursor stays. m_bCursorApplied keeps set and restore paired.
  const bool wanted = m_bBusyRequested || m_bPumpBusy;
  if (wanted && !m_bCursorApplied) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_bCursorApplied = true;
  } else if (!wanted && m_bCursorApplied) {
    QGuiApplication::restoreOverrideCursor();
    m_bCursorApplied = false;
  }
}

void CQtSessionHost::OnLoopIdle() {
  // Inside a pump the engine is still at work, so a nested loop that blocks there must not end the
  // busy state.
  if (m_nPumpDepth > 0 || !m_bCursorApplied) return;
  m_bPumpBusy = false;
  m_bBusyRequested = false;
  ApplyCursor();
}

void CQtSessionHost::Beep(BeepKind) {
  QApplication::beep();
}

void CQtSessionHost::MessageBox(const std::string& text, const std::string& caption) {
  Hold hold(m_pFrame);
  ShowFerrowMessage(DialogParent(), text, caption);
}

void CQtSessionHost::SetFrameTitle(const std::string& title) {
  if (m_pFrame) m_pFrame->SetTitle(title);
}

std::optional<std::string> CQtSessionHost::AskPassword() {
  if (IsUnattended()) {
    WriteUnattendedLine(std::string(CPasswordDlg::kCaption) + " " + CPasswordDlg::kLabel);
    // Same result as Cancel in the dialog, so the caller handles both in one way.
    return std::nullopt;
  }
  Hold hold(m_pFrame);
  CPasswordDlg dlg(DialogParent());
  if (dlg.DoModal() != IDOK) return std::nullopt;
  return dlg.Password();
}

std::optional<std::string> CQtSessionHost::AskFirewallPassword() {
  if (IsUnattended()) {
    WriteUnattendedLine(std::string(CFirewallPasswordDlg::kCaption) + " " +
                        CFirewallPasswordDlg::kLabel);
    return std::nullopt;
  }
  Hold hold(m_pFrame);
  CFirewallPasswordDlg dlg(DialogParent());
  if (dlg.DoModal() != IDOK) return std::nullopt;
  return dlg.Password();
}

std::optional<char> CQtSessionHost::AskTransferMode(const std::string& fileName) {
  // "Continue" without a choice: binary, which copies the bytes as they are.
  constexpr char kNoChoice = 'I';
  if (IsUnattended()) {
    WriteUnattendedLine("Select file transfer mode for: " + fileName);
    // Unlike the other questions, this one goes on without a user instead of declining.
    return kNoChoice;
  }
  Hold hold(m_pFrame);
  CFileModeDlg dlg(fileName, DialogParent());
  if (dlg.DoModal() != IDOK) return std::nullopt;
  // A selected mode of 0 means OK was pressed with nothing chosen.
  return dlg.SelectedMode() ? dlg.SelectedMode() : kNoChoice;
}

bool CQtSessionHost::AskUnsupportedSystem(const std::string& message) {
  if (IsUnattended()) {
    WriteUnattendedLine(message);
    return false;
  }
  Hold hold(m_pFrame);
  CUnsupportedSystemDlg dlg(message, DialogParent());
  return dlg.DoModal() == IDOK;
}

CertificateAnswer CQtSessionHost::AskCertificate(const CertificateInfo& info) {
  if (IsUnattended()) {
    WriteUnattendedLine("Certificate of " + info.host + ":" + std::to_string(info.port) +
                        " not trusted (" + info.problem + "): SHA-256 " + info.sha256);
    return CertificateAnswer::Cancel;
  }
  Hold hold(m_pFrame);
  CCertificateDlg dlg(info, DialogParent());
  return dlg.Ask();
}

bool CQtSessionHost::AskPlainAfterTls(const std::string& message) {
  if (IsUnattended()) {
    WriteUnattendedLine(message);
    return false;
  }
  Hold hold(m_pFrame);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Ferrow"), DisplayText(message),
                  QMessageBox::Yes | QMessageBox::No, DialogParent());
  // Keeps Qt from reading markup in the message.
  box.setTextFormat(Qt::PlainText);
  // Enter answers No; the function returns true only for Yes.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void CQtSessionHost::Encryption(const std::string& version) {
  if (m_pFrame) m_pFrame->SetEncryption(QString::fromStdString(version));
}

void CQtSessionHost::ProgressShow(bool show) {
  if (m_pFrame) ShowProgressWindow(m_pFrame->WorkingDlg(), show);
}

void CQtSessionHost::ProgressActivity(const std::string& text) {
  if (m_pFrame) m_pFrame->WorkingDlg()->SetActivity(text);
}

void CQtSessionHost::ProgressRate(const std::string& text) {
  if (m_pFrame) m_pFrame->WorkingDlg()->SetRate(text);
}

void CQtSessionHost::ProgressRange(long low, long high) {
  if (m_pFrame) m_pFrame->WorkingDlg()->SetRange(low, high);
}

void CQtSessionHost::ProgressPos(long pos) {
  if (m_pFrame) m_pFrame->WorkingDlg()->SetPos(pos);
}

void CQtSessionHost::ProgressStep() {
  if (m_pFrame) m_pFrame->WorkingDlg()->StepIt();
}

void CQtSessionHost::ConnectingShow(bool show) {
  if (!m_pFrame) return;
  // Each sequence starts uncancelled; a Cancel of an earlier one does not end it.
  if (show) m_pFrame->ConnectingDlg()->ClearCancelled();
  ShowProgressWindow(m_pFrame->ConnectingDlg(), show);
}

void CQtSessionHost::ConnectingCaption(const std::string& text) {
  if (m_pFrame) m_pFrame->ConnectingDlg()->SetCaption(text);
}

bool CQtSessionHost::ConnectingCancelled() {
  // A Cancel can still be read after the window is hidden, since this host clears it only when the
  // window is shown again. Without a frame the answer is false.
  return m_pFrame && m_pFrame->ConnectingDlg()->IsCancelled();
}
