// How a GUI shader applies its element before a draw: through the element's own state application (its
// pass, program, state block and dynamic state code). Tests swap the hook to record.
#include "guiRenderCache.h"

#include "scriptedShaderElement.h"

namespace StdGuiRender
{
static bool element_states(ScriptedShaderElement &e) { return e.setStates(); }

bool (*elem_states_hook)(ScriptedShaderElement &) = &element_states;

bool set_elem_states(ScriptedShaderElement &elem)
{
  return elem_states_hook ? elem_states_hook(elem) : false;
}
} // namespace StdGuiRender
