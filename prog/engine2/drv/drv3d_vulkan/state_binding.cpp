// The d3d binding calls and buffer creation: each stores into the front state and raises a dirty bit
// only on a change; the notifications keep the state free of discarded and destroyed objects.
#include "api_state.h"
#include "buffer.h"
#include "device_context.h"
#include "shaders/input_layout.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// One buffer for each stage with constant registers, indexed by stage number: CS 0, PS 1, VS 2.
// The ray trace stage, 3, has no entry, so an index must be checked against STAGE_MAX and not
// against the four of stageResources. An entry is null before init_immediate_cb and after
// term_immediate_cb, and set_immediate_const then returns false.
Sbuffer *immediate_cb[STAGE_MAX] = {};

State &st() { return api_state.state; }

// The bound is 4 and not STAGE_MAX because the ray trace stage has resource slots too, though no
// constant registers. The binding calls answer a false from here by returning true, so a bad stage
// is dropped without failing the caller.
bool stage_ok(unsigned stage)
{
  VK_CHECK_COND_RETURN(stage < 4, "stage < array_size(stageResources)", false);
  return true;
}

GenericBufferInterface *make_buffer(uint32_t struct_size, uint32_t elements, uint32_t flags, FormatStore format, const char *name)
{
  // The pool is shared, so the lock covers the whole allocation and is released on return.
  OSSpinlockScopedLock lock(api_state.bufferPoolLock);
  return api_state.bufferPool.allocate(struct_size, elements, flags, format, name);
}
} // namespace

// Slot setters.

void State::setVertexBuffer(uint32_t stream, Sbuffer *buffer, uint32_t offset)
{
  // The stream is not checked here; setvsrc_ex does that. The dirty bit is found by adding the
  // stream to VERTEX_BUFFER_0, so the four enumerators must stay consecutive: stream 2 raises
  // VERTEX_BUFFER_2.
  if (vertexBuffers[stream] != buffer || vertexOffsets[stream] != offset)
  {
    vertexBuffers[stream] = buffer;
    vertexOffsets[stream] = offset;
    markDirty(DirtyState::VERTEX_BUFFER_0 + stream);
  }
}

void State::setVetexStride(uint32_t stream, uint32_t stride)
{
  // The stride has a dirty bit of its own, so a change of buffer or offset with the same stride
  // does not mark the stride again.
  if (vertexStrides[stream] != stride)
  {
    vertexStrides[stream] = stride;
    markDirty(DirtyState::VERTEX_STRIDE_0 + stream);
  }
}

bool State::setConstRegisters(uint32_t stage, uint32_t first, const float *data, uint32_t count)
{
  // A stage other than CS and PS falls through to the vertex registers, so callers must reject
  // STAGE_RAYTRACE first, as set_const does.
  float4 *regs = stage == STAGE_CS ? csConstRegisters : stage == STAGE_PS ? psConstRegisters : vsConstRegisters;
  const uint32_t capacity = stage == STAGE_PS ? 80 : 4096;
  // Comparing count with capacity - first cannot wrap, because first is already known to be below
  // capacity; first + count could. For PS with first 78 and count 4, 4 exceeds 80 - 78, so count
  // becomes 2 and registers 78 and 79 are still written.
  if (first >= capacity || count > capacity - first)
  {
    // Never past the register array: what does not fit is dropped.
    logerr("vulkan: set_const(stage %u) of registers %u..%u beyond the stage's %u registers", stage, first, first + count, capacity);
    count = first >= capacity ? 0 : capacity - first;
  }
  if (!count)
    return false;
  const uint32_t words = count * 4;
  // The values are compared as bits and not as floats: an unchanged NaN counts as equal, and 0.0
  // and -0.0 count as different.
  uint32_t *dst = (uint32_t *)&regs[first][0];
  const uint32_t *src = (const uint32_t *)data;
  uint32_t i = 0;
  while (i < words && dst[i] == src[i])
    ++i;
  if (i == words)
    return false;
  // The tail is copied whole, including later words that happen to match. With two registers (8
  // words) and the first difference at word 5, three words or 12 bytes are copied.
  memcpy(dst + i, src + i, (words - i) * 4);
  markDirty(stage == STAGE_CS ? DirtyState::CS_CONST_REGISTERS : stage == STAGE_PS ? DirtyState::PS_CONST_REGISTERS
                                                                                    : DirtyState::VS_CONST_REGISTERS);
  return true;
}

