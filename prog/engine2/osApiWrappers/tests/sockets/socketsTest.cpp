/*
 * Exercises the os_socket_* functions and the sockets::Socket wrapper over loopback and local
 * sockets, with both ends in this process. The fixture counts the library in before a test and out
 * after it, and swaps in handlers that collect log lines and failed checks for the tests to
 * inspect. The IPv4 and IPv6 transfer tests bind to port 0, ask the kernel which port it chose and
 * aim the sending side at it. Failing os_socket_* calls leave their code in a per-thread last
 * error, while a Socket object keeps one of its own, and the two can differ.
 */
#include <osApiWrappers/vestaSockets.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<std::string> g_log;
int log_cb(int, const char *fmt, const void *arg, int anum, const char *, int)
{
  // Arguments arrive packed with their count, so the line is formatted here, before the caller's
  // data goes away; text beyond the buffer does not reach g_log.
  char buf[512];
  VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
  g_log.push_back(buf);
  return 0;
}

std::vector<std::string> g_failed;
// Collects the condition text of a failed check. With false as the result the failing call carries
// on, so a test can look at what it returns afterwards.
bool assert_cb(bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
{
  g_failed.push_back(cond ? cond : "");
  return false;
}

// Returns the port a socket is bound to, in host byte order. It is needed after binding to port 0,
// where the kernel picks a free one. sockaddr_storage has room for both address families, and a
// family other than IPv4 is read as IPv6.
int bound_port(int fd)
{
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  getsockname(fd, (sockaddr *)&ss, &len);
  return ss.ss_family == AF_INET ? ntohs(((sockaddr_in *)&ss)->sin_port) : ntohs(((sockaddr_in6 *)&ss)->sin6_port);
}

std::string temp_socket_path(const char *tag)
{
  // Appended in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string path = "/tmp/vesta_sock_";
  // The process id keeps test runs at the same time apart, and the tag separates the sockets
  // within one run.
  path.append(tag).append("_").append(std::to_string(getpid()));
  return path;
}
} // namespace

class SocketsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The library counts its init calls; TearDown gives this one back.
    os_sockets_init();
    g_log.clear();
    g_failed.clear();
    prevLog = debug_set_log_callback(&log_cb);
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &assert_cb;
  }
  void TearDown() override
  {
    // Runs while assert_cb is still installed, so an unbalanced shutdown would be recorded there
    // and not reach the previous handler.
    os_sockets_shutdown();
    debug_set_log_callback(prevLog);
    vgs_assertion_handler = prevAssert;
  }
  debug_log_callback_t prevLog = nullptr;
  vgs_assertion_handler_t prevAssert = nullptr;
};

