// The log: filters, line prefix, thread numbers, lazily opened files, the fatal copy and the console.

#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char *vesta_exe_build_date = __DATE__;
const char *vesta_exe_build_time = __TIME__;

void (*vgs_on_promoted_log_tag)(int tag, const char *fmt, const void *arg, int anum) = nullptr;

namespace debug_internal
{
char dbgFilepath[LOG_PATH_SIZE] = "";
char logerrFilepath[LOG_PATH_SIZE] = "";
char logwarnFilepath[LOG_PATH_SIZE] = "";
char fatalerrFilepath[LOG_PATH_SIZE] = "";
char lastDbgPath[LOG_PATH_SIZE] = "";
char dbgCrashDumpPath[LOG_PATH_SIZE] = "";
char logDirPath[LOG_PATH_SIZE] = "";
// For the log files a set bit means that the file may be opened. open_log_file clears it while
// opening and sets it again on success, so after a failure the file is not tried again for each
// message.
uint32_t debug_enabled_bits = 0;
bool timestampEnabled = true;
bool level_files = true;
bool flush_debug = false;
bool always_flush_debug = false;
bool append_files = false;
// 0: the file is new and gets the build header. 1: it existed at start and gets a separator and
// the header. 2: it is reopened after close_debug_files and gets the separator alone.
int append_files_stage = 0;
// -1 marks a free entry in these lists, which is why on_log_handler refuses a message whose level
// is -1.
int allowed_tags[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1};
int ignored_tags[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1};
int promoted_tags[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1};
debug_log_callback_t log_callback = nullptr;
// 0 means not open. The slots change while other threads log, so they go through load_stream and
// store_stream.
log_write_stream_t dbgFile = 0, logerrFile = 0, logwarnFile = 0;
} // namespace debug_internal

using namespace debug_internal;

