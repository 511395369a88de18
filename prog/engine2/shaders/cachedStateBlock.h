#pragma once
// The id of the state block an element draw applied last, cleared whenever what it was made under
// changes (an override, a block selection, the block's deletion), so the next draw applies its own again.
#include <stdint.h>

namespace shaders_internal
{
constexpr uint32_t NO_CACHED_STATE_BLOCK = 0xFFFFFFFFu;
extern uint32_t cached_state_block;
inline void invalidate_cached_state_block() { cached_state_block = NO_CACHED_STATE_BLOCK; }
} // namespace shaders_internal
