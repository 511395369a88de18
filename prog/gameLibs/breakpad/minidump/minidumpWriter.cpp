// Everything reachable from the signal handler uses only async-signal-safe calls, raw system calls and
// static storage: no allocation, no locks of the C library, no stdio.

#include "minidumpWriter.h"

#include <elf.h>
#include <initializer_list>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace minidump
{
namespace
{
// g_old_actions is indexed in parallel with this list, so install and restore must walk it in the
// same order.
constexpr int HANDLED_SIGNALS[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr int NUM_HANDLED = int(sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0]));
constexpr size_t ALT_STACK_SIZE = 256 << 10; // instrumented builds need deep frames in the handler
constexpr uint64_t MAX_STACK_COPY = 512 << 10;
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so the stack copy has to begin that far down.
constexpr uint64_t RED_ZONE = 128;
constexpr int MAX_MODULES = 1024;
constexpr int NAME_POOL_SIZE = 192 << 10;
// Fixes the room reserved for the directory: thread list, memory list, system info, module list,
// exception and assertion. One more stream type needs a larger value here.
constexpr int MAX_STREAMS = 6;
constexpr int MAX_BUILD_ID = 64;

// The one handler whose signal actions are installed; signalHandler() is static and finds its
// object through this pointer.
ExceptionHandler *g_handler = nullptr;
struct sigaction g_old_actions[NUM_HANDLED];
stack_t g_old_altstack;
void *g_altstack_mem = nullptr;
int g_crash_owner = 0; // thread id of the thread writing a dump, 0 when none

// Filled when a handler is constructed, so that a crash needs just a copy of it.
MDRawSystemInfo g_sysinfo;
char g_csd_version[200];

pid_t raw_gettid() { return (pid_t)syscall(SYS_gettid); }

void futex_wait(int *addr, int val) { syscall(SYS_futex, addr, FUTEX_WAIT_PRIVATE, val, nullptr, nullptr, 0); }
void futex_wake_all(int *addr) { syscall(SYS_futex, addr, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// Takes the dump lock for tid. Returns false when tid holds it already (a fault inside our own handling).
bool acquire_crash_lock(pid_t tid)
{
  // The lock doubles as a record of its owner, which lets a thread notice its own second entry
  // instead of waiting for itself forever.
  for (;;)
  {
    int expected = 0;
    if (__atomic_compare_exchange_n(&g_crash_owner, &expected, tid, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return true;
    if (expected == tid)
      return false;
    // The kernel sleeps only if the owner is still the one just seen, so a release in between is
    // not missed. After waking the loop tries again, as another thread may have been faster.
    futex_wait(&g_crash_owner, expected);
  }
}

void release_crash_lock()
{
  // The owner is cleared before the wake; the other way round, a woken thread could see the old
  // owner and go back to sleep.
  __atomic_store_n(&g_crash_owner, 0, __ATOMIC_RELEASE);
  futex_wake_all(&g_crash_owner);
}

// Copies from our own address space without faulting on unmapped memory.
bool read_self(void *dst, uint64_t addr, size_t size)
{
  // The kernel does the copy and reports an unreadable address as an error or a short count.
  // Anything less than the full size counts as failure.
  iovec local{dst, size};
  iovec remote{(void *)addr, size};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) == (ssize_t)size;
}

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Sequential writer with offsets (RVAs) into the dump file.
struct Out
{
  // Records are appended at pos, while pwriteAll() can also fill in the space left at the start.
  // The fields are not guarded by a lock of their own; write_minidump() runs under the dump lock.
  int fd;
  uint32_t pos;
  bool ok = true;

  // The raw call: sanitizer interceptors would object to stack pages that their own checks have poisoned.
  bool pwriteAll(const void *p, size_t n, uint64_t at)
  {
    const char *c = (const char *)p;
    while (n > 0)
    {
      ssize_t w = syscall(SYS_pwrite64, fd, c, n, (off_t)at);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      c += w, n -= size_t(w), at += uint64_t(w);
    }
    return true;
  }
  MDLocationDescriptor put(const void *p, uint32_t n)
  {
    // The location keeps the true size, and just the next position is rounded up: 5 bytes at
    // offset 32 give {5, 32} and move pos to 40.
    MDLocationDescriptor loc{n, pos};
    if (!pwriteAll(p, n, pos))
      ok = false;
    pos += n;
    pos = (pos + 3u) & ~3u; // keep records 4-byte aligned
    return loc;
  }
  // Memory of this process, handed to the kernel directly (an unmapped page fails with EFAULT instead of
  // faulting); unreadable pages are written as zeros.
  MDLocationDescriptor putMemory(uint64_t addr, uint32_t n)
  {
    static char zeros[4096];
    MDLocationDescriptor loc{n, pos};
    for (uint32_t done = 0; done < n;)
    {
      uint64_t at = addr + done;
      // Parts end at page borders, so an unreadable page turns just its own bytes into zeros. For
      // address 0x1ff0 and 32 bytes the parts are 16 and 16.
      uint32_t part = uint32_t(4096 - (at & 4095));
      if (part > n - done)
        part = n - done;
      if (!pwriteAll((const void *)at, part, pos + done) && !pwriteAll(zeros, part, pos + done))
        ok = false;
      done += part;
    }
    pos += n;
    pos = (pos + 3u) & ~3u;
    return loc;
  }
  // MDString: byte length, UTF-16 text, terminating zero.
  uint32_t putString(const char *s)
  {
    // Static because some 8 KB would weigh on the signal stack; the dump lock keeps a second
    // thread out.
    static uint16_t wide[PATH_MAX + 1];
    uint32_t n = 0;
    const unsigned char *p = (const unsigned char *)s;
    // The limit leaves room for a surrogate pair and the terminator: from n = PATH_MAX - 2 the
    // pair takes two places and the zero lands in the last one.
    while (*p && n < PATH_MAX - 1)
    {
      uint32_t cp = *p++;
      // The lead byte tells how many bytes follow. For C3 A9, one does: C3 leaves 3, and 3 << 6 |
      // 0x29 gives 0xE9.
      int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
      if (extra)
        cp &= 0x3Fu >> extra;
      // Stops at a byte that does not continue the sequence, the terminator included, so a text
      // cut in mid-character is not read past its end.
      for (; extra > 0 && (*p & 0xC0) == 0x80; extra--)
        cp = (cp << 6) | (*p++ & 0x3Fu);
      if (extra > 0)
        cp = 0xFFFD;
      if (cp >= 0x10000)
      {
        // Characters beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which gives
        // D83D and DE00.
        cp -= 0x10000;
        wide[n++] = uint16_t(0xD800 + (cp >> 10));
        wide[n++] = uint16_t(0xDC00 + (cp & 0x3FF));
      }
      else
        wide[n++] = uint16_t(cp);
    }
    wide[n] = 0;
    // The stored length leaves out the terminating zero, which is written all the same.
    uint32_t bytes = n * 2;
    uint32_t rva = pos;
    put(&bytes, 4);
    pos = rva + 4; // the text follows the length directly
    put(wide, bytes + 2);
    return rva;
  }
};

// Moves p to the first character that is not a lower-case hex digit, where the caller goes on
// parsing. No digits at all give 0.
uint64_t parse_hex(const char *&p)
{
  uint64_t v = 0;
  for (;; p++)
  {
    char c = *p;
    unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 16u;
    if (d > 15)
      return v;
    v = (v << 4) | d;
  }
}

// One line of /proc/self/maps.
struct MapLine
{
  uint64_t start, end, offset;
  bool readable;
  // Points into the reader's line buffer, so the following call of next() overwrites it.
  const char *path; // "" for anonymous memory
};

// Reads /proc/self/maps line by line with a fixed buffer.
class MapsReader
{
public:
  bool open()
  {
    fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    // Resetting the buffer lets the one shared reader be opened again, first for the stack and
    // then for the modules.
    len = pos = 0;
    return fd >= 0;
  }
  void close()
  {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  bool next(MapLine &m)
  {
    int n = 0;
    // Tells the end of the file from an empty line; it also lets a last line without a newline
    // through.
    bool any = false;
    for (;;)
    {
      if (pos == len)
      {
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r < 0 && errno == EINTR)
          continue;
        if (r <= 0)
          break;
        len = int(r), pos = 0;
      }
      any = true;
      char c = buf[pos++];
      if (c == '\n')
        break;
      // A line too long is cut, but its bytes are still consumed up to the newline, so the next
      // line starts in the right place.
      if (n < (int)sizeof(line) - 1)
        line[n++] = c;
    }
    if (!any)
      return false;
    line[n] = 0;
    const char *p = line;
    // For "7f00-7f80 r-xp 00001000 08:01 42 /lib/x.so" this yields start 0x7f00, end 0x7f80,
    // readable, offset 0x1000 and the path. The path is taken up to the end of the line, so it may
    // contain spaces.
    m.start = parse_hex(p);
    if (*p == '-')
      p++;
    m.end = parse_hex(p);
    while (*p == ' ')
      p++;
    m.readable = *p == 'r';
    while (*p && *p != ' ')
      p++;
    while (*p == ' ')
      p++;
    m.offset = parse_hex(p);
    for (int field = 0; field < 2; field++) // device, inode
    {
      while (*p == ' ')
        p++;
      while (*p && *p != ' ')
        p++;
    }
    while (*p == ' ')
      p++;
    m.path = p;
    return true;
  }

private:
  int fd = -1;
  char buf[4096];
  int len = 0, pos = 0;
  char line[PATH_MAX + 128];
};

// Static because its two buffers take over 8 KB. One instance is enough, as a walk is closed
// before the next one opens.
MapsReader g_maps;

struct Module
{
  uint64_t base, end;
  // Position of the path in g_name_pool; an offset of 32 bits is enough for the pool.
  uint32_t nameOfs;
  uint8_t buildId[MAX_BUILD_ID];
  uint32_t buildIdLen;
};
Module g_modules[MAX_MODULES];
char g_name_pool[NAME_POOL_SIZE];

// The GNU build id of the ELF image mapped at base; 0 when none is found.
uint32_t read_build_id(uint64_t base, uint64_t end, uint8_t *out)
{
  static Elf64_Phdr ph[64];
  static uint8_t notes[4096];
  Elf64_Ehdr eh;
  // A mapped file need not be an ELF image and its pages may be unreadable, so the header is
  // copied with read_self() and checked before use.
  if (!read_self(&eh, base, sizeof(eh)) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return 0;
  // More than 64 program headers would not fit the static table, and another entry size would make
  // the array misread them.
  if (eh.e_phnum == 0 || eh.e_phnum > 64 || eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !read_self(ph, base + eh.e_phoff, eh.e_phnum * sizeof(Elf64_Phdr)))
    return 0;
  uint64_t min_vaddr = ~0ull;
  for (int i = 0; i < eh.e_phnum; i++)
    if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < min_vaddr)
      min_vaddr = ph[i].p_vaddr;
  if (min_vaddr == ~0ull)
    return 0;
  // The difference between addresses in the file and in memory. A library whose lowest segment is
  // at 0 gets bias = base; a program linked at 0x400000 and loaded there gets 0.
  uint64_t bias = base - (min_vaddr & ~uint64_t(4095));
  for (int i = 0; i < eh.e_phnum; i++)
  {
    if (ph[i].p_type != PT_NOTE)
      continue;
    uint64_t at = bias + ph[i].p_vaddr;
    uint64_t size = ph[i].p_memsz < sizeof(notes) ? ph[i].p_memsz : sizeof(notes);
    // A note that is not wholly inside the module's range is passed over.
    if (at < base || at + size > end || !read_self(notes, at, size))
      continue;
    for (uint64_t o = 0; o + sizeof(Elf64_Nhdr) <= size;)
    {
      // Copied out because the byte buffer promises no alignment for the struct.
      Elf64_Nhdr nh;
      memcpy(&nh, notes + o, sizeof(nh));
      uint64_t name_at = o + sizeof(nh);
      // Name and contents are both padded to 4 bytes: a 12-byte header at 0, a 4-byte name and a
      // 20-byte id put the id at 16 and the next note at 36.
      uint64_t desc_at = name_at + ((nh.n_namesz + 3u) & ~3u);
      uint64_t next = desc_at + ((nh.n_descsz + 3u) & ~3u);
      // A note cut off by the buffer's limit ends the search of this segment. Otherwise o grows by
      // at least the header's size, so the loop comes to an end.
      if (next > size)
        break;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && memcmp(notes + name_at, "GNU", 4) == 0)
      {
        uint32_t n = nh.n_descsz < MAX_BUILD_ID ? nh.n_descsz : MAX_BUILD_ID;
        memcpy(out, notes + desc_at, n);
        return n;
      }
      o = next;
    }
  }
  return 0;
}

// Groups file-backed mappings into modules: a module starts at its mapping with file offset 0.
int collect_modules()
{
  int count = 0;
  uint32_t pool = 0;
  if (!g_maps.open())
    return 0;
  MapLine m;
  while (g_maps.next(m))
  {
    // Skips anonymous memory and names such as [stack], which have no file behind them.
    if (m.path[0] != '/')
      continue;
    if (count > 0)
    {
      Module &last = g_modules[count - 1];
      // The kernel lists mappings by rising address, so the further segments of a file normally
      // follow its first and just extend the end.
      if (strcmp(g_name_pool + last.nameOfs, m.path) == 0 && m.start >= last.end)
      {
        last.end = m.end;
        continue;
      }
    }
    size_t len = strlen(m.path);
    // When the module table or name pool is full, further modules are left out and the dump goes
    // on without them.
    if (m.offset != 0 || !m.readable || count == MAX_MODULES || pool + len + 1 > sizeof(g_name_pool))
      continue;
    Module &mod = g_modules[count++];
    mod.base = m.start;
    mod.end = m.end;
    mod.nameOfs = pool;
    memcpy(g_name_pool + pool, m.path, len + 1);
    pool += uint32_t(len + 1);
    mod.buildIdLen = 0;
  }
  g_maps.close();
  // Build ids wait until the walk is over, because the range check in read_build_id() needs the
  // final end of each module.
  for (int i = 0; i < count; i++)
    g_modules[i].buildIdLen = read_build_id(g_modules[i].base, g_modules[i].end, g_modules[i].buildId);
  return count;
}

// The mapping that holds sp (or, after a stack overflow, the stack mapping just above it), cut to at
// most MAX_STACK_COPY bytes above the red zone.
bool find_stack(uint64_t sp, uint64_t &lo, uint64_t &hi)
{
  if (!g_maps.open())
    return false;
  MapLine m;
  bool found = false;
  // Remembers the first readable mapping that starts within 1 MiB above sp. It is used when no
  // mapping holds sp, as after running off the low end of the stack.
  uint64_t above_start = 0, above_end = 0;
  while (!found && g_maps.next(m))
    if (sp >= m.start && sp < m.end)
    {
      // Starts below sp by the red zone, yet not below the mapping itself. Rounding down to 16
      // cannot leave the mapping either, as its start lies on a page border.
      lo = sp - RED_ZONE >= m.start ? sp - RED_ZONE : m.start;
      lo &= ~uint64_t(15);
      found = true;
      above_end = m.end;
    }
    else if (m.start > sp && m.start - sp <= (1u << 20) && !above_start && m.readable)
      above_start = m.start, above_end = m.end;
  g_maps.close();
  // sp itself is in no mapping here, so the copy begins at the bottom of the stack that was found.
  if (!found && above_start)
    lo = above_start, found = true;
  // The stack grows downwards, so cutting at the high end keeps the most recent calls and loses
  // the oldest ones.
  if (found)
    hi = above_end - lo > MAX_STACK_COPY ? lo + MAX_STACK_COPY : above_end;
  return found;
}

void fill_context(MDRawContextAMD64 &c, const ucontext_t *uc)
{
  // Registers that the signal context does not provide stay zero, and on other processors the
  // whole record does.
  memset(&c, 0, sizeof(c));
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  c.context_flags = MD_CONTEXT_AMD64_FULL;
  c.rax = g[REG_RAX], c.rcx = g[REG_RCX], c.rdx = g[REG_RDX], c.rbx = g[REG_RBX];
  c.rsp = g[REG_RSP], c.rbp = g[REG_RBP], c.rsi = g[REG_RSI], c.rdi = g[REG_RDI];
  c.r8 = g[REG_R8], c.r9 = g[REG_R9], c.r10 = g[REG_R10], c.r11 = g[REG_R11];
  c.r12 = g[REG_R12], c.r13 = g[REG_R13], c.r14 = g[REG_R14], c.r15 = g[REG_R15];
  c.rip = g[REG_RIP];
  c.eflags = uint32_t(g[REG_EFL]);
  // Linux packs the three selectors into one value: cs in the lowest 16 bits, then gs, then fs.
  c.cs = uint16_t(g[REG_CSGSFS] & 0xffff);
  c.gs = uint16_t((g[REG_CSGSFS] >> 16) & 0xffff);
  c.fs = uint16_t((g[REG_CSGSFS] >> 32) & 0xffff);
  // The pointer may be null when no floating-point state was saved; flt_save then stays zero.
  if (uc->uc_mcontext.fpregs)
  {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(c.flt_save));
    memcpy(c.flt_save, uc->uc_mcontext.fpregs, sizeof(c.flt_save));
    c.mx_csr = uc->uc_mcontext.fpregs->mxcsr;
  }
#else
  (void)uc;
#endif
}

void prepare_system_info()
{
  memset(&g_sysinfo, 0, sizeof(g_sysinfo));
#if defined(__x86_64__)
  g_sysinfo.processor_architecture = MD_CPU_ARCHITECTURE_AMD64;
#else
  g_sysinfo.processor_architecture = 0xffff;
#endif
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // The field has a single byte, and sysconf() returns -1 on failure, so the count is held between
  // 1 and 255.
  g_sysinfo.number_of_processors = uint8_t(cpus > 255 ? 255 : cpus < 1 ? 1 : cpus);
  g_sysinfo.platform_id = MD_OS_LINUX;
  g_csd_version[0] = 0;
  utsname u;
  if (uname(&u) == 0)
  {
    const char *p = u.release;
    uint32_t *parts[3] = {&g_sysinfo.major_version, &g_sysinfo.minor_version, &g_sysinfo.build_number};
    // A release of "6.8.0-45-generic" gives 6, 8 and 0; parsing ends after three numbers or at the
    // first part that does not begin with a digit.
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++)
    {
      for (; *p >= '0' && *p <= '9'; p++)
        *parts[i] = *parts[i] * 10 + uint32_t(*p - '0');
      if (*p == '.')
        p++;
    }
    size_t n = 0;
    // Release, version and machine are joined with spaces and cut to fit the buffer with its
    // terminator.
    for (const char *s : {(const char *)u.release, " ", (const char *)u.version, " ", (const char *)u.machine})
      for (; *s && n + 1 < sizeof(g_csd_version); s++)
        g_csd_version[n++] = *s;
    g_csd_version[n] = 0;
  }
}
} // namespace