TEST_F(SocketsTest, ParseAddresses)
{
  struct Case
  {
    OsSocketAddressFamily family;
    const char *text;
    // Address length passed to the calls. IPv4 needs 16 and IPv6 28, and the rows with 15 and 27
    // are one byte short and have to fail.
    int len;
    int result, error; // error checked when result is -1
    // The defaults let a failing row end after its error code.
    OsSocketAddressFamily gotFamily = OSAF_UNSPEC;
    int port = 0;
    const char *numeric = "";
  } cases[] = {
    {OSAF_IPV4, "127.0.0.1:8125", 16, 0, 0, OSAF_IPV4, 8125, "127.0.0.1"},
    {OSAF_IPV4, "127.0.0.1", 16, 0, 0, OSAF_IPV4, 0, "127.0.0.1"},
    {OSAF_IPV4, "10.1.2.3:65535", 16, 0, 0, OSAF_IPV4, 65535, "10.1.2.3"},
    {OSAF_IPV4, "localhost:53", 16, 0, 0, OSAF_IPV4, 53, "127.0.0.1"},
    {OSAF_IPV4, "127.0.0.1:70000", 16, -1, EINVAL},
    {OSAF_IPV4, "127.0.0.1:12x", 16, -1, EINVAL},
    {OSAF_IPV4, "127.0.0.1:", 16, -1, EINVAL},
    {OSAF_IPV4, "127.0.0.1:-1", 16, -1, EINVAL},
    {OSAF_IPV4, "127.0.0.1:80", 15, -1, EINVAL},
    {OSAF_IPV4, "", 16, -1, EINVAL},
    {(OsSocketAddressFamily)5, "127.0.0.1", 128, -1, EAFNOSUPPORT},
    {OSAF_IPV6, "[::1]:443", 28, 0, 0, OSAF_IPV6, 443, "::1"},
    {OSAF_IPV6, "::1", 28, 0, 0, OSAF_IPV6, 0, "::1"},
    {OSAF_IPV6, "fe80::1:2", 28, 0, 0, OSAF_IPV6, 0, "fe80::1:2"}, // bare colons are not a port
    {OSAF_IPV6, "[::1]:443", 27, -1, EINVAL},
    {OSAF_IPV6, "[::1]:99999", 28, -1, EINVAL},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    os_socket_addr a;
    // Filled with a pattern so that a family, port or address the parser forgot to write does not
    // pass as a zero.
    memset(&a, 0xCD, sizeof(a));
    int r = os_socket_addr_from_string(c.family, c.text, &a, c.len);
    ASSERT_EQ(r, c.result);
    if (r != 0)
    {
      EXPECT_EQ(os_socket_last_error(), c.error);
      // A refused text leaves no address to decode, so the checks below are for accepted rows.
      continue;
    }
    EXPECT_EQ(os_socket_addr_get_family(&a, c.len), c.gotFamily);
    EXPECT_EQ(os_socket_addr_get_port(&a, c.len), c.port);
    char buf[64];
    ASSERT_EQ(os_socket_addr_to_string(&a, c.len, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, c.numeric);
  }
  // Null text and null address are refused with an error code and without a failed check, which is
  // why g_failed is still empty.
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, nullptr, nullptr, 16), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_TRUE(g_failed.empty());
}

TEST_F(SocketsTest, AddressHelpers)
{
  os_socket_addr a = {};
  // The family can be set only when the length fits it: 15 is one short for IPv4, and 16 is too
  // little for a local or an IPv6 address.
  EXPECT_EQ(os_socket_addr_set_family(&a, 15, OSAF_IPV4), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_addr_set_family(&a, 16, OSAF_UNIX), -1);
  ASSERT_EQ(os_socket_addr_set_family(&a, 16, OSAF_IPV4), 0);
  EXPECT_EQ(((sockaddr *)&a)->sa_family, AF_INET);
  const unsigned char raw4[4] = {192, 168, 7, 9};
  ASSERT_EQ(os_socket_addr_set(&a, 16, raw4), 0);
  ASSERT_EQ(os_socket_addr_set_port(&a, 16, 4242), 0);
  // The port goes in as a host-order number and is stored in network order.
  EXPECT_EQ(((sockaddr_in *)&a)->sin_port, htons(4242));
  // Has room for an IPv6 address; for IPv4 the first 4 bytes are compared.
  unsigned char back[16] = {};
  ASSERT_EQ(os_socket_addr_get(&a, 16, back), 0);
  EXPECT_EQ(memcmp(back, raw4, 4), 0);
  char text[32];
  ASSERT_EQ(os_socket_addr_to_string(&a, 16, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "192.168.7.9");

  os_socket_addr b = {};
  EXPECT_EQ(os_socket_addr_set_family(&b, 16, OSAF_IPV6), -1);
  ASSERT_EQ(os_socket_addr_set_family(&b, 28, OSAF_IPV6), 0);
  EXPECT_EQ(os_socket_addr_get_family(&b, 16), OSAF_UNSPEC); // too short for IPv6
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_addr_get_family(&b, 28), OSAF_IPV6);

  os_socket_addr u = {};
  ((sockaddr *)&u)->sa_family = AF_UNIX;
  EXPECT_EQ(os_socket_addr_set_port(&u, 110, 80), 0); // accepted and ignored
  EXPECT_EQ(os_socket_addr_get_port(&u, 110), -1);
  // A local address has no port: reading one gives -1 with an error, although setting one is
  // accepted.
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);

  os_socket_addr other = {};
  ((sockaddr *)&other)->sa_family = AF_PACKET;
  EXPECT_EQ(os_socket_addr_get_family(&other, 128), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);
  EXPECT_EQ(os_socket_addr_set_port(&other, 128, 1), -1);
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);
  EXPECT_EQ(os_socket_addr_get_family(nullptr, 16), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), EINVAL);

  // An unspecified system family is reported as such, without an error.
  os_socket_addr none = {};
  EXPECT_EQ(os_socket_addr_get_family(&none, 16), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), EINVAL) << "left as the previous failure set it";
}

