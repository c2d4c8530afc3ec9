// CQtSessionHost: the engine's way to the real window. Status texts go to the frame's panes,
// prompts are Ferrow's modal dialogs, progress goes to the two modeless windows of the frame.
// Without a frame (tests, before start-up has made it) the window calls do nothing.
//
// Unattended (SetUnattended(true)): nothing waits for a click. Every message box is written
// to standard error as one line "Ferrow: <text>" and every prompt takes its default answer:
// OK for message boxes, Cancel for the password prompts (there is nobody to type one) and for
// the report question (nothing leaves the machine unasked), Binary for the transfer type.
#pragma once

#include <QMetaObject>
#include <optional>
#include <string>

#include "ftp/session_host.h"

class CMainFrame;
class QWidget;

class CQtSessionHost : public ISessionHost {
 public:
  CQtSessionHost() = default;
  ~CQtSessionHost() override;

  // The window the host drives; nullptr detaches it.
  void Attach(CMainFrame* frame) { m_pFrame = frame; }
  CMainFrame* Frame() const { return m_pFrame; }

  void SetUnattended(bool unattended);
  bool IsUnattended() const;

  // What the view tells the engine about the download it started.
  void SetFileDownload(bool download) { m_bFileDownload = download; }
  void SetDownloadItem(const std::string& name, const std::string& sizeText) {
    m_strDownloadName = name;
    m_strDownloadSize = sizeText;
  }

  // ISessionHost
  void StatusText(int pane, const std::string& text) override;
  void Transcript(TranscriptKind kind, const std::string& text) override;
  void PumpOneMessage() override;
  void PumpAllMessages() override;
  void SetBusyCursor(bool busy) override;
  void Beep(BeepKind kind) override;
  void MessageBox(const std::string& text, const std::string& caption = "Ferrow") override;
  void SetFrameTitle(const std::string& title) override;
  std::optional<std::string> AskPassword() override;
  std::optional<std::string> AskFirewallPassword() override;
  std::optional<char> AskTransferMode(const std::string& fileName) override;
  bool AskUnsupportedSystem(const std::string& message) override;
  void ProgressShow(bool show) override;
  void ProgressActivity(const std::string& text) override;
  void ProgressRate(const std::string& text) override;
  void ProgressRange(long low, long high) override;
  void ProgressPos(long pos) override;
  void ProgressStep() override;
  void ConnectingShow(bool show) override;
  void ConnectingCaption(const std::string& text) override;
  bool ConnectingCancelled() override;
  CertificateAnswer AskCertificate(const CertificateInfo& info) override;
  bool AskPlainAfterTls(const std::string& message) override;
  void Encryption(const std::string& version) override;

  bool IsFileDownload() override { return m_bFileDownload; }
  std::string DownloadItemName() override { return m_strDownloadName; }
  std::string DownloadItemSizeText() override { return m_strDownloadSize; }

  bool IsBusyCursorShown() const { return m_bCursorApplied; }

 private:
  class Hold;
  QWidget* DialogParent() const;
  void Pump(int budgetMs);
  void ApplyCursor();
  void OnLoopIdle();

  CMainFrame* m_pFrame = nullptr;
  bool m_bFileDownload = false;
  std::string m_strDownloadName;
  std::string m_strDownloadSize;
  int m_nPumpDepth = 0;
  bool m_bBusyRequested = false;  // SetBusyCursor
  bool m_bPumpBusy = false;       // set by PumpOneMessage until the loop is idle again
  bool m_bCursorApplied = false;
  QMetaObject::Connection m_idleConnection;
};
