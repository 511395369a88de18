// Emulated registry: "registry.blk" next to the executable, one block per whole key path.
#include "app.h"
#include "os.h"

#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyLocks.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
NyCriticalSection registryLock;
DataBlock *registry = nullptr;
bool registryInited = false;
NyPath registryFilePath;
// The file did not load: what it holds is kept under another name before the first save replaces it.
bool registryDamaged = false;
bool damagedNoted = false;

// What stands at the name, read without ever waiting on it (a pipe there would keep the window from ever
// opening): 0 nothing, 1 a regular file read whole into bytes, -1 anything else, or a file that could not be
// read, which counts as a damaged registry.
int read_registry(const char *path, std::string &bytes)
{
  const int fd = NyFs::openRegular(path);
  if (fd < 0)
    return errno == ENOENT ? 0 : -1;
  char buf[16384];
  for (;;)
  {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      close(fd);
      return n == 0 ? 1 : -1;
    }
    bytes.append(buf, size_t(n));
  }
}

bool load_registry(DataBlock &blk, const char *path, const std::string &bytes)
{
  if (bytes.empty())
  {
    blk.reset();
    return true;
  }
  if (bytes.size() > 0x7FFFFFFF)
    return false;
  InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
  return blk.loadFromStream(crd, path, unsigned(bytes.size()));
}

DataBlock &registry_blk()
{
  if (!registry)
    registry = new DataBlock(tmpmem, (unsigned)DataBlock::defaultHashBucketSizeExp);
  if (!registryInited)
  {
    registryInited = true;
    const char *path = os::getRegistryFilePath();
    std::string bytes;
    const int got = read_registry(path, bytes);
    if (got < 0 || (got > 0 && !load_registry(*registry, path, bytes)))
    {
      debug("Failed to load registry.blk");
      registryDamaged = true;
    }
  }
  return *registry;
}

// A pipe, socket, device or folder at the name (or where a link there leads) holds no registry: the name
// itself is put aside under the first free name "registry.blk.damaged[.N]", never followed or opened, so the
// save makes a new file there. False when it could not be.
bool keep_special_registry(const char *path)
{
  for (int n = 1; n <= 100; n++)
  {
    std::string kept = std::string(path) + ".damaged" + (n > 1 ? "." + std::to_string(n) : std::string());
    if (renameat2(AT_FDCWD, path, AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
    {
      logerr("%s is no file the registry can be read from: it is kept as %s, and the registry starts anew", path, kept.c_str());
      return true;
    }
    if (errno == EEXIST)
      continue;
    return errno == ENOENT; // gone meanwhile: nothing left to keep
  }
  return false;
}

// A hard link to the damaged file (a link's target, which the save replaces) under the first free name "registry.blk.damaged[.N]", or, where the file
// system has none, a copy of its bytes; the save then replaces only the name registry.blk.
bool keep_damaged_registry(const char *path)
{
  for (int n = 1; n <= 100; n++)
  {
    std::string kept = std::string(path) + ".damaged" + (n > 1 ? "." + std::to_string(n) : std::string());
    if (linkat(AT_FDCWD, path, AT_FDCWD, kept.c_str(), AT_SYMLINK_FOLLOW) == 0)
    {
      logerr("%s didn't load: it is kept as %s, and the registry goes on with what could be read", path, kept.c_str());
      return true;
    }
    if (errno == EEXIST)
      continue;
    if (errno == ENOENT)
      return true; // gone meanwhile: nothing left to keep
    std::vector<uint8_t> bytes;
    if (!NyFs::loadFile(NyPath(path), bytes))
      return false;
    int fd = open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
      if (errno == EEXIST)
        continue;
      return false;
    }
    size_t done = 0;
    while (done < bytes.size())
    {
      ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        break;
      done += size_t(w);
    }
    bool ok = done == bytes.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok)
    {
      unlink(kept.c_str());
      return false;
    }
    logerr("%s didn't load: a copy is kept as %s, and the registry goes on with what could be read", path, kept.c_str());
    return true;
  }
  return false;
}

// A failed save keeps the value in memory; the next successful save writes it.
void save_registry()
{
  const char *path = os::getRegistryFilePath();
  // A pipe or device put at the name during the run is never written into: the save would wait on it for good.
  struct stat now;
  const bool special = stat(path, &now) == 0 && !S_ISREG(now.st_mode);
  if (special)
    registryDamaged = true;
  if (registryDamaged)
  {
    if (!(special ? keep_special_registry(path) : keep_damaged_registry(path)))
    {
      // Not one byte of it is lost: the values of this run stay in memory only.
      if (!damagedNoted)
        logerr("%s didn't load and couldn't be kept under another name: it is left as it was and nothing is saved to it", path);
      damagedNoted = true;
      return;
    }
    registryDamaged = false;
    // The save makes a new file rather than one with the kept file's mode, which may be what made it unreadable.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode))
      unlink(path);
  }
  app::save_blk_replacing(*registry, NyPath(path));
}

