// Draws on the executing side: the graphics program binding, the image states of its bindings and the
// graphics state flush that opens the pass, picks the variant and moves the front state into the
// command buffer's shadow state, which records only what changed.
//
// Lock order: nothing here takes the shader program database's lock. The replaying thread may hold the
// front guard (immediate and deferred modes), and recording threads take the database lock before the
// guard; variant selection reads only what registrations copied to this side (and input layouts under
// their own lock, taken last).
#include "execution_context.h"
#include "shaders/graphics_pipeline.h"
#include "vulkan_check.h"
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
using Mask = GraphicsPipelineDynamicStateMask;

// Scales the front state's depth bias before it enters the shadow state: 0.0001 becomes 5.
constexpr float DEPTH_BIAS_SCALE = 50000.f;
constexpr float INV_255 = 0.003921569f;

// Stores the value and tells whether it differed, which is what decides if a dirty bit gets set. A
// NaN never equals itself, so it counts as changed each time.
bool set_if_changed(float &dst, float v)
{
  if (dst == v)
    return false;
  dst = v;
  return true;
}

// T is deduced from both arguments, so they must have the same type; this is why the stencil masks
// are cast to uint32_t at the call.
template <class T>
bool set_if_changed(T &dst, T v)
{
  if (dst == v)
    return false;
  dst = v;
  return true;
}

bool same_rect(const VkRect2D &a, const VkRect2D &b)
{
  return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width && a.extent.height == b.extent.height;
}

VkRect2D viewport_rect(const ViewportState &v) { return {{v.x, v.y}, {v.w, v.h}}; }

// Dirty bits of the shadow state that belong to each dynamic state group.
uint64_t dirty_bits_of(uint8_t groups)
{
  // Translates pipeline mask groups into shadow state bits. Stencil is one group in the mask but
  // three separate bits here, so all three are raised together.
  uint64_t bits = 0;
  if (groups & Mask::DEPTH_BIAS)
    bits |= 1ull << StatefulCommandBuffer::DIRTY_DEPTH_BIAS;
  if (groups & Mask::DEPTH_BOUNDS)
    bits |= 1ull << StatefulCommandBuffer::DIRTY_DEPTH_BOUNDS;
  if (groups & Mask::STENCIL)
    bits |= (1ull << StatefulCommandBuffer::DIRTY_STENCIL_WRITE_MASK) | (1ull << StatefulCommandBuffer::DIRTY_STENCIL_COMPARE_MASK) |
            (1ull << StatefulCommandBuffer::DIRTY_STENCIL_REFERENCE);
  if (groups & Mask::BLEND_CONSTANTS)
    bits |= 1ull << StatefulCommandBuffer::DIRTY_BLEND_CONSTANTS;
  return bits;
}

// The Vulkan address of a buffer's discard block.
VkDeviceSize block_address(const BufferRef &ref)
{
  // The discard index comes from the reference, not from the buffer's current one, so a binding
  // keeps pointing at the block it was made with. Index 2 with 256-byte blocks and a buffer start
  // of 1024 gives 1536.
  return (VkDeviceSize)(uint32_t)(ref.discardIndex * ref.buffer->desc.blockSize) + ref.buffer->bufOffset;
}

// Here the buffer's current discard index is used, as a suballocation carries none. A start of
// 1024, a range offset of 64, index 1 and 4096-byte blocks give 5184.
VkDeviceSize user_range_address(const BufferSubAllocation &range)
{
  const Buffer &b = *range.buffer;
  VK_CHECK_COND(b.currentDiscardIndex < b.desc.discardCount, "currentDiscardIndex < desc.discardCount");
  return b.bufOffset + range.offset + (VkDeviceSize)b.currentDiscardIndex * b.desc.blockSize;
}

// Turns base and count into the half-open form that the state tracking takes: base 2 with count 3
// becomes {2, 5}.
MipRange mips_of(ImageViewState v) { return {(uint8_t)v.getMipBase(), (uint8_t)(v.getMipBase() + v.getMipCount())}; }
LayerRange layers_of(ImageViewState v) { return {(uint16_t)v.getArrayBase(), (uint16_t)(v.getArrayBase() + v.getArrayCount())}; }
} // namespace

using BaseContext = DeviceContext::BaseContext;
using ExecutionContext = DeviceContext::ExecutionContext;

