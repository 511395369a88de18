#pragma once

#include <baseUtil/tab.h>
#include <stdint.h>

namespace vegui
{
class ObjScene;

// Byte offsets of the built-in strings from the start of every pool; pushPredefined lays them out in this order.
enum
{
  BSID_EMPTY = 0,
  BSID_ASTERISK = 1,
  BSID_TILDA = 3,
  BSID_0 = 5,
  BSID_1 = 7,
  BSID_SHARP = 9,
  BSID_NOTSHARP = 11,
  BSID_no = 14,
  BSID_yes = 17,
  BSID_all = 21,
  BSID_none = 25,
  BSID_hide = 30,
  BSID_auto = 35,
  BSID_scroll = 40,
  BSID_hidden = 47,
  BSID_v_flow = 54,
  BSID_h_flow = 61,
  BSID_vertical = 68,
  BSID_horizontal = 77,
  BSID_static = 88,
  BSID_table = 95,
  BSID_absolute = 101,
  BSID_relative = 110,
  BSID_fixed = 119,
  BSID_root = 125,
  BSID_stretch = 130,
  BSID_expand = 138,
  BSID_repeat = 145,
  BSID_no_repeat = 152,
  BSID_pw_w = 162,
  BSID_ph_h = 167,
  BSID_sw_w = 172,
  BSID_sh_h = 177,
  BSID_sw_w_d2_sh_h_d2 = 182,
  BSID_pw_w_d2_ph_h_d2 = 200,
  BSID_w_d2_h_d2 = 218,
  BSID_tr = 226,
  BSID_td = 229,
  BSID_reverse = 232,
  BSID_center = 240,
  BSID_top = 247,
  BSID_left = 251,
  BSID_bottom = 256,
  BSID_right = 263,
  BSID_repeat_x = 269,
  BSID_repeat_y = 278,
  BSID_aspect_ratio = 287,
  BSID_inside = 300,
  BSID_part = 307,
  BSID_expand_svg = 312,
  BSID_repeat_svg = 323,
  BSID_END_ = 334, // where the first other string goes
  BSID_COUNT_ = 51,
};

// Interning pool of one scene's property strings: equal texts share one pooled copy, so pooled strings
// compare by address. Strings are only appended; the scene rebuilds the pool when it is full.
class StringHashTable
{
public:
  struct Entry
  {
    uint32_t hash;
    const char *str;
  };
  struct PoolBlock
  {
    uint32_t poolSize; // bytes of the character area
    uint32_t usedSize;
    char data[8];      // the character area continues past the header
  };

  // Makes the table and a first block of pool_size bytes (rounded up to 8), then pushes the built-in strings.
  StringHashTable(ObjScene *owner, int pool_size);
  ~StringHashTable();
  StringHashTable(const StringHashTable &) = delete;
  StringHashTable &operator=(const StringHashTable &) = delete;

  // Pooled copy of s; "" and null give the empty string, a pointer inside the pool comes back as it is.
  // Null when the pool has no room.
  const char *addStr(const char *s);
  void pushPredefined();
  // A string of req_sz bytes (terminator included) does not fit: the scene rebuilds the pool.
  void regather(int req_sz);

  bool isInPool(const char *p) const { return p >= strPoolStart && p < strPoolEnd; }
  uint32_t poolSize() const { return pool->poolSize; }
  uint32_t usedSize() const { return pool->usedSize; }
  bool fits(int req_sz) const { return (uint64_t)pool->usedSize + (uint32_t)req_sz <= pool->poolSize; }

  // Rebuild support: a fresh block of pool_size bytes with the built-ins pushed; the old block is handed back
  // to the caller, which frees it with freeBlock once every holder has moved.
  PoolBlock *replacePool(int pool_size);
  static void freeBlock(PoolBlock *b);

  static uint32_t hash(const char *s);

  Tab<Entry> entries;
  PoolBlock *pool = nullptr;
  char *strPoolStart = nullptr;
  char *strPoolEnd = nullptr;
  ObjScene *scene = nullptr;

private:
  static PoolBlock *allocBlock(int pool_size);
  void bindBlock(PoolBlock *b);
  const char *intern(const char *s, bool &no_room);
};

inline const char *get_builtin_string(StringHashTable *table, int bsid) { return table->strPoolStart + bsid; }
} // namespace vegui
