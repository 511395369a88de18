// The hierarchical menu: the options leave the object tree for the behaviour's own option tree, the active
// column scrolls under the mark bar, sub-menus open to the right and closed columns fade out.
#include "bhvMenu.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <kernel/vestaAssert.h>

#include <math.h>
#include <stdlib.h>

namespace vegui
{
namespace
{
// Runs a hierarchical menu driven by shortcuts and mouse clicks. Attaching builds a record whose
// nodes hold the option objects, which stay out of their parents' child lists until detaching
// gives them back. Input changes only the record: a key moves the selection or opens and closes a
// level, a click picks an option of the active column. The timer event then moves positions and
// opening factors toward that state, and rendering places and draws the columns from them. The
// property ids below can be used only after init has registered them.
int menuPtrId = -1, hierLevelId = -1;
int shortcutActivateId = -1, shortcutBackId = -1, shortcutUpId = -1, shortcutDownId = -1, shortcutHomeId = -1, shortcutEndId = -1;

#define MENU_CHECK(expr, text)                                                                                                   \
  do                                                                                                                             \
  {                                                                                                                              \
    if (!(expr) && vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr)) VES_DEBUG_BREAK();                   \
  } while (0)

constexpr int ONE = 0x10000; // 1.0 in 16.16

void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// (i * height * factor) >> 16 in 64 bits: long menus pass 2^31 before the shift.
int scaled_offset(int i, int height, int factor)
{
  // With i = 3, a height of 20 and a half-open factor of 0x8000, the product 1966080 shifts down
  // to 30, half of the full 60. A negative i, for options above the selected one, gives a negative
  // offset.
  return (int)(((int64_t)i * height * factor) >> 16);
}

// The 16.16 change for one step, cut toward zero: dt = 0.1 at a rate of 1.5 gives 9830 of 65536.
int rate_step(float dt, float rate)
{
  return (int)truncf(65536.f * dt * rate);
}

void stash_option(Object *o, int level)
{
  // The stash comes before the writes, so the popProps in ~MenuOption also undoes the level and
  // the text type set here.
  o->pushProps();
  o->props.setPropInt(hierLevelId, level);
  o->finalProps.setPropInt(hierLevelId, level);
  o->props.setProp(PROPID_RE_TYPE, "text");
  o->finalProps.setProp(PROPID_RE_TYPE, "text");
  // Styling skips unchanged objects; an option styled before keeps its old element otherwise.
  mark_changed(o);
  o->applyCss(true, false);
}

// Back under its parent, as the scene inserts a child.
void give_back(Object *parent, Object *child)
{
  // The child catches up with its parent: the disabled flag is inherited and the modal counter
  // raised step by step until it is no longer below the parent's. Neither is ever lowered here.
  child->parent = parent;
  if (parent->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  while (child->modalCounter < parent->modalCounter) child->incModalDisable();
  Tab<Object *> &list = parent->children;
  if (list.size() == list.capacity())
  {
    // Grows by half, but to 8 places at least: a capacity of 4 becomes 8, one of 10 becomes 15.
    // The minimum also covers an empty list, where half of 0 adds nothing.
    intptr_t cap = list.capacity() + list.capacity() / 2;
    list.reserve(cap < 8 ? 8 : cap);
  }
  list.push_back(child);
}

// The options are not in their parents' child lists, so their elements are created and measured
// here on first use and placed at each draw. The opacity is a percentage.
void draw_option(Object *o, int x, int y, int opacity)
{
  if (!o->rendElem)
  {
    o->renderCreate();
    o->recalcSize(false);
  }
  if (IRenderElem *re = o->rendElem)
  {
    re->updatePos(IPoint2(x, y), o, -1, -1);
    re->render(opacity);
  }
}

// One instance serves all menu objects, so state of a single menu belongs in its record and not in
// a member of the behaviour.
MenuBhv bhv_menu;
} // namespace

// Builds the subtree depth first: the child nodes read their own objects' lists before this
// object's list is cleared. The objects are stashed with this node's level, so the options of the
// root get 0 and their sub-options 1.
MenuBhv::Menu::MenuOption::MenuOption(Object *obj, MenuOption *parent_node, int level) : object(obj), parent(parent_node)
{
  count = (int)obj->children.size();
  // A leaf keeps no array; a count above 0 is what makes an option open a sub-menu.
  children = count ? new MenuOption *[count] : nullptr;
  for (int i = 0; i < count; i++) children[i] = new MenuOption(obj->children[i], this, level + 1);
  obj->children.clear();
  for (int i = 0; i < count; i++) stash_option(children[i]->object, level);
}

// Works from the top down: the objects are back under their parent before the child nodes are
// deleted, so sub-options inherit flags and modal counter from a parent that has already caught
// up. The properties are popped last.
MenuBhv::Menu::MenuOption::~MenuOption()
{
  for (int i = 0; i < count; i++) give_back(object, children[i]->object);
  for (int i = count - 1; i >= 0; i--) delete children[i];
  // Only the objects this node stashed, the last ones of the list: children added to the menu object
  // meanwhile have nothing to pop.
  for (intptr_t i = object->children.size() - count; i < object->children.size(); i++)
    if (i >= 0)
    {
      Object *c = object->children[i];
      c->popProps();
      // Styled again from its own properties, as an inserted child is.
      mark_changed(c);
    }
  delete[] children;
}

// Reserves 3 levels first and then grows by half: 3, 4, 6, 9. The start of 3 matters, as half of a
// capacity of 1 is 0 and would add no room.
void MenuBhv::Menu::push(const LevelRec &r)
{
  if (stack.capacity() == 0)
    stack.reserve(3);
  else if (stack.size() == stack.capacity())
    stack.reserve(stack.capacity() + stack.capacity() / 2);
  stack.push_back(r);
}

// A name without an id gives def as well. Text that does not start with a number gives 0, not def.
float MenuBhv::getPropFloat(const Object *obj, const char *name, float def)
{
  const int id = get_prop_name_id(name);
  const char *s = id >= 0 ? obj->finalProps.getProp(id) : nullptr;
  return s && *s ? (float)strtod(s, nullptr) : def;
}

// Reads decimal digits up to the first other character: "2.7" gives 2.
static int get_prop_long(const Object *obj, const char *name, int def)
{
  const int id = get_prop_name_id(name);
  const char *s = id >= 0 ? obj->finalProps.getProp(id) : nullptr;
  return s && *s ? (int)strtol(s, nullptr, 10) : def;
}

MenuBhv::Menu *MenuBhv::getMenu(const Object *obj) const
{
  // Unlike operator[], find leaves no empty entry behind for an object that is not a menu.
  auto it = menus.find(obj->uid);
  return it == menus.end() ? nullptr : it->second.get();
}

bool MenuBhv::init()
{
  // When the id is refused, no property name is registered and the ids keep their values.
  if (!setBehaviourId("menu")) return false;
  eventMask = BHV_MASK_MENU;
  overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_PROCESS_SHORTCUT;
  menuPtrId = add_prop_name_id("menu~ptr");
  hierLevelId = add_prop_name_id("hierLevel");
  shortcutActivateId = add_prop_name_id("shortcutActivate");
  shortcutBackId = add_prop_name_id("shortcutBack");
  shortcutUpId = add_prop_name_id("shortcutUp");
  shortcutDownId = add_prop_name_id("shortcutDown");
  shortcutHomeId = add_prop_name_id("shortcutHome");
  shortcutEndId = add_prop_name_id("shortcutEnd");
  return true;
}

int MenuBhv::onAttach(Object *obj)
{
  // An attached object keeps its record: a second one would be built from a child list that is
  // already emptied.
  MENU_CHECK(!getMenu(obj), "obj->stProps.getPropVoidPtr(menuPtrId)==NULL");
  if (getMenu(obj)) return 0;

  // Building the record takes the options out at once. The bar is created afterwards, so it can
  // never become an option.
  std::unique_ptr<Menu> m(new Menu(obj));
  m->itemHeight = get_prop_long(obj, "item-height", 20);
  m->selectionTop = get_prop_long(obj, "selection-top-ofs", 40);
  m->markSpeed = getPropFloat(obj, "slide-rate", 50.f);
  m->columnSpeed = getPropFloat(obj, "menu-slide-rate", 200.f);
  m->expandRate = getPropFloat(obj, "expand-rate", 1.5f);
  m->hideRate = getPropFloat(obj, "hide-rate", 4.f);
  // The first column starts fully open; only sub-menus unfold from 0.
  m->expand = ONE;

  ObjScene *scene = obj->scene;
  // The bar belongs to the record, not to the option tree, so it is styled, created and measured
  // by hand here, and render places it.
  Object *bar = scene->createObject(obj, -1, -1);
  scene->objectPool.addEntity(bar);
  bar->props.setProp(PROPID_TAG, "markBar");
  bar->props.setProp(PROPID_POSITION, "absolute");
  bar->props.setPropInt(PROPID_HEIGHT, m->itemHeight);
  bar->props.setProp(PROPID_WIDTH, "100");
  mark_changed(bar);
  bar->applyCss(true, false);
  bar->renderCreate();
  bar->recalcSize(false);
  m->markBar = bar;

  menus[obj->uid] = std::move(m);
  // Only a mark: the record itself is found by the object's uid.
  obj->stProps.setProp(menuPtrId, 1);
  obj->props.setProp(PROPID_INTERACTIVE, "yes");
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, "yes");
    mark_changed(obj);
  }
  return 6;
}

