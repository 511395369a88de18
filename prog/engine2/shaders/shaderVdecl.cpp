// Vertex declarations of compiled channels, one driver declaration per distinct word list.
#include <shaders/dynRender.h>

#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <drv3d/d3dBinding.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/critSec.h>

#include <string.h>
#include <algorithm>
#include <vector>

namespace
{
// Turns channel lists into zero-based streams of declaration words and caches the driver
// declaration made for each distinct stream. A request builds its words, hashes them and searches
// a sorted vector under the map's mutex, and on a miss creates the declaration and searches again
// before storing it. The map owns the handles, so callers share them and must not use them after
// close_vdecl.
constexpr uint64_t VSD_STREAM0 = 0x20000000;
constexpr uint64_t VSD_DATA = 0x40000000;
constexpr uint64_t VSD_END = 0xFFFFFFFF;

struct VdeclEntry
{
  uint32_t hash;
  std::vector<uint64_t> words;
  int handle;
};

// Orders by hash, then length, then raw bytes. The byte order has no meaning of its own, but
// insertion and search must both follow it or the binary search misses entries.
bool entry_less(const VdeclEntry &e, uint32_t hash, const uint64_t *w, size_t n)
{
  if (e.hash != hash)
    return e.hash < hash;
  if (e.words.size() != n)
    return e.words.size() < n;
  return memcmp(e.words.data(), w, n * sizeof(uint64_t)) < 0;
}

struct VdeclMap
{
  WinCritSec mutex{"shader_vdecl_map_mutex"};
  std::vector<VdeclEntry> entries;

  ~VdeclMap() { closeAll(); }
  void closeAll()
  {
    WinAutoLock lock(mutex);
    debug("%s shader_vdecl_map.size() = %d", "close_vdecl", (int)entries.size());
    // An entry can hold -1 from a failed creation, and there is nothing to delete for it.
    for (auto &e : entries)
      if (e.handle != -1)
        d3d::delete_vdecl(e.handle);
    entries.clear();
  }
  std::vector<VdeclEntry>::iterator find(uint32_t hash, const uint64_t *w, size_t n, bool &found)
  {
    // The 0 is only a placeholder, as the real key is captured by the lambda. On a miss the
    // iterator marks where to insert to keep the order, and it is valid only while the mutex stays
    // held.
    auto it = std::lower_bound(entries.begin(), entries.end(), 0,
      [&](const VdeclEntry &e, int) { return entry_less(e, hash, w, n); });
    found = it != entries.end() && it->hash == hash && it->words.size() == n &&
            memcmp(it->words.data(), w, n * sizeof(uint64_t)) == 0;
    return it;
  }
};

VdeclMap &vdecl_map()
{
  static VdeclMap map;
  return map;
}
// Builds the map and its mutex during static initialisation, ahead of the usual first request.
struct EarlyMap
{
  EarlyMap() { vdecl_map(); }
} early_map;

// Usage 3 is split over two register runs: indices 0 to 7 map to 7 to 14, and 8 to 14 map to 18 to
// 24. For usages 0 to 2, any index other than 0 takes the second register. A result of -1 means
// there is no register.
int channel_register(int usage, int index)
{
  switch (usage)
  {
    case 0: return index == 0 ? 0 : 15;
    case 1: return index == 0 ? 3 : 16;
    case 2: return index == 0 ? 5 : 6;
    case 3:
      if (index >= 0 && index <= 7)
        return 7 + index;
      if (index >= 8 && index <= 14)
        return 18 + (index - 8);
      return -1;
    default: return -1;
  }
}

// The low 16 bits must be zero because channel_word puts the register number there.
bool accepted_type(int t)
{
  if (t < 0 || (t & 0xFFFF))
    return false;
  int code = t >> 16;
  return code <= 0x18 && code != 0x8 && !(code >= 0x11 && code <= 0x14);
}

// FNV-1 over the bytes, each byte sign-extended.
uint32_t fnv1(const void *data, size_t n)
{
  uint32_t h = 0x811C9DC5u;
  const int8_t *p = (const int8_t *)data;
  for (size_t i = 0; i < n; i++)
    h = (h * 16777619u) ^ (uint32_t)(int32_t)p[i];
  return h;
}
} // namespace