Image *BaseContext::getSwapchainPrimaryDepthStencilImage()
{
  return swapchain ? swapchain->getDepthStencilImageForExtent(swapchain->activeMode.extent, shared->getFrame()) : nullptr;
}

Image *BaseContext::getSwapchainDepthStencilImage(VkExtent2D extent)
{
  return swapchain ? swapchain->getDepthStencilImageForExtent(extent, shared->getFrame()) : nullptr;
}

// Asks whether the image fills some slot, whatever mip or layer is bound. The null test matters,
// since a null image would otherwise match an empty slot.
bool ExecutionContext::isPartOfFramebuffer(Image *img) const
{
  for (const FramebufferInfo::Slot &s : data.passes->framebufferState.info.slots)
    if (img && s.image == img)
      return true;
  return false;
}

bool ExecutionContext::isPartOfFramebuffer(Image *img, MipRange mips, LayerRange layers) const
{
  const FramebufferInfo &info = data.passes->framebufferState.info;
  // A slot matches if its view's base mip and base layer both lie in the given ranges, so another
  // mip of the same image does not count.
  auto holds = [&](const FramebufferInfo::Slot &s) {
    return img && s.image == img && mips.contains((uint8_t)s.view.getMipBase()) && layers.contains((uint16_t)s.view.getArrayBase());
  };
  if (holds(info.slots[DEPTH_SLOT]))
    return true;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (holds(info.slots[i]))
      return true;
  return false;
}

// Takes over the viewport and tells whether the open pass can keep running with it. False means
// that the viewport reaches outside the pass's render area; without an open pass the answer is
// true.
bool ExecutionContext::updateViewport(const ViewportState &v)
{
  ViewportState &cur = state->viewport;
  // The far edges are compared in 64 bits, since x + w may exceed the 32-bit range. As x and y are
  // compared too, equal edges also mean equal sizes.
  const bool moved = v.x != cur.x || v.y != cur.y || (int64_t)v.x + v.w != (int64_t)cur.x + cur.w ||
                     (int64_t)v.y + v.h != (int64_t)cur.y + cur.h || v.minZ != cur.minZ || v.maxZ != cur.maxZ;
  if (moved)
  {
    cur = v;
    state->viewportDirty = 1;
  }
  if (!passes().isPassActive())
    return true;
  const VkRect2D &area = passes().framebufferState.renderArea;
  if (same_rect(area, viewport_rect(v)))
    return true;
  // The viewport may be smaller than the render area but must lie inside it. In a 1280 wide area,
  // x 640 with width 640 ends at 1280 and fits; x 641 ends at 1281 and does not.
  return v.x >= area.offset.x && v.y >= area.offset.y && (int64_t)v.x + v.w <= (int64_t)area.offset.x + area.extent.width &&
         (int64_t)v.y + v.h <= (int64_t)area.offset.y + area.extent.height;
}

void ExecutionContext::setGraphicsPipeline(ProgramID program)
{
  VK_CHECK_COND_RETURN(program_type(program) == PROGRAM_TYPE_GRAPHICS, "ProgramType::checkID(program)");
  VariatedGraphicsPipeline *next = device.pipelineManager.storage<VariatedGraphicsPipeline>().get(program);
  // The old program is kept for the layout comparison below, because the next line overwrites it.
  VariatedGraphicsPipeline *prev = state->graphicsPipeline;
  state->graphicsPipeline = next;
  invalidateActiveGraphicsPipeline();
  // Programs that share a layout also share the meaning of their registers, so the stage states
  // and register tables stay valid. Only the variant has to be chosen again.
  if (!next || (prev && prev->layout == next->layout))
    return;
  const GraphicsPipelineLayout &layout = *next->layout;
  PipelineStageStateBase &vsState = state->stageState[STAGE_VS], &psState = state->stageState[STAGE_PS];
  // With another layout, what was prepared for the old one no longer fits. Each stage state is
  // invalidated and then asked for a table that matches the new shader's header.
  vsState.invalidateState();
  data.registerTables[REGISTER_TABLE_VS] = vsState.getRegisterRefTable(vertex_header_of(layout));
  psState.invalidateState();
  data.registerTables[REGISTER_TABLE_PS] = psState.getRegisterRefTable(fragment_header_of(layout));
  static const spirv::ShaderHeader noRegisters = {};
  // The geometry stage has no bindings of its own and reads those of the vertex stage. Without
  // such a stage the table is built from an empty header, so it does not keep entries of the
  // previous program.
  data.registerTables[REGISTER_TABLE_GS] =
    vsState.getRegisterRefTable(layout.stageCount == 3 ? layout.registers[2].getHeader() : noRegisters);
}

