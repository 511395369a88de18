// "slidinglist" and "SlidingBar": accordions. Every child is a block with a caption (a button) and a sliding
// part whose height is animated open while the previously open one slides closed.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <initializer_list>
#include <stdlib.h>

namespace vegui
{
namespace
{
// The two ST2 flags belong to one container, and each is paired with a counter shared by all
// containers: ST2_ANIM_RUNNING with runningSlides, ST2_FIRST_LAYOUT with pendingLayouts.
// BHVF_OPENING tells opening from closing when both ends of a slide are the same part.
enum : uint32_t
{
  ST2_ANIM_RUNNING = 0x800000,
  ST2_FIRST_LAYOUT = 0x8000000,
  BHVF_OPENING = 0x1,
};

void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// Sets the raw property, the computed one and the element's own height, so a slide step shows at
// once and a later layout does not bring the old height back.
void set_height(Object *o, int h)
{
  o->props.setPropInt(PROPID_HEIGHT, h);
  o->finalProps.setPropInt(PROPID_HEIGHT, h);
  if (o->rendElem) o->rendElem->height = h;
}
} // namespace

// Shared logic of both accordions. A click, key or command leads to openBlock, which checks the
// request, and startOpening, which records the slide in the container's stProps; timerEvent then
// moves the heights until both parts are done. PROPID_SELECTED is the block index, PROPID_VAR and
// PROPID_TIMER_VAR hold the uids of the opening and closing part, and PROPID_TIMER_FULL_TIME holds
// the elapsed milliseconds. The list measures each part, while the bar gives all parts one common
// height.
class SlidingBlocksBhv : public IBehaviour
{
public:
  SlidingBlocksBhv(bool is_bar) : bar(is_bar)
  {
    overriddenSlots = BHV_SLOT_RECEIVE_EVENT | (is_bar ? 0u : (uint32_t)BHV_SLOT_PROCESS_SHORTCUT);
  }

  bool init() override
  {
    if (!setBehaviourId(bar ? "SlidingBar" : "slidinglist")) return false;
    if (bar)
    {
      savedHeightPid = add_prop_name_id(":sliding_bar_saved_height");
      eventMask = BHV_MASK_SLIDING_BAR;
    }
    else
    {
      savedHeightPid = add_prop_name_id(":sliding_list_saved_height");
      eventMask = BHV_MASK_SLIDINGLIST;
      shortcutUpPid = add_prop_name_id("shortcutUp");
      shortcutDownPid = add_prop_name_id("shortcutDown");
    }
    pendingLayouts = 0;
    runningSlides = 0;
    return true;
  }

  // Class name of the sliding part; receiveEvent also compares it with a tag name to recognise
  // senders inside such a part.
  const char *partClass() const { return bar ? "content" : "details"; }

  // Marks all descendants but not the object itself, so a caption passed through prepareBlock
  // still takes the input its contents let through.
  static void setInputTransparent(Object *obj)
  {
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      c->props.setProp(PROPID_INPUT_TRANSP, BSID_yes);
      setInputTransparent(c);
    }
  }

  // Looks at direct children only, from the last to the first, so the last match wins. It reads
  // the computed class, which must therefore be resolved before a block is prepared.
  static Object *getBlockWithClass(Object *block, const char *cls)
  {
    for (intptr_t i = block->children.size() - 1; i >= 0; i--)
      if (block->children[i]->finalProps.cmpiProp(PROPID_CLASS, cls)) return block->children[i];
    return nullptr;
  }
  Object *partOf(Object *block) const { return getBlockWithClass(block, partClass()); }
  static Object *captionOf(Object *block) { return getBlockWithClass(block, "caption"); }