void MenuBhv::onDetach(Object *obj)
{
  obj->props.setProp(PROPID_INTERACTIVE, "no");
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, "no");
    mark_changed(obj);
  }
  auto it = menus.find(obj->uid);
  MENU_CHECK(it != menus.end(), "obj->stProps.getPropVoidPtr(menuPtrId)!=NULL");
  if (it == menus.end()) return;

  // The record goes now, so no timer call of this pass may reach it.
  ObjScene *scene = obj->scene;
  // Runs from the back, so erasing an entry does not shift the ones still to be checked.
  for (intptr_t i = scene->timers.size() - 1; i >= 0; i--)
    if (scene->timers[i].obj == obj && scene->timers[i].bhv == this) scene->timers.erase(i);

  // The record leaves the map before the options go back, so getMenu finds nothing for this object
  // while the tree is taken down.
  std::unique_ptr<Menu> m = std::move(it->second);
  menus.erase(it);
  obj->stProps.delProp(menuPtrId);
  scene->objectPool.delEntity(m->markBar);
  m->markBar = nullptr;
  // Destroying the root node puts the options back into obj->children, so obj must still be alive
  // here.
  m.reset();
}

void MenuBhv::regHotKeys(Object *obj)
{
  const struct
  {
    int id;
    const char *def;
  } keys[] = {{shortcutActivateId, "Right | Enter"},
              {shortcutBackId, "Left | Esc"},
              {shortcutUpId, "Up"},
              {shortcutDownId, "Down"},
              {shortcutHomeId, "Home"},
              {shortcutEndId, "End"}};
  for (const auto &k : keys)
  {
    // Empty text counts as absent, so an empty property gives the default keys and does not switch
    // the action off.
    const char *text = obj->finalProps.getProp(k.id);
    // The registered group is stored in the static properties under the id that holds the text in
    // the final ones; processShortcut reads it from there.
    obj->stProps.setProp(k.id, obj->scene->regShortcut(text && *text ? text : k.def));
  }
}

