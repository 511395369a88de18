// The "textarea" behaviour: the value protocol of a rich-text object, formatting again whenever the width
// its text may take changes, and clicks on linked text handed to the host.
#include "bhvTextArea.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

#include <string.h>
#include <string>

namespace vegui
{
namespace
{
// Keeps the laid-out lines of an object in step with its text and width. Text arrives through
// onCmd, is stored in both property sets and goes to textFormatting; an object without an element
// is flagged pending, and afterRecalc formats it after a later recalculation. afterRecalc also
// formats again when the stored widths differ from the present ones, and mouse presses search the
// resulting lines for a link. One instance serves all objects, so pendingCount is shared, while
// the flag and widths live in each object's stProps.
TextAreaBhv bhv_text_area;

inline void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// Both sets are written so that code reading finalProps, such as afterRecalc, finds the new text
// at once.
void set_both(Object *o, const char *s)
{
  o->props.setProp(PROPID_TEXT, s);
  o->finalProps.setProp(PROPID_TEXT, s);
}
} // namespace

TextAreaBhv &text_area_bhv() { return bhv_text_area; }

TextAreaBhv::TextAreaBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_NOTIFY_EVENT; }

bool TextAreaBhv::init()
{
  if (!setBehaviourId("textarea"))
    return false;
  eventMask = BHV_MASK_TEXTAREA;
  pendingCount = 0;
  lastWidthId = add_prop_name_id(":behaviour_text_area_last_width");
  lastMaxWidthId = add_prop_name_id(":behaviour_text_area_last_max_width");
  recalcCounterId = add_prop_name_id(":behaviour_text_area_recalc_counter");
  maxLinesId = add_prop_name_id("max-lines");
  wrapIndentId = add_prop_name_id("wrap-indent");
  paragraphIndentId = add_prop_name_id("paragraph-indent");
  wordWrapId = add_prop_name_id("word-wrap");
  // Registered so that sheets may carry it; no rule uses it.
  punctuationExceptionId = add_prop_name_id("punctuation-exception");
  fontBoldId = add_prop_name_id("font-bold");
  return true;
}

int TextAreaBhv::onAttach(Object *obj)
{
  obj->scene->errorMessage(ObjScene::MSG_INFO, "attached TextArea");
  // Paired with popProps in onDetach.
  obj->pushProps();
  obj->stProps.incProp(PROPID_NEED_SIZE_Y, 0);
  obj->stProps.incProp(PROPID_HEIGHT, 0);
  // Nothing is laid out yet, so the flag makes the first afterRecalc format whatever the stored
  // widths are. The count rises with it because leavePending and onDetach lower it.
  obj->stProps.stFlags2 |= ST2_FORMAT_PENDING;
  pendingCount++;
  setEvents(obj, EV_AFTER_CHILDREN_POS);
  obj->scene->markChanged();
  return 2;
}

void TextAreaBhv::onDetach(Object *obj)
{
  if (obj->stProps.stFlags2 & ST2_FORMAT_PENDING)
  {
    const int was = pendingCount;
    if (--pendingCount < 0)
      pendingCount = 0;
    if (was <= 1)
      delEvents(obj, EV_AFTER_CHILDREN_POS);
  }
  obj->popProps();
}

// Call only while the object's flag is set, as the count is lowered unchecked. With two objects
// waiting, was is 2 and the event stays; the next call sees 1 and drops it.
void TextAreaBhv::leavePending(Object *obj)
{
  obj->stProps.stFlags2 &= ~ST2_FORMAT_PENDING;
  const int was = pendingCount;
  if (--pendingCount < 0)
    pendingCount = 0;
  if (was <= 1)
    delEvents(obj, EV_AFTER_CHILDREN_POS);
}

// FORMAT_NO_ELEMENT makes the object wait; any other result ends a wait.
void TextAreaBhv::pendingUpdate(Object *obj, int res)
{
  if (res == FORMAT_NO_ELEMENT)
  {
    // Formatted once the object has an element, after the next recalculation.
    pendingCount++;
    obj->stProps.stFlags2 |= ST2_FORMAT_PENDING;
    setEvents(obj, EV_AFTER_CHILDREN_POS);
    obj->scene->markChanged();
  }
  else if (obj->stProps.stFlags2 & ST2_FORMAT_PENDING)
    leavePending(obj);
}

int TextAreaBhv::notifyEvent(Object *obj, BhvNotifys n, Object *, InitializerType)
{
  if (n != BHVNOTIFY_SCROLL_UPDATED)
    return 0;
  const char *t = obj->finalProps.getProp(PROPID_TEXT);
  pendingUpdate(obj, textFormatting(obj, t ? t : "", false, -1));
  return 2;
}

void TextAreaBhv::afterRecalc(Object *obj, int)
{
  IRenderElem *re = obj->rendElem;
  if (!re)
    return;
  ObjStProps &st = obj->stProps;
  const bool pending = (st.stFlags2 & ST2_FORMAT_PENDING) != 0;
  const int contentW = re->getSize().x;
  const int maxW = re->readMultiVal(obj, PROPID_MAX_WIDTH);
  // Stored widths 300 and 400 with the same values now mean no work; a content width of 280
  // formats again.
  if (!pending && st.getProp(lastWidthId, -1) == contentW && st.getProp(lastMaxWidthId, -1) == maxW)
    return;

  const char *ft = obj->finalProps.getProp(PROPID_TEXT);
  const std::string text = ft ? ft : "";
  obj->scene->errorMessageF(ObjScene::MSG_INFO, "formatting TextArea text: \"%s\"", text.c_str());
  if (textFormatting(obj, text.c_str(), false, -1) != FORMAT_DONE)
  {
    // A failed pass leaves the widths unsaved and asks for another recalculation to retry. Once
    // the counter passes 9, the error is logged and the state below is accepted as done; otherwise
    // a text that keeps failing would mark the scene changed without end.
    if (st.incProp(recalcCounterId, 1) <= 9)
    {
      obj->scene->markChanged();
      return;
    }
    obj->scene->errorMessageF(ObjScene::MSG_ERROR,
      "formatting TextArea failed[%d] on 10 consecutive times with text: \"%s\"", pending ? 1 : 0, text.c_str());
  }
  st.setProp(recalcCounterId, 0);
  obj->scene->markChanged();
  // The element may have been resized by the pass.
  st.setProp(lastWidthId, re->getSize().x);
  st.setProp(lastMaxWidthId, re->readMultiVal(obj, PROPID_MAX_WIDTH));
  if (st.stFlags2 & ST2_FORMAT_PENDING)
    leavePending(obj);
}