namespace
{
// A line is built on the stack up to this size; longer ones move to the heap, capped by the two
// limits below according to the kind of arguments.
constexpr int LINE_BUF = 8192;
constexpr int MAX_TYPED_MSG = 1 << 20;
constexpr int MAX_C_MSG = 128 << 10;
constexpr int FILE_BUF_SIZE = 128 << 10;
constexpr int CRYPT_LOG_MAX_SIZE = 60 << 20;

// Per-thread state for the next message. File, line and the newline flag are set ahead of the
// message and used up by vlog, while the thread number and name last.
struct DbgCtx
{
  int threadNo1 = 0; // thread number + 1; 0 = not yet numbered
  const char *threadName = nullptr;
  const char *file = nullptr;
  int line = 0;
  bool noNewLineNext = false;
  bool prevNoNewLine = false;
};
thread_local DbgCtx dbg_ctx;

bool debug_ctors_inited = false;
bool log_ctx_inited = false;
// The locks are built in raw storage, so no destructor runs for them at exit and messages from
// late static destructors still find them.
alignas(WinCritSec) unsigned char writeCS_storage[sizeof(WinCritSec)];
WinCritSec *writeCS = nullptr;
// Serialises only the lazy opening of files, so that the lines of other threads wait for the file
// instead of missing it.
alignas(WinCritSec) unsigned char openCS_storage[sizeof(WinCritSec)];
WinCritSec *openCS = nullptr;

debug_timestamp_cb_t override_timestamp_cb = nullptr;
int logsMaxSize = 0;
int logFileSizes[FILE_IDX_COUNT] = {0};
unsigned char cryptKeyBuf[128];
const unsigned char *cryptKey = nullptr;
int cryptLevCur[FILE_IDX_COUNT] = {0};
int next_thread_id = 1;

intptr_t console_handle = -1;

// Indexed by the log level, so the order must match the level numbers, as must the letters below.
const int stdTags[5] = {vesta_log_tag("[F] "), vesta_log_tag("[E] "), vesta_log_tag("[W] "), vesta_log_tag("[D] "),
  vesta_log_tag("[R] ")};
const char levelLetters[] = "FEWDR";

// The log's critical section is made by the first static initialisers so that early messages can be written.
static void log_time_warning(const char *text) { logmessage(LOGLEVEL_WARN, "%s", text); }

__attribute__((constructor(150))) void log_static_init()
{
  log_ctx_inited = true;
  vgs_on_time_warning = &log_time_warning;
  writeCS = new (writeCS_storage) WinCritSec("debug_writeCS");
  openCS = new (openCS_storage) WinCritSec("debug_openCS");
  // Set last: vlog drops messages until this is true, so none can arrive before both locks exist.
  debug_ctors_inited = true;
}

struct WriteLock
{
  WriteLock()
  {
    if (writeCS)
      writeCS->lock();
  }
  ~WriteLock()
  {
    if (writeCS)
      writeCS->unlock();
  }
};

const char *skip_path_prefix(const char *f)
{
  if (f)
    while (*f == '.' || *f == '/' || *f == '\\')
      f++;
  return f;
}

void set_path(char *dst, const char *src)
{
  if (!src)
  {
    dst[0] = 0;
    return;
  }
  // Cuts an overlong path to fit. memmove is used because source and target may overlap.
  size_t n = strnlen(src, LOG_PATH_SIZE - 1);
  memmove(dst, src, n);
  dst[n] = 0;
}

// Takes the result of snprintf, which is the length the text would have had, so a cut path is
// recognised as too long.
bool path_fits(int n) { return n >= 0 && n < LOG_PATH_SIZE - 1; }

void make_path_folders(const char *path)
{
  char buf[LOG_PATH_SIZE];
  set_path(buf, path);
  // For "/a/b/debug" this makes "/a" and then "/a/b". The last part has no slash after it and is
  // left to be created as a file. Starting at the second character skips the root, and folders
  // that already exist simply make mkdir fail.
  for (char *p = buf + 1; *p; p++)
    if (*p == '/')
    {
      *p = 0;
      mkdir(buf, 0755);
      *p = '/';
    }
}

// The old value decides the result, so of several threads clearing the same bit just one gets
// true.
bool bit_test_and_clear(uint32_t bit) { return __atomic_fetch_and(&debug_enabled_bits, ~bit, __ATOMIC_ACQ_REL) & bit; }
void bit_set(uint32_t bit) { __atomic_fetch_or(&debug_enabled_bits, bit, __ATOMIC_ACQ_REL); }
bool bit_on(uint32_t bit) { return __atomic_load_n(&debug_enabled_bits, __ATOMIC_ACQUIRE) & bit; }

log_write_stream_t load_stream(const log_write_stream_t &s) { return __atomic_load_n(&s, __ATOMIC_ACQUIRE); }
void store_stream(log_write_stream_t &s, log_write_stream_t v) { __atomic_store_n(&s, v, __ATOMIC_RELEASE); }

bool tag_in(const int *list, int tag)
{
  for (int i = 0; i < 32; i++)
    if (list[i] == tag)
      return true;
  return false;
}
bool any_set(const int *list)
{
  for (int i = 0; i < 32; i++)
    if (list[i] != -1)
      return true;
  return false;
}

bool on_log_handler(int level, const char *fmt, const void *arg, int anum)
{
  if (level == -1)
    return false;
  bool pass;
  // One entry in the allowed list turns it into a whitelist, and the ignored list is then not
  // consulted.
  if (any_set(allowed_tags))
    pass = tag_in(allowed_tags, level);
  else
    pass = !tag_in(ignored_tags, level);
  if (pass && vgs_on_promoted_log_tag && tag_in(promoted_tags, level))
    vgs_on_promoted_log_tag(level, fmt, arg, anum);
  // The callback has the last word: its result replaces that of the filters, so it also sees
  // filtered messages and can let them through.
  if (log_callback)
    pass = log_callback(level, fmt, arg, anum, dbg_ctx.file, dbg_ctx.line) > 0;
  return pass;
}

void encipher(char *p, int n, int file_idx)
{
  if (!cryptKey)
    return;
  // The key position runs on from piece to piece for each file, so pieces must be enciphered in
  // the order they are written, under the write lock. From position 120 a piece of 10 bytes uses
  // 120 to 127 and then 0 and 1, and leaves 2.
  int pos = cryptLevCur[file_idx];
  for (int i = 0; i < n; i++)
  {
    p[i] ^= (char)cryptKey[pos];
    pos = (pos + 1) & 127;
  }
  cryptLevCur[file_idx] = pos;
}

// Writes a piece that is not a log line (header, separator): enciphered like the lines around it.
void write_aux(log_write_stream_t s, const char *text, int file_idx)
{
  int n = (int)strlen(text);
  char buf[256];
  // Longer text is cut to the buffer; the separator and the build header fit.
  if (n > (int)sizeof(buf))
    n = sizeof(buf);
  memcpy(buf, text, n);
  encipher(buf, n, file_idx);
  write_stream_write(s, buf, n);
  __atomic_fetch_add(&logFileSizes[file_idx], n, __ATOMIC_RELAXED);
}

int thread_number_for_line(char *hdr, int hdr_size)
{
  // hdr stays empty except on the first line of a thread that is not the main one. That line gets
  // an introduction such as "---$05 loader ---", which ties the number to the thread name.
  hdr[0] = 0;
  if (dbg_ctx.threadNo1 > 0)
    return dbg_ctx.threadNo1 - 1;
  if (tls_is_main_thread)
  {
    dbg_ctx.threadNo1 = 1;
    return 0;
  }
  int no = __atomic_fetch_add(&next_thread_id, 1, __ATOMIC_RELAXED);
  dbg_ctx.threadNo1 = no + 1;
  snprintf(hdr, hdr_size, "---$%02X %s ---\n", no, dbg_ctx.threadName ? dbg_ctx.threadName : "(null)");
  return no;
}

int count_msg_len(const char *fmt, const void *arg, int anum)
{
  // A negative anum means that arg points at a va_list. It is copied before counting, since the
  // caller still has to print from the same list.
  if (anum >= 0)
    return VestaSafeArg::count_len(fmt, (const VestaSafeArg *)arg, anum);
  va_list ap;
  va_copy(ap, *(va_list *)const_cast<void *>(arg));
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  return n < 0 ? 0 : n;
}

// Lines that a full or failing disk took from a log file are told of once the file takes lines again. The note
// is a line of the log itself: the guard keeps it from reporting its own loss from inside its own write.
void note_lost_lines(int lost, int file_idx)
{
  static thread_local bool noting = false;
  if (noting)
    return;
  noting = true;
  static const char *const names[FILE_IDX_COUNT] = {"fatal copy", "error file", "warning file", "log file", "log file"};
  logmessage(LOGLEVEL_WARN, "%d lines of the %s were lost: its disk was full or failed", lost, names[file_idx]);
  noting = false;
}

void out_file(const log_write_stream_t &slot, int tag, int t_msec, bool ends_line, int file_idx, const char *fmt,
  const void *arg, int anum)
{
  // Checked before the line is added, so the last line may run past the limit. A limit of 0 means
  // none, and the fatal copy is exempt.
  if (logsMaxSize && file_idx != FILE_IDX_FATAL && __atomic_load_n(&logFileSizes[file_idx], __ATOMIC_RELAXED) >= logsMaxSize)
    return;

  char tc[4];
  // The tag holds four characters, lowest byte first; zero bytes become spaces so that the columns
  // stay aligned and the line contains no early terminator.
  for (int i = 0; i < 4; i++)
  {
    tc[i] = char((uint32_t(tag) >> (i * 8)) & 0xFF);
    if (!tc[i])
      tc[i] = ' ';
  }

  char sbuf[LINE_BUF];
  int pos = 0;
  int thread_no = 0;
  if (bit_on(DBG_BIT_THREAD_IDS))
  {
    thread_no = thread_number_for_line(sbuf, 128);
    pos = (int)strlen(sbuf);
  }

  char *p = sbuf + pos;
  int room = LINE_BUF - pos;
  // The prefix depends on the time: a custom callback writes its own stamp, otherwise 12345 ms
  // prints as " 12.34". A negative time means no stamp, and then a debug message gets no prefix at
  // all, so that it can continue an unfinished line.
  int n;
  if (override_timestamp_cb)
  {
    n = override_timestamp_cb(p, room, t_msec);
    // The callback's result is brought into the buffer's range before it is used as an offset.
    n = n < 0 ? 0 : (n >= room ? room - 1 : n);
    if (thread_no > 0)
      n += snprintf(p + n, room - n, " %c%c%c%c $%02X ", tc[0], tc[1], tc[2], tc[3], thread_no);
    else
      n += snprintf(p + n, room - n, " %c%c%c%c ", tc[0], tc[1], tc[2], tc[3]);
  }
  else if (t_msec >= 0)
  {
    if (thread_no > 0)
      n = snprintf(p, room, "%3d.%02d %c%c%c%c $%02X ", t_msec / 1000, (t_msec % 1000) / 10, tc[0], tc[1], tc[2], tc[3],
        thread_no);
    else
      n = snprintf(p, room, "%3d.%02d %c%c%c%c ", t_msec / 1000, (t_msec % 1000) / 10, tc[0], tc[1], tc[2], tc[3]);
  }
  else if (tag == stdTags[LOGLEVEL_DEBUG])
    n = 0;
  else
    n = snprintf(p, room, "%c%c%c%c ", tc[0], tc[1], tc[2], tc[3]);
  pos += n;

  if (dbg_ctx.file)
    pos += snprintf(sbuf + pos, LINE_BUF - pos, ". %s,%d: ", dbg_ctx.file, dbg_ctx.line);
  // snprintf returns the length it wanted, not what it stored, so pos may lie past the buffer
  // after a long file name.
  if (pos > LINE_BUF - 2)
    pos = LINE_BUF - 2;

  // The message; room is kept for the newline and the terminator.
  char *line = sbuf;
  char *heap = nullptr;
  int msg_room = LINE_BUF - pos - 1;
  int len = VestaSafeArg::mixed_print_fmt(sbuf + pos, msg_room, fmt, arg, anum);
  // A result this close to the limit may mean cut text, so the full length is counted. With pos =
  // 20 the room is 8171, and messages of 8170 characters or more go to the heap. If the allocation
  // fails, the cut line in sbuf is written instead.
  if (len >= msg_room - 1)
  {
    int full = count_msg_len(fmt, arg, anum);
    if (full >= msg_room - 1)
    {
      // Text beyond the cap is dropped. The block has spare bytes for the newline and the
      // terminator that are added after printing.
      int cap = anum >= 0 ? MAX_TYPED_MSG : MAX_C_MSG;
      int l = full < cap ? full : cap;
      heap = (char *)malloc(size_t(pos) + l + 8 + 2);
      if (heap)
      {
        memcpy(heap, sbuf, pos);
        len = VestaSafeArg::mixed_print_fmt(heap + pos, l + 8, fmt, arg, anum);
        line = heap;
      }
    }
  }
  int sz = pos + len;
  if (ends_line)
    line[sz++] = '\n';
  line[sz] = 0;
  // The console reads the line up to its terminator while the file gets sz bytes, so the two
  // lengths have to agree.
  if (strlen(line) != (size_t)sz)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "strlen(final_sbuf) == sz", nullptr))
      VES_DEBUG_BREAK();
  }

  int lost = 0;
  {
    // The slot is read under the lock: close_debug_files may have closed the stream meanwhile.
    WriteLock lock;
    // Comes before encipher, which changes the line in place; the console would otherwise get
    // unreadable bytes.
    out_debug_str(line);
    if (log_write_stream_t stream = load_stream(slot))
    {
      encipher(line, sz, file_idx);
      write_stream_write(stream, line, sz);
      lost = write_stream_take_lost(stream);
    }
  }
  __atomic_fetch_add(&logFileSizes[file_idx], sz, __ATOMIC_RELAXED);
  free(heap);
  // The loss is noted after the lock is released, because the note is a message of its own and
  // goes through this whole path again.
  if (lost > 0)
    note_lost_lines(lost, file_idx);
}