  // Sliding part and caption of a new block; the caption's contents give their input to the caption.
  void prepareBlock(Object *B, bool mark)
  {
    if (Object *D = partOf(B))
    {
      // The push comes before any change, as onDetach pops the part and the caption to restore
      // them.
      D->pushProps();
      D->props.setProp(PROPID_DISPLAY, BSID_hide);
      if (mark) mark_changed(D);
    }
    if (Object *C = captionOf(B))
    {
      C->pushProps();
      for (intptr_t j = 0; j < C->children.size(); j++)
      {
        C->children[j]->props.setProp(PROPID_INPUT_TRANSP, BSID_yes);
        setInputTransparent(C->children[j]);
      }
      C->props.setSingleBehaviour("button");
      C->stProps.setProp(PROPID_NOTIFY, 1);
      if (mark) mark_changed(C);
    }
  }

  // The flag keeps a container from being counted twice when several inserts or removals happen
  // before the next layout.
  void requestLayout(Object *L)
  {
    setEvents(L, EV_AFTER_CHILDREN_POS);
    if (!(L->stProps.stFlags2 & ST2_FIRST_LAYOUT))
    {
      L->stProps.stFlags2 |= ST2_FIRST_LAYOUT;
      pendingLayouts++;
    }
  }

  // Prepares the existing blocks and notes the selected one, but opens nothing yet: heights are
  // unknown until afterRecalc runs.
  int onAttach(Object *L) override
  {
    L->scene->errorMessage(ObjScene::MSG_INFO, bar ? "attached SlidingBar" : "attached SlidingList");
    if (bar) L->stProps.delProp(PROPID_SELECTED);
    for (intptr_t k = 0; k < L->children.size(); k++)
    {
      Object *B = L->children[k];
      B->pushProps();
      if (!bar)
      {
        B->props.setProp(PROPID_FLOW, BSID_vertical);
        B->props.setProp(PROPID_OVERFLOW, BSID_hidden);
      }
      prepareBlock(B, false);
      if (captionOf(B))
      {
        const char *sel = B->props.getProp(PROPID_SELECTED);
        // Only blocks with a caption are considered, and if several are marked as selected, the
        // last one wins.
        if (sel && *sel) L->stProps.setProp(PROPID_SELECTED, k);
      }
      B->lineN = bar ? (int16_t)k : 0;
    }
    if (!L->children.empty()) requestLayout(L);
    L->scene->markChanged();
    return 6;
  }

  void onDetach(Object *L) override
  {
    clearHotKeys(L);
    if (pendingLayouts > 0 && (L->stProps.stFlags2 & ST2_FIRST_LAYOUT)) pendingLayouts--;
    for (intptr_t k = L->children.size() - 1; k >= 0; k--)
    {
      Object *B = L->children[k];
      // Both parts are found before anything is popped, because the search depends on computed
      // classes that the restore may change.
      Object *D = partOf(B), *C = captionOf(B);
      B->popProps();
      if (D) D->popProps();
      if (C) C->popProps();
    }
    if (!bar)
    {
      L->stProps.delProp(PROPID_TIMER_VAR);
      L->stProps.delProp(PROPID_VAR);
    }
  }

