/*
 * Keeps one entry per distinct render state record and binds the driver state that matches the
 * current override. A record is hashed to an id whose entry holds the original and a short list of
 * variants, one per override id met so far. Binding an id picks the variant of the current
 * override, builds it on first use, and makes its driver state again when the driver has restarted
 * since. Driver ids are therefore only good together with the generation stored beside them. The
 * stencil reference lives outside the records and is put back after each bind that would change
 * it.
 */
#include <shaders/renderStates.h>
#include <util/ves_generationReferencedData.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/driverDesc.h>
#include <kernel/vestaLog.h>
#include "stateRecordHash.h"
#include <unordered_map>
#include <vector>

namespace shaders
{
// The stencil reference every set leaves in effect.
uint8_t stencil_ref = 0;

namespace render_states
{
namespace
{
// Capability word 2, bit 26 of the driver description: conservative rasterisation.
constexpr int CAPS_WORD = 2;
constexpr uint32_t CAPS_CONSERVATIVE_RASTER = 1u << 26;

// One driver state of a record under one override. The state member is the record after the
// override was applied, and it is what the driver id was made from.
struct CachedVariant
{
  OverrideStateId overrideId;
  RenderState state;
  DriverRenderStateId driverId;
  // The driver start the id belongs to.
  uint32_t driverGeneration = 0;
};

struct RenderStateRefCounted
{
  uint32_t refCount = 0;
  // The record as created; what get answers, whatever the variants below became.
  RenderState created;
  // The first entry is the one under the invalid override id; overrides are few, so a short list.
  std::vector<CachedVariant> cache;

