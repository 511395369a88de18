// Managed texture registry: records by index, the sorted name map, registration, per-name settings,
// texture tags, the locks and the packed name block.
#include <3d/texMgrInternal.h>

#include <3d/texFactory.h>
#include <3d/texMetaData.h>
#include <baseUtil/tab.h>
#include <drv3d/baseTexture.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <algorithm>
#include <array>
#include <string.h>
#include <vector>

namespace d3d
{
// The driver's answer when it is linked in; without a driver there is none to ask.
bool is_inited() __attribute__((weak));
} // namespace d3d

namespace
{
// An id packs a record index and a quality as index * TEXID_QSUM + quality, so the record limit is
// the id limit divided by the number of qualities.
constexpr int MAX_RECORDS = MAX_TEXTUREID / TEXID_QSUM;

struct MapEntry
{
  // The normalised name from make_key, not the name as given; the record keeps the original
  // spelling with its suffix.
  const char *key;
  int idx;
};
// Owns its keys: they go with the map at exit.
struct ManagedTexMap : std::vector<MapEntry>
{
  ~ManagedTexMap();
};
// Sorted by strcmp on the key, because find_texture_rec inserts at the lower bound. key_index
// holds the same key pointers without owning them, so both must change together under the texmgr
// lock.
ManagedTexMap managed_tex_map;

// Hash index over the map's keys, so a lookup costs one probe instead of a binary search's string
// compares; open addressing with linear probing, kept at most three quarters full.
class KeyIndex
{
public:
  // Eight bytes a step; len is the key's length.
  static uint32_t hash(const char *s, size_t len)
  {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ len;
    for (; len >= 8; s += 8, len -= 8)
    {
      uint64_t w;
      memcpy(&w, s, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    // The last 0 to 7 bytes go into a zeroed word, so the unused bytes are the same on every call
    // and equal names hash equally.
    uint64_t w = 0;
    memcpy(&w, s, len);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return uint32_t(h);
  }
  static uint32_t hash(const char *s) { return hash(s, strlen(s)); }
  int find(const char *key, size_t len) const
  {
    // With no slots, mask() would wrap to the largest size_t and the probe would read outside the
    // vector.
    if (slots.empty())
      return -1;
    uint32_t h = hash(key, len);
    // The walk ends because the load limit in insert leaves free slots in the table. len has to
    // equal strlen(key), since stored hashes are taken over the whole string.
    for (size_t i = h & mask();; i = (i + 1) & mask())
    {
      const Slot &sl = slots[i];
      if (!sl.key)
        return -1;
      if (sl.hash == h && strcmp(sl.key, key) == 0)
        return sl.idx;
    }
  }
  void insert(const char *key, int idx)
  {
    // An empty table grows to 16 slots on the first insert. With 16 slots, the 12th entry still
    // fits (12 * 4 = 48, not above 48), while the 13th gives 52 and doubles the table to 32.
    // Duplicates are not looked for here; find_texture_rec inserts after a failed lookup.
    if ((used + 1) * 4 > slots.size() * 3)
      grow();
    put(Slot{key, idx, hash(key)});
    used++;
  }
  // Drops the slot of this very entry (its key pointer and record), never another one that compares
  // equal, so the index can never keep a key that the map has freed.
  void erase(const char *key, int idx)
  {
    if (slots.empty())
      return;
    uint32_t h = hash(key);
    size_t i = h & mask();
    for (; slots[i].key; i = (i + 1) & mask())
      if (slots[i].key == key && slots[i].idx == idx)
        break;
    if (!slots[i].key)
      return;
    // Backward shift: later members of the probe run move up so no lookup stops early.
    for (size_t j = (i + 1) & mask(); slots[j].key; j = (j + 1) & mask())
    {
      // An entry may fill the hole at i unless its home lies after i on the way to j, where a
      // probe would no longer reach it. With i = 6 and j = 7, home 5 moves to 6 and home 7 stays.
      // The second form covers wrap-around: in 16 slots with i = 15 and j = 0, home 15 moves and
      // home 0 stays.
      size_t home = slots[j].hash & mask();
      bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!between)
      {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot{};
    used--;
  }
  void rebuild(const std::vector<MapEntry> &map)
  {
    // Sizing by four thirds keeps the load limit without growing on the way: 12 entries ask for 17
    // and get 32 slots. Old slots are dropped unread, so this also works when their key pointers
    // are already stale.
    slots.assign(std::max<size_t>(16, ceil_pow2(map.size() * 4 / 3 + 1)), Slot{});
    used = 0;
    for (const MapEntry &e : map)
    {
      put(Slot{e.key, e.idx, hash(e.key)});
      used++;
    }
  }
  void clear()
  {
    slots.clear();
    used = 0;
  }

private:
  // A null key marks a free slot. The hash is stored so that growing and shifting need not read
  // the key text again.
  struct Slot
  {
    const char *key = nullptr;
    int idx = -1;
    uint32_t hash = 0;
  };
  std::vector<Slot> slots;
  size_t used = 0;

  // Works as a modulo because each table size set here is a power of two.
  size_t mask() const { return slots.size() - 1; }
  static size_t ceil_pow2(size_t n)
  {
    size_t p = 1;
    while (p < n)
      p <<= 1;
    return p;
  }
  void put(const Slot &s)
  {
    size_t i = s.hash & mask();
    while (slots[i].key)
      i = (i + 1) & mask();
    slots[i] = s;
  }
  void grow()
  {
    // Entries are placed again by their stored hash, since a new mask gives them new home slots.
    // used stays as it is: put does not count.
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    for (const Slot &s : old)
      if (s.key)
        put(s);
  }
} key_index;

// One allocation that holds the record names and map keys gathered by pack_managed_tex_list.
// Strings inside it are released with the block, not one by one; names added later live on the
// heap until the next packing.
struct StrTableStorage
{
  char *data = nullptr;
  uint32_t size = 0;
} str_table;

struct MipBiasRule
{
  // Kept as a pointer without a copy, so the text has to outlive the rule.
  const char *pattern; // the caller's text
  float bias;
};
std::vector<MipBiasRule> mip_bias_rules; // newest first

TexTagInfo textag_info[TEXTAG__COUNT];

// State of the nested tag scopes of one thread: each begin pushes the mask it found and each end
// restores it. Records looked up on other threads are not affected.
struct TexTagCtx
{
  uint32_t curMask = 0;
  uint32_t scopeMaskStackDepth = 0;
  uint32_t scopeMaskStack[TEXTAG__COUNT] = {};
};
thread_local TexTagCtx textag_ctx;
// Counts the holds of the current thread, which lets a release without a matching hold do nothing
// and lets release_all_texmgr_locks unwind nested ones.
thread_local int texmgr_critsec_lock_count = 0;

WinCritSec &crit_sec()
{
  static WinCritSec cs;
  return cs;
}

void free_str(const char *s)
{
  // A pointer into the packed block is not an allocation of its own, so passing it to the heap
  // would corrupt it.
  if (s && !texmgr_internal::in_packed_block(s))
    strmem->free(const_cast<char *>(s));
}

ManagedTexMap::~ManagedTexMap()
{
  // Runs at exit while str_table is still readable, as that struct has no destructor; free_str can
  // therefore still tell packed keys from heap ones.
  for (MapEntry &e : *this)
    free_str(e.key);
}

void default_process_hq_part_combined(dezo::Header &hdr, int levels)
{
  // Raises the skip to at least levels and caps it at 15: a header with 2 and levels of 16 ends at
  // 15, while 5 with levels of 3 stays 5.
  int v = std::max(int(hdr.lqSkip), levels);
  hdr.lqSkip = unsigned(v > 15 ? 15 : v);
}

bool always_release(BaseTexture *) { return true; }
const char *no_mip_bias_group(const char *) { return nullptr; }
int lq_skip_levels(int) { return 16; }

// Key of a name: the base before the '?', simplified and lower-cased, into buf (key_buf when it fits,
// else heap). False when the suffix does not decode. texq (when -1) takes the suffix's mark.
struct KeyBuf
{
  // Takes names of up to 255 characters plus the terminator without an allocation.
  char local[256];
  std::vector<char> heap;
  char *p = local;
  size_t len = 0;
};
bool make_key(const char *name, KeyBuf &buf, int *texq)
{
  const char *q = strrchr(name, '?');
  size_t len = q ? size_t(q - name) : strlen(name);
  if (q)
  {
    TextureMetaData tmd;
    if (!tmd.decodeData(name, false))
      return false;
    // A quality the caller has already chosen wins over the suffix. If the suffix carries both
    // marks, the high one counts.
    if (texq && *texq == -1 && (tmd.highHalf || tmd.lowHalf))
      *texq = tmd.highHalf ? 1 : 0;
  }
  if (len >= sizeof(buf.local))
  {
    buf.heap.resize(len + 1);
    buf.p = buf.heap.data();
  }
  // Most names need nothing of the file-name simplification but slashes for back slashes: copy them
  // so, and leave every name it could change otherwise (blanks, quotes, schemes, doubled
  // separators, dot segments) to it.
  enum : uint8_t
  {
    PLAIN,
    SEP,
    DOT,
    SPECIAL
  };
  static constexpr std::array<uint8_t, 256> CLS = [] {
    std::array<uint8_t, 256> t{};
    t[uint8_t('/')] = t[uint8_t('\\')] = SEP;
    t[uint8_t('.')] = DOT;
    for (char x : {':', '"', '\t', '\r', '\n'})
      t[uint8_t(x)] = SPECIAL;
    return t;
  }();
  // Decides whether the cheap copy is enough. For example, "Textures\Wall" is copied as
  // "Textures/Wall" and lower-cased below to "textures/wall", while "a//b" and "./a" go to
  // vd_simplify_fname_c. An empty base takes the slow way too.
  bool plain = len > 0 && name[0] != '\\' && name[0] != ' ' && name[len - 1] != ' ';
  char *out = buf.p;
  const unsigned char *in = (const unsigned char *)name;
  bool prevSep = true; // a dot at the start counts as a dot segment
  for (size_t i = 0; plain && i < len; i++)
  {
    unsigned char c = in[i];
    uint8_t k = CLS[c];
    if (k != PLAIN)
    {
      // A dot matters just after a separator or at the start, where it may begin a dot segment;
      // the dot in "wall.dds" is copied like a letter.
      if (k == SPECIAL || (prevSep && (k == SEP || k == DOT)))
      {
        plain = false;
        break;
      }
      if (k == SEP)
        c = '/';
    }
    out[i] = char(c);
    prevSep = k == SEP;
  }
  if (!plain)
  {
    // The loop may have stopped halfway with part of the output written, so the name is copied
    // again from its start.
    memcpy(buf.p, name, len);
    buf.p[len] = 0;
    vd_simplify_fname_c(buf.p);
    buf.len = strlen(buf.p);
  }
  else
  {
    buf.p[len] = 0;
    buf.len = len;
  }
  vd_strlwr(buf.p);
  return true;
}

int map_find(const char *key, size_t len) { return key_index.find(key, len); }

// A new record at the end of the table; -1 when the table may not grow.
int append_record()
{
  using namespace texmgr_internal;
  ManagedTexList &l = managed_tex_list;
  const int n = l.count();
  if (n >= MAX_RECORDS)
    return -1;
  if (n == l.cap)
  {
    // Growing may move the array, and in multithreaded mode other threads read records without
    // holding the texmgr lock. The separate code -2 lets find_texture_rec report a full fixed
    // table apart from the overall limit.
    if (mt_enabled)
      return -2;
    // Grows in steps of 32 records up to MAX_RECORDS, so most additions cause no reallocation.
    int want = std::max(n + 1, l.cap + 32);
    want = std::min(want, MAX_RECORDS);
    void *p = midmem->realloc(l.data, size_t(want) * sizeof(ManagedD3dResRec));
    l.data = (ManagedD3dResRec *)p;
    l.cap = want;
  }
  ManagedD3dResRec &r = l.data[n];
  memset((void *)&r, 0, sizeof(r));
  r.ldLev = -1;
  r.nextFree = -1;
  // The count is raised last and with release order, so a thread that reads it with acquire order
  // and sees the new record also sees its initial values.
  l.cnt.store(n + 1, std::memory_order_release);
  return n;
}


// Takes the texmgr lock and the record of the name, made when missing; -1 (lock released) when the
// name is refused or its record is still waiting for its last release.
static int lock_rec_for_adding(const char *name, int *texq)
{
  using namespace texmgr_internal;
  // On success the lock stays held and the caller has to release it; that keeps the record from
  // being freed before it is filled in.
  acquire_texmgr_lock();
  int idx = find_texture_rec(name, true, texq);
  if (idx < 0)
  {
    release_texmgr_lock();
    return -1;
  }
  if (managed_tex_list[idx].removed)
  {
    release_texmgr_lock();
    VES_FATAL("adding texture %s that wasnt properly removed", name);
    return -1;
  }
  return idx;
}

// Registration of a resource made elsewhere; textures get the mip bias rules.
int register_res(const char *name, D3dResource *res)
{
  using namespace texmgr_internal;
  int texq = -1;
  int idx = lock_rec_for_adding(name, &texq);
  if (idx < 0)
    return BAD_TEXTUREID;
  ManagedD3dResRec &r = managed_tex_list[idx];
  // An occupied record keeps its owner: the new resource is not attached, yet the id of the
  // existing record is still returned below.
  if (r.factory || r.res())
    logerr("add_managed_texture_basetex: <%s> texture id already used", name);
  else
  {
    // The pointer and its load state change as one step for rec_loaded, which reads them under the
    // same spinlock.
    rec_lock.lock();
    r.setRes(res);
    r.ldLev = 1;
    r.ldPending = 0;
    rec_lock.unlock();
    if (res && res->restype() < RES3D_SBUF)
      apply_mip_bias_rules(static_cast<BaseTexture *>(res), r.name);
  }
  release_texmgr_lock();
  return idx_to_texid(idx, texq);
}
} // namespace

namespace texmgr_internal
{
ManagedTexList managed_tex_list;
// Head of the list of freed records, chained through nextFree; -1 ends it.
int first_free = -1;
OSSpinlock rec_lock;
TextureFactory *default_tex_mgr_factory = nullptr;
float default_mip_bias = 0.f;

int mt_enabled = 0;
int max_allowed_q = 1;
int def_texq = 1;
bool auto_add_tex_on_get_id = false;
bool disable_add_warning = false;
bool dbg_texq_only_stubs = false;
void (*hook_on_get_texture_id)(int id) = nullptr;
bool (*should_release_tex)(BaseTexture *t) = &always_release;
const char *(*get_mip_bias_group_for_pack)(const char *pack_path) = &no_mip_bias_group;
int (*get_lq_skip_levels_for_qid)(int qid) = &lq_skip_levels;
void (*process_hq_part_combined)(dezo::Header &hdr, int levels) = &default_process_hq_part_combined;
bool texq_load_disabled = false;
bool texq_load_on_demand = false;
int dbg_texq_load_sleep_ms = 0;
int reload_jobmgr_id = -1;
void (*stop_bkg_tex_loading)(int sleep_quant) = nullptr;
bool (*can_load_hq_part)(int id) = nullptr;

ManagedTexList::~ManagedTexList()
{
  for (int i = 0, n = count(); i < n; i++)
    free_str(data[i].name);
  midmem->free(data);
  data = nullptr;
  cnt = 0;
}

bool in_packed_block(const char *p) { return str_table.data && p >= str_table.data && p < str_table.data + str_table.size; }

// Builds the public id. The readers below split it with id >> 1 and id & 1, so record 5 with
// quality 1 is id 11, and 11 gives back 5 and 1. A quality of -1 means def_texq.
int idx_to_texid(int idx, int texq)
{
  if (texq == -1)
    texq = def_texq;
  if (!(texq >= 0 && texq < TEXID_QSUM))
  {
    VES_ASSERT(texq >= 0 && texq < TEXID_QSUM);
    return BAD_TEXTUREID;
  }
  return idx < 0 ? BAD_TEXTUREID : idx * TEXID_QSUM + texq;
}

void acquire_texmgr_lock()
{
  // In single-threaded mode there is no real lock, just a check that the main thread is calling.
  if (!mt_enabled)
  {
    VES_ASSERTF(is_main_thread(), "enable_tex_mgr_mt() was not called, but trying to acquire_texmgr_lock() from non-main thread");
    return;
  }
  crit_sec().lock();
  texmgr_critsec_lock_count++;
}

void release_texmgr_lock()
{
  // Looking at the count as well as the mode covers a lock taken before multithreaded mode was
  // switched on: nothing was locked then, so nothing may be unlocked now.
  if (!mt_enabled || texmgr_critsec_lock_count <= 0)
    return;
  texmgr_critsec_lock_count--;
  crit_sec().unlock();
}

void release_all_texmgr_locks()
{
  while (texmgr_critsec_lock_count > 0)
  {
    texmgr_critsec_lock_count--;
    crit_sec().unlock();
  }
}

// Returns the record index of a name, or -1. The texmgr lock must be held, since adding changes
// the free list, the map and the hash index. Spellings that normalise to the same key share one
// record, whatever their suffixes.
int find_texture_rec(const char *name, bool add, int *texq)
{
  if (!name || !*name)
    return -1;
  KeyBuf key;
  if (!make_key(name, key, texq))
    return -1; // its own error is logged; such a name gets no record
  int idx = map_find(key.p, key.len);
  if (idx >= 0 || !add)
    return idx;

  ManagedTexList &l = managed_tex_list;
  if (first_free >= 0)
  {
    idx = first_free;
    first_free = l[idx].nextFree;
  }
  else
  {
    idx = append_record();
    if (idx == -2)
    {
      // The capacity is read while the lock still protects it. The lock is then dropped for the
      // fatal report and taken again, because the caller will release it once more.
      int cap = l.capacity();
      release_texmgr_lock();
      VES_FATAL("exceeded texmgr limit for mt mode: %d", cap);
      acquire_texmgr_lock();
      return -1;
    }
    if (idx < 0)
    {
      logerr("texmgr: all %d managed texture records are taken, <%s> is refused", MAX_RECORDS, name);
      return -1;
    }
  }
  ManagedD3dResRec &r = l[idx];
  // A reused record still carries values from its former life, so each of these fields is set
  // again. The spinlock keeps checks on other threads from seeing a half-reset record.
  rec_lock.lock();
  r.setName(name);
  r.factory = nullptr;
  r.setRes(nullptr);
  r.qRefCount[0] = r.qRefCount[1] = 0;
  r.refCount = 0;
  r.tagMask = 0;
  r.removed = 0;
  r.loadPrio = 0; // a reused record starts as a new one would
  r.btUsage = 0;
  r.ldPending = 0;
  r.ldLev = -1;
  r.nextFree = -1;
  r.factoryGone = 0;
  rec_lock.unlock();

  // The lookup above proved the key absent, so this is the position that keeps the order.
  auto it = std::lower_bound(managed_tex_map.begin(), managed_tex_map.end(), key.p,
    [](const MapEntry &e, const char *k) { return strcmp(e.key, k) < 0; });
  it = managed_tex_map.insert(it, MapEntry{str_dup(key.p, strmem), idx});
  // The index must get the map's own pointer: key.p dies with this call, and erase matches by
  // pointer.
  key_index.insert(it->key, idx);
  return idx;
}

void remove_from_managed_tex_map(int idx)
{
  VES_ASSERT_RETURN(idx != BAD_TEXTUREID);
  // The map is ordered by key, not by record, hence the linear search.
  for (size_t i = 0; i < managed_tex_map.size(); i++)
    if (managed_tex_map[i].idx == idx)
    {
      // Must come before the key is freed, because erase hashes its text to find the slot.
      key_index.erase(managed_tex_map[i].key, idx);
      free_str(managed_tex_map[i].key);
      managed_tex_map.erase(managed_tex_map.begin() + ptrdiff_t(i));
      for (size_t j = i; j < managed_tex_map.size(); j++)
        VES_ASSERT(managed_tex_map[j].idx != idx);
      return;
    }
  VES_ASSERT(idx >= 0 && !"no map entry");
}

void add_mip_bias_rule(const char *substring, float bias)
{
  // An empty pattern sets the bias for names that no rule matches.
  if (!substring || !*substring)
  {
    default_mip_bias = bias;
    return;
  }
  // A rule with the same text is replaced, and the new one goes to the front, where it takes
  // precedence over older patterns.
  mip_bias_rules.erase(std::remove_if(mip_bias_rules.begin(), mip_bias_rules.end(),
                         [&](const MipBiasRule &r) { return strcmp(r.pattern, substring) == 0; }),
    mip_bias_rules.end());
  mip_bias_rules.insert(mip_bias_rules.begin(), MipBiasRule{substring, bias});
}

void apply_mip_bias_rules(BaseTexture *t, const char *name)
{
  if (!t || !name || !*name)
    return;
  // The first matching rule replaces the default instead of adding to it. A lodBias of 500 in the
  // suffix counts as 0.5, so with a matching rule of -1 the result is -0.5 whatever the default
  // is.
  float bias = default_mip_bias;
  for (const MipBiasRule &r : mip_bias_rules)
    if (strstr(name, r.pattern))
    {
      bias = r.bias;
      break;
    }
  TextureMetaData tmd;
  tmd.decodeData(name, false);
  t->texlod(float(tmd.lodBias) * 0.001f + bias);
}

void mark_texture_rec(int idx)
{
  uint32_t mask = textag_ctx.curMask;
  if (!mask)
    return;
  VES_ASSERTF_RETURN(idx >= 0 && idx < managed_tex_list.count(), , "idx=%d managed_tex_list=%d", idx, managed_tex_list.count());
  ManagedD3dResRec &r = managed_tex_list[idx];
  // Only tags the record lacks are counted, so repeated lookups do not inflate texCnt. With mask 6
  // and tagMask 2, just tag 2 is counted and tagMask becomes 6.
  for (int t = 0; t < TEXTAG__COUNT; t++)
    if ((mask & (1u << t)) && !(r.tagMask & (1u << t)))
      std::atomic_ref<uint32_t>(textag_info[t].texCnt).fetch_add(1);
  r.tagMask |= mask;
}

void mark_texture_rec_updated(int idx, int new_ld_lev)
{
  VES_ASSERTF_RETURN(idx >= 0 && idx < managed_tex_list.count(), , "idx=%d managed_tex_list=%d", idx, managed_tex_list.count());
  ManagedD3dResRec &r = managed_tex_list[idx];
  // A nameless record goes on even at an unchanged level, because its tags still have to be taken
  // off the counts.
  if (new_ld_lev == r.ldLev && r.name)
  {
    if (new_ld_lev >= 0)
      r.ldPending = 0;
    return;
  }
  // Runs before ldLev is overwritten, as it compares the two levels. A rise from -1 to 1 bumps
  // loadGen of each tag on the record; a drop on a named record changes no tag data.
  for (int t = 0; t < TEXTAG__COUNT; t++)
  {
    if (!(r.tagMask & (1u << t)))
      continue;
    if (new_ld_lev > r.ldLev)
      std::atomic_ref<uint32_t>(textag_info[t].loadGen).fetch_add(1);
    else if (!r.name)
    {
      r.tagMask &= ~(1u << t);
      std::atomic_ref<uint32_t>(textag_info[t].texCnt).fetch_sub(1);
    }
  }
  r.ldLev = int16_t(new_ld_lev);
  if (new_ld_lev >= 0)
    r.ldPending = 0;
}

int quality_on_take(const ManagedD3dResRec &r, int texq)
{
  // An existing high-quality reference keeps the texture high even when this request is for low,
  // within max_allowed_q.
  int q = texq == 1 || r.halfRefs(1) > 0 ? 1 : 0;
  return std::min(q, max_allowed_q);
}

int quality_on_drop(const ManagedD3dResRec &r)
{
  // The best quality that is still referenced wins; -1 means no references are left and nothing
  // needs to stay loaded.
  if (r.halfRefs(1) > 0)
    return std::min(1, max_allowed_q);
  if (r.halfRefs(0) > 0)
    return std::min(0, max_allowed_q);
  return -1;
}

int map_count() { return int(managed_tex_map.size()); }
// i is a position in the sorted map, not a record index. It is not range-checked, and an insert or
// removal can shift it.
const char *map_key(int i) { return managed_tex_map[size_t(i)].key; }
int map_index(int i) { return managed_tex_map[size_t(i)].idx; }

void reset_for_tests()
{
  // Comes first, while the hold count of this thread is still in use; mt_enabled is cleared
  // further down.
  release_all_texmgr_locks();
  for (MapEntry &e : managed_tex_map)
    free_str(e.key);
  managed_tex_map.clear();
  key_index.clear();
  for (int i = 0, n = managed_tex_list.count(); i < n; i++)
    free_str(managed_tex_list[i].name);
  managed_tex_list.cnt = 0;
  midmem->free(managed_tex_list.data);
  managed_tex_list.data = nullptr;
  managed_tex_list.cap = 0;
  // Freed after the keys and names, because free_str needs the block's bounds to skip the strings
  // inside it.
  if (str_table.data)
    strmem->free(str_table.data);
  str_table = StrTableStorage();
  first_free = -1;
  mip_bias_rules.clear();
  default_mip_bias = 0.f;
  default_tex_mgr_factory = nullptr;
  memset(textag_info, 0, sizeof(textag_info));
  textag_ctx = TexTagCtx();
  mt_enabled = 0;
  max_allowed_q = 1;
  def_texq = 1;
  auto_add_tex_on_get_id = false;
  disable_add_warning = false;
  dbg_texq_only_stubs = false;
  hook_on_get_texture_id = nullptr;
  should_release_tex = &always_release;
}
} // namespace texmgr_internal

using namespace texmgr_internal;

void ManagedD3dResRec::setName(const char *n)
{
  const char *old = name;
  if (!n || !*n)
    name = nullptr;
  else if (in_packed_block(n))
    name = n;
  else
    name = str_dup(n, strmem);
  // The old string goes last, so n may point into the current name.
  free_str(old);
}

int add_managed_texture(const char *name, TextureFactory *factory, int texq)
{
  int idx = lock_rec_for_adding(name, &texq);
  if (idx < 0)
    return BAD_TEXTUREID;
  ManagedD3dResRec &r = managed_tex_list[idx];
  TextureFactory *f = factory ? factory : default_tex_mgr_factory;
  // The first factory stays. A later call with a different one just logs, unless warnings are off,
  // and still gets the id of the record.
  if (!r.factory && !r.res())
  {
    r.factory = f;
    r.factoryGone = f ? 0 : r.factoryGone;
  }
  else if (f != r.factory && !disable_add_warning)
    logerr("%s(%s), texId=%d: factory already set (%p, %p)", "add_managed_texture", name, idx, (void *)r.factory, (void *)f);
  release_texmgr_lock();
  return idx_to_texid(idx, texq);
}

int register_managed_tex(const char *name, BaseTexture *tex) { return register_res(name, tex); }
int register_managed_res(const char *name, D3dResource *res) { return register_res(name, res); }

int get_managed_res_id(const char *name, int texq)
{
  acquire_texmgr_lock();
  int idx = find_texture_rec(name, auto_add_tex_on_get_id, &texq);
  if (idx < 0)
  {
    release_texmgr_lock();
    return BAD_TEXTUREID;
  }
  ManagedD3dResRec &r = managed_tex_list[idx];
  if (auto_add_tex_on_get_id && !r.factory && !r.res())
    r.factory = default_tex_mgr_factory;
  // Ties the lookup to the tag scopes open on this thread.
  mark_texture_rec(idx);
  release_texmgr_lock();
  int id = idx_to_texid(idx, texq);
  // Called after the lock is released, so the hook does not run inside the texmgr lock.
  if (hook_on_get_texture_id)
    hook_on_get_texture_id(id);
  return id;
}

// The pointer belongs to the record: renaming the record or packing the list may free the text
// behind it.
const char *get_managed_res_name(int id)
{
  int idx = id >> 1;
  if (id < 0 || idx >= managed_tex_list.count())
    return nullptr;
  ManagedD3dResRec &r = managed_tex_list[idx];
  return r.name && !r.removed ? r.name : nullptr;
}

int get_managed_texture_quality(int id) { return id < 0 ? -1 : id & 1; }

int get_managed_texture_id(int id, int texq)
{
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return BAD_TEXTUREID;
  // Same record at another quality: id 10 with texq 1 becomes 11.
  return idx_to_texid(id >> 1, texq);
}

bool set_managed_texture_load_priority(int id, int prio)
{
  int idx = id >> 1;
  if (id < 0 || idx >= managed_tex_list.count())
    return false;
  ManagedD3dResRec &r = managed_tex_list[idx];
  if (!r.factory || prio == r.loadPrio)
    return false;
  // The factory decides first, and the priority is stored when it accepts. An unchanged priority
  // also returns false, without asking it.
  bool ok = r.factory->setTextureLoadPriority(id, prio);
  if (ok)
    r.loadPrio = int16_t(prio);
  return ok;
}

int get_managed_texture_load_priority(int id)
{
  int idx = id >> 1;
  if (id < 0 || idx >= managed_tex_list.count())
    return 0;
  return managed_tex_list[idx].loadPrio;
}

namespace
{
// Under rec_lock.
bool rec_loaded(int idx, bool fully)
{
  ManagedD3dResRec &r = managed_tex_list[idx];
  // Full quality is demanded only when it is allowed: with max_allowed_q at 0, level 0 already
  // counts as fully loaded.
  int want = max_allowed_q ? (fully ? 1 : 0) : 0;
  D3dResource *res = r.res();
  if (!res)
    return false;
  if (res->restype() >= RES3D_SBUF)
    return r.ldLev >= want;
  if (r.ldLev < 0)
    return false;
  // The driver object may have lost its contents while the record still claims a level. The record
  // is corrected here, so this check can write and needs the spinlock.
  if (static_cast<BaseTexture *>(res)->getCurQualityLevel() < 0)
  {
    r.ldLev = -1;
    return false;
  }
  return r.ldLev >= want;
}
} // namespace

bool check_managed_texture_loaded(int id, bool fully_loaded)
{
  if (dbg_texq_only_stubs)
    return true;
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return false;
  OSSpinlockScopedLock g(rec_lock);
  return rec_loaded(id >> 1, fully_loaded);
}

bool check_all_managed_textures_loaded(const int *ids, int count, bool fully_loaded, bool skip_unreferenced)
{
  if (dbg_texq_only_stubs)
    return true;
  OSSpinlockScopedLock g(rec_lock);
  for (int i = 0; i < count; i++)
  {
    int id = ids[i];
    if (id < 0 || (id >> 1) >= managed_tex_list.count())
    {
      // Skipping forgives negative ids, which refer to nothing; an id past the end of the table
      // still fails the whole check.
      if (skip_unreferenced && id < 0)
        continue;
      return false;
    }
    if (skip_unreferenced && managed_tex_list[id >> 1].refs() == 0)
      continue;
    if (!rec_loaded(id >> 1, fully_loaded))
      return false;
  }
  return true;
}

void set_default_tex_factory(TextureFactory *f)
{
  TextureFactory *old = default_tex_mgr_factory;
  // Switched before either factory is notified, so a callback that asks for the default already
  // sees the new one.
  default_tex_mgr_factory = f;
  if (old)
    old->texFactoryActiveChanged(false);
  if (f)
    f->texFactoryActiveChanged(true);
}

TextureFactory *get_default_tex_factory() { return default_tex_mgr_factory; }

void TextureFactory::onTexFactoryDeleted(TextureFactory *f)
{
  if (!f || !managed_tex_list.count() || managed_tex_map.empty())
    return;
  if (default_tex_mgr_factory == f)
    default_tex_mgr_factory = nullptr;
  // The weak symbol has a null address when no driver is linked, so the address is tested before
  // the call.
  const bool driver = d3d::is_inited && d3d::is_inited();
  acquire_texmgr_lock();
  for (int idx = 0, n = managed_tex_list.count(); idx < n; idx++)
  {
    ManagedD3dResRec &r = managed_tex_list[idx];
    if (r.factory != f || !r.name)
      continue;
    D3dResource *res = r.res();
    // No record may reach the factory again: without it an acquire reports the missing factory.
    r.factory = nullptr;
    r.factoryGone = 1;
    // Without a resource there is nothing to release: the record keeps its name and map entry and
    // can take a new factory later.
    if (!res)
      continue;
    if (!driver)
    {
      // With no driver the resource can no longer be used, so the pointer and all counts are
      // dropped without touching it, and the record can be freed below.
      r.setRes(nullptr);
      std::atomic_ref<int>(r.refCount).store(0);
      std::atomic_ref<int>(r.qRefCount[0]).store(0);
      std::atomic_ref<int>(r.qRefCount[1]).store(0);
    }
    else if (r.refs() == 0)
    {
      // An unreferenced resource goes back to the factory while it can still be called; one that
      // is not a texture is passed as null.
      f->releaseTexture(res->restype() < RES3D_SBUF ? static_cast<BaseTexture *>(res) : nullptr, idx * TEXID_QSUM);
      r.setRes(nullptr);
    }
    unregister_managed_res(idx * TEXID_QSUM); // frees the record, or marks it while referenced
  }
  release_texmgr_lock();
}

void reset_anisotropy()
{
  OSSpinlockScopedLock g(rec_lock);
  for (int i = 0, n = managed_tex_list.count(); i < n; i++)
  {
    ManagedD3dResRec &r = managed_tex_list[i];
    D3dResource *res = r.res();
    if (!r.name || !res || res->restype() >= RES3D_SBUF)
      continue;
    TextureMetaData tmd;
    tmd.decodeData(r.name, false);
    static_cast<BaseTexture *>(res)->setAnisotropy(tex_meta_anisotropy(tmd, vgs_tex_anisotropy));
  }
}

void set_add_lod_bias(float bias, const char *name_substring)
{
  // The rule is stored first, then each live texture is evaluated anew. The bias is set as an
  // absolute value, so repeated calls do not add up.
  add_mip_bias_rule(name_substring, bias);
  OSSpinlockScopedLock g(rec_lock);
  for (int i = 0, n = managed_tex_list.count(); i < n; i++)
  {
    ManagedD3dResRec &r = managed_tex_list[i];
    D3dResource *res = r.res();
    if (r.name && res && res->restype() < RES3D_SBUF)
      apply_mip_bias_rules(static_cast<BaseTexture *>(res), r.name);
  }
}

void pack_managed_tex_list()
{
  acquire_texmgr_lock();
  VES_ASSERT(texmgr_internal::managed_tex_list.count());
  // Must count the same strings that are moved below, terminators included: "a.dds" and "b" need 6
  // + 2 = 8 bytes.
  size_t total = 0;
  const int n = managed_tex_list.count();
  for (int i = 0; i < n; i++)
    if (managed_tex_list[i].name)
      total += strlen(managed_tex_list[i].name) + 1;
  for (const MapEntry &e : managed_tex_map)
    total += strlen(e.key) + 1;

  // A copy of the old bounds tells strings from the previous packing apart from heap strings. The
  // old block has to live until the last of them is copied out.
  StrTableStorage old = str_table;
  char *data = total ? (char *)strmem->alloc(total) : nullptr;
  char *m = data;
  auto move = [&](const char *&slot) {
    size_t len = strlen(slot) + 1;
    memcpy(m, slot, len);
    if (!(old.data && slot >= old.data && slot < old.data + old.size))
      strmem->free(const_cast<char *>(slot));
    slot = m;
    m += len;
  };
  for (int i = 0; i < n; i++)
    if (managed_tex_list[i].name)
      move(managed_tex_list[i].name);
  for (MapEntry &e : managed_tex_map)
    move(e.key);
  VES_ASSERT(m == (data + total));
  // The slots still point at the old key texts, so the index is rebuilt before the lock is
  // released and lookups resume.
  key_index.rebuild(managed_tex_map);
  str_table.data = data;
  str_table.size = uint32_t(total);
  if (old.data)
    strmem->free(old.data);
  release_texmgr_lock();
}

void dump_texture_usage(bool skip_free)
{
  debug("======= texture dump start ========");
  int used = 0, freeCnt = 0, fail = 0;
  {
    OSSpinlockScopedLock g(rec_lock);
    for (int i = 0, n = managed_tex_list.count(); i < n; i++)
    {
      ManagedD3dResRec &r = managed_tex_list[i];
      // FREE is a nameless record with no references and no factory; a nameless one that still has
      // either is a FAIL. skip_free hides FREE lines, but the totals include them.
      const char *state = r.name ? "USED" : (r.refs() != 0 || r.factory) ? "FAIL" : "FREE";
      (r.name ? used : (r.refs() != 0 || r.factory) ? fail : freeCnt)++;
      if (skip_free && !r.name && !(r.refs() != 0 || r.factory))
        continue;
      debug("#%03d: [%s] Ref=%03d, Ptr=%p, Factory=%p, Name=%s", i, state, r.refs(), (void *)r.res(), (void *)r.factory,
        r.name ? r.name : "");
    }
  }
  debug("=======");
  debug("Total: \n  Used: %d\n  Free: %d\n  Errors: %d", used, freeCnt, fail);
  debug("=======  texture dump end  ========");
}

void textag_mark_begin(int textag)
{
  VES_ASSERT_RETURN(textag >= 0 && textag < TEXTAG__COUNT);
  TexTagCtx *ctx = &textag_ctx;
  uint32_t m = 1u << textag;
  VES_ASSERTF(!(ctx->curMask & m), "textag=%d already begun, mask=%08X", textag, ctx->curMask);
  VES_ASSERTF_RETURN(ctx->scopeMaskStackDepth < TEXTAG__COUNT, , "too deep scopes (%d) for textag=%d", ctx->scopeMaskStackDepth,
    textag);
  // Beginning tag 2 and then tag 3 saves 0 and 4 while the mask goes to 4 and then 12; the next
  // end brings it back to 4.
  ctx->scopeMaskStack[ctx->scopeMaskStackDepth++] = ctx->curMask;
  ctx->curMask |= m;
}

void textag_mark_end()
{
  TexTagCtx *ctx = &textag_ctx;
  VES_ASSERTF_RETURN(ctx->scopeMaskStackDepth > 0, , "too many textag_mark_end() calls");
  ctx->curMask = ctx->scopeMaskStack[--ctx->scopeMaskStackDepth];
}

void textag_clear_tag(int textag)
{
  VES_ASSERT_RETURN(textag >= 0 && textag < TEXTAG__COUNT);
  uint32_t m = 1u << textag;
  acquire_texmgr_lock();
  for (int i = 0, n = managed_tex_list.count(); i < n; i++)
  {
    ManagedD3dResRec &r = managed_tex_list[i];
    if (r.name && (r.tagMask & m))
    {
      // Bit and count change together, as in mark_texture_rec, so texCnt keeps matching the tagged
      // records. An open scope may tag the record again on its next lookup.
      r.tagMask &= ~m;
      std::atomic_ref<uint32_t>(textag_info[textag].texCnt).fetch_sub(1);
    }
  }
  release_texmgr_lock();
}

const TexTagInfo &textag_get_info(int textag)
{
  // Static, so the reference returned for a bad tag stays valid after the call.
  static TexTagInfo none = {};
  VES_ASSERT_RETURN(textag >= 0 && textag < TEXTAG__COUNT, none);
  return textag_info[textag];
}

void textag_get_list(int textag, Tab<int> &ids, bool only_referenced)
{
  ids.clear();
  VES_ASSERT_RETURN(textag >= 0 && textag < TEXTAG__COUNT);
  // Used to reserve space and to stop the scan once that many ids are found. It is read before the
  // lock, so a record tagged in between may be left out.
  uint32_t want = std::atomic_ref<uint32_t>(textag_info[textag].texCnt).load();
  ids.reserve(int(want));
  uint32_t m = 1u << textag;
  acquire_texmgr_lock();
  for (int i = 0, n = managed_tex_list.count(); i < n && uint32_t(ids.size()) < want; i++)
  {
    ManagedD3dResRec &r = managed_tex_list[i];
    // The tag is kept per record, not per quality, so the ids are given at the default quality,
    // whichever one was asked for at marking.
    if (r.name && (r.tagMask & m) && (!only_referenced || r.refs() > 0))
      ids.push_back(idx_to_texid(i, def_texq));
  }
  release_texmgr_lock();
}
