/*
 * Forwards each batch request synchronously, so the batch goes on only after the box, prompt or
 * callback has returned.
 */
#include "batch/qt_batch_host.h"

#include "batch/file_error_dlg.h"
#include "ftp/session_host.h"

void CQtBatchHost::MessageBox(const std::string& text) {
  m_sessionHost.MessageBox(text);
}

bool CQtBatchHost::FileErrorPrompt(const std::string& message) {
  // Blocks in the dialog's own event loop until it is closed.
  return AskNextFile(m_pParent, message);
}

void CQtBatchHost::ProgressCaption(const std::string& text) {
  // The test is needed because calling an empty std::function throws std::bad_function_call.
  if (onProgressCaption) onProgressCaption(text);
}

void CQtBatchHost::EmptyList() {
  if (onEmptyList) onEmptyList();
}

void CQtBatchHost::PopulateRemote() {
  if (onPopulateRemote) onPopulateRemote();
}

void CQtBatchHost::AddFolderItem(const std::string& name) {
  if (onAddFolderItem) onAddFolderItem(name);
}

void CQtBatchHost::LoadProfileFolder() {
  if (onLoadProfileFolder) onLoadProfileFolder();
}

void CQtBatchHost::EnableButton(int id, bool enable) {
  if (onEnableButton) onEnableButton(id, enable);
}
