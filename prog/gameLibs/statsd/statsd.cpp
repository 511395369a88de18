/*
 * Sends counters, timings and gauges to a statsd server, one UDP datagram per metric, in a classic
 * prefixed line or a tagged one. init opens and connects the one shared socket, builds the prefix
 * and, when an environment is given, switches to the tagged format. Metric calls end in
 * statsd_send or send_internal, which format into a stack buffer and pass the line to send_line.
 * Beside that path, one counter can be formatted ahead of time so that a signal handler has only
 * to send it. Prefix, socket and switches are plain globals, so init, set_prefix and shutdown must
 * not run while another thread sends.
 */
#include <statsd/statsd.h>

#include <kernel/vestaAssert.h>
#include <osApiWrappers/vestaSockets.h>

#include <errno.h>
#include <sys/socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

namespace statsd
{
const Env Env::production("production");
const Env Env::test("test");
const Application Application::client("client");
const Application Application::dedicated("dedicated");
namespace MetricFormat
{
const char *const statsd = "statsd";
const char *const influx = "influx";
const char *const influx_test = "influx_test";
} // namespace MetricFormat

static sockets::Socket stats_sock(OSAF_IPV4, OST_DGRAM, false);
// True between a successful init and shutdown; it pairs os_sockets_init with a single
// os_sockets_shutdown and turns a repeated init into a no-op.
bool sockets_initialized = false;
// Heap string owned here, ending in a dot, or null. The classic format sends nothing while it is
// null.
char *prefix = nullptr;
bool sending_enabled = true;
bool useNewMetricFormat = false;
ILogger *logger = nullptr;

namespace internal
{
// Heap copies of the common tags, filled by init and written into each tagged line. Null means the
// value was empty or not given.
char *env = nullptr;
char *circuit = nullptr;
char *application = nullptr;
char *platform = nullptr;
char *project = nullptr;
char *hostcl = nullptr;
} // namespace internal

namespace
{
// Frees the heap strings during static destruction and nulls them, so a metric sent from a later
// destructor finds a null prefix instead of freed memory.
struct FreeAtExit
{
  ~FreeAtExit()
  {
    for (char **p : {&prefix, &internal::env, &internal::circuit, &internal::application, &internal::platform,
           &internal::project, &internal::hostcl})
    {
      ::free(*p);
      *p = nullptr;
    }
  }
} free_at_exit;

// Replaces an owned string; null and empty text both become null. The old string is freed before
// the copy is made, so text must not point into slot.
void store_copy(char *&slot, const char *text)
{
  ::free(slot);
  slot = (text && *text) ? strdup(text) : nullptr;
}

const char *or_empty(const char *s) { return s ? s : ""; }

void disarm_signal_counter();
void forget_signal_counter();
bool format_signal_counter();

const char *err_text(int err, char *buf, int len) { return os_socket_error_str(err, buf, len); }

void send_line(const char *func, const char *line, int len)
{
  if (stats_sock.send(line, len) >= 0)
    return;
  int err = stats_sock.getLastError();
  // The socket is non-blocking: a full send buffer drops the metric without a log entry rather
  // than stalling the caller.
  if (err == EAGAIN || err == EWOULDBLOCK)
    return;
  char buf[128];
  debug("%s: failed to send batch to statsd: %s", func, err_text(err, buf, sizeof(buf)));
}

// Appends printf output at pos; false when the buffer would be full (the line must stay below MAX_LINE).
bool append(char *buf, int &pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool append(char *buf, int &pos, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + pos, MAX_LINE - pos, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, so a sum of MAX_LINE or more means the text was cut
  // and the terminator took the last byte.
  if (n < 0 || pos + n >= MAX_LINE)
  {
    buf[pos] = 0; // keep only the part built so far
    return false;
  }
  pos += n;
  return true;
}

// The sign written before the value and the type code written after the bar.
struct TypeText
{
  const char *prefix;
  const char *type;
};

TypeText type_text(MetricType t)
{
  switch (t)
  {
    case TIMING: return {"", "ms"};
    case GAUGE: return {"", "g"};
    case GAUGE_INC: return {"+", "g"};
    case GAUGE_DEC: return {"-", "g"};
    default: return {"", "c"};
  }
}

// Picks the format for a metric with a single tag. The classic line has no room for tags, so they
// are dropped there without an error.
void send_metric(MetricType type, const char *metric, int64_t value, GenSliceConst<MetricTag> tags)
{
  if (useNewMetricFormat)
  {
    send_internal(metric, tags, type, value);
    return;
  }
  TypeText tt = type_text(type);
  // The minus sign already comes from type_text, so the classic line needs the magnitude: -5
  // becomes "-" and 5, sent as "-5|g", not "--5|g".
  if (type == GAUGE_DEC)
    value = value < 0 ? -value : value;
  statsd_send(metric, tt.type, tt.prefix, value);
}

void send_list(MetricType type, const char *metric, int64_t value, std::initializer_list<MetricTag> tags)
{
  if (!useNewMetricFormat)
  {
    send_metric(type, metric, value, GenSliceConst<MetricTag>());
    return;
  }
  // The tags are copied so that the list's storage may be a temporary of the caller's expression.
  MetricTag inl[3];
  // Up to three tags stay on the stack; the vector allocates only for longer lists.
  std::vector<MetricTag> heap;
  MetricTag *dst = inl;
  if (tags.size() > 3)
  {
    heap.resize(tags.size());
    dst = heap.data();
  }
  size_t n = 0;
  for (const MetricTag &t : tags)
    dst[n++] = t;
  send_internal(metric, GenSliceConst<MetricTag>(dst, n), type, value);
}
} // namespace

void logerr(const char *fmt, ...)
{
  if (!logger)
    return;
  va_list ap;
  va_start(ap, fmt);
  logger->logerrImpl(fmt, ap);
  va_end(ap);
}

void debug(const char *fmt, ...)
{
  if (!logger)
    return;
  va_list ap;
  va_start(ap, fmt);
  logger->debugImpl(fmt, ap);
  va_end(ap);
}

// Installs the logger first so that failures below can be reported. The signal counter is disarmed
// before the socket is reset, because its stored descriptor number stops being valid there. Its
// name is kept, so a changed prefix or enable(true) can arm it again.
bool init_socket(ILogger *log)
{
  logger = log;
  char buf[128];
  disarm_signal_counter();
  stats_sock.reset();
  if (!stats_sock.isValid())
  {
    int err = stats_sock.getLastError();
    logerr("%s: failed to reinitialize statsd socket: %s (%d)", "init_socket", err_text(err, buf, sizeof(buf)), err);
    return false;
  }
  if (stats_sock.setopt(OSO_NONBLOCK, 1) != 0)
  {
    int err = stats_sock.getLastError();
    logerr("%s: failed to set non-blocking mode for statsd socket: %s (%d)", "init_socket", err_text(err, buf, sizeof(buf)),
      err);
    stats_sock.close();
    return false;
  }
  return true;
}

// A second call while initialized returns true and ignores its arguments, including the logger. On
// failure each completed step is undone, so init can simply be called again.
bool init(ILogger *log, const char *const *keys, const char *address, int port, Env env, Circuit circuit,
  Application application, Platform platform, Project project, Host host)
{
  if (sockets_initialized)
  {
    VES_ASSERT(stats_sock.isValid());
    return true;
  }
  if (os_sockets_init() != 0)
  {
    // init_socket, which normally installs the logger, has not run yet.
    logger = log;
    logerr("%s: Fail to init sockets", "init");
    return false;
  }
  if (!init_socket(log))
  {
    os_sockets_shutdown();
    return false;
  }
  sockets_initialized = true;
  set_prefix(keys);
  if (!connect(address, port))
  {
    forget_signal_counter();
    stats_sock.close();
    ::free(prefix);
    prefix = nullptr;
    os_sockets_shutdown();
    sockets_initialized = false;
    return false;
  }
  // The environment alone selects the format: without it the other tag values are ignored and
  // classic lines are sent.
  if (!env.value)
    return true;
  // Stored only after connect has succeeded, so the failure path above has no string but the
  // prefix to free.
  store_copy(internal::env, env.value);
  store_copy(internal::circuit, circuit.value);
  store_copy(internal::application, application.value);
  store_copy(internal::platform, platform.value);
  store_copy(internal::project, project.value);
  store_copy(internal::hostcl, host.value);
  useNewMetricFormat = true;
  return true;
}

// Joins a null-terminated array of words, putting a dot after each: "production" and
// "launcher.linux" give "production.launcher.linux.", 11 + 15 = 26 characters. A prefix that does
// not fit leaves the old one in place and switches sending off.
void set_prefix(const char *const *keys)
{
  VES_ASSERT(keys);
  if (!keys)
    return;
  char buf[256];
  size_t len = 0;
  bool fits = true;
  for (const char *const *k = keys; *k; ++k)
  {
    size_t kl = strlen(*k);
    // Counts the word and its dot against 255 characters, leaving one byte for the terminator.
    if (len + kl + 1 > sizeof(buf) - 1)
    {
      fits = false;
      break;
    }
    memcpy(buf + len, *k, kl);
    buf[len + kl] = '.';
    len += kl + 1;
  }
  buf[len] = 0;
  if (!fits)
  {
    VES_ASSERTF(false, "%s: too long prefix '%s'", "set_prefix", buf);
    sending_enabled = false;
    return;
  }
  if (strcmp(buf, or_empty(prefix)) == 0)
    return;
  debug("%s: setting statsd prefix: '%s'", "set_prefix", buf);
  store_copy(prefix, buf);
  // The prepared signal line contains the old prefix and has to be built again.
  format_signal_counter();
}

// Connecting a datagram socket only fixes its peer, so that send needs no address; success does
// not show that a server is listening.
bool connect(const char *address, int port)
{
  VES_ASSERT(address && *address);
  if (!stats_sock.isValid())
  {
    logerr("%s: uninitialized socket", "connect");
    return false;
  }
  debug("%s: statsd server: %s:%d", "connect", or_empty(address), port);
  sockets::SocketAddr addr;
  // The range check comes before the cast, which would otherwise wrap 70000 to 4464. The address
  // is parsed before the port is written into it.
  if (!address || !*address || port < 0 || port > 65535 || !addr.parse(address) ||
      os_socket_addr_set_port(addr.addr(), addr.size(), (uint16_t)port) != 0)
  {
    logerr("%s: bad statsd address: %s:%d", "connect", or_empty(address), port);
    return false;
  }
  if (stats_sock.connect(addr) != 0)
  {
    char buf[128];
    logerr("%s: connect() call failed: %s", "connect", err_text(stats_sock.getLastError(), buf, sizeof(buf)));
    return false;
  }
  return true;
}

void enable(bool on)
{
  sending_enabled = on;
  // Formatting fails while sending is off, so a prefix change in that time disarms the signal
  // line; its kept name and value let it be rebuilt here.
  if (on)
    format_signal_counter();
}

void shutdown()
{
  // Must precede the close: the system may give the same descriptor number to another file, and a
  // handler would then write into it.
  forget_signal_counter();
  stats_sock.close();
  ::free(prefix);
  prefix = nullptr;
  if (sockets_initialized)
  {
    os_sockets_shutdown();
    sockets_initialized = false;
  }
}

namespace
{
// The classic line "<prefix><metric>:<value prefix><value>|<type>"; its length, or -1 (logged) when it does
// not fit or nothing may be sent.
int format_classic(char *buf, const char *metric, const char *type, const char *val_pref, int64_t value)
{
  VES_ASSERT(metric && *metric && type && *type);
  // These cases return without logging, so metrics sent before init, after shutdown or while
  // disabled stay silent.
  if (!stats_sock.isValid() || !prefix || !*prefix || !sending_enabled || !metric || !type)
    return -1;
  int n = snprintf(buf, MAX_LINE, "%s%s:%s%lld|%s", prefix, metric, or_empty(val_pref), (long long)value, type);
  if (n < 0 || n >= MAX_LINE)
  {
    logerr("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %ld, type: '%s'",
      "statsd_send", or_empty(prefix), metric, or_empty(val_pref), (long)value, type);
    return -1;
  }
  return n;
}

// The tagged line; its length, or -1 (logged) when it does not fit or nothing may be sent.
int format_tagged(char *buf, const char *metric, GenSliceConst<MetricTag> tags, MetricType type, int64_t value)
{
  if (!stats_sock.isValid() || !sending_enabled)
    return -1;
  if (!useNewMetricFormat)
  {
    logerr("[STATSD] Tags array support only with new metric format, metric=%s", or_empty(metric));
    return -1;
  }
  int pos = 0;
  buf[0] = 0;
  using namespace internal;
  // These four tags are written even when empty, while platform and host are left out when null.
  bool ok = append(buf, pos, "%s,env=%s,circuit=%s,application=%s,project=%s", or_empty(metric), or_empty(env),
    or_empty(circuit), or_empty(application), or_empty(project));
  if (ok && platform)
    ok = append(buf, pos, ",platform=%s", platform);
  if (ok && hostcl)
    ok = append(buf, pos, ",host=%s", hostcl);
  if (!ok)
  {
    VES_ASSERTF(false, "send_internal: should never happens, something went wrong");
    return -1;
  }
  for (const MetricTag &t : tags)
    if (t.key && *t.key && t.value && *t.value && !append(buf, pos, ",%s=%s", t.key, t.value))
    {
      logerr("%s: Metric too long for batch, skipping: %s", "send_internal", buf);
      return -1;
    }
  TypeText tt = type_text(type);
  if (!append(buf, pos, ":%s%lld|%s", tt.prefix, (long long)value, tt.type))
  {
    logerr("%s: Metric too long for batch, skipping: %s", "send_internal", buf);
    return -1;
  }
  return pos;
}

// The counter prepared for a signal handler: two line buffers, so that a new preparation never writes the
// line a handler may be reading. `signal_line` packs the buffer index (bit 16) and the length (0: none).
char signal_lines[2][MAX_LINE];
// With a 26-character prefix, "on_crash.occurences" and value 1 make 49 characters; in buffer 1
// that packs to 65536 + 49 = 65585. The length has 16 bits, so MAX_LINE must not exceed 65536.
std::atomic<uint32_t> signal_line{0};
std::atomic<int> signal_fd{-1};
// Name and value are kept beside the finished line so that it can be formatted again. An empty
// name means no counter is wanted.
char signal_metric[MAX_LINE];
int64_t signal_value = 0;

void disarm_signal_counter()
{
  signal_line.store(0, std::memory_order_release);
  signal_fd.store(-1, std::memory_order_release);
}

// Unlike disarming, this also drops the name, so a later prefix change or enable cannot bring the
// counter back.
void forget_signal_counter()
{
  disarm_signal_counter();
  signal_metric[0] = 0;
}

// Formats the prepared counter again with the current prefix and socket.
bool format_signal_counter()
{
  if (!signal_metric[0])
    return false;
  const uint32_t cur = signal_line.load(std::memory_order_acquire);
  const uint32_t next = (cur >> 16) & 1 ? 0 : 1;
  char *buf = signal_lines[next];
  const int n = useNewMetricFormat ? format_tagged(buf, signal_metric, GenSliceConst<MetricTag>(), COUNTER, signal_value)
                                   : format_classic(buf, signal_metric, "c", "", signal_value);
  if (n <= 0)
  {
    disarm_signal_counter();
    return false;
  }
  // The descriptor is published before the line. A handler loads the line first, so one that sees
  // the new line also sees its descriptor.
  signal_fd.store(stats_sock.getFd(), std::memory_order_release);
  signal_line.store((next << 16) | uint32_t(n), std::memory_order_release);
  return true;
}
} // namespace

void statsd_send(const char *metric, const char *type, const char *val_pref, int64_t value)
{
  char buf[MAX_LINE];
  const int n = format_classic(buf, metric, type, val_pref, value);
  if (n >= 0)
    send_line("statsd_send", buf, n);
}

void send_internal(const char *metric, GenSliceConst<MetricTag> tags, MetricType type, int64_t value)
{
  char buf[MAX_LINE];
  const int n = format_tagged(buf, metric, tags, type, value);
  if (n >= 0)
    send_line("send_internal", buf, n);
}

// Does the formatting ahead of time, outside the handler. A failure also discards the counter
// prepared before, so false means nothing is armed.
bool prepare_signal_safe_counter(const char *metric, int64_t value)
{
  if (!metric || !*metric || strlen(metric) >= sizeof(signal_metric))
  {
    forget_signal_counter();
    return false;
  }
  strcpy(signal_metric, metric);
  signal_value = value;
  if (format_signal_counter())
    return true;
  forget_signal_counter();
  return false;
}

bool send_prepared_from_signal()
{
  // Async-signal-safe: two atomic loads and one send(); no lock, no allocation, no errno kept.
  const uint32_t line = signal_line.load(std::memory_order_acquire);
  const int fd = signal_fd.load(std::memory_order_acquire);
  const int len = int(line & 0xffff);
  if (!len || fd < 0 || !sending_enabled)
    return false;
  // The handler may interrupt code that is about to read errno, so the value is put back after
  // send.
  const int saved = errno;
  const bool sent = ::send(fd, signal_lines[(line >> 16) & 1], size_t(len), MSG_DONTWAIT | MSG_NOSIGNAL) == len;
  errno = saved;
  return sent;
}

// Defines three overloads per metric. The single-tag and list forms drop their tags in classic
// format and still send; the slice form goes straight to send_internal, which logs an error and
// sends nothing there.
#define STATSD_METRIC_OP(name, type)                                                                  \
  void name(const char *metric, int64_t value, const MetricTag &tag)                                 \
  {                                                                                                   \
    send_metric(type, metric, value, GenSliceConst<MetricTag>(&tag, 1));                             \
  }                                                                                                   \
  void name(const char *metric, int64_t value, std::initializer_list<MetricTag> tags)                \
  {                                                                                                   \
    send_list(type, metric, value, tags);                                                             \
  }                                                                                                   \
  void name(const char *metric, int64_t value, GenSliceConst<MetricTag> tags) { send_internal(metric, tags, type, value); }
STATSD_METRIC_OP(counter, COUNTER)
STATSD_METRIC_OP(profile, TIMING)
STATSD_METRIC_OP(gauge, GAUGE)
STATSD_METRIC_OP(gauge_inc, GAUGE_INC)
STATSD_METRIC_OP(gauge_dec, GAUGE_DEC)
#undef STATSD_METRIC_OP

void report(metric_op_t op, int64_t value, const char *name_fmt, ...)
{
  VES_ASSERT(op);
  if (!op)
    return;
  char name[128];
  va_list ap;
  va_start(ap, name_fmt);
  int n = vsnprintf(name, sizeof(name), name_fmt, ap);
  va_end(ap);
  VES_ASSERTF(n >= 0 && n < (int)sizeof(name), "statsd::report: name too long");
  op(name, value, MetricTag());
}
} // namespace statsd
