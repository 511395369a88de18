/*
 * Stores each distinct string once in a single character block and hands out pointers into it, so
 * equal strings share one address while that block is in use. Lookups go through an index sorted
 * by hash, whose entries point into the same block. The built-in strings are pushed first into
 * every new pool, at offsets that must match the BSID constants. When the block is full, adding
 * returns null, and regather() has the scene compact or enlarge the storage.
 */
#include <veGUI/stringHashTable.h>
#include <veGUI/guiScene.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace vegui
{
static constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");

// For "ab" the steps are 97, then 97 * m + 97, then that times m plus 98, with m the multiplier
// and all modulo 2^32. The int8_t casts make the result the same whether plain char is signed or
// not.
uint32_t StringHashTable::hash(const char *s)
{
  // Bytes count as signed; the first one counts twice.
  uint32_t h = (uint32_t)(int32_t)(int8_t)s[0];
  for (const char *p = s; *p; p++)
    h = h * 0x7FF986A3u + (uint32_t)(int32_t)(int8_t)*p;
  return h;
}

StringHashTable::PoolBlock *StringHashTable::allocBlock(int pool_size)
{
  // Never smaller than the built-in strings, which every pool holds.
  uint32_t sz = ((uint32_t)(pool_size < BSID_END_ ? BSID_END_ : pool_size) + 7u) & ~7u;
  // The rounding above turns a request of 1001 into 1008; the 8 bytes added here are not counted
  // in poolSize.
  size_t bytes = sz + 8;
  PoolBlock *b = (PoolBlock *)uimem->alloc(bytes < sizeof(PoolBlock) ? sizeof(PoolBlock) : bytes);
  memset(b, 0, bytes);
  b->poolSize = sz;
  b->usedSize = 1; // byte 0 is the empty string
  return b;
}

void StringHashTable::freeBlock(PoolBlock *b)
{
  if (b)
    uimem->free(b);
}

void StringHashTable::bindBlock(PoolBlock *b)
{
  pool = b;
  strPoolStart = b->data;
  strPoolEnd = strPoolStart + b->poolSize;
}

StringHashTable::StringHashTable(ObjScene *owner, int pool_size) : entries(uimem), scene(owner)
{
  entries.reserve(1024);
  bindBlock(allocBlock(pool_size));
  pushPredefined();
}

StringHashTable::~StringHashTable() { freeBlock(pool); }

// Strings in the old block stay readable until the caller passes it to freeBlock(), so live ones
// can still be copied over. The index restarts with the built-ins alone, and every other string
// has to be added again.
StringHashTable::PoolBlock *StringHashTable::replacePool(int pool_size)
{
  PoolBlock *old = pool;
  bindBlock(allocBlock(pool_size));
  entries.clear();
  pushPredefined();
  return old;
}

const char *StringHashTable::intern(const char *s, bool &no_room)
{
  no_room = false;
  if (!s || !*s)
    return strPoolStart;
  if (isInPool(s))
    return s;

  uint32_t h = hash(s);
  // First entry whose hash is not below h (unsigned order).
  intptr_t lo = 0, hi = entries.size();
  // With hashes 3, 7, 7, 9 and a wanted 7 this ends at index 1, the first of the equal run.
  while (lo < hi)
  {
    intptr_t mid = (lo + hi) / 2;
    if (entries[mid].hash < h)
      lo = mid + 1;
    else
      hi = mid;
  }
  intptr_t at = lo;
  // Different strings can share a hash, so the whole run is compared. If none matches, at stands
  // just behind the run, where inserting keeps the index sorted.
  for (; at < entries.size() && entries[at].hash == h; at++)
    if (strcmp(entries[at].str, s) == 0)
      return entries[at].str;

  size_t len = strlen(s);
  // The sum includes the terminator and is taken in 64 bits so that it cannot wrap. With 1000 of
  // 1008 bytes used, 7 characters still fit and 8 do not.
  if ((uint64_t)pool->usedSize + len + 1 > pool->poolSize)
  {
    no_room = true;
    return nullptr;
  }
  char *dst = strPoolStart + pool->usedSize;
  memcpy(dst, s, len + 1);
  pool->usedSize += (uint32_t)len + 1;
  Entry e = {h, dst};
  entries.insert(at, 1, &e);
  return dst;
}

const char *StringHashTable::addStr(const char *s)
{
  bool no_room;
  return intern(s, no_room);
}

// Needs a freshly bound block and an empty index. Order and length fix the offsets: "*" sits at 1,
// "~" at 3, "0" at 5. Adding, removing or reordering a string means changing the BSID constants to
// match.
void StringHashTable::pushPredefined()
{
  // "*" goes in without a lookup so that every later lookup has an entry to start from.
  Entry e = {hash("*"), strPoolStart + pool->usedSize};
  memcpy(strPoolStart + pool->usedSize, "*", 2);
  pool->usedSize += 2;
  entries.push_back(e);
  VES_ASSERT(e.str == strPoolStart + BSID_ASTERISK);

#define VGUI_PUSH_BUILTIN(text, bsid) VES_VERIFY(addStr(text) == strPoolStart + bsid)
  VGUI_PUSH_BUILTIN("", BSID_EMPTY);
  VGUI_PUSH_BUILTIN("~", BSID_TILDA);
  VGUI_PUSH_BUILTIN("0", BSID_0);
  VGUI_PUSH_BUILTIN("1", BSID_1);
  VGUI_PUSH_BUILTIN("#", BSID_SHARP);
  VGUI_PUSH_BUILTIN("!#", BSID_NOTSHARP);
  VGUI_PUSH_BUILTIN("no", BSID_no);
  VGUI_PUSH_BUILTIN("yes", BSID_yes);
  VGUI_PUSH_BUILTIN("all", BSID_all);
  VGUI_PUSH_BUILTIN("none", BSID_none);
  VGUI_PUSH_BUILTIN("hide", BSID_hide);
  VGUI_PUSH_BUILTIN("auto", BSID_auto);
  VGUI_PUSH_BUILTIN("scroll", BSID_scroll);
  VGUI_PUSH_BUILTIN("hidden", BSID_hidden);
  VGUI_PUSH_BUILTIN("v-flow", BSID_v_flow);
  VGUI_PUSH_BUILTIN("h-flow", BSID_h_flow);
  VGUI_PUSH_BUILTIN("vertical", BSID_vertical);
  VGUI_PUSH_BUILTIN("horizontal", BSID_horizontal);
  VGUI_PUSH_BUILTIN("static", BSID_static);
  VGUI_PUSH_BUILTIN("table", BSID_table);
  VGUI_PUSH_BUILTIN("absolute", BSID_absolute);
  VGUI_PUSH_BUILTIN("relative", BSID_relative);
  VGUI_PUSH_BUILTIN("fixed", BSID_fixed);
  VGUI_PUSH_BUILTIN("root", BSID_root);
  VGUI_PUSH_BUILTIN("stretch", BSID_stretch);
  VGUI_PUSH_BUILTIN("expand", BSID_expand);
  VGUI_PUSH_BUILTIN("repeat", BSID_repeat);
  VGUI_PUSH_BUILTIN("no-repeat", BSID_no_repeat);
  VGUI_PUSH_BUILTIN("pw-w", BSID_pw_w);
  VGUI_PUSH_BUILTIN("ph-h", BSID_ph_h);
  VGUI_PUSH_BUILTIN("sw-w", BSID_sw_w);
  VGUI_PUSH_BUILTIN("sh-h", BSID_sh_h);
  VGUI_PUSH_BUILTIN("(sw-w)/2,(sh-h)/2", BSID_sw_w_d2_sh_h_d2);
  VGUI_PUSH_BUILTIN("(pw-w)/2,(ph-h)/2", BSID_pw_w_d2_ph_h_d2);
  VGUI_PUSH_BUILTIN("w/2,h/2", BSID_w_d2_h_d2);
  VGUI_PUSH_BUILTIN("tr", BSID_tr);
  VGUI_PUSH_BUILTIN("td", BSID_td);
  VGUI_PUSH_BUILTIN("reverse", BSID_reverse);
  VGUI_PUSH_BUILTIN("center", BSID_center);
  VGUI_PUSH_BUILTIN("top", BSID_top);
  VGUI_PUSH_BUILTIN("left", BSID_left);
  VGUI_PUSH_BUILTIN("bottom", BSID_bottom);
  VGUI_PUSH_BUILTIN("right", BSID_right);
  VGUI_PUSH_BUILTIN("repeat-x", BSID_repeat_x);
  VGUI_PUSH_BUILTIN("repeat-y", BSID_repeat_y);
  VGUI_PUSH_BUILTIN("aspect-ratio", BSID_aspect_ratio);
  VGUI_PUSH_BUILTIN("inside", BSID_inside);
  VGUI_PUSH_BUILTIN("part", BSID_part);
  VGUI_PUSH_BUILTIN("expand-svg", BSID_expand_svg);
  VGUI_PUSH_BUILTIN("repeat-svg", BSID_repeat_svg);
#undef VGUI_PUSH_BUILTIN
}

void StringHashTable::regather(int req_sz)
{
  logmessage(LOG_TAG_VGUI, "strTable mem shortage: poolSize=%d, usedSize=%d, reqSz=%d", (int)pool->poolSize,
    (int)pool->usedSize, req_sz);
  // The sizes are read anew after this call, so the error below reports the state after
  // compaction.
  scene->regatherStrTable(0);
  if (fits(req_sz))
    return;
  // Compaction was not enough: report it and grow, so the string is stored all the same.
  logerr("no mem to alloc str (sz=%d), poolSize=%d, usedSize=%d table.count=%d", req_sz, (int)pool->poolSize,
    (int)pool->usedSize, (int)entries.size());
  scene->regatherStrTable(req_sz);
}
} // namespace vegui