void ExecutionContext::ensureBoundImageStates(VkPipelineStageFlags, const spirv::ShaderHeader &header, PipelineStageStateBase &st)
{
  PassExecution &pe = passes();
  // The mask moves right once per register, so its low bit always belongs to r and the loop ends
  // after the last used register. A mask of binary 101 visits 0, 1 and 2 and skips 1.
  uint32_t tMask = header.tRegisterUseMask;
  for (uint32_t r = 0; tMask && r < T_REGISTER_COUNT; ++r, tMask >>= 1)
  {
    const PipelineStageStateBase::TRegister &t = st.tRegisters[r];
    if (!(tMask & 1) || !t.image)
      continue;
    // A depth target that is sampled while bound as read-only needs a state that permits both
    // uses; every other sampled image takes the plain shader read state.
    const ImageState target = ((st.asConstDSMask >> r) & 1) ? IMAGE_STATE_READ_ONLY_TARGET : IMAGE_STATE_SHADER_READ;
    const MipRange mips = mips_of(t.viewState);
    const LayerRange layers = layers_of(t.viewState);
    pe.registerImageState(t.image, mips, layers, target);
    pe.updateImageState(t.image, target, mips, layers);
  }
  uint32_t uMask = header.uRegisterUseMask;
  for (uint32_t r = 0; uMask && r < U_REGISTER_COUNT; ++r, uMask >>= 1)
  {
    const PipelineStageStateBase::URegister &u = st.uRegisters[r];
    if (!(uMask & 1) || !u.image)
      continue;
    const MipRange mips = mips_of(u.viewState);
    const LayerRange layers = layers_of(u.viewState);
    // These registers can be written by the shader, so they get the read-write state. They are
    // handled after the sampled ones, so this state wins if both name the same subresource.
    pe.registerImageState(u.image, mips, layers, IMAGE_STATE_SHADER_READ_WRITE);
    pe.updateImageState(u.image, IMAGE_STATE_SHADER_READ_WRITE, mips, layers);
  }
}

void ExecutionContext::flushGrahpicsStateRessourceBindings()
{
  if (!state->graphicsPipeline)
    return;
  const GraphicsPipelineLayout &layout = *state->graphicsPipeline->layout;
  ensureBoundImageStates(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, vertex_header_of(layout), state->stageState[STAGE_VS]);
  ensureBoundImageStates(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, fragment_header_of(layout), state->stageState[STAGE_PS]);
  // The geometry shader's header is checked against the vertex stage's registers, matching how
  // setGraphicsPipeline builds its table.
  if (layout.stageCount == 3)
    ensureBoundImageStates(VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, layout.registers[2].getHeader(), state->stageState[STAGE_VS]);
}

// Makes sure a pass is active and returns false if the draw cannot reach any target. The caller
// then leaves drawReady unset, so the draw is skipped.
bool ExecutionContext::openPassForDraw()
{
  PassExecution &pe = passes();
  if (pe.isPassActive())
    return true;
  FramebufferState &fb = pe.framebufferState;
  // Without targets there is nothing a draw could write.
  if (!fb.identifier.colorTargetMask && !fb.identifier.hasDepth)
    return false;
  // The class used last is kept while its identifier still matches the targets, which saves the
  // lookup in the manager.
  RenderPassClass *cls = pe.activeRenderPassClass;
  if (!cls || !(cls->getIdentifier() == fb.identifier))
    cls = device.renderPassManager.getPassClass(fb.identifier);
  const VkExtent2D drawArea = fb.info.makeDrawArea(swapchain ? swapchain->activeMode.extent : VkExtent2D{0, 0});
  fb.description.width = drawArea.width;
  fb.description.height = drawArea.height;
  // The render area is the viewport's rectangle, kept inside the targets: Vulkan refuses an area beyond
  // the framebuffer, and a viewport that starts outside them draws nothing.
  const ViewportState &v = state->viewport;
  // Negative starts move to 0, and the cut is what was lost on that side. A viewport at x -100
  // with width 500 starts at 0 with a cut of 100, leaving a width of 400.
  const int32_t x = std::max(v.x, 0), y = std::max(v.y, 0);
  const uint32_t cutX = (uint32_t)(x - v.x), cutY = (uint32_t)(y - v.y);
  // These tests also protect the unsigned subtractions below: without them, v.w - cutX or the
  // target width minus x could wrap to a huge extent.
  if ((uint32_t)x >= drawArea.width || (uint32_t)y >= drawArea.height || v.w <= cutX || v.h <= cutY)
    return false;
  const VkRect2D area = {{x, y}, {std::min<uint32_t>(v.w - cutX, drawArea.width - (uint32_t)x),
                                  std::min<uint32_t>(v.h - cutY, drawArea.height - (uint32_t)y)}};
  const VkFramebuffer framebuffer = cls->getFrameBuffer(vk(), fb.info, fb.description);
  endPassAndPrepare("flushGrahpicsState-NoActivePass");
  pe.beginPassInternal(cls, fb.info, framebuffer, area, 0);
  return true;
}