void MenuBhv::clearHotKeys(Object *obj)
{
  for (int id : {shortcutActivateId, shortcutBackId, shortcutUpId, shortcutDownId, shortcutHomeId, shortcutEndId})
    obj->stProps.delProp(id);
}

// Acts on the press only. The first group that holds the key wins, in the order up, down,
// activate, back, home, end, so a key bound to two actions does just the earlier one.
int MenuBhv::processShortcut(Object *obj, int sc_idx, bool pressed)
{
  Menu *m = getMenu(obj);
  VES_ASSERT_RETURN(m, 0);
  if (!pressed) return 0;
  ObjScene *scene = obj->scene;
  auto in = [&](int id) { return scene->isShortcutInGroup((int)obj->stProps.getProp(id, -1), sc_idx); };
  Menu::MenuOption *cur = m->current;

  if (in(shortcutUpId))
  {
    // The selection stops at both ends and does not wrap: with 3 options it stays within 0 to 2.
    if (m->selected > 0) m->selected--;
  }
  else if (in(shortcutDownId))
  {
    if (m->selected + 1 < cur->count) m->selected++;
  }
  else if (in(shortcutActivateId))
  {
    if (m->selected >= 0 && m->selected < cur->count && cur->children[m->selected]->count > 0)
    {
      Menu::MenuOption *opt = cur->children[m->selected];
      // The column being left is saved before its fields are reset for the new one; Back restores
      // it from this record.
      m->push({m->markPos, m->markPosF, m->selected, m->columnX, m->expand});
      m->markPos = 0;
      m->markPosF = 0.f;
      m->selected = 0;
      m->previous = cur;
      m->current = opt;
      m->expand = 0;
      // The sub-menu starts to the right of the old column by the option's width plus 20. From 0
      // and a width of 150 it gets 170; opening a further level saves that 170, which timerEvent
      // then slides to 0.
      m->columnX += (opt->object->rendElem ? opt->object->rendElem->width : 0) + 20;
    }
  }
  else if (in(shortcutBackId))
  {
    if (cur->parent && !m->stack.empty())
    {
      // The closed column lives on in hiding and hidden, and render draws it until the factor
      // reaches 0. There is one such slot, so a column still fading from an earlier Back
      // disappears at once.
      m->hiding = cur;
      m->hidden.markPos = m->markPos;
      m->hidden.markPosF = m->markPosF;
      m->hidden.selected = m->selected;
      m->hidden.columnX = m->columnX;
      m->hidden.factor = ONE;
      // A copy, because pop_back ends the life of the element.
      const Menu::LevelRec r = m->stack.back();
      m->stack.pop_back();
      m->markPos = r.markPos;
      m->markPosF = r.markPosF;
      m->selected = r.selected;
      m->columnX = r.columnX;
      m->expand = r.expand;
      // Null when the root column becomes active again, as the root has no parent.
      m->previous = cur->parent->parent;
      m->current = cur->parent;
      // Replaces the saved mark position by the one that fits the restored factor, so the mark is
      // on target at once: selection 2, height 20 and a factor of 0x8000 give 20, not 40.
      m->markPos = scaled_offset(m->selected, m->itemHeight, m->expand);
      m->markPosF = (float)m->markPos;
    }
  }
  else if (in(shortcutHomeId))
    m->selected = 0;
  else if (in(shortcutEndId))
  {
    if (cur->count > 0) m->selected = cur->count - 1;
  }
  // Never consumed: the same key still reaches the other receivers.
  return 0;
}

