// Drag-out of remote items: the drag offers text/uri-list, and the files behind it are fetched
// into the private temporary folder only when the drop target asks for the data after the
// drop (CFerrowDragData::retrieveData). While the user is still dragging, a request for the
// data reports the paths without fetching anything.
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

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  bool Fetch() const;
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
};

// The data of a drag of the selected items; nullptr when nothing can be dragged (no
// selection, not connected, engine busy).
CFerrowDragData* CreateDragData(CFerrowView& view);
// LVN_BEGINDRAG: runs the drag of the selected items (a file drag and a folder drag alike).
void StartDrag(CFerrowView& view);