  // Does the work that needs measured sizes, once for each requestLayout. The list opens its
  // initially selected block with a slide, while the bar shows it directly at the common height.
  void afterRecalc(Object *L, int) override
  {
    if (!(L->stProps.stFlags2 & ST2_FIRST_LAYOUT) || !L->rendElem) return;
    if (pendingLayouts > 0) pendingLayouts--;
    L->stProps.stFlags2 &= ~ST2_FIRST_LAYOUT;
    if (pendingLayouts == 0) delEvents(L, EV_AFTER_CHILDREN_POS);

    const int n = (int)L->children.size();
    int s = -1;
    // The stored index may be -1 or past the end after removals, so it is checked before it is
    // used on the children.
    bool has_sel = L->stProps.getPropEx(PROPID_SELECTED, s) && s >= 0 && s < n;
    if (!bar && has_sel && !(L->stProps.stFlags2 & ST2_ANIM_RUNNING) && partOf(L->children[s])) startOpening(L, s);

    // Block width: the container's inner width when its width is fixed, else the widest block.
    IRenderElem *re = L->rendElem;
    int W = 0;
    if (!(re->flags & IRenderElem::RE_FIXED_W))
    {
      for (Object *B : L->children)
        if (B->rendElem && B->rendElem->width > W) W = B->rendElem->width;
    }
    else
      W = re->width - re->paddingL - re->paddingR - re->marginL - re->marginR;
    // Height: see below for the bar; here all blocks get the same width W. With a fixed container
    // width of 200 and a padding of 5 on both sides W is 190.
    for (Object *B : L->children)
    {
      B->props.setPropInt(PROPID_WIDTH, W);
      B->finalProps.setPropInt(PROPID_WIDTH, W);
      mark_changed(B);
    }

    if (bar)
    {
      // What the captions leave over is the height of an open part: a bar of 300 with three
      // captions of 30 leaves 210. All content parts share it, which is why one part can grow
      // exactly as another shrinks.
      int saved = re->getSize().y;
      for (Object *B : L->children)
        if (Object *C = captionOf(B))
          if (C->rendElem) saved -= C->rendElem->getBoxSize().y;
      L->stProps.setProp(savedHeightPid, saved);
      for (Object *B : L->children)
        if (Object *D = partOf(B))
        {
          set_height(D, saved);
          mark_changed(D);
        }
      // The initially selected block is shown at once: its saved height is only known now.
      if (has_sel && !(L->stProps.stFlags2 & ST2_ANIM_RUNNING))
        if (Object *D = partOf(L->children[s]))
        {
          D->props.setProp(PROPID_DISPLAY, nullptr);
          mark_changed(D);
          markSelected(L->children[s], true);
        }
    }
    L->scene->markChanged();
  }

  // Block and caption carry the mark together; passing null removes the property instead of
  // storing a "no".
  static void markSelected(Object *B, bool yes)
  {
    B->props.setProp(PROPID_SELECTED, yes ? B->props.getBuiltinStr(BSID_yes) : nullptr);
    mark_changed(B);
    if (Object *C = captionOf(B))
    {
      C->props.setProp(PROPID_SELECTED, yes ? C->props.getBuiltinStr(BSID_yes) : nullptr);
      mark_changed(C);
    }
  }

  // Slide time in milliseconds. The added 1 keeps a configured time of 0 valid as a divisor;
  // without a setting the result is 501.
  int effectT(Object *L) const
  {
    int t;
    if (L->stProps.getPropEx(PROPID_TIMER_TIME, t)) return t + 1;
    return 501;
  }

  // Pixels per millisecond as a fixed-point number scaled by 4096, so slow slides keep their
  // fraction in integer arithmetic. For 200 pixels in 501 ms it is 819200 / 501 = 1635, and after
  // 250 ms 250 * 1635 / 4096 gives 99 pixels. A time of 0 or less is logged and treated as 1 ms.
  int64_t speed(Object *L, int64_t h, int T) const
  {
    if (T > 0) return h * 4096 / T;
    L->scene->errorMessageF(ObjScene::MSG_ERROR, bar ? "behaviour: '%s': effect time < 0!" : "behaviour: '%s': effect-time <= 0!",
                            getBhvNameSlow());
    return h * 4096;
  }

  // The opening procedure; true when a slide started.
  bool openBlock(Object *L, int k)
  {
    const int n = (int)L->children.size();
    // One slide at a time: a request during a running slide is dropped, not queued.
    if (L->stProps.stFlags2 & ST2_ANIM_RUNNING) return false;
    if (k < 0 || k >= n) return false;
    int sel = -1;
    bool has_sel = L->stProps.getPropEx(PROPID_SELECTED, sel);
    // Choosing the selected block again does something only in a list of type "collapse", where it
    // toggles the block.
    if (has_sel && k == sel && (bar || !L->finalProps.cmpProp(PROPID_TYPE, "collapse"))) return false;
    if (!partOf(L->children[k])) return false;
    startOpening(L, k);
    return true;
  }

