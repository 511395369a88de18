#pragma once
// Stand-in for the driver front end's render state until it exists: what generic buffers tell it. The
// front end (or a test) fills the hooks; with none set the notifications do nothing.
class Sbuffer;

namespace drv3d_vulkan
{
struct FrontStateBufferHooks
{
  void (*onDiscard)(Sbuffer *buf, bool vertex, bool constant, bool shader_res, bool unordered) = nullptr;
  void (*onDelete)(Sbuffer *buf) = nullptr;
};
extern FrontStateBufferHooks front_state_buffer_hooks;

// The bindings of buf of the named kinds are to be refreshed: it moved to another block or buffer.
void notify_discard(Sbuffer *buf, bool vertex, bool constant, bool shader_res, bool unordered);
// buf is going away: it is to be unbound wherever the front state holds it.
void notify_delete(Sbuffer *buf);
} // namespace drv3d_vulkan