// The log cannot log into a file it refuses to open: the line goes to the console and stderr.
static void report_link_refused(const char *path)
{
  char line[LOG_PATH_SIZE + 96];
  // The extra 96 bytes hold the fixed text around a path of full length.
  snprintf(line, sizeof(line), "[E] log file '%s' is a symbolic link: not followed, not written\n", path);
  out_debug_str(line);
  fputs(line, stderr);
}

// Opens a level file or the main file on its first message (step shared by all three).
log_write_stream_t open_log_file(log_write_stream_t &slot, uint32_t bit, const char *path, int file_idx)
{
  // The usual case, a file that is already open, is settled without the lock. An empty path means
  // that this file is not in use.
  if (load_stream(slot) || !path[0])
    return load_stream(slot);
  struct OpenLock
  {
    OpenLock() { openCS->lock(); }
    ~OpenLock() { openCS->unlock(); }
  } open_lock;
  // Checked again under the lock, as another thread may have opened the file while this one
  // waited. A cleared bit means that the file is disabled or that an earlier attempt failed.
  if (load_stream(slot) || !bit_test_and_clear(bit))
    return load_stream(slot);

  bool is_stdout = strcmp(path, "*") == 0;
  if (!is_stdout)
    make_path_folders(path);
  // Leaves the path of the current log in a pointer file. The path is cleared afterwards, so this
  // happens once per start.
  if (file_idx == FILE_IDX_DEBUG && lastDbgPath[0])
  {
    make_path_folders(lastDbgPath);
    int fd = open(lastDbgPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP)
      report_link_refused(lastDbgPath);
    else if (FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr)
    {
      fputs(path, fp);
      fclose(fp);
    }
    else if (fd >= 0)
      close(fd);
    lastDbgPath[0] = 0;
  }
  // Cleared so that ELOOP below can only come from this open and not from an earlier call.
  errno = 0;
  log_write_stream_t s = is_stdout ? write_stream_open(nullptr, 0, stdout, false)
                                   : write_stream_open(path, FILE_BUF_SIZE, nullptr, false);
  if (!s)
  {
    if (errno == ELOOP)
      report_link_refused(path);
    return 0;
  }
  {
    // The separator and header are written before the slot is published, so no other thread can
    // put a line in front of them.
    WriteLock lock;
    if (append_files && append_files_stage > 0)
      write_aux(s, "\n-------\n\n", file_idx);
    char hdr[160];
    snprintf(hdr, sizeof(hdr), "BUILD TIMESTAMP:   %s %s\n\n", vesta_exe_build_date, vesta_exe_build_time);
    out_debug_str(hdr);
    if (!(append_files && append_files_stage == 2))
      write_aux(s, hdr, file_idx);
    store_stream(slot, s);
  }
  // Lets the file be opened again once close_debug_files has emptied its slot.
  bit_set(bit);
  return s;
}