  // The caller must make sure that k is a valid index and that the block has a sliding part, as D
  // is used without a check. It must also not be called during a slide, or runningSlides would be
  // raised twice for one container.
  void startOpening(Object *L, int k)
  {
    const int n = (int)L->children.size();
    int sel = -1;
    bool has_sel = L->stProps.getPropEx(PROPID_SELECTED, sel);
    if (has_sel && sel >= n) L->scene->errorMessage(ObjScene::MSG_ERROR, "index out of range");
    Object *D = partOf(L->children[k]);
    // Stays null when nothing was selected or the index is out of range; the slide then only
    // opens.
    Object *D0 = has_sel && sel >= 0 && sel < n ? partOf(L->children[sel]) : nullptr;

    L->stProps.setProp(PROPID_SELECTED, k);
    // Uids are stored instead of pointers, so timerEvent can notice that a part was deleted during
    // the slide.
    L->stProps.setProp(PROPID_VAR, D->uid);
    if (D0)
      L->stProps.setProp(PROPID_TIMER_VAR, D0->uid);
    else
      L->stProps.delProp(PROPID_TIMER_VAR);
    L->stProps.bhvFlags &= ~BHVF_OPENING;

    // Hidden also while the style pass has not turned the raw "display" into the flag yet (the first layout).
    const bool reopen =
        !has_sel || k != sel || (D->stProps.stFlags & OBJFLAG_HIDE) || D->props.cmpProp(PROPID_DISPLAY, BSID_hide);
    if (!bar)
    {
      int T = effectT(L);
      if (D0 && D0->rendElem)
      {
        int h0 = D0->rendElem->height;
        // This height is where the shrinking starts, and timerEvent gives it back to the part once
        // it is hidden.
        L->stProps.setProp(savedHeightPid, h0);
        L->stProps.setProp(PROPID_TIMER_DELTA2, speed(L, h0, T));
      }
      else
      {
        L->stProps.delProp(savedHeightPid);
        L->stProps.delProp(PROPID_TIMER_DELTA2);
      }
      if (reopen)
      {
        if (D->rendElem)
          measureOpening(L, D, T);
        else
        {
          // No element to measure yet: the missing speed tells timerEvent to measure as soon as
          // there is one.
          L->stProps.delProp(PROPID_SIZE);
          L->stProps.delProp(PROPID_TIMER_DELTA);
        }
        // Made visible only after measureOpening has set the height to 1, so the part does not
        // flash up at full size.
        D->props.setProp(PROPID_DISPLAY, nullptr);
        mark_changed(D);
        L->stProps.bhvFlags |= BHVF_OPENING;
      }
    }
    else
    {
      int t, saved = (int)L->stProps.getProp(savedHeightPid, 0);
      int T = (L->stProps.getPropEx(PROPID_TIMER_TIME, t) ? t : 500) + 1;
      // One speed drives both directions in the bar, since all parts have the saved height.
      if (saved > 0)
        L->stProps.setProp(PROPID_TIMER_DELTA, speed(L, saved, T));
      else
        L->stProps.delProp(PROPID_TIMER_DELTA);
      set_height(D, 1);
      D->props.setProp(PROPID_DISPLAY, nullptr);
      mark_changed(D);
      L->stProps.bhvFlags |= BHVF_OPENING;
    }

    L->stProps.setProp(PROPID_TIMER_FULL_TIME, 0);
    // Flag and counter rise together here and fall together in endSlide.
    L->stProps.stFlags2 |= ST2_ANIM_RUNNING;
    setEvents(L, EV_TIMER);
    L->scene->markChanged();
    runningSlides++;
  }

  void measureOpening(Object *L, Object *D, int T)
  {
    // The full height must be read before set_height shrinks the part to 1, or the slide would aim
    // at 1. The part must have a render element.
    int h = D->rendElem->height;
    set_height(D, 1);
    L->stProps.setProp(PROPID_SIZE, h);
    L->stProps.setProp(PROPID_TIMER_DELTA, speed(L, h, T));
  }

