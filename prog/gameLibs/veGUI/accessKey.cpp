// Device key names for hot-key strings, the hot-key string grammar, and the held keyboard and mouse state.
#include <veGUI/accessKey.h>
#include <coreUtil/fastNameMap.h>
#include <baseUtil/tab.h>
#include <humanInput/hiGlobals.h>
#include <memory/vestaMem.h>
#include <string.h>
#include <stdio.h>

namespace vegui
{
// Turns key names into numeric codes, parses hot-key strings into key combinations and tracks
// which keys are held. Registration fills devKeyMap, with keyboard key k as 0x100 + k and mouse
// button b as 0x200 + b, and parseShortcut looks the words of a string up there, so registration
// must come before parsing. The event methods write the file-wide kbd, which the state queries
// read without needing the map. Combined keys such as Ctrl are resolved through sp_code when a
// query is made.
AccessKey::KeyMap *AccessKey::devKeyMap = nullptr;

namespace
{
struct KbdState
{
  // One bit per key: key 157 is bit 29 of word 4.
  uint32_t down[256 / 32] = {};
  // The character of the key's last press. Key up leaves it in place, so it can outlast the press.
  int32_t keyChar[256] = {};
  uint32_t mouse = 0;
};
KbdState kbd;

struct SpecialName
{
  const char *name;
  int key;
};
// Two names may share a key: Num2 and NumDown both have 80, so both are stored as 0x150.
const SpecialName special_names[] = {
    {"Esc", 1},
    {"Backspace", 14},
    {"Space", 57},
    {"Tab", 15},
    {"Enter", 240},
    {"Return", 28},
    {"Ctrl", 241},
    {"LCtrl", 29},
    {"RCtrl", 157},
    {"Shift", 242},
    {"LShift", 42},
    {"RShift", 54},
    {"Alt", 243},
    {"LAlt", 56},
    {"RAlt", 184},
    {"CapsLock", 58},
    {"F1", 59},
    {"F2", 60},
    {"F3", 61},
    {"F4", 62},
    {"F5", 63},
    {"F6", 64},
    {"F7", 65},
    {"F8", 66},
    {"F9", 67},
    {"F10", 68},
    {"F11", 87},
    {"F12", 88},
    {"F13", 100},
    {"F14", 101},
    {"F15", 102},
    {"ScrollLock", 70},
    {"NumLock", 69},
    {"Num0", 82},
    {"Num1", 79},
    {"Num2", 80},
    {"NumDown", 80},
    {"Num3", 81},
    {"Num4", 75},
    {"NumLeft", 75},
    {"Num5", 76},
    {"Num6", 77},
    {"NumRight", 77},
    {"Num7", 71},
    {"Num8", 72},
    {"NumUp", 72},
    {"Num9", 73},
    {"Num-", 74},
    {"Num+", 78},
    {"Num/", 181},
    {"Num*", 55},
    {"Num.", 83},
    {"NumDel", 83},
    {"Num=", 141},
    {"NumEnter", 156},
    {"Media:PrevTrack", 144},
    {"Media:NextTrack", 153},
    {"Media:Stop", 149},
    {"Media:MediaStop", 164},
    {"Media:Pause", 162},
    {"Media:Mute", 160},
    {"Media:Volume-", 174},
    {"Media:Volume+", 176},
    {"Calc", 161},
    {"Web:Home", 178},
    {"Web:Search", 229},
    {"Web:Favorites", 230},
    {"Web:Refresh", 231},
    {"Web:Stop", 232},
    {"Web:Forward", 233},
    {"Web:Back", 234},
    {"Pause", 197},
    {"Home", 199},
    {"End", 207},
    {"PageUp", 201},
    {"PageDown", 209},
    {"Ins", 244},
    {"Insert", 210},
    {"Del", 245},
    {"Delete", 211},
    {"Up", 200},
    {"Down", 208},
    {"Left", 203},
    {"Right", 205},
    {"LWin", 219},
    {"RWin", 220},
    {"AppMenu", 221},
    {"PrintScreen", 183},
    {"Sys:Power", 222},
    {"Sys:Sleep", 223},
    {"Sys:Wake", 227},
    {"MyComputer", 235},
    {"Mail", 236},
    {"MediaSelect", 237},
};
static_assert(sizeof(special_names) / sizeof(special_names[0]) == 94);

// The two real keys that each combined key 240..255 stands for.
const uint8_t sp_code[16][2] = {
    {28, 156}, {29, 157}, {42, 54}, {56, 184}, {210, 82}, {211, 83}, {0, 0}, {0, 0},
    {0, 0},    {0, 0},    {0, 0},   {0, 0},    {0, 0},    {0, 0},    {0, 0}, {0, 0},
};
// Real keys from here on get no names: the indices 240..255 are the combined keys.
constexpr int FIRST_UNNAMED_KEY = 238;
constexpr int WORD_BUF_SZ = 256;

// Does no range check. Its callers pass a value masked to 0..255 or one from sp_code.
bool bit_down(int k)
{
  return (kbd.down[k >> 5] >> (k & 31)) & 1u;
}

void ensure_key_map()
{
  if (!AccessKey::devKeyMap) AccessKey::devKeyMap = new AccessKey::KeyMap(uimem ? uimem : tmpmem, true);
}

// Inserts name with every space after its first character removed.
void add_compacted(const char *name, int64_t value)
{
  size_t n = strlen(name);
  char stackBuf[WORD_BUF_SZ];
  char *buf = n < sizeof(stackBuf) ? stackBuf : (char *)tmpmem->alloc(n + 1);
  size_t o = 0;
  // parseShortcut splits words at spaces, so a device name "Num Lock" could not be written as one
  // word; it is stored as "NumLock". The first character stays even if it is a space, so a name of
  // one space does not become empty.
  for (size_t i = 0; i < n; i++)
    if (i == 0 || name[i] != ' ') buf[o++] = name[i];
  buf[o] = 0;
  AccessKey::devKeyMap->addStrId(buf, value);
  if (buf != stackBuf) tmpmem->free(buf);
}

template <class T> void grow_for_one(Tab<T> &t, intptr_t first)
{
  // Grows by half: a table that starts at 8 goes to 12, then to 18.
  if (t.size() >= t.capacity()) t.reserve(t.capacity() <= 0 ? first : t.capacity() + t.capacity() / 2);
}

// Finds the combination (from the last entry) or appends it; records its position.
void add_new_keys(Tab<AccessKey> &table, Tab<int> &ids, const AccessKey &keys)
{
  intptr_t at = -1;
  for (intptr_t i = table.size() - 1; i >= 0; i--)
    if (table[i] == keys)
    {
      at = i;
      break;
    }
  if (at < 0)
  {
    grow_for_one(table, 8);
    at = table.push_back(keys);
  }
  grow_for_one(ids, 16);
  // A combination that is already in the table adds no entry, but its index is still appended, so
  // a text that lists it twice yields the index twice.
  ids.push_back((int)at);
}
} // namespace

int AccessKey::count() const
{
  int n = 0;
  while (n < MAX_CODES && codes[n] >= 0) // -1 (any negative code) is no key
    n++;
  return n;
}

bool AccessKey::operator==(const AccessKey &o) const
{
  // Order and unused slots count too: Ctrl then S differs from S then Ctrl, and the slots after
  // the last key must hold the same filler in both.
  return memcmp(codes, o.codes, sizeof(codes)) == 0;
}

void register_device_keyboard()
{
  AccessKey::regKeyboard();
  // Held keys and characters are forgotten here, but the mouse buttons stay; resetState clears
  // those as well.
  memset(kbd.down, 0, sizeof(kbd.down));
  memset(kbd.keyChar, 0, sizeof(kbd.keyChar));
}

void register_device_mouse()
{
  AccessKey::regMouse();
}

void AccessKey::regKeyboard()
{
  HumanInput::IGenKeyboardClassDrv *drv = global_cls_drv_kbd;
  if (!drv) return;
  // Created before the device count is checked, so with a driver but no keyboard parseShortcut
  // still finds a map.
  ensure_key_map();
  if (drv->getDeviceCount() < 1) return;
  bool special[256] = {};
  for (const SpecialName &s : special_names)
  {
    // These go in before the device's own names, and the first insertion wins, so a device name
    // with the same text cannot change the code.
    devKeyMap->addStrId(s.name, 0x100 + s.key);
    special[s.key] = true;
  }
  HumanInput::IGenKeyboard *dev = drv->getDevice(0);
  if (!dev) return;
  const int n = dev->getKeyCount() < FIRST_UNNAMED_KEY ? dev->getKeyCount() : FIRST_UNNAMED_KEY;
  for (int i = 0; i < n; i++)
  {
    if (special[i]) continue;
    const char *name = dev->getKeyName(i);
    if (name && *name) // an empty name would make an empty word a key
      add_compacted(name, 0x100 + i);
  }
}

void AccessKey::regMouse()
{
  HumanInput::IGenPointingClassDrv *drv = global_cls_drv_pnt;
  if (!drv) return;
  ensure_key_map();
  // From the last device: the first insertion of a name wins, so the highest device index gives its number.
  for (int d = drv->getDeviceCount() - 1; d >= 0; d--)
  {
    HumanInput::IGenPointing *dev = drv->getDevice(d);
    if (!dev) continue;
    // The cap keeps button codes within 0x200..0x2FF.
    const int n = dev->getBtnCount() < 256 ? dev->getBtnCount() : 256;
    for (int b = 0; b < n; b++)
    {
      const char *name = dev->getBtnName(b);
      if (!name) continue;
      char buf[WORD_BUF_SZ];
      if (snprintf(buf, sizeof(buf), "M:%s", name) >= (int)sizeof(buf)) continue; // could never be written in a hot-key string
      add_compacted(buf, 0x200 + b);
    }
  }
}

void AccessKey::clearDevices()
{
  clearJoysticks();
  delete devKeyMap;
  // With a null map parseShortcut returns false, and the next registration builds a new one.
  devKeyMap = nullptr;
}

// A space, a tab or the end closes a word and looks it up; a bar or the end closes an alternative
// and stores it. "LCtrl F1 | Esc" gives {0x11D, 0x13B} and {0x101}. True means that a map exists,
// not that a combination was added: an alternative with an unknown word is left out silently.
bool AccessKey::parseShortcut(Tab<AccessKey> &key_table, Tab<int> &out_ids, const char *text)
{
  if (!devKeyMap) return false;
  if (!text) return true;
  char word[WORD_BUF_SZ];
  int len = 0;
  bool tooLong = false, valid = true;
  int slot = 0;
  AccessKey keys;
  auto endAlternative = [&]()
  {
    // The first code is still END if no word was stored, as with a bar at the very start of the
    // text.
    if (valid && keys.codes[0] != END) add_new_keys(key_table, out_ids, keys);
    keys = AccessKey();
    slot = 0;
    valid = true;
  };
  for (const char *p = text;;)
  {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == 0)
    {
      // Two spaces in a row close an empty word, which is looked up like the others.
      word[len] = 0;
      const int64_t v = tooLong ? -1 : devKeyMap->getStrId(word);
      if (v == -1 || slot >= MAX_CODES)
        valid = false; // an unknown or overlong word, or a fifth key, spoils its alternative
      else
        keys.codes[slot++] = (int16_t)v;
      len = 0;
      tooLong = false;
      if (!c)
      {
        endAlternative();
        break;
      }
      p++;
    }
    else if (c == '|')
    {
      // The bar drops the word being scanned and the character after it (the space of " | ").
      len = 0;
      tooLong = false;
      endAlternative();
      p++;
      if (*p) p++;
    }
    else
    {
      if (len < WORD_BUF_SZ - 1)
        word[len++] = c;
      else
        tooLong = true;
      p++;
    }
  }
  return true;
}