  CachedVariant *find(OverrideStateId o)
  {
    for (CachedVariant &v : cache)
      if (v.overrideId == o)
        return &v;
    return nullptr;
  }
};

using Hash = shaders_internal::RecordBytesHash<RenderState>;
using Equal = shaders_internal::RecordBytesEqual<RenderState>;
// Maps a record's bytes to its id, so equal records share one entry.
std::unordered_map<RenderState, RenderStateId, Hash, Equal> renderStatesHash;
GenerationReferencedData<RenderStateId, RenderStateRefCounted> renderStates;
// Driver states of overridden records, shared between all ids: two records that become equal under
// their overrides use one driver state.
std::unordered_map<RenderState, DriverRenderStateId, Hash, Equal> overridenRenderStatesHash;
RenderStateId current_render_state;
// The driver start the ids of overridenRenderStatesHash belong to.
uint32_t overridden_generation = 0;

bool driver_has_conservative_raster()
{
  return (uint32_t)d3d::get_driver_desc().at(CAPS_WORD) & CAPS_CONSERVATIVE_RASTER;
}
} // namespace

// An equal record that already exists only gains a reference and keeps its id. If the mapped id no
// longer resolves, a new entry is made and the map is pointed at it.
RenderStateId create(const RenderState &state)
{
  auto it = renderStatesHash.find(state);
  if (it != renderStatesHash.end())
    if (RenderStateRefCounted *rs = renderStates.get(it->second))
    {
      ++rs->refCount;
      return it->second;
    }
  RenderStateRefCounted fresh;
  fresh.refCount = 1;
  fresh.created = state;
  const uint32_t generation = d3d::get_render_state_generation();
  // The invalid override id stands for no override, so the plain record is ready for the common
  // bind.
  fresh.cache.push_back({OverrideStateId(), state, d3d::create_render_state(state), generation});
  const RenderStateId id = renderStates.emplaceOne(std::move(fresh));
  if (id)
    renderStatesHash[state] = id;
  return id;
}

// Only the count goes down, and it stops at 0. The entry and its hash slot stay, so a later create
// of the same record gets the same id back.
void release(RenderStateId id)
{
  if (RenderStateRefCounted *rs = renderStates.get(id))
    if (rs->refCount > 0)
      --rs->refCount;
}

// Returns the id of the base record, not a separate one: the override only adds or refreshes a
// variant inside that entry, and set finds it through the current override id.
RenderStateId create_overridden(const RenderState &state, OverrideStateId override_id)
{
  const RenderStateId id = create(state);
  if (!override_id)
    return id;
  RenderStateRefCounted *rs = renderStates.get(id);
  if (!rs)
    return id;
  const RenderState overridden = apply_override(state, overrides::get(override_id));
  const DriverRenderStateId driverId = create_overriden_state(overridden);
  const uint32_t generation = d3d::get_render_state_generation();
  if (CachedVariant *v = rs->find(override_id))
    *v = {override_id, overridden, driverId, generation};
  else
    rs->cache.push_back({override_id, overridden, driverId, generation});
  return id;
}

DriverRenderStateId create_overriden_state(const RenderState &state)
{
  // Ids of a released driver name nothing in the running one.
  const uint32_t generation = d3d::get_render_state_generation();
  // The map is emptied on the first request after a driver restart, before the lookup, so no id of
  // the earlier start can be returned.
  if (overridden_generation != generation)
  {
    overridenRenderStatesHash.clear();
    overridden_generation = generation;
  }
  auto [it, added] = overridenRenderStatesHash.try_emplace(state, 0);
  // 0: asked for while no driver ran.
  if (added || !it->second)
    it->second = d3d::create_render_state(state);
  return it->second;
}

RenderState apply_override(const RenderState &in, const OverrideState &o)
{
  using O = OverrideState;
  RenderState s = in;
  const uint32_t f = o.flags;
  const bool forcesSamples = (f & O::FORCED_SAMPLE_COUNT) && o.forcedSampleCount() != 0;
  // A forced sample count other than 0 switches depth test and depth write off whatever the record
  // says. With a count of 4 both become 0, while a forced count of 0 leaves them to the record and
  // the two OFF flags.
  s.depthTest = in.depthTest && !(f & O::DEPTH_TEST_OFF) && !forcesSamples;
  s.depthWrite = in.depthWrite && !(f & O::DEPTH_WRITE_OFF) && !forcesSamples;
  if (f & O::DEPTH_FUNC)
    s.depthFunc = o.depthFunc();
  if (f & O::STENCIL)
    s.stencilRef = stencil_ref;
  if (f & O::BLEND)
  {
    s.blendEnable = 1;
    s.srcBlend = o.srcBlend & 0xF;
    s.dstBlend = o.dstBlend & 0xF;
  }
  if (f & O::SEPARATE_ALPHA_BLEND)
  {
    s.separateAlphaBlend = 1;
    s.srcAlphaBlend = o.srcAlphaBlend & 0xF;
    s.dstAlphaBlend = o.dstAlphaBlend & 0xF;
  }
  if (f & O::BLEND_OP)
    s.blendOp = o.blendOp & 7;
  if (f & O::ALPHA_BLEND_OP)
    s.alphaBlendOp = o.alphaBlendOp & 7;
  // Flipping swaps modes 2 and 3 and keeps 1. CULL_NONE is handled afterwards, so it wins when
  // both flags are set.
  if (f & O::CULL_FLIP)
    s.cullMode = s.cullMode == 2 ? 3 : s.cullMode == 1 ? 1 : 2;
  if (f & O::CULL_NONE)
    s.cullMode = 1;
  s.depthBoundsEnable = s.depthBoundsEnable | ((f & O::DEPTH_BOUNDS_ON) != 0);
  if (f & O::FORCED_SAMPLE_COUNT)
    s.forcedSampleCount = o.forcedSampleCount();
  s.conservativeRaster = s.conservativeRaster | ((f & O::CONSERVATIVE_RASTER) != 0);
  s.scissorEnable = s.scissorEnable | ((f & O::SCISSOR_ON) != 0);
  if (f & O::DEPTH_CLIP_OFF)
    s.depthClip = 0;
  // The masks are combined with AND, so an override can take channels away but not add them: 0xF
  // with 0x7 gives 0x7.
  s.colorWriteMask &= o.colorWriteMask;
  if (f & O::DEPTH_BIAS)
  {
    s.depthBias = o.depthBias;
    s.slopeDepthBias = o.slopeDepthBias;
  }
  if (f & O::STENCIL)
  {
    // The override counts the operations from 1, the record from 0.
    s.stencilFunc = o.stencil & 0xF;
    // For 0x0FFF3218 the function is 8, the operation nibbles 1, 2 and 3 become 0, 1 and 2, and
    // the masks are 0xFF and 0x0F.
    s.stencilFailOp = ((o.stencil >> 4) & 0xF) - 1;
    s.stencilDepthFailOp = ((o.stencil >> 8) & 0xF) - 1;
    s.stencilPassOp = ((o.stencil >> 12) & 0xF) - 1;
    s.stencilMask0 = (o.stencil >> 16) & 0xFF;
    s.stencilMask1 = (o.stencil >> 24) & 0xFF;
  }
  return s;
}

void set(RenderStateId id)
{
  const OverrideStateId overrideId = overrides::get_current();
  current_render_state = id;
  VES_ASSERT_RETURN(renderStates.get(id));
  CachedVariant *v = renderStates.get(id)->find(overrideId);
  if (!v)
  {
    create_overridden(renderStates.get(id)->created, overrideId);
    // Building the variant appends to the list, which may move its storage, so the entry is looked
    // up again.
    v = renderStates.get(id)->find(overrideId);
  }
  // The bit is cleared in the cached variant too, so the message is not repeated on the next bind
  // of it.
  if (v->state.conservativeRaster && !driver_has_conservative_raster())
  {
    logerr("Attempt to set state with conservative rasterization. This GPU doesn't support it!");
    // The driver state was made with the bit: make the one without it, so the draw matches the record.
    v->state.conservativeRaster = 0;
    v->driverId = create_overriden_state(v->state);
  }
  // Made under an earlier driver start (or while none ran): the running driver makes its own.
  const uint32_t generation = d3d::get_render_state_generation();
  if (v->driverGeneration != generation || !v->driverId)
  {
    v->driverId = v->overrideId ? create_overriden_state(v->state) : d3d::create_render_state(v->state);
    v->driverGeneration = generation;
  }
  d3d::set_render_state(v->driverId);
  // Runs after the state is bound, because the record carries a stencil reference of its own and
  // the shared one has to win.
  if (stencil_ref != v->state.stencilRef)
    d3d::setstencil(stencil_ref);
}

// An id that does not resolve yields the default state, so callers need no check.
RenderState get(RenderStateId id)
{
  const RenderStateRefCounted *rs = renderStates.cget(id);
  return rs ? rs->created : default_render_state();
}

RenderStateId get_current() { return current_render_state; }

// Counts distinct records, not references; release does not lower it.
uint32_t get_count() { return (uint32_t)renderStatesHash.size(); }
} // namespace render_states

// Remembers the value as well as sending it, since set compares later records against it.
void set_stencil_ref(uint8_t ref)
{
  stencil_ref = ref;
  d3d::setstencil(ref);
}
} // namespace shaders