void ExecutionContext::flushGrahpicsState(VkPrimitiveTopology topology)
{
  // Cleared first, so each early return below leaves the following draw call without effect.
  drawReady = false;
  ContextState &s = *state;
  StatefulCommandBuffer &c = data.cmdBuffer;
  VariatedGraphicsPipeline *program = s.graphicsPipeline;
  // A draw without a program (or with one removed meanwhile) has nothing to run.
  if (!program)
    return;
  // Without any registered render state no pipeline can be made: nothing to draw with.
  if (!shared->renderStateSystemBackend.staticStateCount())
  {
    logerr("vulkan: draw without any render state made by the running driver");
    return;
  }
  const GraphicsPipelineLayout &layout = *program->layout;
  if (!openPassForDraw())
    return;

  // The variant is kept until something resets it. Render state, render pass and topology are
  // looked at only here, so a change to one of them takes effect only after activeVariant has been
  // cleared.
  if (!s.activeVariant)
  {
    // Topologies from this value on need a geometry or tessellation stage. A mismatch is only
    // logged; the variant is still requested.
    if (topology >= VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY)
    {
      const bool geometry = layout.stageCount == 3;
      if (!(topology <= VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY && geometry))
        logerr("Invalid primitive topology %u for draw call encountered. Geometry stage active %s, Tessellation stage active %s.",
          (uint32_t)topology, geometry ? "yes" : "no", "no");
    }
    applyDynamicRenderState((int32_t)s.graphicsPipelineState.renderState.dynamicIdx);
    GraphicsPipelineVariantDescription desc;
    desc.state = s.graphicsPipelineState;
    desc.renderPass = passes().activeRenderPassClass->getIdentifier();
    desc.topology = topology;
    // Once this context has spent more than its compile budget, the request is marked as forbidden
    // to compile. Spending exactly the budget still permits one more.
    const bool forbid = owner->pipelineCompileTimeUs > owner->pipelineCompileTimeBudgetUs;
    const VkPipeline before = c.graphicsPipeline;
    GraphicsPipeline *variant = program->getVariant(vk(), device.renderPassManager, shared->renderStateSystemBackend,
      device.pipelineCache, desc, forbid, owner->pipelineCompileTimeUs);
    s.activeVariant = variant;
    if (variant)
    {
      variant->bind(c);
      // A pipeline without a dynamic group leaves that state undefined for the next one that has it.
      const uint8_t groups = variant->dynamicStateMask.mask;
      // Only groups that were not dynamic before are raised again. Going from stencil to stencil
      // plus depth bias records the depth bias anew and leaves stencil alone.
      if (c.graphicsPipeline != before)
        c.graphicsDirty |= dirty_bits_of(groups & ~c.graphicsDynamicMask);
      c.graphicsDynamicMask = groups;
    }
    else
    {
      program->bindNull(c);
      // With no group recorded as dynamic, the next real pipeline counts all of its groups as new
      // and sets them again.
      c.graphicsDynamicMask = 0;
    }
  }

  uint64_t &dirty = c.graphicsDirty;
  auto mark = [&dirty](bool changed, uint32_t bit) {
    if (changed)
      dirty |= 1ull << bit;
  };
  // Without a variant the mask is empty and no group is moved. The front dirty flags of an absent
  // group stay set, so the value is picked up as soon as a pipeline has that group.
  const Mask m = s.activeVariant ? s.activeVariant->dynamicStateMask : Mask{};
  if (m.has(Mask::BLEND_CONSTANTS) && s.blendConstantDirty)
  {
    const E3DCOLOR k = s.blendConstant;
    const float v[4] = {k.r() * INV_255, k.g() * INV_255, k.b() * INV_255, k.a() * INV_255};
    bool changed = false;
    // The |= form always runs the call, so all four components are stored even after the first
    // difference.
    for (uint32_t i = 0; i < 4; ++i)
      changed |= set_if_changed(c.blendConstants[i], v[i]);
    mark(changed, StatefulCommandBuffer::DIRTY_BLEND_CONSTANTS);
    s.blendConstantDirty = 0;
  }
  if (m.has(Mask::STENCIL))
  {
    if (s.stencilRefDirty)
    {
      // While active, the override replaces the reference of the normal state without overwriting
      // it.
      const uint32_t ref = s.stencilRefOverrideActive ? s.stencilRefOverride : s.stencilRef;
      mark(set_if_changed(c.stencilReference, ref), StatefulCommandBuffer::DIRTY_STENCIL_REFERENCE);
      s.stencilRefDirty = 0;
    }
    if (s.stencilCompareMaskDirty)
    {
      mark(set_if_changed(c.stencilCompareMask, (uint32_t)s.stencilCompareMask), StatefulCommandBuffer::DIRTY_STENCIL_COMPARE_MASK);
      s.stencilCompareMaskDirty = 0;
    }
    if (s.stencilWriteMaskDirty)
    {
      mark(set_if_changed(c.stencilWriteMask, (uint32_t)s.stencilWriteMask), StatefulCommandBuffer::DIRTY_STENCIL_WRITE_MASK);
      s.stencilWriteMaskDirty = 0;
    }
  }
  if (m.has(Mask::DEPTH_BOUNDS) && s.depthBoundsDirty)
  {
    bool changed = set_if_changed(c.depthBounds[0], s.depthBoundsMin);
    changed |= set_if_changed(c.depthBounds[1], s.depthBoundsMax);
    mark(changed, StatefulCommandBuffer::DIRTY_DEPTH_BOUNDS);
    s.depthBoundsDirty = 0;
  }
  if (m.has(Mask::DEPTH_BIAS) && s.depthBiasDirty)
  {
    bool changed = set_if_changed(c.depthBias[0], s.depthBias * DEPTH_BIAS_SCALE);
    changed |= set_if_changed(c.depthBias[1], 0.f);
    changed |= set_if_changed(c.depthBias[2], s.depthBiasSloped);
    mark(changed, StatefulCommandBuffer::DIRTY_DEPTH_BIAS);
    s.depthBiasDirty = 0;
  }

  // The set scissor holds while scissoring is on, whatever the viewport does; with it off, the
  // scissor follows the viewport. Vulkan takes no negative offsets.
  if (s.scissorEnable)
  {
    if (s.scissorRectDirty || s.scissorEnableDirty)
    {
      // The clamped rectangle is compared, not the one that was set, so two inputs that clamp to
      // the same area record nothing new.
      const VkRect2D r = clamp_scissor(s.scissorRect);
      mark(!same_rect(c.scissor, r), StatefulCommandBuffer::DIRTY_SCISSOR);
      c.scissor = r;
      s.scissorRectDirty = 0;
      s.scissorEnableDirty = 0;
    }
  }
  else if (s.viewportDirty || s.scissorEnableDirty)
  {
    // This reads viewportDirty, which the viewport block below clears, so the scissor has to be
    // handled first.
    const VkRect2D r = clamp_scissor(viewport_rect(s.viewport));
    mark(!same_rect(c.scissor, r), StatefulCommandBuffer::DIRTY_SCISSOR);
    c.scissor = r;
    s.scissorEnableDirty = 0;
  }
  if (s.viewportDirty)
  {
    const ViewportState &v = s.viewport;
    // Both forms use a negative height but disagree on y: the AMD extension keeps the top edge,
    // the other form wants the bottom one. For y 0 and height 720 that is y 0 or y 720, each with
    // height -720.
    const bool amd = vk().hasExtension<NegativeViewportHeightAMD>();
    // Flipped: the engine's y runs down, Vulkan's clip space up.
    VkViewport vp = {(float)v.x, amd ? (float)v.y : (float)(uint32_t)(v.y + v.h), (float)v.w, -(float)v.h, v.minZ, v.maxZ};
    bool changed = set_if_changed(c.viewport.x, vp.x);
    changed |= set_if_changed(c.viewport.y, vp.y);
    changed |= set_if_changed(c.viewport.width, vp.width);
    changed |= set_if_changed(c.viewport.height, vp.height);
    changed |= set_if_changed(c.viewport.minDepth, vp.minDepth);
    changed |= set_if_changed(c.viewport.maxDepth, vp.maxDepth);
    mark(changed, StatefulCommandBuffer::DIRTY_VIEWPORT);
    s.viewportDirty = 0;
  }

  const DescriptorSet::Mode mode = owner->getDescriptorSetMode();
  const uint32_t frame = shared->frameIndex;
  // Brings one stage's descriptor set up to date and hands the set with its offsets to the shadow
  // state. The slot picks the dirty bit, so an unchanged set of one stage is not bound again
  // because of another.
  auto flushSlot = [&](DescriptorSet &set, PipelineStageStateBase &st, RegisterTableIndex table, uint32_t slot) {
    st.apply(vk(), device.dummyDescriptorTable, mode, frame, set, data.registerTables[table],
      [&](VkDescriptorSet ds, const uint32_t *offsets, uint32_t count) {
        mark(c.graphicsSets[slot].assign(ds, offsets, count), StatefulCommandBuffer::DIRTY_DESCRIPTOR_SET_0 + slot);
      });
  };
  GraphicsPipelineLayout &mutableLayout = *program->layout;
  flushSlot(mutableLayout.registers[0], s.stageState[STAGE_VS], REGISTER_TABLE_VS, 0);
  flushSlot(mutableLayout.registers[1], s.stageState[STAGE_PS], REGISTER_TABLE_PS, 1);
  if (layout.stageCount == 3)
    flushSlot(mutableLayout.registers[2], s.stageState[STAGE_VS], REGISTER_TABLE_GS, 2);

  // Stops once no higher stream is dirty: a mask of binary 101 visits 0 to 2 and leaves at 3. A
  // dirty stream without a buffer is passed over and the shadow state keeps its previous entry.
  for (uint32_t i = 0; i < ContextState::VERTEX_STREAMS && (s.streamDirtyMask >> i); ++i)
  {
    const BufferRef &ref = s.vertexStreams[i];
    if (!((s.streamDirtyMask >> i) & 1) || !ref.buffer)
      continue;
    const VkBuffer handle = (VkBuffer)ref.buffer->getBaseHandle();
    const VkDeviceSize offset = block_address(ref) + s.streamOffsets[i];
    bool changed = set_if_changed(c.vertexBuffers[i], handle);
    changed |= set_if_changed(c.vertexBufferOffsets[i], offset);
    // The count only grows here and covers everything up to the highest stream seen: binding
    // stream 3 first makes it 4.
    if (c.vertexBufferCount < i + 1)
    {
      c.vertexBufferCount = i + 1;
      changed = true;
    }
    mark(changed, StatefulCommandBuffer::DIRTY_VERTEX_BUFFERS);
  }
  s.streamDirtyMask = 0;

  if (s.indexDirty)
  {
    const BufferRef &ref = s.indexBuffer;
    const VkBuffer handle = ref.buffer ? (VkBuffer)ref.buffer->getBaseHandle() : VK_NULL_HANDLE;
    VK_CHECK_COND(handle != VK_NULL_HANDLE, "!is_null(buffer)");
    if (handle != VK_NULL_HANDLE)
    {
      // Handle, offset and index type share one dirty bit, as Vulkan sets them with a single bind
      // command.
      StatefulCommandBuffer::IndexBufferState &ib = c.graphicsState.indexBufferState;
      bool changed = set_if_changed(ib.buffer, handle);
      changed |= set_if_changed(ib.offset, block_address(ref));
      changed |= set_if_changed(ib.type, s.indexType);
      mark(changed, StatefulCommandBuffer::DIRTY_INDEX_BUFFER);
    }
    s.indexDirty = 0;
  }
  // Set only if the shadow state really holds a pipeline; otherwise the draw calls record no draw.
  drawReady = c.graphicsPipeline != VK_NULL_HANDLE;
}

