#pragma once
// The file that keeps Vulkan pipeline cache data between runs, one entry per device UUID.

#include <baseUtil/tab.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace drv3d_vulkan
{
class PipelineCacheFile
{
public:
  struct UUID
  {
    uint8_t data[16] = {};
    bool operator==(const UUID &) const = default;
  };
  struct LocalCacheEntry
  {
    UUID uuid;
    Tab<uint8_t> data{midmem};
  };

  // Appends the entries of the file (null: the configured file); errors are logged.
  void load(const char *path);
  // Replaces the configured file as a whole with all entries.
  void store();
  bool getCacheFor(const UUID &uuid, Tab<uint8_t> &out) const;
  void storeCacheFor(const UUID &uuid, const uint8_t *bytes, size_t size);
  // The configured path, kept inside the cache folder.
  static std::string getDataPath();

  // Entries own their buffers, so they live in a container that moves them properly.
  std::vector<LocalCacheEntry> entries;

private:
  static void onLoadError(const char *path, const char *message);
};
} // namespace drv3d_vulkan