int shader_channel_type_size(int t)
{
  switch (t)
  {
    case 0x00000: return 4;
    case 0x10000: return 8;
    case 0x20000: return 12;
    case 0x30000: return 16;
    case 0x40000:
    case 0x50000:
    case 0x60000: return 4;
    case 0x70000: return 8;
    case 0x90000: return 4;
    case 0xA0000: return 8;
    case 0xB0000: return 4;
    case 0xC0000: return 8;
    case 0xD0000:
    case 0xE0000:
    case 0xF0000: return 4;
    case 0x100000: return 8;
    default: return 0;
  }
}

namespace
{
uint64_t channel_word(const CompiledShaderChannelId &ch)
{
  int reg = channel_register(ch.vbu, ch.vbui);
  if (reg < 0)
  {
    VES_FATAL("unknown shader channel %d,%d", ch.vbu, ch.vbui);
    return uint64_t(-1);
  }
  if (!accepted_type(ch.t))
  {
    VES_FATAL("unknown shader channel type %d", ch.t);
    return uint64_t(-1);
  }
  // Register and type occupy separate bits, so they can be combined with OR: usage 1, index 0 and
  // type 0x20000 give 0x40020003.
  return VSD_DATA | (uint64_t)reg | (uint64_t)(uint32_t)ch.t;
}
} // namespace

void dynrender::convert_channels_to_vsd(const CompiledShaderChannelId *ch, int numch, Tab<uint64_t> &out)
{
  out.push_back(VSD_STREAM0);
  for (int i = 0; i < numch; i++)
    out.push_back(channel_word(ch[i]));
  out.push_back(VSD_END);
}

int dynrender::addShaderVdecl(const CompiledShaderChannelId *ch, int numch, int, const GenSlice<const uint64_t> &extra)
{
  // The usual layouts fit on the stack, so a cached one costs no allocation.
  uint64_t local[32];
  std::vector<uint64_t> heap;
  // The 2 stands for the stream and end words, so 30 channel and extra words still fit in the
  // local array. This count must match what is written below, since the hash and comparison read
  // exactly n words.
  size_t n = size_t(numch > 0 ? numch : 0) + 2 + size_t(extra.empty() ? 0 : extra.size());
  uint64_t *words = local;
  if (n > sizeof(local) / sizeof(local[0]))
  {
    heap.resize(n);
    words = heap.data();
  }
  size_t at = 0;
  words[at++] = VSD_STREAM0;
  for (int i = 0; i < numch; i++)
    words[at++] = channel_word(ch[i]);
  for (uint64_t w : extra)
    words[at++] = w;
  words[at++] = VSD_END;
  uint32_t hash = fnv1(words, n * sizeof(uint64_t));

  VdeclMap &map = vdecl_map();
  {
    // The inner scope releases the mutex before the driver call.
    WinAutoLock lock(map.mutex);
    bool found;
    auto it = map.find(hash, words, n, found);
    if (found)
      return it->handle;
  }
  // The driver call runs outside the lock; a caller that raced us to the same layout wins.
  int handle = d3d::create_vdecl(words);
  WinAutoLock lock(map.mutex);
  bool found;
  // The search has to be repeated, as another thread may have changed the vector while the mutex
  // was free. If the layout is there now, the new handle is deleted and the stored one returned.
  auto it = map.find(hash, words, n, found);
  if (found)
  {
    if (handle != -1)
      d3d::delete_vdecl(handle);
    return it->handle;
  }
  // The words are copied because the buffer ends with this call. A handle of -1 is stored too, so
  // later requests for the layout return it without another driver call.
  map.entries.insert(it, VdeclEntry{hash, std::vector<uint64_t>(words, words + n), handle});
  return handle;
}

int dynrender::addShaderVdecl(const CompiledShaderChannelId *ch, int numch, int unused)
{
  return addShaderVdecl(ch, numch, unused, GenSlice<const uint64_t>());
}

int dynrender::getStride(const CompiledShaderChannelId *ch, int numch)
{
  // A null list gives -1, while a list of zero channels gives a stride of 0.
  if (!ch)
    return -1;
  int stride = 0;
  for (int i = 0; i < numch; i++)
    stride += shader_channel_type_size(ch[i].t);
  return stride;
}

// The map stays usable after this, and later requests fill it again.
void close_vdecl() { vdecl_map().closeAll(); }
