#include "ftp/transfer_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "ftp/listing_service.h"
#include "platform/format.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the window is told where the queue stands, and how long the main thread waits
// for a worker between two pumps.
constexpr auto kReportEvery = std::chrono::milliseconds(250);
constexpr auto kWaitSlice = std::chrono::milliseconds(15);
// Files waiting for a session, per session, before Add waits for them.
constexpr std::size_t kBacklogPerSession = 16;

// The host of an extra session: no window, no questions. What the engine would have put in a
// message box is kept, so that the main thread shows it with the file's result.
class CWorkerHost : public ISessionHost {
 public:
  CWorkerHost(const std::atomic<bool>& stop, const std::atomic<bool>& cancelled)
      : m_stop(stop), m_cancelled(cancelled) {}
  void StatusText(int, const std::string&) override {}
  // The queue's end ends the wait in progress; its Cancel does so only while connecting: a
  // transfer stops on the abort request, and cleans up after itself on the way. The request is
  // made again at every pump: the reply reader clears the flag at each line, and a Cancel that
  // came from the other thread just before a line would otherwise be lost.
  void PumpOneMessage() override {
    if (!m_bWaitEnded && (m_stop.load() || (connecting && m_cancelled.load()))) {
      m_bWaitEnded = true;
      plat::CancelBlockingCall();
    }
    if (session != nullptr && m_cancelled.load() && !session->AbortRequested())
      session->RequestAbort();
  }
  void PumpAllMessages() override {}
  void SetBusyCursor(bool) override {}
  void Beep(BeepKind) override {}
  void MessageBox(const std::string& text, const std::string&) override {
    m_messages.push_back(text);
  }
  void SetFrameTitle(const std::string&) override {}
  std::optional<std::string> AskPassword() override { return std::nullopt; }
  std::optional<std::string> AskFirewallPassword() override { return std::nullopt; }
  std::optional<char> AskTransferMode(const std::string&) override { return std::nullopt; }
  bool AskUnsupportedSystem(const std::string&) override { return false; }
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

  std::vector<std::string> TakeMessages() { return std::exchange(m_messages, {}); }
  bool connecting = true;
  CFtpSession* session = nullptr;  // the session it serves, once logged in

 private:
  const std::atomic<bool>& m_stop;
  const std::atomic<bool>& m_cancelled;
  bool m_bWaitEnded = false;
  std::vector<std::string> m_messages;
};

std::string ShownName(const QueuedFile& file) {
  const std::string& path = file.upload ? file.localPath : file.remoteName;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

long long LocalSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::string ByteText(long long bytes) {
  if (bytes >= 10LL << 20) return plat::FormatText("%lld MB", bytes >> 20);
  if (bytes >= 10LL << 10) return plat::FormatText("%lld KB", bytes >> 10);
  return plat::FormatText("%lld bytes", bytes);
}

}  // namespace

struct CTransferQueue::Worker {
  int number = 0;  // 1 and up; 0 is the main session
  std::thread thread;
  CFtpSession* session = nullptr;  // while it is logged in (guarded by the queue's lock)
};

CTransferQueue::CTransferQueue(CFtpSession& main, int connections)
    : m_main(main),
      m_settings(main.Settings()),
      m_started(Clock::now()),
      m_lastReport(Clock::now()) {
  connections = std::clamp(connections, 1, 10);
  // Each file of the prompt mode asks its question on this thread, in order.
  if (m_settings.cTransferMode == 'P' || m_main.m_sockCtrl == plat::INVALID_SOCKET) connections = 1;
  m_inFlight.resize(static_cast<std::size_t>(connections));
  if (connections == 1) return;
  m_extraOptions = m_main.ExtraSessionOptions();
  m_strHost = m_main.m_strHost;
  for (int n = 1; n < connections; ++n) {
    auto worker = std::make_unique<Worker>();
    worker->number = n;
    m_workers.push_back(std::move(worker));
  }
  for (auto& worker : m_workers)
    worker->thread = std::thread([this, w = worker.get()] { WorkerMain(*w); });
  // The window hears of the queue and its Cancel reaches every session while the main
  // session waits in a call of its own.
  m_previousPump = plat::PumpHook();
  plat::SetPumpHook([this] {
    m_main.PumpOneMessage();
    if (m_main.AbortRequested()) Cancel();
    Report(false);
  });
}