// A flush is where a disk that has room again shows it first: the lines lost before are told of there too, and the
// note is flushed like the lines before it.
void flush_locked(const log_write_stream_t &slot, int file_idx)
{
  int lost;
  {
    WriteLock lock;
    log_write_stream_t s = load_stream(slot);
    // An empty slot needs no test here, since the stream functions ignore 0.
    write_stream_flush(s);
    lost = write_stream_take_lost(s);
  }
  if (lost > 0)
  {
    // Runs between the two locked sections, because logging the note takes the write lock itself.
    note_lost_lines(lost, file_idx);
    WriteLock lock;
    write_stream_flush(load_stream(slot));
  }
}

// The fatal copy is opened per message. It may sit in a folder others can write to (the current folder
// or the temporary folder): never follow a link there, and append only to a plain file of our own.
FILE *open_fatal_copy(const char *path)
{
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  struct stat st;
  // The checks look at the open descriptor, not the path, so the file examined is the one that
  // will be written. A file with a second hard link is refused, as its content is also reachable
  // under another name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
  {
    close(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "at");
  if (!fp)
    close(fd);
  return fp;
}

void console_only(int level, bool ends_line, const char *fmt, const void *arg, int anum)
{
  // Reached when the main log has no stream; without a console there is nowhere to put the
  // message.
  if (console_handle == -1)
    return;
  // The large buffer is static to spare the stack, and it can be shared by all calls because the
  // main thread alone uses it. Other threads get a smaller one of their own.
  static char main_buf[64 << 10];
  char local_buf[16 << 10];
  char *buf = tls_is_main_thread ? main_buf : local_buf;
  int size = tls_is_main_thread ? (int)sizeof(main_buf) : (int)sizeof(local_buf);
  int pos = 0;
  // Debug messages and custom tags go out without a letter prefix.
  if (level == 0 || level == 1 || level == 2 || level == 4)
  {
    buf[0] = '[';
    buf[1] = levelLetters[level];
    buf[2] = ']';
    buf[3] = ' ';
    pos = 4;
  }
  pos += VestaSafeArg::mixed_print_fmt(buf + pos, size - pos - 1, fmt, arg, anum);
  if (ends_line)
    buf[pos++] = '\n';
  buf[pos] = 0;
  WriteLock lock;
  out_debug_str(buf);
}

void vlog(int level, const char *fmt, const void *arg, int anum)
{
  // Before log_static_init has run there are no locks, so such early messages are dropped.
  if (!debug_ctors_inited)
    return;
  if (on_log_handler(level, fmt, arg, anum))
  {
    int tag = (level >= 0 && level <= 4) ? stdTags[level] : level;
    bool ends_line = !dbg_ctx.noNewLineNext;
    // Text that continues an unfinished line gets no time stamp; -1 tells out_file so.
    int t = (timestampEnabled && !dbg_ctx.prevNoNewLine) ? get_time_msec() : -1;

    // The result only tells whether the file is open. out_file is given the slot and reads it
    // again under the lock, as the stream may be closed in between.
    log_write_stream_t main_s = open_log_file(dbgFile, DBG_BIT_DEBUG, dbgFilepath, FILE_IDX_DEBUG);
    if (main_s)
    {
      out_file(dbgFile, tag, t, ends_line, FILE_IDX_DEBUG, fmt, arg, anum);
      if (flush_debug)
        flush_locked(dbgFile, FILE_IDX_DEBUG);
    }
    else
      console_only(level, ends_line, fmt, arg, anum);

    if (level_files)
    {
      // Errors and warnings are written a second time to their own files, with the same tag and
      // time as in the main log.
      if (level == LOGLEVEL_ERR || level == LOGLEVEL_WARN)
      {
        bool err = level == LOGLEVEL_ERR;
        log_write_stream_t &slot = err ? logerrFile : logwarnFile;
        if (err ? open_log_file(logerrFile, DBG_BIT_LOGERR, logerrFilepath, FILE_IDX_LOGERR)
                : open_log_file(logwarnFile, DBG_BIT_LOGWARN, logwarnFilepath, FILE_IDX_LOGWARN))
        {
          out_file(slot, tag, t, ends_line, err ? FILE_IDX_LOGERR : FILE_IDX_LOGWARN, fmt, arg, anum);
          if (flush_debug)
            flush_locked(slot, err ? FILE_IDX_LOGERR : FILE_IDX_LOGWARN);
        }
      }
      else if (level == LOGLEVEL_FATAL && fatalerrFilepath[0])
      {
        if (FILE *fp = open_fatal_copy(fatalerrFilepath))
        {
          // Wraps the FILE in a handle so that out_file can treat it like the other logs. Closing
          // it right after the message pushes the text out of the buffer, which matters when the
          // process is about to end.
          log_write_stream_t fatal_slot = write_stream_open(nullptr, 0, fp, false);
          out_file(fatal_slot, tag, t, ends_line, FILE_IDX_FATAL, fmt, arg, anum);
          fclose(fp);
        }
      }
    }
  }
  // The context applies to one message and is cleared even if the message was filtered out;
  // otherwise it would stick to the thread's next message.
  dbg_ctx.file = nullptr;
  dbg_ctx.line = 0;
  dbg_ctx.prevNoNewLine = dbg_ctx.noNewLineNext;
  dbg_ctx.noNewLineNext = false;
}

// Wall-clock time stamps: the local second of the day and the clock at the moment they were switched on.
int hhmmss_sec_of_day = 0;
int hhmmss_clock = 0;
int hhmmss_digits = 0;

int hhmmss_timestamp_cb(char *buf, int size, int t)
{
  int d = t - hhmmss_clock;
  // Rounds down for times before the start as well: d = -1 gives dsec = -1 and frac = 999, where
  // plain division would give 0 and a negative fraction.
  int dsec = d >= 0 ? d / 1000 : -((-d + 999) / 1000);
  int frac = d - dsec * 1000;
  int s = hhmmss_sec_of_day + dsec;
  // Wraps around midnight in both directions: 86399 + 2 becomes 1, and -1 becomes 86399.
  s = ((s % 86400) + 86400) % 86400;
  int r;
  if (hhmmss_digits == 0)
    r = snprintf(buf, size, "%2d:%02d:%02d", (s / 3600) % 24, (s / 60) % 60, s % 60);
  else
  {
    int digits = hhmmss_digits <= 1 ? 1 : (hhmmss_digits == 2 ? 2 : 3);
    // The fraction is cut, not rounded: 345 ms prints as 3, 34 or 345 for one, two or three
    // digits.
    int div = digits == 1 ? 100 : (digits == 2 ? 10 : 1);
    r = snprintf(buf, size, "%2d:%02d:%02d.%0*d", (s / 3600) % 24, (s / 60) % 60, s % 60, digits, frac / div);
  }
  // A stamp that did not fit counts as empty.
  return (r < 0 || r >= size) ? 0 : r;
}

const char *fallback_base_folder(char *buf, int size)
{
  // The root folder is passed over as a working folder, and the user's home folder, TMPDIR and
  // /tmp follow in that order. The result may point into buf or into memory owned by the system
  // library, so it should be used at once.
  if (getcwd(buf, size) && buf[0] && strcmp(buf, "/") != 0)
    return buf;
  if (const passwd *pw = getpwuid(getuid()))
    if (pw->pw_dir && pw->pw_dir[0])
      return pw->pw_dir;
  if (const char *tmp = getenv("TMPDIR"))
    if (tmp[0])
      return tmp;
  return "/tmp";
}

void build_crypt_key()
{
  // Built at run time from constants so that the bytes do not sit in the binary as one block.
  uint32_t x = 0x6D2B79F5u;
  for (int i = 0; i < 128; i++)
  {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    cryptKeyBuf[i] = (unsigned char)(x >> 11);
  }
  cryptKey = nullptr;
  for (int i = 0; i < 128; i++)
    if (cryptKeyBuf[i])
      cryptKey = cryptKeyBuf;
}

// A file system that reports a late write error only at close (NFS, FUSE, some USB storage) fails the close: the
// end of that file may be missing. Said on stderr, as the file itself cannot be trusted; true when all closed whole.
bool close_streams_locked()
{
  // The caller must hold the write lock. One failure does not stop the loop, so each of the
  // streams is closed, and slots that were never opened count as closed whole.
  bool ok = true;
  const struct
  {
    log_write_stream_t s;
    const char *path;
  } files[] = {{load_stream(dbgFile), dbgFilepath}, {load_stream(logerrFile), logerrFilepath},
    {load_stream(logwarnFile), logwarnFilepath}};
  for (const auto &f : files)
    if (!write_stream_close(f.s))
    {
      ok = false;
      fprintf(stderr, "[E] log file '%s' could not be closed: its last lines may be missing\n", f.path);
    }
  // Emptied even after a failed close, because a stream must not be used again once its close was
  // attempted.
  store_stream(dbgFile, 0);
  store_stream(logerrFile, 0);
  store_stream(logwarnFile, 0);
  return ok;
}

void reset_state_for_start()
{
  {
    WriteLock lock;
    close_streams_locked();
  }
  dbgFilepath[0] = logerrFilepath[0] = logwarnFilepath[0] = fatalerrFilepath[0] = 0;
  lastDbgPath[0] = dbgCrashDumpPath[0] = logDirPath[0] = 0;
  // Clears all bits, including the one for thread numbers, so both start functions have to set
  // again what they need.
  __atomic_store_n(&debug_enabled_bits, 0u, __ATOMIC_RELEASE);
  append_files = false;
  append_files_stage = 0;
  write_stream_set_fmode("wb");
}

void become_main_log_thread()
{
  // Makes the calling thread number 0. The key positions go back to the start along with it.
  dbg_ctx.threadNo1 = 1;
  for (int &p : cryptLevCur)
    p = 0;
}

void assert_path(bool ok, const char *cond)
{
  // Execution continues after a failed check unless the assertion asks for a break, so callers
  // must cope with a path that was cut.
  if (!ok && vesta_assert_failed(false, __FILE__, __LINE__, "start_debug_system", cond, nullptr))
    VES_DEBUG_BREAK();
}
} // namespace