TEST_F(SocketsTest, LocalAddressPathIsCutTo108)
{
  // 200 characters in all, so the last 92 do not fit. The 300-byte buffer could hold the full
  // text, which shows that the cut happens in the address. The length 110 is the 2-byte family
  // plus 108 bytes of path, and 109 is refused below.
  std::string path = "/" + std::string(199, 'p');
  os_socket_addr a;
  ASSERT_EQ(os_socket_addr_from_string(OSAF_UNIX, path.c_str(), &a, 110), 0);
  EXPECT_EQ(os_socket_addr_get_family(&a, 110), OSAF_UNIX);
  char buf[300];
  ASSERT_EQ(os_socket_addr_to_string(&a, 110, buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), path.substr(0, 108));
  EXPECT_EQ(os_socket_addr_from_string(OSAF_UNIX, "/x", &a, 109), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
}

TEST_F(SocketsTest, CreateRefusesUnsupportedKinds)
{
  EXPECT_EQ(os_socket_create(OSAF_IPV6, OST_DGRAM), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_create(OSAF_IPV4, (OsSocketType)7), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  int s = os_socket_create(OSAF_IPV4, OST_DGRAM);
  ASSERT_GE(s, 0);
  EXPECT_EQ(os_socket_set_option(s, (OsSocketOption)3, 1), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  ASSERT_EQ(os_socket_set_option(s, OSO_NONBLOCK, 1), 0);
  EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  char buf[8];
  // Nothing has been sent to this socket, so a blocking one would hang here; EAGAIN shows that the
  // option took effect.
  EXPECT_EQ(os_socket_recvfrom(s, buf, sizeof(buf), 0, nullptr, nullptr), -1);
  EXPECT_EQ(os_socket_last_error(), EAGAIN);
  ASSERT_EQ(os_socket_set_option(s, OSO_NONBLOCK, 0), 0);
  EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(os_socket_close(s), 0);
  // The descriptor is already gone, so the second close fails with EBADF.
  EXPECT_EQ(os_socket_close(s), -1);
  EXPECT_EQ(os_socket_last_error(), EBADF);
}

TEST_F(SocketsTest, CreateWithoutInitFailsTheCheck)
{
  // Takes back the init made by SetUp, which brings the count to 0.
  os_sockets_shutdown();
  int s = os_socket_create(OSAF_IPV4, OST_DGRAM);
  ASSERT_EQ(g_failed.size(), 1u);
  EXPECT_EQ(g_failed[0], "g_socket_library_initialized>0");
  // The handler let the call go on after the failed check, so it may still have returned a real
  // descriptor.
  if (s >= 0)
    os_socket_close(s);
  os_sockets_shutdown(); // never below zero
  EXPECT_EQ(g_socket_library_initialized, 0);
  // The extra shutdown is the second failed check, and the count stays at 0.
  EXPECT_EQ(g_failed.size(), 2u);
  // The count goes from 0 to 2, the shutdown below makes it 1, and TearDown ends at 0.
  os_sockets_init();
  os_sockets_init(); // balanced by TearDown and the shutdown below
  os_sockets_shutdown();
}

TEST_F(SocketsTest, UdpOverIpv4Loopback)
{
  int rx = os_socket_create(OSAF_IPV4, OST_DGRAM);
  os_socket_addr at;
  // Port 0 lets the kernel choose, so the test cannot collide with a port in use.
  ASSERT_EQ(os_socket_addr_from_string(OSAF_IPV4, "127.0.0.1:0", &at, 16), 0);
  ASSERT_EQ(os_socket_bind(rx, &at, 16), 0);
  int port = bound_port(rx);

  sockets::SocketAddr to;
  ASSERT_TRUE(to.parse(("127.0.0.1:" + std::to_string(port)).c_str()));
  sockets::Socket tx(OSAF_IPV4, OST_DGRAM);
  ASSERT_TRUE(tx.isValid());
  EXPECT_EQ(tx.sendto(to, "metric:1|c", 10), 10);

  // Zeroed, so the 10 received bytes are followed by a terminator for the string comparison.
  char buf[64] = {};
  os_socket_addr from;
  // Goes in as the room available and comes back as the length of the sender's address, 16 for
  // IPv4.
  int fromLen = sizeof(from);
  ASSERT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, &from, &fromLen), 10);
  EXPECT_STREQ(buf, "metric:1|c");
  EXPECT_EQ(fromLen, 16);
  // tx was never bound by hand; its first send made the kernel give it a port, and the receiver
  // has to see that one.
  EXPECT_EQ(os_socket_addr_get_port(&from, fromLen), bound_port(tx.getFd()));

  // connect + send, and MSG_PEEK passed through unchanged
  ASSERT_EQ(tx.connect(to), 0);
  EXPECT_EQ(tx.send("xy", 2), 2);
  // Peeking leaves the datagram in the queue, so the next call reads the same 2 bytes again.
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), MSG_PEEK, nullptr, nullptr), 2);
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), 2);
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, "127.0.0.1:1", &at, 16), 0);
  EXPECT_EQ(os_socket_sendto(rx, "z", 1, 0, &at, 15), -1); // short address length
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  os_socket_close(rx);
}

