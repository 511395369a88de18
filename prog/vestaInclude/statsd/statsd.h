#pragma once

// Metrics over UDP to one statsd collector: classic lines with a dotted prefix, or tagged lines when an
// environment tag was given at initialisation. One datagram per metric; any thread once ready.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

template <class T>
struct GenSliceConst
{
  const T *data = nullptr;
  size_t count = 0;

  GenSliceConst() = default;
  GenSliceConst(const T *d, size_t n) : data(d), count(n) {}
  const T *begin() const { return data; }
  const T *end() const { return data + count; }
  size_t size() const { return count; }
};

namespace statsd
{
class ILogger
{
public:
  virtual void logerrImpl(const char *fmt, va_list args) = 0;
  virtual void debugImpl(const char *fmt, va_list args) = 0;
};

struct MetricTag
{
  const char *key = nullptr;
  const char *value = nullptr;
};

enum MetricType : int
{
  COUNTER = 0,
  TIMING = 1,
  GAUGE = 2,
  GAUGE_INC = 3,
  GAUGE_DEC = 4,
};

// Tag parameters of init; null means not given.
#define STATSD_TAG_PARAM(Name)                                    \
  struct Name                                                     \
  {                                                               \
    const char *value = nullptr;                                  \
    Name() = default;                                             \
    explicit Name(const char *v) : value(v) {}                    \
  }
STATSD_TAG_PARAM(Circuit);
STATSD_TAG_PARAM(Platform);
STATSD_TAG_PARAM(Project);
STATSD_TAG_PARAM(Host);
struct Env
{
  const char *value = nullptr;
  Env() = default;
  explicit Env(const char *v) : value(v) {}
  static const Env production;
  static const Env test;
};
struct Application
{
  const char *value = nullptr;
  Application() = default;
  explicit Application(const char *v) : value(v) {}
  static const Application client;
  static const Application dedicated;
};
#undef STATSD_TAG_PARAM

namespace MetricFormat
{
extern const char *const statsd;
extern const char *const influx;
extern const char *const influx_test;
} // namespace MetricFormat

extern bool sockets_initialized;
extern char *prefix;
extern bool sending_enabled;
extern bool useNewMetricFormat;
extern ILogger *logger;

namespace internal
{
extern char *env;
extern char *circuit;
extern char *application;
extern char *platform;
extern char *project;
extern char *hostcl;
} // namespace internal

// Lines must be shorter than this.
constexpr int MAX_LINE = 996;

void logerr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// keys: null-terminated list of prefix words.
bool init(ILogger *log, const char *const *keys, const char *address, int port, Env env = Env(), Circuit circuit = Circuit(),
  Application application = Application(), Platform platform = Platform(), Project project = Project(), Host host = Host());
void set_prefix(const char *const *keys);
bool connect(const char *address, int port);
void enable(bool on);
void shutdown();

bool init_socket(ILogger *log);
void statsd_send(const char *metric, const char *type, const char *val_pref, int64_t value);
void send_internal(const char *metric, GenSliceConst<MetricTag> tags, MetricType type, int64_t value);

#define STATSD_METRIC_OP(name)                                                      \
  void name(const char *metric, int64_t value, const MetricTag &tag = MetricTag()); \
  void name(const char *metric, int64_t value, std::initializer_list<MetricTag> tags); \
  void name(const char *metric, int64_t value, GenSliceConst<MetricTag> tags)
STATSD_METRIC_OP(counter);
STATSD_METRIC_OP(profile);
STATSD_METRIC_OP(gauge);
STATSD_METRIC_OP(gauge_inc);
STATSD_METRIC_OP(gauge_dec);
#undef STATSD_METRIC_OP

// A counter line formatted now for a later send from a signal handler, where nothing may allocate or lock;
// formatted again when the prefix changes, dropped at shutdown. False, with nothing kept, when no line can
// be made (no connected socket, sending disabled, a name too long).
bool prepare_signal_safe_counter(const char *metric, int64_t value);
// Sends the prepared line with one send() on the open socket; async-signal-safe. False when none is ready
// or the send failed.
bool send_prepared_from_signal();

typedef void (*metric_op_t)(const char *metric, int64_t value, const MetricTag &tag);
void report(metric_op_t op, int64_t value, const char *name_fmt, ...) __attribute__((format(printf, 3, 4)));
} // namespace statsd
