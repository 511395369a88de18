// Hot-key registration: a text becomes combinations of the scene's key table and a group of their key ids.
#include "hotkeysInternal.h"
#include <veGUI/accessKey.h>
#include <veGUI/cssEntry.h>
#include <veGUI/guiScene.h>
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <memory/framemem.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace vegui
{
namespace
{
// Groups of key ids: the members of all groups one after another, and each group's end position.
struct VeGuiShortcutGroup
{
  Tab<int> ids{midmem};
  Tab<int> groupLen{midmem};

  // groupLen holds running totals, so a group's size is the difference of two neighbours. With
  // groups {5} and {3, 9}, ids is 5, 3, 9 and groupLen is 1, 3: group 1 starts at 1 and has 3 - 1
  // = 2 members.
  int count(int g) const { return groupLen[g] - (g ? groupLen[g - 1] : 0); }
  const int *members(int g) const { return ids.data() + (g ? groupLen[g - 1] : 0); }
  void clear()
  {
    groupLen.clear();
    ids.clear();
  }
  void freeStorage()
  {
    groupLen.clear_and_shrink();
    ids.clear_and_shrink();
  }
};
// Built on first use: the allocators are set up by other units' static initialisation.
VeGuiShortcutGroup &shortcut_grp()
{
  static VeGuiShortcutGroup g;
  return g;
}
VeGuiShortcutGroup &accesskey_grp()
{
  static VeGuiShortcutGroup g;
  return g;
}
// One scratch list shared by all registrations; reg_hot_key clears and fills it while holding the
// scene lock.
Tab<int> &local_hotkeys()
{
  static Tab<int> t(midmem);
  return t;
}

const char *const SRC = "prog/gameLibs/veGUI/hotkeys";

// Makes room for n more elements, growing by half each time: a full table of 16 that needs one
// more reserves 24, then 36.
void grow_for(Tab<int> &t, intptr_t n)
{
  intptr_t cap = t.capacity();
  if (t.size() + n <= cap) return;
  // Growth from a capacity of 0 would add 0 for ever, hence the start at 16.
  if (cap <= 0) cap = 16;
  while (cap < t.size() + n) cap += cap / 2;
  t.reserve(cap);
}

bool is_name_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name is a slice of a longer text with no terminator, so the length is compared before the
// bytes. The first constant with the name wins.
const char *find_const(const ObjScene &scene, const char *name, size_t len)
{
  for (const CssConst &c : scene.cssConsts)
  {
    const char *n = c.getName();
    if (strlen(n) == len && memcmp(n, name, len) == 0) return c.getValue();
  }
  return nullptr;
}

// The text with its "@name" references replaced by the scene's constants, in framemem; null when no
// reference had a constant (the text is then used as written).
char *replace_consts(const ObjScene &scene, const char *text)
{
  bool replaced = false;
  size_t outLen = 0;
  // First pass: length of the rebuilt text.
  for (const char *p = text; *p;)
  {
    if (*p == '@' && is_name_char(p[1]))
    {
      const char *n = p + 1, *e = n;
      while (is_name_char(*e)) e++;
      if (const char *v = find_const(scene, n, e - n))
      {
        outLen += strlen(v);
        replaced = true;
      }
      // A name with no constant adds no length here and no characters in the second pass; both
      // passes must keep the same rules or the buffer size is wrong. With ok = "Enter" and no
      // unknown, "@ok|@no" needs 5 + 1 + 0 characters and becomes "Enter|".
      p = e;
    }
    else
    {
      outLen++;
      p++;
    }
  }
  if (!replaced) return nullptr;
  char *out = (char *)framemem->alloc(outLen + 1);
  char *o = out;
  for (const char *p = text; *p;)
  {
    if (*p == '@' && is_name_char(p[1]))
    {
      const char *n = p + 1, *e = n;
      while (is_name_char(*e)) e++;
      if (const char *v = find_const(scene, n, e - n))
      {
        size_t l = strlen(v);
        memcpy(o, v, l);
        o += l;
      }
      p = e;
    }
    else
      *o++ = *p++;
  }
  *o = 0;
  return out;
}

// Returns the index of the group in grp, or -1 for a null text or one that yields no ids. A parse
// error is only reported: ids collected before it still form a group.
int reg_hot_key(ObjScene &scene, const char *text, Tab<AccessKey> &table, VeGuiShortcutGroup &grp)
{
  WinAutoLock lock(ObjScene::critSec);
  local_hotkeys().clear();
  if (!text) return -1;
  char *rebuilt = replace_consts(scene, text);
  const char *use = rebuilt ? rebuilt : text;
  if (!AccessKey::parseShortcut(table, local_hotkeys(), use))
    scene.errorMessageF(ObjScene::MSG_ERROR, "unrecognized hotkey: '%s'", use);
  // The error message above still reads this buffer, so it is freed only after the parse and the
  // report.
  if (rebuilt) framemem->free(rebuilt);
  if (local_hotkeys().empty()) return -1;
  int *l = local_hotkeys().data();
  const int n = (int)local_hotkeys().size();
  // Sorting makes the order in the text irrelevant: 7, 3 and 3, 7 both become 3, 7 and match the
  // same group. Repeated ids are kept and count towards the size.
  for (int i = 1; i < n; i++) // a handful of ids: insertion sort
    for (int j = i; j > 0 && l[j - 1] > l[j]; j--)
    {
      int t = l[j];
      l[j] = l[j - 1];
      l[j - 1] = t;
    }
  for (int g = 0; g < (int)grp.groupLen.size(); g++)
    if (grp.count(g) == n && memcmp(grp.members(g), l, n * sizeof(int)) == 0) return g;
  grow_for(grp.ids, n);
  // The ids go in first because the new end position is their total: 3 ids present plus 2 new ones
  // stores 5.
  grp.ids.append(n, l);
  grow_for(grp.groupLen, 1);
  return (int)grp.groupLen.push_back((int)grp.ids.size());
}

// Reports a bad id under the caller's line and function name. Callers filter out -1 beforehand,
// since that is the normal "no group" result of registration.
bool group_id_ok(const VeGuiShortcutGroup &grp, int group_id, int line, const char *func)
{
  if ((group_id >= 0) && (group_id < (int)grp.groupLen.size())) return true;
  if (vesta_assert_failed(false, SRC, line, func, "(group_id >= 0) && (group_id < groupLen.count())", nullptr)) VES_DEBUG_BREAK();
  return false;
}

bool belongs(const VeGuiShortcutGroup &grp, int group_id, int key_id)
{
  WinAutoLock lock(ObjScene::critSec);
  if (group_id == -1 || !group_id_ok(grp, group_id, __LINE__, "belongs")) return false;
  const int *m = grp.members(group_id);
  for (int i = grp.count(group_id) - 1; i >= 0; i--)
    if (m[i] == key_id) return true;
  return false;
}

int get_one_hotkey_in_group(const VeGuiShortcutGroup &grp, int group_id)
{
  WinAutoLock lock(ObjScene::critSec);
  if (group_id == -1 || !group_id_ok(grp, group_id, __LINE__, "getOneHotkeyInGroup")) return -1;
  // Groups are sorted and never registered empty, so the last member exists and is the largest id.
  return grp.members(group_id)[grp.count(group_id) - 1];
}
} // namespace

// Shortcuts and access keys have separate key tables and groups, so an id from one registration
// means nothing to the other's queries.
int ObjScene::regShortcut(const char *text)
{
  return reg_hot_key(*this, text, shortcuts, shortcut_grp());
}
int ObjScene::regAccesskey(const char *text)
{
  return reg_hot_key(*this, text, accessKeys, accesskey_grp());
}
bool ObjScene::isShortcutInGroup(int group_id, int key_id)
{
  return belongs(shortcut_grp(), group_id, key_id);
}
bool ObjScene::isAccesskeyInGroup(int group_id, int key_id)
{
  return belongs(accesskey_grp(), group_id, key_id);
}
int ObjScene::getOneShortcutInGroup(int group_id)
{
  return get_one_hotkey_in_group(shortcut_grp(), group_id);
}
int ObjScene::getOneAccesskeyInGroup(int group_id)
{
  return get_one_hotkey_in_group(accesskey_grp(), group_id);
}

// Group ids handed out earlier become invalid: numbering restarts at 0, and an old id may later
// name a different group.
void clear_hotkey_groups()
{
  {
    WinAutoLock lock(ObjScene::critSec);
    shortcut_grp().clear();
  }
  WinAutoLock lock(ObjScene::critSec);
  accesskey_grp().clear();
}

void free_hotkey_groups()
{
  WinAutoLock lock(ObjScene::critSec);
  local_hotkeys().clear_and_shrink();
  shortcut_grp().freeStorage();
  accesskey_grp().freeStorage();
}
} // namespace vegui