CTransferQueue::~CTransferQueue() {
  if (!Parallel()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bClosing = true;
    // Files nobody took are not moved now.
    if (!m_waiting.empty()) m_bCancelled = true;
  }
  if (m_bCancelled) Cancel();
  // A session still connecting is no use any more.
  m_bStop = true;
  m_changed.notify_all();
  for (auto& worker : m_workers)
    if (worker->thread.joinable()) worker->thread.join();
  plat::SetPumpHook(std::move(m_previousPump));
  SayRefused();
}

void CTransferQueue::SayRefused() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bRefusedSaid || m_strRefused.empty()) return;
    m_bRefusedSaid = true;
    text = m_strRefused;
  }
  m_main.Host().Note(text);
}

void CTransferQueue::WorkerMain(Worker& worker) {
  CWorkerHost host(m_bStop, m_bCancelled);
  CFtpSession session(host);
  session.MarkExtraSession(worker.number);
  const bool loggedIn = !m_bCancelled && session.ConnectSequence(m_extraOptions) == 0;
  host.TakeMessages();  // its message boxes: the refusal below says it once
  if (!loggedIn) {
    // The others carry its files, but a session that was turned away is worth knowing of.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bStop && !m_bCancelled && !session.m_szLastError.empty() && m_strRefused.empty())
      m_strRefused = plat::FormatText("Extra Connection %d To %s Not Made: %s", worker.number,
                                      m_strHost.c_str(), session.m_szLastError.c_str());
    return;
  }
  host.connecting = false;
  host.session = &session;
  session.MarkConnected(m_strHost);
  ++m_nLoggedIn;
  std::string currentDir;  // unknown: the first file changes there
  std::unique_lock<std::mutex> lock(m_lock);
  worker.session = &session;
  for (;;) {
    m_changed.wait(lock,
                   [&] { return m_bClosing || m_bCancelled || m_bMainLost || !m_waiting.empty(); });
    if (m_bCancelled || m_bMainLost || m_waiting.empty()) break;
    auto [index, file] = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_inFlight[static_cast<std::size_t>(worker.number)] = ShownName(file);
    lock.unlock();
    QueuedResult result = Run(session, currentDir, index, file);
    result.messages = host.TakeMessages();
    lock.lock();
    m_inFlight[static_cast<std::size_t>(worker.number)].clear();
    m_done[index] = std::move(result);
    m_changed.notify_all();
    // A session that lost its connection takes no more files: the others carry them.
    if (!session.m_bConnected || session.m_sockCtrl == plat::INVALID_SOCKET) break;
  }
  worker.session = nullptr;
  lock.unlock();
  if (session.m_sockCtrl != plat::INVALID_SOCKET) session.Quit();
}

namespace {

// Whether the file moved: a download only when its TransferResult is Done (a class that a
// server's reply to ABOR left is no such thing); StoreFile says 1 for the same.
bool FileMoved(const QueuedFile& file, int result) {
  return file.upload ? result == 1 : ToTransferResult(result) == TransferResult::Done;
}

bool CancelledResult(int result) {
  return ToTransferResult(result) == TransferResult::Aborted;
}

}  // namespace

