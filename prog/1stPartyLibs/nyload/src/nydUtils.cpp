#include <nyload/nydUtils.h>

#include <nyload/nydProjectCB.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyStr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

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
  return true;
}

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

bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root, NyPath &movedTo)
{
  NyPath folder = NyPath::combine(root, ".obsolete");
  if (!NyFs::dirExists(folder) && !NyFs::createTree(folder))
  {
    NyDebug::out("Couldn't create folder %s", folder.c_str());
    return false;
  }
  const std::string name = file.file().str();
  struct stat st;
  do
    movedTo = NyPath::combine(folder, name + "." + std::to_string(rand()));
  while (lstat(movedTo.c_str(), &st) == 0);
  if (!NyFs::moveFile(file, movedTo, true))
  {
    NyDebug::out("Couldn't rename %s to %s", file.c_str(), movedTo.c_str());
    return false;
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
std::string realPath(const NyPath &p)
{
  char *rp = realpath(p.c_str(), nullptr);
  std::string res = rp ? rp : "";
  ::free(rp);
  return res;
}
} // namespace

bool nyd_clear_obsolete(const NyPath &root, const NyEvent *stop)
{
  if (stop && stop->check())
    return false;
  NyPath folder = NyPath::combine(root, ".obsolete");
  const std::string realFolder = realPath(folder);
  if (realFolder.empty())
    return true; // nothing was ever moved aside
  bool ok = true;
  for (const NyPath &f : NyFs::findFiles(folder, "*", true))
  {
    // The search follows links to folders; what lies behind one is not ours to delete.
    const std::string realBase = realPath(f.base());
    const bool inside = realBase.size() >= realFolder.size() && realBase.compare(0, realFolder.size(), realFolder) == 0 &&
                        (realBase.size() == realFolder.size() || realBase[realFolder.size()] == '/');
    if (inside && unlink(f.c_str()) == 0)
      NyDebug::out("Obsolete %s removed", f.c_str());
    else
    {
      NyDebug::out("Couldn't remove obsolete %s", f.c_str());
      ok = false;
    }
    if (stop && stop->check())
      return false;
  }
  return ok;
}
