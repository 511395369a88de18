#pragma once

// Whole-file rewrites that a full disk or a kill cannot turn into half a file: the new bytes go
// to a temporary file beside the target, which is synced, renamed over the target, and the folder
// synced. Until putInPlace() the old file stays as it was; on any failure the temporary file is
// removed. A link at the target path that the user made is followed to the file it names, so that
// file is replaced and the link keeps working; a link owned by anyone else is replaced itself.
//
// Header-only and free of engine services, so that the client library shares it without linking
// the engine.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

class FileReplacer
{
public:
  FileReplacer() = default;
  ~FileReplacer() { discard(); }
  FileReplacer(const FileReplacer &) = delete;
  FileReplacer &operator=(const FileReplacer &) = delete;

  // Creates the temporary file for path (mode of the old file, or 0666 less the umask). When the
  // folder takes no new files but the old file itself is writable, the target is written in place
  // instead, unless in_place_fallback is false: a writer that must never lose the old file to a
  // failed write half way then fails. Targets that are no regular files (devices, pipes) are always
  // written in place. False with errno set when nothing could be opened.
  // Without follow_links (a file of a program's own, in a folder it owns) nothing at the path is followed
  // or written into: a link, pipe, socket or device there is replaced by the new file like a damaged one.
  bool prepare(const char *path, bool in_place_fallback = true, bool follow_links = true)
  {
    discard();
    if (!path || !*path)
    {
      errno = ENOENT;
      return false;
    }
    target = follow_links ? resolveUserLinks(path) : std::string(path);
    struct stat old;
    const bool exists = lstat(target.c_str(), &old) == 0;
    const bool replacing = exists && S_ISREG(old.st_mode);
    if (exists && !replacing && !S_ISLNK(old.st_mode) && follow_links)
    {
      // A device, pipe or the like cannot be replaced: it is written itself.
      fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      inPlace = fd >= 0;
      return inPlace;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++)
    {
      // A short hidden name: same file system for the rename, never too long, skipped by searches.
      tmp = folder + ".ny" + tempNameLetters(10) + ".tmp";
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      err = errno;
      if (fd < 0 && err != EEXIST)
        break;
    }
    if (fd < 0)
    {
      tmp.clear();
      if (err == EACCES && replacing && in_place_fallback)
      {
        fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
        {
          inPlace = true;
          return true;
        }
        err = errno;
      }
      errno = err;
      return false;
    }
    if (replacing)
      fchmod(fd, old.st_mode & 0777); // never carry set-id bits over
    return true;
  }

  int handle() const { return fd; }
  // The file that putInPlace() replaces (links resolved), and the temporary file ("" in place).
  const std::string &targetPath() const { return target; }
  const std::string &tempPath() const { return tmp; }

  // Writes all bytes to the temporary file; false with errno set (EIO for no progress).
  bool writeAll(const void *data, size_t len)
  {
    const char *p = static_cast<const char *>(data);
    while (len)
    {
      ssize_t n = ::write(fd, p, len);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        if (n == 0)
          errno = EIO;
        return false;
      }
      p += n;
      len -= size_t(n);
    }
    return true;
  }

  // Hands the descriptor over to a caller that closes it itself (a C stream made on it); putInPlace()
  // must then follow that close.
  int detachHandle()
  {
    int h = fd;
    fd = -1;
    return h;
  }

  // Syncs and closes the temporary file and installs it; false with errno set, after which the
  // temporary file is gone and the target untouched.
  bool commit()
  {
    if (fd < 0)
    {
      errno = EBADF;
      discard();
      return false;
    }
    int h = detachHandle();
    bool ok = fsync(h) == 0;
    int err = errno;
    if (::close(h) != 0 && ok)
    {
      ok = false;
      err = errno;
    }
    if (!ok)
    {
      discard();
      errno = err;
      return false;
    }
    return putInPlace();
  }

  // Renames the closed temporary file over the target and syncs the folder.
  bool putInPlace()
  {
    if (inPlace)
    {
      inPlace = false;
      target.clear();
      return true;
    }
    if (tmp.empty())
    {
      errno = EBADF;
      return false;
    }
    if (rename(tmp.c_str(), target.c_str()) != 0)
    {
      int err = errno;
      discard();
      errno = err;
      return false;
    }
    tmp.clear();
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
    {
      fsync(dfd); // some file systems cannot sync folders; the rename itself has been done
      ::close(dfd);
    }
    target.clear();
    return true;
  }

  // Closes and removes the temporary file; the target stays as it was.
  void discard()
  {
    int err = errno;
    if (fd >= 0)
      ::close(fd);
    fd = -1;
    if (!tmp.empty())
      unlink(tmp.c_str());
    tmp.clear();
    target.clear();
    inPlace = false;
    errno = err;
  }

  // The file a chain of links at path ends in (the path itself when it is no link); relative link
  // texts count from the link's folder. A dangling link gives the missing file it names. Only links
  // owned by this user are followed.
  static std::string resolveUserLinks(const char *path)
  {
    std::string cur(path);
    for (int hop = 0; hop < 40; hop++)
    {
      struct stat st;
      if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        break;
      // A link of another user may have been planted to redirect the write: it is replaced itself.
      if (st.st_uid != geteuid())
        break;
      char buf[4096];
      ssize_t n = readlink(cur.c_str(), buf, sizeof(buf));
      if (n <= 0 || size_t(n) >= sizeof(buf))
        break;
      std::string text(buf, size_t(n));
      if (text[0] == '/')
        cur = text;
      else
      {
        const size_t slash = cur.rfind('/');
        cur = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + text;
      }
    }
    return cur;
  }

private:
  std::string target, tmp;
  int fd = -1;
  bool inPlace = false;

  static std::string tempNameLetters(size_t count)
  {
    std::string res;
    while (res.size() < count)
    {
      unsigned char b[16];
      ssize_t n = getrandom(b, sizeof(b), 0);
      if (n <= 0)
      {
        if (n < 0 && errno == EINTR)
          continue;
        for (unsigned char &v : b) // no kernel source: fall back to the C library rather than fail
          v = (unsigned char)rand();
        n = sizeof(b);
      }
      for (ssize_t i = 0; i < n; i++)
        if (b[i] < 234 && res.size() < count) // 234 = 9 * 26 keeps the letters uniform
          res.push_back(char('a' + b[i] % 26));
    }
    return res;
  }
};
