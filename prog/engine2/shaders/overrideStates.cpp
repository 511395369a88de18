/*
 * Keeps render state overrides as shared, reference-counted records. create() zeroes the fields
 * whose flags are clear and looks the result up by its bytes, so equal overrides get one id, and
 * destroy() frees the record with its last reference. set() selects the current override and drops
 * the cached state block, so that the next draw applies its own again. There is no lock, so calls
 * must not overlap between threads.
 */
#include <shaders/overrideStates.h>
#include <util/ves_generationReferencedData.h>
#include <kernel/vestaLog.h>
#include "cachedStateBlock.h"
#include "stateRecordHash.h"
#include <unordered_map>

uint32_t shaders_internal::cached_state_block = shaders_internal::NO_CACHED_STATE_BLOCK;

namespace shaders::overrides
{
namespace
{
struct OverrideStateRefCounted
{
  OverrideState state;
  uint32_t refCount = 0;
};

using Hash = shaders_internal::RecordBytesHash<OverrideState>;
using Equal = shaders_internal::RecordBytesEqual<OverrideState>;
std::unordered_map<OverrideState, OverrideStateId, Hash, Equal> overrideStatesHash;
GenerationReferencedData<OverrideStateId, OverrideStateRefCounted> overrideStates;
OverrideStateId current_override;

// Fields whose flag is clear must not tell equal overrides apart.
OverrideState normalised(const OverrideState &s)
{
  // With only CULL_FLIP set, depth biases of 0.5 and 2 both become 0 and give the same key.
  OverrideState n = s;
  if (!(n.flags & OverrideState::DEPTH_BIAS))
    n.depthBias = n.slopeDepthBias = 0.f;
  if (!(n.flags & OverrideState::FORCED_SAMPLE_COUNT))
    n.setForcedSampleCount(0);
  if (!(n.flags & OverrideState::DEPTH_FUNC))
    n.setDepthFunc(0);
  if (!(n.flags & OverrideState::BLEND_OP))
    n.blendOp = 0;
  if (!(n.flags & OverrideState::STENCIL))
    n.stencil = 0;
  // Keys are compared as bytes, so leftovers here would split equal states.
  n.unused[0] = n.unused[1] = n.unused[2] = 0;
  return n;
}
} // namespace

OverrideStateId create(const OverrideState &state)
{
  const OverrideState n = normalised(state);
  auto it = overrideStatesHash.find(n);
  if (it != overrideStatesHash.end())
    if (OverrideStateRefCounted *s = overrideStates.get(it->second))
    {
      ++s->refCount;
      return it->second;
    }
  const OverrideStateId id = overrideStates.emplaceOne(OverrideStateRefCounted{n, 1});
  overrideStatesHash[n] = id;
  return id;
}

// Clears the caller's id even when it returns false. Two creates of one state need two destroys
// before the record goes.
bool destroy(OverrideStateId &id)
{
  const OverrideStateId was = id;
  id = OverrideStateId();
  OverrideStateRefCounted *s = overrideStates.get(was);
  if (!s)
    return false;
  VES_ASSERT_RETURN(s->refCount != 0, false);
  if (--s->refCount == 0)
    overrideStates.destroyReference(was); // its hash entry goes stale and is replaced on the next create
  return true;
}

// A dead id is refused and the current override stays. Replacing a live one, even by itself, is
// logged but takes effect; an empty id deselects.
bool set(OverrideStateId id)
{
  if (id)
  {
    if (!overrideStates.doesReferenceExist(id))
    {
      logerr("override <%d> already destroyed", (int)(uint32_t)id);
      return false;
    }
    if (overrideStates.doesReferenceExist(current_override))
      logerr("override already set %d and not reset, resetting!, setting = %d", (int)(uint32_t)current_override, (int)(uint32_t)id);
    else if (current_override)
      logerr("override <%d> already destroyed, without being reset", (int)(uint32_t)current_override);
  }
  else if (current_override && !overrideStates.doesReferenceExist(current_override))
    logerr("override <%d> already destroyed, without being reset", (int)(uint32_t)current_override);
  current_override = id;
  shaders_internal::invalidate_cached_state_block();
  return true;
}

// Returns the normalised copy, not the fields as passed to create(), and a default state for a
// dead id.
OverrideState get(OverrideStateId id)
{
  const OverrideStateRefCounted *s = overrideStates.cget(id);
  return s ? s->state : OverrideState();
}

bool exists(OverrideStateId id) { return overrideStates.doesReferenceExist(id); }

OverrideStateId get_current() { return current_override; }
} // namespace shaders::overrides
