/*
 * Connects the statsd client on a background thread and passes lists of metrics to it. init()
 * starts that thread; its action() makes the logger, connects the client and then sets enabled,
 * and until then send() drops what it is given. shutdown() deals with the thread first, then
 * closes the client and clears enabled, so that init() can start afresh. The crash counter takes a
 * separate path, sending a line prepared at connection time.
 */
#include "statSender.h"

#include "app.h"
#include "crashHandler.h"
#include "os.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <nyvora2/nyDebug.h>
#include <statsd/statsd.h>

#include <string.h>

// Error and debug text from the client both end up in the same NyDebug output.
class StatsLogger final : public statsd::ILogger
{
public:
  void logerrImpl(const char *fmt, va_list args) override { NyDebug::outVaList(fmt, args); }
  void debugImpl(const char *fmt, va_list args) override { NyDebug::outVaList(fmt, args); }
};

std::string stat_sender_env_word(const char *app_id)
{
  // A plain substring match in three spellings: "myDevApp" gives "dev", while "dEv" or a null id
  // gives "production".
  if (app_id && (strstr(app_id, "Dev") || strstr(app_id, "dev") || strstr(app_id, "DEV")))
    return "dev";
  return "production";
}

std::string stat_sender_platform_word() { return std::string("launcher.") + os::get_platform_string(); }

std::string stat_sender_host()
{
  const DataBlock *props = app::get_properties_blk();
  return props ? props->getStr("statsdHost", "") : "";
}

void StatSender::InitSender::action()
{
  if (!owner->logger)
    owner->logger = new StatsLogger;
  std::string env = stat_sender_env_word(app::properties ? app::properties->appId.c_str() : nullptr);
  std::string platform = stat_sender_platform_word();
  // The array is passed without a count, so the null entry marks its end.
  const char *words[] = {env.c_str(), platform.c_str(), nullptr};
  std::string host = stat_sender_host();
  if (host.empty())
    debug("No statsd collector in the application properties: metrics are dropped");
  else if (statsd::init(owner->logger, words, host.c_str(), STAT_SENDER_PORT))
    stat_sender_arm_crash_counter();
  // A client that is not ready drops every metric, so the sender counts as enabled either way.
  owner->enabled = true;
}

// The sender owns the thread object (no self-deletion), so shutdown never races a thread deleting itself.
void StatSender::InitSender::postAction() {}

StatSender::~StatSender()
{
  if (initThread)
    initThread->shutdown(1000);
  delete initThread;
  delete logger;
}

void StatSender::init()
{
  if (enabled)
    return;
  delete initThread; // a finished earlier run
  initThread = new InitSender(this);
  if (!initThread->start())
  {
    delete initThread;
    initThread = nullptr;
  }
}

void StatSender::send(const std::vector<StatsdStat> &stats)
{
  if (!enabled)
    return;
  for (const StatsdStat &s : stats)
  {
    debug("Sending stat. Bucket: %s; Value: %ld", s.name.c_str(), (long)s.value);
    // An unknown kind is logged and skipped; the rest of the list still goes out.
    switch (s.kind)
    {
      case 0: statsd::counter(s.name.c_str(), s.value); break;
      case 1: statsd::profile(s.name.c_str(), s.value); break;
      case 2: statsd::gauge(s.name.c_str(), s.value); break;
      case 3: statsd::gauge_inc(s.name.c_str(), s.value); break;
      default: debug("Unknown stat type"); break;
    }
  }
}

void StatSender::shutdown()
{
  if (initThread)
  {
    // This comes first because action() uses the logger and sets enabled, and both are taken down
    // below.
    initThread->shutdown(1000);
    delete initThread;
    initThread = nullptr;
  }
  if (enabled)
  {
    statsd::shutdown();
    delete logger;
    logger = nullptr;
    enabled = false;
  }
}

bool stat_sender_send_one(const char *name, int64_t value, int kind)
{
  StatSender *s = app::stat_sender;
  if (!s || !name)
    return false;
  s->send({StatsdStat{name, value, kind}});
  // True means the metric was handed over, not that it was sent: send() drops it silently while
  // the sender is not enabled.
  return true;
}

bool stat_sender_arm_crash_counter()
{
  static_assert(CRASH_STAT_KIND == 0, "the prepared line is a counter");
  // Formatting ahead of time leaves the signal handler only the sending, since it may neither
  // allocate memory nor take locks.
  return statsd::prepare_signal_safe_counter(CRASH_STAT_NAME, 1);
}

void stat_sender_count_crash_from_signal() { statsd::send_prepared_from_signal(); }
