// Pipeline cache file: a block holding a zlib stream of magic, table digest, entry table and entry data.
#include "pipeline_cache_file.h"
#include "../physical_device_set.h"

#include <ioSys/dataBlock.h>
#include <ioSys/fileIo.h>
#include <ioSys/genIo.h>
#include <ioSys/memIo.h>
#include <ioSys/zlibIo.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/fileReplace.h>
#include <osApiWrappers/vestaFiles.h>

#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace drv3d_vulkan
{
namespace
{
// Keeps pipeline cache data per UUID in memory and moves it to and from one compressed file.
// Loading checks the magic, then the table against the digest in the header, then each entry's
// data against the digest in its table row, and appends what it reads to entries. Lookups and
// updates work on entries alone; nothing reaches the disk until store() writes the whole set in
// the same order load() reads it.
const uint8_t MAGIC[16] = {0x93, 0xE8, 0x2E, 0x03, 0xF5, 0xFA, 0x07, 0x44, 0x9B, 0x91, 0xD5, 0x9D, 0x5B, 0x80, 0x34, 0x12};
const char *const DEFAULT_PATH = "cache/vulkan.bin";
constexpr int HEADER_SIZE = 36, TABLE_ENTRY_SIZE = 36;

void sha1(const void *data, size_t size, uint8_t out[20])
{
  // An empty container may have no data pointer, so zero bytes are hashed through a real address.
  static const unsigned char empty = 0;
  SHA1(size ? static_cast<const unsigned char *>(data) : &empty, size, out);
}

// Relative, under "cache/", without ".." steps.
bool inside_cache_folder(const char *p)
{
  if (strncmp(p, "cache/", 6) != 0 || !p[6])
    return false;
  for (const char *s = p; *s;)
  {
    const char *e = strchr(s, '/');
    size_t n = e ? (size_t)(e - s) : strlen(s);
    // Refuses empty steps as well as parent steps: "cache/../x" and "cache//x" both fail.
    if ((n == 2 && s[0] == '.' && s[1] == '.') || n == 0)
      return false;
    s += n + (e ? 1 : 0);
  }
  return true;
}

// For "cache/a/b.bin" this creates "cache" and then "cache/a". Results are ignored because the
// folders usually exist; a real failure shows up when the file is written.
void make_parent_folders(const std::string &path)
{
  for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0777);
}
} // namespace

std::string PipelineCacheFile::getDataPath()
{
  const char *p = vulkan_settings()->getStr("cachefile", DEFAULT_PATH);
  if (inside_cache_folder(p))
    return p;
  logwarn("vulkan: cachefile %s is outside the cache folder, using %s", p, DEFAULT_PATH);
  return DEFAULT_PATH;
}

void PipelineCacheFile::onLoadError(const char *path, const char *message)
{
  std::string configured = getDataPath();
  debug("vulkan: pipeline cache %s load error: %s", path ? path : configured.c_str(), message);
  // Only the configured file is deleted, so it is not tried again on the next start; a file the
  // caller named is left alone.
  if (!path)
    remove(configured.c_str());
}

// Entries are added behind those already in memory, and getCacheFor takes the first match, so on a
// duplicate UUID the earlier one wins. A file that cannot be opened changes nothing.
void PipelineCacheFile::load(const char *path)
{
  std::string name = path ? std::string(path) : getDataPath();
  FullFileLoadCB crd;
  if (!crd.open(name.c_str(), VF_READ | VF_QUIET_MISSING))
    return;
  const char *error = nullptr;
  bool dropAll = false;
  try
  {
    int len = crd.beginBlock();
    ZlibLoadCB z(crd, len, false, false);
    uint8_t header[HEADER_SIZE];
    int32_t n = 0;
    if (z.tryRead(header, HEADER_SIZE) != HEADER_SIZE)
      error = "can't read header";
    else if (memcmp(header, MAGIC, sizeof(MAGIC)) != 0)
      error = "magic missmatch";
    // The table and every entry come out of the block: larger counts cannot be true.
    else if (z.tryRead(&n, 4) != 4 || n < 0 || (int64_t)n * TABLE_ENTRY_SIZE > (int64_t)len * 1032)
      error = "headers integrity check failed";
    if (!error)
    {
      // The count was bounded before this allocation: a block of 100 bytes allows 103200 / 36, so
      // at most 2866 rows. Each row is a 16-byte UUID followed by the 20-byte SHA-1 of that
      // entry's data.
      Tab<uint8_t> table(tmpmem);
      table.resize((intptr_t)n * TABLE_ENTRY_SIZE);
      uint8_t digest[20];
      if (z.tryRead(table.data(), (int)table.size()) != (int)table.size())
        error = "headers integrity check failed";
      else
      {
        sha1(table.data(), (size_t)table.size(), digest);
        if (memcmp(digest, header + 16, 20) != 0)
          error = "headers integrity check failed";
      }
      for (int32_t i = 0; !error && i < n; i++)
      {
        // The entry joins the list before its data is checked, so a failure further down leaves a
        // partial one behind for dropAll to remove.
        LocalCacheEntry &e = entries.emplace_back();
        memcpy(e.uuid.data, table.data() + i * TABLE_ENTRY_SIZE, 16);
        uint32_t size = 0;
        if (z.tryRead(&size, 4) != 4 || (int64_t)size > (int64_t)len * 1032)
        {
          error = "data integrity check failed";
          break;
        }
        e.data.resize(size);
        if (z.tryRead(e.data.data(), (int)size) != (int)size)
        {
          error = "data integrity check failed";
          break;
        }
        sha1(e.data.data(), size, digest);
        if (memcmp(digest, table.data() + i * TABLE_ENTRY_SIZE + 16, 20) != 0)
          error = "data integrity check failed";
      }
      // Header and table errors occur before any entry is added, so only a data error has to empty
      // the list. That also discards entries from an earlier load.
      dropAll = error && strcmp(error, "data integrity check failed") == 0;
    }
    z.ceaseReading();
  }
  catch (const IGenLoad::LoadException &)
  {
    // An error found before the exception keeps its own message and its own dropAll decision.
    if (!error)
    {
      error = "data integrity check failed";
      dropAll = true;
    }
  }
  if (dropAll)
    entries.clear();
  if (error)
    onLoadError(path, error);
  crd.close();
}

