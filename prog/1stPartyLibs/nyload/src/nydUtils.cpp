#include <nyload/nydUtils.h>

#include <nyload/nydLook.h>

#include <nyload/nydProjectCB.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyStr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nydFd.h"
#include "nydFileWrite.h"

// ---- NySysHandle ----

void NySysHandle::reset(FILE *f)
{
  if (file && file != f)
    fclose(file);
  file = f;
}

bool NySysHandle::close()
{
  if (!file)
    return true;
  bool ok = fflush(file) == 0;
  ok = fclose(file) == 0 && ok;
  file = nullptr;
  return ok;
}

// ---- side files ----

NyPath nyd_get_resume_file_path(const NyPath &nypPath) { return NyPath(nypPath.str() + ".resume", NyPath::keepTilde); }

NyPath nyd_get_update_file_path(const NyPath &nypPath) { return NyPath(nypPath.str() + ".update", NyPath::keepTilde); }

NyPath nyd_get_old_nyp_path(const NyPath &nypPath)
{
  NyPath res(nypPath.noExt().str() + "_old", NyPath::keepTilde);
  res.setExt(".nyp");
  return res;
}

bool nyd_save_file_list(const NyPath &nypPath, const NydStrings &files)
{
  if (files.strings.empty())
    return true;
  std::string text = "l";
  for (const std::string &s : files.strings)
  {
    text += std::to_string(s.size());
    text += ':';
    text += s;
  }
  text += 'e';
  return nyd_save_file_durably(nyd_get_update_file_path(nypPath), text.data(), text.size(), false);
}

// A list that does not decode is no list: the fast check then checks every file and writes a new one.
NydStrings *nyd_load_file_list(const NyPath &nypPath)
{
  NyPath path = nyd_get_update_file_path(nypPath);
  if (!NyFs::fileExists(path))
    return nullptr;
  NyBencode reader;
  if (!reader.decode(path))
    return nullptr;
  NydStrings *list = new NydStrings;
  for (const NyParserVal &v : reader.root.a())
    list->strings.push_back(v.s());
  return list;
}

void (*nyd_disk_event_hook)(NydDiskEvent event, const NyPath &path) = nullptr;

const char NYD_UPDATE_MARK[] = "le";

namespace
{
void diskEvent(NydDiskEvent event, const NyPath &path)
{
  if (nyd_disk_event_hook)
    nyd_disk_event_hook(event, path);
}

std::string folderOf(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}
} // namespace

