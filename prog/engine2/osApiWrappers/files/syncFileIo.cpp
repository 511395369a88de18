#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/critSec.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>
#include "filePathJoin.h"
#include "romFsSeam.h"
#include <osApiWrappers/fileReplace.h>

#include <errno.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesta_files;

extern "C"
{
  bool rofs_first_priority = true;

  bool (*ves_on_file_pre_open)(const char *name) = nullptr;
  void (*ves_on_file_open)(const char *path, void *stream, int flags) = nullptr;
  void (*ves_on_file_close)(void *stream) = nullptr;
  void (*ves_on_file_not_found)(const char *name) = nullptr;
  bool (*ves_on_read_beyond_eof_cb)(void *stream, int64_t pos, int requested, int read) = nullptr;
  bool (*ves_on_read_error_cb)(void *stream, int64_t pos, int requested) = nullptr;
  void (*ves_on_file_was_erased)(const char *name) = nullptr;
}

// One open entry of a mounted image. Records are 32-byte aligned, so a handle with its lowest
// bit set can never be a C stream pointer.
struct alignas(32) RomFileReader
{
  const char *data = nullptr; // entry bytes in memory; null for a pack entry
  int32_t size = -1;          // -1 marks a free record
  int32_t pos = 0;
  FILE *packFp = nullptr;     // stream on the pack's file, null for in-memory entries
  int32_t baseOfs = 0;        // entry's first byte within the pack's file

  static constexpr int POOL_SIZE = 128;
  static RomFileReader rdPool[POOL_SIZE];
  static WinCritSec critSec;

  bool isPack() const { return packFp != nullptr; }
  void setFree()
  {
    data = nullptr;
    size = -1;
    pos = 0;
    packFp = nullptr;
    baseOfs = 0;
  }
};

// Constant-initialised as free, so opens from other static constructors already see the pool.
RomFileReader RomFileReader::rdPool[RomFileReader::POOL_SIZE];
WinCritSec RomFileReader::critSec("RomFileReader");

static inline bool is_rom_handle(file_ptr_t fp) { return (uintptr_t(fp) & 1) != 0; }
static inline RomFileReader *to_rom(file_ptr_t fp) { return (RomFileReader *)(uintptr_t(fp) & ~uintptr_t(1)); }
static inline FILE *to_file(file_ptr_t fp) { return (FILE *)fp; }
static inline bool in_pool(const RomFileReader *r)
{
  uintptr_t p = uintptr_t(r), b = uintptr_t(RomFileReader::rdPool);
  return p >= b && p < b + sizeof(RomFileReader::rdPool) && (p - b) % sizeof(RomFileReader) == 0;
}

static bool rom_lookup(const char *name, VfRomEntry &e) { return ves_rofs_find_entry && ves_rofs_find_entry(name, &e); }

static file_ptr_t open_rom_entry(const VfRomEntry &e)
{
  WinAutoLock lock(RomFileReader::critSec);
  RomFileReader *rec = nullptr;
  for (RomFileReader &r : RomFileReader::rdPool)
    if (r.size < 0)
    {
      rec = &r;
      break;
    }
  if (!rec || e.size < 0 || e.size > INT32_MAX)
    return nullptr;

  if (e.isPack)
  {
    if (e.packTag != 0 || !e.packPath)
      return nullptr;
    FILE *fp = fopen(e.packPath, "rb");
    if (!fp)
      return nullptr;
    int32_t ofs = (int32_t)(intptr_t)e.data;
    if (ofs < 0)
      ofs = 0;
    fseeko(fp, ofs, SEEK_SET);
    if (ves_on_file_open)
      ves_on_file_open(e.packPath, fp, VF_READ);
    rec->data = nullptr;
    rec->packFp = fp;
    rec->baseOfs = ofs;
  }
  else
  {
    rec->data = (const char *)e.data;
    rec->packFp = nullptr;
    rec->baseOfs = 0;
  }
  rec->size = (int32_t)e.size;
  rec->pos = 0;
  return (file_ptr_t)(uintptr_t(rec) | 1);
}

static const char *stdio_mode(int flags)
{
  if (flags & VF_APPEND)
    return (flags & VF_READ) ? "a+b" : "ab";
  switch (flags & VF_RDWR)
  {
    case VF_READ: return "rb";
    case VF_WRITE: return "wb";
    case VF_RDWR: return (flags & VF_TRUNCATE) ? "w+b" : "r+b";
    default: return nullptr;
  }
}

static file_ptr_t opened(const char *path, FILE *fp, int flags)
{
  if (ves_on_file_open)
    ves_on_file_open(path, fp, flags);
  return (file_ptr_t)fp;
}

