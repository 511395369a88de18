/*
 * Replays a recorded byte stream of commands against a ReplayTarget, where a record is one kind
 * byte followed by the packed fields of its command type. The replay loop copies the fields into a
 * typed local and calls that type's executor, which turns them into calls on the target. Executors
 * for work that Vulkan forbids inside a render pass end the pass first, and draws open one again
 * on demand. A kind table built from the same command list serves names, single replays and the
 * release of records that were dropped. No state is kept here: it lives in the target and the
 * buffer objects.
 */
#include "command_set.h"
#include "device_context.h"
#include <algorithm>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
template <class T>
T read_record(const uint8_t *p)
{
  T v;
  // The payload follows a single kind byte, so it may be misaligned for T and has to be copied out
  // instead of read through a cast pointer. An empty type still has sizeof 1 but carries no value,
  // so nothing is read for it.
  if constexpr (!std::is_empty_v<T>)
    memcpy((void *)&v, p, sizeof(T));
  return v;
}

VkBuffer handle_of(const BufferRef &ref) { return ref.buffer ? ref.buffer->getHandle() : VK_NULL_HANDLE; }
// The byte address of the recorded discard block, in 32 bits as the execution operations take it.
uint32_t address_of(const BufferRef &ref)
{
  // The block index comes from the reference, not from the buffer, so a later discard does not
  // move the address. With bufOffset 4096, blockSize 256 and discardIndex 2 the result is 4096 +
  // 512 = 4608. A reference without a buffer gives 0, matching the null handle from handle_of.
  return ref.buffer ? (uint32_t)(ref.buffer->bufOffset + (uint32_t)(ref.discardIndex * ref.buffer->desc.blockSize)) : 0;
}
// The address of the block that is current at replay time.
uint32_t current_address_of(Buffer *buf)
{
  if (!buf)
    return 0;
  // An index at or past discardCount would give an address beyond the buffer's own blocks.
  VK_CHECK_COND(buf->currentDiscardIndex < buf->desc.discardCount, "currentDiscardIndex < desc.discardCount");
  return (uint32_t)(buf->bufOffset + (uint32_t)(buf->currentDiscardIndex * buf->desc.blockSize));
}

// Gives a recorded view the format of the swapchain image found at replay. sRGB survives only if
// the view asked for it and the image's format type can do it; a linear view of an sRGB swapchain
// stays linear. Without an image the view state comes back unchanged.
ImageViewState adapt_to_swapchain_color(ImageViewState vs, Image *swapchain_image)
{
  if (!swapchain_image)
    return vs;
  FormatStore fmt = swapchain_image->getFormat();
  const bool srgb = vs.getFormat().isSrgb && fmt.isSrgbCapableFormatType();
  fmt.isSrgb = srgb ? 1 : 0;
  vs.setFormat(fmt);
  return vs;
}

// Scales 8-bit channels to the 0 to 1 range: 255 becomes 1.0 and 51 becomes 0.2.
VkClearColorValue to_clear_color(E3DCOLOR c)
{
  VkClearColorValue v;
  v.float32[0] = c.r() / 255.f;
  v.float32[1] = c.g() / 255.f;
  v.float32[2] = c.b() / 255.f;
  v.float32[3] = c.a() / 255.f;
  return v;
}

// Common start of the draws that use bound buffers. The pass has to be open before the draw, and
// the topology arrives with each draw because it is part of the graphics state flushed last.
void prologue_draw(ReplayTarget &t, VkPrimitiveTopology top)
{
  t.ensureActivePass();
  t.flushGrahpicsStateRessourceBindings();
  t.flushGrahpicsState(top);
}

} // namespace

