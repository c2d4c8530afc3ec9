// ScriptedHost: an ISessionHost for tests. It records everything the engine shows (status
// texts per pane, message boxes, captions, progress calls, beeps) and answers the prompts from
// queues the test fills beforehand; an empty queue answers Cancel. A test may install a
// callback that runs inside PumpOneMessage/PumpAllMessages, where a real window would run the
// user's clicks (set m_bAbort, call ReleaseSocket, send a command while busy...).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ftp/session_host.h"

class ScriptedHost : public ISessionHost {
 public:
  // ISessionHost
  void StatusText(int pane, const std::string& text) override;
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
  bool ConnectingCancelled() override { return connectingCancelled; }
  bool IsFileDownload() override { return fileDownload; }
  std::string DownloadItemName() override { return downloadName; }
  std::string DownloadItemSizeText() override { return downloadSizeText; }

  // Helpers for assertions.
  // The last text shown in a pane ("" when none).
  std::string LastStatus(int pane) const;
  // True when some text shown in the pane equals text.
  bool HasStatus(int pane, const std::string& text) const;
  // True when some text shown in the pane contains part.
  bool HasStatusContaining(int pane, const std::string& part) const;
  // Forgets every record (the answer queues and view fields stay).
  void ClearRecords();

  // Records.
  std::vector<std::string> status[4];  // every text, per pane, in order
  std::vector<std::string> messageBoxes;
  std::vector<std::string> messageCaptions;
  std::vector<std::string> frameTitles;
  std::vector<std::string> connectingCaptions;
  std::vector<bool> connectingShows;
  std::vector<BeepKind> beeps;
  std::vector<bool> busyCursor;
  std::vector<bool> progressShows;
  std::vector<std::string> progressActivities;
  std::vector<std::string> progressRates;
  std::vector<std::pair<long, long>> progressRanges;
  std::vector<long> progressPositions;
  int progressSteps = 0;
  int pumpOneCalls = 0;
  int pumpAllCalls = 0;
  int passwordPrompts = 0;
  int firewallPasswordPrompts = 0;
  std::vector<std::string> transferModeFiles;    // one per AskTransferMode
  std::vector<std::string> unsupportedMessages;  // one per AskUnsupportedSystem

  // Answers, consumed front first. nullopt (or an empty queue) is Cancel.
  std::deque<std::optional<std::string>> passwords;
  std::deque<std::optional<std::string>> firewallPasswords;
  std::deque<std::optional<char>> transferModes;
  std::deque<bool> unsupportedAnswers;  // empty: Cancel (false)
  // Cancel pressed in the Connecting window (set it from onPump); showing it clears it.
  bool connectingCancelled = false;

  // What the engine reads of the view.
  bool fileDownload = false;
  std::string downloadName;
  std::string downloadSizeText;

  // Runs inside PumpOneMessage and PumpAllMessages (not re-entered while it runs).
  std::function<void()> onPump;
  // Runs when a message box is shown (after it is recorded), as if the user acted then.
  std::function<void()> onMessageBox;

 private:
  void RunPumpCallback();
  bool m_inPump = false;
};