extern "C" file_ptr_t vf_open(const char *name, int flags)
{
  if (!name || !*name)
    return nullptr;

  const bool read_only = (flags & (VF_RDWR | VF_TRUNCATE)) == VF_READ;
  bool rom_owed = false;
  VfRomEntry e;
  if (read_only)
  {
    if (rofs_first_priority)
    {
      if (rom_lookup(name, e))
      {
        if (e.firstPriority || (flags & VF_IMAGE_ONLY))
          return open_rom_entry(e);
        rom_owed = true;
      }
      else if (flags & VF_IMAGE_ONLY)
        goto not_found;
    }
    else if (flags & VF_IMAGE_ONLY)
    {
      if (rom_lookup(name, e))
        return open_rom_entry(e);
      goto not_found;
    }
    else
      rom_owed = true;
  }

  {
    if (!pre_open_allows(name))
      goto not_found;
    const char *mode = stdio_mode(flags);
    if (!mode)
    {
      logerr("cannot open '%s', expected VF_READ or VF_WRITE or VF_RDWR or VF_APPEND in flags", name);
      return nullptr;
    }

    char fn[VESTA_MAX_PATH];
    if (name[0] == '/')
    {
      copy_cut(fn, name);
      vd_simplify_fname_c(fn);
      if (FILE *fp = fopen(fn, mode))
        return opened(fn, fp, flags);
    }
    for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
    {
      join_cut(fn, vf_base_path[i], name);
      vd_simplify_fname_c(fn);
      FILE *fp = fopen(fn, mode);
      if (!fp)
        continue;
      struct stat st;
      if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
      {
        fclose(fp);
        continue;
      }
      return opened(fn, fp, flags);
    }
  }

  if (rom_owed && rom_lookup(name, e))
    return open_rom_entry(e);

not_found:
  if (!(flags & VF_QUIET_MISSING) && ves_on_file_not_found)
    ves_on_file_not_found(name);
  return nullptr;
}

// The close hook gets the stream's identity only; it must not use the closed stream.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
static int close_file(FILE *fp)
{
  int r = fclose(fp);
  if (ves_on_file_close)
    ves_on_file_close(fp);
  return r;
}
#pragma GCC diagnostic pop

extern "C" int vf_close(file_ptr_t fp)
{
  if (!fp)
    return -1;
  if (!is_rom_handle(fp))
    return close_file(to_file(fp));

  RomFileReader *r = to_rom(fp);
  FILE *pack = nullptr;
  {
    WinAutoLock lock(RomFileReader::critSec);
    if (!in_pool(r) || r->size < 0)
      return 0;
    pack = r->packFp;
    r->setFree();
  }
  if (pack)
    close_file(pack);
  return 0;
}

extern "C" int vf_flush(file_ptr_t fp)
{
  if (fp && !is_rom_handle(fp))
    return fflush(to_file(fp)) == 0 ? 0 : -1;
  return 0;
}

static file_ptr_t open_replacement_at(const char *path, bool rdwr, FileReplacer &rep)
{
  if (!rep.prepare(path))
    return nullptr;
  FILE *fp = fdopen(rep.handle(), rdwr ? "w+b" : "wb");
  if (!fp)
  {
    rep.discard();
    return nullptr;
  }
  rep.detachHandle();
  return opened(rep.targetPath().c_str(), fp, rdwr ? VF_RDWR | VF_TRUNCATE : VF_WRITE | VF_TRUNCATE);
}

file_ptr_t vf_open_replacement(const char *name, bool rdwr, FileReplacer &rep)
{
  if (!name || !*name)
    return nullptr;
  if (!pre_open_allows(name))
    return nullptr;
  char fn[VESTA_MAX_PATH];
  if (name[0] == '/')
  {
    copy_cut(fn, name);
    vd_simplify_fname_c(fn);
    if (file_ptr_t fp = open_replacement_at(fn, rdwr, rep))
      return fp;
  }
  // The first base path under which the file can be created, as vf_open picks it.
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    join_cut(fn, vf_base_path[i], name);
    vd_simplify_fname_c(fn);
    if (is_dir(fn))
      continue;
    if (file_ptr_t fp = open_replacement_at(fn, rdwr, rep))
      return fp;
  }
  return nullptr;
}

