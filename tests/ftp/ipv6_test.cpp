// Reaching servers by IPv6 and by names with several addresses: host fields with brackets and
// bare IPv6 addresses, EPRT and EPSV on an IPv6 control connection, the peer check of both
// families, and a name whose first address does not answer. Real servers on ::1 where the
// machine has it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"

namespace {

using testsupport::ServerKind;

sockaddr_storage Numeric(const std::string& text, unsigned short port = 0) {
  sockaddr_storage a{};
  EXPECT_TRUE(plat::ParseNumericAddress(text, &a)) << text;
  plat::SetAddressPort(a, port);
  return a;
}

// ---- Host fields ---------------------------------------------------------------------------

struct HostCase {
  const char* text;
  bool ok;
  const char* name;
  unsigned short port;
};

// Every form a person types or a link gives, and what the connection takes from it.
TEST(HostFieldTest, NamesAddressesAndPortsOfEveryForm) {
  const HostCase cases[] = {
      {"ftp.example.com", true, "ftp.example.com", 0},
      {"ftp.example.com:2121", true, "ftp.example.com", 2121},
      {"ftp.example.com:", true, "ftp.example.com", 0},
      {"127.0.0.1:21", true, "127.0.0.1", 21},
      {"[::1]:2121", true, "::1", 2121},
      {"[2001:db8::1]", true, "2001:db8::1", 0},
      {"[2001:db8::1]:", true, "2001:db8::1", 0},
      {"::1", true, "::1", 0},
      {"2001:db8::1", true, "2001:db8::1", 0},
      {"fe80::1%lo", true, "fe80::1%lo", 0},
      {"[::ffff:127.0.0.1]:990", true, "::ffff:127.0.0.1", 990},
      {"[::1", false, "", 0},
      {"[::1]2121", false, "", 0},
      {"[::1]:65536", false, "", 0},
      {"[::1]:x", false, "", 0},
      {"[]:21", false, "", 0},
      {"host:0", false, "", 0},
      {"host:port", false, "", 0},
      {":21", false, "", 0},
      {"", false, "", 0},
  };
  for (const HostCase& c : cases) {
    std::string name;
    unsigned short port = 7;
    const bool ok = plat::SplitHostPort(c.text, &name, &port);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    // And back: the field for what was read reaches the same host and port.
    std::string again;
    unsigned short againPort = 0;
    ASSERT_TRUE(plat::SplitHostPort(plat::JoinHostPort(name, port), &again, &againPort)) << c.text;
    EXPECT_EQ(again, c.name) << c.text;
    EXPECT_EQ(againPort, c.port) << c.text;
  }
}

// Addresses in the texts people know, and the peer check across the two families.
TEST(HostFieldTest, AddressesShowInTheirUsualFormAndCompareAcrossFamilies) {
  EXPECT_EQ(plat::AddressText(Numeric("::1")), "::1");
  EXPECT_EQ(plat::AddressPortText(Numeric("::1", 2121)), "[::1]:2121");
  EXPECT_EQ(plat::AddressPortText(Numeric("127.0.0.1", 21)), "127.0.0.1:21");
  EXPECT_EQ(plat::AddressText(Numeric("2001:0db8:0000::0001")), "2001:db8::1");
  EXPECT_EQ(plat::AddressText(Numeric("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(plat::AddressPortText(Numeric("fe80::1%lo", 21)), "[fe80::1%lo]:21");

  EXPECT_TRUE(plat::SameHost(Numeric("127.0.0.1", 1), Numeric("127.0.0.1", 2)));
  EXPECT_TRUE(plat::SameHost(Numeric("::ffff:127.0.0.1"), Numeric("127.0.0.1")));
  EXPECT_TRUE(plat::SameHost(Numeric("::1", 21), Numeric("0::1", 40000)));
  EXPECT_FALSE(plat::SameHost(Numeric("::1"), Numeric("127.0.0.1")));
  EXPECT_FALSE(plat::SameHost(Numeric("::1"), Numeric("::2")));
  EXPECT_FALSE(plat::SameHost(Numeric("127.0.0.1"), Numeric("127.0.0.2")));

  sockaddr_storage a{};
  EXPECT_FALSE(plat::ParseNumericAddress("localhost", &a));
  EXPECT_FALSE(plat::ParseNumericAddress("[::1]", &a));
  EXPECT_FALSE(plat::ParseNumericAddress("::1::2", &a));
}

// "localhost" means the loopback addresses of both families, whatever the hosts file lists;
// other names get every address the name service knows, numeric ones are themselves.
TEST(HostFieldTest, NamesResolveToEveryAddress) {
  std::vector<sockaddr_storage> addrs;
  ASSERT_TRUE(plat::ResolveHostAll("localhost", &addrs));
  std::vector<std::string> texts;
  for (const sockaddr_storage& a : addrs) texts.push_back(plat::AddressText(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"::1", "127.0.0.1"}));
  ASSERT_TRUE(plat::ResolveHostAll("::1", &addrs));
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].ss_family, AF_INET6);
  EXPECT_FALSE(plat::ResolveHostAll("no-such-host.invalid", &addrs));
  EXPECT_EQ(plat::LastError(), plat::WSAHOST_NOT_FOUND);
}

// ---- Several addresses ---------------------------------------------------------------------

class SeveralAddressesTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    EngineTest::TearDown();
  }
  // A listener on address; with silent, its backlog is full so connects to it never end.
  sockaddr_storage Listener(const std::string& address, bool silent) {
    sockaddr_storage a = Numeric(address);
    int l = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds_.push_back(l);
    EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), plat::AddressLength(a)), 0);
    EXPECT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; silent && i < 3; ++i) {
      int c = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fds_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), plat::AddressLength(a));
    }
    return a;
  }
  std::vector<int> fds_;
};