  // Clears the timing data but leaves PROPID_VAR and PROPID_TIMER_VAR to the caller. Without a
  // running slide it stops at the flag test, so a second call does not lower runningSlides again.
  // The timer event is dropped only when no container of this behaviour is sliding.
  void endSlide(Object *L)
  {
    L->stProps.delProp(PROPID_TIMER_FULL_TIME);
    L->stProps.delProp(PROPID_TIMER_DELTA);
    if (!bar) L->stProps.delProp(PROPID_TIMER_DELTA2);
    if (!(L->stProps.stFlags2 & ST2_ANIM_RUNNING)) return;
    L->stProps.stFlags2 &= ~ST2_ANIM_RUNNING;
    runningSlides--;
    if (runningSlides <= 0)
    {
      runningSlides = 0;
      delEvents(L, EV_TIMER);
    }
  }

  // The referents are looked up by uid: another path may have deleted them since the slide started.
  Object *slideRef(Object *L, int pid, bool &stale) const
  {
    int uid;
    // No stored uid is a normal case, such as nothing to close, and does not set stale; a uid that
    // no longer leads to an object does.
    if (!L->stProps.getPropEx(pid, uid)) return nullptr;
    Object *o = L->scene->findObjByUid((unsigned)uid, L);
    if (!o || o == L)
    {
      stale = true;
      return nullptr;
    }
    return o;
  }

  // Works out heights from the total elapsed time rather than adding a bit each frame, so rounding
  // does not build up in the heights. The slide ends only when both the closing and the opening
  // part report done.
  void timerEvent(Object *L, float dt) override
  {
    if (runningSlides < 1)
    {
      delEvents(L, EV_TIMER);
      return;
    }
    if (!(L->stProps.stFlags2 & ST2_ANIM_RUNNING)) return;
    const int64_t E = L->stProps.incProp(PROPID_TIMER_FULL_TIME, (int64_t)(dt * 1000.f));
    int64_t Q = 4096;
    if (!bar)
      if (const char *s = L->finalProps.getProp(PROPID_TIMER_TIME))
      {
        Q = (int64_t)(atof(s) * 1000.0);
        // Q divides the progress below, so it must not be 0.
        if (Q < 1) Q = 1;
      }

    bool stale = false;
    Object *D0 = slideRef(L, PROPID_TIMER_VAR, stale);
    Object *D = slideRef(L, PROPID_VAR, stale);
    // A part vanished during the slide: stop and forget both uids, without touching the remaining
    // part.
    if (stale || !D)
    {
      endSlide(L);
      L->stProps.delProp(PROPID_VAR);
      L->stProps.delProp(PROPID_TIMER_VAR);
      L->scene->markChanged();
      return;
    }
    const bool opening_flag = (L->stProps.bhvFlags & BHVF_OPENING) != 0;
    // Three cases: without D0 the part only opens; with two different parts one closes while the
    // other opens; with the same part BHVF_OPENING decides between the two.
    const bool closes = D0 && (D0 != D || !opening_flag);
    const bool opens = D0 != D || opening_flag;
    int saved = 0;
    const bool has_saved = L->stProps.getPropEx(savedHeightPid, saved);
    bool closeDone = true, openDone = true;

    if (bar)
    {
      int64_t v = L->stProps.getProp(PROPID_TIMER_DELTA, 0);
      int64_t c = v < 1 ? 1000 : E * v / 4096;
      if (closes)
      {
        // Both parts use the same c, so the total stays constant: with 210 saved and c = 80 the
        // old part has 130 and the new one 80. The height is held at 1 or more, and the part is
        // hidden when it would fall below that.
        int64_t nh = saved - c;
        closeDone = false;
        if (nh < 1)
        {
          hide(D0);
          nh = 1;
          closeDone = true;
        }
        set_height(D0, (int)nh);
      }
      if (opens)
      {
        openDone = false;
        if (!has_saved)
        {
          set_height(D, 0);
          openDone = true;
        }
        else if (c > saved)
        {
          set_height(D, saved);
          openDone = true;
        }
        else
          set_height(D, c < 1 ? 1 : (int)c);
      }
    }
    else
    {
      if (closes)
      {
        int64_t v2;
        int v2i;
        if (L->stProps.getPropEx(PROPID_TIMER_DELTA2, v2i))
        {
          v2 = L->stProps.getProp(PROPID_TIMER_DELTA2, 0);
          if (saved <= 0)
          {
            // Nothing to shrink: the part closes at once.
            hide(D0);
            set_height(D0, 1);
          }
          else
          {
            int64_t d = E * v2 / Q;
            closeDone = false;
            if (d > 0)
            {
              int64_t nh = saved - d;
              if (nh <= 0)
              {
                hide(D0);
                nh = 1;
                closeDone = true;
              }
              set_height(D0, (int)nh);
            }
          }
        }
      }
      if (opens)
      {
        int64_t v = L->stProps.getProp(PROPID_TIMER_DELTA, -1);
        // The part had no element when the slide started; now that it has one, its height is
        // measured and the growth begins.
        if (v < 0 && D->rendElem)
        {
          measureOpening(L, D, effectT(L));
          v = L->stProps.getProp(PROPID_TIMER_DELTA, -1);
        }
        int size;
        if (L->stProps.getPropEx(PROPID_SIZE, size) && size > 0 && D->rendElem && v >= 0)
        {
          int64_t c = E * v / Q;
          // While growing, the height is kept at 1 or more; past the target it is set to exactly
          // size, so a long frame cannot overshoot.
          if (c <= size)
          {
            set_height(D, c == 0 ? 1 : (int)c);
            openDone = false;
          }
          else
            set_height(D, size);
        }
        else
          // No element or nothing to grow: the part opens at once.
          set_height(D, L->stProps.getProp(PROPID_SIZE, 0) > 0 ? (int)L->stProps.getProp(PROPID_SIZE, 0) : 0);
      }
    }

    if (!closeDone || !openDone)
    {
      L->scene->markChanged();
      return;
    }

    endSlide(L);
    // The closed part gets its full height back while hidden, because measureOpening reads that
    // height the next time it opens.
    if (D0) set_height(D0, has_saved ? saved : 0);
    Object *B = D->parent;
    // One part was toggled, so no selection mark moves to another block.
    if (D0 == D)
    {
      mark_changed(D);
      if (B) mark_changed(B);
      mark_changed(L);
    }
    else
    {
      if (D0)
      {
        D0->props.setProp(PROPID_DISPLAY, BSID_hide);
        mark_changed(D0);
        // The old block loses its mark before the new one gets it.
        if (D0->parent) markSelected(D0->parent, false);
      }
      if (B) markSelected(B, true);
      mark_changed(D);
      if (B) mark_changed(B);
      mark_changed(L);
    }
    L->scene->markChanged();
  }