int vf_close_replacement(file_ptr_t fp, FileReplacer &rep, bool keep)
{
  if (!fp || is_rom_handle(fp))
  {
    rep.discard();
    return -1;
  }
  FILE *f = to_file(fp);
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  int err = errno;
  if (close_file(f) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (!ok || !keep)
  {
    rep.discard();
    errno = ok ? ECANCELED : err;
    return -1;
  }
  return rep.putInPlace() ? 0 : -1;
}

// fread with the retry hooks; start is where the read began.
static int read_with_hooks(FILE *fp, void *buf, int len)
{
  for (;;)
  {
    int rd = (int)fread(buf, 1, (size_t)len, fp);
    if (rd == len)
      return rd;
    bool eof = feof(fp) != 0;
    if (eof ? !ves_on_read_beyond_eof_cb : !ves_on_read_error_cb)
      return rd;
    int64_t start = ftello(fp) - (rd > 0 ? rd : 0);
    if (start < 0)
      start = 0;
    bool retry = eof ? ves_on_read_beyond_eof_cb(fp, start, len, rd) : ves_on_read_error_cb(fp, start, len);
    if (!retry)
      return rd;
    clearerr(fp);
    fseeko(fp, start, SEEK_SET);
  }
}

extern "C" int vf_read(file_ptr_t fp, void *buf, int len)
{
  if (!fp)
    return -1;
  if (len <= 0 || !buf)
    return 0;
  if (!is_rom_handle(fp))
    return read_with_hooks(to_file(fp), buf, len);

  RomFileReader *r = to_rom(fp);
  if (r->size < 0 || r->pos >= r->size)
    return 0;
  if (len > r->size - r->pos)
    len = r->size - r->pos;
  if (!r->isPack())
  {
    memcpy(buf, r->data + r->pos, len);
    r->pos += len;
    return len;
  }
  int rd = read_with_hooks(r->packFp, buf, len);
  r->pos = int32_t(ftello(r->packFp) - r->baseOfs);
  return rd;
}

extern "C" int vf_write(file_ptr_t fp, const void *data, int len)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp) || len <= 0 || !data)
    return 0;
  return (int)fwrite(data, 1, (size_t)len, to_file(fp));
}

extern "C" int vf_printf(file_ptr_t fp, const char *fmt, const VestaSafeArg *arg, int anum)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp))
    return 0;
  return VestaSafeArg::fprint_fmt(to_file(fp), fmt, arg, anum);
}

extern "C" int vf_vprintf(file_ptr_t fp, const char *fmt, va_list ap)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp))
    return 0;
  return vfprintf(to_file(fp), fmt, ap);
}

extern "C" int vf_cprintf(file_ptr_t fp, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = vf_vprintf(fp, fmt, ap);
  va_end(ap);
  return r;
}

extern "C" char *vf_gets(char *buf, int size, file_ptr_t fp)
{
  if (!fp || !buf || size <= 0)
    return nullptr;
  if (!is_rom_handle(fp))
    return fgets(buf, size, to_file(fp));

  RomFileReader *r = to_rom(fp);
  if (r->size < 0 || r->pos >= r->size)
    return nullptr;
  if (r->isPack())
  {
    char *res = fgets(buf, size, r->packFp);
    int64_t now = ftello(r->packFp) - r->baseOfs;
    if (now > r->size)
    {
      if (res)
      {
        int64_t keep = (int64_t)strlen(buf) - (now - r->size);
        buf[keep > 0 ? keep : 0] = '\0';
      }
      r->pos = r->size;
      fseeko(r->packFp, (int64_t)r->baseOfs + r->size, SEEK_SET);
    }
    else
      r->pos = int32_t(now);
    return res;
  }

  int window = r->size - r->pos;
  if (window > size - 1)
    window = size - 1;
  if (window <= 0)
    return nullptr;
  const char *src = r->data + r->pos;
  if (const char *nl = (const char *)memchr(src, '\n', window))
  {
    int n = int(nl - src);
    memcpy(buf, src, n);
    buf[n] = '\0';
    r->pos += n + 1;
  }
  else
  {
    memcpy(buf, src, window);
    buf[window] = '\0';
    r->pos += window;
  }
  return buf;
}

static int seek_rom(RomFileReader *r, int64_t npos)
{
  if (r->size < 0 || npos < 0 || npos > r->size)
    return -1;
  r->pos = int32_t(npos);
  if (r->isPack())
    return fseeko(r->packFp, (int64_t)r->baseOfs + r->pos, SEEK_SET);
  return 0;
}

// whence is SEEK_SET, SEEK_CUR or SEEK_END, for both kinds of handle.
static int seek_handle(file_ptr_t fp, int64_t ofs, int whence)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp))
  {
    RomFileReader *r = to_rom(fp);
    int64_t from = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->size : 0;
    return seek_rom(r, from + ofs);
  }
  return fseeko(to_file(fp), ofs, whence);
}

extern "C" int vf_seek_to(file_ptr_t fp, int64_t ofs) { return seek_handle(fp, ofs, SEEK_SET); }

extern "C" int vf_seek_rel(file_ptr_t fp, int64_t delta) { return seek_handle(fp, delta, SEEK_CUR); }