bool nyd_remove_file_list(const NyPath &nypPath)
{
  NyPath path = nyd_get_update_file_path(nypPath);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return true;
  if (unlink(path.c_str()) != 0)
  {
    NyDebug::out("Couldn't remove file %s", path.c_str());
    return false;
  }
  // Until the folder is synced the list may come back after a power cut; it must not outlive this call.
  const int dfd = ::open(folderOf(path.str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
  {
    fsync(dfd);
    ::close(dfd);
  }
  diskEvent(NydDiskEvent::ListRemoved, path);
  return true;
}

bool nyd_update_list_names_files(const NyPath &nypPath)
{
  if (!NyFs::fileExists(nyd_get_update_file_path(nypPath)))
    return false;
  std::unique_ptr<NydStrings> list(nyd_load_file_list(nypPath));
  return !list || list->count() > 0;
}

bool nyd_sync_files(const NyPath &folder, int *err)
{
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int e = fd < 0 ? errno : 0;
  if (fd >= 0)
  {
    if (syncfs(fd) != 0)
      e = errno;
    ::close(fd);
  }
  if (err)
    *err = e;
  if (e)
  {
    NyDebug::out("Couldn't write the files of %s to the disk, errno %d", folder.c_str(), e);
    return false;
  }
  diskEvent(NydDiskEvent::WholeSync, folder);
  diskEvent(NydDiskEvent::Sync, folder);
  return true;
}

namespace
{
// A few syncs at once let the journal commit many files together; more would only queue at the disk.
const unsigned NYD_SYNC_THREADS = 8;
// Files a worker takes at a time: their write-back is awaited together, then each is synced, so that the
// first sync's commit carries the others' metadata. Held open meanwhile, so few enough for the handle limit.
const size_t NYD_SYNC_BATCH = 32;
// Below this many files and folders the caller's own thread syncs them.
const size_t NYD_SYNC_INLINE = 16;

// A file's name that is a link inside the folder: the file it leads to, opened so that the open itself
// keeps it below the folder. -1 (errno set) for a link that leads out or nowhere.
int openBeneath(const NyPath &folder, const NyPath &path)
{
  const std::string &root = folder.str(), &p = path.str();
  if (root.empty() || p.size() <= root.size() + 1 || p.compare(0, root.size(), root) != 0 || p[root.size()] != '/')
  {
    errno = EXDEV;
    return -1;
  }
  const NydFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0)
    return -1;
  struct open_how how = {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = int(syscall(SYS_openat2, rootFd.fd, p.c_str() + root.size() + 1, &how, sizeof(how)));
  if (fd >= 0 || (errno != ENOSYS && errno != EXDEV))
    return fd;
  // No openat2, or a link that names its target by a whole path: the target's real place must lie below
  // the folder's.
  char *real = realpath(p.c_str(), nullptr), *realRoot = realpath(root.c_str(), nullptr);
  const std::string target = real ? real : "", base = realRoot ? realRoot : "";
  ::free(real);
  ::free(realRoot);
  if (base.empty() || target.size() <= base.size() + 1 || target.compare(0, base.size(), base) != 0 || target[base.size()] != '/')
  {
    errno = EXDEV;
    return -1;
  }
  return ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

struct OwnSync
{
  OwnSync(const NyPath &root, const std::vector<NyPath> &files, const std::vector<NyPath> &folders)
    : root(root), files(files), folders(folders), state(files.size(), NotSynced)
  {
  }
  const NyPath &root;
  const std::vector<NyPath> &files, &folders;
  // Of each file: not synced (nothing there, or no file), synced, or left to the file system's whole sync.
  enum : char
  {
    NotSynced,
    Synced,
    ToWhole,
  };
  std::vector<char> state;
  std::atomic<size_t> nextFile{0}, nextFolder{0};
  std::atomic<bool> whole{false}; // a file system without a sync of one file: its whole sync instead
  std::mutex lock;
  int err = 0;
  NyPath failed;

  bool failedAlready()
  {
    std::lock_guard<std::mutex> g(lock);
    return err != 0;
  }
  void fail(const NyPath &path, int e)
  {
    std::lock_guard<std::mutex> g(lock);
    if (!err)
    {
      err = e;
      failed = path;
    }
  }
  // Never blocks on a FIFO, never follows a link out; a file gone meanwhile is not there to be made durable.
  // -1 for what is skipped.
  // A file's name that is a link inside the folder has its target synced: the download wrote through it.
  int open(const NyPath &path, bool dir, size_t file = SIZE_MAX)
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
    if (fd < 0 && errno == ELOOP && !dir)
    {
      fd = openBeneath(root, path);
      if (fd < 0 && (errno == EXDEV || errno == ELOOP))
        errno = ELOOP; // a link out or nowhere: nothing of the game's to sync there
    }
    if (fd < 0)
    {
      if (errno == EACCES || errno == EPERM)
      {
        whole = true; // there, but not to be opened: only the file system's sync reaches it
        if (file < state.size())
          state[file] = ToWhole;
      }
      else if (!(errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO || errno == ENODEV))
        fail(path, errno);
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
    {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void sync(int fd, const NyPath &path, bool dir, size_t file = SIZE_MAX)
  {
    if ((dir ? fsync(fd) : fdatasync(fd)) == 0)
    {
      if (!dir)
        diskEvent(NydDiskEvent::FileSynced, path);
      if (file < state.size())
        state[file] = Synced;
    }
    else if (errno == EINVAL || errno == ENOTSUP || errno == EROFS)
    {
      whole = true;
      if (file < state.size())
        state[file] = ToWhole;
    }
    else
      fail(path, errno);
  }
  void work()
  {
    int fds[NYD_SYNC_BATCH];
    for (;;)
    {
      const size_t first = nextFile.fetch_add(NYD_SYNC_BATCH);
      if (first >= files.size() || failedAlready())
        break;
      const size_t n = std::min(NYD_SYNC_BATCH, files.size() - first);
      for (size_t i = 0; i < n; i++)
      {
        fds[i] = open(files[first + i], false, first + i);
        if (fds[i] >= 0)
          sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      for (size_t i = 0; i < n; i++)
        if (fds[i] >= 0)
          sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      for (size_t i = 0; i < n; i++)
        if (fds[i] >= 0)
        {
          if (!failedAlready())
            sync(fds[i], files[first + i], false, first + i);
          ::close(fds[i]);
        }
    }
  }
  void workFolders()
  {
    for (size_t i; (i = nextFolder.fetch_add(1)) < folders.size() && !failedAlready();)
      if (const int fd = open(folders[i], true); fd >= 0)
      {
        sync(fd, folders[i], true);
        ::close(fd);
      }
  }
};

// Runs work on the caller's thread and up to count - 1 others; waiting is told once the whole takes longer
// than waitMs, and again when it ended.
void runSpread(unsigned count, const std::function<void()> &work, const std::function<void(bool)> *waiting, uint32_t waitMs)
{
  if (count <= 1 && !waiting)
  {
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  unsigned left = std::max(1u, count);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, count); i++)
    threads.emplace_back([&] {
      work();
      std::lock_guard<std::mutex> g(m);
      if (--left == 0)
        cv.notify_all();
    });
  bool told = false;
  {
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return left == 0; }) && waiting)
    {
      g.unlock();
      (*waiting)(true);
      told = true;
      g.lock();
      cv.wait(g, [&] { return left == 0; });
    }
  }
  for (std::thread &t : threads)
    t.join();
  if (told)
    (*waiting)(false);
}
} // namespace

bool nyd_sync_own_files(const NyPath &folder, const std::vector<NyPath> &files, const std::vector<NyPath> &folders, int *err,
  const std::function<void(bool)> *waiting, uint32_t waitMs, std::vector<bool> *synced)
{
  OwnSync s(folder, files, folders);
  const size_t total = files.size() + folders.size();
  const unsigned threads = total < NYD_SYNC_INLINE ? 1 : unsigned(std::min<size_t>(NYD_SYNC_THREADS, (total + NYD_SYNC_INLINE - 1) / NYD_SYNC_INLINE));
  runSpread(threads, [&] {
    s.work();
    s.workFolders();
  }, waiting, waitMs);
  if (s.err)
  {
    NyDebug::out("Couldn't write %s to the disk, errno %d", s.failed.c_str(), s.err);
    if (err)
      *err = s.err;
    return false;
  }
  if (s.whole && !nyd_sync_files(folder, err))
    return false;
  if (synced)
  {
    synced->assign(files.size(), false);
    for (size_t i = 0; i < files.size(); i++)
      (*synced)[i] = s.state[i] == OwnSync::Synced || (s.state[i] == OwnSync::ToWhole && s.whole);
  }
  if (s.whole)
    return true;
  if (err)
    *err = 0;
  diskEvent(NydDiskEvent::Sync, folder);
  return true;
}

void nyd_start_write_back(const NyPath &file, int64_t offset, int64_t length)
{
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); // only a head start: the sync before it is called done waits
  ::close(fd);
}

void nyd_disk_event_stamp(const NyPath &path) { diskEvent(NydDiskEvent::Stamp, path); }
void nyd_disk_event_synced(const NyPath &path) { diskEvent(NydDiskEvent::FileSynced, path); }

// ---- hashes ----

std::string nyd_hex_string(const std::vector<uint8_t> &data)
{
  static const char digits[] = "0123456789abcdef";
  std::string res;
  res.reserve(data.size() * 2);
  for (uint8_t b : data)
  {
    res.push_back(digits[b >> 4]);
    res.push_back(digits[b & 15]);
  }
  return res;
}

std::vector<uint8_t> nyd_sha1(const void *data, size_t len)
{
  std::vector<uint8_t> digest;
  NyStr::sha1(data, len, digest);
  return digest;
}

std::string nyd_sha1_string(const void *data, size_t len) { return nyd_hex_string(nyd_sha1(data, len)); }

namespace
{
// The zeros behind nyd_zero_filled_sha1: grows, never shrinks, one lock for the whole hashing call.
std::mutex zeroMutex;
std::vector<uint8_t> zeroBuf;
} // namespace

std::vector<uint8_t> nyd_zero_filled_sha1(const void *data, size_t dataLen, size_t totalLen)
{
  std::vector<uint8_t> digest(20);
  const size_t zeros = totalLen > dataLen ? totalLen - dataLen : 0;
  std::lock_guard<std::mutex> g(zeroMutex);
  if (zeroBuf.size() < zeros)
    zeroBuf.resize(zeroBuf.empty() ? zeros : std::max(zeros, zeroBuf.size() * 2), 0);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned int dlen = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 && (dataLen == 0 || EVP_DigestUpdate(ctx, data, dataLen) == 1) &&
            (zeros == 0 || EVP_DigestUpdate(ctx, zeroBuf.data(), zeros) == 1) && EVP_DigestFinal_ex(ctx, digest.data(), &dlen) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || dlen != 20)
    digest.assign(20, 0); // never matches a piece digest
  return digest;
}