MinidumpDescriptor::MinidumpDescriptor(const char *directory)
{
  // A null directory counts as an empty one, and an overlong one is cut to fit. The empty file
  // name means that no path has been chosen yet.
  size_t n = directory ? strlen(directory) : 0;
  if (n >= sizeof(dir))
    n = sizeof(dir) - 1;
  memcpy(dir, directory ? directory : "", n);
  dir[n] = 0;
  file[0] = 0;
}

void MinidumpDescriptor::updatePath()
{
  static uint32_t counter = 0;
  uint8_t g[16];
  // The non-blocking flag returns an error rather than hold up a crashing process when the kernel
  // has no random data ready.
  if (syscall(SYS_getrandom, g, sizeof(g), 1 /*GRND_NONBLOCK*/) != (long)sizeof(g))
  {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The counter keeps two names apart even if the clock has not moved between them.
    uint64_t seed = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^ (uint64_t(getpid()) << 40) ^ ++counter;
    for (int i = 0; i < 16; i++)
    {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // Takes the top byte because the low bits of such a generator repeat after short periods.
      g[i] = uint8_t(seed >> 56);
    }
  }
  // Marks the bytes as a random (version 4) UUID: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in
  // the next line.
  g[6] = uint8_t((g[6] & 0x0f) | 0x40);
  g[8] = uint8_t((g[8] & 0x3f) | 0x80);
  size_t n = strlen(dir);
  // Counts a slash, 36 characters of UUID, ".dmp" and the terminator. If that does not fit, the
  // path stays empty and write_minidump() refuses it.
  if (n + 1 + 36 + 4 + 1 > sizeof(file))
  {
    file[0] = 0;
    return;
  }
  memcpy(file, dir, n);
  if (n > 0 && file[n - 1] != '/')
    file[n++] = '/';
  for (int i = 0; i < 16; i++)
  {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      file[n++] = '-';
    file[n++] = hex_digit(g[i] >> 4);
    file[n++] = hex_digit(g[i]);
  }
  memcpy(file + n, ".dmp", 5);
}

