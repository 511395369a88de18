/*
 * Checks the exact datagrams the metrics client sends, using a real UDP socket on loopback as its
 * server. The fixture binds the socket, points init at its port and reads back what arrives, while
 * a capturing logger records the messages. The client keeps its state in globals, so each test
 * starts from what TearDown has reset. Absence of a datagram is mostly shown by sending a marker
 * and finding it first in the queue.
 */
#include <statsd/statsd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Formats each message at once, because the va_list is valid only during the call.
struct CaptureLogger : statsd::ILogger
{
  std::vector<std::string> errors, debugs;
  static std::string fmt(const char *f, va_list a)
  {
    char buf[2048];
    vsnprintf(buf, sizeof(buf), f, a);
    return buf;
  }
  void logerrImpl(const char *f, va_list a) override { errors.push_back(fmt(f, a)); }
  void debugImpl(const char *f, va_list a) override { debugs.push_back(fmt(f, a)); }
};

// A collector on an ephemeral loopback port.
class StatsdTest : public testing::Test
{
protected:
  // The port stays zero in the bind, so the system picks a free one; getsockname then reads which
  // it was.
  void SetUp() override
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
  }
  void TearDown() override
  {
    // shutdown leaves the sending switch, the format flag and the logger as they are, so they are
    // reset by hand. The logger would otherwise point at this fixture's destroyed member.
    statsd::shutdown();
    statsd::enable(true);
    statsd::useNewMetricFormat = false;
    statsd::logger = nullptr;
    close(fd);
  }
  // Passes no environment, which keeps init in the classic format.
  bool initClassic()
  {
    static const char *words[] = {"production", "launcher.linux", nullptr};
    return statsd::init(&log, words, "127.0.0.1", port);
  }
  // Next datagram, or "" when none arrives within the time-out.
  std::string recv(int timeoutMs = 2000)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
      return "";
    char buf[2048];
    // The qualifier is needed because this member hides the system function of the same name.
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, n) : std::string();
  }
  // Sends a marker counter and expects it as the very next datagram: proves nothing came before.
  void expectNothingBeforeMarker()
  {
    statsd::counter("marker", 1);
    EXPECT_EQ(recv(), std::string(statsd::prefix ? statsd::prefix : "") + "marker:1|c");
  }

  int fd = -1;
  int port = 0;
  CaptureLogger log;
};

TEST_F(StatsdTest, ClassicLinesByteForByte)
{
  ASSERT_TRUE(initClassic());
  EXPECT_STREQ(statsd::prefix, "production.launcher.linux.");
  struct Case
  {
    // This pointer type selects the single-tag overload of each metric function.
    void (*op)(const char *, int64_t, const statsd::MetricTag &);
    int64_t value;
    const char *line;
  } cases[] = {
    {statsd::counter, 1, "production.launcher.linux.a.b:1|c"},
    {statsd::profile, 250, "production.launcher.linux.a.b:250|ms"},
    {statsd::gauge, -3, "production.launcher.linux.a.b:-3|g"},
    {statsd::gauge_inc, -5, "production.launcher.linux.a.b:+-5|g"},
    {statsd::gauge_dec, -5, "production.launcher.linux.a.b:-5|g"},
    {statsd::gauge_inc, 7, "production.launcher.linux.a.b:+7|g"},
  };
  for (const Case &c : cases)
  {
    // The tag must leave no trace in a classic line. For -5, gauge_inc keeps the sign after its
    // plus, giving "+-5", while gauge_dec writes the magnitude after its minus, giving "-5".
    c.op("a.b", c.value, statsd::MetricTag{"k", "v"});
    EXPECT_EQ(recv(), c.line);
  }
  statsd::counter("a.b", 2, {{"k", "v"}, {"x", "y"}});
  EXPECT_EQ(recv(), "production.launcher.linux.a.b:2|c");
  statsd::report(statsd::counter, 4, "x.%s.%d", "y", 9);
  EXPECT_EQ(recv(), "production.launcher.linux.x.y.9:4|c");
}

TEST_F(StatsdTest, SilentBeforeInitAfterShutdownAndWhenDisabled)
{
  // The prefix is still null, so the metric is dropped and not held back until init; the marker
  // would reveal a late delivery.
  statsd::counter("early", 1);
  ASSERT_TRUE(initClassic());
  expectNothingBeforeMarker();
  statsd::enable(false);
  statsd::counter("muted", 1);
  statsd::enable(true);
  expectNothingBeforeMarker();
  size_t errs = log.errors.size();
  statsd::shutdown();
  statsd::counter("late", 1);
  // No marker can be sent after shutdown, so this check has to wait, with a short time-out. The
  // unchanged error count shows that dropping is silent.
  EXPECT_EQ(recv(200), "");
  EXPECT_EQ(log.errors.size(), errs);
}