void nyd_clear_zero_filled_sha1_buf()
{
  std::lock_guard<std::mutex> g(zeroMutex);
  std::vector<uint8_t>().swap(zeroBuf);
}

// ---- comparisons ----

bool nyd_compare_file_time(int64_t first, int64_t second, bool fat)
{
  if (!fat || (first & 1) == 0)
    return first == second;
  return second == first - 1 || second == first + 1;
}

bool nyd_is_fat32(const NyPath &) { return false; }

// Masks name places inside the game folder, so a leading "~" is part of a name, never the home folder.
bool nyd_mask_match(const NyPath &path, const std::set<std::string> &masks)
{
  for (const std::string &m : masks)
  {
    const NyPath mask(m, NyPath::keepTilde);
    if (path.match(mask) || path.fileMatch(mask))
      return true;
  }
  return false;
}

bool nyd_supported_platform(const char *name)
{
  static const char *const known[] = {"pc", "mac", "ps4", "ps5", "win64", "linux", "xbone", "android", "nswitch", "scarlett"};
  if (!name)
    return false;
  for (const char *k : known)
    if (strcmp(k, name) == 0)
      return true;
  return false;
}

// ---- file operations ----

namespace
{
bool ensureParent(const NyPath &path)
{
  NyPath folder = path.base();
  if (folder.empty() || NyFs::dirExists(folder))
    return true;
  if (!NyFs::createTree(folder))
  {
    NyDebug::out("Couldn't create folder %s", folder.c_str());
    return false;
  }
  return true;
}

// "r+b", or when that fails a new file as "wb" would make; an existing file is never truncated
// here, and a link planted at the file's place is not followed.
FILE *openWritable(const NyPath &path, int &err)
{
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
  {
    err = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    err = fstat(fd, &st) != 0 ? errno : EISDIR;
    ::close(fd);
    return nullptr;
  }
  int acc = fcntl(fd, F_GETFL) & O_ACCMODE;
  FILE *f = fdopen(fd, acc == O_RDWR ? "r+b" : "wb");
  if (!f)
  {
    err = errno;
    ::close(fd);
  }
  return f;
}
} // namespace

