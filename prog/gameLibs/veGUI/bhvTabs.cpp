// "tabs": a container whose children are a header strip and pages. Attach links every header to its page
// and gives the strip its behaviour ("TabStrip" for a row of tabs, "BarStrip" for an accordion) and the
// headers "button"; the first layout pass after an attach shows the selected page and sizes everything.
// Whole tabs are added and removed by inserting and removing children of the container.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
namespace
{
enum : uint32_t
{
  // Set on a container from attach until its first layout pass or its detach; afterRecalc does
  // nothing without it.
  ST2_FIRST_LAYOUT = 0x8000000,
};

void mark_changed(Object *obj) { obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }

// Null and empty count as equal here, so a header with no target text matches a page stored with a
// null name.
bool same(const char *a, const char *b) { return !vd_stricmp(a ? a : "", b ? b : ""); }

// Writes the object's own property and the styled result, so the value can be read from finalProps
// within the same pass.
void set_both(Object *o, int pid, int v)
{
  o->props.setPropInt(pid, v);
  o->finalProps.setPropInt(pid, v);
}
void set_both2(Object *o, int pid, int a, int b)
{
  o->props.setPropInt2(pid, a, b);
  o->finalProps.setPropInt2(pid, a, b);
}

struct PageRow
{
  int index;
  char *name; // null for an empty name
};

} // namespace

// A single instance serves every container. Per-container state is kept in stProps: PROPID_VAR
// holds the strip's child index, tabTypePid the kind, 1 for a row of tabs and 2 for an accordion.
class TabsBhv final : public IBehaviour
{
public:
  int paddingTabsPid = -1, tabTypePid = -1, panelPid = -1, namePid = -1;
  // Number of containers, over all scenes, that carry ST2_FIRST_LAYOUT. It goes up where the flag
  // is set and down where it is cleared, so the two must change together.
  int pendingLayouts = 0;

  bool init() override
  {
    if (!setBehaviourId("tabs"))
      return false;
    eventMask = BHV_MASK_TABS;
    paddingTabsPid = add_prop_name_id("padding-tabs");
    tabTypePid = add_prop_name_id("tab-type");
    panelPid = add_prop_name_id("panel");
    namePid = add_prop_name_id("name");
    return true;
  }