QueuedResult CTransferQueue::Run(CFtpSession& session, std::string& currentDir, std::size_t index,
                                 const QueuedFile& file) {
  QueuedResult out;
  out.index = index;
  if (m_bCancelled) {
    out.result = 6;
    return out;
  }
  // Names are relative to the file's folder: before one is sent the session stands there,
  // which the PWD confirms (a reconnect may have left it anywhere), or the file fails.
  auto enter = [&] {
    if (file.remoteDir.empty() || currentDir == file.remoteDir) return true;
    currentDir.clear();
    if (!session.EnterDir(file.remoteDir, &out.why)) return false;
    currentDir = file.remoteDir;
    return true;
  };
  auto move = [&] {
    if (!enter()) return 0;
    const unsigned long shown = session.ActivityTextCount();
    const int r = file.upload ? session.StoreFile(file.localPath, file.remoteName)
                              : session.RetrieveFile(file.remoteName, file.localPath);
    out.why = session.FailureTextSince(shown);
    return r;
  };
  out.result = move();
  if (file.retryOnce && !FileMoved(file, out.result) && !CancelledResult(out.result) &&
      out.result != -1 && !m_bCancelled) {
    // A reset the failed transfer did not read is seen now: the one rule for a lost
    // connection applies. A reconnect that fails leaves the file's own cause: it is what the
    // user must see.
    session.NoticeLostConnection();
    bool again = session.CanReconnect() && session.Reconnect() == 0;
    if (again)
      currentDir = KnownCurrentDir(session);  // where the reconnect went back to, checked
    else
      again = !file.upload && session.m_bConnected && !session.KeptPartial().empty();
    if (again) out.result = move();
  }
  if (file.retryOnce && !file.upload) session.DropKeptPartial();
  // An extra session's file cut by the queue's Cancel counts as cancelled, whatever it read.
  if (m_bCancelled && &session != &m_main && !FileMoved(file, out.result)) out.result = 6;
  out.type = session.m_cCurType;
  out.lost = !session.m_bConnected || session.m_sockCtrl == plat::INVALID_SOCKET;
  const long long bytes = FileMoved(file, out.result) ? LocalSize(file.localPath) : 0;
  std::lock_guard<std::mutex> lock(m_lock);
  m_nBytesDone += bytes;
  ++m_nFinished;
  return out;
}

std::size_t CTransferQueue::Add(QueuedFile file) {
  const std::size_t index = m_nAdded++;
  if (file.done) m_doneCalls[index] = std::move(file.done);
  file.done = nullptr;
  if (!Parallel()) {
    std::string here = file.remoteDir;
    m_done[index] = Run(m_main, here, index, file);
    Next(false);  // its done call at once, as a plain loop would make it
    return index;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_waiting.emplace_back(index, std::move(file));
  }
  m_changed.notify_one();
  // A long list is not held all at once: past a few files per session the main session
  // works along, and what has finished is handed on, so memory stays flat in the file count.
  bool helped = false;
  while (Waiting() > kBacklogPerSession * m_inFlight.size() && !m_bCancelled) {
    while (Next(false)) {
    }
    if (HelpOnce()) {
      helped = true;
    } else {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kWaitSlice);
      }
      Pump();
    }
    Report(false);
  }
  while (Next(false)) {
  }
  if (helped) ReturnFromHelp();
  Report(false);
  return index;
}

std::size_t CTransferQueue::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_waiting.size();
}

bool CTransferQueue::HelpOnce() {
  std::pair<std::size_t, QueuedFile> job;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCancelled || m_waiting.empty()) return false;
    if (m_main.m_sockCtrl == plat::INVALID_SOCKET) return false;  // its connection is gone
    job = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_inFlight[0] = ShownName(job.second);
  }
  // The main session may stand anywhere (inside a folder of the walk): it comes back there.
  if (!m_helpOrigin) {
    m_main.GetCurrentDir();
    m_helpOrigin = m_main.m_szCurDir;
    m_strHelpDir = *m_helpOrigin;
  }
  QueuedResult result = Run(m_main, m_strHelpDir, job.first, job.second);
  NoteMainLost(job.first + 1);  // the files before it were the others' to finish
  if (CancelledResult(result.result) || m_main.AbortRequested()) {
    result.result = 6;
    Cancel();
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_inFlight[0].clear();
    m_done[job.first] = std::move(result);
  }
  return true;
}

std::optional<QueuedResult> CTransferQueue::Next(bool wait) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      auto found = m_done.find(m_nNextOut);
      if (found != m_done.end()) {
        QueuedResult result = std::move(found->second);
        m_done.erase(found);
        ++m_nNextOut;
        lock.unlock();
        return Delivered(std::move(result));
      }
      if (m_nNextOut >= m_nAdded) return std::nullopt;
      // After a Cancel nothing more starts: what waits is cancelled. With no session left
      // to take it, it is not started.
      NoteMainLostLocked(m_nNextOut);
      const bool noneLeft = m_bMainLost;
      if (m_bCancelled || noneLeft) {
        auto queued = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&](const auto& job) { return job.first == m_nNextOut; });
        if (queued != m_waiting.end()) {
          m_waiting.erase(queued);
          QueuedResult unmoved;
          unmoved.index = m_nNextOut++;
          unmoved.result = m_bCancelled ? 6 : 0;
          unmoved.notStarted = !m_bCancelled;
          lock.unlock();
          return Delivered(std::move(unmoved));
        }
      }
      if (!wait) return std::nullopt;
    }
    // Waiting for the others only: the main session takes a file itself, or waits a slice.
    if (!HelpOnce()) {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kWaitSlice);
      }
      Pump();
    }
    Report(false);
  }
}