bool nyd_open_file(NySysHandle &handle, const NyPath &path, bool writable, int64_t offset)
{
  if (!ensureParent(path))
    return false;
  int err = 0;
  FILE *f = nullptr;
  if (writable)
    f = openWritable(path, err);
  else
  {
    f = fopen(path.c_str(), "rbe");
    err = errno;
  }
  handle.reset(f);
  if (!f)
  {
    NyDebug::out("Couldn't save file %s, errno %d", path.c_str(), err);
    return false;
  }
  if (offset != 0 && fseeko(f, off_t(offset), SEEK_SET) != 0)
  {
    NyDebug::out("Couldn't set file %s position %lld, error %d", path.c_str(), (long long)offset, errno);
    handle.reset();
    return false;
  }
  return true;
}

bool nyd_set_file_pos(NySysHandle &handle, int64_t offset)
{
  return handle.get() && offset >= 0 && fseeko(handle.get(), off_t(offset), SEEK_SET) == 0;
}

bool nyd_set_file_size(NySysHandle &handle, int64_t size)
{
  if (!handle.get() || size < 0 || fflush(handle.get()) != 0)
    return false;
  return ftruncate(fileno(handle.get()), off_t(size)) == 0;
}

bool nyd_write_file(NySysHandle &handle, const std::vector<uint8_t> &data)
{
  if (!handle.get())
    return false;
  return data.empty() || fwrite(data.data(), 1, data.size(), handle.get()) == data.size();
}

