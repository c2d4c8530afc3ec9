// The engine's only way to the screen. The Qt window implements it; tests use ScriptedHost.
// Every call happens on the one user-interface thread, often from inside a blocking socket
// call's pump, so an implementation must not start a second exchange with the engine. (The
// extra sessions of a transfer queue have hosts of their own on their threads.)
#pragma once

#include <optional>
#include <string>

enum class BeepKind { Ok, Exclamation };  // MB_OK, MB_ICONEXCLAMATION

// A server certificate the system's trust store does not vouch for, as the user is shown it.
struct CertificateInfo {
  std::string host;
  unsigned short port = 0;
  std::string subject;
  std::string issuer;
  std::string validFrom;
  std::string validUntil;
  std::string sha256;       // "AB:CD:..."
  std::string problem;      // why it is not trusted
  std::string knownSha256;  // set when this host had another certificate the user trusted
};
enum class CertificateAnswer { Cancel, ConnectOnce, AlwaysTrust };

class ISessionHost {
 public:
  virtual ~ISessionHost() = default;

  // Status bar: pane 0 activity, 1 bytes and rate, 2 elapsed time, 3 transfer type.
  virtual void StatusText(int pane, const std::string& text) = 0;
  // Hands one waiting window event to the event loop (with the busy cursor).
  virtual void PumpOneMessage() = 0;
  // Hands every waiting window event to the event loop.
  virtual void PumpAllMessages() = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void Beep(BeepKind kind) = 0;
  // A modal message box with an OK button; caption "Ferrow" unless given.
  virtual void MessageBox(const std::string& text, const std::string& caption = "Ferrow") = 0;
  // Main window caption (SetFrameTitle).
  virtual void SetFrameTitle(const std::string& title) = 0;

  // Dialog 265 "Enter Password ?": the typed password, or nullopt for Cancel.
  virtual std::optional<std::string> AskPassword() = 0;
  // Dialog 266 "Password Required.": the typed gateway password, or nullopt for Cancel.
  virtual std::optional<std::string> AskFirewallPassword() = 0;
  // Dialog 273 "Select file transfer mode:" for one file: 'A', 'I' or 'L', or nullopt.
  virtual std::optional<char> AskTransferMode(const std::string& fileName) = 0;
  // Dialog 269 "System Not Supported.": true when the user pressed OK.
  virtual bool AskUnsupportedSystem(const std::string& message) = 0;

  // Progress window 187 "Working...".
  virtual void ProgressShow(bool show) = 0;
  virtual void ProgressActivity(const std::string& text) = 0;  // edit 1129
  virtual void ProgressRate(const std::string& text) = 0;      // edit 1130
  virtual void ProgressRange(long low, long high) = 0;         // bar 1128
  virtual void ProgressPos(long pos) = 0;
  virtual void ProgressStep() = 0;

  // Connecting window 179.
  virtual void ConnectingShow(bool show) = 0;
  virtual void ConnectingCaption(const std::string& text) = 0;
  // True once the user pressed Cancel in the Connecting window since it was last shown.
  virtual bool ConnectingCancelled() { return false; }

  // The transcript: each command line sent (a password masked) and each reply line read.
  enum class TranscriptKind { Sent, Received };
  virtual void Transcript(TranscriptKind kind, const std::string& text) {
    (void)kind;
    (void)text;
  }

  // A certificate the engine cannot trust by itself. Hosts that cannot ask (the batch, tests)
  // refuse it.
  virtual CertificateAnswer AskCertificate(const CertificateInfo& info) {
    (void)info;
    return CertificateAnswer::Cancel;
  }
  // A server that once spoke TLS for this profile now refuses it: true to go on in clear.
  virtual bool AskPlainAfterTls(const std::string& message) {
    (void)message;
    return false;
  }
  // Something the user should know of that fails nothing (a connection that went on without
  // encryption, an extra session the server turned away): where it stays readable. The window
  // puts it in the status bar and the transcript; a batch nobody watches writes it as a line.
  virtual void Note(const std::string& text) { StatusText(0, text); }
  // The session's encryption: "TLS 1.3" while one is open, empty when plain or closed.
  virtual void Encryption(const std::string& version) { (void)version; }

  // What the engine reads of the view during a download (m_bFileDownload, m_nDownloadItem).
  virtual bool IsFileDownload() = 0;
  virtual std::string DownloadItemName() = 0;
  virtual std::string DownloadItemSizeText() = 0;
};
