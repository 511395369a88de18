/*
 * Replaces whole files on disk, sets execute bits and computes file hashes, with plain POSIX
 * calls. A save builds the new content under a random temporary name, lets the caller's callback
 * adjust it, and gives it the target's name only once it is synced and closed. Until that last
 * step a failure leaves the target untouched. Errors come back as false or an empty string.
 */
#include "nydFileWrite.h"

#include <nyvora2/nyDebug.h>

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <nyload/nydUtils.h>

namespace
{
bool writeAll(int fd, const char *p, size_t len)
{
  // write() may take fewer bytes than asked, so the loop moves on by what was taken; a result of 0
  // counts as failure, or the loop could spin forever.
  while (len)
  {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

std::string tempName()
{
  // One generator per thread, so concurrent saves need no lock here.
  static thread_local std::mt19937 gen{std::random_device{}()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; i++)
    s.push_back(letters[gen() % 26]);
  return s;
}
} // namespace

bool nyd_save_file_durably(const NyPath &path, const void *data, size_t len, bool keepExisting, const std::function<bool(int fd)> &written)
{
  const std::string &target = path.str();
  const size_t slash = target.rfind('/');
  // "a/b" gives folder "a" and prefix "a/", "/b" gives "/" for both, and "b" gives "." and an
  // empty prefix.
  const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);

  struct stat old;
  // lstat looks at a link itself, so a link at the target is not taken for a regular file and
  // lends no mode.
  const bool replacing = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string tmp;
  int fd = -1, err = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++)
  {
    // Hidden and short, in the target's own folder so that the rename stays on one file system.
    tmp = prefix + ".nyd" + tempName() + ".tmp";
    // O_EXCL makes a name already in use fail with EEXIST, the one error worth another name.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = errno;
    if (fd < 0 && err != EEXIST)
      break;
  }
  if (fd < 0)
  {
    NyDebug::out("Couldn't save file %s, errno %d", target.c_str(), err);
    return false;
  }
  if (replacing && !keepExisting)
    fchmod(fd, old.st_mode & 0777);
  // The callback runs before the fsync, so bytes it rewrites through fd are synced too.
  bool ok = writeAll(fd, static_cast<const char *>(data), len) && (!written || written(fd));
  if (!ok)
    err = errno;
  if (ok && fsync(fd) != 0)
  {
    ok = false;
    err = errno;
  }
  // The descriptor is closed after a failure too, but then err keeps the earlier cause.
  if (::close(fd) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (ok)
  {
    // link() refuses an existing target, so a file that must never be rewritten stays as it is.
    int r = keepExisting ? link(tmp.c_str(), target.c_str()) : rename(tmp.c_str(), target.c_str());
    if (r != 0)
    {
      ok = false;
      err = errno;
    }
  }
  // After link() the temporary name is a second name of the saved file; after a successful
  // rename() it no longer exists.
  if (keepExisting || !ok)
    unlink(tmp.c_str());
  if (!ok)
  {
    NyDebug::out("Couldn't save file %s, errno %d", target.c_str(), err);
    return false;
  }
  // The new name lasts through a crash only once the folder is synced. If that sync fails the
  // result is false, though the target is already in place.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
  {
    if (fsync(dfd) != 0)
      ok = false;
    ::close(dfd);
  }
  if (!ok)
    NyDebug::out("Couldn't save file %s, errno %d", target.c_str(), errno);
  return ok;
}

bool nyd_make_executable(const NyPath &path)
{
  // Opened without following a link, so the change lands on the file the check looked at; read-only
  // and non-blocking, so a pipe planted there neither blocks nor gets written.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    if (fd >= 0)
      ::close(fd);
    NyDebug::out("Couldn't get file attributes of %s", path.c_str());
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  // All three bits must be set: 0744 has only the owner's and goes on, 0755 is done.
  if ((mode & 0111) == 0111)
  {
    ::close(fd);
    return true;
  }
  ::close(fd);
  // The mode of a file with other names is theirs too: the change goes to an inode of its own.
  if (st.st_nlink > 1 && !nyd_own_inode(path))
  {
    NyDebug::out("Couldn't set Executable attribute to %s", path.c_str());
    return false;
  }
  // Opened anew, because the name may now lead to another inode than the one first checked; the
  // mode is read again from it.
  const int own = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool ok = own >= 0 && fstat(own, &st) == 0 && S_ISREG(st.st_mode) && fchmod(own, (st.st_mode & 07777) | 0111) == 0;
  if (own >= 0)
    ::close(own);
  if (!ok)
    NyDebug::out("Couldn't set Executable attribute to %s", path.c_str());
  return ok;
}

std::string nyd_file_sha1_string(const NyPath &path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::string();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
  std::vector<char> block(1 << 16);
  // End of file leaves ok true, so an empty file yields the hash of no bytes, not an empty string.
  while (ok)
  {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    ok = EVP_DigestUpdate(ctx, block.data(), size_t(n)) == 1;
  }
  ::close(fd);
  std::vector<uint8_t> digest(20);
  unsigned int dlen = 0;
  if (ok)
    ok = EVP_DigestFinal_ex(ctx, digest.data(), &dlen) == 1 && dlen == 20;
  EVP_MD_CTX_free(ctx);
  return ok ? nyd_hex_string(digest) : std::string();
}