void TextAreaBhv::setText(Object *obj, int cmd, const char *s)
{
  const std::string text = s ? s : ""; // the setter may free what it was handed
  // Null is stored as null but formatted as empty text, since textFormatting does no layout for
  // null.
  set_both(obj, s ? text.c_str() : nullptr);
  pendingUpdate(obj, textFormatting(obj, text.c_str(), false, -1));
  // Command 22 keeps the scroll position.
  if (cmd == 0)
    reset_scroll_view(obj);
  mark_changed(obj);
}

// Returns 1 for a handled command, else 0. Whatever the type, 6 to 18 are declined silently and 19
// and 20 accepted without effect; other unsupported requests are logged.
int TextAreaBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  if (cmd >= 6 && cmd <= 18)
    return 0;
  if (cmd == 19 || cmd == 20)
    return 1;
  if (type == VALUE_TYPE_STR)
    switch (cmd)
    {
      case 0:
      case 22: setText(obj, cmd, (const char *)data); return 1;
      case 1: *(const char **)data = obj->props.getProp(PROPID_TEXT); return 1;
      case 2:
      {
        const char *s = (const char *)data;
        if (!s || !*s)
          return 1;
        const std::string add = s;
        if (IRenderElem *re = obj->rendElem)
        {
          Tab<RendElemTextArea::TextLines *> *lines = nullptr;
          if (!re->specDataIo(RETEXTAREA_GET_LINES, nullptr, &lines) || !lines || lines->empty())
          {
            setText(obj, 0, add.c_str());
            return 1;
          }
        }
        // Only the addition is formatted, under the present lines, and then the joined text is
        // stored. Without an element this pass does nothing, and afterRecalc later lays out the
        // joined text from finalProps.
        pendingUpdate(obj, textFormatting(obj, add.c_str(), true, -1));
        const char *old = obj->finalProps.getProp(PROPID_TEXT);
        const std::string joined = old ? std::string(old) + "\n" + add : add;
        set_both(obj, joined.c_str());
        mark_changed(obj);
        return 1;
      }
      default: break;
    }
  obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
    type);
  return 0;
}

int TextAreaBhv::mouseLBtn(Object *obj, short x, short y, bool up, int) { return up ? 0 : mouseBtn(obj, x, y, false); }

int TextAreaBhv::mouseExtBtn(Object *obj, short x, short y, int btn_bit, bool up, int)
{
  return up || btn_bit != 2 ? 0 : mouseBtn(obj, x, y, true);
}

int TextAreaBhv::mouseBtn(Object *obj, short x, short y, bool right)
{
  IRenderElem *re = obj->rendElem;
  if (!re && vesta_assert_failed(false, __FILE__, __LINE__, __func__, "obj->re", nullptr))
    VES_DEBUG_BREAK();
  if (!re)
    return 0;
  Tab<RendElemTextArea::TextLines *> *lines = nullptr;
  if (!re->specDataIo(RETEXTAREA_GET_LINES, nullptr, &lines) || !lines || lines->empty())
    return 0;
  const int16_t lx = (int16_t)(x + get_scroll_pos_x(obj) - re->x);
  const int16_t ly = (int16_t)(y + get_scroll_pos_y(obj) - re->y - re->paddingT);
  if (lx < 0 || ly < 0)
    return 0;
  int top = 0;
  const RendElemTextArea::TextLines *hit = nullptr;
  for (const RendElemTextArea::TextLines *l : *lines)
  {
    // Both ends count and lines lie 2 apart: with heights of 20 the first spans 0 to 20 and the
    // second 22 to 42, so 21 hits nothing.
    if (ly >= top && ly <= top + l->height)
    {
      hit = l;
      break;
    }
    top += l->height + 2;
  }
  if (!hit)
    return 0;
  int left = hit->x;
  const RendElemTextArea::TextChunk *piece = nullptr;
  for (const RendElemTextArea::TextChunk *c : hit->chunks)
  {
    // On a shared border the earlier run wins: with widths 30 and 40 from 0, x 30 belongs to the
    // first.
    if (lx >= left && lx <= left + c->width)
    {
      piece = c;
      break;
    }
    left += c->width;
  }
  if (!piece || !piece->link || !*piece->link)
    return 0;
  // The handler may set new text and so rebuild the runs; the copy stays valid during the call. It
  // is freed right after, so a handler must duplicate what it keeps.
  char *link = str_dup(piece->link, strmem);
  const int ev = right ? EVENT_LINK_RCLICK : EVENT_LINK_CLICK;
  if (obj->scene->userEventNotify)
    obj->scene->userEventNotify->onGuiEvent(ev, obj, link, INITIALIZER_INPUT);
  strmem->free(link);
  return 2;
}

void register_std_behaviour_text_area() { register_gui_behaviour(&bhv_text_area); }
} // namespace vegui
