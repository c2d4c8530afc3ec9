#include "view/drag_out.h"

#include <QDrag>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QTimer>
#include <filesystem>

#include "ftp/ftp_session.h"
#include "platform/files.h"
#include "view/direct_save.h"
#include "view/ferrow_view.h"
#include "view/view_transfers.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kDirectSave = QString::fromLatin1(xds::kType);
const QString kBytes = QStringLiteral("application/octet-stream");
// The bytes go to the target in one X request, which has a limit; a bigger file goes by the
// uri-list.
constexpr std::uintmax_t kMaxBytes = 8u << 20;

bool MouseButtonUp() {
  return !(QGuiApplication::mouseButtons() & Qt::LeftButton);
}

}  // namespace

CFerrowDragData::CFerrowDragData(CFerrowView& view, std::vector<Item> items)
    : m_view(view), m_dropped(&MouseButtonUp) {
  const std::string temp = plat::PrivateTempDir();
  for (Item& item : items) {
    // A name that cannot be a local file name is never fetched to a local path.
    if (temp.empty() || !IsSafeLocalName(item.name)) continue;
    m_paths.push_back(temp + item.name);
    m_items.push_back(std::move(item));
  }
}

CFerrowDragData::~CFerrowDragData() {
  if (m_bProgressShown) m_view.Session().Host().ProgressShow(false);
  // A later drag of several items must not show this name.
  xds::Clear(m_directSaveWindow);
}

QStringList CFerrowDragData::formats() const {
  // The uri-list first: targets without direct save take it.
  if (OffersDirectSave()) return {kUriList, kDirectSave, kBytes};
  return {kUriList};
}

bool CFerrowDragData::hasFormat(const QString& mimeType) const {
  return mimeType == kUriList ||
         ((mimeType == kDirectSave || mimeType == kBytes) && OffersDirectSave());
}

bool CFerrowDragData::OffersDirectSave() const {
  // Direct save names one file; several items or a folder go by the uri-list.
  return m_items.size() == 1 && m_items.front().type != "Folder";
}

void CFerrowDragData::PublishDirectSaveName() {
  if (!OffersDirectSave()) return;
  xds::Clear(m_directSaveWindow);
  m_directSaveWindow = xds::PublishName(m_items.front().name);
}

QByteArray CFerrowDragData::UriList(const std::vector<std::string>& paths) const {
  QByteArray list;
  for (const std::string& path : paths) {
    list += "file://";
    list += QByteArray::fromStdString(path).toPercentEncoding("/");
    list += "\r\n";
  }
  return list;
}

QVariant CFerrowDragData::retrieveData(const QString& mimeType, QMetaType) const {
  if (mimeType == kDirectSave) {
    // Only a drop asks where to save; the target has written its URI on the window by then.
    if (!OffersDirectSave() || !m_directSaveWindow || !m_dropped || !m_dropped()) return {};
    const std::optional<std::string> uri = xds::ReadTarget(m_directSaveWindow);
    const char answer = DirectSave(uri.value_or(std::string()));
    if (answer == 0) return {};
    return QByteArray(1, answer);
  }
  const bool bytes = mimeType == kBytes && OffersDirectSave();
  if ((mimeType != kUriList && !bytes) || m_paths.empty()) return {};
  // Until the drop only the paths are told; the items are fetched once, when the target
  // asks after the drop.
  if (!m_bFetched) {
    if (!m_dropped || !m_dropped()) return bytes ? QVariant() : QVariant(UriList(m_paths));
    if (!Fetch()) return {};
  }
  if (m_bFailed || m_fetchedPaths.empty()) return {};
  if (!bytes) return UriList(m_fetchedPaths);
  std::error_code ec;
  std::string content;
  if (std::filesystem::file_size(m_fetchedPaths.front(), ec) > kMaxBytes || ec ||
      !plat::ReadWholeFile(m_fetchedPaths.front(), &content))
    return {};
  return QByteArray::fromStdString(content);
}

