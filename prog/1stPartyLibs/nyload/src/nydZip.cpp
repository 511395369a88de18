#include "nydZip.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyThread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "nydFd.h"

namespace
{
const uint64_t UNZIP_CHUNK = 1048576;
}

bool nyd_zip_entry_size_ok(const zip_stat_t &st, int64_t archiveSize, std::string &why)
{
  if (st.size > NYD_UNZIP_MAX_ENTRY_SIZE)
  {
    why = "entry of " + std::to_string(st.size) + " bytes exceeds the limit";
    return false;
  }
  if (!(st.valid & ZIP_STAT_COMP_SIZE))
    return true;
  if (archiveSize >= 0 && st.comp_size > (uint64_t)archiveSize)
  {
    why = "entry claims more data than the archive holds";
    return false;
  }
  const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
  if (stored ? st.size != st.comp_size : st.size > st.comp_size * NYD_UNZIP_MAX_RATIO + 1024)
  {
    why = "entry size does not fit its packed data";
    return false;
  }
  return true;
}

bool nyd_zip_entry_name_ok(const char *name)
{
  if (!name || !*name || name[0] == '/' || strchr(name, '\\'))
    return false;
  const char *p = name;
  for (;;)
  {
    const char *slash = strchr(p, '/');
    const size_t len = slash ? size_t(slash - p) : strlen(p);
    if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
      return false;
    if (!slash)
      return true;
    p = slash + 1;
  }
}

namespace
{
// The times NyFs::setFileTime gives: the entry's modification time, access time 0.
void setEntryTime(int fd, const NyPath &target, int64_t time)
{
  const struct timespec times[2] = {{0, 0}, {time_t(time), 0}};
  if (futimens(fd, times) == 0)
    NyDebug::out("Set file %s time %lld", target.c_str(), (long long)time);
  else
    NyDebug::out("Couldn't set time for file %s", target.c_str());
}

// False with errno kept from the failed call.
bool addExecutable(int fd, const NyPath &target)
{
  struct stat st;
  const int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err)
  {
    NyDebug::out("Couldn't get file attributes of %s", target.c_str());
    errno = err;
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 0111) != 0111 && fchmod(fd, mode | 0111) != 0)
  {
    const int err = errno;
    NyDebug::out("Couldn't set Executable attribute to %s", target.c_str());
    errno = err;
    return false;
  }
  return true;
}

bool readAt(int fd, uint8_t *buf, uint64_t pos, uint64_t len)
{
  while (len)
  {
    const ssize_t n = pread(fd, buf, size_t(len), off_t(pos));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    buf += n;
    pos += uint64_t(n);
    len -= uint64_t(n);
  }
  return true;
}

