#include <nyload/nydLook.h>
#include <nyload/nydUtils.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>
#include "nydFd.h"

namespace
{

// The kernel's name for what an open descriptor stands for, which no link changes after the open.
std::string realOfFd(int fd)
{
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  return n > 0 && buf[0] == '/' ? std::string(buf, size_t(n)) : std::string();
}

bool under(const std::string &path, const std::string &root)
{
  return !root.empty() && !path.empty() &&
         (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && (root.back() == '/' || path[root.size()] == '/')));
}

// Removes "." and resolves ".." by the names alone: where a dangling link's text points.
std::string lexical(const std::string &path)
{
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();)
  {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == "..")
    {
      if (!parts.empty())
        parts.pop_back();
    }
    else if (!name.empty() && name != ".")
      parts.push_back(name);
    start = end + 1;
  }
  std::string res;
  for (const std::string &p : parts)
    res += "/" + p;
  return res.empty() ? "/" : res;
}


void kindOfMode(NydLook &look, const struct stat &st)
{
  look.st = st;
  look.kind = S_ISREG(st.st_mode) ? NydKind::File : S_ISDIR(st.st_mode) ? NydKind::Folder : NydKind::Special;
}

// What a failed look at a part means.
NydLook failed(int err, const std::string &where)
{
  NydLook look;
  look.where = where;
  look.err = err;
  switch (err)
  {
    case ENOENT: look.kind = NydKind::Nothing; break;
    case ENAMETOOLONG: look.kind = NydKind::NameTooLong; break;
    case ELOOP: look.kind = NydKind::LinkBroken; break;
    case ENOTDIR: look.kind = NydKind::FileOnWay; break;
    case ENOTCONN:
    case ESTALE: look.kind = NydKind::NetworkGone; break;
    case EIO: look.kind = nyd_on_network_folder(where) ? NydKind::NetworkGone : NydKind::Error; break;
    default: look.kind = NydKind::Error; break;
  }
  return look;
}

// A link at prefix (opened from dir as name): where it leads, judged by what the open reached.
NydLook followLink(int dir, const std::string &name, const std::string &prefix, const std::string &namedRoot, const std::string &realRoot,
  bool last, NydFd &next)
{
  NydLook look;
  look.where = prefix;
  char text[PATH_MAX + 1];
  const ssize_t n = readlinkat(dir, name.c_str(), text, sizeof(text) - 1);
  const std::string said = n > 0 ? std::string(text, size_t(n)) : std::string();
  const int fd = openat(dir, name.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0)
  {
    const int err = errno;
    if (err == ENOENT || err == ELOOP)
    {
      // A loop, or a link to nothing: inside when its text names a place inside, out otherwise.
      const size_t slash = prefix.find_last_of('/');
      const std::string aim = said.empty() ? std::string() : lexical(said[0] == '/' ? said : prefix.substr(0, slash) + "/" + said);
      look.kind = err == ELOOP || under(aim, realRoot) || under(aim, lexical(namedRoot)) ? NydKind::LinkBroken : NydKind::LinkOut;
      look.target = look.kind == NydKind::LinkBroken ? said : std::string();
      look.err = err;
      return look;
    }
    return failed(err, prefix);
  }
  next.reset(fd);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return failed(errno, prefix);
  const std::string real = realOfFd(fd);
  // A link at the name to a pipe, socket or device is that special thing, wherever it lies: what the
  // user meets is no file of the game.
  if (last && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
  {
    kindOfMode(look, st);
    look.viaLink = true;
    look.target = real;
    return look;
  }
  if (real.empty() || !under(real, realRoot))
  {
    look.kind = NydKind::LinkOut;
    look.target = real;
    return look;
  }
  if (!last && !S_ISDIR(st.st_mode))
  {
    look.kind = NydKind::FileOnWay;
    return look;
  }
  kindOfMode(look, st);
  look.viaLink = true;
  look.target = real;
  return look;
}
} // namespace

NydLooker::NydLooker(const NyPath &root) : root(root)
{
  // The root as named: it may be a link itself.
  rootFd = open(root.empty() ? "." : root.c_str(), O_PATH | O_CLOEXEC);
  if (rootFd < 0 || fstat(rootFd, &rootSt) != 0)
  {
    rootErr = errno;
    if (rootFd >= 0)
      ::close(rootFd);
    rootFd = -1;
    return;
  }
  rootPrefix = root.str();
  while (rootPrefix.size() > 1 && rootPrefix.back() == '/')
    rootPrefix.pop_back();
}