void State::setStageBRegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer)
{
  StageResources &r = stageResources[stage];
  // Only the pointer is compared, so binding the same buffer again raises no bit. When its storage
  // is replaced under the same pointer, notify_discard has to raise it.
  if (r.bRegisterBuffers[index] != buffer)
  {
    r.bRegisterBuffers[index] = buffer;
    r.bRegisterDirty |= 1ull << index;
  }
}

void State::setStageTRegisterImage(uint32_t stage, uint32_t index, BaseTex *tex)
{
  StageResources &r = stageResources[stage];
  // A texture can need binding again though the pointer is the same; its stageRebindMask has one
  // bit per stage for that. The mask is read here but not cleared.
  bool changed = r.tRegisterTextures[index] != tex || (tex && (tex->stageRebindMask & (1ull << stage)));
  // Emptying a slot that holds another kind must unbind that one too.
  if (!tex && (r.tRegisterBuffers[index] || r.tRegisterRaytraceAccelerataionStructures[index]))
    changed = true;
  // A t-slot holds at most one of texture, buffer and acceleration structure, so storing one kind
  // clears the other two. The change test must come before these writes, since it looks at what
  // the slot held.
  r.tRegisterTextures[index] = tex;
  r.tRegisterBuffers[index] = nullptr;
  r.tRegisterRaytraceAccelerataionStructures[index] = nullptr;
  if (changed)
    r.tRegisterDirty |= 1ull << index;
}

void State::setStageTRegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer)
{
  StageResources &r = stageResources[stage];
  // Replacing a texture by a buffer is caught by this compare, as the buffer entry was null until
  // now. Storing null over a texture is not: null equals null, so the next test has to raise the
  // change.
  bool changed = r.tRegisterBuffers[index] != buffer;
  if (!buffer && (r.tRegisterTextures[index] || r.tRegisterRaytraceAccelerataionStructures[index]))
    changed = true;
  r.tRegisterBuffers[index] = buffer;
  r.tRegisterTextures[index] = nullptr;
  r.tRegisterRaytraceAccelerataionStructures[index] = nullptr;
  if (changed)
    r.tRegisterDirty |= 1ull << index;
}

void State::setStageTRegisterRaytraceAccelerationStructure(uint32_t stage, uint32_t index, RaytraceAccelerationStructure *as)
{
  StageResources &r = stageResources[stage];
  // Same scheme as the texture and buffer setters: a new structure differs from the stored
  // pointer, while null needs the extra look at the other two kinds.
  bool changed = r.tRegisterRaytraceAccelerataionStructures[index] != as;
  if (!as && (r.tRegisterTextures[index] || r.tRegisterBuffers[index]))
    changed = true;
  r.tRegisterRaytraceAccelerataionStructures[index] = as;
  r.tRegisterTextures[index] = nullptr;
  r.tRegisterBuffers[index] = nullptr;
  if (changed)
    r.tRegisterDirty |= 1ull << index;
}

void State::setStageURegisterImage(uint32_t stage, uint32_t index, BaseTex *tex, ImageViewState view)
{
  StageResources &r = stageResources[stage];
  // The view counts as well as the pointer: the same texture bound with another mip or face needs
  // a new binding.
  bool changed = r.uRegisterTextures[index] != tex || !(r.uRegisterViews[index] == view);
  if (!tex && r.uRegisterBuffers[index])
    changed = true;
  r.uRegisterTextures[index] = tex;
  r.uRegisterViews[index] = view;
  r.uRegisterBuffers[index] = nullptr;
  if (changed)
    r.uRegisterDirty |= 1ull << index;
}

void State::setStageURegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer)
{
  StageResources &r = stageResources[stage];
  // The view stored for the slot is left alone; setStageURegisterImage overwrites it together with
  // the texture.
  bool changed = r.uRegisterBuffers[index] != buffer;
  if (!buffer && r.uRegisterTextures[index])
    changed = true;
  r.uRegisterBuffers[index] = buffer;
  r.uRegisterTextures[index] = nullptr;
  if (changed)
    r.uRegisterDirty |= 1ull << index;
}

// Notifications.

