// Registries of behaviours, effects and render-element types, enough for the object core.
#include <veGUI/registryStandIn.h>
#include <veGUI/behaviour.h>
#include <veGUI/effect.h>
#include <veGUI/renderElem.h>
#include <baseUtil/tab.h>
#include <coreUtil/fastNameMap.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

namespace vegui
{
namespace
{
// Maps names to numeric ids for three separate tables, with an id being the index into both items
// and itemNames. The first registration of a name wins: a repeat returns the existing id and
// leaves the stored item alone. The public functions add, look up by name and fetch by id, and
// create_gui_rendelem runs the stored factory. Ids lose their meaning after clear_gui_registries.
template <class T>
struct Registry
{
  FastNameMap names{midmem, true};
  Tab<T> items{midmem};
  Tab<const char *> itemNames{midmem};

  int add(const char *name, T item)
  {
    if (!name)
      return -1;
    int id = names.getNameId(name);
    if (id >= 0)
      return id;
    id = names.addNameId(name, (int)items.size());
    items.push_back(item);
    // Points at the name held by the map rather than at the caller's string, so clear has to empty
    // both together.
    itemNames.push_back(names[names.findIndex(name)].name);
    return id;
  }
  // An id outside the table, such as the -1 of a failed lookup, gives a null item.
  T get(int id) const { return id >= 0 && id < items.size() ? items[id] : T(); }
  void clear()
  {
    names.clear();
    items.clear();
    itemNames.clear();
  }
};

Registry<IBehaviour *> &behaviours()
{
  // Built on the first call, so registrations from static constructors work in any order.
  static Registry<IBehaviour *> r;
  return r;
}
Registry<IEffect *> &effects()
{
  static Registry<IEffect *> r;
  return r;
}
Registry<rendelem_factory_t> &rendElems()
{
  static Registry<rendelem_factory_t> r;
  return r;
}
} // namespace

int register_gui_behaviour(const char *name, IBehaviour *bhv)
{
  int id = behaviours().add(name, bhv);
  // A behaviour that lost to an earlier one of the same name is not given an id.
  if (id >= 0 && bhv && behaviours().get(id) == bhv)
    bhv->setBehaviourId(id);
  return id;
}
int get_gui_behaviour_id(const char *name) { return name ? behaviours().names.getNameId(name) : -1; }
IBehaviour *get_gui_behaviour(int id) { return behaviours().get(id); }
const char *get_behaviour_name_slow(int id)
{
  return id >= 0 && id < behaviours().itemNames.size() ? behaviours().itemNames[id] : nullptr;
}

int register_gui_effect(const char *name, IEffect *fx) { return effects().add(name, fx); }
int get_gui_effect_id(const char *name)
{
  int id = name ? effects().names.getNameId(name) : -1;
  if (id < 0)
    logerr("unknown effect '%s'", name ? name : "");
  return id;
}
IEffect *get_gui_effect(int id) { return effects().get(id); }

int register_gui_rendelem_type(const char *name, rendelem_factory_t factory) { return rendElems().add(name, factory); }
int get_gui_rendelem_type(const char *name)
{
  int id = name ? rendElems().names.getNameId(name) : -1;
  if (id >= 0)
    return id;
  // If the fatal call returns, the type falls back to root, or to a negative id when root is not
  // registered.
  VES_FATAL("not exist element: '%s'", name ? name : "");
  return rendElems().names.getNameId("root");
}
IRenderElem *create_gui_rendelem(int type_id)
{
  rendelem_factory_t f = rendElems().get(type_id);
  IRenderElem *re = f ? f() : nullptr;
  if (re)
    re->typeId = type_id;
  return re;
}

void clear_gui_registries()
{
  behaviours().clear();
  effects().clear();
  rendElems().clear();
}
} // namespace vegui
