// The edit behaviour: a text entry field over the edit render elements. Typing and the key table act on one
// shared working copy of the focused field's text and commit it back; the element is told the cursor and
// asked for hit tests through specDataIo 14-17.
#include <veGUI/bhvEdit.h>
#include <veGUI/reEdit.h>
#include "reInternal.h"
#include <veGUI/accessKey.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemUtils.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/stringHashTable.h>
#include <baseUtil/unicode.h>
#include <gui/ves_font.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiIme.h>
#include <humanInput/hiPointing.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/clipboard.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <string>

namespace vegui
{
namespace
{
int maxLenId = -1, cursorPosId = -1, needSetCursPosId = -1, multilineId = -1, editHintTxColId = -1, editHintBkColId = -1;

// The UTF-8 form of the current key's character.
char key_symbol[10];

constexpr int MAX_TEXT_BYTES = 4095;
constexpr int CLIPBOARD_BUF = 4096;
constexpr int KEY_ENTER = 28, KEY_SPACE = 57;

bool is_focus(Object *obj)
{
  return obj->scene && obj->scene->focusedObj == obj;
}

bool final_is_yes(Object *obj, int pid)
{
  const char *s = pid >= 0 ? obj->finalProps.getProp(pid) : nullptr;
  return s && !strcmp(s, "yes");
}

bool is_password(Object *obj)
{
  const char *t = obj->props.getProp(PROPID_TYPE);
  return t && vd_stricmp(t, "password") == 0;
}

void mark_obj_changed(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

bool is_this_event(Object *obj, int sc, int pid)
{
  const int group = pid >= 0 ? (int)obj->stProps.getProp(pid, -1) : -1;
  return group != -1 && obj->scene->isShortcutInGroup(group, sc);
}

int utf8_count(const char *s)
{
  int n = 0;
  for (; s && *s; s += getNextCharOfs(s)) n++;
  return n;
}

// The byte offset just after the first `chars` characters of s (its length when it has fewer).
int utf8_prefix_bytes(const char *s, int chars)
{
  int b = 0;
  for (int i = 0; i < chars && s[b]; i++) b += getNextCharOfs(s + b);
  return b;
}

// The longest prefix of s of at most max_bytes that ends on a character boundary.
int utf8_cut_bytes(const char *s, int len, int max_bytes)
{
  if (len <= max_bytes) return len;
  int b = max_bytes;
  while (b > 0 && ((unsigned char)s[b] & 0xC0) == 0x80) b--;
  return b;
}

// Drops a character cut off at the end of s (a lead byte without all its continuation bytes).
int utf8_trim_tail(const char *s, int len)
{
  int lead = len;
  while (lead > 0 && ((unsigned char)s[lead - 1] & 0xC0) == 0x80) lead--;
  if (lead == 0) return len;
  const unsigned char c = (unsigned char)s[lead - 1];
  const int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return len - (lead - 1) < need ? lead - 1 : len;
}

// The characters of s that occur in mask (as byte substrings), in order.
std::string filter_by_mask(const char *s, const char *mask)
{
  Tab<wchar_t> wide(tmpmem);
  convert_utf8_to_u16_buf(wide, s ? s : "");
  std::string out;
  for (const wchar_t *w = wide.data(); w && *w; w++)
  {
    char form[8] = {};
    if (!wchar_to_utf8(*w, form, 5) || !*form) continue;
    if (strstr(mask, form)) out += form;
  }
  return out;
}

HumanInput::IGenKeyboard *keyboard0()
{
  if (!global_cls_drv_kbd || global_cls_drv_kbd->getDeviceCount() < 1) return nullptr;
  return global_cls_drv_kbd->getDevice(0);
}

// A wrap event to the listener; without one, or when it refuses, the direction key counts as unhandled.
void notify_wrap(Object *obj, int ev)
{
  ObjScene::IUserEventNotify *u = obj->scene->userEventNotify;
  if (!u || !u->onGuiEvent(ev, obj, nullptr, INITIALIZER_INPUT)) GamepadCursorController::isDirPadProcessed = false;
}

void notify_user(Object *obj, int ev, InitializerType init)
{
  if (ObjScene::IUserEventNotify *u = obj->scene->userEventNotify) u->onGuiEvent(ev, obj, nullptr, init);
}

// The field's colour property: a static colour, else a final "#" colour, else def.
uint32_t read_hint_color(Object *obj, int pid, uint32_t def, int *scale_num = nullptr)
{
  int st;
  if (pid >= 0 && obj->stProps.getPropEx(pid, st)) return (uint32_t)st;
  const char *s = pid >= 0 ? obj->finalProps.getProp(pid) : nullptr;
  if (s && s[0] == '#')
  {
    const uint32_t c = string_to_color(s + 1, nullptr);
    return scale_num ? re_internal::scale_color(c, *scale_num, 255) : c;
  }
  return def;
}

// The cursor position: the element draws it, the static property keeps it.
void set_cursor(Object *obj, int cursor)
{
  obj->stProps.setProp(needSetCursPosId, 1);
  if (obj->rendElem) obj->rendElem->specDataIo(REEDIT_SET_CURSOR, &cursor, nullptr);
  obj->stProps.setProp(cursorPosId, cursor);
}

void set_text(Object *obj, const char *t)
{
  obj->props.setProp(PROPID_TEXT, t);
  obj->finalProps.setProp(PROPID_TEXT, t);
}

// Load: the working copy and the cursor, kept inside the text and on a character boundary.
int load(Object *obj)
{
  const char *t = obj->props.getProp(PROPID_TEXT);
  EditBhv::strStorage = t && *t ? t : "";
  int pos = (int)obj->stProps.getProp(cursorPosId, 0);
  const int len = EditBhv::strStorage.length();
  if (pos > len) pos = len;
  if (pos < 0) pos = 0;
  while (pos > 0 && pos < len && ((unsigned char)EditBhv::strStorage[pos] & 0xC0) == 0x80) pos--;
  return pos;
}

// The last step of every key action; answers `result`.
int commit(Object *obj, int pos, bool changed, int result)
{
  String &s = EditBhv::strStorage;
  const int cursor = pos < 0 ? 0 : (pos < s.length() ? pos : s.length());
  if (changed) set_text(obj, s.str());
  set_cursor(obj, cursor);
  obj->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
  obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
  mark_obj_changed(obj);
  if (changed) EditBhv::sendEvent(obj, EVENT_CHANGE_VALUE, INITIALIZER_INPUT);
  return result;
}

// Typing a character: refused by the limits (2), a key up (6), the mask (2); else inserted.
int insert_symbol(Object *obj, int pos, int ev_mask, int max_len, const char *sym, int n, bool mask_test, int char_mask_pid)
{
  String &s = EditBhv::strStorage;
  if (max_len > 0 && s.length() > 0 && utf8_count(s.str()) >= max_len) return 2;
  if (s.length() > MAX_TEXT_BYTES) return 2;
  if (ev_mask & EV_KBD_UP) return 6;
  if (mask_test && char_mask_pid >= 0)
    if (const char *mask = obj->finalProps.getProp(char_mask_pid))
      if (!strstr(mask, sym)) return 2;
  s.insert(pos, sym, n);
  return commit(obj, pos + n, true, 6);
}

Object *find_in(Object *start, unsigned uid)
{
  return start ? (start->uid == uid ? start : start->findObjByUid(uid)) : nullptr;
}
} // namespace

namespace edit_internal
{
bool is_integer_text(const char *s)
{
  if (!s || !*s) return true;
  if (*s == '-') s++;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

Object *find_by_uid(Object *near, unsigned uid)
{
  if (!near || !uid || !near->scene) return nullptr;
  ObjScene *s = near->scene;
  if (Object *o = find_in(s->root, uid)) return o;
  for (Object *e : s->objectPool.entities)
    if (Object *o = find_in(e, uid)) return o;
  return nullptr;
}

void insert_generated_child(Object *parent, Object *child)
{
  child->parent = parent;
  parent->children.push_back(child);
  if (parent->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  for (int d = parent->modalCounter - child->modalCounter; d > 0; d--) child->incModalDisable();
}

void destroy_children(Object *obj)
{
  while (!obj->children.empty())
  {
    Object *c = obj->children.back();
    obj->children.pop_back();
    delete c;
  }
}
} // namespace edit_internal

String EditBhv::strStorage;

const char *const EditBhv::shortcutNames[SC_COUNT] = {
    "shortcutLeft",   "shortcutRight",    "shortcutUp",       "shortcutDown",    "shortcutWrapLeft", "shortcutWrapRight",
    "shortcutWrapUp", "shortcutWrapDown", "shortcutBack",     "shortcutDelete",  "shortcutHome",     "shortcutEnd",
    "shortcutReturn", "shortcutCancel",   "shortcutActivate", "shortcutShowIME", "shortcutCopyAll",  "shortcutPaste"};
const char *const EditBhv::shortcutDefaults[SC_COUNT] = {"Left",
                                                         "Right",
                                                         "Up",
                                                         "Down",
                                                         "",
                                                         "",
                                                         "",
                                                         "",
                                                         "Backspace",
                                                         "Del",
                                                         "Home",
                                                         "End",
                                                         "Enter",
                                                         "Esc",
                                                         "",
                                                         "J:Y",
                                                         "Ctrl C | Ctrl Ins",
                                                         "Ctrl V | Shift Ins"};

EditBhv::EditBhv()
{
  for (int &i : scIds) i = -1;
  overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_KBD_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
}

bool EditBhv::init()
{
  if (!setBehaviourId("edit")) return false;
  eventMask = BHV_MASK_EDIT;
  maxLenId = add_prop_name_id("max-len");
  cursorPosId = add_prop_name_id(":behaviour_edit_position_pos");
  needSetCursPosId = add_prop_name_id(":behaiour_edit_need_send_cursor_pos");
  for (int i = 0; i < SC_COUNT; i++) scIds[i] = add_prop_name_id(shortcutNames[i]);
  multilineId = add_prop_name_id("multiline");
  charMaskPid = add_prop_name_id("char-mask");
  editHintTxColId = add_prop_name_id("edit-hint-color");
  editHintBkColId = add_prop_name_id("edit-hint-back-color");
  return true;
}

void EditBhv::sendEvent(Object *obj, int event, InitializerType init)
{
  const char *notify = obj->props.getProp(PROPID_NOTIFY);
  if (notify && !strcmp(notify, "#"))
  {
    obj->autoSendEvent(event, init, nullptr, nullptr, nullptr, 7, -1);
    return;
  }
  const unsigned partner = (unsigned)obj->stProps.getProp(PROPID_OBJ, 0);
  if (Object *target = edit_internal::find_by_uid(obj, partner))
    if (obj->sendEvent(target, event, init, nullptr)) return;
  notify_user(obj, event, init);
}

const char *EditBhv::limitMaxLen(Object *obj, const char *text)
{
  static String *cut = nullptr;
  const int maxLen = obj->finalProps.getPropInt(maxLenId, 0);
  if (maxLen <= 0 || !text || utf8_count(text) <= maxLen) return text;
  if (!cut) cut = new String;
  cut->printf(0, "%.*s", utf8_prefix_bytes(text, maxLen), text);
  return cut->str();
}

void EditBhv::openIme(Object *obj)
{
  DataBlock blk;
  const int titleId = get_prop_name_id("ime-title"), hintId = get_prop_name_id("ime-hint");
  if (const char *s = titleId >= 0 ? obj->props.getProp(titleId) : nullptr) blk.setStr("title", s);
  if (const char *s = hintId >= 0 ? obj->props.getProp(hintId) : nullptr) blk.setStr("hint", s);
  const char *str = obj->props.getProp(PROPID_TEXT);
  blk.setStr("str", str ? str : "");
  blk.setInt("maxChars", obj->finalProps.getProp(maxLenId) ? obj->finalProps.getPropInt(maxLenId, 0) : 512);
  if (final_is_yes(obj, multilineId)) blk.setBool("optMultiLine", true);
  if (final_is_yes(obj, get_prop_name_id("ime-noautocap"))) blk.setBool("optNoAutoCap", true);
  if (final_is_yes(obj, get_prop_name_id("ime-nocopy"))) blk.setBool("optNoCopy", true);
  if (is_password(obj)) blk.setBool("optPassw", true);
  if (const char *type = obj->props.getProp(PROPID_TYPE))
    for (const char *kind : {"url", "mail", "num", "lat"})
      if (vd_stricmp(type, kind) == 0) blk.setStr("type", kind);
  HumanInput::showScreenKeyboard_IME(blk, &EditBhv::on_ime_finish, (void *)(uintptr_t)obj->uid);
}

void EditBhv::on_ime_finish(void *user_data, const char *text, int status)
{
  if (status != 1) return;
  const unsigned uid = (unsigned)(uintptr_t)user_data;
  Tab<ObjScene *> scenes(tmpmem);
  {
    WinAutoLock lock(ObjScene::critSec);
    scenes = get_scenes();
  }
  Object *obj = nullptr;
  for (ObjScene *s : scenes)
    if (s->root && (obj = edit_internal::find_by_uid(s->root, uid)) != nullptr) break;
  if (!obj) return; // the field is gone
  std::string t = text ? text : "";
  const int maskPid = edit_behaviour().charMaskId();
  if (const char *mask = maskPid >= 0 ? obj->finalProps.getProp(maskPid) : nullptr) t = filter_by_mask(t.c_str(), mask);
  set_text(obj, t.c_str());
  set_cursor(obj, (int)t.size());
  mark_obj_changed(obj); // the element shows the new text at the next update
  sendEvent(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
  if (Object::isLiveObject(obj)) sendEvent(obj, EVENT_ACTIVATE, INITIALIZER_INTERNAL_EVENT);
}

int EditBhv::mouseLBtn(Object *obj, short x, short y, bool up, int)
{
  if (!up) return 0;
  IPoint2 pt(x + get_scroll_pos_x(obj), y + get_scroll_pos_y(obj));
  if (!obj->rendElem || !obj->rendElem->specDataIo(REEDIT_HIT_TEST, nullptr, &pt)) pt = IPoint2(0, 0);
  obj->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
  obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
  set_cursor(obj, pt.x);
  mark_obj_changed(obj);
  return 6;
}

int EditBhv::kbdEvent(Object *obj, int ev_mask, int key)
{
  if (!is_focus(obj)) return 0;
  int pos = load(obj);
  const int n = convertWcharToSymbol(AccessKey::getKeyChar(key), key_symbol, sizeof(key_symbol));
  const int maxLen = obj->finalProps.getPropInt(maxLenId, 0);
  const bool multi = final_is_yes(obj, multilineId);
  if (key != 0)
  {
    if (n > 0 && key_symbol[0]) return insert_symbol(obj, pos, ev_mask, maxLen, key_symbol, n, true, charMaskPid);
    if (key == KEY_ENTER) return multi ? insert_symbol(obj, pos, ev_mask, maxLen, "\n", 1, false, -1) : 0;
    return key == KEY_SPACE ? 2 : 0;
  }
  // A character without a key (text input): backspace and carriage return act on the key down only.
  const wchar_t ch = AccessKey::getKeyChar(0);
  if (ch == 8)
  {
    if (ev_mask & EV_KBD_UP) return 6;
    String &s = strStorage;
    if (pos > 0 && s.length() > 0)
    {
      const int cn = getPrevCharOfs(s.str() + pos - 1, pos);
      s.erase(pos - cn, cn);
      return commit(obj, pos - cn, true, 6);
    }
    return commit(obj, 0, false, 6);
  }
  if (ch == 13)
  {
    if (multi) return insert_symbol(obj, pos, ev_mask, maxLen, "\n", 1, false, -1);
    if (ev_mask & EV_KBD_UP) return 6;
    sendEvent(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
    return 2;
  }
  if (n > 0 && key_symbol[0]) return insert_symbol(obj, pos, ev_mask, maxLen, key_symbol, n, true, charMaskPid);
  return 0;
}

int EditBhv::processShortcut(Object *obj, int sc, bool pressed)
{
  int pos = load(obj);
  const bool focused = is_focus(obj);
  auto in = [&](int k) { return is_this_event(obj, sc, scIds[k]); };

  // 1-2. Wraps: their own keys, and the cursor keys of a field without the focus.
  static const struct
  {
    int wrap, dir, ev;
  } wraps[] = {{SC_WRAP_LEFT, SC_LEFT, EVENT_WRAP_LEFT},
               {SC_WRAP_RIGHT, SC_RIGHT, EVENT_WRAP_RIGHT},
               {SC_WRAP_UP, SC_UP, EVENT_WRAP_UP},
               {SC_WRAP_DOWN, SC_DOWN, EVENT_WRAP_DOWN}};
  for (const auto &w : wraps)
    if (in(w.wrap) || (!focused && in(w.dir)))
    {
      if (!pressed) return 2;
      notify_wrap(obj, w.ev);
      return 10;
    }
  // 3-5.
  if (in(SC_SHOW_IME))
  {
    if (!pressed && HumanInput::isImeAvailable()) openIme(obj);
    return 10;
  }
  if (in(SC_ACTIVATE))
  {
    if (pressed) return 10;
    sendEvent(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
    if (Object::isLiveObject(obj)) sendEvent(obj, EVENT_ACTIVATE, INITIALIZER_INPUT);
    return 10;
  }
  if (in(SC_CANCEL))
  {
    if (!pressed) notify_user(obj, EVENT_CANCEL_EDIT, INITIALIZER_INPUT);
    return 10;
  }
  // 6. The editing keys act only on the focus object.
  if (!focused) return 0;
  String &s = strStorage;
  const int len = s.length();
  if (in(SC_BACK))
  {
    if (pos < 1 || len == 0) return 10;
    if (!pressed) return 2;
    const int cn = getPrevCharOfs(s.str() + pos - 1, pos);
    s.erase(pos - cn, cn);
    return commit(obj, pos - cn, true, 10);
  }
  if (in(SC_DELETE))
  {
    if (pos >= len) return 10;
    if (!pressed) return 2;
    s.erase(pos, getNextCharOfs(s.str() + pos));
    return commit(obj, pos, true, 10);
  }
  if (in(SC_LEFT))
  {
    if (pos < 1) return 10;
    if (!pressed) return 2;
    return commit(obj, pos - getPrevCharOfs(s.str() + pos - 1, pos), false, 10);
  }
  if (in(SC_RIGHT))
  {
    if (pos >= len) return 10;
    if (!pressed) return 2;
    return commit(obj, pos + getNextCharOfs(s.str() + pos), false, 10);
  }
  if (in(SC_UP) || in(SC_DOWN))
  {
    if (!pressed) return 2;
    const bool up = in(SC_UP);
    IPoint2 pt(0, 0);
    const bool answered = obj->rendElem && obj->rendElem->specDataIo(up ? REEDIT_LINE_UP : REEDIT_LINE_DOWN, nullptr, &pt);
    if (answered && pt.x != pos) return commit(obj, pt.x, false, 10);
    notify_wrap(obj, up ? EVENT_WRAP_UP : EVENT_WRAP_DOWN);
    if (answered || !Object::isLiveObject(obj)) return 10;
    return commit(obj, 0, false, 10);
  }
  if (in(SC_HOME)) return pressed ? commit(obj, 0, false, 10) : 2;
  if (in(SC_END)) return pressed ? commit(obj, len, false, 10) : 2;
  if (in(SC_RETURN))
  {
    if (final_is_yes(obj, multilineId)) return 0;
    if (!pressed) sendEvent(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
    return 10;
  }
  if (in(SC_COPY_ALL))
  {
    if (!pressed) return 0;
    if (!is_password(obj)) clipboard::set_clipboard_utf8_text(s.str());
    return 10;
  }
  if (in(SC_PASTE))
  {
    if (!pressed) return 0;
    const int maxLen = obj->finalProps.getPropInt(maxLenId, 0);
    char buf[CLIPBOARD_BUF];
    if (!clipboard::get_clipboard_utf8_text(buf, CLIPBOARD_BUF)) return 10;
    int n = utf8_trim_tail(buf, (int)strnlen(buf, CLIPBOARD_BUF - 1)); // the read may end inside a character
    buf[n] = 0;
    if (!final_is_yes(obj, multilineId))
      for (int i = 0; i < n; i++)
        if (buf[i] == '\r' || buf[i] == '\n') buf[i] = ' ';
    std::string paste(buf, n);
    if (const char *mask = charMaskPid >= 0 ? obj->finalProps.getProp(charMaskPid) : nullptr)
      paste = filter_by_mask(paste.c_str(), mask);
    // The limits shorten the pasted text, never the text already there.
    int bytes = utf8_cut_bytes(paste.c_str(), (int)paste.size(), len < MAX_TEXT_BYTES ? MAX_TEXT_BYTES - len : 0);
    if (maxLen > 0)
    {
      const int room = maxLen - utf8_count(s.str());
      const int roomBytes = room > 0 ? utf8_prefix_bytes(paste.c_str(), room) : 0;
      if (roomBytes < bytes) bytes = roomBytes;
    }
    if (bytes <= 0) return commit(obj, pos, false, 10);
    s.insert(pos, paste.data(), bytes);
    return commit(obj, pos + bytes, true, 10);
  }
  return 0;
}

int EditBhv::onAttach(Object *obj)
{
  ObjScene *s = obj->scene;
  s->errorMessage(ObjScene::MSG_INFO, "attached EditBox");
  obj->props.setProp(PROPID_OVERFLOW_Y, final_is_yes(obj, multilineId) ? BSID_auto : BSID_hidden);
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->stProps.setProp(PROPID_FONT, -2);
  obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  }
  return 6;
}

void EditBhv::onDetach(Object *obj)
{
  clearHotKeys(obj);
  if (HumanInput::isImeAvailable())
  {
    DataBlock empty;
    HumanInput::showScreenKeyboard_IME(empty, nullptr, (void *)(uintptr_t)obj->uid);
  }
  if (is_focus(obj))
    if (HumanInput::IGenKeyboard *k = keyboard0()) k->enableIme(false);
  obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  }
}

void EditBhv::timerEvent(Object *obj, float dt)
{
  if (!is_focus(obj))
  {
    obj->stProps.stFlags &= ~OBJFLAG_EDIT_CURSOR_VISIBLE;
    return;
  }
  const int64_t t = obj->stProps.incProp(PROPID_TIMER_TIMENOW, (int64_t)trunc(dt * 1000.0));
  if (t > 500)
  {
    obj->stProps.stFlags ^= OBJFLAG_EDIT_CURSOR_VISIBLE;
    if (obj->rendElem) obj->rendElem->updateData(obj);
    obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
  }
}

void EditBhv::afterRecalc(Object *obj, int)
{
  if (!obj->stProps.getProp(needSetCursPosId, 0) || !obj->rendElem) return;
  int cursor = (int)obj->stProps.getProp(cursorPosId, 0);
  obj->rendElem->specDataIo(REEDIT_SET_CURSOR, &cursor, nullptr);
  obj->stProps.setProp(needSetCursPosId, 0);
}

void EditBhv::clearHotKeys(Object *obj)
{
  for (int i = 0; i < SC_COUNT; i++)
    if (scIds[i] >= 0) obj->stProps.delProp(scIds[i]);
}

void EditBhv::regHotKeys(Object *obj)
{
  for (int i = 0; i < SC_COUNT; i++)
  {
    if (scIds[i] < 0) continue;
    const char *text = obj->finalProps.getProp(scIds[i]);
    obj->stProps.setProp(scIds[i], obj->scene->regShortcut(text ? text : shortcutDefaults[i]));
  }
}

int EditBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  if (cmd >= 6 && cmd <= 18) return 0;
  if (cmd == 19 || cmd == 20) return 1;
  if (cmd == 0 && type == VALUE_TYPE_STR)
  {
    const char *t = limitMaxLen(obj, (const char *)data);
    if (!t) t = "";
    set_text(obj, t);
    set_cursor(obj, (int)strlen(t));
    sendEvent(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
    return 1;
  }
  if (cmd == 1 && type == VALUE_TYPE_STR)
  {
    if (data) *(const char **)data = obj->props.getProp(PROPID_TEXT);
    return 1;
  }
  if (cmd == 0 && type == VALUE_TYPE_BOOL)
  {
    if (HumanInput::isImeAvailable())
    {
      if (data && *(const bool *)data)
        openIme(obj);
      else
      {
        DataBlock empty;
        HumanInput::showScreenKeyboard_IME(empty, nullptr, (void *)(uintptr_t)obj->uid);
      }
    }
    return 1;
  }
  obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
  return 0;
}

bool EditBhv::render(Object *obj, int opacity, Tab<Object *> &)
{
  IRenderElem *re = obj->rendElem;
  if (!re || (obj->prevRendElem && obj->prevRendElem != re)) return false;
  const char *text = obj->props.getProp(PROPID_TEXT);
  const char *hint = obj->finalProps.getProp(PROPID_EDITBOX_HINT);
  if ((text && *text) || !hint || !*hint) return false;

  re->renderBg(opacity);
  re->setViewPort();
  if (re->testViewPort())
  {
    IGuiRenderer *gui = gui_renderer();
    const uint32_t bk = read_hint_color(obj, editHintBkColId, 0);
    if (bk >> 24)
    {
      gui->setTexture(-1);
      gui->setColor(bk);
      gui->setAlphaBlend(1);
      gui->renderRectT((float)re->x, (float)re->y, (float)(re->x + re->width), (float)(re->y + re->height), Point2(0, 0),
                       Point2(1, 1));
    }

    int font = (int)obj->stProps.getProp(PROPID_FONT, 0), pixht = (int)obj->stProps.getProp(PROPID_FONT_PIXHT, 0);
    if (font == -2)
    {
      const char *fname = obj->finalProps.getProp(PROPID_FONT);
      font = fname ? StdGuiRender::get_font_id(fname) : 0;
      if (font < 0) font = 0;
      float v;
      pixht = re_internal::eval_float(obj, PROPID_FONT_PIXHT, v) ? (int)floorf(v + 0.5f) : 0;
      obj->stProps.setProp(PROPID_FONT, font);
      obj->stProps.setProp(PROPID_FONT_PIXHT, pixht);
    }
    FontAttr attr;
    attr.font = (int16_t)font;
    attr.fontHt = (int16_t)pixht;
    attr.kerning = 0;
    attr.monoWidth = 0;
    attr.scale = 1.f;
    attr.angle = 0.f;

    const IPoint2 inner = re->getSize();
    const IPoint2 ts = get_text_size(hint, attr, false);
    const IPoint2 ofs = align_text(TEXT_ALIGN_LEFT, Point2((float)ts.x, (float)ts.y), inner, re, 0);

    int half = 128;
    const uint32_t def = read_hint_color(obj, PROPID_COLOR, 0x80000000u, &half);
    const uint32_t color = read_hint_color(obj, editHintTxColId, def);

    static GuiTextCache own_cache; // for an element without a text cache of its own
    RendElemText *te = dynamic_cast<RendElemText *>(re);
    draw_text(Point2((float)(re->x + ofs.x), (float)(re->y + ofs.y)), E3DCOLOR(color), attr, (TextShadeType)0, 0, 0, E3DCOLOR(0u),
              0, hint, te ? te->textCache : own_cache);
    re->renderFg(opacity);
  }
  re->restoreViewPort();
  return true;
}

int EditBhv::onFocus(Object *obj, Object *, int ev_bit)
{
  const bool lost = ev_bit == (int)EV_FOCUS_KILL;
  if (HumanInput::IGenKeyboard *k = keyboard0()) k->enableIme(!lost);
  obj->autoSendEvent(EVENT_SET_FOCUS, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
  if (lost && Object::isLiveObject(obj))
  {
    obj->stProps.stFlags &= ~OBJFLAG_EDIT_CURSOR_VISIBLE;
    sendEvent(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
  }
  return 0;
}

EditBhv &edit_behaviour()
{
  static EditBhv bhv;
  return bhv;
}

void register_std_behaviour_edit()
{
  register_gui_behaviour(&edit_behaviour());
}
} // namespace vegui