void notify_discard(Sbuffer *buf, bool vertex, bool constant, bool shader_res, bool unordered)
{
  // The bound pointers stay as they are and only dirty bits are raised, because the slot setters
  // compare pointers and would see no change. The flags say which tables to search; the index
  // buffer is compared regardless of them.
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  if (s.indexBuffer == buf)
    s.markDirty(DirtyState::INDEX_BUFFER);
  if (vertex)
    for (uint32_t i = 0; i < MAX_VERTEX_INPUT_STREAMS; ++i)
      if (s.vertexBuffers[i] == buf)
        s.markDirty(DirtyState::VERTEX_BUFFER_0 + i);
  for (StageResources &r : s.stageResources)
  {
    // The flag sits in the loop condition, so a buffer without that usage skips the scan of the
    // table.
    for (uint32_t i = 0; constant && i < 8; ++i)
      if (r.bRegisterBuffers[i] == buf)
        r.bRegisterDirty |= 1ull << i;
    for (uint32_t i = 0; shader_res && i < 32; ++i)
      if (r.tRegisterBuffers[i] == buf)
        r.tRegisterDirty |= 1ull << i;
    for (uint32_t i = 0; unordered && i < 8; ++i)
      if (r.uRegisterBuffers[i] == buf)
        r.uRegisterDirty |= 1ull << i;
  }
}

void notify_delete(Sbuffer *buf)
{
  // Unlike notify_discard this takes no usage flags and searches each table, since one missed slot
  // would keep a pointer to a destroyed buffer. The dirty bit makes the next flush see the emptied
  // slot.
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  if (s.indexBuffer == buf)
  {
    debug("Active index buffer was deleted...");
    s.indexBuffer = nullptr;
    s.markDirty(DirtyState::INDEX_BUFFER);
  }
  for (uint32_t i = 0; i < MAX_VERTEX_INPUT_STREAMS; ++i)
    if (s.vertexBuffers[i] == buf)
    {
      debug("Active vertex buffer (slot %u) deleted...", i);
      s.vertexBuffers[i] = nullptr;
      s.vertexOffsets[i] = 0;
      s.markDirty(DirtyState::VERTEX_BUFFER_0 + i);
    }
  for (uint32_t stage = 0; stage < 4; ++stage)
  {
    StageResources &r = s.stageResources[stage];
    for (uint32_t i = 0; i < 8; ++i)
      if (r.bRegisterBuffers[i] == buf)
      {
        debug("Active const buffer (stage %u, slot %u) deleted...", stage, i);
        r.bRegisterBuffers[i] = nullptr;
        r.bRegisterDirty |= 1ull << i;
      }
    for (uint32_t i = 0; i < 32; ++i)
      if (r.tRegisterBuffers[i] == buf)
      {
        debug("Active texture buffer (stage %u, slot %u) deleted...", stage, i);
        r.tRegisterBuffers[i] = nullptr;
        r.tRegisterTextures[i] = nullptr;
        r.tRegisterRaytraceAccelerataionStructures[i] = nullptr;
        r.tRegisterDirty |= 1ull << i;
      }
    for (uint32_t i = 0; i < 8; ++i)
      if (r.uRegisterBuffers[i] == buf)
      {
        debug("Active storage buffer (stage %u, slot %u) deleted...", stage, i);
        r.uRegisterBuffers[i] = nullptr;
        r.uRegisterTextures[i] = nullptr;
        r.uRegisterDirty |= 1ull << i;
      }
  }
}

void remove_tex_from_states(BaseTex *tex)
{
  State &s = st();
  // The target search is limited to textures created as render targets; the stage slots below are
  // searched for each texture.
  if (tex->cflg & TEXCF_RTARGET)
  {
    bool changed = false;
    // Both sets are cleaned: the requested one would bring the texture back at the next target
    // update, and the active one describes the targets now in use.
    for (Driver3dRenderTarget *rt : {&s.requestedTargets, &s.activeTargets})
    {
      for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT; ++i)
        if (rt->color[i].tex == tex)
        {
          rt->removeColor(i);
          changed = true;
        }
      if (rt->isDepthUsed() && rt->depth.tex == tex)
      {
        rt->removeDepth();
        changed = true;
      }
    }
    if (changed)
      s.markDirty(DirtyState::FRAMEBUFFER);
  }
  WinAutoLock lock(s.resourceLock);
  for (StageResources &r : s.stageResources)
  {
    for (uint32_t i = 0; i < 32; ++i)
      if (r.tRegisterTextures[i] == tex)
      {
        r.tRegisterTextures[i] = nullptr;
        r.tRegisterDirty |= 1ull << i;
      }
    for (uint32_t i = 0; i < 8; ++i)
      if (r.uRegisterTextures[i] == tex)
      {
        r.uRegisterTextures[i] = nullptr;
        r.uRegisterDirty |= 1ull << i;
      }
  }
}