bool write_minidump(const char *path, const CrashContext &ctx)
{
  if (!path || !*path)
    return false;
  // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses a
  // link in its place.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;

  // Kept off the signal stack, which means the contents survive from one dump to the next.
  static MDRawDirectory dir[MAX_STREAMS];
  static MDRawContextAMD64 context;
  int streams = 0;
  // Leaves the header and directory blank for now: 32 + 6 * 12 bytes, so the first record starts
  // at offset 104.
  Out out{fd, uint32_t(sizeof(MDRawHeader) + sizeof(dir))};

  fill_context(context, ctx.uc);
  // Stored once; the thread record and the exception stream both refer to this location.
  MDLocationDescriptor context_loc = out.put(&context, sizeof(context));

  MDMemoryDescriptor stack{};
  uint64_t lo = 0, hi = 0;
  // If no stack is found the descriptor stays zero and the dump goes on without stack memory.
  if (find_stack(context.rsp, lo, hi))
  {
    stack.start_of_memory_range = lo;
    stack.memory = out.putMemory(lo, uint32_t(hi - lo));
  }

  struct
  {
    // The list format wants the count directly before its entries. The list holds just the thread
    // being dumped.
    uint32_t count;
    MDRawThread thread;
  } __attribute__((packed)) threads{1, MDRawThread{uint32_t(ctx.tid), 0, 0, 0, 0, stack, context_loc}};
  dir[streams++] = {MD_THREAD_LIST_STREAM, out.put(&threads, sizeof(threads))};

  struct
  {
    uint32_t count;
    MDMemoryDescriptor range;
  } __attribute__((packed)) memory{stack.memory.data_size ? 1u : 0u, stack};
  // An empty list consists of its 4-byte count alone.
  dir[streams++] = {MD_MEMORY_LIST_STREAM, out.put(&memory, memory.count ? sizeof(memory) : 4)};

  MDRawSystemInfo sys = g_sysinfo;
  // The string has to be written first, because the record stores its offset.
  sys.csd_version_rva = out.putString(g_csd_version);
  dir[streams++] = {MD_SYSTEM_INFO_STREAM, out.put(&sys, sizeof(sys))};

  int modules = collect_modules();
  static MDRawModule raw_modules[MAX_MODULES];
  // Names and build ids go out before the module list, since the list must follow its count in one
  // unbroken block.
  for (int i = 0; i < modules; i++)
  {
    const Module &m = g_modules[i];
    MDRawModule &r = raw_modules[i];
    memset(&r, 0, sizeof(r));
    r.base_of_image = m.base;
    // Spans from the first mapping to the last, gaps included.
    r.size_of_image = uint32_t(m.end - m.base);
    r.module_name_rva = out.putString(g_name_pool + m.nameOfs);
    if (m.buildIdLen)
    {
      uint8_t cv[4 + MAX_BUILD_ID];
      memcpy(cv, &MD_CVINFOELF_SIGNATURE, 4);
      memcpy(cv + 4, m.buildId, m.buildIdLen);
      r.cv_record = out.put(cv, 4 + m.buildIdLen);
    }
  }
  uint32_t module_count = uint32_t(modules);
  uint32_t module_rva = out.pos;
  out.put(&module_count, 4);
  out.pos = module_rva + 4;
  out.put(raw_modules, uint32_t(modules * sizeof(MDRawModule)));
  // The size covers the count and the array, which were written in two steps but form one stream.
  dir[streams++] = {MD_MODULE_LIST_STREAM, {uint32_t(4 + modules * sizeof(MDRawModule)), module_rva}};

  MDRawExceptionStream exc;
  memset(&exc, 0, sizeof(exc));
  exc.thread_id = uint32_t(ctx.tid);
  // A dump on request has no signal information, so a special code stands in for the signal
  // number.
  if (ctx.siginfo)
  {
    exc.exception_record.exception_code = uint32_t(ctx.siginfo->si_signo);
    exc.exception_record.exception_flags = uint32_t(ctx.siginfo->si_code);
    exc.exception_record.exception_address = uint64_t(ctx.siginfo->si_addr);
  }
  else
    exc.exception_record.exception_code = MD_EXCEPTION_CODE_LIN_DUMP_REQUESTED;
  exc.thread_context = context_loc;
  dir[streams++] = {MD_EXCEPTION_STREAM, out.put(&exc, sizeof(exc))};

  if (ctx.assertion)
    dir[streams++] = {MD_ASSERTION_INFO_STREAM, out.put(ctx.assertion, sizeof(*ctx.assertion))};

  // The static directory may still hold an entry from an earlier dump, such as an assertion, so
  // the unused ones are cleared. The header's count leaves them out.
  for (int i = streams; i < MAX_STREAMS; i++)
    dir[i] = {0, {0, 0}}; // unused entries
  MDRawHeader hdr{MD_HEADER_SIGNATURE, MD_HEADER_VERSION, uint32_t(streams), uint32_t(sizeof(MDRawHeader)), 0,
    uint32_t(time(nullptr)), 0};
  // The header goes last, so a file whose writing was broken off has no valid signature.
  bool ok = out.ok && out.pwriteAll(dir, sizeof(MDRawDirectory) * MAX_STREAMS, sizeof(hdr)) && out.pwriteAll(&hdr, sizeof(hdr), 0);
  // Synced and closed even after a failed write, so the descriptor is not leaked and late disk
  // errors still show in the result.
  if (fsync(fd) != 0)
    ok = false;
  if (close(fd) != 0)
    ok = false;
  return ok;
}

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor &descriptor, FilterCallback filter_cb, MinidumpCallback cb,
  void *context, bool install_handler, int /*server_fd*/) :
  desc(descriptor), filter(filter_cb), callback(cb), callbackContext(context)
{
  prepare_system_info();
  // Just the first installing handler takes the signals; a further one can still write dumps on
  // request.
  if (install_handler && !g_handler)
  {
    g_handler = this;
    installHandlers();
  }
}