extern "C" int vf_seek_end(file_ptr_t fp, int64_t delta) { return seek_handle(fp, delta, SEEK_END); }

extern "C" int64_t vf_tell(file_ptr_t fp)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp))
    return to_rom(fp)->pos;
  return ftello(to_file(fp));
}

extern "C" int64_t vf_length(file_ptr_t fp)
{
  if (!fp)
    return -1;
  if (is_rom_handle(fp))
    return to_rom(fp)->size;
  FILE *f = to_file(fp);
  int64_t cur = ftello(f);
  if (cur < 0 || fseeko(f, 0, SEEK_END) != 0)
    return -1;
  int64_t len = ftello(f);
  fseeko(f, cur, SEEK_SET);
  return len;
}

static void fill_stat(VfStat *out, const struct stat &st)
{
  out->size = st.st_size;
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
  out->ctime = st.st_ctime;
}

static bool stat_rom(const char *name, VfStat *out)
{
  VfRomEntry e;
  if (!rom_lookup(name, e))
    return false;
  out->size = e.size;
  out->atime = -1;
  out->mtime = e.mtime;
  out->ctime = -1;
  return true;
}

extern "C" int vf_stat(const char *name, VfStat *out)
{
  if (!name || !out)
    return -1;
  if (rofs_first_priority && stat_rom(name, out))
    return 0;

  char fn[VESTA_MAX_PATH];
  struct stat st;
  if (name[0] == '/')
  {
    copy_cut(fn, name);
    vd_simplify_fname_c(fn);
    if (stat(fn, &st) == 0)
    {
      fill_stat(out, st);
      return 0;
    }
  }
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    const char *cand = name;
    if (*vf_base_path[i])
    {
      size_t sprintf_result_len_ = join_cut(fn, vf_base_path[i], name);
      VES_ASSERT((unsigned)sprintf_result_len_ < (unsigned)sizeof(fn));
      vd_simplify_fname_c(fn);
      cand = fn;
    }
    if (stat(cand, &st) == 0)
    {
      fill_stat(out, st);
      return 0;
    }
  }
  if (!rofs_first_priority && stat_rom(name, out))
    return 0;
  return -1;
}

extern "C" int vf_fstat(file_ptr_t fp, VfStat *out)
{
  if (!fp || !out)
    return -1;
  if (is_rom_handle(fp))
  {
    out->size = to_rom(fp)->size;
    out->atime = out->mtime = out->ctime = -1;
    return 0;
  }
  struct stat st;
  if (fstat(fileno(to_file(fp)), &st) != 0)
    return -1;
  fill_stat(out, st);
  return 0;
}

extern "C" file_ptr_t vf_mkstemp(char *templ)
{
  if (!templ)
    return nullptr;
  int fd = mkstemp(templ);
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "w+b");
  if (!fp)
  {
    close(fd);
    unlink(templ);
    return nullptr;
  }
  return opened(templ, fp, VF_WRITE);
}

static constexpr int FRN_SIZE = 512;
static thread_local char frn_tls[FRN_SIZE];

// name below a non-empty base path, simplified into frn_tls when a readable file or a folder is there.
static const char *under_base_if_present(const char *base, const char *name)
{
  join_cut(frn_tls, base, name, FRN_SIZE);
  vd_simplify_fname_c(frn_tls);
  if ((pre_open_allows(frn_tls) && access(frn_tls, R_OK) == 0) || is_dir(frn_tls))
    return frn_tls;
  return nullptr;
}

extern "C" const char *vf_get_real_name(const char *name)
{
  if (!name)
    return nullptr;
  if (name[0] == '/')
  {
    copy_cut(frn_tls, name, FRN_SIZE);
    vd_simplify_fname_c(frn_tls);
    if (!pre_open_allows(frn_tls) || access(frn_tls, R_OK) != 0)
      return nullptr;
    return frn_tls;
  }
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    if (!*vf_base_path[i])
    {
      if (pre_open_allows(name) && access(name, R_OK) == 0)
        return name;
      continue;
    }
    if (const char *found = under_base_if_present(vf_base_path[i], name))
      return found;
  }
  return nullptr;
}

extern "C" const char *vf_get_real_folder_name(const char *name)
{
  if (!name)
    return nullptr;
  if (name[0] == '/')
  {
    copy_cut(frn_tls, name, FRN_SIZE);
    vd_simplify_fname_c(frn_tls);
    return is_dir(frn_tls) ? frn_tls : nullptr;
  }
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    if (!*vf_base_path[i])
    {
      if (is_dir(name))
        return name;
      continue;
    }
    if (const char *found = under_base_if_present(vf_base_path[i], name))
      return found;
  }
  return nullptr;
}