TEST_F(StatsdTest, SecondInitKeepsState)
{
  ASSERT_TRUE(initClassic());
  static const char *other[] = {"dev", nullptr};
  // Both the words and the port differ. The unchanged prefix, and the marker arriving on the old
  // port, show that the second call altered neither.
  EXPECT_TRUE(statsd::init(&log, other, "127.0.0.1", port + 1));
  EXPECT_STREQ(statsd::prefix, "production.launcher.linux.");
  expectNothingBeforeMarker();
}

TEST_F(StatsdTest, LineLengthLimit)
{
  ASSERT_TRUE(initClassic());
  const std::string fixed = std::string(statsd::prefix) + ":1|c";
  // Prefix and ":1|c" take 26 + 4 = 30 characters, so names of 965 and 966 letters give lines of
  // 995 and 996, on either side of the limit.
  std::string name995(995 - fixed.size(), 'n'), name996(996 - fixed.size(), 'n');
  // The line that is too long goes first: had it been sent, the read below would return it instead
  // of the shorter one.
  statsd::counter(name996.c_str(), 1);
  ASSERT_FALSE(log.errors.empty());
  EXPECT_NE(log.errors.back().find("statsd_send: failed to format string data for statsd"), std::string::npos);
  statsd::counter(name995.c_str(), 1);
  std::string got = recv();
  EXPECT_EQ(got.size(), 995u);
  EXPECT_EQ(got, std::string(statsd::prefix) + name995 + ":1|c");
}

