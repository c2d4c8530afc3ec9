// Hosts for a batch run that nobody watches: every message box and prompt becomes one line
// "Ferrow: <text>" on standard error (line breaks of the text turned into blanks) and takes
// its default answer. Nothing else is shown.
#pragma once

#include <cstdio>
#include <string>

#include "batch/batch.h"
#include "ftp/session_host.h"
#include "platform/unattended_line.h"

class UnattendedSessionHost : public ISessionHost {
 public:
  explicit UnattendedSessionHost(std::FILE* out = stderr) : m_out(out) {}

  void StatusText(int, const std::string&) override {}
  void PumpOneMessage() override {}
  void PumpAllMessages() override {}
  void SetBusyCursor(bool) override {}
  void Beep(BeepKind) override {}
  void MessageBox(const std::string& text, const std::string& caption = "Ferrow") override;
  void Note(const std::string& text) override;
  void SetFrameTitle(const std::string&) override {}
  // Nobody can type a password: Cancel.
  std::optional<std::string> AskPassword() override;
  std::optional<std::string> AskFirewallPassword() override;
  // "Continue" with the binary type, which keeps every byte as it is.
  std::optional<char> AskTransferMode(const std::string& fileName) override;
  // No report leaves the machine without a person agreeing to it: Cancel.
  bool AskUnsupportedSystem(const std::string& message) override;
  void ProgressShow(bool) override {}
  void ProgressActivity(const std::string&) override {}
  void ProgressRate(const std::string&) override {}
  void ProgressRange(long, long) override {}
  void ProgressPos(long) override {}
  void ProgressStep() override {}
  void ConnectingShow(bool) override {}
  void ConnectingCaption(const std::string&) override {}
  bool IsFileDownload() override { return false; }
  std::string DownloadItemName() override { return {}; }
  std::string DownloadItemSizeText() override { return {}; }

 private:
  std::FILE* m_out;
};

class UnattendedBatchHost : public IBatchHost {
 public:
  explicit UnattendedBatchHost(std::FILE* out = stderr) : m_out(out) {}
  void MessageBox(const std::string& text) override;
  // The answer is "Continue".
  bool FileErrorPrompt(const std::string& message) override;
  void FailureReason(const std::string& text) override;
  void Note(const std::string& text) override;

 private:
  std::FILE* m_out;
};