  // Sets the raw value, the computed value and the hide flag, so the part counts as hidden at
  // once, without a style pass.
  static void hide(Object *o)
  {
    o->props.setProp(PROPID_DISPLAY, BSID_hide);
    o->finalProps.setProp(PROPID_DISPLAY, BSID_hide);
    o->stProps.stFlags |= OBJFLAG_HIDE;
  }

  int blockIndex(Object *L, Object *B) const
  {
    for (intptr_t i = L->children.size() - 1; i >= 0; i--)
      if (L->children[i] == B) return (int)i;
    return -1;
  }

  // The sender is expected to be a caption, so its parent is the block. Senders whose parent is a
  // sliding part are ignored, as are those whose parent is not a direct child of L. A click is
  // claimed only if a slide really started.
  int receiveEvent(Object *L, int ev, Object *sender, void *, InitializerType) override
  {
    const char *tag = partClass();
    if (ev == EVENT_CLICK_REPEAT || ev == EVENT_PUSHED)
      return sender && sender->parent && !sender->parent->props.cmpProp(PROPID_TAG, tag) ? 10 : 0;
    if (ev != EVENT_CLICK) return 0;
    if (!sender || !sender->parent || sender->parent->props.cmpProp(PROPID_TAG, tag) || (L->stProps.stFlags2 & ST2_ANIM_RUNNING))
      return 0;
    int k = blockIndex(L, sender->parent);
    if (k < 0) return 0;
    return openBlock(L, k) ? 2 : 0;
  }

  void clearHotKeys(Object *L) override
  {
    if (bar) return;
    L->stProps.delProp(shortcutUpPid);
    L->stProps.delProp(shortcutDownPid);
  }