// A click only selects; opening a sub-menu takes the activate key. Press and release act alike,
// and a click that hits no option of the active column changes nothing.
int MenuBhv::mouseLBtn(Object *obj, short x, short y, bool, int)
{
  Menu *m = getMenu(obj);
  VES_ASSERT_RETURN(m, 0);
  for (int i = 0; i < m->current->count; i++)
    if (m->current->children[i]->object->hitTest(x, y))
    {
      m->selected = i;
      break;
    }
  return 0;
}

void MenuBhv::timerEvent(Object *obj, float dt)
{
  Menu *m = getMenu(obj);
  VES_ASSERT_RETURN(m);
  // Target, arrival and distance are taken before the mark moves, because the bar's width at the
  // end of this call depends on the state at its start.
  const int target = scaled_offset(m->selected, m->itemHeight, m->expand);
  const bool was_at_target = target == m->markPos;
  const int start_dist = target - m->markPos;

  // The column scrolls under the mark bar; the last step snaps.
  if (target != m->markPos)
  {
    // With 3 left and a step of 5 the mark snaps, so it never swings past the target. The float
    // position keeps the fractions that the int one drops; without it, steps below 1 would not add
    // up.
    const float step = dt * m->markSpeed, rest = (float)target - m->markPosF;
    if (step > fabsf(rest))
    {
      m->markPos = target;
      m->markPosF = (float)target;
    }
    else
    {
      m->markPosF += rest > 0 ? step : -step;
      m->markPos = (int)m->markPosF;
    }
  }

  if (m->previous && !m->stack.empty())
  {
    // The parent column folds up in the top record of the stack, so Back restores it with the
    // factor it had reached and it opens again from there.
    int &e = m->stack.back().expand;
    e -= rate_step(dt, m->hideRate);
    if (e < 0) e = 0;
  }

  if (m->expand <= 0xffff)
  {
    m->expand += rate_step(dt, m->expandRate);
    if (m->expand > ONE) m->expand = ONE;
  }

  if (m->hiding && m->hidden.factor != 0)
  {
    m->hidden.factor -= rate_step(dt, m->hideRate);
    if (m->hidden.factor <= 0)
    {
      m->hiding = nullptr;
      m->hidden.factor = 0;
    }
  }

  // The previous column's left edge (or, with nothing open, the active one's) slides to the menu's edge.
  const int c = m->previous && !m->stack.empty() ? m->stack.back().columnX : m->columnX;
  if (c != 0)
  {
    // At least 1 and at most the remaining distance, so the slide ends and does not pass 0: with c
    // = 5 a computed step of 8 becomes 5.
    int step = (int)truncf(dt * m->columnSpeed);
    if (step > abs(c)) step = abs(c);
    if (step < 1) step = 1;
    if (c < 0) step = -step;
    // All columns shift by the same amount, which keeps the distances between them.
    for (Menu::LevelRec &r : m->stack) r.columnX -= step;
    m->columnX -= step;
    m->hidden.columnX -= step;
  }

  Object *bar = m->markBar;
  if (bar && bar->rendElem && m->selected >= 0 && m->selected < m->current->count)
    if (IRenderElem *opt = m->current->children[m->selected]->object->rendElem)
    {
      IRenderElem *re = bar->rendElem;
      // The bar starts at the menu's edge and the option at columnX, so this sum takes the bar to
      // the option's right edge.
      const int wanted = opt->width + m->columnX;
      if (re->width != wanted)
      {
        if (was_at_target)
          re->width = wanted;
        else
        {
          // The width follows by a share that shrinks with the distance at the start of the call:
          // at a distance of 10 it is 0.05, so 100 missing units give a step of 5. The distance is
          // not 0 here, as was_at_target took that case.
          const double k = fmin(0.5 / fabs((double)start_dist), 1.0);
          re->width += (int)trunc((wanted - re->width) * k);
        }
      }
    }
}