void AccessKey::setMouseState(int btns)
{
  kbd.mouse = (uint32_t)btns;
}
int AccessKey::getMouseState()
{
  return (int)kbd.mouse;
}
bool AccessKey::isMouseBtnDown(int btn)
{
  return btn >= 0 && btn < 32 && ((kbd.mouse >> btn) & 1u);
}

void AccessKey::onKbdKeyDown(int key, int, wchar_t ch)
{
  if (key < 0 || key > 255) return;
  kbd.down[key >> 5] |= 1u << (key & 31);
  kbd.keyChar[key] = (int32_t)ch;
}

void AccessKey::onKbdKeyUp(int key, int)
{
  if (key >= 0 && key <= 255) kbd.down[key >> 5] &= ~(1u << (key & 31));
}

wchar_t AccessKey::getKeyChar(int key)
{
  return key >= 0 && key <= 255 ? (wchar_t)kbd.keyChar[key] : 0;
}

void AccessKey::onKbdClrSymbol(int key)
{
  // With the character gone, a held second key of a pair counts for its combined key in
  // isKbdKeyDown.
  if (key >= 0 && key <= 255) kbd.keyChar[key] = 0;
}

bool AccessKey::isKbdKeyDown(int key)
{
  // The mask lets callers pass a map code, such as 0x11D for key 29. Mouse codes must not come
  // here, since 0x201 would be read as key 1.
  key &= 0xFF;
  if (key <= 239) return bit_down(key);
  const uint8_t a = sp_code[key - 240][0], b = sp_code[key - 240][1];
  // Ins (244) stands for 210 and numpad 0 (82). Key 82 counts only while its stored character is
  // 0, so a numpad 0 that types a digit is not taken for Ins.
  return bit_down(a) || (bit_down(b) && kbd.keyChar[b] == 0);
}

bool AccessKey::cmpKbdKeyInternal(int k, int p)
{
  k &= 0xFF;
  if (k <= 239) return k == p;
  if (p < 0 || p > 255) return false;
  const uint8_t a = sp_code[k - 240][0], b = sp_code[k - 240][1];
  // Here the zero character is required of whichever key of the pair was pressed, while
  // isKbdKeyDown asks it of the second one alone.
  return (p == a || p == b) && kbd.keyChar[p] == 0;
}

void AccessKey::resetState()
{
  kbd = KbdState();
}
} // namespace vegui
