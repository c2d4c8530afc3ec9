// The certificate of a server the system's trust store does not vouch for: who it names, who
// signed it, when it is valid and its SHA-256 fingerprint, with "Connect once", "Always trust
// this certificate" and "Cancel" (the default: Enter does not connect). A certificate that
// replaced one the user trusted for this host says so first, in words nobody can miss.
#pragma once

#include "dialogs/ferrow_dialog.h"
#include "ftp/session_host.h"

class CCertificateDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  static constexpr int kConnectOnce = 10;
  static constexpr int kAlwaysTrust = 11;

  explicit CCertificateDlg(const CertificateInfo& info, QWidget* parent = nullptr);
  // Runs it: the user's answer.
  CertificateAnswer Ask();
};
