#pragma once
// Render states of the shader system: every distinct record is kept once, referenced by a
// generation-checked id that owns its driver render state; under an active override the modified
// variant is made on first use and cached per (state, override). Records are never freed, so ids stay valid.
#include <shaders/overrideStates.h>
#include <shaders/renderState.h>
#include <stdint.h>

namespace shaders
{
struct RenderStateIdDummy;
using RenderStateId = GenerationRefId<8, RenderStateIdDummy>;

namespace render_states
{
// Equal records give one id; every call counts a reference.
RenderStateId create(const RenderState &state);
// Gives back a reference of create; the record stays, so its id keeps resolving.
void release(RenderStateId id);
// As create, and for a valid override also caches the overridden variant under it.
RenderStateId create_overridden(const RenderState &state, OverrideStateId override_id);
// The driver render state of a record, shared among equal records.
DriverRenderStateId create_overriden_state(const RenderState &state);
RenderState apply_override(const RenderState &state, const OverrideState &override_state);
// Makes the state (under the current override) the driver's for the next draws.
void set(RenderStateId id);
// The record as created, or the default record for an id that does not resolve.
RenderState get(RenderStateId id);
RenderStateId get_current();
// The number of distinct records created.
uint32_t get_count();
} // namespace render_states

// The stencil reference of every later set, passed to the driver at once.
void set_stencil_ref(uint8_t ref);
} // namespace shaders