// The first address never answers (a full backlog drops the handshake, as a firewall that
// drops packets does): the second one is tried beside it and connects, well within the one
// time limit that would have run out waiting for the first.
TEST_F(SeveralAddressesTest, AnAddressThatNeverAnswersDoesNotHoldUpTheNext) {
  plat::SetTimeLimit(3);
  const sockaddr_storage silent = Listener("127.0.0.1", true);
  const sockaddr_storage good = Listener("127.0.0.1", false);
  sockaddr_storage used{};
  SOCKET s = plat::ConnectAny({silent, good}, &used);
  ASSERT_NE(s, plat::INVALID_SOCKET) << plat::LastError();
  EXPECT_EQ(plat::AddressPort(used), plat::AddressPort(good));
  plat::CloseSocket(s);

  // Neither answering ends with the time limit, not before, not never.
  const sockaddr_storage silent2 = Listener("127.0.0.1", true);
  plat::SetTimeLimit(1);
  EXPECT_EQ(plat::ConnectAny({silent, silent2}, &used), plat::INVALID_SOCKET);
  EXPECT_EQ(plat::LastError(), plat::WSAETIMEDOUT);
}

// A refused address is passed over at once, and the last refusal is what a failure names.
TEST_F(SeveralAddressesTest, ARefusedAddressFallsToTheNextAndTheLastCauseIsKept) {
  const sockaddr_storage good = Listener("127.0.0.1", false);
  const sockaddr_storage refused = Numeric("127.0.0.1", testsupport::freeLoopbackPort());
  sockaddr_storage used{};
  SOCKET s = plat::ConnectAny({refused, refused, good}, &used);
  ASSERT_NE(s, plat::INVALID_SOCKET) << plat::LastError();
  EXPECT_EQ(plat::AddressPort(used), plat::AddressPort(good));
  plat::CloseSocket(s);
  EXPECT_EQ(plat::ConnectAny({refused}, &used), plat::INVALID_SOCKET);
  EXPECT_EQ(plat::LastError(), plat::WSAECONNREFUSED);
  EXPECT_EQ(plat::ConnectAny({}, &used), plat::INVALID_SOCKET);
}

// ---- Real servers on ::1 and on names with both families -------------------------------

struct Ipv6Case {
  const char* name;
  ServerKind kind;
  const char* address;  // where the server listens
  const char* host;     // the host field, "%d" for the port
  bool passive;
  const char* dataCommand;  // the command that sets up each data connection
  friend void PrintTo(const Ipv6Case& c, std::ostream* os) { *os << c.name; }
};

