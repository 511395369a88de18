#pragma once

// The process-wide registries that turn "behaviour", "re-type" and "effect" names (case-blind) into ids, and
// ids into the registered behaviour, element factory and effect instances.

namespace vegui
{
class IBehaviour;
class IEffect;
class IRenderElem;

// Creates the render elements of the type names it binds in init.
class IRenderElemFactory
{
public:
  // Binds the factory's type names (addReNameId).
  virtual void init() = 0;
  // A new element for the type id, or null when the factory does not make that type.
  virtual IRenderElem *createElem(int type_id) = 0;

  static int addReNameId(const char *name);
  static int getReNameId(const char *name);

protected:
  ~IRenderElemFactory() = default;
};

// Calls the behaviour's init and keeps it only when init agreed.
void register_gui_behaviour(IBehaviour *bhv);
// Forgets the behaviour and detaches it from every object; its name keeps its id.
bool unregister_gui_behaviour(IBehaviour *bhv);
// Null gives -1; an unknown name is added and gets the next id.
int get_gui_behaviour_id(const char *name);
IBehaviour *get_gui_behaviour(int id);
const char *get_behaviour_name_slow(int id);
// Empties the registry; ids start at 0 again.
void shutdown_gui_behaviours();

// A factory added twice is kept (and initialised) once; the last added is asked first.
void add_rendelem_creator_factory(IRenderElemFactory *factory);
// Null gives the id of "root"; an unknown name is reported once and gives the id of "root" too.
int get_gui_rendelem_type(const char *name);
IRenderElem *create_gui_rendelem(int type_id);
// Forgets the factories and the type names.
void shutdown_gui_rendelem_factories();

void register_gui_effect(IEffect *fx);
// Finds only: an unknown name gives -1, reported unless it is "none".
int get_gui_effect_id(const char *name);
IEffect *get_gui_effect(int id);
void shutdown_gui_effects();

// The standard sets, in the order that fixes their ids.
void register_all_std_behaviours();
void register_all_std_effects();
} // namespace vegui
