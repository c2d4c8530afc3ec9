// The window over a server that lists with MLSD (pyftpdlib) and one that lists with LIST
// (vsftpd): the same files show as the same items with the same column texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/support/utc_time.h"
#include "tests/ui/view_cmd_env.h"
#include "view/entry_model.h"

namespace {

using testsupport::ServerKind;
using Table = std::map<QString, std::vector<QString>>;  // name -> every column's text

constexpr long long kJan31 = 1706702400;  // 2024-01-31 12:00:00 UTC
constexpr int kLinksColumn = 5;           // MLSD has no link count to show

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"plain.txt", "hello"},      {"read me.txt", "12"},
    {"semi;colon.txt", "123"},   {"caf\xc3\xa9 \xe2\x82\xac.txt", "1234"},
    {"archive.tar.gz", "12345"},
};

class ViewServerFeaturesTest : public ::testing::Test, public viewcmd::Env {
 protected:
  static void SetTime(const std::filesystem::path& path) {
    const timespec times[2] = {{kJan31, 0}, {kJan31, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  // Starts the server, fills it with kFiles (and `extra`), opens it in a fresh window and
  // returns what the details view shows.
  std::optional<Table> Shown(ServerKind kind, const std::vector<std::string>& extra = {}) {
    std::string why;
    bool missing = false;
    auto server = testsupport::startServer(kind, &why, &missing);
    if (!server) {
      if (missing)
        testsupport::skipOrFail(why);
      else
        ADD_FAILURE() << why;
      return std::nullopt;
    }
    for (const auto& [name, bytes] : kFiles) server->writeFile("t/" + name, bytes);
    for (const std::string& name : extra) server->writeFile("t/" + name, "x");
    server->makeDir("t/folder");
    server->makeDir("t/empty");
    for (const auto& [name, bytes] : kFiles) SetTime(server->path("t/" + name));
    for (const std::string& name : extra) SetTime(server->path("t/" + name));
    SetTime(server->path("t/folder"));
    SetTime(server->path("t/empty"));

    SetUpEnv();
    // With every field filled the profile connects without asking; an anonymous login's
    // password is the e-mail setting.
    const std::string password =
        server->password().empty() ? "guest@example.org" : server->password();
    ProgramSettings().strEmail = "guest@example.org";
    WriteLocalProfile("Real", "127.0.0.1:" + std::to_string(server->port()), server->user(),
                      password, "/t");
    MakeView();
    Commands().OpenProfile("Real");
    EXPECT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
    EXPECT_EQ(session_->Features().bMlsd, kind == ServerKind::Pyftpdlib);
    Table table;
    const CEntryModel& model = View().Model();
    for (int r = 0; r < model.rowCount(); ++r) {
      std::vector<QString> texts;
      for (int c = 0; c < model.columnCount(); ++c)
        texts.push_back(model.data(model.index(r, c), Qt::DisplayRole).toString());
      EXPECT_FALSE(model.data(model.index(r, 0), Qt::DecorationRole).isNull()) << r;
      table[texts[0]] = texts;
    }
    TearDownEnv();
    return table;
  }

  testsupport::ScopedUtcTime utc_;  // the servers list UTC times; the window shows local ones
};

TEST_F(ViewServerFeaturesTest, MlsdAndListServersShowTheSameItemsAndColumns) {
  const std::optional<Table> mlsd = Shown(ServerKind::Pyftpdlib);
  if (!mlsd || HasFailure() || IsSkipped()) return;
  const std::optional<Table> list = Shown(ServerKind::Vsftpd);
  if (!list || HasFailure() || IsSkipped()) return;

  ASSERT_EQ(mlsd->size(), kFiles.size() + 2);
  ASSERT_EQ(list->size(), mlsd->size());
  // UTF-8 names read as UTF-8 from both.
  EXPECT_EQ(mlsd->count(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac.txt")), 1u);
  for (const auto& [name, texts] : *mlsd) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(list->count(name), 1u);
    const std::vector<QString>& other = list->at(name);
    ASSERT_EQ(texts.size(), other.size());
    for (std::size_t c = 0; c < texts.size(); ++c) {
      if (static_cast<int>(c) == kLinksColumn) continue;
      EXPECT_EQ(texts[c].toStdString(), other[c].toStdString()) << "column " << c;
      // Every column but Size (empty for folders) has a text.
      if (c != 1 || texts[2] != QStringLiteral("Folder")) {
        EXPECT_FALSE(texts[c].isEmpty()) << "column " << c;
      }
    }
    EXPECT_EQ(texts[3], QStringLiteral("Jan 31  2024"));
  }
}

// A server without UTF8 keeps today's way with names that are not UTF-8: their bytes show as
// Latin-1.
TEST_F(ViewServerFeaturesTest, NamesOfAServerWithoutUtf8ThatAreNotUtf8ShowAsLatin1) {
  const std::optional<Table> list = Shown(ServerKind::Vsftpd, {"caf\xe9.txt"});
  if (!list || HasFailure() || IsSkipped()) return;
  EXPECT_EQ(list->count(QString::fromLatin1("caf\xe9.txt")), 1u);
  EXPECT_EQ(list->count(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac.txt")), 1u);
}

}  // namespace
