/*
 * Stands in for the window the FTP engine talks to in tests. Output calls append to public vectors
 * and counters, prompts take the next prepared answer off a deque, and the two pump calls and
 * MessageBox hand control to test callbacks, which can change state in the middle of an engine
 * call. Nothing here locks, so the engine, the callbacks and the assertions must run on one thread
 * or take turns.
 */
#include "tests/support/scripted_host.h"

#include <algorithm>

namespace {

// Takes the next prepared answer off the queue. An empty queue and a queued nullopt look the same
// to the caller: with "a", nullopt queued, the first call gives "a" and all later ones nullopt.
template <typename T>
std::optional<T> TakeFront(std::deque<std::optional<T>>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> answer = queue.front();
  queue.pop_front();
  return answer;
}

}  // namespace

void ScriptedHost::StatusText(int pane, const std::string& text) {
  // Texts for panes outside 0 to 3 are dropped without a record, which keeps the index inside
  // status[4].
  if (pane >= 0 && pane < 4) status[pane].push_back(text);
}

void ScriptedHost::RunPumpCallback() {
  // The callback may run engine code that pumps again; the flag makes that inner call return at
  // once instead of recursing. The call counters still rise, because both pump methods count
  // first.
  if (!onPump || m_inPump) return;
  m_inPump = true;
  onPump();
  m_inPump = false;
}

void ScriptedHost::PumpOneMessage() {
  ++pumpOneCalls;
  RunPumpCallback();
}

void ScriptedHost::PumpAllMessages() {
  ++pumpAllCalls;
  RunPumpCallback();
}

void ScriptedHost::SetBusyCursor(bool busy) {
  busyCursor.push_back(busy);
}

void ScriptedHost::Beep(BeepKind kind) {
  beeps.push_back(kind);
}

void ScriptedHost::MessageBox(const std::string& text, const std::string& caption) {
  messageBoxes.push_back(text);
  messageCaptions.push_back(caption);
  if (onMessageBox) onMessageBox();
}

void ScriptedHost::SetFrameTitle(const std::string& title) {
  frameTitles.push_back(title);
}

std::optional<std::string> ScriptedHost::AskPassword() {
  ++passwordPrompts;
  return TakeFront(passwords);
}

std::optional<std::string> ScriptedHost::AskFirewallPassword() {
  ++firewallPasswordPrompts;
  return TakeFront(firewallPasswords);
}

std::optional<char> ScriptedHost::AskTransferMode(const std::string& fileName) {
  transferModeFiles.push_back(fileName);
  return TakeFront(transferModes);
}

bool ScriptedHost::AskUnsupportedSystem(const std::string& message) {
  unsupportedMessages.push_back(message);
  if (unsupportedAnswers.empty()) return false;
  bool ok = unsupportedAnswers.front();
  unsupportedAnswers.pop_front();
  return ok;
}

void ScriptedHost::ProgressShow(bool show) {
  progressShows.push_back(show);
}
void ScriptedHost::ProgressActivity(const std::string& text) {
  progressActivities.push_back(text);
}
void ScriptedHost::ProgressRate(const std::string& text) {
  progressRates.push_back(text);
}
void ScriptedHost::ProgressRange(long low, long high) {
  progressRanges.emplace_back(low, high);
}
void ScriptedHost::ProgressPos(long pos) {
  progressPositions.push_back(pos);
}
void ScriptedHost::ProgressStep() {
  ++progressSteps;
}
void ScriptedHost::ConnectingShow(bool show) {
  connectingShows.push_back(show);
  // A cancel left over from an earlier attempt must not end the new one. Hiding the window keeps
  // the flag as it is.
  if (show) connectingCancelled = false;
}
void ScriptedHost::ConnectingCaption(const std::string& text) {
  connectingCaptions.push_back(text);
}

std::string ScriptedHost::LastStatus(int pane) const {
  if (pane < 0 || pane >= 4 || status[pane].empty()) return {};
  return status[pane].back();
}

bool ScriptedHost::HasStatus(int pane, const std::string& text) const {
  if (pane < 0 || pane >= 4) return false;
  return std::find(status[pane].begin(), status[pane].end(), text) != status[pane].end();
}

bool ScriptedHost::HasStatusContaining(int pane, const std::string& part) const {
  if (pane < 0 || pane >= 4) return false;
  return std::any_of(status[pane].begin(), status[pane].end(),
                     [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

// The callbacks and connectingCancelled stay as well, so a scenario can go on after its records
// are emptied.
void ScriptedHost::ClearRecords() {
  for (auto& pane : status) pane.clear();
  messageBoxes.clear();
  messageCaptions.clear();
  frameTitles.clear();
  connectingCaptions.clear();
  connectingShows.clear();
  beeps.clear();
  busyCursor.clear();
  progressShows.clear();
  progressActivities.clear();
  progressRates.clear();
  progressRanges.clear();
  progressPositions.clear();
  progressSteps = 0;
  pumpOneCalls = 0;
  pumpAllCalls = 0;
  passwordPrompts = 0;
  firewallPasswordPrompts = 0;
  transferModeFiles.clear();
  unsupportedMessages.clear();
}