ExceptionHandler::~ExceptionHandler()
{
  // A handler that did not install the signal actions must not undo those of another.
  if (g_handler == this)
  {
    handlersInstalled = true; // the stack may still need taking back after a restore from a signal
    restoreHandlers(false);
    g_handler = nullptr;
  }
}

void ExceptionHandler::installHandlers()
{
  // After a stack overflow the normal stack has no room for a handler, so it gets one of its own.
  // An alternate stack belongs to a single thread, here the one that constructs the handler.
  g_altstack_mem = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (g_altstack_mem != MAP_FAILED)
  {
    stack_t ss{};
    ss.ss_sp = g_altstack_mem;
    ss.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&ss, &g_old_altstack) != 0)
    {
      munmap(g_altstack_mem, ALT_STACK_SIZE);
      g_altstack_mem = nullptr;
    }
  }
  else
    g_altstack_mem = nullptr;

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sigemptyset(&sa.sa_mask);
  // Blocks the handled signals while the handler runs, so a signal sent meanwhile waits until it
  // returns.
  for (int s : HANDLED_SIGNALS)
    sigaddset(&sa.sa_mask, s);
  sa.sa_sigaction = &ExceptionHandler::signalHandler;
  sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int i = 0; i < NUM_HANDLED; i++)
    sigaction(HANDLED_SIGNALS[i], &sa, &g_old_actions[i]);
  handlersInstalled = true;
}