bool nyd_force_file_size(const NyPath &path, int64_t size)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && int64_t(st.st_size) == size)
    return true;
  NyPath folder = path.base();
  if (!folder.empty() && !NyFs::dirExists(folder) && !NyFs::createTree(folder))
  {
    NyDebug::out("Couldn't create folder %s", folder.c_str());
    NyDebug::out("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  // Other names of the file keep their size and bytes.
  if (!nyd_own_inode(path))
  {
    NyDebug::out("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  int err = 0;
  NySysHandle h(openWritable(path, err));
  if (!h)
  {
    NyDebug::out("Couldn't save file %s, errno %d", path.c_str(), err);
    NyDebug::out("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  bool ok = nyd_set_file_size(h, size);
  ok = h.close() && ok;
  if (!ok)
  {
    NyDebug::out("Couldn't truncate file %s to size %lld", path.c_str(), (long long)size);
    return false;
  }
  NyDebug::out("Truncated file %s to size %lld", path.c_str(), (long long)size);
  return true;
}

// ---- obsolete folder ----

namespace
{
std::string realPath(const NyPath &p)
{
  char *rp = realpath(p.empty() ? "." : p.c_str(), nullptr);
  std::string res = rp ? rp : "";
  ::free(rp);
  return res;
}

// Where an open folder really is: the kernel's name for it, which no link changed between the check and the use.
// Without /proc, the path opened is resolved instead.
std::string realPathOfFd(int fd, const NyPath &opened)
{
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  return n > 0 && buf[0] == '/' ? std::string(buf, size_t(n)) : realPath(opened);
}

bool underRealRoot(const std::string &path, const std::string &root)
{
  return !root.empty() && !path.empty() &&
         (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && (root.back() == '/' || path[root.size()] == '/')));
}

// ".obsolete" of the opened root as a folder of its own: a link there (wherever it leads) or anything
// that is not a folder is never used. -1 with the reason logged and its errno in err otherwise.
int openObsolete(int rootFd, const NyPath &folder, bool create, bool &missing, int &err)
{
  missing = false;
  err = 0;
  int fd = openat(rootFd, ".obsolete", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create)
  {
    if (mkdirat(rootFd, ".obsolete", 0777) != 0 && errno != EEXIST)
    {
      err = errno;
      NyDebug::out("Couldn't create folder %s: %s", folder.c_str(), strerror(err));
      return -1;
    }
    fd = openat(rootFd, ".obsolete", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd >= 0)
    return fd;
  err = errno;
  if (err == ENOENT)
  {
    missing = true;
    return -1;
  }
  struct stat st;
  if (fstatat(rootFd, ".obsolete", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
  {
    err = ELOOP;
    NyDebug::out("Obsolete folder %s is a link: nothing is moved into it or deleted behind it", folder.c_str());
  }
  else
  {
    if (err == ELOOP)
      err = ENOTDIR; // no link: the loop was the open's refusal of something else
    NyDebug::out("Obsolete folder %s isn't a folder (error %d): it isn't used", folder.c_str(), err);
  }
  return -1;
}

// The failure told to the caller, the path that stood in the way and its errno.
bool obsoleteFailed(const NyPath &path, int err)
{
  NydObsoleteFailure &f = nyd_obsolete_failure();
  f.path = path;
  f.err = err;
  return false;
}
} // namespace

NydObsoleteFailure &nyd_obsolete_failure()
{
  thread_local NydObsoleteFailure last;
  return last;
}

bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root, NyPath &movedTo)
{
  nyd_obsolete_failure() = NydObsoleteFailure();
  NyPath folder = NyPath::combine(root, ".obsolete");
  const NydFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0)
  {
    const int err = errno;
    NyDebug::out("Couldn't create folder %s", folder.c_str());
    return obsoleteFailed(root, err);
  }
  bool missing = false;
  int err = 0;
  const NydFd obsFd(openObsolete(rootFd.fd, folder, true, missing, err));
  if (obsFd.fd < 0)
  {
    NyDebug::out("%s stays where it is", file.c_str());
    return obsoleteFailed(folder, err);
  }
  // The file leaves from the folder that was checked: a link swapped in on the way leads nowhere else.
  const NyPath from = file.base().empty() ? NyPath(".") : file.base();
  const NydFd fromFd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fromFd.fd < 0 || !underRealRoot(realPathOfFd(fromFd.fd, from), realPathOfFd(rootFd.fd, root)))
  {
    err = fromFd.fd < 0 ? errno : 0;
    NyDebug::out("%s lies outside %s and stays", file.c_str(), root.c_str());
    return obsoleteFailed(file, err);
  }
  const std::string name = file.file().str();
  std::string newName;
  struct stat st;
  do
  {
    newName = name + "." + std::to_string(rand());
    movedTo = NyPath::combine(folder, newName);
  } while (fstatat(obsFd.fd, newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
  if (renameat(fromFd.fd, name.c_str(), obsFd.fd, newName.c_str()) != 0)
  {
    err = errno;
    NyDebug::out("Couldn't rename %s to %s: %s", file.c_str(), movedTo.c_str(), strerror(err));
    return obsoleteFailed(file, err);
  }
  NyDebug::out("%s renamed to %s", file.c_str(), movedTo.c_str());
  return true;
}

bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root)
{
  NyPath ignored;
  return nyd_move_to_obsolete(file, root, ignored);
}

namespace
{
// Removes the files below the opened folder, walked through descriptors that never follow a link:
// a link is removed as a name of ours, what it leads to is not.
bool clearObsoleteBelow(int dirFd, const NyPath &dir, const NyEvent *stop, bool &stopped)
{
  const int walkFd = dup(dirFd);
  DIR *d = walkFd >= 0 ? fdopendir(walkFd) : nullptr;
  if (!d)
  {
    if (walkFd >= 0)
      ::close(walkFd);
    return false;
  }
  std::set<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.insert(e->d_name);
  closedir(d);
  bool ok = true;
  for (const std::string &name : names)
  {
    const NyPath path = NyPath::combine(dir, name);
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue; // gone meanwhile
    if (S_ISDIR(st.st_mode))
    {
      const NydFd sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      ok = (sub.fd >= 0 && clearObsoleteBelow(sub.fd, path, stop, stopped)) && ok;
      if (stopped)
        return false;
      continue;
    }
    struct stat target;
    if (S_ISLNK(st.st_mode) && fstatat(dirFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
    {
      // Its files are someone else's: neither they nor the link are taken.
      NyDebug::out("%s is a link to a folder: what it leads to stays", path.c_str());
      ok = false;
      continue;
    }
    if (unlinkat(dirFd, name.c_str(), 0) == 0)
      NyDebug::out("Obsolete %s removed", path.c_str());
    else
    {
      NyDebug::out("Couldn't remove obsolete %s", path.c_str());
      ok = false;
    }
    if (stop && stop->check())
    {
      stopped = true;
      return false;
    }
  }
  return ok;
}
} // namespace

bool nyd_clear_obsolete(const NyPath &root, const NyEvent *stop)
{
  if (stop && stop->check())
    return false;
  const NyPath folder = NyPath::combine(root, ".obsolete");
  const NydFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0)
    return true; // no folder, nothing was ever moved aside
  bool missing = false;
  int ignoredErr = 0;
  const NydFd obsFd(openObsolete(rootFd.fd, folder, false, missing, ignoredErr));
  if (obsFd.fd < 0)
    return missing; // missing: nothing was ever moved aside; unusable: left alone, as the log says
  bool stopped = false;
  return clearObsoleteBelow(obsFd.fd, folder, stop, stopped) && !stopped;
}

// ---- files with several names ----

bool nyd_own_inode(const NyPath &path)
{
  const NyPath dir = path.base();
  const NydFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd < 0)
    return errno == ENOENT;
  const std::string name = path.file().str();
  const NydFd src(openat(dirFd.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (src.fd < 0)
    return errno == ENOENT || errno == ELOOP; // no file, or a link, which no write here follows
  if (fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1)
    return true;
  // A copy beside it, under a name of its own, takes the file's place at once when complete.
  std::string tmpName;
  int tmp = -1;
  for (int attempt = 0; attempt < 100 && tmp < 0; attempt++)
  {
    tmpName = name + ".own." + std::to_string(rand());
    tmp = openat(dirFd.fd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tmp < 0 && errno != EEXIST)
      break;
  }
  const NydFd dst(tmp);
  bool ok = dst.fd >= 0;
  std::vector<char> block(1 << 16);
  while (ok)
  {
    const ssize_t n = read(src.fd, block.data(), block.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;)
    {
      const ssize_t w = write(dst.fd, block.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  // The copy is about to be written: it keeps the file's time and permissions and may be written by its owner.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && fchmod(dst.fd, (st.st_mode & 07777) | S_IWUSR) == 0 && futimens(dst.fd, times) == 0 && fsync(dst.fd) == 0 &&
       renameat(dirFd.fd, tmpName.c_str(), dirFd.fd, name.c_str()) == 0;
  if (!ok)
  {
    const int err = errno;
    if (dst.fd >= 0)
      unlinkat(dirFd.fd, tmpName.c_str(), 0);
    NyDebug::out("Couldn't give file %s an inode of its own, error %d", path.c_str(), err);
    errno = err;
    return false;
  }
  NyDebug::out("File %s had %u names: it was given an inode of its own", path.c_str(), unsigned(st.st_nlink));
  return true;
}

bool nyd_own_inode_before_stamp(const NyPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1 || nyd_own_inode(path);
}

// ---- links below an install folder ----

std::string nyd_link_out_text(const std::string &link, const NyPath &folder)
{
  return "Link " + link + " leads out of the install folder " + folder.str();
}

const char NYD_LINK_OUT_INCOMPLETE[] = "; the game's files are not complete";

std::string nyd_link_out_incomplete_text(const std::string &link, const NyPath &folder)
{
  return nyd_link_out_text(link, folder) + NYD_LINK_OUT_INCOMPLETE;
}

const char NYD_SPECIAL_FILE[] = " is a pipe, socket or device, not a file";

std::string nyd_special_file_text(const NyPath &path) { return "File " + path.str() + NYD_SPECIAL_FILE; }

bool nyd_save_own_file(const NyPath &installFolder, const NyPath &path, const std::string &data, std::string *link, std::string *target)
{
  std::string l, t;
  // The file's own name is not looked at: whatever stands there is replaced. A file that is not below the
  // install folder (a packs folder of its own) lies in the folder the caller gave, as it is.
  const NyPath folder = installFolder.isRootOf(path) ? installFolder : path.base();
  if (!NydLinkCheck(folder).staysInside(path.base(), l, t))
  {
    NyDebug::out("Link %s leads out of %s%s%s; %s is not written", l.c_str(), installFolder.c_str(), t.empty() ? "" : " to ", t.c_str(),
      path.c_str());
    if (link)
      *link = l;
    if (target)
      *target = t;
    return false;
  }
  return NyFs::saveOwnFile(path, data);
}

namespace
{
// The names of path below root, in order; false when path does not lie below root.
bool namesBelow(const NyPath &path, const NyPath &root, std::vector<std::string> &names)
{
  return root.isRootOf(path) && nyd_names_below(NyPath(path).simplify().str(), NyPath(root).simplify().str(), names);
}
} // namespace

NydLinkCheck::NydLinkCheck(const NyPath &folder) : folder(folder) {}

bool NydLinkCheck::staysInside(const NyPath &path, std::string &link, std::string &target)
{
  link.clear();
  target.clear();
  look = nyd_look_at(folder, NyPath(path).simplify());
  if (look.kind != NydKind::LinkOut)
    return true;
  link = look.where;
  target = look.target;
  return false;
}

NydFolderInside::~NydFolderInside() { close(); }

void NydFolderInside::close()
{
  if (dirFd >= 0)
    ::close(dirFd);
  dirFd = -1;
}

bool NydFolderInside::open(const NyPath &dir, const NyPath &root, bool create)
{
  close();
  missing = false;
  linkOut.clear();
  linkTarget.clear();
  err = 0;
  failedAt.clear();
  std::vector<std::string> names;
  if (!namesBelow(dir, root, names))
  {
    err = EXDEV; // not below the root at all
    return false;
  }
  // The root is opened as named: it may be a link itself.
  int cur = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0)
  {
    err = errno;
    missing = err == ENOENT;
    return false;
  }
  const std::string realRoot = realPathOfFd(cur, root);
  std::string prefix = root.str();
  for (const std::string &name : names)
  {
    prefix += (prefix.empty() || prefix.back() != '/' ? "/" : "") + name;
    int next = openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create)
    {
      if (mkdirat(cur, name.c_str(), 0777) == 0 || errno == EEXIST)
        next = openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0)
    {
      const int openErr = errno;
      struct stat st;
      if ((openErr == ELOOP || openErr == ENOTDIR) && fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      {
        // Where the opened folder really is decides, not what the link said a moment before.
        next = openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string real = next >= 0 ? realPathOfFd(next, NyPath(prefix, NyPath::keepTilde)) : std::string();
        if (next < 0 && (errno == ELOOP || errno == ENOENT || errno == ENOTDIR))
        {
          // A link that loops, leads to nothing or to no folder: told as what it is, by the one look.
          const NydLook look = nyd_look_at(root, NyPath(prefix, NyPath::keepTilde));
          if (look.kind != NydKind::LinkOut)
          {
            ::close(cur);
            err = look.kind == NydKind::File || look.kind == NydKind::Special ? ENOTDIR : look.kind == NydKind::LinkBroken ? ELOOP : nyd_look_errno(look);
            if (err == 0)
              err = ELOOP;
            failedAt = look.where.empty() ? prefix : look.where;
            return false;
          }
          linkTarget = look.target;
        }
        if (next < 0 || !underRealRoot(real, realRoot))
        {
          if (next >= 0)
            ::close(next);
          ::close(cur);
          linkOut = prefix;
          linkTarget = real;
          return false;
        }
      }
      else
      {
        ::close(cur);
        err = openErr;
        missing = openErr == ENOENT;
        failedAt = prefix;
        return false;
      }
    }
    ::close(cur);
    cur = next;
  }
  dirFd = cur;
  return true;
}

// An action over a game of many files leaves its parse trees' chunks waiting in the pool and its freed
// blocks in malloc's arenas, resident for as long as the launcher idles: both go back to the system.
void nyd_release_idle_memory()
{
  nyvora2_pool::releaseCached();
  malloc_trim(0);
}
