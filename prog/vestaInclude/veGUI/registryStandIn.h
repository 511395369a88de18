#pragma once

// Registries of behaviours, effects and render-element types by name, with the lookups the GUI core uses.

namespace vegui
{
class IBehaviour;
class IEffect;
class IRenderElem;

// Registers a behaviour under a name (case-insensitive) and sets its id; returns the id, or the existing
// one when the name is taken.
int register_gui_behaviour(const char *name, IBehaviour *bhv);
int get_gui_behaviour_id(const char *name);
IBehaviour *get_gui_behaviour(int id);
const char *get_behaviour_name_slow(int id);

int register_gui_effect(const char *name, IEffect *fx);
int get_gui_effect_id(const char *name);
IEffect *get_gui_effect(int id);

typedef IRenderElem *(*rendelem_factory_t)();
int register_gui_rendelem_type(const char *name, rendelem_factory_t factory);
// Id of a registered type; an unknown name is reported and answers the id of "root".
int get_gui_rendelem_type(const char *name);
IRenderElem *create_gui_rendelem(int type_id);

// Empties every registry.
void clear_gui_registries();
} // namespace vegui