// Replaces the content of out on a hit, even with zero bytes; on a miss out keeps what it had.
bool PipelineCacheFile::getCacheFor(const UUID &uuid, Tab<uint8_t> &out) const
{
  for (const LocalCacheEntry &e : entries)
    if (e.uuid == uuid)
    {
      out.resize(e.data.size());
      if (e.data.size())
        memcpy(out.data(), e.data.data(), (size_t)e.data.size());
      return true;
    }
  return false;
}

void PipelineCacheFile::storeCacheFor(const UUID &uuid, const uint8_t *bytes, size_t size)
{
  LocalCacheEntry *found = nullptr;
  for (LocalCacheEntry &e : entries)
    if (e.uuid == uuid)
    {
      found = &e;
      break;
    }
  if (!found)
  {
    found = &entries.emplace_back();
    found->uuid = uuid;
  }
  // A known UUID has its old bytes replaced, so storing twice does not create a second entry.
  found->data.clear();
  found->data.append((intptr_t)size, bytes);
}

void PipelineCacheFile::store()
{
  std::string path = getDataPath();
  debug("vk: saving pipeline cache to %s", path.c_str());
  Tab<uint8_t> table(tmpmem);
  // Three entries give a table of 108 bytes. It is built completely first, because the header
  // written ahead of it holds its digest.
  table.resize((intptr_t)entries.size() * TABLE_ENTRY_SIZE);
  for (size_t i = 0; i < entries.size(); i++)
  {
    memcpy(table.data() + i * TABLE_ENTRY_SIZE, entries[i].uuid.data, 16);
    sha1(entries[i].data.data(), (size_t)entries[i].data.size(), table.data() + i * TABLE_ENTRY_SIZE + 16);
  }
  uint8_t header[HEADER_SIZE];
  memcpy(header, MAGIC, 16);
  sha1(table.data(), (size_t)table.size(), header + 16);

  DynamicMemGeneralSaveCB mem(tmpmem);
  mem.beginBlock();
  {
    ZlibSaveCB z(mem, 9);
    z.write(header, HEADER_SIZE);
    uint32_t n = (uint32_t)entries.size();
    z.write(&n, 4);
    z.write(table.data(), (int)table.size());
    // The data must follow in table order, since load() pairs row i with the i-th data block.
    for (const LocalCacheEntry &e : entries)
    {
      uint32_t size = (uint32_t)e.data.size();
      z.write(&size, 4);
      z.write(e.data.data(), (int)size);
    }
    // The compressed stream has to be finished before the block is closed, so that its tail falls
    // inside the block length load() passes to the decompressor.
    z.finish();
  }
  mem.endBlock(0);

  // Written beside and renamed, so a failed save leaves the previous file whole.
  make_parent_folders(path);
  FileReplacer out;
  if (!out.prepare(path.c_str()))
    return;
  // The new file takes the old one's place only at commit, after every byte was written.
  if (!out.writeAll(mem.data(), (size_t)mem.size()) || !out.commit())
  {
    logwarn("vk: pipeline cache not saved to %s", path.c_str());
    return;
  }
  debug("vk: pipeline cache saved");
}
} // namespace drv3d_vulkan