// Defines one specialization of execute_command. The argument c is a temporary copy of the record
// that dies after the call, so an executor may pass on pointers stored in it but must not let the
// target keep the address of c or of its arrays.
#define EXEC(T) template <> void execute_command<T>([[maybe_unused]] const T &c, [[maybe_unused]] ReplayTarget &t)
EXEC(CmdBeginPass)
{
  t.endPassAndPrepare("BeginPass");
  t.setExecutionState(1);
  VkClearColorValue colors[8];
  for (uint32_t i = 0; i < 8; ++i)
    colors[i] = to_clear_color(c.clearColor[i]);
  // The clear values go over before beginPass, which itself receives just the viewport and the
  // mask. All eight colours are converted, whatever the mask selects.
  t.setFramebufferClearValues(c.clearDepth, c.clearStencil, colors);
  t.beginPass(c.viewport, c.clearMask);
}
EXEC(CmdEndPass) { t.endPass(); }
EXEC(CmdSetConstRegisterBuffer) { t.setConstRegisterBuffer(c.stage, c.buffer, c.offset, c.size); }
EXEC(CmdSetSampledTexture)
{
  // A null image skips the view lookup but still reaches setSampledTexture, so the slot is handed
  // a null image and view.
  VkImageView view = c.image ? t.getImageView(c.image, c.viewState) : VK_NULL_HANDLE;
  t.setSampledTexture(c.stage, c.unit, c.image, c.viewState, c.sampler, c.asConstDS, view);
}
EXEC(CmdSetSwapchainColorAsSampledTexture)
{
  // The swapchain image is looked up at replay, as the record holds only a view state. The adapted
  // state is used for both the view and the binding so that the two agree.
  Image *img = t.getSwapchainColorImage();
  ImageViewState vs = adapt_to_swapchain_color(c.viewState, img);
  VkImageView view = t.getImageView(img, vs);
  t.setSampledTexture(c.stage, c.unit, img, vs, c.sampler, c.asConstDS, view);
}
EXEC(CmdSetSwapchainDepthStencilAsSampledTexture)
{
  Image *img = t.getSwapchainPrimaryDepthStencilImage();
  VkImageView view = t.getImageView(img, c.viewState);
  t.setSampledTexture(c.stage, c.unit, img, c.viewState, c.sampler, c.asConstDS, view);
}
EXEC(CmdSetStorageTexture)
{
  VkImageView view = c.image ? t.getImageView(c.image, c.viewState) : VK_NULL_HANDLE;
  t.setStorageTexture(c.stage, c.unit, c.image, c.viewState, view);
}
EXEC(CmdSetStorageReadOnlyBuffer) { t.setStorageReadOnlyBuffer(c.stage, c.unit, c.buffer); }
EXEC(CmdSetStorageReadWriteBuffer) { t.setStorageReadWriteBuffer(c.stage, c.unit, c.buffer); }
EXEC(CmdSetUniformBuffer) { t.setUniformBuffer(c.stage, c.unit, c.buffer); }
EXEC(CmdSetBlendConstantFactor) { t.setBlendConstantFactor(c.constant); }
EXEC(CmdSetDepthBoundsRange) { t.setDepthBoundsRange(c.from, c.to); }
EXEC(CmdSetStencilRefOverride) { t.setStencilRefOverride(c.ref); }
EXEC(CmdSetPolygonLineEnable)
{
  t.setPolygonLine(c.enable);
  // Polygon mode belongs to the graphics pipeline, so the active one no longer fits after this
  // change.
  t.invalidateActiveGraphicsPipeline();
}
EXEC(CmdSetScissorRect) { t.setScissorRect(c.rect); }
EXEC(CmdSetInputLayout)
{
  t.setInputLayout(c.layout);
  t.invalidateActiveGraphicsPipeline();
}
EXEC(CmdSetIndexBuffer) { t.setIndexBuffer(c.buffer, c.type); }
EXEC(CmdSetVertexBuffer) { t.setVertexBuffer(c.stream, c.buffer, c.offset); }
EXEC(CmdSetVertexStride)
{
  // The comparison spares the pipeline an invalidation when the same stride is set again.
  if (t.getVertexStride(c.stream) != c.stride)
  {
    t.setVertexStride(c.stream, c.stride);
    t.invalidateActiveGraphicsPipeline();
  }
}
EXEC(CmdDispatch)
{
  // Vulkan allows dispatches only outside a render pass. A later draw gets its pass back through
  // ensureActivePass.
  t.endPassAndPrepare("Dispatch");
  t.setExecutionState(2);
  t.dispatch(c.x, c.y, c.z);
}
EXEC(CmdDispatchIndirect)
{
  t.endPassAndPrepare("DispatchIndirect");
  t.setExecutionState(2);
  t.dispatchIndirect(c.buffer, c.offset);
}
EXEC(CmdDrawIndirect)
{
  prologue_draw(t, c.top);
  t.drawIndirect(c.buffer, c.offset, c.count, c.stride);
}
EXEC(CmdDrawIndexedIndirect)
{
  prologue_draw(t, c.top);
  t.drawIndexedIndirect(c.buffer, c.offset, c.count, c.stride);
}
EXEC(CmdDraw)
{
  prologue_draw(t, c.top);
  t.draw(c.count, c.instanceCount, c.start, c.firstInstance);
}
EXEC(CmdDrawUserData)
{
  t.ensureActivePass();
  // The stride must be known before the state flush and the data is bound after it, which is why
  // prologue_draw does not fit here. The token has to go back to endVertexUserData once the draw
  // is recorded.
  uint32_t token = t.beginVertexUserData(c.stride);
  t.flushGrahpicsStateRessourceBindings();
  t.flushGrahpicsState(c.top);
  t.bindVertexUserData(c.userData);
  t.draw(c.count, 1, 0, 0);
  t.endVertexUserData(token);
}
EXEC(CmdDrawIndexed)
{
  prologue_draw(t, c.top);
  t.drawIndexed(c.count, c.instanceCount, c.indexStart, c.vertexBase, c.firstInstance);
}
EXEC(CmdDrawIndexedUserData)
{
  t.ensureActivePass();
  uint32_t token = t.beginVertexUserData(c.vertexStride);
  // The bound index buffer is switched off before the flush and on again after the draw, so that
  // the caller's indices serve this draw alone.
  t.disableActiveIndexBuffer();
  t.flushGrahpicsStateRessourceBindings();
  t.flushGrahpicsState(c.top);
  t.bindVertexUserData(c.vertexData);
  t.bindIndexUser(c.indexData);
  t.drawIndexed(c.count, 1, 0, 0, 0);
  t.endVertexUserData(token);
  t.enableActiveIndexBuffer();
}
EXEC(CmdSetComputeProgram) { t.setComputePipeline(c.program); }
EXEC(CmdSetGraphicsProgram) { t.setGraphicsPipeline(c.program); }
EXEC(CmdCopyBuffer)
{
  t.endPassAndPrepare("CopyBuffer");
  // Both offsets count from the start of the recorded discard block, not from the start of the
  // device buffer.
  t.copyBuffer(handle_of(c.source), handle_of(c.dest), address_of(c.source) + c.sourceOffset, address_of(c.dest) + c.destOffset,
    c.dataSize);
}
EXEC(CmdClearBufferFloat)
{
  t.endPassAndPrepare("ClearBufferFloat");
  uint32_t bits;
  // The fill takes one 32-bit word, so the float is passed as its bit pattern and not converted:
  // 1.0f goes over as 0x3F800000.
  memcpy(&bits, &c.values[0], sizeof(bits));
  t.fillBuffer(handle_of(c.buffer), address_of(c.buffer), c.buffer.size, bits);
}
EXEC(CmdClearBufferInt)
{
  t.endPassAndPrepare("ClearBufferInt");
  t.fillBuffer(handle_of(c.buffer), address_of(c.buffer), c.buffer.size, c.values[0]);
}
EXEC(CmdPushEvent) { t.pushEvent(c.index, c.length); }
EXEC(CmdPopEvent) { t.popEvent(); }
EXEC(CmdSetViewport)
{
  // When updateViewport returns false the pass ends here, and the next draw opens a new one.
  if (!t.updateViewport(c.viewport))
    t.endPassAndPrepare("SetViewport");
}
EXEC(CmdClearDepthStencilTexture)
{
  t.endPassAndPrepare("ClearDepthStencilTexture");
  t.clearDepthStencilImage(c.image, c.area, c.value);
}
EXEC(CmdClearColorTexture)
{
  t.endPassAndPrepare("ClearColorTexture");
  t.clearColorImage(c.image, c.area, c.value);
}
EXEC(CmdCopyImage)
{
  t.endPassAndPrepare("CopyImage");
  t.copyImage(c.src, c.dst, c.srcMip, c.dstMip, c.mipCount, c.regionCount, c.regionIndex);
}
EXEC(CmdFlushWithFence)
{
  // A Vulkan command buffer cannot be ended while a render pass is open in it.
  t.endPassAndPrepare("flush");
  t.flush(c.fence);
}
EXEC(CmdBlitImage)
{
  t.endPassAndPrepare("BlitImage");
  t.blitImage(c.src, c.dst, c.region);
}
EXEC(CmdBeginSurvey)
{
  // A query pool can be reset only outside a render pass, and a query must be reset before it
  // begins. Begun out here, the query may span several passes.
  t.endPassAndPrepare("BeginSurvey");
  t.resetQuery(c.pool, c.index, 1);
  t.beginQuery(c.pool, c.index, 0);
}
EXEC(CmdEndSurvey)
{
  // The pass goes first: the query was begun outside one, and a flush may have left no command buffer.
  t.endPassAndPrepare("EndSurvey");
  t.endQuery(c.pool, c.index);
  // Each query owns a four-byte slot: index 3 lands 12 bytes into the block that is current at
  // replay. The wait bit holds the copy back until the result is available, so the query has to be
  // ended first.
  t.copyQueryResult(c.pool, c.index, 1, c.buffer ? c.buffer->getHandle() : VK_NULL_HANDLE, current_address_of(c.buffer) + 4 * c.index,
    4, VK_QUERY_RESULT_WAIT_BIT);
}
EXEC(CmdRecordFrameTimings) { t.recordFrameTimings(c.timingData, c.kickoffTime); }
EXEC(CmdPresent)
{
  t.endPassAndPrepare("Present");
  t.present();
}
EXEC(CmdInsertTimesampQuery)
{
  // The bottom-of-pipe stage delays the timestamp until earlier commands have completed.
  // Timestamps are allowed inside a render pass, so the pass stays open.
  t.writeTimestamp(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, c.query.pool ? c.query.pool->pool : VK_NULL_HANDLE, c.query.index);
}
EXEC(CmdGenerateMipmaps)
{
  t.endPassAndPrepare("GenerateMipmaps");
  t.generateMipmaps(c.image);
}
EXEC(CmdResolveFramebuffer)
{
  t.endPassAndPrepare("ResolveFramebuffer");
  t.resolveFrambufferImage(c.index, c.image);
}
EXEC(CmdSetFramebuffer)
{
  Image *depth = nullptr;
  // Slots 0 to 7 are colour and slot 8 is depth. With the swapchain's depth requested, the first
  // occupied colour slot picks the image: an ordinary texture gets one of its own size, the
  // swapchain colour gets the primary one. If no slot is occupied, depth stays null and the target
  // is cleared below.
  if (!c.useSwapchainDepth)
    depth = c.imageList[8];
  else
  {
    for (uint32_t i = 0; i < 8; ++i)
    {
      if (Image *img = c.imageList[i])
      {
        const VkExtent3D &e = img->getDesc().createInfo.extent;
        const uint32_t mip = c.viewList[i].getMipBase();
        // The extent is that of mip 0, so it is shifted down to the mip being rendered: 1920x1080
        // at mip 1 gives 960x540. The clamp keeps a narrow side from reaching 0, as 4x1 at mip 2
        // gives 1x1.
        VkExtent2D ext = {std::max(e.width >> mip, 1u), std::max(e.height >> mip, 1u)};
        depth = t.getSwapchainDepthStencilImage(ext);
        break;
      }
      if (c.useSwapchainUseMask & (1u << i))
      {
        depth = t.getSwapchainPrimaryDepthStencilImage();
        break;
      }
    }
  }
  // Every slot is either set or cleared, so no colour target of the previous framebuffer remains.
  for (uint32_t i = 0; i < 8; ++i)
  {
    Image *img = c.imageList[i];
    ImageViewState vs = c.viewList[i];
    if (c.useSwapchainUseMask & (1u << i))
    {
      img = t.getSwapchainColorImage();
      vs = adapt_to_swapchain_color(vs, img);
    }
    if (img)
      t.setFramebufferColorTarget(i, img, vs);
    else
      t.clearFramebufferColorTarget(i);
  }
  if (depth)
    t.setFramebufferDepthTarget(depth, c.viewList[8], c.readOnlyDepth ? 2 : 1);
  else
    t.clearFramebufferDepthTarget();
}
EXEC(CmdCheckAndSetAsyncCompletionState) { t.checkAndSetAsyncCompletionState(c.sync); }
EXEC(CmdAddSyncEvent) { t.addSyncEvent(c.sync); }
EXEC(CmdCaptureScreen)
{
  t.endPassAndPrepare("CaptureScreen");
  t.captureScreen(c.buffer);
}
EXEC(CmdBeginConditionalRender)
{
  t.endPassAndPrepare("BeginConditionalRender");
  // The address is resolved at replay, as in CmdEndSurvey. The predicate read here is the one
  // written there only while currentDiscardIndex stays the same between the two.
  t.beginConditionalRender(c.buffer ? c.buffer->getHandle() : VK_NULL_HANDLE, current_address_of(c.buffer) + c.offset);
}
EXEC(CmdEndConditionalRender)
{
  // Conditional rendering that began outside a render pass must also end outside one.
  t.endPassAndPrepare("EndConditionalRender");
  t.endConditionalRender();
}
EXEC(CmdAddShaderModule) { t.addShaderMoudle(c.sci, c.id); }
EXEC(CmdAddComputeProgram) { t.addComputePipeline(c.program, c.sci, c.header, c.specInfo); }
EXEC(CmdAddGraphicsProgram) { t.addGraphicsPipeline(c.program, c.vs, c.fs, c.gs); }
EXEC(CmdPlaceAftermathMarker) { t.writeToDebug(c.stringIndex); }
EXEC(CmdAttachComputeProgramDebugInfo) { t.attachComputePipelineDebugInfo(c.program, c.dbg); }
EXEC(CmdTraceRays)
{
  t.endPassAndPrepare("TraceRays");
  t.setExecutionState(3);
  t.traceRays(c.rayGenTable, c.missTable, c.hitTable, c.callableTable, c.rayGenOffset, c.missOffset, c.missStride, c.hitOffset,
    c.hitStride, c.callableOffset, c.callableStride, c.width, c.height, c.depth);
}
EXEC(CmdSetRaytraceProgram) { t.setRaytracePipeline(c.program); }
EXEC(CmdSetRaytraceAccelerationStructure) { t.setRaytraceAccelerationStructure(3, c.unit, c.as); }
EXEC(CmdRaytraceBuildBottomAccelerationStructure)
{
  t.endPassAndPrepare("RaytraceBuildBottomAccelerationStructure");
  // A bottom-level build takes geometry descriptions, so the instance count, buffer and offset are
  // empty. The mask keeps the low five bits of the flags.
  t.buildAccelerationStructure(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV, 0, VK_NULL_HANDLE, 0, c.descCount, c.descIndex,
    c.flags & 0x1F, c.update, c.as ? c.as->getHandle() : VK_NULL_HANDLE, VK_NULL_HANDLE,
    c.scratchBuffer ? c.scratchBuffer->getHandle() : VK_NULL_HANDLE);
}
EXEC(CmdRaytraceBuildTopAccelerationStructure)
{
  t.endPassAndPrepare("RaytraceBuildTopAccelerationStructure");
  // A top-level build takes instances: their count, buffer and recorded block address fill the
  // arguments left empty for the bottom level, and the geometry descriptions are zero.
  t.buildAccelerationStructure(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_NV, c.indexCount, handle_of(c.indexBuffer),
    address_of(c.indexBuffer), 0, 0, c.flags & 0x1F, c.update, c.as ? c.as->getHandle() : VK_NULL_HANDLE, VK_NULL_HANDLE,
    c.scratchBuffer ? c.scratchBuffer->getHandle() : VK_NULL_HANDLE);
}
EXEC(CmdAddRaytraceProgram)
{
  t.addRaytracePipeline(c.program, c.maxRecursion, c.shaderCount, c.shaders, c.groupCount, c.shaderGroups);
}
EXEC(CmdCopyRaytraceShaderGroupHandlesToMemory)
{
  // The handles are written through c.ptr at replay, so that memory must stay valid until then.
  t.copyRaytraceShaderGroupHandlesToMemory(c.program, c.firstGroup, c.groupCount, c.size, c.ptr);
}
EXEC(CmdChangeSwapchainMode) { t.changeSwapchainMode(c.newMode); }
EXEC(CmdShutdownSwapchain) { t.shutdownSwapchain(); }
EXEC(CmdAddPipelineCache) { t.addPipelineCache(c.cache); }
EXEC(CmdAddRenderState) { t.addRenderState(c.id, c.data); }
EXEC(CmdSetRenderState) { t.setRenderState(c.id); }
EXEC(CmdRemoveProgram) { t.removeProgram(c.program); }
EXEC(CmdWriteDebugMessage) { t.writeDebugMessage(c.message_index, c.severity); }
#undef EXEC

