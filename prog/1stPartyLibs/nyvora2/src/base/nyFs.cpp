#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <osApiWrappers/fileReplace.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <new>
#include <pwd.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
const int DIR_BIT = 0x4000; // S_IFDIR as a bit: block devices and sockets carry it too

// Random bytes from the kernel; names built from them cannot be predicted by other users.
void randomBytes(void *buf, size_t len)
{
  uint8_t *p = static_cast<uint8_t *>(buf);
  while (len)
  {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      // No kernel source: fall back to the C library rather than fail.
      for (; len; len--)
        *p++ = uint8_t(rand());
      return;
    }
    p += n;
    len -= size_t(n);
  }
}

std::string randomLetters(size_t count)
{
  std::string res;
  while (res.size() < count)
  {
    uint8_t b[16];
    randomBytes(b, sizeof(b));
    for (uint8_t v : b)
      if (v < 234 && res.size() < count) // 234 = 9 * 26 keeps the letters uniform
        res.push_back(char('a' + v % 26));
  }
  return res;
}

int randomNonNegative()
{
  uint32_t v;
  randomBytes(&v, sizeof(v));
  return int(v & 0x7FFFFFFFu);
}

// Whole files are written beside their target and renamed over it once complete. A folder that takes no new
// file is an error: writing the old file in place instead would lose it to a full disk or a failed write.
const bool NO_IN_PLACE = false;

bool saveBytes(const NyPath &path, const void *data, size_t len, bool followLinks = true)
{
  FileReplacer out;
  if (!out.prepare(path.c_str(), NO_IN_PLACE, followLinks) || !out.writeAll(data, len) || !out.commit())
  {
    NyDebug::out("Couldn't save file %s, errno %d", path.c_str(), errno);
    return false;
  }
  return true;
}