  // Finds the strip and collects the pages, then links each header to a page by name. It can run
  // again on the same container: onInsert and onRemove detach, change the children and call it to
  // rebuild all indices.
  int onAttach(Object *c) override
  {
    ObjScene *scene = c->scene;
    scene->errorMessageF(ObjScene::MSG_INFO, "attached Tabs to %p", (const void *)c);
    Tab<PageRow> pages(tmpmem);
    Object *strip = nullptr;
    int kind = 0;
    for (intptr_t i = c->children.size() - 1; i >= 0; i--)
    {
      Object *ch = c->children[i];
      const char *name = ch->props.getProp(namePid);
      if (!name)
        name = ch->props.getProp(PROPID_TAG);
      // A child with neither name nor tag can't be matched by a header, so it is neither strip nor
      // page and keeps its display state.
      if (!name)
        continue;
      int k = 0;
      if (!vd_stricmp(name, "tab_strip"))
        k = 1;
      else
      {
        // One grandchild with a "panel" property is enough to make its parent the strip, whatever
        // its name. This is tested before "bar_strip", so a child of that name with such a header
        // becomes kind 1.
        for (Object *g : ch->children)
          if (g->finalProps.getProp(panelPid))
          {
            k = 1;
            break;
          }
        if (!k && !vd_stricmp(name, "bar_strip"))
          k = 2;
      }
      if (k)
      {
        // The walk goes from last to first, so with several candidates the one with the lowest
        // index is written last and stays the strip; the others are not listed as pages.
        c->stProps.setProp(PROPID_VAR, i);
        strip = ch;
        kind = k;
        continue;
      }
      // Keeps pages out of view until the first layout pass knows which one is selected.
      ch->props.setProp(PROPID_DISPLAY, BSID_none);
      mark_changed(ch);
      // The name is copied into tmpmem, so both ways out after this loop have to go through
      // freePages.
      PageRow r = {(int)i, *name ? str_dup(name, tmpmem) : nullptr};
      pages.push_back(r);
    }
    if (!strip)
    {
      freePages(pages);
      scene->errorMessageF(ObjScene::MSG_ERROR, "[Tabs]: not found 'TabStrip' or 'BarStrip' in obj: %p", (const void *)c);
      return 0;
    }
    if (kind == 1)
      strip->props.setSingleBehaviour("TabStrip");
    c->stProps.setProp(tabTypePid, kind);
    mark_changed(strip);
    int offset = 0;
    for (intptr_t h = strip->children.size() - 1; h >= 0; h--)
    {
      Object *hd = strip->children[h];
      const char *sel = hd->props.getProp(PROPID_SELECTED);
      const char *target = hd->props.getProp(panelPid);
      if (!target)
        target = hd->props.getProp(PROPID_TAG);
      hd->stProps.setProp(PROPID_TABID2, h);
      intptr_t r = 0;
      // Pages were collected from last to first, so of two pages with the same name the one with
      // the higher child index is linked.
      for (; r < pages.size(); r++)
        if (same(pages[r].name, target))
          break;
      if (r < pages.size())
      {
        const int p = pages[r].index;
        hd->stProps.setProp(PROPID_TABID, p);
        scene->errorMessageF(ObjScene::MSG_INFO, "[Tabs]: child[%d] -> %d (%d)", (int)h, p, (int)r);
        // Headers are visited from last to first, so of several marked ones the lowest index is
        // stored last and wins: with marks on 1 and 3 the strip gets 1.
        if (sel && *sel)
          strip->stProps.setProp(PROPID_SELECTED, h);
        Object *page = c->children[p];
        if (kind == 1)
        {
          // Absent means 0 here as in the layout pass, so pages fill the space under the strip.
          set_both2(page, PROPID_POS, 0, readPadding(c, 0));
          page->props.setProp(PROPID_POSITION, BSID_relative);
          page->lineN = 0;
        }
        else
        {
          // Only provisional places: the last linked header's page gets 32, the one before it 64.
          // The layout pass replaces them with positions computed from real header heights.
          offset += 32;
          page->props.setPropInt2(PROPID_POS, 0, offset);
          page->props.setProp(PROPID_POSITION, BSID_absolute);
        }
      }
      else
      {
        // The -1 makes later code pass over this header: selectTab refuses it and pageOf returns
        // null.
        hd->stProps.setProp(PROPID_TABID, -1);
        scene->errorMessageF(ObjScene::MSG_ERROR, "[Tabs]: not found: '%s'", target ? target : "");
      }
      hd->props.setSingleBehaviour("button");
      // This overwrites the tag that may have served as the link to the page; onDetach puts the
      // page's tag back.
      if (kind == 2)
        hd->props.setProp(PROPID_TAG, "BarButton");
      mark_changed(hd);
    }
    // The flag test keeps a repeated attach from counting the container twice. A strip without
    // headers has nothing to size and asks for no pass.
    if (!strip->children.empty() && !(c->stProps.stFlags2 & ST2_FIRST_LAYOUT))
    {
      setEvents(c, EV_AFTER_CHILDREN_POS);
      c->stProps.stFlags2 |= ST2_FIRST_LAYOUT;
      pendingLayouts++;
    }
    freePages(pages);
    return 6;
  }

  // Undoes the attach so that onAttach can run again on changed children. PROPID_VAR and the page
  // links must still fit the children here, so it has to run before a child is added or deleted.
  void onDetach(Object *c) override
  {
    // Done before the strip lookup, so the count stays right even when the strip is gone and the
    // function returns early.
    if (c->stProps.stFlags2 & ST2_FIRST_LAYOUT)
    {
      if (pendingLayouts > 0 && --pendingLayouts == 0)
        delEvents(c, EV_AFTER_CHILDREN_POS);
      c->stProps.stFlags2 &= ~ST2_FIRST_LAYOUT;
    }
    Object *strip = stripOf(c);
    if (!strip)
      return;
    const int kind = (int)c->stProps.getProp(tabTypePid, 0);
    // Clearing the list doesn't notify anyone, so each behaviour gets its onDetach first; for a
    // row of tabs that drops the shortcut ids. The common mask is then rebuilt from the empty
    // list.
    for (IBehaviour *b : strip->behaviours)
      b->onDetach(strip);
    strip->behaviours.clear();
    strip->updateBhvCommonMask();
    strip->props.setProp(PROPID_HEIGHT, (const char *)nullptr);
    mark_changed(strip);

    int selected = 0;
    for (Object *hd : strip->children)
    {
      const char *f = hd->finalProps.getProp(PROPID_SELECTED);
      const char *r = hd->props.getProp(PROPID_SELECTED);
      selected += (f && *f) || (r && *r);
    }
    // With several marks the strip's current header gives up its own, leaving the choice to the
    // others. With 0 and 2 marked and 0 current, the next attach takes 2, provided the mark is in
    // its props.
    if (selected >= 2)
    {
      int64_t s = strip->stProps.getProp(PROPID_SELECTED, 0);
      if (s >= 0 && s < (int64_t)strip->children.size())
      {
        strip->children[s]->props.setProp(PROPID_SELECTED, (const char *)nullptr);
        mark_changed(strip->children[s]);
      }
    }
    for (intptr_t h = strip->children.size() - 1; h >= 0; h--)
    {
      Object *hd = strip->children[h];
      Object *page = pageOf(c, hd);
      if (!page)
        continue;
      page->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      mark_changed(page);
      if (kind == 2)
      {
        const char *tag = page->props.getProp(PROPID_TAG);
        // Attach falls back to a header's tag when it has no "panel", so "BarButton" must not
        // remain there, or the next attach would search for a page of that name.
        hd->props.setProp(PROPID_TAG, tag);
        hd->finalProps.setProp(PROPID_TAG, tag);
      }
    }
  }