  void regHotKeys(Object *L) override
  {
    if (bar) return;
    const char *up = L->finalProps.getProp(shortcutUpPid), *down = L->finalProps.getProp(shortcutDownPid);
    L->stProps.setProp(shortcutUpPid, L->scene->regShortcut(up ? up : "Up"));
    L->stProps.setProp(shortcutDownPid, L->scene->regShortcut(down ? down : "Down"));
  }

  int processShortcut(Object *L, int sc, bool pressed) override
  {
    if (bar) return 0;
    const int n = (int)L->children.size();
    bool up = L->scene->isShortcutInGroup((int)L->stProps.getProp(shortcutUpPid, -1), sc);
    if (!up && !L->scene->isShortcutInGroup((int)L->stProps.getProp(shortcutDownPid, -1), sc)) return 0;
    // The key is claimed even when it changes nothing: on release, during a slide, or at either
    // end of the list.
    if (!pressed || (L->stProps.stFlags2 & ST2_ANIM_RUNNING)) return 2;
    int sel;
    // Without a selection up goes to the last block (n - 1) and down to the first (-1 + 1). There
    // is no wrapping: up from block 0 gives -1 and is dropped below.
    int target = up ? (L->stProps.getPropEx(PROPID_SELECTED, sel) ? sel : n) - 1
                    : (L->stProps.getPropEx(PROPID_SELECTED, sel) ? sel : -1) + 1;
    if (target < 0 || target >= n) return 2;
    openBlock(L, target);
    return 2;
  }

  static void prepareFlowGaps(Object *L, bool by_index)
  {
    for (intptr_t k = 0; k < L->children.size(); k++) L->children[k]->lineN = by_index ? (int16_t)k : 0;
  }

  int onInsert(Object *L, Object *N, int i) override
  {
    const int n = (int)L->children.size();
    // -1 and any index past the blocks append, as in the other containers.
    int pos = i < 0 || i >= n ? n : i;
    int sel;
    // The selection follows its block: with block 2 selected, an insert at 1 moves it to 3.
    if (L->stProps.getPropEx(PROPID_SELECTED, sel) && pos <= sel) L->stProps.setProp(PROPID_SELECTED, sel + 1);
    // Matches the pop in onDetach, so it has to come before the block's properties are changed.
    N->pushProps();
    N->parent = L;
    // A block joining a disabled or modally blocked container takes over that state.
    if (L->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) N->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (L->modalCounter > N->modalCounter) N->incModalDisable();
    L->children.insert(pos, 1, &N);
    if (!bar) N->props.setProp(PROPID_FLOW, BSID_vertical);
    // prepareBlock finds the parts by their computed class, so the styles must be applied first.
    N->applyCss(true, false);
    prepareBlock(N, true);
    prepareFlowGaps(L, bar);
    requestLayout(L);
    mark_changed(N);
    return 1;
  }

  // A removal that takes away a part of the running slide ends it.
  void dropSlideOf(Object *L, Object *B)
  {
    if (!(L->stProps.stFlags2 & ST2_ANIM_RUNNING)) return;
    int uid;
    bool hit = false;
    // Either end of the slide counts, whether it is B itself or lies inside it; a null B stands
    // for all blocks. It has to run while B still exists.
    for (int pid : {(int)PROPID_VAR, (int)PROPID_TIMER_VAR})
      if (L->stProps.getPropEx(pid, uid) && (!B || B->uid == (unsigned)uid || B->findObjByUid((unsigned)uid))) hit = true;
    if (!hit) return;
    endSlide(L);
    L->stProps.delProp(PROPID_VAR);
    L->stProps.delProp(PROPID_TIMER_VAR);
  }