namespace
{
// What a record that never reached its executor still owns.
template <class T>
void release_owned(const T &)
{}
// The static_assert breaks the build if the ownership trait is dropped while the release code
// remains. The reverse goes unnoticed: a new owning command without a specialization here falls to
// the empty template above.
template <>
void release_owned<CmdAddShaderModule>(const CmdAddShaderModule &c)
{
  static_assert(command_owns_objects<CmdAddShaderModule>);
  delete c.sci;
}
template <>
void release_owned<CmdAddComputeProgram>(const CmdAddComputeProgram &c)
{
  static_assert(command_owns_objects<CmdAddComputeProgram>);
  delete c.sci;
}
template <>
void release_owned<CmdAttachComputeProgramDebugInfo>(const CmdAttachComputeProgramDebugInfo &c)
{
  static_assert(command_owns_objects<CmdAttachComputeProgramDebugInfo>);
  delete c.dbg;
}
template <>
void release_owned<CmdChangeSwapchainMode>(const CmdChangeSwapchainMode &c)
{
  static_assert(command_owns_objects<CmdChangeSwapchainMode>);
  delete c.newMode;
}
// Both pointers are arrays and need delete[]; a null one is harmless.
template <>
void release_owned<CmdAddRaytraceProgram>(const CmdAddRaytraceProgram &c)
{
  static_assert(command_owns_objects<CmdAddRaytraceProgram>);
  delete[] c.shaders;
  delete[] c.shaderGroups;
}

// Type-erased entry points of one command kind; both functions expect a pointer just past the kind
// byte.
struct KindOps
{
  const char *name;
  void (*replay)(const uint8_t *, ReplayTarget &);
  void (*release)(const uint8_t *);
};

#define KIND_OPS_(T)                                                                                                  \
  {#T, [](const uint8_t *p, ReplayTarget &t) { execute_command<T>(read_record<T>(p), t); }, \
    [](const uint8_t *p) { release_owned<T>(read_record<T>(p)); }},
// Entries follow the order of the command list, and the index must equal command_kind of the type.
// The extra last entry names unknown kinds and has null functions, so callers check the range
// before calling. The specializations above must stay ahead of this table, which instantiates
// them.
const KindOps kind_ops[COMMAND_KIND_COUNT + 1] = {VULKAN_COMMAND_SET(KIND_OPS_){"void", nullptr, nullptr}};
#undef KIND_OPS_
} // namespace