bool isDirPath(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool nameExists(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Collects everything below a folder without following links and with the folder's name taken
// literally; links and other non-folders count as files.
void collectTree(const std::string &folder, std::set<std::string> &files, std::set<std::string> &dirs,
  std::set<std::pair<dev_t, ino_t>> &seen)
{
  DIR *d = opendir(folder.c_str());
  if (!d)
    return;
  std::vector<std::string> subdirs;
  while (dirent *e = readdir(d))
  {
    if (e->d_name[0] == '.') // hidden entries are left alone, as the searches do
      continue;
    std::string full = folder;
    if (full.empty() || full.back() != '/')
      full.push_back('/');
    full += e->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
    {
      NyDebug::out("Couldn't read FS stat for %s", full.c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode))
    {
      if (!seen.insert({st.st_dev, st.st_ino}).second)
        continue;
      dirs.insert(full);
      subdirs.push_back(full);
    }
    else
      files.insert(full);
  }
  closedir(d);
  for (const std::string &sub : subdirs)
    collectTree(sub, files, dirs, seen);
}
} // namespace

namespace NyFs
{
int openRegular(const char *path, bool noFollow, NotRegular *what)
{
  if (what)
    *what = NotRegular::None;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  struct stat st;
  if (fd < 0)
  {
    // A socket (or a device without its driver) fails the open itself: it is still what stands there.
    const int err = errno;
    if (err == ENXIO && (noFollow ? lstat(path, &st) : stat(path, &st)) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    {
      if (what)
        *what = NotRegular::Special;
      errno = EINVAL;
      return -1;
    }
    errno = err;
    return -1;
  }
  if (fstat(fd, &st) != 0)
  {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode))
  {
    close(fd);
    if (what)
      *what = S_ISDIR(st.st_mode) ? NotRegular::Folder : NotRegular::Special;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never block anyway; cleared so that the descriptor behaves as any other.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool loadFile(const NyPath &path, std::vector<uint8_t> &out)
{
  // Non-blocking, and only a regular file is read: a pipe or device planted at the name would otherwise
  // hold the reader for good.
  NotRegular what;
  int fd = openRegular(path.c_str(), false, &what);
  if (fd < 0)
  {
    if (what != NotRegular::None)
      NyDebug::out("Couldn't read file %s: it is no regular file", path.c_str());
    else
      NyDebug::out("Couldn't get file %s stats, error %d", path.c_str(), errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
  {
    NyDebug::out("Couldn't get file %s stats, error %d", path.c_str(), errno);
    close(fd);
    return false;
  }
  const size_t size = st.st_size > 0 ? size_t(st.st_size) : 0;
  try
  {
    out.resize(size);
  }
  catch (const std::bad_alloc &)
  {
    close(fd);
    NyDebug::out("Couldn't allocate %llu bytes for file %s", (unsigned long long)size, path.c_str());
    return false;
  }
  catch (const std::length_error &)
  {
    close(fd);
    NyDebug::out("Couldn't allocate %llu bytes for file %s", (unsigned long long)size, path.c_str());
    return false;
  }
  // Read in a loop: one read call stops short of 2 GiB on Linux.
  size_t got = 0;
  int err = 0;
  while (got < size)
  {
    ssize_t n = read(fd, out.data() + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      err = n < 0 ? errno : 0;
      break;
    }
    got += size_t(n);
  }
  close(fd);
  if (got != size)
  {
    NyDebug::out("%llu bytes read from file %s, %llu expected, error %d", (unsigned long long)got, path.c_str(),
      (unsigned long long)size, err);
    return false;
  }
  return true;
}

bool saveFile(const NyPath &path, const std::vector<uint8_t> &data) { return saveBytes(path, data.data(), data.size()); }

bool saveFile(const NyPath &path, const std::string &data) { return saveBytes(path, data.data(), data.size()); }

bool saveOwnFile(const NyPath &path, const std::vector<uint8_t> &data) { return saveBytes(path, data.data(), data.size(), false); }

bool saveOwnFile(const NyPath &path, const std::string &data) { return saveBytes(path, data.data(), data.size(), false); }

NyPath getTempDir()
{
  const char *dir = getenv("TMPDIR");
  return dir ? NyPath(dir) : NyPath("/tmp");
}

NyPath getTempFilePath(const std::string &name) { return NyPath::combine(getTempDir(), name); }

NyPath getRandomTempFilePath()
{
  const NyPath dir = getTempDir();
  for (int attempt = 0; attempt < 100; attempt++)
  {
    NyPath candidate = NyPath::combine(dir, randomLetters(8));
    // Created exclusively, so nobody can slip a file or link in under the name before the caller uses it.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
      close(fd);
      return candidate;
    }
    if (errno != EEXIST)
    {
      NyDebug::out("Couldn't create temp file %s, error %d", candidate.c_str(), errno);
      return NyPath();
    }
  }
  NyDebug::out("Couldn't find a free temp file name in %s", dir.c_str());
  return NyPath();
}

NyPath getCurrentDir()
{
  char buf[4096];
  if (!getcwd(buf, sizeof(buf)))
    return NyPath(".");
  return NyPath(buf);
}

bool setCurrentDir(const NyPath &path) { return chdir(path.c_str()) == 0; }

NyPath getHomeDir()
{
  struct passwd pw, *res = nullptr;
  char buf[16384];
  // A home that itself began with "~" would expand for ever.
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &res) == 0 && res && res->pw_dir && *res->pw_dir &&
      res->pw_dir[0] != '~')
    return NyPath(std::string(res->pw_dir));
  // No entry in the user database (e.g. an arbitrary uid in a container).
  const char *home = getenv("HOME");
  if (home && *home && home[0] != '~')
    return NyPath(std::string(home));
  return NyPath("/");
}

NyPath getCurrentExePath()
{
  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/exe", int(getpid()));
  char buf[4096];
  ssize_t n = readlink(link, buf, sizeof(buf));
  if (n <= 0 || size_t(n) >= sizeof(buf))
    return NyPath();
  return NyPath(std::string(buf, size_t(n)));
}

bool fileExists(const NyPath &path) { return access(path.c_str(), F_OK) == 0; }

bool dirExists(const NyPath &path) { return isDirPath(path.c_str()); }

bool isDir(const NyPath &path) { return isDirPath(path.c_str()); }

bool isWritable(const NyPath &path) { return access(path.c_str(), W_OK) == 0; }

int64_t getFileSize(const NyPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    NyDebug::out("Couldn't get stat for file %s", path.c_str());
    return -1;
  }
  return int64_t(st.st_size);
}

int64_t getFileTime(const NyPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return int64_t(st.st_mtime);
}

bool setFileTime(const NyPath &path, int64_t seconds)
{
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = 0;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  // A link is stamped itself: the file it leads to may lie anywhere.
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

uint64_t getFreeDiskSpace(const NyPath &path)
{
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0)
    return 0;
  return uint64_t(st.f_frsize) * uint64_t(st.f_bfree);
}

bool isEmptyDir(const NyPath &path)
{
  std::set<NyPath> found;
  findFilesOrDirs(found, path, "*", std::set<std::string>(), -1, 0, false, nullptr);
  return found.empty();
}

bool removeFile(const NyPath &path)
{
  if (unlink(path.c_str()) != 0)
  {
    NyDebug::out("Couldn't delete file %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

bool removeDir(const NyPath &path) { return rmdir(path.c_str()) == 0; }

bool createDir(const NyPath &path) { return mkdir(path.c_str(), 0777) == 0; }

bool createTree(const NyPath &path)
{
  for (const NyPath &prefix : path.tree())
  {
    if (isDirPath(prefix.c_str()))
      continue;
    if (!createDir(prefix))
    {
      NyDebug::out("Couldn't create folder %s", prefix.c_str());
      return false;
    }
  }
  return true;
}

bool copyFile(const NyPath &from, const NyPath &to, bool createFolders)
{
  if (!fileExists(from))
    return false;
  NyPath folder = to.base();
  if (!dirExists(folder))
  {
    if (!createFolders || !createTree(folder))
      return false;
  }
  int src = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0)
    return false;
  // The copy replaces the target only once it is complete: a full disk leaves the old file.
  FileReplacer dst;
  if (!dst.prepare(to.c_str(), NO_IN_PLACE))
  {
    close(src);
    return false;
  }
  static const size_t BLOCK = 65536;
  std::vector<char> block(BLOCK);
  bool ok = true;
  for (;;)
  {
    ssize_t n = read(src, block.data(), BLOCK);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      ok = false; // a read error is not the end of the file
      break;
    }
    if (n == 0)
      break;
    if (!dst.writeAll(block.data(), size_t(n)))
    {
      ok = false;
      break;
    }
  }
  close(src);
  if (!ok)
  {
    dst.discard();
    return false;
  }
  return dst.commit();
}

bool moveFile(const NyPath &from, const NyPath &to, bool createFolders)
{
  NyPath folder = to.base();
  if (!folder.empty() && !dirExists(folder))
  {
    if (!createFolders || !createTree(folder))
      return false;
  }
  // rename replaces an existing target atomically; deleting it first would lose it when the rename fails.
  return rename(from.c_str(), to.c_str()) == 0;
}

bool removeTree(const NyPath &path, bool keepFolder)
{
  std::set<std::string> files, dirs;
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat rootSt;
  if (stat(path.c_str(), &rootSt) == 0)
    seen.insert({rootSt.st_dev, rootSt.st_ino});
  collectTree(path.str(), files, dirs, seen);

  bool result = true;
  for (const std::string &f : files)
  {
    if (unlink(f.c_str()) != 0)
    {
      NyDebug::out("Couldn't delete file %s, error %d", f.c_str(), errno);
      NyDebug::out("Couldn't remove file %s", f.c_str());
      result = false;
    }
    else
      NyDebug::out("File %s removed", f.c_str());
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
  {
    if (rmdir(it->c_str()) != 0)
    {
      NyDebug::out("Couldn't remove folder %s", it->c_str());
      result = false;
    }
    else
      NyDebug::out("Folder %s removed", it->c_str());
  }
  if (keepFolder)
    return result;
  if (rmdir(path.c_str()) != 0)
  {
    NyDebug::out("Couldn't remove folder %s", path.c_str());
    return false;
  }
  return result;
}

NyPath getInexistentFilename(const NyPath &path)
{
  const int tries = 2147483647;
  for (int i = 0; i < tries; i++)
  {
    char suffix[16];
    snprintf(suffix, sizeof(suffix), ".%d", randomNonNegative());
    std::string candidate = path.str() + suffix;
    if (!nameExists(candidate))
      return NyPath(candidate);
  }
  NyDebug::out("Couldn't find unique number for %s after %d tries", path.c_str(), tries);
  return NyPath();
}

std::set<NyPath> findFiles(const NyPath &folder, const std::string &mask, const std::set<std::string> &exclude, bool recurse)
{
  std::set<NyPath> res;
  findFilesOrDirs(res, folder, mask, exclude, -1, DIR_BIT, recurse, nullptr);
  return res;
}

std::set<NyPath> findFiles(const NyPath &folder, const std::string &mask, bool recurse)
{
  return findFiles(folder, mask, std::set<std::string>(), recurse);
}

std::set<NyPath> findDirs(const NyPath &folder, const std::string &mask, const std::set<std::string> &exclude, bool recurse)
{
  std::set<NyPath> res;
  findFilesOrDirs(res, folder, mask, exclude, DIR_BIT, 0, recurse, nullptr);
  return res;
}

std::set<NyPath> findDirs(const NyPath &folder, const std::string &mask, bool recurse)
{
  return findDirs(folder, mask, std::set<std::string>(), recurse);
}

void findFilesAndDirs(const NyPath &folder, const std::string &mask, std::set<NyPath> &files, std::set<NyPath> &dirs)
{
  NyPath pattern(folder);
  pattern.append(mask);
  glob_t g;
  memset(&g, 0, sizeof(g));
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++)
    {
      struct stat st;
      if (stat(g.gl_pathv[i], &st) != 0)
      {
        NyDebug::out("Couldn't read FS stat for %s", g.gl_pathv[i]);
        continue;
      }
      (int(st.st_mode) & DIR_BIT ? dirs : files).insert(NyPath{std::string(g.gl_pathv[i])});
    }
  globfree(&g);
}

namespace
{
std::string realPathOf(const char *path)
{
  char *rp = realpath(path, nullptr);
  if (!rp)
    return std::string();
  std::string res(rp);
  free(rp);
  return res;
}
} // namespace

namespace
{
// realSeen holds the resolved folders entered so far; it catches links back into the tree whose
// text alone (such as "..") does not show where they lead.
void searchIn(std::set<NyPath> &result, const NyPath &folder, const std::string &mask, const std::set<std::string> &exclude,
  int includeBits, int excludeBits, bool recurse, std::set<NyPath> &visited, std::set<std::string> &realSeen)
{
  NyPath pattern(folder);
  pattern.append(mask);
  glob_t g;
  memset(&g, 0, sizeof(g));
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) != 0)
  {
    globfree(&g);
    return;
  }
  for (size_t i = 0; i < g.gl_pathc; i++)
  {
    const char *match = g.gl_pathv[i];
    struct stat st;
    if (stat(match, &st) != 0)
    {
      NyDebug::out("Couldn't read FS stat for %s", match);
      continue;
    }
    NyPath matchPath{std::string(match)};
    if (recurse && S_ISDIR(st.st_mode))
    {
      bool enter = true;
      if (visited.count(matchPath))
      {
        NyDebug::out("Folder %s was already visited during search", match);
        enter = false;
      }
      else
      {
        visited.insert(matchPath);
        std::string real = realPathOf(match);
        struct stat lst;
        if (lstat(match, &lst) == 0 && S_ISLNK(lst.st_mode))
        {
          char buf[4096];
          ssize_t n = readlink(match, buf, sizeof(buf));
          std::string linkText(buf, n > 0 ? size_t(n) : 0);
          NyPath linkPath{linkText};
          if (visited.count(linkPath) || (!real.empty() && realSeen.count(real)))
          {
            NyDebug::out("Symlink %s pointed to %s was already visited during search", match, linkText.c_str());
            enter = false;
          }
          else
            visited.insert(linkPath);
        }
        if (enter && !real.empty())
          realSeen.insert(real);
      }
      if (enter)
        searchIn(result, matchPath, mask, exclude, includeBits, excludeBits, recurse, visited, realSeen);
    }
    const int mode = int(st.st_mode);
    if ((mode & excludeBits) != 0 || (mode & includeBits) == 0)
      continue;
    bool excluded = false;
    for (const std::string &ex : exclude)
      if (matchPath.match(ex))
      {
        excluded = true;
        break;
      }
    if (!excluded)
      result.insert(matchPath);
  }
  globfree(&g);
}
} // namespace

void findFilesOrDirs(std::set<NyPath> &result, const NyPath &folder, const std::string &mask,
  const std::set<std::string> &exclude, int includeBits, int excludeBits, bool recurse, std::set<NyPath> *visited)
{
  std::set<NyPath> ownVisited;
  std::set<std::string> realSeen;
  if (!visited)
    visited = &ownVisited;
  // The searched folder itself counts as entered, so that a link back to it is not followed.
  std::string rootReal = realPathOf(folder.empty() ? "." : folder.c_str());
  if (!rootReal.empty())
    realSeen.insert(rootReal);
  searchIn(result, folder, mask, exclude, includeBits, excludeBits, recurse, *visited, realSeen);
}
} // namespace NyFs