int find_value(const DataBlock *key, const char *name)
{
  int id = (key && name) ? key->getNameId(name) : -1;
  return id < 0 ? -1 : key->findParam(id, -1);
}

const DataBlock *find_key(const DataBlock &root, const char *key)
{
  int id = key ? root.getNameId(key) : -1;
  return id < 0 ? nullptr : root.getBlockByName(id, -1, false);
}

template <class Set, class Add>
bool set_value(const char *key, const char *name, Set set, Add add)
{
  if (!key || !name)
    return false;
  std::lock_guard<NyCriticalSection> g(registryLock);
  DataBlock *blk = registry_blk().addBlock(key);
  if (!blk)
    return false;
  // Another type is replaced by name where the block cannot change it by index.
  int idx = find_value(blk, name);
  bool ok = idx >= 0 ? set(blk, idx) : add(blk) >= 0;
  save_registry();
  return ok;
}
} // namespace

namespace os
{
const char *getRegistryFilePath()
{
  std::lock_guard<NyCriticalSection> g(registryLock);
  if (registryFilePath.empty())
    registryFilePath = app::launcher_file_path("registry.blk");
  return registryFilePath.c_str();
}

DataBlock &getRegistry()
{
  std::lock_guard<NyCriticalSection> g(registryLock);
  return registry_blk();
}

bool reg_key_exists(const char *key)
{
  std::lock_guard<NyCriticalSection> g(registryLock);
  return find_key(registry_blk(), key) != nullptr;
}

bool reg_value_exists(const char *key, const char *name)
{
  std::lock_guard<NyCriticalSection> g(registryLock);
  return find_value(find_key(registry_blk(), key), name) >= 0;
}

const char *get_reg_string(const char *key, const char *name, const char *def)
{
  if (!key)
    return def;
  std::lock_guard<NyCriticalSection> g(registryLock);
  const DataBlock *blk = registry_blk().addBlock(key);
  int idx = find_value(blk, name);
  if (idx < 0 || blk->getParamType(idx) != DataBlock::TYPE_STRING)
    return def;
  const char *s = blk->getStr(idx);
  return s ? s : def;
}

int32_t get_reg_int(const char *key, const char *name, int32_t def)
{
  if (!key)
    return def;
  std::lock_guard<NyCriticalSection> g(registryLock);
  const DataBlock *blk = registry_blk().addBlock(key);
  int idx = find_value(blk, name);
  if (idx < 0 || blk->getParamType(idx) != DataBlock::TYPE_INT)
    return def;
  int v = blk->getInt(idx);
  return v != 0 ? v : def;
}

int64_t get_reg_int64(const char *key, const char *name, int64_t def)
{
  if (!key)
    return def;
  std::lock_guard<NyCriticalSection> g(registryLock);
  const DataBlock *blk = registry_blk().addBlock(key);
  int idx = find_value(blk, name);
  if (idx < 0 || blk->getParamType(idx) != DataBlock::TYPE_INT64)
    return def;
  int64_t v = blk->getInt64(idx);
  return v != 0 ? v : def;
}

bool set_reg_string(const char *key, const char *name, const char *text)
{
  return set_value(
    key, name, [&](DataBlock *b, int i) { return b->setStr(i, text ? text : "") || b->setStr(name, text ? text : "") >= 0; },
    [&](DataBlock *b) { return b->addStr(name, text ? text : ""); });
}

bool set_reg_int(const char *key, const char *name, int32_t value)
{
  return set_value(
    key, name, [&](DataBlock *b, int i) { return b->setInt(i, value) || b->setInt(name, value) >= 0; }, [&](DataBlock *b) { return b->addInt(name, value); });
}

bool set_reg_int64(const char *key, const char *name, int64_t value)
{
  return set_value(
    key, name, [&](DataBlock *b, int i) { return b->setInt64(i, value) || b->setInt64(name, value) >= 0; },
    [&](DataBlock *b) { return b->addInt64(name, value); });
}

bool delete_reg_key(const char *key)
{
  if (!key)
    return false;
  std::lock_guard<NyCriticalSection> g(registryLock);
  bool removed = registry_blk().removeBlock(key);
  save_registry();
  return removed;
}

bool delete_reg_value(const char *key, const char *name)
{
  if (!key || !name)
    return false;
  std::lock_guard<NyCriticalSection> g(registryLock);
  bool removed = registry_blk().addBlock(key)->removeParam(name);
  save_registry();
  return removed;
}
} // namespace os

void os_internal::reset_registry()
{
  std::lock_guard<NyCriticalSection> g(registryLock);
  delete registry;
  registry = nullptr;
  registryInited = false;
  registryDamaged = false;
  damagedNoted = false;
  registryFilePath = NyPath();
}