TEST_F(SocketsTest, UdpOverIpv6Loopback)
{
  // Made with the system call, because os_socket_create refuses IPv6 datagram sockets.
  int rx = socket(AF_INET6, SOCK_DGRAM, 0), tx = socket(AF_INET6, SOCK_DGRAM, 0);
  os_socket_addr at;
  ASSERT_EQ(os_socket_addr_from_string(OSAF_IPV6, "[::1]:0", &at, 28), 0);
  // Machines without IPv6 are skipped, not failed; both descriptors are closed first because
  // GTEST_SKIP returns from the test.
  if (rx < 0 || os_socket_bind(rx, &at, 28) != 0)
  {
    close(rx), close(tx);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // The brackets separate the port from the colons of the address.
  std::string dest = "[::1]:" + std::to_string(bound_port(rx));
  ASSERT_EQ(os_socket_addr_from_string(OSAF_IPV6, dest.c_str(), &at, 28), 0);
  EXPECT_EQ(os_socket_sendto(tx, "six", 3, 0, &at, 28), 3);
  char buf[8] = {};
  os_socket_addr from;
  int fromLen = sizeof(from);
  ASSERT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, &from, &fromLen), 3);
  EXPECT_STREQ(buf, "six");
  char text[64];
  ASSERT_EQ(os_socket_addr_to_string(&from, fromLen, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "::1");
  close(rx), close(tx);
}

TEST_F(SocketsTest, TcpOverIpv4Loopback)
{
  int ls = os_socket_create(OSAF_IPV4, OST_STREAM);
  os_socket_addr at;
  ASSERT_EQ(os_socket_addr_from_string(OSAF_IPV4, "127.0.0.1", &at, 16), 0);
  ASSERT_EQ(os_socket_bind(ls, &at, 16), 0);
  ASSERT_EQ(os_socket_listen(ls, -1), 0); // default backlog
  // Until now the address had port 0; clients need the port the kernel gave to the listener.
  ASSERT_EQ(os_socket_addr_set_port(&at, 16, (uint16_t)bound_port(ls)), 0);
  // The backlog can't be read back through the socket calls used here, so it is checked with `ss`
  // where that is installed.
  if (system("command -v ss >/dev/null 2>&1") == 0)
  {
    // For a listening socket `ss` shows the backlog in its Send-Q column.
    std::string cmd = "ss -ltnH 'sport = :" + std::to_string(bound_port(ls)) + "' | awk '{print $3}'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r"))
    {
      char line[64] = {};
      if (fgets(line, sizeof(line), p))
        out = line;
      pclose(p);
    }
    // fgets keeps the line end, hence the newline in the expected text.
    EXPECT_EQ(out, "128\n");
  }

  sockets::Socket c(OSAF_IPV4, OST_STREAM);
  sockets::SocketAddr to;
  // Copies the finished address, port included, into the wrapper's own buffer instead of parsing
  // text again.
  memcpy(to.raw, &at, 16);
  ASSERT_EQ(c.connect(to), 0);
  os_socket_addr peer;
  int peerLen = sizeof(peer);
  // One thread is enough: the kernel completes the connection in the listen queue, so connect
  // returns before accept is called.
  int srv = os_socket_accept(ls, &peer, &peerLen);
  ASSERT_GE(srv, 0);
  EXPECT_EQ(peerLen, 16);
  EXPECT_EQ(c.send("hello", 5), 5);
  char buf[16] = {};
  // TCP may deliver the text in pieces; MSG_WAITALL waits for all 5 bytes.
  EXPECT_EQ(os_socket_recvfrom(srv, buf, 5, MSG_WAITALL, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "hello");

  // The peer is gone: sending fails with an error instead of a SIGPIPE ending the process.
  os_socket_close(srv);
  int r = 0;
  // The first sends can still succeed, since the local kernel accepts the data before it learns
  // that the peer has closed. The loop goes on until an error comes back, 50 tries at most.
  for (int i = 0; i < 50 && r >= 0; i++)
    r = c.send("x", 1);
  EXPECT_EQ(r, -1);
  // Which code arrives depends on whether the reset is seen as such or the connection is already
  // marked closed.
  EXPECT_TRUE(c.getLastError() == EPIPE || c.getLastError() == ECONNRESET) << c.getLastError();
  os_socket_close(ls);
}