void logmessage_fmt(int level, const char *fmt, const VestaSafeArg *arg, int anum)
{
  // A negative count would make vlog take the typed arguments for a va_list.
  vlog(level, fmt, arg, anum < 0 ? 0 : anum);
}

void cvlogmessage(int level, const char *fmt, va_list ap)
{
  va_list cp;
  // vlog gets the address of the list and may walk it several times through copies, so the
  // caller's own list is left alone.
  va_copy(cp, ap);
  vlog(level, fmt, &cp, -1);
  va_end(cp);
}

void cdebug(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}

void cdebug_(const char *fmt, ...)
{
  // Leaves the line open: this message gets no newline, and the thread's next one continues it
  // without a time stamp.
  __log_set_ctx_ln(false);
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}

void __debug_cp(const char *file, int line) { logmessage(LOGLEVEL_DEBUG, "cp: %s,%d", skip_path_prefix(file), line); }

void __log_set_ctx(const char *file, int line, int, bool new_line)
{
  if (!log_ctx_inited)
    return;
  // Only the pointer is kept until the next message of this thread, so the text must still be
  // valid then.
  dbg_ctx.file = skip_path_prefix(file);
  dbg_ctx.line = line;
  dbg_ctx.noNewLineNext = !new_line;
}

void __log_set_ctx_ln(bool new_line)
{
  if (!log_ctx_inited)
    return;
  dbg_ctx.noNewLineNext = !new_line;
}