// Immediate constant buffers.

bool init_immediate_cb()
{
  static const char *const names[STAGE_MAX] = {"_immediate_cb_cs", "_immediate_cb_ps", "_immediate_cb_vs"};
  // Entries that exist are kept, so a repeated call creates just what is missing. One element of
  // 16 bytes holds the four words that set_immediate_const accepts at most.
  for (uint32_t i = 0; i < STAGE_MAX; ++i)
    if (!immediate_cb[i])
      immediate_cb[i] = make_buffer(16, 1, SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_BIND_CONSTANT, FormatStore(), names[i]);
  return immediate_cb[STAGE_CS] && immediate_cb[STAGE_PS];
}

void term_immediate_cb()
{
  // The loop takes each entry by reference so that the null is written back to the table;
  // init_immediate_cb can then create the buffer again.
  for (Sbuffer *&b : immediate_cb)
    if (b)
    {
      b->destroy();
      b = nullptr;
    }
}
} // namespace drv3d_vulkan

using namespace drv3d_vulkan;

Sbuffer *d3d::create_vb(int size_bytes, int flags, const char *name)
{
  // With an element size of 1 the element count is the size in bytes. The bind flag is added here,
  // so callers need not pass it.
  return make_buffer(1, (uint32_t)size_bytes, (uint32_t)flags | SBCF_BIND_VERTEX, FormatStore(), name);
}

Sbuffer *d3d::create_ib(int size_bytes, int flags)
{
  return make_buffer(1, (uint32_t)size_bytes, (uint32_t)flags | SBCF_BIND_INDEX, FormatStore(), "ib");
}

Sbuffer *d3d::create_vertex_sbuffer(int struct_size, int elements, unsigned flags, unsigned texfmt, const char *name)
{
  FormatStore f;
  // The top eight bits of texfmt are the format index, so 0x05000000 gives 5. Either sRGB flag,
  // read or write, makes the format sRGB.
  f.setIndex(texfmt >> 24);
  f.isSrgb = (texfmt & (TEXCF_SRGBWRITE | TEXCF_SRGBREAD)) ? 1 : 0;
  return make_buffer((uint32_t)struct_size, (uint32_t)elements, flags, f, name);
}

bool d3d::set_const_buffer(unsigned stage, unsigned slot, Sbuffer *buffer, uint32_t consts_offset, uint32_t consts_size)
{
  // Binding part of a buffer is not supported: a nonzero offset or size returns false, before the
  // slot is touched.
  VK_CHECK_COND_RETURN(!consts_offset && !consts_size, "!consts_offset && !consts_size", false);
  VK_CHECK_COND(!buffer || (buffer->getFlags() & SBCF_BIND_CONSTANT), "(nullptr == buffer) || (buffer->getFlags() & SBCF_BIND_CONSTANT)");
  if (!stage_ok(stage))
    return true;
  VK_CHECK_COND_RETURN(slot < 8, "index < array_size(target.bRegisterBuffers)", true);
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  s.setStageBRegisterBuffer(stage, slot, buffer);
  return true;
}

bool d3d::set_tex(unsigned stage, unsigned slot, BaseTexture *tex, bool)
{
  BaseTex *t = static_cast<BaseTex *>(tex);
  // The frame stamp is set ahead of the stage and slot checks and outside the lock. A relaxed load
  // is enough, as just the number is needed and no other data is ordered by it.
  if (t && tql::streaming_enabled)
    t->tql.updateFrameUsed(__atomic_load_n(&vesta_frame_no, __ATOMIC_RELAXED));
  if (!stage_ok(stage))
    return true;
  VK_CHECK_COND_RETURN(slot < 32, "index < array_size(target.tRegisterTextures)", true);
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  s.setStageTRegisterImage(stage, slot, t);
  return true;
}