TEST_F(StatsdTest, TaggedFormat)
{
  static const char *words[] = {"ignored", nullptr};
  // The platform is left empty and must be missing from the expected lines, not appear as an empty
  // tag.
  ASSERT_TRUE(statsd::init(&log, words, "127.0.0.1", port, statsd::Env::production, statsd::Circuit("main"),
    statsd::Application::client, statsd::Platform(), statsd::Project("game"), statsd::Host("h1")));
  statsd::counter("m", 3);
  EXPECT_EQ(recv(), "m,env=production,circuit=main,application=client,project=game,host=h1:3|c");
  // Five tags exceed the three stack slots of send_list and take the vector path; the one with an
  // empty key is skipped. The tagged format writes the value unchanged after the minus sign, hence
  // "--5".
  statsd::gauge_dec("m", -5, {{"a", "1"}, {"", "skip"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  EXPECT_EQ(recv(), "m,env=production,circuit=main,application=client,project=game,host=h1,a=1,b=2,c=3,d=4:--5|g");
  statsd::MetricTag tags[] = {{"z", "9"}};
  statsd::profile("t", 12, GenSliceConst<statsd::MetricTag>(tags, 1));
  EXPECT_EQ(recv(), "t,env=production,circuit=main,application=client,project=game,host=h1,z=9:12|ms");
  std::string longValue(1000, 'v');
  statsd::counter("m", 1, statsd::MetricTag{"k", longValue.c_str()});
  ASSERT_FALSE(log.errors.empty());
  EXPECT_NE(log.errors.back().find("send_internal: Metric too long for batch, skipping: "), std::string::npos);
  // Arrives as the next datagram, so the rejected metric sent nothing and left nothing behind in
  // the following line.
  statsd::counter("after", 1);
  EXPECT_EQ(recv(), "after,env=production,circuit=main,application=client,project=game,host=h1:1|c");
}

TEST_F(StatsdTest, SliceFormNeedsTaggedFormat)
{
  ASSERT_TRUE(initClassic());
  statsd::MetricTag tags[] = {{"z", "9"}};
  // Only the slice overload refuses classic format; the list and single-tag forms would send the
  // metric without its tags.
  statsd::counter("m", 1, GenSliceConst<statsd::MetricTag>(tags, 1));
  ASSERT_FALSE(log.errors.empty());
  EXPECT_EQ(log.errors.back(), "[STATSD] Tags array support only with new metric format, metric=m");
  expectNothingBeforeMarker();
}

TEST_F(StatsdTest, BadAddressFailsCleanly)
{
  static const char *words[] = {"p", nullptr};
  // The port fails inside connect, after the prefix was set, so the checks below cover the undoing
  // of finished steps. The second init shows that a retry works.
  EXPECT_FALSE(statsd::init(&log, words, "127.0.0.1", 70000));
  EXPECT_FALSE(statsd::sockets_initialized);
  EXPECT_EQ(statsd::prefix, nullptr);
  ASSERT_FALSE(log.errors.empty());
  EXPECT_NE(log.errors.back().find("connect: bad statsd address: 127.0.0.1:70000"), std::string::npos);
  ASSERT_TRUE(initClassic());
  expectNothingBeforeMarker();
}
} // namespace

TEST_F(StatsdTest, SignalSafeCounterIsTheLineACounterSends)
{
  EXPECT_FALSE(statsd::prepare_signal_safe_counter("on_crash.occurences", 1)) << "no socket yet";
  EXPECT_FALSE(statsd::send_prepared_from_signal());
  ASSERT_TRUE(initClassic());
  EXPECT_FALSE(statsd::prepare_signal_safe_counter("", 1));
  EXPECT_FALSE(statsd::send_prepared_from_signal());
  ASSERT_TRUE(statsd::prepare_signal_safe_counter("on_crash.occurences", 1));
  // The ordinary counter supplies the reference line, so the prepared one is compared with real
  // output as well as with the literal.
  statsd::counter("on_crash.occurences", 1);
  const std::string sent = recv();
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  EXPECT_EQ(recv(), sent);
  EXPECT_EQ(sent, "production.launcher.linux.on_crash.occurences:1|c");
  expectNothingBeforeMarker();

  // A new prefix is taken into the prepared line; sending twice sends twice.
  static const char *dev[] = {"dev", "launcher.linux", nullptr};
  // No new preparation is made: set_prefix itself formats the stored name again.
  statsd::set_prefix(dev);
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  EXPECT_EQ(recv(), "dev.launcher.linux.on_crash.occurences:1|c");
  EXPECT_EQ(recv(), "dev.launcher.linux.on_crash.occurences:1|c");

  // Disabling keeps the prepared line and only blocks its sending.
  statsd::enable(false);
  EXPECT_FALSE(statsd::send_prepared_from_signal());
  statsd::enable(true);
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  EXPECT_EQ(recv(), "dev.launcher.linux.on_crash.occurences:1|c");
  statsd::shutdown();
  EXPECT_FALSE(statsd::send_prepared_from_signal()) << "the socket is closed: nothing may be sent on its number";
  EXPECT_EQ(recv(200), "");
}

TEST_F(StatsdTest, SignalSafeCounterInTaggedFormat)
{
  static const char *words[] = {"ignored", nullptr};
  ASSERT_TRUE(statsd::init(&log, words, "127.0.0.1", port, statsd::Env::production, statsd::Circuit("main"),
    statsd::Application::client, statsd::Platform(), statsd::Project("game"), statsd::Host("h1")));
  ASSERT_TRUE(statsd::prepare_signal_safe_counter("on_crash.occurences", 1));
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  EXPECT_EQ(recv(), "on_crash.occurences,env=production,circuit=main,application=client,project=game,host=h1:1|c");
  // A name of MAX_LINE characters leaves no room for the terminator in the stored name, so it is
  // refused before formatting. The counter armed above must go with it.
  std::string tooLong(statsd::MAX_LINE, 'n');
  EXPECT_FALSE(statsd::prepare_signal_safe_counter(tooLong.c_str(), 1));
  EXPECT_FALSE(statsd::send_prepared_from_signal()) << "a line that cannot be made leaves none armed";
}

TEST_F(StatsdTest, SignalSafeCounterNeedsAConnectedSocket)
{
  static const char *words[] = {"p", nullptr};
  EXPECT_FALSE(statsd::init(&log, words, "127.0.0.1", 70000));
  EXPECT_FALSE(statsd::prepare_signal_safe_counter("on_crash.occurences", 1));
  // This init sets a prefix, which would arm the counter if the failed preparation had left its
  // name stored.
  ASSERT_TRUE(initClassic());
  EXPECT_FALSE(statsd::send_prepared_from_signal()) << "a failed preparation keeps nothing for later";
  ASSERT_TRUE(statsd::prepare_signal_safe_counter("on_crash.occurences", 1));
  ASSERT_TRUE(statsd::send_prepared_from_signal());
  EXPECT_EQ(recv(), "production.launcher.linux.on_crash.occurences:1|c");
}