void ExecutionContext::bindVertexUserData(const BufferSubAllocation &range)
{
  // The user data takes the place of stream 0 in the shadow state only. Marking the stream dirty
  // makes the next state flush put the real binding back. Call this after that flush, which could
  // otherwise overwrite the range again.
  state->streamDirtyMask |= 1u;
  if (!range.buffer)
    return;
  StatefulCommandBuffer &c = data.cmdBuffer;
  const VkBuffer handle = (VkBuffer)range.buffer->getBaseHandle();
  const VkDeviceSize offset = user_range_address(range);
  bool changed = set_if_changed(c.vertexBuffers[0], handle);
  changed |= set_if_changed(c.vertexBufferOffsets[0], offset);
  if (!c.vertexBufferCount)
  {
    c.vertexBufferCount = 1;
    changed = true;
  }
  if (changed)
    c.graphicsDirty |= 1ull << StatefulCommandBuffer::DIRTY_VERTEX_BUFFERS;
}

// Puts the range straight into the shadow state, with indices fixed to 16 bits. It belongs between
// the state flush and the draw, since a flush with a dirty index buffer replaces it.
void ExecutionContext::bindIndexUser(const BufferSubAllocation &range)
{
  const VkBuffer handle = range.buffer ? (VkBuffer)range.buffer->getBaseHandle() : VK_NULL_HANDLE;
  VK_CHECK_COND_RETURN(handle != VK_NULL_HANDLE, "!is_null(buffer)");
  StatefulCommandBuffer::IndexBufferState &ib = data.cmdBuffer.graphicsState.indexBufferState;
  bool changed = set_if_changed(ib.buffer, handle);
  changed |= set_if_changed(ib.offset, user_range_address(range));
  changed |= set_if_changed(ib.type, VK_INDEX_TYPE_UINT16);
  if (changed)
    data.cmdBuffer.graphicsDirty |= 1ull << StatefulCommandBuffer::DIRTY_INDEX_BUFFER;
}