TEST_F(SocketsTest, UnixDomainStreamAndDatagram)
{
  for (OsSocketType type : {OST_STREAM, OST_DGRAM})
  {
    std::string path = temp_socket_path(type == OST_STREAM ? "s" : "d");
    // A socket file left by an earlier run with the same process id would make bind fail.
    unlink(path.c_str());
    os_socket_addr at;
    ASSERT_EQ(os_socket_addr_from_string(OSAF_UNIX, path.c_str(), &at, 110), 0);
    int srv = os_socket_create(OSAF_UNIX, type);
    ASSERT_GE(srv, 0);
    ASSERT_EQ(os_socket_bind(srv, &at, 110), 0);
    int cl = os_socket_create(OSAF_UNIX, type);
    // A datagram socket receives on the bound descriptor itself; for a stream this is replaced by
    // the accepted connection.
    int rd = srv;
    if (type == OST_STREAM)
    {
      ASSERT_EQ(os_socket_listen(srv, 4), 0);
      ASSERT_EQ(os_socket_connect(cl, &at, 110), 0);
      rd = os_socket_accept(srv, nullptr, nullptr);
      ASSERT_GE(rd, 0);
      EXPECT_EQ(os_socket_send(cl, "local", 5), 5);
    }
    else
      EXPECT_EQ(os_socket_sendto(cl, "local", 5, 0, &at, 110), 5);
    char buf[8] = {};
    EXPECT_EQ(os_socket_recvfrom(rd, buf, sizeof(buf), 0, nullptr, nullptr), 5);
    EXPECT_STREQ(buf, "local");
    // For datagrams rd is srv, and closing both would close the same descriptor twice.
    if (rd != srv)
      os_socket_close(rd);
    os_socket_close(cl);
    os_socket_close(srv);
    // Closing a local socket does not remove its file.
    unlink(path.c_str());
  }
}

TEST_F(SocketsTest, SocketObjectLifecycle)
{
  // With false the object starts without a descriptor; reset() creates it later.
  sockets::Socket s(OSAF_IPV4, OST_DGRAM, false);
  EXPECT_EQ(s.getFd(), -1);
  EXPECT_EQ(s.close(), -1);
  // Closing an object that holds nothing returns -1 but records no error.
  EXPECT_EQ(s.getLastError(), 0);
  int fd = s.reset();
  EXPECT_GE(fd, 0);
  // reset() returns the new descriptor on success and a positive error code on failure, as the
  // last line of this test shows, so the value is compared with getFd().
  EXPECT_EQ(fd, s.getFd());
  EXPECT_EQ(s.setopt(OSO_NONBLOCK, 1), 0);
  EXPECT_EQ(s.setopt((OsSocketOption)9, 1), -1);
  EXPECT_EQ(s.getLastError(), EINVAL);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.getFd(), -1);

  // A failing close returns its code and leaves it in the thread's last error only.
  ASSERT_GE(s.reset(), 0);
  ::close(s.getFd());
  EXPECT_EQ(s.close(), EBADF);
  EXPECT_EQ(os_socket_last_error(), EBADF);
  // Still the code from the refused setopt above: the failed close did not replace it. The
  // descriptor is dropped all the same.
  EXPECT_EQ(s.getLastError(), EINVAL);
  EXPECT_EQ(s.getFd(), -1);

  sockets::Socket bad(OSAF_IPV6, OST_DGRAM, true);
  EXPECT_EQ(bad.getFd(), -1);
  EXPECT_EQ(bad.getLastError(), EINVAL);
  EXPECT_EQ(bad.reset(), EINVAL);
}

