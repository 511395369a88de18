// How a GUI shader applies its element before a draw. The shader element does not apply its own states
// yet; until it does, this stand-in uses what the element has: the pass of the current dynamic variant,
// its driver program, the dump's render state of the pass and the pass's dynamic state code.
#include "guiRenderCache.h"

#include "scriptedShaderElement.h"
#include "shadersBinaryData.h"

#include <drv3d/d3dShaders.h>
#include <shaders/renderStates.h>

#include <string.h>
#include <vector>

namespace StdGuiRender
{
static bool standin_elem_states(ScriptedShaderElement &e)
{
  using namespace shaderbindump;
  unsigned variantCode = 0;
  const int p = e.code ? e.chooseDynamicVariant(variantCode) : -1;
  if (p < 0 || p >= (int)e.passes.size() || p >= (int)e.code->passes.size() || e.passes[p].v == -1) return false;
  if (e.passes[p].pr == -2) e.preparePassProgram(p, e.getShaderClassName());
  const ShaderCode::ShRef *ref = e.code->passes[p].shRef[0].get();
  if (e.passes[p].pr < 0 || !ref) return false;
  d3d::set_program(e.passes[p].pr);

  // Render states are made once per record of the dump in use.
  static const void *statesOf = nullptr;
  static std::vector<shaders::RenderStateId> states;
  if (statesOf != shBinDump.renderStates.data())
  {
    statesOf = shBinDump.renderStates.data();
    states.assign(shBinDump.renderStates.size(), shaders::RenderStateId());
  }
  if (ref->renderStateId < states.size())
  {
    if (!states[ref->renderStateId])
    {
      shaders::RenderState rs;
      static_assert(sizeof(rs) == sizeof(RenderStateRecord));
      memcpy((void *)&rs, shBinDump.renderStates[ref->renderStateId].bytes, sizeof(rs));
      states[ref->renderStateId] = shaders::render_states::create(rs);
    }
    shaders::render_states::set(states[ref->renderStateId]);
  }
  if (ref->stcodeId != 0xFFFF && ref->stcodeId < shBinDump.stcode.size())
  {
    bool vprArraySet = false;
    e.exec_stcode(shBinDump.stcode[ref->stcodeId], nullptr, &e.code->passes[p], vprArraySet);
  }
  return true;
}

bool (*elem_states_hook)(ScriptedShaderElement &) = &standin_elem_states;

bool set_elem_states(ScriptedShaderElement &elem)
{
  return elem_states_hook ? elem_states_hook(elem) : false;
}
} // namespace StdGuiRender