class Ipv6ServerTest : public ::testing::TestWithParam<Ipv6Case>, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    const Ipv6Case& c = GetParam();
    server_ = testsupport::startServerOrSkip(c.kind, c.address);
    if (!server_) return;
    ProgramSettings().bPassive = c.passive ? 1 : 0;
    ProgramSettings().cTransferMode = 'I';
  }
  void TearDown() override {
    if (session_ && server_) ftp().Quit();
    TearDownEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// Connect, list, download, upload, rename and delete byte for byte, in the mode asked for
// and without any fallback: on IPv6 active mode is EPRT and passive mode EPSV.
TEST_P(Ipv6ServerTest, EveryCommandWorksByteExact) {
  if (!server_) return;
  const Ipv6Case& c = GetParam();
  testsupport::RealFtpServer& server = *server_;
  const std::string dir = server.uploadDir() == "/" ? "" : server.uploadDir().substr(1) + "/";
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 2);
  server.writeFile(dir + "down.bin", bytes);
  char host[64];
  std::snprintf(host, sizeof host, c.host, server.port());

  ASSERT_EQ(ftp().ConnectSequence(host, server.user(), server.password()), 0)
      << ftp().m_szLastError << "\n"
      << server.log();
  EXPECT_EQ(plat::AddressText(ftp().m_addrRemote), c.address);
  ASSERT_EQ(ftp().ChangeDir(server.uploadDir()), 2) << ftp().m_szReply;
  ASSERT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
      << ftp().m_szReply;
  EXPECT_NE(enginetest::ReadBytes(dir_ / "listing").find("down.bin"), std::string::npos);
  ASSERT_EQ(ftp().RetrieveFile("down.bin", (dir_ / "down.bin").string()), 2) << ftp().m_szReply;
  EXPECT_TRUE(enginetest::ReadBytes(dir_ / "down.bin") == bytes);
  enginetest::WriteBytes(dir_ / "up.bin", bytes.substr(777));
  ASSERT_EQ(ftp().StoreFile((dir_ / "up.bin").string(), "up.bin"), 1) << ftp().m_szReply;
  EXPECT_TRUE(server.readFile(dir + "up.bin") == bytes.substr(777));
  ASSERT_EQ(ftp().RenameRemote("up.bin", "moved.bin"), 1) << ftp().m_szReply;
  EXPECT_FALSE(server.exists(dir + "up.bin"));
  EXPECT_TRUE(server.readFile(dir + "moved.bin") == bytes.substr(777));
  ASSERT_EQ(ftp().DeleteRemoteFile("moved.bin"), 2) << ftp().m_szReply;
  EXPECT_FALSE(server.exists(dir + "moved.bin"));

  EXPECT_EQ(ftp().DataModeInForce(), c.passive ? DataMode::Passive : DataMode::Active);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Mode Failed"));
  int opened = 0;
  for (const std::string& line : host_.sentLines) opened += line.rfind(c.dataCommand, 0) == 0;
  EXPECT_EQ(opened, 3) << c.dataCommand;  // the listing, the download, the upload
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Ipv6ServerTest,
    ::testing::Values(
        Ipv6Case{"PyftpdlibPassive", ServerKind::Pyftpdlib, "::1", "[::1]:%d", true, "EPSV"},
        Ipv6Case{"PyftpdlibActive", ServerKind::Pyftpdlib, "::1", "[::1]:%d", false,
                 "EPRT |2|::1|"},
        Ipv6Case{"VsftpdPassive", ServerKind::Vsftpd, "::1", "[::1]:%d", true, "EPSV"},
        Ipv6Case{"VsftpdActive", ServerKind::Vsftpd, "::1", "[::1]:%d", false, "EPRT |2|::1|"},
        // "localhost" is ::1 first and 127.0.0.1 second: a server on either is reached.
        Ipv6Case{"LocalhostReachesAServerOnlyOnIpv6", ServerKind::Pyftpdlib, "::1", "localhost:%d",
                 true, "EPSV"},
        Ipv6Case{"LocalhostReachesAServerOnlyOnIpv4", ServerKind::Vsftpd, "127.0.0.1",
                 "localhost:%d", false, "PORT 127,0,0,1,"}),
    [](const auto& info) { return std::string(info.param.name); });

// The firewall gateway's host field takes an IPv6 address like every other: the connection
// goes there, whatever the profile's host is.
using GatewayIpv6Test = enginetest::EngineTest;

TEST_F(GatewayIpv6Test, TheGatewayIsReachedByItsIpv6Address) {
  auto server = testsupport::startServerOrSkip(ServerKind::Pyftpdlib, "::1");
  if (!server) return;
  plat::Registry& reg = plat::TheRegistry();
  ASSERT_TRUE(reg.CreateKey(plat::RegistryRoot::CurrentUser, kUserKey));
  ASSERT_TRUE(reg.SetValues(plat::RegistryRoot::CurrentUser, kUserKey,
                            {{"GateHost", server->hostField()}, {"GateType", "0"}}));
  ftp().m_bFirewall = 1;
  EXPECT_EQ(ftp().ConnectSequence("ftp.example", server->user(), server->password()), 0)
      << ftp().m_szLastError;
  EXPECT_EQ(plat::AddressPortText(ftp().m_addrRemote), server->hostField());
  EXPECT_TRUE(host_.HasStatus(0, "Connect To " + server->hostField()));
  ftp().Quit();
}

}  // namespace
