// Drag-out of remote items: the drag offers text/uri-list, and the files behind it are fetched
// into the private temporary folder only when the drop target asks for the data after the
// drop (CFerrowDragData::retrieveData). While the user is still dragging, a request for the
// data reports the paths without fetching anything. A drag of one file also offers direct
// save, for file managers that write a dragged file straight into their folder, and the
// file's bytes (application/octet-stream) for targets that fall back to them.
#pragma once

#include <QMimeData>
#include <functional>
#include <string>
#include <vector>

class CFerrowView;

class CFerrowDragData : public QMimeData {
  Q_OBJECT
 public:
  struct Item {
    std::string name;      // remote name, bytes as listed
    std::string type;      // the item's Type ("Folder" for folders)
    std::string sizeText;  // the listed Size
    int row = -1;          // its row in the view's model
  };

  CFerrowDragData(CFerrowView& view, std::vector<Item> items);
  ~CFerrowDragData() override;

  // The local paths of the items (temporary folder + name); names that cannot be local file
  // names are left out.
  const std::vector<std::string>& Paths() const { return m_paths; }
  const std::vector<Item>& Items() const { return m_items; }
  // True once the items have been fetched.
  bool Fetched() const { return m_bFetched; }

  // Whether the items have been dropped (the mouse button is up). Tests replace it.
  void SetDroppedCheck(std::function<bool()> check) { m_dropped = std::move(check); }

  // True when the drag offers direct save: one item, and that a file.
  bool OffersDirectSave() const;
  // Names the file on the drag's source window; called once the drag runs.
  void PublishDirectSaveName();
  // Fetches the file to the path the target asked for (a file:// URI) and gives the answer
  // letter. Asked again, it gives the same answer without fetching again.
  char DirectSave(const std::string& targetUri) const;

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  bool Fetch() const;
  // The progress window around a fetch, and what the view is left with after it.
  void BeginFetch() const;
  void EndFetch() const;
  // RetrieveFile of one item to a local path (the temporary folder when empty), shown as the
  // view's download; the engine's result.
  int FetchItem(const Item& item, const std::string& path) const;
  QByteArray UriList(const std::vector<std::string>& paths) const;

  CFerrowView& m_view;
  std::vector<Item> m_items;
  std::vector<std::string> m_paths;
  std::function<bool()> m_dropped;
  mutable bool m_bFetched = false;
  mutable bool m_bFetching = false;
  mutable bool m_bFailed = false;
  mutable std::vector<std::string> m_fetchedPaths;
  mutable bool m_bProgressShown = false;
  unsigned long m_directSaveWindow = 0;
  mutable char m_directSaveAnswer = 0;
};

// The data of a drag of the selected items; nullptr when nothing can be dragged (no
// selection, not connected, engine busy).
CFerrowDragData* CreateDragData(CFerrowView& view);
// LVN_BEGINDRAG: runs the drag of the selected items (a file drag and a folder drag alike).
void StartDrag(CFerrowView& view);