void ExceptionHandler::restoreHandlers(bool in_signal)
{
  if (!handlersInstalled)
    return;
  // Puts back the actions saved at installation, so crashes go to whoever handled them before.
  for (int i = 0; i < NUM_HANDLED; i++)
    sigaction(HANDLED_SIGNALS[i], &g_old_actions[i], nullptr);
  handlersInstalled = false;
  // The handler runs on the alternate stack: it stays until the handler object goes away.
  if (g_altstack_mem && !in_signal)
  {
    stack_t cur;
    // Only the thread that installed the stack may take it back.
    if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == g_altstack_mem)
    {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      // The kernel must be told to stop using the stack before its memory is unmapped; an earlier
      // alternate stack is put back if there was one.
      sigaltstack((g_old_altstack.ss_flags & SS_DISABLE) ? &off : &g_old_altstack, nullptr);
      munmap(g_altstack_mem, ALT_STACK_SIZE);
    }
    // If another thread gets here, the memory stays mapped, because the installing thread may
    // still have it registered.
    g_altstack_mem = nullptr;
  }
}

bool ExceptionHandler::generateDump(const CrashContext &ctx)
{
  // A filter that returns false stops everything: no file is written and the callback is not
  // called.
  if (filter && !filter(callbackContext))
    return false;
  // A new name for each dump, since write_minidump() refuses a file that exists.
  desc.updatePath();
  bool ok = write_minidump(desc.path(), ctx);
  // The callback runs even when writing failed, and its result replaces that of the write.
  return callback ? callback(desc, callbackContext, ok) : ok;
}