// Runs after skipped draws too, so the checkpoint and the debug flush happen once per draw call
// whether or not anything was drawn.
void ExecutionContext::endDraw()
{
  writeExectionChekpoint(cmd(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  executeDebugFlush();
}

void ExecutionContext::draw(uint32_t count, uint32_t instance_count, uint32_t start, uint32_t first_instance)
{
  if (drawReady)
  {
    // The shadow state is recorded only now, so bindings changed after the state flush, such as
    // user vertices, still reach this draw.
    data.cmdBuffer.flushGraphics(vk());
    vk().vkCmdDraw(cmd(), count, instance_count, start, first_instance);
  }
  endDraw();
}

void ExecutionContext::drawIndexed(uint32_t count, uint32_t instance_count, uint32_t index_start, int32_t vertex_base,
  uint32_t first_instance)
{
  if (drawReady)
  {
    data.cmdBuffer.flushGraphics(vk());
    // vertex_base is signed and is added to each index after it is read, so it may point
    // backwards: index 10 with base -4 fetches vertex 6.
    vk().vkCmdDrawIndexed(cmd(), count, instance_count, index_start, vertex_base, first_instance);
  }
  endDraw();
}

void ExecutionContext::drawIndirect(const BufferRef &buffer, uint32_t offset, uint32_t count, uint32_t stride)
{
  // An indirect draw also needs its argument buffer; without one it is skipped like a draw that is
  // not ready.
  if (drawReady && buffer.buffer)
  {
    data.cmdBuffer.flushGraphics(vk());
    vk().vkCmdDrawIndirect(cmd(), (VkBuffer)buffer.buffer->getBaseHandle(), offset + block_address(buffer), count, stride);
  }
  endDraw();
}

void ExecutionContext::drawIndexedIndirect(const BufferRef &buffer, uint32_t offset, uint32_t count, uint32_t stride)
{
  if (drawReady && buffer.buffer)
  {
    data.cmdBuffer.flushGraphics(vk());
    // The caller's offset counts from the start of the discard block, so the block's address is
    // added to get the offset within the Vulkan buffer.
    vk().vkCmdDrawIndexedIndirect(cmd(), (VkBuffer)buffer.buffer->getBaseHandle(), offset + block_address(buffer), count, stride);
  }
  endDraw();
}
} // namespace drv3d_vulkan
