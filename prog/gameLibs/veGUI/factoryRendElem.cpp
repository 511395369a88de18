// Name registries of behaviours, render-element types and effects.
#include <veGUI/factoryRendElem.h>
#include <veGUI/behaviour.h>
#include <veGUI/effect.h>
#include <veGUI/guiScene.h>
#include <veGUI/renderElem.h>
#include <baseUtil/tab.h>
#include <coreUtil/fastNameMap.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace vegui
{
namespace
{
constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");

// Function-local statics: the maps are used from other files' static constructors.
FastNameMap &bhv_name()
{
  static FastNameMap m(midmem, true);
  return m;
}
FastNameMap &re_name()
{
  static FastNameMap m(midmem, true);
  return m;
}
FastNameMap &effects_name()
{
  static FastNameMap m(midmem, true);
  return m;
}
// Unknown element types already reported, so a bad name in a style sheet logs once.
FastNameMap &reported_re_name()
{
  static FastNameMap m(midmem, true);
  return m;
}
Tab<IBehaviour *> &gui_bhv()
{
  static Tab<IBehaviour *> t(midmem);
  return t;
}
Tab<IRenderElemFactory *> &relem_factory()
{
  static Tab<IRenderElemFactory *> t(midmem);
  return t;
}
Tab<IEffect *> &gui_effect()
{
  static Tab<IEffect *> t(midmem);
  return t;
}

// Gives a name the same id on each call until the map is cleared: a known name returns its id, a
// new one is added.
int find_or_add(FastNameMap &m, const char *name)
{
  int id = m.getNameId(name);
  return id >= 0 ? id : m.addNameId(name);
}

// Ids are not positions in the sorted array, so the reverse lookup scans.
const char *name_of(const FastNameMap &m, int id)
{
  // An id of -1, the mark of "no such name" here, ends at this check, so callers may pass a failed
  // lookup straight in and get nullptr.
  if (id < 0 || id >= m.nameCount())
    return nullptr;
  for (int i = 0; i < m.nameCount(); i++)
    if (m[i].id == id)
      return m[i].name;
  return nullptr;
}

template <class T>
void append(Tab<T *> &list, T *item)
{
  if (list.size() == list.capacity())
  {
    // Grows by half, starting at 8: a full list of 8 goes to 12, then 18. From a capacity of 1 the
    // formula gives 1 + 0 = 1, which makes no room, so size + 1 is reserved instead.
    intptr_t cap = list.capacity() ? list.capacity() + list.capacity() / 2 : 8;
    list.reserve(cap > list.size() ? cap : list.size() + 1);
  }
  list.push_back(item);
}

template <class T, class GetId>
bool id_taken(const Tab<T *> &list, int id, GetId get_id)
{
  for (intptr_t i = list.size() - 1; i >= 0; i--)
    if (get_id(list[i]) == id)
      return true;
  return false;
}
} // namespace

// Behaviours

bool IBehaviour::setBehaviourId(const char *name)
{
  // The name gets its id even when the call then returns false. A refusal means a behaviour
  // already in the list holds that id, and bhvId is left as it was.
  const int id = find_or_add(bhv_name(), name);
  if (id_taken(gui_bhv(), id, [](IBehaviour *b) { return b->getBehaviourId(); }))
    return false;
  bhvId = id;
  logmessage(LOG_TAG_VGUI, "register bhv: %s as #%d", name, id);
  return true;
}
const char *IBehaviour::getBhvNameSlow() const { return name_of(bhv_name(), bhvId); }
int IBehaviour::addBhvNameId(const char *name) { return find_or_add(bhv_name(), name); }
int IBehaviour::getBhvNameId(const char *name) { return bhv_name().getNameId(name); }

void register_gui_behaviour(IBehaviour *bhv)
{
  // init() runs before the behaviour enters the list, so one whose init() returns false can't be
  // found by get_gui_behaviour.
  if (bhv && bhv->init())
    append(gui_bhv(), bhv);
}

bool unregister_gui_behaviour(IBehaviour *bhv)
{
  Tab<IBehaviour *> &list = gui_bhv();
  for (intptr_t i = 0; i < list.size(); i++)
    if (list[i] == bhv)
    {
      // Only the list entry goes. The name keeps its id, so a behaviour registered later under the
      // same name takes the same number.
      list.erase(i);
      remove_behaviour_dependences(bhv);
      return true;
    }
  return false;
}

// Adds an unknown name instead of failing, so an id can be asked for before its behaviour is
// registered and still match afterwards. Until then get_gui_behaviour returns nullptr for it.
int get_gui_behaviour_id(const char *name) { return name ? find_or_add(bhv_name(), name) : -1; }

IBehaviour *get_gui_behaviour(int id)
{
  const Tab<IBehaviour *> &list = gui_bhv();
  if (id == -1)
    return nullptr;
  for (intptr_t i = list.size() - 1; i >= 0; i--)
    if (list[i]->getBehaviourId() == id)
      return list[i];
  return nullptr;
}

const char *get_behaviour_name_slow(int id) { return name_of(bhv_name(), id); }

void shutdown_gui_behaviours()
{
  gui_bhv().clear_and_shrink();
  // With the names gone, numbering is no longer tied to ids handed out before, so ids kept from
  // earlier must be looked up again.
  bhv_name().clear();
}

// Render elements

int IRenderElemFactory::addReNameId(const char *name) { return find_or_add(re_name(), name); }
int IRenderElemFactory::getReNameId(const char *name) { return re_name().getNameId(name); }

void add_rendelem_creator_factory(IRenderElemFactory *factory)
{
  Tab<IRenderElemFactory *> &list = relem_factory();
  for (IRenderElemFactory *f : list)
    if (f == factory)
      return;
  // Adding the same factory twice returns above, so init() is not run a second time for a factory
  // still in the list.
  factory->init();
  append(list, factory);
}

int get_gui_rendelem_type(const char *name)
{
  if (name)
  {
    // A plain lookup, unlike get_gui_behaviour_id: an unknown type must not gain an id, or the
    // next call would take it for a real element.
    const int id = re_name().getNameId(name);
    if (id >= 0)
      return id;
    // A typo in a style sheet or a script-set property must not end the program: report it once, draw as root.
    if (reported_re_name().getNameId(name) < 0)
    {
      reported_re_name().addNameId(name);
      logerr("not exist element: '%s'", name);
    }
  }
  // A null name comes here too, without a report. The result is still -1 if no one has added
  // "root".
  return re_name().getNameId("root");
}

IRenderElem *create_gui_rendelem(int type_id)
{
  const Tab<IRenderElemFactory *> &list = relem_factory();
  if (!list.size())
  {
    // The return below is needed when the fatal handler lets the program go on.
    VES_FATAL("can't create GUI control element: use add_create_gui_factory(...) before");
    return nullptr;
  }
  // Factories are asked from the newest to the oldest and the first element made wins, so a later
  // factory can replace a type that an earlier one also makes.
  if (type_id != -1)
    for (intptr_t i = list.size() - 1; i >= 0; i--)
      if (IRenderElem *re = list[i]->createElem(type_id))
        return re;
  debug("can't create GUI control element: %s", name_of(re_name(), type_id));
  return nullptr;
}

void shutdown_gui_rendelem_factories()
{
  relem_factory().clear_and_shrink();
  re_name().clear();
  // Forgetting the reported names lets a bad name be logged again after a restart of the GUI.
  reported_re_name().clear();
}

// Effects

bool IEffect::setEffectId(const char *name)
{
  // Follows the same rule as setBehaviourId: the name is added first, and false means that a
  // registered effect already has this id.
  const int id = find_or_add(effects_name(), name);
  if (id_taken(gui_effect(), id, [](IEffect *e) { return e->getEffectId(); }))
    return false;
  effectId = id;
  logmessage(LOG_TAG_VGUI, "register effect: \"%s\" as #%d", name, id);
  return true;
}
const char *IEffect::getEffectNameSlow() const { return name_of(effects_name(), effectId); }
int IEffect::addEffectNameId(const char *name) { return find_or_add(effects_name(), name); }
int IEffect::getEffectNameId(const char *name) { return effects_name().getNameId(name); }

void register_gui_effect(IEffect *fx)
{
  if (fx && fx->init())
    append(gui_effect(), fx);
}

int get_gui_effect_id(const char *name)
{
  if (!name)
    return -1;
  const int id = effects_name().getNameId(name);
  if (id >= 0)
    return id;
  // "none", in any letter case, is a valid way to ask for no effect and gives -1 quietly. Other
  // unknown names are logged on each call, since nothing here remembers them.
  if (vd_stricmp(name, "none") != 0)
    logerr("can't find effect: <%s>", name);
  return -1;
}

IEffect *get_gui_effect(int id)
{
  const Tab<IEffect *> &list = gui_effect();
  if (id == -1)
    return nullptr;
  for (intptr_t i = list.size() - 1; i >= 0; i--)
    if (list[i]->getEffectId() == id)
      return list[i];
  return nullptr;
}

void shutdown_gui_effects()
{
  gui_effect().clear_and_shrink();
  effects_name().clear();
}
} // namespace vegui