const char *command_name(uint32_t kind) { return kind_ops[kind < COMMAND_KIND_COUNT ? kind : COMMAND_KIND_COUNT].name; }

// Replays a single record without the beginCmd and endCmd calls of the stream loop. An unknown
// kind is ignored.
void replay_command(uint8_t kind, const uint8_t *record, ReplayTarget &target)
{
  if (kind < COMMAND_KIND_COUNT)
    kind_ops[kind].replay(record, target);
}

// The stream must consist of whole records, since only the offset of the kind byte is compared
// with size.
void replay_commands(const uint8_t *bytes, uint64_t size, ReplayTarget &target)
{
  // One switch in the loop: each kind's executor is called directly, not through the kind table and
  // its thunk; this is the executing side's inner loop.
  for (uint64_t off = 0; off < size;)
  {
    const uint8_t kind = bytes[off];
    const uint8_t *rec = bytes + off + 1;
    target.beginCmd(rec);
    switch (kind)
    {
// Steps over the kind byte and the payload: a 12-byte record whose kind is at offset 10 puts the
// next kind at 23.
#define REPLAY_CASE_(T)                                   \
  case command_kind<T>:                                  \
    execute_command<T>(read_record<T>(rec), target);      \
    off += 1 + CommandStream::record_size<T>();           \
    break;
      VULKAN_COMMAND_SET(REPLAY_CASE_)
#undef REPLAY_CASE_
      default: off += 1; break;
    }
    target.endCmd();
  }
}

// Meant for records that are dropped without replay. After a replay, or on a second call, the
// copied pointers would be deleted although they are no longer the record's.
void release_command_owned(uint8_t kind, const uint8_t *record)
{
  if (kind < COMMAND_KIND_COUNT)
    kind_ops[kind].release(record);
}
} // namespace drv3d_vulkan