TEST_F(SocketsTest, SendWithResetRecreatesBrokenDatagramSocket)
{
  int rx = os_socket_create(OSAF_IPV4, OST_DGRAM);
  os_socket_addr at;
  ASSERT_EQ(os_socket_addr_from_string(OSAF_IPV4, "127.0.0.1:0", &at, 16), 0);
  ASSERT_EQ(os_socket_bind(rx, &at, 16), 0);
  sockets::SocketAddr to;
  ASSERT_TRUE(to.parse(("127.0.0.1:" + std::to_string(bound_port(rx))).c_str()));

  sockets::Socket tx(OSAF_IPV4, OST_DGRAM);
  // Put a local datagram socket under the descriptor: an IPv4 destination is then an invalid argument.
  int un = socket(AF_UNIX, SOCK_DGRAM, 0);
  // dup2 keeps the descriptor number and swaps the socket behind it, so tx does not notice the
  // change.
  ASSERT_GE(dup2(un, tx.getFd()), 0);
  close(un);
  // The first attempt fails, the object makes a new IPv4 socket and the second attempt delivers
  // all 5 bytes.
  EXPECT_EQ(tx.sendtoWithResetOnError(to, "again", 5), 5);
  ASSERT_FALSE(g_log.empty());
  // The message names the address without its port.
  EXPECT_EQ(g_log.back(), "[network] failed to send UDP frame to 127.0.0.1. socket had been destroyed.");
  char buf[8] = {};
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "again");

  // Other failures are not retried.
  g_log.clear();
  sockets::Socket closed(OSAF_IPV4, OST_DGRAM, false);
  // Without a descriptor the send fails with EBADF, which does not trigger a new socket or a log
  // line.
  EXPECT_EQ(closed.sendtoWithResetOnError(to, "x", 1), -1);
  EXPECT_EQ(closed.getLastError(), EBADF);
  EXPECT_TRUE(g_log.empty());
  os_socket_close(rx);
}

TEST_F(SocketsTest, ErrorTextsAndLastErrorPerThread)
{
  char big[128];
  EXPECT_STREQ(os_socket_error_str(ECONNREFUSED, big, sizeof(big)), strerror(ECONNREFUSED));
  char small[8];
  // Filled with a non-zero byte, so strlen finds the end only if the call wrote a terminator.
  memset(small, 'Z', sizeof(small));
  os_socket_error_str(ECONNREFUSED, small, sizeof(small));
  // 8 bytes hold 7 characters and the terminator: "Connection refused" becomes "Connect".
  EXPECT_EQ(strlen(small), 7u);
  EXPECT_EQ(std::string(small), std::string(strerror(ECONNREFUSED)).substr(0, 7));
  EXPECT_STREQ(os_socket_error_str(98765, big, sizeof(big)), "Unknown error 98765");

  // An invalid descriptor is a simple way to set this thread's last error to a known value.
  os_socket_close(-1);
  ASSERT_EQ(os_socket_last_error(), EBADF);
  int other = -1;
  std::thread([&] { other = os_socket_last_error(); }).join();
  // A new thread starts with no error, and reading its value leaves this thread's EBADF in place.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(os_socket_last_error(), EBADF);

  char host[256];
  // The result is the buffer itself, so the name was written there and the fallback pointer was
  // not returned.
  EXPECT_EQ(os_gethostname(host, sizeof(host), "fallback"), host);
  EXPECT_GT(strlen(host), 0u);
  EXPECT_EQ(os_htons(0x1234), htons(0x1234));
  EXPECT_EQ(os_ntohl(os_htonl(0x12345678u)), 0x12345678u);
}
