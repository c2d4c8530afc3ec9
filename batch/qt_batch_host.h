// CQtBatchHost: the batch's host in the window. Message boxes go through the session host (the
// same boxes the engine shows), the file error prompt is CNextFileErrorDlg, and the view's part
// (list, tool bar, progress caption) is plugged in by the window through the callbacks; an
// unset callback does nothing.
#pragma once

#include <functional>
#include <string>

#include "batch/batch.h"

class ISessionHost;
class QWidget;

class CQtBatchHost : public IBatchHost {
 public:
  CQtBatchHost(ISessionHost& sessionHost, QWidget* parent = nullptr)
      : m_sessionHost(sessionHost), m_pParent(parent) {}

  void MessageBox(const std::string& text) override;
  bool FileErrorPrompt(const std::string& message) override;
  void ProgressCaption(const std::string& text) override;
  void EmptyList() override;
  void PopulateRemote() override;
  void AddFolderItem(const std::string& name) override;
  void LoadProfileFolder() override;
  void EnableButton(int id, bool enable) override;

  std::function<void(const std::string&)> onProgressCaption;
  std::function<void()> onEmptyList;
  std::function<void()> onPopulateRemote;
  std::function<void(const std::string&)> onAddFolderItem;
  std::function<void()> onLoadProfileFolder;
  std::function<void(int, bool)> onEnableButton;

 private:
  ISessionHost& m_sessionHost;
  QWidget* m_pParent;
};