// The entry as the whole file name of the opened folder: written beside it, synced, given its attribute and
// time, then renamed over the name, so that a link there is replaced, never followed, and a failure leaves
// no half file. A failed step leaves its errno and the entry's path in cause, for the user's text.
bool writeEntry(int dirFd, const std::string &name, const NyPath &target, const std::vector<uint8_t> &data, bool executable, int64_t time,
  NydUnzipCause *cause)
{
  auto failed = [&](int err) {
    NyDebug::out("Couldn't save file %s, errno %d", target.c_str(), err);
    if (cause)
    {
      cause->where = target.str();
      cause->err = err;
    }
  };
  // The downloader's temporary name (".nyd", ten letters, ".tmp"), which a start's clean-up takes back
  // after a cut; the lock tells it that a writer still works on the file, however long its sync takes.
  static thread_local std::mt19937 gen{std::random_device{}()};
  std::string tmpName;
  NydFd out;
  int err = 0;
  for (int attempt = 0; attempt < 100 && out.fd < 0; attempt++)
  {
    tmpName = ".nyd";
    for (int i = 0; i < 10; i++)
      tmpName.push_back(char('a' + gen() % 26));
    tmpName += ".tmp";
    out.reset(openat(dirFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    err = out.fd < 0 ? errno : 0;
    if (out.fd < 0 && err != EEXIST)
      break;
  }
  if (out.fd < 0)
  {
    failed(err);
    NyDebug::out("Couldn't save file %s", target.c_str());
    return false;
  }
  flock(out.fd, LOCK_EX);
  for (size_t done = 0; !err && done < data.size();)
  {
    const ssize_t n = write(out.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      err = errno;
    else if (n == 0)
      err = EIO; // a write that takes nothing and tells no cause
    done += n > 0 ? size_t(n) : 0;
  }
  if (!err && fsync(out.fd) != 0)
    err = errno;
  if (!err)
    nyd_disk_event_synced(target);
  if (err)
    failed(err);
  if (!err && executable && !addExecutable(out.fd, target))
  {
    err = errno ? errno : EIO;
    if (cause)
    {
      cause->where = target.str();
      cause->err = err;
    }
  }
  if (!err)
  {
    if (time == 0)
      NyDebug::out("File %s time is 0, nothing to set", target.c_str());
    else
      setEntryTime(out.fd, target, time); // a time that cannot be set does not fail the entry
  }
  const int h = out.fd;
  out.fd = -1;
  if (::close(h) != 0 && !err)
  {
    err = errno;
    failed(err);
  }
  if (!err && renameat(dirFd, tmpName.c_str(), dirFd, name.c_str()) != 0)
  {
    err = errno;
    failed(err);
  }
  if (err)
  {
    unlinkat(dirFd, tmpName.c_str(), 0);
    return false;
  }
  fsync(dirFd); // some file systems cannot sync folders; the rename itself has been done
  return true;
}

bool refusedByLink(const NydFolderInside &dir, const NyPath &root, const NyPath &target, std::string *linkOut)
{
  NyDebug::out("Link %s leads out of %s%s%s; %s is not unpacked", dir.linkOut.c_str(), root.c_str(), dir.linkTarget.empty() ? "" : " to ",
    dir.linkTarget.c_str(), target.c_str());
  if (linkOut)
    *linkOut = dir.linkOut;
  return false;
}
} // namespace

namespace
{
bool folderFailed(const NydFolderInside &dir, const NyPath &folder, NydUnzipCause *cause)
{
  NyDebug::out("Couldn't create folder %s%s%s, errno %d", folder.c_str(), dir.failedAt.empty() ? "" : " at ", dir.failedAt.c_str(), dir.err);
  if (cause && dir.err != 0)
  {
    cause->where = dir.failedAt.empty() ? folder.str() : dir.failedAt;
    cause->err = dir.err;
  }
  return false;
}

// The entry's folders up to the install folder (those the unpack made are new entries of their parents), and
// the obsolete folder that took what it replaced.
void noteFolders(NydUnzipDurable &d, const NyPath &obsoleteBase, const NyPath &target)
{
  for (NyPath dir = target.base(); !dir.empty() && dir.str().size() >= obsoleteBase.str().size() && d.folders.insert(dir).second; dir = dir.base())
    if (dir.str().size() == obsoleteBase.str().size())
      break;
  d.folders.insert(NyPath::combine(obsoleteBase, ".obsolete"));
}
} // namespace

bool nyd_unzip_file(const NydZipEntry &entry, const NyPath &obsoleteBase, const NyPath &target, uint64_t size, int64_t time, bool executable,
  const NyEvent &stop, std::string *linkOut, NydUnzipCause *cause, NydUnzipDurable *durable)
{
  if (size > NYD_UNZIP_MAX_ENTRY_SIZE)
  {
    NyDebug::out("Couldn't unpack file %s", target.c_str());
    return false;
  }
  const NyPath folder = target.base();
  const std::string name = target.file().str();
  // The folder is looked at before anything: a link there that leads out of the install folder would
  // take the entry, the file it replaces and its time with it.
  NydFolderInside dir;
  if (!dir.open(folder, obsoleteBase, false) && !dir.missing)
  {
    if (!dir.linkOut.empty())
      return refusedByLink(dir, obsoleteBase, target, linkOut);
    return folderFailed(dir, folder, cause);
  }
  std::vector<uint8_t> buf((size_t)size, 0);
  struct stat st;
  const bool present = dir.fd() >= 0 && fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Only a regular file of the entry's size is compared; a link in its place is replaced, never followed.
  NydFd existing;
  std::vector<uint8_t> cmp;
  bool compare = false;
  bool identical = false;
  if (present && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size)
  {
    existing.reset(openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing.fd >= 0 && fstat(existing.fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size)
    {
      cmp.resize(UNZIP_CHUNK);
      if (size == 0)
        identical = true;
      else
        compare = true;
    }
  }
  if (size == 0 && !identical && present && !nyd_move_to_obsolete(target, obsoleteBase))
    return false;

  for (uint64_t pos = 0; pos < size;)
  {
    if (stop.check())
      return false;
    const uint64_t chunk = std::min(UNZIP_CHUNK, size - pos);
    const zip_int64_t got = zip_fread(entry.get(), buf.data() + pos, chunk);
    if (got < 0 || (uint64_t)got != chunk)
    {
      NyDebug::out("Couldn't unpack file %s", target.c_str());
      return false;
    }
    if (compare)
    {
      compare = readAt(existing.fd, cmp.data(), pos, chunk) && memcmp(cmp.data(), buf.data() + pos, chunk) == 0;
      if (stop.check())
        return false;
    }
    pos += chunk;
  }
  if (size > 0)
  {
    identical = compare;
    if (!identical && present && !nyd_move_to_obsolete(target, obsoleteBase))
      return false;
  }

  // A file that shares its inode with names elsewhere (a backup of hard links) keeps their time and mode:
  // when either is to change it is written anew, under an inode of its own.
  if (identical && st.st_nlink > 1 &&
      ((executable && (st.st_mode & 0111) != 0111) || (time != 0 && !nyd_compare_file_time(time, int64_t(st.st_mtime), nyd_is_fat32(target)))))
  {
    NyDebug::out("File %s has %u names: it is written anew rather than stamped", target.c_str(), unsigned(st.st_nlink));
    identical = false;
  }
  else if (identical)
  {
    // Same bytes are not enough: a program left without its attribute could never be started.
    if (executable && !addExecutable(existing.fd, target))
    {
      if (cause)
      {
        cause->err = errno ? errno : EIO;
        cause->where = target.str();
      }
      return false;
    }
    if (time != 0 && !nyd_compare_file_time(time, int64_t(st.st_mtime), nyd_is_fat32(target)))
      setEntryTime(existing.fd, target, time);
    // What an earlier run wrote may still wait in memory: it is synced with the rest before it counts.
    if (durable)
    {
      durable->files.push_back(target);
      noteFolders(*durable, obsoleteBase, target);
      if (fstat(existing.fd, &st) == 0)
        durable->stamps.emplace_back(target, NydStamp::of(st));
    }
    return true;
  }
  existing.reset();

  NyDebug::out("Unpacking %lld bytes to %s, exe = %d", (long long)size, target.c_str(), executable ? 1 : 0);
  NydFolderInside into;
  if (!into.open(folder, obsoleteBase, true))
  {
    if (!into.linkOut.empty())
      return refusedByLink(into, obsoleteBase, target, linkOut);
    return folderFailed(into, folder, cause);
  }
  if (!writeEntry(into.fd(), name, target, buf, executable, time, cause))
    return false;
  NyDebug::out("Unpacked %s", target.c_str());
  if (durable)
  {
    durable->written.push_back(target);
    noteFolders(*durable, obsoleteBase, target);
    if (fstatat(into.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      durable->stamps.emplace_back(target, NydStamp::of(st));
  }
  return true;
}