bool d3d::set_buffer(unsigned stage, unsigned slot, Sbuffer *buffer)
{
  VK_CHECK_COND(!buffer || (buffer->getFlags() & (SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED)),
    "(nullptr == buffer) || (buffer->getFlags() & (SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED))");
  if (!stage_ok(stage))
    return true;
  VK_CHECK_COND_RETURN(slot < 32, "index < array_size(target.tRegisterBuffers)", true);
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  s.setStageTRegisterBuffer(stage, slot, buffer);
  return true;
}

bool d3d::set_rwtex(unsigned stage, unsigned slot, BaseTexture *tex, uint32_t face, uint32_t mip_level, bool as_uint)
{
  if (!stage_ok(stage))
    return true;
  VK_CHECK_COND_RETURN(slot < 8, "index < array_size(target.uRegisterTextures)", true);
  BaseTex *t = static_cast<BaseTex *>(tex);
  // The view is resolved at bind time so that the setter can compare it. Null gets a default view,
  // so emptying an already emptied slot raises no bit.
  const ImageViewState view = t ? t->getViewInfoUAV(mip_level, face, as_uint) : ImageViewState();
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  s.setStageURegisterImage(stage, slot, t, view);
  return true;
}

bool d3d::set_rwbuffer(unsigned stage, unsigned slot, Sbuffer *buffer)
{
  VK_CHECK_COND(!buffer || (buffer->getFlags() & (SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED)),
    "buffer->getFlags() & (SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED)");
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  // A buffer about to be bound for writing is first taken out of the t-slots of all four stages,
  // so it is not bound for both uses. This runs before the stage and slot checks, so a rejected
  // call has unbound it too. Null must be skipped, or it would match each empty slot and mark it
  // dirty.
  if (buffer)
    for (StageResources &r : s.stageResources)
      for (uint32_t i = 0; i < 32; ++i)
        if (r.tRegisterBuffers[i] == buffer)
        {
          r.tRegisterBuffers[i] = nullptr;
          r.tRegisterTextures[i] = nullptr;
          r.tRegisterRaytraceAccelerataionStructures[i] = nullptr;
          r.tRegisterDirty |= 1ull << i;
        }
  if (!stage_ok(stage))
    return true;
  VK_CHECK_COND_RETURN(slot < 8, "index < array_size(target.uRegisterBuffers)", true);
  s.setStageURegisterBuffer(stage, slot, buffer);
  return true;
}

bool d3d::setvsrc_ex(int stream, Sbuffer *vb, int offset_bytes, int stride_bytes)
{
  // The cast turns a negative stream into a huge number, so one compare rejects both ends: -1
  // becomes 0xFFFFFFFF.
  VK_CHECK_COND_RETURN((unsigned)stream < MAX_VERTEX_INPUT_STREAMS, "stream < MAX_VERTEX_INPUT_STREAMS", true);
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  // Unbinding resets the offset but keeps the stride, so binding again with the same stride leaves
  // the stride bit down.
  if (vb)
  {
    s.setVertexBuffer((uint32_t)stream, vb, (uint32_t)offset_bytes);
    s.setVetexStride((uint32_t)stream, (uint32_t)stride_bytes);
  }
  else
    s.setVertexBuffer((uint32_t)stream, nullptr, 0);
  return true;
}

bool d3d::setind(Sbuffer *ib)
{
  State &s = st();
  WinAutoLock lock(s.resourceLock);
  if (s.indexBuffer != ib)
  {
    s.indexBuffer = ib;
    s.markDirty(DirtyState::INDEX_BUFFER);
  }
  return true;
}

int d3d::create_vdecl(const uint64_t *decl)
{
  InputLayout layout;
  // A null or unparsable declaration gives -1, the value inputLayout also starts with.
  if (!decl || !layout.fromVdecl(decl))
    return -1;
  return (int)api_state.shaderProgramDatabase.addInputLayout(layout);
}

// Does nothing: the layout that create_vdecl added is not removed here, and a current inputLayout
// with this id stays set.
void d3d::delete_vdecl(int) {}

bool d3d::setvdecl(int vdecl)
{
  State &s = st();
  if (s.inputLayout != vdecl)
  {
    s.inputLayout = vdecl;
    s.markDirty(DirtyState::INPUT_LAYOUT);
  }
  return true;
}