bool MenuBhv::render(Object *obj, int alpha, Tab<Object *> &)
{
  Menu *m = getMenu(obj);
  VES_ASSERT_RETURN(m, false);
  // A column without options draws nothing, not even the menu object itself.
  if (m->current->count == 0) return false;

  obj->renderObjOffset(alpha, 0, 0, false);
  const int X = obj->rendElem ? obj->rendElem->x : 0, Y = obj->rendElem ? obj->rendElem->y : 0;
  const int top = Y + m->selectionTop, h = m->itemHeight;

  if (Object *bar = m->markBar)
    if (IRenderElem *re = bar->rendElem)
    {
      re->updatePos(IPoint2(X, top), bar, -1, -1);
      re->render(100);
    }

  const Menu::MenuOption *cur = m->current;
  // Once the mark has arrived, the selected option lies at top, under the bar: with a height of 20
  // and option 2 selected, option 2 gets 40 - 40 = 0 and option 0 gets -40.
  for (int i = 0; i < cur->count; i++)
    draw_option(cur->children[i]->object, X + m->columnX, top - m->markPos + scaled_offset(i, h, m->expand),
                m->expand * 100 / ONE);

  if (const Menu::MenuOption *prev = m->previous)
    if (!m->stack.empty())
    {
      // The parent column is laid out around its selected option, which stays at the bar's height
      // while the others close in on it and fade. Once folded, only that option is drawn.
      const Menu::LevelRec &r = m->stack.back();
      if (r.expand != 0)
      {
        for (int i = 0; i < prev->count; i++)
          draw_option(prev->children[i]->object, X + r.columnX, top + scaled_offset(i - r.selected, h, r.expand),
                      i == r.selected ? 100 : r.expand * 100 / ONE);
      }
      else if (r.selected >= 0 && r.selected < prev->count)
        draw_option(prev->children[r.selected]->object, X + r.columnX, top, 100);
    }

  if (const Menu::MenuOption *hid = m->hiding)
  {
    // The closed column collapses in the same way onto the option that was selected in it, which
    // keeps full opacity until timerEvent lets the column go.
    const int s = m->hidden.selected, f = m->hidden.factor;
    for (int i = 0; i < hid->count; i++)
      draw_option(hid->children[i]->object, X + m->hidden.columnX, top + scaled_offset(i - s, h, f),
                  i == s ? 100 : f * 100 / ONE);
  }
  return true;
}

void register_std_behaviour_menu()
{
  register_gui_behaviour(&bhv_menu);
}
} // namespace vegui