void set_debug_console_handle(intptr_t handle) { console_handle = handle; }
intptr_t get_debug_console_handle() { return console_handle; }

void out_debug_str(const char *s)
{
  // The handle is a FILE pointer; -1 and 0 both mean that there is no console.
  intptr_t h = console_handle;
  if (h == -1 || !h || !s)
    return;
  FILE *fp = (FILE *)h;
  size_t left = strlen(s);
  while (left)
  {
    size_t w = fwrite(s, 1, left, fp);
    // A write that makes no progress ends the loop, which would otherwise never finish on a broken
    // stream.
    if (!w)
      break;
    s += w;
    left -= w;
  }
  fflush(fp);
}

void out_debug_str_fmt(const char *fmt, ...)
{
  // One buffer per thread: a shared static one would be overwritten by another thread mid-write.
  static thread_local char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  out_debug_str(buf);
}

void debug_enable_timestamps(bool enable, bool wall_clock, int fraction_digits)
{
  timestampEnabled = enable;
  if (wall_clock)
  {
    VestaDateTime dt = {};
    get_local_time(&dt);
    hhmmss_sec_of_day = dt.hour * 3600 + dt.minute * 60 + dt.second;
    // Moves the reference back to the start of the current second, to match the whole seconds
    // stored above. If it is 250 ms into the second at clock 9000, the reference is 8750, and a
    // message at 9000 shows a fraction of 250.
    hhmmss_clock = get_time_msec() - int(dt.microsecond / 1000);
    hhmmss_digits = fraction_digits;
    override_timestamp_cb = hhmmss_timestamp_cb;
  }
  else if (override_timestamp_cb == hhmmss_timestamp_cb)
    override_timestamp_cb = nullptr;
}

void debug_override_log_timestamp_format(debug_timestamp_cb_t cb) { override_timestamp_cb = cb; }

void debug_enable_thread_ids(bool enable)
{
  if (enable)
    bit_set(DBG_BIT_THREAD_IDS);
  else
    __atomic_fetch_and(&debug_enabled_bits, ~uint32_t(DBG_BIT_THREAD_IDS), __ATOMIC_ACQ_REL);
}

void debug_set_thread_name(const char *name) { dbg_ctx.threadName = name; }
void debug_allow_level_files(bool allow) { level_files = allow; }

static void setup_tag_list(int *list, const GenSlice<const int> *s)
{
  // A null or empty slice switches the list off.
  if (!s || s->empty())
  {
    for (int i = 0; i < 32; i++)
      list[i] = -1;
    return;
  }
  // Tags after the first 32 are not taken.
  for (intptr_t i = 0; i < s->size() && i < 32; i++)
    list[i] = (*s)[i];
}

void debug_setup_tags(const GenSlice<const int> *allowed, const GenSlice<const int> *ignored,
  const GenSlice<const int> *promoted)
{
  setup_tag_list(allowed_tags, allowed);
  setup_tag_list(ignored_tags, ignored);
  setup_tag_list(promoted_tags, promoted);
}

debug_log_callback_t debug_set_log_callback(debug_log_callback_t cb)
{
  // The earlier callback is handed back so that a caller can restore it or pass messages on to it.
  debug_log_callback_t prev = log_callback;
  log_callback = cb;
  return prev;
}

void crypt_debug_setup(const unsigned char key[128], int max_size)
{
  // Lines are enciphered under this lock, so no line sees a key that is half replaced. The key is
  // copied, and the caller need not keep it.
  WriteLock lock;
  cryptKey = nullptr;
  if (key)
  {
    memcpy(cryptKeyBuf, key, 128);
    for (int i = 0; i < 128; i++)
      if (cryptKeyBuf[i])
        cryptKey = cryptKeyBuf;
  }
  logsMaxSize = max_size;
  for (int &s : logFileSizes)
    s = 0;
}