bool ExceptionHandler::handleSignal(int /*sig*/, siginfo_t *info, ucontext_t *uc)
{
  CrashContext ctx{info, uc, raw_gettid(), nullptr};
  return generateDump(ctx);
}

void ExceptionHandler::signalHandler(int sig, siginfo_t *info, void *uc)
{
  pid_t tid = raw_gettid();
  bool handled = false;
  // Another thread that crashes meanwhile waits in this call until the dump is finished.
  if (acquire_crash_lock(tid))
  {
    if (g_handler)
    {
      handled = g_handler->handleSignal(sig, info, (ucontext_t *)uc);
      // After a handled crash the default action is set, so the repeated or raised signal ends the
      // process. If the crash was not handled, the earlier actions return and receive that signal.
      if (handled)
        signal(sig, SIG_DFL);
      else
        g_handler->restoreHandlers(true);
    }
    release_crash_lock();
  }
  else
    signal(sig, SIG_DFL); // a fault inside our own dump: let the default action end the process
  // A fault from the CPU repeats when the handler returns; a sent signal must be raised again.
  if (info->si_code <= 0 || sig == SIGABRT)
    if (syscall(SYS_tgkill, getpid(), tid, sig) < 0)
      _exit(1);
}

bool ExceptionHandler::writeMinidump(const MDRawAssertionInfo *assertion)
{
  pid_t tid = raw_gettid();
  // Fails when this thread is already inside a dump, for example when a callback asks for another
  // one.
  if (!acquire_crash_lock(tid))
    return false;
  ucontext_t uc;
  // Records the registers at this point, so the dumped stack begins in this function and shows its
  // callers. uc has to live until generateDump() returns, as the context just points to it.
  getcontext(&uc);
  CrashContext ctx{nullptr, &uc, tid, assertion};
  bool ok = generateDump(ctx);
  release_crash_lock();
  return ok;
}
} // namespace minidump
