/*
 * Forwards buffer discard and delete events to one global pair of hooks, each tested on its own,
 * so either may be set alone.
 */
#include "front_state_stub.h"

namespace drv3d_vulkan
{
FrontStateBufferHooks front_state_buffer_hooks;

void notify_discard(Sbuffer *buf, bool vertex, bool constant, bool shader_res, bool unordered)
{
  if (front_state_buffer_hooks.onDiscard)
    front_state_buffer_hooks.onDiscard(buf, vertex, constant, shader_res, unordered);
}

void notify_delete(Sbuffer *buf)
{
  if (front_state_buffer_hooks.onDelete)
    front_state_buffer_hooks.onDelete(buf);
}
} // namespace drv3d_vulkan
