/*
 * Answers the session's and the batch's questions without waiting for anyone: each call writes its
 * text as one line to m_out, and those that need an answer return a fixed one at once.
 */
#include "batch/unattended_host.h"

// The caption is dropped; only the text is written.
void UnattendedSessionHost::MessageBox(const std::string& text, const std::string&) {
  WriteUnattendedLine(m_out, text);
}

void UnattendedSessionHost::Note(const std::string& text) {
  WriteUnattendedLine(m_out, text);
}

std::optional<std::string> UnattendedSessionHost::AskPassword() {
  WriteUnattendedLine(m_out, "Enter Password ? (no one to answer: cancelled)");
  return std::nullopt;
}

std::optional<std::string> UnattendedSessionHost::AskFirewallPassword() {
  WriteUnattendedLine(m_out, "Password Required. (no one to answer: cancelled)");
  return std::nullopt;
}

std::optional<char> UnattendedSessionHost::AskTransferMode(const std::string& fileName) {
  WriteUnattendedLine(m_out, "Select file transfer mode for: " + fileName + " (Binary)");
  // 'I' is FTP's image type, the binary transfer.
  return 'I';
}

bool UnattendedSessionHost::AskUnsupportedSystem(const std::string& message) {
  WriteUnattendedLine(m_out, message);
  return false;
}

void UnattendedBatchHost::MessageBox(const std::string& text) {
  WriteUnattendedLine(m_out, text);
}

bool UnattendedBatchHost::FileErrorPrompt(const std::string& message) {
  WriteUnattendedLine(m_out, message);
  // True stands for "Continue", so the prompt never holds up the run; the written line is what
  // remains of the error.
  return true;
}

void UnattendedBatchHost::FailureReason(const std::string& text) {
  WriteUnattendedLine(m_out, text);
}

void UnattendedBatchHost::Note(const std::string& text) {
  WriteUnattendedLine(m_out, text);
}
