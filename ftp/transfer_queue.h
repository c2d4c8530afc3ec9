// CTransferQueue: the files of one multi-file transfer, spread over up to "CONNECTIONS"
// sessions to the same server. The main session (the window's, on the user-interface thread)
// keeps doing what must happen in order, such as making folders and listing them; each extra
// session runs on a worker thread of its own with a Qt-free host that touches no widget.
// Workers take files as they come; the main session helps whenever it would only wait.
//
// Results come back in the order the files were added, whichever session finished first, so
// callers write their records (outcomes, cache entries) as one connection would have. Once the
// main session's connection has ended no further file starts: the operation ends as it would
// with one connection.
//
// With one connection, or with the transfer mode "prompt" (the question belongs on the user
// interface thread), no extra session opens: Add runs the file at once on the main session,
// exactly as a plain loop would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_session.h"

struct QueuedFile {
  bool upload = false;
  std::string remoteDir;   // the remote folder the name is in (absolute, as PWD gave it)
  std::string remoteName;  // RetrieveFile's or StoreFile's remote operand
  std::string localPath;
  // Called on the main thread with the file's result, in the order of Add.
  std::function<void(const struct QueuedResult&)> done;
  // A failed file is tried once more after its session's lost connection was made again, or
  // (a download) when it kept a partial file to resume; any partial file goes afterwards.
  bool retryOnce = false;
};

struct QueuedResult {
  std::size_t index = 0;  // the file's place in the order of Add
  int result = 0;         // RetrieveFile's (2 done) or StoreFile's (1 done), 6 cancelled
  std::string why;        // the session's failure text for this file, empty when none
  char type = 0;          // the transfer type the file moved in
  bool lost = false;      // the session's connection ended on this file
  std::vector<std::string> messages;  // an extra session's message boxes, shown by Next
  bool notStarted = false;  // the main session's connection had ended before the file's turn
};

class CTransferQueue {
 public:
  // connections: sessions at most, the main one included (1 to 10).
  CTransferQueue(CFtpSession& main, int connections);
  ~CTransferQueue();
  CTransferQueue(const CTransferQueue&) = delete;
  CTransferQueue& operator=(const CTransferQueue&) = delete;

  // Extra sessions were asked for; false: every file runs at once on the main session.
  bool Parallel() const { return !m_workers.empty(); }
  // The file's index; in the plain form the file has moved when this returns. Results that are
  // there are handed on (done calls) before it returns.
  std::size_t Add(QueuedFile file);
  // The next result in the order of Add if it is there (wait = false) or once it is (the main
  // session helps meanwhile); nullopt when every result has been taken, or not there yet.
  std::optional<QueuedResult> Next(bool wait);
  // Every file run (or given up after a Cancel); the remaining results in the order of Add.
  std::vector<QueuedResult> Finish();
  // Every result up to index delivered (to the files' own done calls).
  void WaitFor(std::size_t index);
  std::size_t Added() const { return m_nAdded; }
  // Stops every session: running files end as cancelled, waiting ones are not started.
  void Cancel();
  // The main session's lost connection was made again (once every result so far was taken):
  // files added from now on start again.
  void MainReconnected();
  bool Cancelled() const { return m_bCancelled.load(); }
  // Extra sessions that logged in so far.
  int ExtraLoggedIn() const { return m_nLoggedIn.load(); }

 private:
  struct Worker;
  void WorkerMain(Worker& worker);
  QueuedResult Run(CFtpSession& session, std::string& currentDir, std::size_t index,
                   const QueuedFile& file);
  QueuedResult Delivered(QueuedResult result);  // its messages shown, its done call made
  bool HelpOnce();  // main session: runs one waiting file; false when none waits
  std::size_t Waiting();
  void ReturnFromHelp();
  // The main session's connection ended: files from this index on are not started. The
  // ...Locked form is for callers that hold m_lock (a std::mutex taken twice hangs for good).
  void NoteMainLost(std::size_t from);
  void NoteMainLostLocked(std::size_t from);
  void Report(bool force);
  void Pump();

  CFtpSession& m_main;
  PROGRAM_SETTINGS m_settings;  // the snapshot every extra session works with
  // How the extra sessions connect: a copy of the main session's options, made on its thread.
  ConnectionOptions m_extraOptions;
  std::string m_strHost;
  // The first extra session the server turned away, said once on the main thread.
  std::string m_strRefused;
  bool m_bRefusedSaid = false;
  void SayRefused();
  std::optional<std::string> m_helpOrigin;  // where the main session stood when it began to help
  std::string m_strHelpDir;                 // where it stands now
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::function<void()> m_previousPump;  // the main thread's pump before the queue

  std::mutex m_lock;
  std::condition_variable m_changed;  // a file was added or finished, or the end came
  std::deque<std::pair<std::size_t, QueuedFile>> m_waiting;
  std::map<std::size_t, std::function<void(const QueuedResult&)>> m_doneCalls;
  std::map<std::size_t, QueuedResult> m_done;
  std::vector<std::string> m_inFlight;  // per session (0 main), the file it moves
  bool m_bClosing = false;
  // The main session's connection ended: the operation is over, no file starts any more (until
  // the caller makes it again).
  std::atomic<bool> m_bMainLost = false;
  std::size_t m_nLostAt = 0;  // the first index not handed on when it ended
  std::atomic<bool> m_bCancelled = false;
  std::atomic<bool> m_bStop = false;  // every wait of the extra sessions ends
  std::atomic<int> m_nLoggedIn = 0;
  std::size_t m_nAdded = 0;
  std::size_t m_nNextOut = 0;  // the next index Next hands out
  std::size_t m_nFinished = 0;
  long long m_nBytesDone = 0;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_lastReport;
};
