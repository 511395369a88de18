// The navigator: direction shortcuts move the selection along links written in the object's properties,
// either an object id or a "#" command that walks the tree or hands the move to the application.
#include "bhvNavigator.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdint.h>
#include <unordered_set>

namespace vegui
{
namespace
{
constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");
constexpr int HANDLED = 10;

// Shortcut property, then its direction property, in the order the ids are registered.
const char *const dir_names[NavigatorBhv::DIR_COUNT][2] = {
    {"shortcutLeft", "navLeft"}, {"shortcutRight", "navRight"},       {"shortcutUp", "navUp"},
    {"shortcutDown", "navDown"}, {"shortcutActivate", "navActivate"}, {"shortcutBack", "navBack"}};

NavigatorBhv bhv_navigator;
} // namespace

bool NavigatorBhv::isNavigable(const Object *o)
{
  return !(o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED));
}

bool NavigatorBhv::init()
{
  if (!setBehaviourId("navigator")) return false;
  eventMask = BHV_MASK_NAVIGATOR;
  overriddenSlots = BHV_SLOT_PROCESS_SHORTCUT;
  for (int i = 0; i < DIR_COUNT; i++)
  {
    shortcutIds[i] = add_prop_name_id(dir_names[i][0]);
    dirIds[i] = add_prop_name_id(dir_names[i][1]);
  }
  lastObjId = add_prop_name_id(":nav_last_obj");
  navEventId = add_event_name_id("navEvent");
  return true;
}

void NavigatorBhv::onDetach(Object *obj)
{
  clearHotKeys(obj);
}

void NavigatorBhv::clearHotKeys(Object *obj)
{
  for (int id : shortcutIds) obj->stProps.delProp(id);
}

void NavigatorBhv::regHotKeys(Object *obj)
{
  for (int id : shortcutIds) obj->stProps.setProp(id, obj->scene->regShortcut(obj->finalProps.getProp(id)));
}

int NavigatorBhv::processShortcut(Object *obj, int sc_idx, bool pressed)
{
  // The four directions act on the press, Activate and Back on the release; the first group wins.
  const int from = pressed ? DIR_LEFT : DIR_ACTIVATE, to = pressed ? DIR_DOWN : DIR_BACK;
  for (int i = from; i <= to; i++)
  {
    const int grp = (int)obj->stProps.getProp(shortcutIds[i], -1);
    if (obj->scene->isShortcutInGroup(grp, sc_idx)) return navigate(obj, dirIds[i]);
  }
  return 0;
}

int NavigatorBhv::navigate(Object *obj, int dir_prop_id)
{
  const char *link = obj->finalProps.getProp(dir_prop_id);
  if (!link) return 0;
  ObjScene *scene = obj->scene;

  if (link[0] != '#')
  {
    // Links over objects that cannot take the selection are followed through their own link for the same
    // direction; a repeated object means a cycle, which ends handled with nothing changed.
    std::unordered_set<uint32_t> seen;
    for (const char *id = link;;)
    {
      Object *found = scene->root ? scene->findObject(id, scene->root, PROPID_ID) : nullptr;
      if (!found || !seen.insert(found->uid).second) return HANDLED;
      if (isNavigable(found)) return changeSelObj(obj, found);
      id = found->finalProps.getProp(dir_prop_id);
      if (!id) return HANDLED;
    }
  }

  const char *cmd = link + 1;
  const bool next = !vd_stricmp(cmd, "next"), prev = !vd_stricmp(cmd, "prev");
  const bool next_wrap = !vd_stricmp(cmd, "next:wrap"), prev_wrap = !vd_stricmp(cmd, "prev:wrap");
  if (next || prev || next_wrap || prev_wrap)
  {
    Object *p = obj->parent;
    if (!p || p->children.size() < 2) return HANDLED;
    const intptr_t n = p->children.size();
    intptr_t pos = -1;
    for (intptr_t i = n - 1; i >= 0; i--)
      if (p->children[i] == obj)
      {
        pos = i;
        break;
      }
    if (pos < 0) return HANDLED;
    const bool forward = next || next_wrap, wrap = next_wrap || prev_wrap;
    for (intptr_t i = pos + (forward ? 1 : -1);; i += forward ? 1 : -1)
    {
      if (i >= n || i < 0)
      {
        if (!wrap) break;
        i = forward ? 0 : n - 1;
      }
      if (i == pos) break;
      if (isNavigable(p->children[i])) return changeSelObj(obj, p->children[i]);
    }
    return HANDLED;
  }
  if (!vd_stricmp(cmd, "parent")) return obj->parent ? changeSelObj(obj, obj->parent) : HANDLED;
  if (!vd_stricmp(cmd, "childFirst")) return obj->children.empty() ? HANDLED : changeSelObj(obj, obj->children[0]);
  if (!vd_stricmp(cmd, "childLast")) return obj->children.empty() ? HANDLED : changeSelObj(obj, obj->children.back());
  if (!vd_stricmp(cmd, "event"))
  {
    if (scene->userEventNotify)
      scene->userEventNotify->onGuiEvent(navEventId, obj, (void *)(intptr_t)dir_prop_id, INITIALIZER_INPUT);
    return HANDLED;
  }
  logmessage(LOG_TAG_VGUI, "unknown command: %s", link);
  return 0;
}

int NavigatorBhv::changeSelObj(Object *obj, Object *target)
{
  ObjScene *scene = obj->scene;
  Object *sel = scene->focusedObj;
  if (sel == obj)
    obj->stProps.delProp(lastObjId);
  else
    obj->stProps.setProp(lastObjId, sel ? (int64_t)sel->uid : -1);

  // The remembered object wins only while it can take the selection: a hidden or disabled one would hold
  // the focus where no direction leads out.
  const int64_t last = target->stProps.getProp(lastObjId, -1);
  Object *remembered = last >= 0 && scene->root ? scene->findObjByUid((unsigned)last, scene->root) : nullptr;
  if (remembered && remembered != obj && isNavigable(remembered)) target = remembered;

  scene->selectTrg(target, true, true);
  scroll_to_view(target, false, true);
  return HANDLED;
}

void register_std_behaviour_navigator()
{
  register_gui_behaviour(&bhv_navigator);
}
} // namespace vegui