void flush_debug_file()
{
  flush_locked(dbgFile, FILE_IDX_DEBUG);
  flush_locked(logerrFile, FILE_IDX_LOGERR);
  flush_locked(logwarnFile, FILE_IDX_LOGWARN);
}

void debug_flush(bool per_message)
{
  flush_debug_file();
  // Passing false returns to the mode chosen with force_debug_flush, not necessarily to unflushed
  // logging.
  flush_debug = per_message ? true : always_flush_debug;
}

void force_debug_flush(bool always)
{
  always_flush_debug = always;
  flush_debug_file();
  flush_debug = always;
}

void write_stream_flush_locked(log_write_stream_t s)
{
  WriteLock lock;
  write_stream_flush(s);
}

void close_debug_files()
{
  bool ok;
  {
    WriteLock lock;
    ok = close_streams_locked();
  }
  // A message logged after the close opens its file again. Append mode makes that continue the
  // file instead of truncating it, and stage 2 leaves out the second build header.
  append_files = true;
  append_files_stage = 2;
  write_stream_set_fmode("ab");
  // A later message opens the file again for appending, so the note lands in it where the file system allows.
  if (!ok)
    logmessage(LOGLEVEL_ERR, "the log file could not be closed: its last lines may be missing");
}

const char *get_log_filename() { return dbgFilepath; }
const char *get_log_directory() { return logDirPath; }
const char *debug_internal::get_logfilename_for_sending() { return dbgFilepath; }
const char *debug_internal::get_logging_directory() { return logDirPath; }

void start_classic_debug_system(const char *name, bool timestamps, bool wall_clock, int fraction_digits, bool append)
{
  if (!debug_ctors_inited && vesta_assert_failed(false, __FILE__, __LINE__, __func__, "debug_ctors_inited", nullptr))
    VES_DEBUG_BREAK();

  char fname[LOG_PATH_SIZE];
  if (name)
  {
    int len = (int)strlen(name);
    // The end of the name picks the form: "logs/" asks for a dated text file inside logs, and
    // "logs/#" for an enciphered one with a size limit.
    bool crypted = len >= 3 && strcmp(name + len - 2, "/#") == 0;
    if (crypted)
    {
      WriteLock lock;
      logsMaxSize = CRYPT_LOG_MAX_SIZE;
      for (int &s : logFileSizes)
        s = 0;
      build_crypt_key();
    }
    if (crypted || (len > 0 && name[len - 1] == '/'))
    {
      VestaDateTime dt = {};
      get_local_time(&dt);
      int folder_len = crypted ? len - 2 : len - 1;
      int n = snprintf(fname, sizeof(fname), "%.*s/%04d_%02d_%02d_%02d_%02d_%02d__%d.%s", folder_len, name, dt.year,
        dt.month, dt.day, dt.hour, dt.minute, dt.second, get_process_uid(), (crypted && cryptKey) ? "clog" : "txt");
      assert_path(path_fits(n), "n < sizeof(fname) - 1");
      name = fname;
    }
  }

  // Has to come before the paths are filled in, since it clears them all.
  reset_state_for_start();

  char base[LOG_PATH_SIZE];
  // An absolute log name puts the fatal copy beside the log as "name.fatal". Otherwise, for "*" or
  // no name as well, it is "fatalerr" in the fallback folder.
  if (name && name[0] == '/')
    assert_path(path_fits(snprintf(fatalerrFilepath, LOG_PATH_SIZE, "%s.fatal", name)), "fatal path fits");
  else
    assert_path(path_fits(snprintf(fatalerrFilepath, LOG_PATH_SIZE, "%s/fatalerr", fallback_base_folder(base, sizeof(base)))),
      "fatal path fits");
  debug_enable_timestamps(timestamps, wall_clock, fraction_digits);

  if (name)
  {
    measure_cpu_freq(nullptr);
    // A name that starts with "*" or "/" is taken as it is; open_log_file treats a bare "*" as
    // standard output.
    if (name[0] == '*' || name[0] == '/')
      set_path(dbgFilepath, name);
    else
    {
      // A relative name is made absolute now, because the file is opened with the first message
      // and the working folder may have changed by then.
      char cwd[LOG_PATH_SIZE];
      bool ok = getcwd(cwd, sizeof(cwd)) != nullptr;
      assert_path(ok, "getcwd(cwd, sizeof(cwd))");
      int n = snprintf(dbgFilepath, LOG_PATH_SIZE, "%s/%s", ok ? cwd : "", name);
      assert_path(n >= 0 && n < LOG_PATH_SIZE, "n < VESTA_MAX_PATH");
    }
    // The main log alone is enabled. The error and warning paths stay empty, so those messages
    // appear only in the main file.
    bit_set(DBG_BIT_DEBUG);
    set_path(dbgCrashDumpPath, name);
  }

  if (dbgFilepath[0])
  {
    append_files = append;
    if (append)
    {
      write_stream_set_fmode("ab");
      struct stat st;
      append_files_stage = stat(dbgFilepath, &st) == 0 ? 1 : 0;
    }
    else if (strcmp(dbgFilepath, "*") != 0)
    {
      // The name is taken again the moment it is freed: a link planted before the first line would
      // otherwise be followed when the file is opened.
      unlink(dbgFilepath);
      int fd = open(dbgFilepath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0)
        close(fd);
    }
    vd_get_fname_location(logDirPath, dbgFilepath);
  }

  // Removes the copy of an earlier run; open_fatal_copy appends and would otherwise mix the two.
  unlink(fatalerrFilepath);
  debug_enable_thread_ids(true);
  become_main_log_thread();
}

