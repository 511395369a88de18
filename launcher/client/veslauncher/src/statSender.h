#pragma once

// The launcher's one gateway to the statsd client: initialises it on a thread of its own (the collector's
// name look-up never delays start-up) and sends lists of metrics.

#include <nyvora2/nyThread.h>

#include <stdint.h>
#include <string>
#include <vector>

struct StatsdStat
{
  std::string name; // without the statsd prefix
  int64_t value = 0;
  int32_t kind = 0; // 0 counter, 1 timing, 2 gauge, 3 gauge increment
};

class StatsLogger;

class StatSender
{
public:
  class InitSender : public NyThread
  {
  public:
    explicit InitSender(StatSender *o) : NyThread("Stat sender init"), owner(o) {}
    void action() override;
    void postAction() override;
    StatSender *owner;
  };

  StatSender() = default;
  ~StatSender();
  void init();
  void send(const std::vector<StatsdStat> &stats);
  void shutdown();

  InitSender *initThread = nullptr;
  bool enabled = false;
  StatsLogger *logger = nullptr;
};

// The two prefix words: environment ("dev" when the application id says so, else "production") and
// "launcher." plus the platform.
std::string stat_sender_env_word(const char *app_id);
std::string stat_sender_platform_word();
// The collector, from the application properties ("statsdHost", a deployment setting; empty: none); the
// port is fixed.
std::string stat_sender_host();
constexpr int STAT_SENDER_PORT = 20010;
// Fills crash_handler_hooks.sendStat.
bool stat_sender_send_one(const char *name, int64_t value, int kind);
// Formats the crash counter once the collector is connected, for the signal handler to send as it is.
bool stat_sender_arm_crash_counter();
// Fills crash_handler_hooks.sendCrashStatFromSignal: one send() of the prepared line, async-signal-safe.
void stat_sender_count_crash_from_signal();