bool d3d::set_const(unsigned stage, unsigned first_reg, const void *data, unsigned num_regs)
{
  VK_CHECK_COND_RETURN(stage < STAGE_MAX, "stage < STAGE_MAX", false);
  if (!num_regs)
    return true;
  // The result is ignored on purpose of the interface: true is returned also when the registers
  // held the data already or the range was cut short.
  st().setConstRegisters(stage, first_reg, (const float *)data, num_regs);
  return true;
}

namespace
{
// Rounds the wanted register count up to a power of two, then keeps it between the stage's minimum
// and 4096. For VS with minimum 160, a request of 200 gives 256, 100 gives 128 and then 160, and
// 5000 gives 4096. Zero gives the minimum.
int set_constbuffer_size(uint32_t stage, int required_size, uint32_t minimum)
{
  VES_ASSERTF(required_size >= 0, "Negative register count?");
  uint32_t n = minimum;
  if (required_size > 0)
  {
    n = 1;
    while (n < (uint32_t)required_size && n < 4096)
      n <<= 1;
    n = std::max(std::min(n, 4096u), minimum);
  }
  State &s = st();
  // Growing marks the registers dirty, because those past the old count may have been stored
  // without being uploaded. Shrinking needs no new upload. The test must run before the new count
  // is stored.
  if (n > s.constRegisterCount[stage])
    s.markDirty(stage == STAGE_CS ? DirtyState::CS_CONST_REGISTERS : DirtyState::VS_CONST_REGISTERS);
  s.constRegisterCount[stage] = n;
  return (int)n;
}
} // namespace

int d3d::set_vs_constbuffer_size(int required_size) { return set_constbuffer_size(STAGE_VS, required_size, 160); }
int d3d::set_cs_constbuffer_size(int required_size) { return set_constbuffer_size(STAGE_CS, required_size, 128); }

bool d3d::set_immediate_const(unsigned stage, const uint32_t *data, unsigned num_words)
{
  VES_ASSERT(num_words <= 4);
  VES_ASSERT(data || !num_words);
  // The count is clamped as well as asserted, so the copy below cannot run past the 16-byte
  // buffer. Null data counts as zero words and so unbinds.
  num_words = std::min(num_words, 4u);
  if (!data)
    num_words = 0;
  if (!num_words)
  {
    // Unbinding accepts the ray trace stage, while writing words further down is limited to the
    // stages below STAGE_MAX. Slot 7 is emptied whichever buffer it holds, including one set
    // through set_const_buffer.
    if (!stage_ok(stage))
      return true;
    State &s = st();
    WinAutoLock lock(s.resourceLock);
    StageResources &r = s.stageResources[stage];
    if (r.bRegisterBuffers[7])
    {
      r.bRegisterBuffers[7] = nullptr;
      r.bRegisterDirty |= 1ull << 7;
    }
    return true;
  }
  VK_CHECK_COND_RETURN(stage < STAGE_MAX, "stage < STAGE_MAX", false);
  Sbuffer *cb = immediate_cb[stage];
  if (!cb)
    return false;
  // Bound before the lock, so the discard meets a buffer that is already in the slot. On a
  // repeated call the pointer is unchanged and this line raises no dirty bit; notify_discard is
  // what marks the slot for such a buffer. If the lock fails, the buffer stays bound.
  d3d::set_const_buffer(stage, 7, cb, 0, 0);
  void *ptr = nullptr;
  if (!cb->lock(0, 4 * num_words, &ptr, VBLOCK_DISCARD | VBLOCK_WRITEONLY) || !ptr)
    return false;
  memcpy(ptr, data, 4 * num_words);
  cb->unlock();
  return true;
}

bool d3d::set_blend_factor(E3DCOLOR color)
{
  State &s = st();
  // The packed 32-bit colour is compared, so one test covers the four channels.
  if (s.blendFactor.u != color.u)
  {
    s.blendFactor = color;
    s.markDirty(DirtyState::BLEND_CONSTANT);
  }
  return true;
}