  // Index -1 removes all blocks, any other invalid index only logs a warning. The running slide is
  // dropped before an object is deleted.
  int onRemove(Object *L, int i) override
  {
    const int n = (int)L->children.size();
    if (i == -1)
    {
      dropSlideOf(L, nullptr);
      L->stProps.delProp(PROPID_SELECTED);
      while (!L->children.empty())
      {
        Object *B = L->children.back();
        // Taken out of the array before the delete, so the children never contain a dead pointer.
        L->children.pop_back();
        delete B;
      }
      L->stProps.delProp(PROPID_TIMER_VAR);
      L->stProps.delProp(PROPID_VAR);
      L->scene->markChanged();
      return 1;
    }
    if (i < 0 || i >= n)
    {
      L->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
      return 1;
    }
    int sel;
    // Keeps the index on the same block when an earlier one goes: with 3 selected, removing 1
    // gives 2. It can become -1, which the readers reject by their range checks.
    if (L->stProps.getPropEx(PROPID_SELECTED, sel) && i <= sel) L->stProps.setProp(PROPID_SELECTED, sel - 1);
    Object *B = L->children[i];
    dropSlideOf(L, B);
    L->scene->delObject(L, B, true);
    L->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    prepareFlowGaps(L, bar);
    requestLayout(L);
    return 1;
  }

  // Command 0 selects by index or by "value" text, command 1 reads the selection in either form.
  // Setting by index reports success even when openBlock refuses the request, for instance during
  // a slide.
  int onCmd(Object *L, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18) return 0;
    if (cmd == 19 || cmd == 20) return 1;
    const int n = (int)L->children.size();
    if (cmd == 1)
    {
      int sel;
      if (!L->stProps.getPropEx(PROPID_SELECTED, sel) || sel < 0 || sel >= n)
      {
        L->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
        return 0;
      }
      if (type == VALUE_TYPE_INT && data)
      {
        *(int *)data = sel;
        return 1;
      }
      if (type == VALUE_TYPE_STR && data)
      {
        *(const char **)data = blockValue(L->children[sel]);
        return 1;
      }
    }
    else if (cmd == 0 && type == VALUE_TYPE_INT && data)
    {
      openBlock(L, *(const int *)data);
      return 1;
    }
    else if (cmd == 0 && type == VALUE_TYPE_STR && data)
    {
      const char *s = (const char *)data;
      for (int k = 0; k < n; k++)
      {
        Object *B = L->children[k], *C = captionOf(B), *D = partOf(B);
        // The text may be on the block, its caption or its sliding part; the comparison ignores
        // case and the first matching block wins. With no match the loop ends in the "unsupported"
        // warning.
        if (B->finalProps.cmpiProp(PROPID_VALUE, s) || (C && C->finalProps.cmpiProp(PROPID_VALUE, s)) ||
            (D && D->finalProps.cmpiProp(PROPID_VALUE, s)))
        {
          openBlock(L, k);
          return 1;
        }
      }
    }
    L->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
    return 0;
  }

  // Searches in the order block, caption, sliding part, and returns null when none has a "value".
  const char *blockValue(Object *B) const
  {
    if (const char *v = B->finalProps.getProp(PROPID_VALUE)) return v;
    if (Object *C = captionOf(B))
      if (const char *v = C->finalProps.getProp(PROPID_VALUE)) return v;
    if (Object *D = partOf(B)) return D->finalProps.getProp(PROPID_VALUE);
    return nullptr;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  int savedHeightPid = -1, shortcutUpPid = -1, shortcutDownPid = -1;
  // Counted per behaviour instance, so lists and bars do not affect each other's events.
  int pendingLayouts = 0, runningSlides = 0;

private:
  const bool bar;
};

class SlidingListBhv final : public SlidingBlocksBhv
{
public:
  SlidingListBhv() : SlidingBlocksBhv(false) {}
};

class SlidingBarBhv final : public SlidingBlocksBhv
{
public:
  SlidingBarBhv() : SlidingBlocksBhv(true) {}
};

// Static because registration passes their addresses; each instance serves all containers of its
// kind.
static SlidingListBhv sliding_list_bhv;
static SlidingBarBhv sliding_bar_bhv;

void register_std_behaviour_sliding_list()
{
  register_gui_behaviour(&sliding_list_bhv);
}
void register_std_behaviour_sliding_bar()
{
  register_gui_behaviour(&sliding_bar_bhv);
}
} // namespace vegui