  void timerEvent(Object *, float) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}

  // Runs its body once per attach: it settles which page is shown, then sizes container, headers
  // and pages. Without a render element or strip it returns with the flag still set, so a later
  // pass can do the work.
  void afterRecalc(Object *c, int) override
  {
    IRenderElem *re = c->rendElem;
    Object *strip = stripOf(c);
    if (!(c->stProps.stFlags2 & ST2_FIRST_LAYOUT) || !re || !strip)
      return;
    const int cn = (int)c->children.size(), hn = (int)strip->children.size();
    // With no stored choice this is -1, which equals no header index, so every linked page gets
    // hidden.
    const int sel = (int)strip->stProps.getProp(PROPID_SELECTED, -1);
    for (int h = hn - 1; h >= 0; h--)
    {
      Object *hd = strip->children[h];
      int p;
      if (!hd->stProps.getPropEx(PROPID_TABID, p) || p < 0 || p >= cn)
      {
        c->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in tab[%d] index[%d]", getBhvNameSlow(), h,
          (int)hd->stProps.getProp(PROPID_TABID, -1));
        continue;
      }
      // Only the strip's own choice is shown: a second marked header would show a second page.
      Object *page = c->children[p];
      if (h == sel)
        page->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      else
      {
        page->props.setProp(PROPID_DISPLAY, BSID_hide);
        const char *s = hd->props.getProp(PROPID_SELECTED);
        if (s && *s)
        {
          hd->props.setProp(PROPID_SELECTED, (const char *)nullptr);
          mark_changed(hd);
        }
      }
      mark_changed(page);
    }

    int kind;
    if (!c->stProps.getPropEx(tabTypePid, kind) || (kind != 1 && kind != 2))
    {
      finishLayout(c, strip);
      return;
    }
    if (kind == 1)
    {
      const int sh = strip->rendElem ? strip->rendElem->getBoxSize().y : 0;
      set_both2(c, PROPID_TABPOS, 0, sh);
      // The "tabs" element reads the pair from the static halves.
      c->stProps.setProp(PROPID_TABPOS, pack_2x16_prop(0, sh));
      mark_changed(c);
    }
    else
      strip->props.setSingleBehaviour("BarStrip");

    const bool fixed_w = (re->flags & IRenderElem::RE_FIXED_W) != 0;
    const bool fixed_h = (re->flags & IRenderElem::RE_FIXED_H) != 0;
    int w = re->getSize().x;
    // The widest child, strip included, sets the content width; paddings are added only for the
    // outer width. Content 200, a child of 260 and paddings of 4 and 4 give w = 260 and full =
    // 268.
    if (!fixed_w)
    {
      for (Object *ch : c->children)
        if (ch->rendElem && ch->rendElem->getBoxSize().x > w)
          w = ch->rendElem->getBoxSize().x;
      const int full = w + re->paddingL + re->paddingR;
      set_both(c, PROPID_WIDTH, full);
      re->width = full;
    }

    Tab<int> pageIdx(tmpmem);
    pageIdx.reserve(hn > 16 ? hn : 16);
    int hsum = 0, hmax = 0;
    for (Object *hd : strip->children)
    {
      const int p = (int)hd->stProps.getProp(PROPID_TABID, 0);
      // Unlinked headers are pushed too, so that pageIdx[i] always belongs to header i. They add
      // nothing to the heights: linked headers of 24 and 30 give hsum = 26 + 32 = 58 and hmax =
      // 30.
      pageIdx.push_back(p);
      if (p != -1 && hd->rendElem)
      {
        hsum += 2 + hd->rendElem->height;
        if (hd->rendElem->height > hmax)
          hmax = hd->rendElem->height;
      }
    }
    const int gap = readPadding(c, kind == 1 ? 0 : 5);
    int y = re->paddingT + gap;
    int h0 = 0, page_h = 0;
    if (!fixed_h)
    {
      int mh = 0;
      for (Object *ch : c->children)
        if (ch != strip && ch->rendElem && ch->rendElem->getBoxSize().y > mh)
          mh = ch->rendElem->getBoxSize().y;
      h0 = re->paddingT + re->paddingB + mh;
    }
    if (kind == 2)
    {
      int height = re->height;
      if (!fixed_h)
      {
        height = h0 + hsum;
        set_both(c, PROPID_HEIGHT, height);
        re->height = height;
      }
      // What is left for one page once all headers are stacked: height 300, paddings 4 and 4, two
      // headers of 24 (hsum 52) and gap 5 leave 300 - 8 - 52 - 5 = 235.
      page_h = height - re->paddingT - re->paddingB - hsum - gap;
    }
    for (int i = 0; i < hn; i++)
    {
      const int p = pageIdx[i];
      if (p < 0 || p >= cn)
        continue;
      Object *hd = strip->children[i];
      if (kind == 1)
        set_both(hd, PROPID_HEIGHT, hmax);
      else
      {
        // y adds up headers but no page heights, so each page starts right under its own header.
        // With top padding 4, gap 5 and two headers of 24 without margins, the pages start at 35
        // and 61.
        IRenderElem *hre = hd->rendElem;
        if (hre)
          y += hre->marginT + hre->height + hre->marginB;
        y += 2;
        Object *page = c->children[p];
        set_both2(page, PROPID_POS, re->paddingL, y);
        set_both(page, PROPID_WIDTH, w);
        set_both(page, PROPID_HEIGHT, page_h);
        page->props.setProp(PROPID_POSITION, BSID_absolute);
        mark_changed(page);
      }
    }
    if (kind == 1)
    {
      int sh = strip->rendElem ? strip->rendElem->getBoxSize().y : 0;
      if (!fixed_h)
      {
        // The headers have just been given the common height hmax, so the strip is measured again
        // before its height goes into the container's.
        sh = strip->recalcSize(false).y;
        if (strip->rendElem)
          sh = strip->rendElem->getBoxSize().y;
        const int height = gap + sh + h0;
        set_both(c, PROPID_HEIGHT, height);
        re->height = height;
      }
      // Read after the container's size was settled. With gap 10, strip 30, paddings 4 and 4 and a
      // tallest page of 200, the height is 10 + 30 + 208 = 248, the content 240, and each page
      // gets 240 - 30 - 10 = 200.
      const IPoint2 content = re->getSize();
      for (int i = 0; i < hn; i++)
      {
        const int p = pageIdx[i];
        if (p < 0 || p >= cn)
          continue;
        Object *page = c->children[p];
        set_both(page, PROPID_WIDTH, content.x);
        set_both(page, PROPID_HEIGHT, content.y - sh - gap);
        mark_changed(page);
      }
    }
    else
    {
      const IPoint2 content = re->getSize();
      // The accordion strip spans the whole content area, pages included; onDetach removes this
      // height again.
      set_both(strip, PROPID_WIDTH, content.x);
      set_both(strip, PROPID_HEIGHT, content.y);
    }
    finishLayout(c, strip);
  }

  // index is the header's place in the strip; the page n is always appended to the container.
  // Inserting at 0 thus gives the first header and the last child, which works because attach
  // links them by name.
  int onInsert(Object *c, Object *n, int index) override
  {
    Object *strip = stripOf(c);
    if (!strip)
    {
      c->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' error in strip index", getBhvNameSlow());
      return 0;
    }
    ObjScene *scene = c->scene;
    Object *own = nullptr;
    // A child of the new page tagged "strip" is a ready-made header: it is moved into the strip
    // below instead of a new one being created.
    for (Object *g : n->children)
      if (same(tagOf(g), "strip"))
      {
        own = g;
        break;
      }
    onDetach(c);
    n->parent = c;
    // The page is put into the children by hand, so its parent, the inherited disabled state and
    // the modal count are brought in line with the container here.
    if (c->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
      n->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (c->modalCounter > n->modalCounter)
      n->incModalDisable();
    c->children.push_back(n);
    const char *tag = tagOf(n);
    if (!own)
    {
      Object *hd = scene->createObject(strip, -1, -1);
      hd->props.setProp(PROPID_TAG, tag);
      hd->finalProps.setProp(PROPID_TAG, tag);
      hd->props.setProp(PROPID_TEXT, tag);
      hd->finalProps.setProp(PROPID_TEXT, tag);
      const char *v = n->finalProps.getProp(PROPID_VALUE);
      if (!v && !n->finalProps.getProp(PROPID_TAG))
        v = n->props.getProp(PROPID_VALUE); // not styled yet
      // An empty value is replaced by the tag, and the header gets the same value as its page, so
      // a value set finds the tab through either.
      if (!v || !*v)
      {
        n->props.setProp(PROPID_VALUE, tag);
        n->finalProps.setProp(PROPID_VALUE, tag);
        v = n->finalProps.getProp(PROPID_VALUE);
      }
      hd->props.setProp(PROPID_VALUE, v);
      hd->finalProps.setProp(PROPID_VALUE, v);
      scene->addObject(strip, hd, index);
    }
    else
    {
      own->props.setProp(PROPID_TAG, tag);
      own->finalProps.setProp(PROPID_TAG, tag);
      scene->moveObjectTo(own, strip, index);
    }
    onAttach(c);
    return 1;
  }

  // index counts headers, not children of the container. An index past the last header, or a
  // header without a page, is answered with 1 although nothing is deleted.
  int onRemove(Object *c, int index) override
  {
    if (index == -1)
      return 0;
    Object *strip = stripOf(c);
    if (!strip)
    {
      c->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in strip index", getBhvNameSlow());
      return 0;
    }
    if (index < 0)
    {
      c->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
      return 0;
    }
    if (index >= (int)strip->children.size())
      return 1;
    // Page and strip are held as pointers from here on: deleting a page that lies before the strip
    // shifts the child indices, and the stored ones are right again only after onAttach.
    Object *page = pageOf(c, strip->children[index]);
    if (!page)
      return 1;
    ObjScene *scene = c->scene;
    onDetach(c);
    // Directly: the indexed form would offer the removal to this behaviour again.
    scene->delObject(c, page, true);
    scene->delObject(strip, index);
    onAttach(c);
    return 1;
  }

  int onCmd(Object *c, int cmd, int type, void *data) override
  {
    Object *strip = stripOf(c);
    if (!strip)
    {
      c->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
      return 0;
    }
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (cmd == 0)
    {
      // Values are handled by the strip; the answer is 1 even if no header matches.
      set_value_raw(strip, type, data);
      return 1;
    }
    if (cmd == 1)
      return get_value_raw(strip, type, data) ? 1 : 0;
    c->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  // An object offered for insertion is styled only after it was placed: until then its own tag stands in.
  static const char *tagOf(Object *o)
  {
    const char *t = o->finalProps.getProp(PROPID_TAG);
    return t ? t : o->props.getProp(PROPID_TAG);
  }

  int readPadding(Object *c, int def) const
  {
    // atoi stops at the first character that isn't a digit, so "12px" gives 12 and text without a
    // leading number gives 0, not def.
    const char *s = c->finalProps.getProp(paddingTabsPid);
    return s ? atoi(s) : def;
  }

  // PROPID_VAR is an index, so it is valid only while the children before the strip stay in place;
  // an absent or out-of-range index gives null.
  static Object *stripOf(Object *c)
  {
    int i;
    if (!c->stProps.getPropEx(PROPID_VAR, i) || i < 0 || i >= (int)c->children.size())
      return nullptr;
    return c->children[i];
  }

  // The page a header is linked to, never the strip itself.
  static Object *pageOf(Object *c, Object *hd)
  {
    int p;
    if (!hd->stProps.getPropEx(PROPID_TABID, p) || p < 0 || p >= (int)c->children.size())
      return nullptr;
    Object *page = c->children[p];
    return page == stripOf(c) ? nullptr : page;
  }

  static void freePages(Tab<PageRow> &pages)
  {
    for (PageRow &r : pages)
      if (r.name)
        tmpmem->free(r.name);
    pages.clear();
  }

  // Both ways out of a started layout pass end here. Clearing the flag turns further afterRecalc
  // calls into no-ops until the next attach, and the layout event is dropped once no container is
  // waiting.
  void finishLayout(Object *c, Object *strip)
  {
    pendingLayouts = pendingLayouts > 0 ? pendingLayouts - 1 : 0;
    c->stProps.stFlags2 &= ~ST2_FIRST_LAYOUT;
    if (pendingLayouts == 0)
      delEvents(c, EV_AFTER_CHILDREN_POS);
    mark_changed(strip);
    c->scene->markChanged();
  }
};

static TabsBhv tabs_bhv;

void register_std_behaviour_tabs() { register_gui_behaviour(&tabs_bhv); }
} // namespace vegui