bool CFerrowDragData::Fetch() const {
  CFtpSession& session = m_view.Session();
  // A request that comes while the engine works (also one from inside this fetch, through the
  // events the engine pumps) starts nothing.
  if (m_bFetching || session.m_nBusy) return false;
  m_bFetching = true;
  ISessionHost& host = session.Host();
  if (!session.m_bConnected) {
    m_bFailed = true;
  } else {
    BeginFetch();
    const std::string temp = plat::PrivateTempDir();
    for (std::size_t i = 0; i < m_items.size() && session.m_bConnected; ++i) {
      const Item& item = m_items[i];
      const std::string& path = m_paths[i];
      host.ProgressActivity(item.name);
      const int result = FetchItem(item, item.type == "Folder" ? path : std::string());
      if (result == 6 || session.AbortRequested()) {
        m_bFailed = true;
        break;
      }
      // Only what arrived is handed on; a failed file may have left an older copy behind.
      if (result == 2) m_fetchedPaths.push_back(path);
    }
    EndFetch();
  }
  m_bFetched = true;
  m_bFetching = false;
  return true;
}

void CFerrowDragData::BeginFetch() const {
  m_view.Session().ClearAbort();
  m_view.Session().Host().ProgressShow(true);
  m_bProgressShown = true;
}

void CFerrowDragData::EndFetch() const {
  ISessionHost& host = m_view.Session().Host();
  m_view.m_bFileDownload = 0;
  host.ProgressShow(false);
  m_bProgressShown = false;
  host.SetBusyCursor(false);
}

int CFerrowDragData::FetchItem(const Item& item, const std::string& path) const {
  CFtpSession& session = m_view.Session();
  int result;
  if (item.type == "Folder") {
    // A copy left by an earlier drag would mix old files into this one.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // The files inside have sizes of their own: no item size to expect for them.
    m_view.m_nDownloadItem = item.row;
    result = session.DownloadFolder(item.name);
  } else {
    CDownloadMark mark(m_view, item.row, item.name, item.sizeText);
    result = session.RetrieveFile(item.name, path);
  }
  m_view.m_nDownloadItem = -1;
  return result;
}

char CFerrowDragData::DirectSave(const std::string& targetUri) const {
  if (m_directSaveAnswer) return m_directSaveAnswer;
  if (!OffersDirectSave()) return 0;
  const std::optional<std::string> path = xds::LocalPathOf(targetUri);
  // Not a place we write to: the target falls back to the other types.
  if (!path) return m_directSaveAnswer = xds::kFallBack;
  CFtpSession& session = m_view.Session();
  // Also a request from inside a running fetch, through the events the engine pumps.
  if (m_bFetching || session.m_nBusy) return xds::kFailed;
  if (!session.m_bConnected) return m_directSaveAnswer = xds::kFailed;
  m_bFetching = true;
  BeginFetch();
  session.Host().ProgressActivity(m_items.front().name);
  // The engine writes beside the target and renames when the file is whole.
  const int result = FetchItem(m_items.front(), *path);
  const bool saved = result == 2 && !session.AbortRequested();
  EndFetch();
  m_bFetching = false;
  return m_directSaveAnswer = saved ? xds::kSaved : xds::kFailed;
}

CFerrowDragData* CreateDragData(CFerrowView& view) {
  CFtpSession& session = view.Session();
  if (!session.m_bConnected || session.m_nBusy) return nullptr;
  std::vector<CFerrowDragData::Item> items;
  for (int row : view.SelectedRows()) {
    const FTP_ENTRY& e = view.Model().Record(row);
    items.push_back({CListHelper::LinkName(e), e.szType, e.szSize, row});
  }
  if (items.empty()) return nullptr;
  auto* data = new CFerrowDragData(view, std::move(items));
  if (data->Paths().empty()) {
    delete data;
    return nullptr;
  }
  return data;
}

void StartDrag(CFerrowView& view) {
  CFerrowDragData* data = CreateDragData(view);
  if (!data) return;
  auto* drag = new QDrag(view.CurrentListWidget());
  drag->setMimeData(data);
  const QModelIndex current = view.SelectionModel()->currentIndex();
  const QIcon icon =
      current.isValid()
          ? view.Model().index(current.row(), 0).data(Qt::DecorationRole).value<QIcon>()
          : QIcon();
  if (!icon.isNull()) drag->setPixmap(icon.pixmap(32, 32));
  // The drag's source window exists once the drag runs: name the file then.
  if (data->OffersDirectSave())
    QTimer::singleShot(0, data, [data] { data->PublishDirectSaveName(); });
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  view.m_bFileDownload = 0;
  view.m_nDownloadItem = -1;
}