QueuedResult CTransferQueue::Delivered(QueuedResult result) {
  // After the main session's connection ended, a later file counts as not started, even if
  // another session moved it meanwhile: the operation ends where one connection would end.
  if (m_bMainLost && result.index >= m_nLostAt) {
    const std::size_t index = result.index;
    result = QueuedResult{};
    result.index = index;
    result.notStarted = true;
  }
  for (const std::string& text : result.messages) m_main.Host().MessageBox(text);
  auto call = m_doneCalls.find(result.index);
  if (call != m_doneCalls.end()) {
    auto done = std::move(call->second);
    m_doneCalls.erase(call);
    done(result);
  }
  NoteMainLost(m_nNextOut);
  return result;
}

void CTransferQueue::MainReconnected() {
  if (!m_bMainLost || m_main.m_sockCtrl == plat::INVALID_SOCKET) return;
  std::lock_guard<std::mutex> lock(m_lock);
  // Extra sessions that ended with it stay ended: the main session carries what comes.
  m_bMainLost = false;
  m_changed.notify_all();
}

void CTransferQueue::NoteMainLost(std::size_t from) {
  std::lock_guard<std::mutex> lock(m_lock);
  NoteMainLostLocked(from);
}

void CTransferQueue::NoteMainLostLocked(std::size_t from) {
  if (m_main.m_sockCtrl != plat::INVALID_SOCKET || m_bMainLost) return;
  m_nLostAt = from;
  m_bMainLost = true;
  m_changed.notify_all();
}

void CTransferQueue::WaitFor(std::size_t index) {
  while (m_nNextOut <= index && Next(true)) {
  }
  ReturnFromHelp();
}

void CTransferQueue::ReturnFromHelp() {
  if (m_helpOrigin && m_strHelpDir != *m_helpOrigin && m_main.m_sockCtrl != plat::INVALID_SOCKET) {
    m_main.ChangeDir(*m_helpOrigin);
    m_main.GetCurrentDir();
  }
  m_helpOrigin.reset();
}

std::vector<QueuedResult> CTransferQueue::Finish() {
  std::vector<QueuedResult> results;
  while (std::optional<QueuedResult> result = Next(true)) results.push_back(std::move(*result));
  ReturnFromHelp();
  Report(true);
  return results;
}

void CTransferQueue::Cancel() {
  m_bCancelled = true;
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& worker : m_workers)
    if (worker->session != nullptr) worker->session->RequestAbort();
  m_changed.notify_all();
}

void CTransferQueue::Pump() {
  m_main.PumpOneMessage();
  if (m_main.AbortRequested()) Cancel();
}

void CTransferQueue::Report(bool force) {
  if (!Parallel()) return;
  SayRefused();
  const auto now = Clock::now();
  if (!force && now - m_lastReport < kReportEvery) return;
  m_lastReport = now;
  std::string names;
  long long bytes = 0;
  std::size_t finished = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& name : m_inFlight)
      if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
    bytes = m_nBytesDone;
    finished = m_nFinished;
  }
  const double seconds = std::chrono::duration<double>(now - m_started).count();
  const long long rate = seconds > 0 ? static_cast<long long>(bytes / seconds) : 0;
  ISessionHost& host = m_main.Host();
  host.ProgressRange(0, static_cast<long>(m_nAdded));
  host.ProgressPos(static_cast<long>(finished));
  host.ProgressRate(plat::FormatText("%zu of %zu files, %s, %s/s", finished, m_nAdded,
                                     ByteText(bytes).c_str(), ByteText(rate).c_str()));
  if (!names.empty()) host.ProgressActivity(names);
}