NydLooker::~NydLooker()
{
  if (rootFd >= 0)
    ::close(rootFd);
  if (folderFd >= 0)
    ::close(folderFd);
}

const std::string &NydLooker::realRootNow()
{
  if (!realRootKnown && rootFd >= 0)
    realRoot = realOfFd(rootFd);
  realRootKnown = true;
  return realRoot;
}

NydLook NydLooker::lastName(int dir, const std::string &name, const std::string &prefix, const std::string &p)
{
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failed(errno, prefix);
  if (S_ISLNK(st.st_mode))
  {
    NydFd next;
    NydLook look = followLink(dir, name, prefix, root.str(), realRootNow(), true, next);
    if (look.kind == NydKind::Folder || look.kind == NydKind::File || look.kind == NydKind::Special)
      look.where = p;
    return look;
  }
  NydLook look;
  look.where = p;
  kindOfMode(look, st);
  return look;
}

NydLook NydLooker::at(const NyPath &path)
{
  const std::string &p = path.str();
  if (p.size() >= PATH_MAX)
  {
    NydLook look;
    look.kind = NydKind::PathTooLong;
    look.where = p;
    look.err = ENAMETOOLONG;
    return look;
  }
  // The next name of the kept folder, written as the pass writes them all (root/folder/name): one
  // fstatat, without taking the path apart.
  if (folderFd >= 0 && p.size() > rootPrefix.size() + folderName.size() + 2 && p.compare(0, rootPrefix.size(), rootPrefix) == 0 &&
      p[rootPrefix.size()] == '/' && p.compare(rootPrefix.size() + 1, folderName.size(), folderName) == 0 &&
      p[rootPrefix.size() + 1 + folderName.size()] == '/')
  {
    const size_t at = rootPrefix.size() + folderName.size() + 2;
    if (p.find('/', at) == std::string::npos)
    {
      const std::string name = p.substr(at);
      if (name != "." && name != "..")
      {
        return lastName(folderFd, name, p, p);
      }
    }
  }
  std::vector<std::string> names;
  if (!nyd_names_below(p, root.str(), names))
  {
    NydLook look;
    look.kind = NydKind::LinkOut;
    look.where = p;
    return look;
  }
  if (rootFd < 0)
    return failed(rootErr, root.str());
  if (names.empty())
  {
    NydLook look;
    look.where = p;
    kindOfMode(look, rootSt);
    struct stat lst;
    look.viaLink = lstat(root.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return look;
  }
  if (!S_ISDIR(rootSt.st_mode))
  {
    NydLook look;
    look.kind = NydKind::FileOnWay;
    look.where = root.str();
    return look;
  }
  // The folder of the last name looked at serves the next name in it: a game's files come folder by folder.
  std::string folderKey;
  for (size_t i = 0; i + 1 < names.size(); i++)
    folderKey += (i ? "/" : "") + names[i];
  size_t first = 0;
  int dir = rootFd;
  std::string prefix = rootPrefix;
  if (names.size() > 1 && folderFd >= 0 && folderKey == folderName)
  {
    first = names.size() - 1;
    dir = folderFd;
    prefix += "/" + folderKey;
  }
  NydFd owned;
  struct stat st;
  for (size_t i = first; i < names.size(); i++)
  {
    const std::string &name = names[i];
    const bool last = i + 1 == names.size();
    if (last && i > first)
    {
      // Reached through its folders: kept for the names that follow in the same folder.
      if (folderFd >= 0)
        ::close(folderFd);
      folderFd = owned.fd;
      owned.fd = -1;
      folderName = folderKey;
      dir = folderFd;
    }
    prefix += "/" + name;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return failed(errno, prefix);
    if (S_ISLNK(st.st_mode))
    {
      NydFd next;
      NydLook look = followLink(dir, name, prefix, root.str(), realRootNow(), last, next);
      if (last || look.kind != NydKind::Folder)
      {
        look.viaLink = look.viaLink && last;
        if (look.kind == NydKind::Folder || look.kind == NydKind::File || look.kind == NydKind::Special)
          look.where = p;
        return look;
      }
      owned.reset(next.fd);
      next.fd = -1;
      dir = owned.fd;
      continue;
    }
    if (last)
    {
      NydLook look;
      look.where = p;
      kindOfMode(look, st);
      return look;
    }
    if (!S_ISDIR(st.st_mode))
    {
      NydLook look;
      look.kind = NydKind::FileOnWay;
      look.where = prefix;
      return look;
    }
    const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
      return failed(errno, prefix);
    owned.reset(next);
    dir = owned.fd;
  }
  NydLook look; // not reached: the last name returns
  look.where = p;
  return look;
}

NydLook nyd_look_at(const NyPath &root, const NyPath &path) { return NydLooker(root).at(path); }

NydGate nyd_write_gate(const NyPath &root, const NyPath &path, NydLook &look)
{
  NydLooker looker(root);
  return nyd_write_gate(looker, path, look);
}

NydGate nyd_write_gate(NydLooker &looker, const NyPath &path, NydLook &look)
{
  look = looker.at(path);
  if (look.kind == NydKind::Nothing)
    return NydGate::Write;
  if (look.kind != NydKind::File)
    return NydGate::Refuse;
  if (look.st.st_nlink <= 1)
    return NydGate::Write;
  if (!look.viaLink)
    look.where = path.str();
  else
    look.where = look.target;
  return NydGate::OwnFirst;
}

bool nyd_gate_write(const NyPath &root, const NyPath &path, NydLook *look)
{
  NydLook at;
  NydLook &l = look ? *look : at;
  switch (nyd_write_gate(root, path, l))
  {
  case NydGate::Write:
    return true;
  case NydGate::OwnFirst:
    return nyd_own_inode(NyPath(l.where, NyPath::keepTilde));
  default:
    return false;
  }
}

int nyd_look_errno(const NydLook &look)
{
  switch (look.kind)
  {
    case NydKind::Nothing: return ENOENT;
    case NydKind::Folder: return EISDIR;
    case NydKind::FileOnWay: return ENOTDIR;
    case NydKind::LinkBroken: return ELOOP;
    case NydKind::NetworkGone: return ENOTCONN;
    case NydKind::NameTooLong:
    case NydKind::PathTooLong: return ENAMETOOLONG;
    case NydKind::Error: return look.err;
    default: return 0;
  }
}

bool nyd_on_network_folder(const std::string &path)
{
  // File systems whose folders live on another machine or in a user-space process: an I/O error there is
  // most often the connection that dropped, not the disk.
  static const unsigned long NETWORK_FS[] = {
    0x65735546UL, // FUSE (sshfs, rclone, ...)
    0x6969UL,     // NFS
    0x517BUL,     // SMB
    0xFF534D42UL, // CIFS
    0xFE534D42UL, // SMB2
    0x01021997UL, // 9P
    0x00C36400UL, // Ceph
    0x73757245UL, // Coda
    0x5346414FUL, // AFS
  };
  // The nearest part of the path that is there; one that cannot even be looked at is a dropped connection.
  std::string p = path;
  struct statfs fs;
  while (statfs(p.empty() ? "/" : p.c_str(), &fs) != 0)
  {
    if (errno == ENOTCONN || errno == ESTALE)
      return true;
    if (p.empty() || (errno != ENOENT && errno != ENOTDIR))
      return false;
    const size_t slash = p.find_last_of('/');
    p = slash == std::string::npos || slash == 0 ? std::string() : p.substr(0, slash);
  }
  for (unsigned long magic : NETWORK_FS)
    if ((unsigned long)(uint32_t)fs.f_type == magic)
      return true;
  return false;
}

bool nyd_names_below(const std::string &path, const std::string &root, std::vector<std::string> &names)
{
  names.clear();
  std::string r = root;
  while (r.size() > 1 && r.back() == '/')
    r.pop_back();
  if (path.compare(0, r.size(), r) != 0 || (path.size() > r.size() && path[r.size()] != '/' && r != "/"))
    return false;
  for (size_t start = r.size(); start < path.size();)
  {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == "..")
      return false;
    if (!name.empty() && name != ".")
      names.push_back(name);
    start = end + 1;
  }
  return true;
}