namespace
{
bool clear_rwtex(BaseTexture *tex, const VkClearColorValue &value, uint32_t face, uint32_t mip_level)
{
  BaseTex *t = static_cast<BaseTex *>(tex);
  DeviceContext *ctx = api_state.device.getContext();
  // Nothing to clear counts as success: a null texture, no context or no bound image returns true
  // without recording a clear.
  if (!t || !ctx || !t->getBoundImage())
    return true;
  // The range is one mip level and one array layer, with face used as the layer index. Clearing a
  // whole texture takes a call for each pair.
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, mip_level, 1, face, 1};
  ctx->clearColorImage(t->getBoundImage(), range, value);
  return true;
}
} // namespace

bool d3d::clear_rwtexi(BaseTexture *tex, const unsigned val[4], uint32_t face, uint32_t mip_level)
{
  VkClearColorValue v;
  // VkClearColorValue is a union, so the 16 bytes go in through the member matching the caller's
  // type; clear_rwtexf fills float32 in the same way.
  memcpy(v.uint32, val, 16);
  return clear_rwtex(tex, v, face, mip_level);
}

bool d3d::clear_rwtexf(BaseTexture *tex, const float val[4], uint32_t face, uint32_t mip_level)
{
  VkClearColorValue v;
  memcpy(v.float32, val, 16);
  return clear_rwtex(tex, v, face, mip_level);
}

bool d3d::clear_rwbufi(Sbuffer *buffer, const unsigned values[4])
{
  DeviceContext *ctx = api_state.device.getContext();
  // As with textures, a missing buffer or context is a successful no-op; the test also has to
  // precede the flag check, which reads the buffer.
  if (!buffer || !ctx)
    return true;
  VK_CHECK_COND(buffer->getFlags() & SBCF_BIND_UNORDERED, "buffer->getFlags() & SBCF_BIND_UNORDERED");
  ctx->clearBufferInt(static_cast<GenericBufferInterface *>(buffer)->getBuffer(), values);
  return true;
}

bool d3d::clear_rwbuff(Sbuffer *buffer, const float values[4])
{
  DeviceContext *ctx = api_state.device.getContext();
  if (!buffer || !ctx)
    return true;
  VK_CHECK_COND(buffer->getFlags() & SBCF_BIND_UNORDERED, "buffer->getFlags() & SBCF_BIND_UNORDERED");
  ctx->clearBufferFloat(static_cast<GenericBufferInterface *>(buffer)->getBuffer(), values);
  return true;
}

uint32_t d3d::register_bindless_resource(BaseTexture *)
{
  // Bindless resources are not supported here: the calls assert and return 0, so a caller must not
  // take that 0 for a registered slot.
  VES_ASSERT_FAIL("d3d::register_bindless_resource called on API without support");
  return 0;
}

uint32_t d3d::unregister_bindless_resource(BaseTexture *, uint32_t)
{
  VES_ASSERT_FAIL("d3d::unregister_bindless_resource called on API without support");
  return 0;
}

uint32_t d3d::register_bindless_sampler(BaseTexture *)
{
  VES_ASSERT_FAIL("d3d::register_bindless_sampler called on API without support");
  return 0;
}

bool d3d::set_depth(BaseTexture *tex, int layer, bool read_only)
{
  State &s = st();
  // Raised without comparing, so setting the same depth again also marks the framebuffer.
  s.markDirty(DirtyState::FRAMEBUFFER);
  if (!tex)
  {
    s.requestedTargets.removeDepth();
    return true;
  }
  s.requestedTargets.setDepth(tex, (uint16_t)layer, read_only);
  if (!read_only)
    return true;
  // A read-only depth target may be sampled in the same pass, and the flush treats such a texture
  // differently from a plain one. Its t-slots must be flushed again although their pointers did
  // not change. Only the two graphics stages are looked at.
  for (uint32_t stage : {STAGE_VS, STAGE_PS})
  {
    WinAutoLock lock(s.resourceLock);
    StageResources &r = s.stageResources[stage];
    for (uint32_t i = 0; i < 32; ++i)
      if (r.tRegisterTextures[i] == tex)
      {
        const ImageViewState v = r.tRegisterTextures[i]->getViewInfo();
        // The slot matters only if its view includes the target's mip 0 and layer. A view with
        // base 2 and count 3 covers layers 2 to 4, so layer 4 marks the slot and layer 5 does not.
        if (v.getMipBase() == 0 && (uint32_t)layer >= v.getArrayBase() && (uint32_t)layer < v.getArrayBase() + v.getArrayCount())
          r.tRegisterDirty |= 1ull << i;
      }
  }
  return true;
}