void start_debug_system(const char *prog_name, const char *prefix, bool dated_folder)
{
  reset_state_for_start();
  debug_setup_tags(nullptr, nullptr, nullptr);
  measure_cpu_freq(nullptr);

  const char *pname = prog_name ? prog_name : "";
  // Keeps the part after the last slash: "/opt/bin/game" gives "game".
  if (const char *slash = strrchr(pname, '/'))
    pname = slash + 1;
  if (!prefix)
    prefix = "";

  char folder[LOG_PATH_SIZE];
  int n;
  // An absolute prefix is a folder of its own. A relative one is joined directly to the program
  // name under the fallback folder, so "logs/" gives "logs/game" and "my_" gives "my_game".
  if (prefix[0] == '/')
  {
    n = snprintf(folder, sizeof(folder), "%s/%s", prefix, pname);
    assert_path(path_fits(snprintf(lastDbgPath, LOG_PATH_SIZE, "%s/last_debug", prefix)), "path fits");
  }
  else
  {
    char base_buf[LOG_PATH_SIZE];
    const char *base = fallback_base_folder(base_buf, sizeof(base_buf));
    n = snprintf(folder, sizeof(folder), "%s/%s%s", base, prefix, pname);
    assert_path(path_fits(snprintf(lastDbgPath, LOG_PATH_SIZE, "%s/%slast_debug", base, prefix)), "path fits");
  }
  assert_path(path_fits(n), "path fits");
  // A folder already cut short gets no date: appending behind it would run past the buffer.
  if (dated_folder && path_fits(n))
  {
    VestaDateTime dt = {};
    get_local_time(&dt);
    n += snprintf(folder + n, sizeof(folder) - n, "-%04d.%02d.%02d-%02d.%02d.%02d", dt.year, dt.month, dt.day, dt.hour,
      dt.minute, dt.second);
    assert_path(path_fits(n), "path fits");
  }
  bool ok = path_fits(snprintf(dbgFilepath, LOG_PATH_SIZE, "%s/debug", folder));
  // &= does not short-circuit, so all paths are filled in even if an earlier one was too long.
  ok &= path_fits(snprintf(logerrFilepath, LOG_PATH_SIZE, "%s/logerr", folder));
  ok &= path_fits(snprintf(logwarnFilepath, LOG_PATH_SIZE, "%s/logwarn", folder));
  ok &= path_fits(snprintf(fatalerrFilepath, LOG_PATH_SIZE, "%s/fatalerr", folder));
  ok &= path_fits(snprintf(dbgCrashDumpPath, LOG_PATH_SIZE, "%s/crashDump", folder));
  ok &= path_fits(snprintf(logDirPath, LOG_PATH_SIZE, "%s/", folder));
  assert_path(ok, "path fits");

  timestampEnabled = true;
  // Enables the three files without creating them; each appears with its first message, so a run
  // without errors leaves no error file.
  bit_set(DBG_BIT_LOGERR | DBG_BIT_LOGWARN | DBG_BIT_DEBUG);
  unlink(dbgFilepath);
  unlink(logerrFilepath);
  unlink(logwarnFilepath);
  unlink(fatalerrFilepath);
  debug_enable_thread_ids(true);
  become_main_log_thread();
}

int get_nearest_crypted_len(int max_len, int file_index)
{
  if (max_len <= 0)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "max_len > 0", nullptr))
      VES_DEBUG_BREAK();
    return 0;
  }
  // Finds the longest tail of at most max_len bytes that begins at key position 0, given that the
  // file ends at key_pos. With max_len 200 and key_pos 50, 150 % 128 = 22 is cut off and 178
  // remains. The second modulo keeps the remainder positive when key_pos is larger, and a tail
  // that cannot reach position 0 gives 0.
  int key_pos = (file_index >= 0 && file_index < FILE_IDX_COUNT) ? cryptLevCur[file_index] : 0;
  int c = max_len - (((max_len - key_pos) % 128) + 128) % 128;
  return c > 0 ? c : 0;
}

int tail_debug_file(char *buf, int size)
{
  if (!dbgFilepath[0] || !buf || size <= 0)
    return 0;
  // Held to the end of the function so that no line is added between the flush and the read; the
  // key position would then no longer match the end of the file.
  WriteLock lock;
  write_stream_flush(load_stream(dbgFile));
  write_stream_flush(load_stream(logerrFile));
  write_stream_flush(load_stream(logwarnFile));
  FILE *fp = fopen(dbgFilepath, "rb");
  if (!fp)
    return 0;
  int rd = 0;
  if (fseek(fp, 0, SEEK_END) == 0)
  {
    long flen = ftell(fp);
    int n = flen < size ? (int)flen : size;
    int cnt = n > 0 ? get_nearest_crypted_len(n, FILE_IDX_DEBUG) : 0;
    if (cnt > 0 && fseek(fp, flen - cnt, SEEK_SET) == 0)
      rd = (int)fread(buf, 1, cnt, fp);
  }
  fclose(fp);
  // The tail was chosen to begin at key position 0, so the index in buf is also the index in the
  // key. The result is raw bytes without a terminator.
  if (cryptKey)
    for (int i = 0; i < rd; i++)
      buf[i] ^= (char)cryptKey[i & 127];
  return rd;
}

void debug_internal::setupCrashDumpFileName()
{
  VestaDateTime dt = {};
  get_local_time(&dt);
  size_t n = strlen(dbgCrashDumpPath);
  // Appends the time of day to the stored path, so ".../crashDump" becomes, for example,
  // ".../crashDump-14.05.09.dmp".
  snprintf(dbgCrashDumpPath + n, LOG_PATH_SIZE - n, "-%02d.%02d.%02d.dmp", dt.hour, dt.minute, dt.second);
  logmessage(LOGLEVEL_FATAL, "setupCrashDumpFileName dbgCrashDumpPath = '%s'", (const char *)dbgCrashDumpPath);
}
