// The post-mortem dump: every retained command with its fields, the checkpoint read-back that decides
// which of them the GPU executed, the live resources and a work's side lists. Everything goes to the
// log at debug level; nothing here changes the driver's state but the checkpoints' passed flags.
#include "command_stream_dump.h"
#include "execution_context.h"
#include "format_store.h"
#include "vulkan_check.h"
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>
#include <string>

namespace drv3d_vulkan
{
namespace
{
// Bundles what a field printer may need beyond the command itself: the work whose character store
// holds the event texts, and the context asked whether a command has run. Both are references, so
// a DumpContext must not outlive the dump_command call that builds it.
struct DumpContext
{
  const RenderWork &work;
  const DeviceContext &ctx;
};

const char *yes_no(bool v) { return v ? "yes" : "no"; }
const char *true_false(bool v) { return v ? "true" : "false"; }
// A null resource gives handle 0, so optional bindings can be printed without a test at each call.
// A non-null pointer is called through, so the resource must still exist when its command is
// dumped.
uint64_t handle_of(const Resource *r) { return r ? r->getBaseHandle() : 0; }
uint64_t raw(VkBuffer b) { return (uint64_t)(uintptr_t)b; }
uint64_t raw(VkQueryPool p) { return (uint64_t)(uintptr_t)p; }

void u(const char *name, uint32_t v) { debug("> %s = %u", name, v); }
void s(const char *name, int32_t v) { debug("> %s = %i", name, v); }
void f(const char *name, float v) { debug("> %s = %f", name, v); }
void t(const char *name, const char *v) { debug("> %s = %s", name, v); }
// The bool overload passes a const char * on, which selects the text overload above, so this does
// not call itself. A pointer of another type given to t would convert to bool silently; nn is
// there for presence checks and p for addresses.
void t(const char *name, bool v) { t(name, true_false(v)); }
// Prints only whether the pointer is set, as true or false, and never reads what it points to.
void nn(const char *name, const void *p) { t(name, true_false(p != nullptr)); }
void p(const char *name, const void *v) { debug("> %s = 0x%p", name, v); }
void x(const char *name, uint32_t v) { debug("> %s = 0x%X", name, v); }
void o(const char *name, const Resource *r) { debug("> %s = 0x%p{0x%016X}", name, r, handle_of(r)); }
void elided(const char *name) { debug("> %s = ...", name); }
void b(const char *name, const BufferRef &r)
{
  debug("> %s = BufferRef{ buffer = 0x%p{0x%X}, discardIndex = %u }", name, r.buffer, handle_of(r.buffer), r.discardIndex);
}
void sub(const char *name, const BufferSubAllocation &a)
{
  // The offset and size are narrowed to 32 bits to match the %u specifiers in the format.
  debug("> %s = BufferSubAllocation{ buffer = 0x%p{0x%X}, offset = %u, size = %u }", name, a.buffer, handle_of(a.buffer),
    (uint32_t)a.offset, (uint32_t)a.size);
}
void vkbuf(const char *name, VkBuffer v) { debug("> %s = VulkanBufferHandle{ 0x%X }", name, raw(v)); }
void qpool(const char *name, VkQueryPool v) { debug("> %s = VulkanQueryPoolHandle{ 0x%X }", name, raw(v)); }
void ts(const char *name, const TimestampQueryRef &r)
{
  // The pool's Vulkan handle is read through the pointer, so a null pool is caught first and
  // printed with handle 0.
  debug("> %s = TimestampQueryRef{ pool = 0x%p{0x%X}, index = %u }", name, r.pool, r.pool ? raw(r.pool->pool) : 0, r.index);
}
void prog(const char *name, ProgramID v) { debug("> %s = ProgramID{ %u }", name, (uint32_t)v.get()); }
void layout(const char *name, InputLayoutID v) { debug("%s = InputLayoutID %u", name, (uint32_t)v.get()); }
void view(const char *name, const ImageViewState &v)
{
  debug("> %s = ImageViewState{ sampleStencil = %u, isRenderTarget = %u, isCubemap = %u, isArray = %u, format = %s, mipMapBase = %u, "
        "mipMapCount = %u, arrayBase = %u, arrayCount = %u }",
    name, true_false(v.sampleStencil()), true_false(v.isRenderTarget()), true_false(v.isCubemap()), true_false(v.isArray()),
    v.getFormat().getNameString(), v.getMipBase(), v.getMipCount(), v.getArrayBase(), v.getArrayCount());
}
void vp(const char *name, const ViewportState &v)
{
  debug("> %s = ViewportState{ x = %i, y = %i, w = %u, h = %u, min-z = %f, max-z = %f }", name, v.x, v.y, v.w, v.h, v.minZ, v.maxZ);
}
void col(const char *name, E3DCOLOR c)
{
  debug("> %s = E3DCOLOR{ r = %u, g = %u,  b = %u, a = %u }", name, (uint32_t)c.r(), (uint32_t)c.g(), (uint32_t)c.b(), (uint32_t)c.a());
}
void rect(const char *name, const VkRect2D &r)
{
  debug("> %s = VkRect2D{ x = %i, y = %i, w = %u, h = %u }", name, r.offset.x, r.offset.y, r.extent.width, r.extent.height);
}
void range(const char *name, const VkImageSubresourceRange &r)
{
  debug("> %s = VkImageSubresourceRange{ aspectMask = %u, baseMipLevel = %u, levelCount = %u, baseArrayLayer = %u, layerCount = %u }",
    name, r.aspectMask, r.baseMipLevel, r.levelCount, r.baseArrayLayer, r.layerCount);
}
void blit(const char *name, const VkImageBlit &r)
{
  // The two subresources and the two offset arrays get short aliases because the call below passes
  // twenty numbers by position. Their order has to follow the format string exactly: source
  // layers, both source corners, then the same for the destination.
  const VkImageSubresourceLayers &a = r.srcSubresource, &c = r.dstSubresource;
  const VkOffset3D *so = r.srcOffsets, *dof = r.dstOffsets;
  debug("> %s = VkImageBlit{ VkImageSubresourceLayers{ aspectMask = %u, mipLevel = %u, baseArrayLayer = %u, layerCount = %u },"
        "VkOffset3D[0]{ x = %u, y = %u, z = %u },VkOffset3D[1]{ x = %u, y = %u, z = %u },VkImageSubresourceLayers{ aspectMask = %u, "
        "mipLevel = %u, baseArrayLayer = %u, layerCount = %u },VkOffset3D[0]{ x = %u, y = %u, z = %u },VkOffset3D[1]{ x = %u, y = %u, "
        "z = %u } }",
    name, a.aspectMask, a.mipLevel, a.baseArrayLayer, a.layerCount, (uint32_t)so[0].x, (uint32_t)so[0].y, (uint32_t)so[0].z,
    (uint32_t)so[1].x, (uint32_t)so[1].y, (uint32_t)so[1].z, c.aspectMask, c.mipLevel, c.baseArrayLayer, c.layerCount,
    (uint32_t)dof[0].x, (uint32_t)dof[0].y, (uint32_t)dof[0].z, (uint32_t)dof[1].x, (uint32_t)dof[1].y, (uint32_t)dof[1].z);
}
void top(const char *name, VkPrimitiveTopology v) { t(name, primitive_topology_name((uint32_t)v)); }
// The text at a string index of the work's character store, bounded by the store and the recorded length.
void event(const char *name, StringIndexRef index, uint32_t length, const DumpContext &d)
{
  const std::vector<char> &cs = d.work.charStore;
  // Clamping both ends keeps the range valid whatever index and length were recorded. With 12
  // characters in the store, index 10 and length 5 give begin 10 and end 12, so two characters are
  // taken; an index of 20 gives begin 12 and end 12, an empty text.
  const size_t begin = (size_t)std::min<uint64_t>(index, cs.size());
  const size_t end = std::min<size_t>(cs.size(), begin + length);
  std::string text(cs.begin() + begin, cs.begin() + end);
  // Cuts the text at its first zero byte, so a recorded length that includes the terminator prints
  // the same as one that does not. strnlen stops at the text's own size if there is no zero byte.
  text.resize(strnlen(text.c_str(), text.size()));
  t(name, text.c_str());
}

// The fallback for commands without a specialization below: they compile and print just their
// header line. A newly added command is therefore dumped without its fields, and without any
// compile error, until a FIELDS block is written for it.
template <class T>
void fields(const T &, const DumpContext &)
{}

// Opens a specialization of fields for one command, with the command as c and the dump context as
// d. Both are marked maybe_unused because most bodies need only c. The specializations must stay
// ahead of dump_one, since a specialization has to be declared before the first use that would
// instantiate the general template.
#define FIELDS(T) template <> void fields<T>([[maybe_unused]] const T &c, [[maybe_unused]] const DumpContext &d)
FIELDS(CmdBeginPass)
{
  vp("viewport", c.viewport);
  u("clearMask", c.clearMask);
  f("clearDepth", c.clearDepth);
  u("clearStencil", c.clearStencil);
  // Prints one line per colour attachment, all under the same name; the order of the lines gives
  // the attachment index.
  for (const E3DCOLOR &cc : c.clearColor)
    col("clearColor", cc);
}
FIELDS(CmdSetConstRegisterBuffer)
{
  vkbuf("buffer", c.buffer);
  u("offset", c.offset);
  u("size", c.size);
  u("stage", c.stage);
}
FIELDS(CmdSetSampledTexture)
{
  u("stage", c.stage);
  u("unit", c.unit);
  o("image", c.image);
  view("viewState", c.viewState);
  nn("sampler", c.sampler);
  t("asConstDS", c.asConstDS);
}
// A template lets both swapchain commands share one body without a common base type; they only
// need members with these names. The buffer binding and indirect draw helpers further down work
// the same way.
template <class T>
void swapchain_texture(const T &c)
{
  u("stage", c.stage);
  u("unit", c.unit);
  view("viewState", c.viewState);
  nn("sampler", c.sampler);
  t("asConstDS", c.asConstDS);
}
FIELDS(CmdSetSwapchainColorAsSampledTexture) { swapchain_texture(c); }
FIELDS(CmdSetSwapchainDepthStencilAsSampledTexture) { swapchain_texture(c); }
FIELDS(CmdSetStorageTexture)
{
  u("stage", c.stage);
  u("unit", c.unit);
  o("image", c.image);
  view("viewState", c.viewState);
}
template <class T>
void buffer_binding(const T &c)
{
  u("stage", c.stage);
  u("unit", c.unit);
  b("buffer", c.buffer);
}
FIELDS(CmdSetStorageReadOnlyBuffer) { buffer_binding(c); }
FIELDS(CmdSetStorageReadWriteBuffer) { buffer_binding(c); }
FIELDS(CmdSetUniformBuffer) { buffer_binding(c); }
FIELDS(CmdSetBlendConstantFactor) { col("constant", c.constant); }
FIELDS(CmdSetDepthBoundsRange)
{
  f("from", c.from);
  f("to", c.to);
}
FIELDS(CmdSetStencilRefOverride) { u("ref", c.ref); }
FIELDS(CmdSetPolygonLineEnable) { t("enable", c.enable); }
FIELDS(CmdSetScissorRect) { rect("rect", c.rect); }
FIELDS(CmdSetInputLayout) { layout("layout", c.layout); }
FIELDS(CmdSetIndexBuffer)
{
  b("buffer", c.buffer);
  t("type", index_type_name((uint32_t)c.type));
}
FIELDS(CmdSetVertexBuffer)
{
  u("stream", c.stream);
  b("buffer", c.buffer);
  u("offset", c.offset);
}
FIELDS(CmdSetVertexStride)
{
  u("stream", c.stream);
  u("stride", c.stride);
}
FIELDS(CmdDispatch)
{
  u("x", c.x);
  u("y", c.y);
  u("z", c.z);
}
FIELDS(CmdDispatchIndirect)
{
  b("buffer", c.buffer);
  u("offset", c.offset);
}
template <class T>
void indirect_draw(const T &c)
{
  top("top", c.top);
  u("count", c.count);
  b("buffer", c.buffer);
  u("offset", c.offset);
  u("stride", c.stride);
}
FIELDS(CmdDrawIndirect) { indirect_draw(c); }
FIELDS(CmdDrawIndexedIndirect) { indirect_draw(c); }
FIELDS(CmdDraw)
{
  top("top", c.top);
  u("start", c.start);
  u("count", c.count);
  u("firstInstance", c.firstInstance);
  u("instanceCount", c.instanceCount);
}
FIELDS(CmdDrawUserData)
{
  top("top", c.top);
  u("count", c.count);
  u("stride", c.stride);
  sub("userData", c.userData);
}
FIELDS(CmdDrawIndexed)
{
  top("top", c.top);
  u("indexStart", c.indexStart);
  u("count", c.count);
  s("vertexBase", c.vertexBase);
  u("firstInstance", c.firstInstance);
  u("instanceCount", c.instanceCount);
}
FIELDS(CmdDrawIndexedUserData)
{
  top("top", c.top);
  u("count", c.count);
  u("vertexStride", c.vertexStride);
  sub("vertexData", c.vertexData);
  sub("indexData", c.indexData);
}
FIELDS(CmdSetComputeProgram) { prog("program", c.program); }
FIELDS(CmdSetGraphicsProgram) { prog("program", c.program); }
FIELDS(CmdCopyBuffer)
{
  b("source", c.source);
  b("dest", c.dest);
  u("sourceOffset", c.sourceOffset);
  u("destOffset", c.destOffset);
  u("dataSize", c.dataSize);
}
FIELDS(CmdClearBufferFloat)
{
  b("buffer", c.buffer);
  for (float v : c.values)
    f("values", v);
}
FIELDS(CmdClearBufferInt)
{
  b("buffer", c.buffer);
  // The values are held as unsigned and shown as signed, so a clear to 0xFFFFFFFF reads as -1 in
  // the log.
  for (uint32_t v : c.values)
    s("values", (int32_t)v);
}
FIELDS(CmdPushEvent)
{
  // The index is replaced by the text it refers to, which is what a reader of the log needs; the
  // recorded length follows as a plain number.
  event("index", c.index, c.length, d);
  u("length", c.length);
}
FIELDS(CmdSetViewport) { vp("viewport", c.viewport); }
FIELDS(CmdClearDepthStencilTexture)
{
  o("image", c.image);
  range("area", c.area);
  debug("> %s = VkClearDepthStencilValue{ depth = %f, stencil = %u }", "value", c.value.depth, c.value.stencil);
}
FIELDS(CmdClearColorTexture)
{
  o("image", c.image);
  range("area", c.area);
  const VkClearColorValue &v = c.value;
  // VkClearColorValue is a union and the command does not say which member was meant, so the same
  // 16 bytes are printed in all three readings. A float clear to 1.0, for example, also appears as
  // the integer 1065353216; the format of the image decides which line applies.
  debug("> %s = VkClearColorValue.float32 { %f, %f, %f, %f }", "value", v.float32[0], v.float32[1], v.float32[2], v.float32[3]);
  debug("> %s = VkClearColorValue.int32 { %i, %i, %i, %i }", "value", v.int32[0], v.int32[1], v.int32[2], v.int32[3]);
  debug("> %s = VkClearColorValue.uint32 { %u, %u, %u, %u }", "value", v.uint32[0], v.uint32[1], v.uint32[2], v.uint32[3]);
}
FIELDS(CmdCopyImage)
{
  o("src", c.src);
  o("dst", c.dst);
  u("srcMip", c.srcMip);
  u("dstMip", c.dstMip);
  u("mipCount", c.mipCount);
  u("regionCount", c.regionCount);
  u("regionIndex", c.regionIndex);
}
// Only the address is printed, so the fence object is not touched. The sync commands further down
// are handled the same way.
FIELDS(CmdFlushWithFence) { p("fence", c.fence); }
FIELDS(CmdBlitImage)
{
  o("src", c.src);
  o("dst", c.dst);
  blit("region", c.region);
}
FIELDS(CmdBeginSurvey)
{
  qpool("pool", c.pool);
  u("index", c.index);
}
FIELDS(CmdEndSurvey)
{
  qpool("pool", c.pool);
  u("index", c.index);
  o("buffer", c.buffer);
}
FIELDS(CmdRecordFrameTimings)
{
  nn("timingData", c.timingData);
  s("kickoffTime", (int32_t)c.kickoffTime);
}
FIELDS(CmdInsertTimesampQuery) { ts("query", c.query); }
FIELDS(CmdGenerateMipmaps) { o("image", c.image); }
FIELDS(CmdResolveFramebuffer)
{
  u("index", c.index);
  o("image", c.image);
}
FIELDS(CmdSetFramebuffer)
{
  // Every slot is printed, including empty ones, which show a null pointer and handle 0. The
  // position of a line therefore matches the attachment slot, and the view states that follow can
  // be paired with the images by order.
  for (const Image *img : c.imageList)
    o("imageList", img);
  for (const ImageViewState &v : c.viewList)
    view("viewList", v);
  t("readOnlyDepth", c.readOnlyDepth);
  u("useSwapchainUseMask", c.useSwapchainUseMask);
  t("useSwapchainDepth", c.useSwapchainDepth);
}
FIELDS(CmdCheckAndSetAsyncCompletionState) { p("sync", c.sync); }
FIELDS(CmdAddSyncEvent) { p("sync", c.sync); }
FIELDS(CmdCaptureScreen) { o("buffer", c.buffer); }
FIELDS(CmdBeginConditionalRender)
{
  o("buffer", c.buffer);
  u("offset", c.offset);
}
FIELDS(CmdAddShaderModule)
{
  nn("sci", c.sci);
  u("id", c.id);
}
FIELDS(CmdAddComputeProgram)
{
  prog("program", c.program);
  nn("sci", c.sci);
  // These two members are only named, with dots in place of their contents, so the log shows that
  // they exist without listing them.
  elided("header");
  elided("specInfo");
}
FIELDS(CmdAddGraphicsProgram)
{
  prog("program", c.program);
  u("vs", c.vs);
  u("fs", c.fs);
  u("gs", c.gs);
}
FIELDS(CmdPlaceAftermathMarker)
{
  event("stringIndex", c.stringIndex, c.stringLength, d);
  u("stringLength", c.stringLength);
}
FIELDS(CmdAttachComputeProgramDebugInfo)
{
  prog("program", c.program);
  nn("dbg", c.dbg);
}
FIELDS(CmdTraceRays)
{
  b("rayGenTable", c.rayGenTable);
  b("missTable", c.missTable);
  b("hitTable", c.hitTable);
  b("callableTable", c.callableTable);
  u("rayGenOffset", c.rayGenOffset);
  u("missOffset", c.missOffset);
  u("missStride", c.missStride);
  u("hitOffset", c.hitOffset);
  u("hitStride", c.hitStride);
  u("callableOffset", c.callableOffset);
  u("callableStride", c.callableStride);
  u("width", c.width);
  u("height", c.height);
  u("depth", c.depth);
}
FIELDS(CmdSetRaytraceProgram) { prog("program", c.program); }
FIELDS(CmdSetRaytraceAccelerationStructure)
{
  u("unit", c.unit);
  p("as", c.as);
}
FIELDS(CmdRaytraceBuildBottomAccelerationStructure)
{
  o("scratchBuffer", c.scratchBuffer);
  p("as", c.as);
  u("descIndex", c.descIndex);
  u("descCount", c.descCount);
  x("flags", c.flags);
  t("update", c.update);
}
FIELDS(CmdRaytraceBuildTopAccelerationStructure)
{
  o("scratchBuffer", c.scratchBuffer);
  p("as", c.as);
  b("indexBuffer", c.indexBuffer);
  u("indexCount", c.indexCount);
  x("flags", c.flags);
  t("update", c.update);
}
FIELDS(CmdAddRaytraceProgram)
{
  prog("program", c.program);
  nn("shaders", c.shaders);
  nn("shaderGroups", c.shaderGroups);
  u("shaderCount", c.shaderCount);
  u("groupCount", c.groupCount);
  u("maxRecursion", c.maxRecursion);
}
FIELDS(CmdCopyRaytraceShaderGroupHandlesToMemory)
{
  prog("program", c.program);
  u("firstGroup", c.firstGroup);
  u("groupCount", c.groupCount);
  u("size", c.size);
  nn("ptr", c.ptr);
}
FIELDS(CmdChangeSwapchainMode) { debug("%s = SwapchainMode...", "newMode"); }
FIELDS(CmdAddPipelineCache) { nn("cache", (const void *)(uintptr_t)c.cache); }
FIELDS(CmdAddRenderState)
{
  debug("%s = shaders::DriverRenderStateId...", "id");
  debug("%s = shaders::RenderState...", "data");
}
FIELDS(CmdSetRenderState) { debug("%s = shaders::DriverRenderStateId...", "id"); }
FIELDS(CmdRemoveProgram) { prog("program", c.program); }
FIELDS(CmdWriteDebugMessage)
{
  event("message_index", c.message_index, c.message_length, d);
  u("message_length", c.message_length);
  s("severity", c.severity);
}
#undef FIELDS

// Prints one command, header line first and then its fields, and returns the payload size so that
// the caller can step to the next command.
template <class T>
uint32_t dump_one(const uint8_t *payload, const DumpContext &d)
{
  // The lookup uses the payload's address inside the recorded stream, not the local copy made
  // below. The same address is printed in the header line.
  const bool passed = d.ctx.hasPassed(d.work, payload);
  debug("%s 0x%p (executed: %s):", command_name(command_kind<T>), payload, yes_no(passed));
  // The payload is copied out instead of being read through a cast pointer, because it follows a
  // one-byte kind in a packed stream and so may lie at an address that is not aligned for T.
  T c{};
  // An empty struct still has a sizeof of 1, so copying it would read a byte that belongs to no
  // field of the command.
  if constexpr (!std::is_empty_v<T>)
    memcpy(&c, payload, sizeof(T));
  fields(c, d);
  return command_size(command_kind<T>);
}

// Shows one count in bytes, KiB and MiB; the shifts round down, so 1572864 bytes print as 1536 KiB
// and 1 MiB. The format passed in must hold exactly three unsigned specifiers, in that order.
void log_bytes(const char *what, uint32_t n) { debug(what, n, n >> 10, n >> 20); }
} // namespace

// The core topologies are numbered from 0 without gaps, so the value indexes the table directly: 3
// gives the triangle list and 10 the patch list. From 11 on, the bounds check returns the unknown
// text. The order of the names must not change.
const char *primitive_topology_name(uint32_t value)
{
  static const char *const names[] = {"VK_PRIMITIVE_TOPOLOGY_POINT_LIST", "VK_PRIMITIVE_TOPOLOGY_LINE_LIST",
    "VK_PRIMITIVE_TOPOLOGY_LINE_STRIP", "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST", "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP",
    "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN", "VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY", "VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY",
    "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY", "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY",
    "VK_PRIMITIVE_TOPOLOGY_PATCH_LIST"};
  return value < sizeof(names) / sizeof(names[0]) ? names[value] : "<unknown>";
}

// Takes the raw number so that a damaged or extension value can still be printed; anything other
// than 0 and 1 gives the unknown text.
const char *index_type_name(uint32_t value)
{
  switch (value)
  {
    case 0: return "VK_INDEX_TYPE_UINT16";
    case 1: return "VK_INDEX_TYPE_UINT32";
    default: return "<unknown>";
  }
}

// Turns the run-time kind byte into the matching command type and returns the number of payload
// bytes that follow that byte. The payload pointer must already be past the kind byte.
uint32_t dump_command(uint8_t kind, const uint8_t *payload, const RenderWork &work, const DeviceContext &ctx)
{
  const DumpContext d{work, ctx};
  switch (kind)
  {
// The command set macro expands this once per command type, so the switch follows the list without
// being edited by hand. Two types with the same kind would be duplicate case labels and fail to
// compile.
#define DUMP_CASE_(T) \
  case command_kind<T>: return dump_one<T>(payload, d);
    VULKAN_COMMAND_SET(DUMP_CASE_)
#undef DUMP_CASE_
    default: return 0; // the empty slot: nothing to print, no payload
  }
}

// Walks the stream from the start, since a command can only be located by knowing the size of the
// one before it. The executed state printed for each command is only meaningful if
// checkExectionCheckpoints has run first.
void DeviceContext::debugCommands(const RenderWork &work) const
{
  const CommandStream &cs = work.commandStream;
  for (uint64_t off = 0; off < cs.size();)
  {
    const uint8_t kind = cs.data()[off];
    // Steps over the kind byte and the payload. A command at offset 0 with an 8-byte payload puts
    // the next kind at offset 9. A kind without a payload still advances by 1, so the loop always
    // ends.
    off += 1 + dump_command(kind, cs.data() + off + 1, work, *this);
  }
  const uint32_t used = (uint32_t)cs.size(), allocated = (uint32_t)cs.capacity();
  log_bytes("batch command memory usage: %u Bytes, %u KiBytes, %u MiBytes", used);
  log_bytes("batch command memory allocated: %u Bytes, %u KiBytes, %u MiBytes", allocated);
  // Efficiency is the share of the reserved stream memory that holds commands: 768 of 1024 bytes
  // gives 75%. A stream that never allocated counts as 100%, which avoids dividing zero by zero.
  debug("batch command efficiency: %f%%", allocated ? (float)used / (float)allocated * 100.f : 100.f);
  uint64_t total = cs.capacity();
// Capacity is used and not size, because the sum is about memory held, not memory filled. The [0]
// sits inside sizeof and is never evaluated, so empty lists are fine. Heap memory owned by the
// elements themselves is not included. A list added to RenderWork must be added here to be
// counted.
#define LIST_BYTES_(l) total += work.l.capacity() * sizeof(work.l[0]);
  LIST_BYTES_(bufferUploads)
  LIST_BYTES_(bufferUploadCopies)
  LIST_BYTES_(bufferDownloads)
  LIST_BYTES_(bufferDownloadCopies)
  LIST_BYTES_(bufferToHostFlushes)
  LIST_BYTES_(timestampResets)
  LIST_BYTES_(imageUploads)
  LIST_BYTES_(imageUploadCopies)
  LIST_BYTES_(imageDownloads)
  LIST_BYTES_(imageDownloadCopies)
  LIST_BYTES_(charStore)
  LIST_BYTES_(imageCopies)
  LIST_BYTES_(buffersToDestroy)
  LIST_BYTES_(imagesToDestroy)
  LIST_BYTES_(imagesToEvict)
  LIST_BYTES_(asyncCompletionStatesToDelete)
  LIST_BYTES_(geometries)
  LIST_BYTES_(bottomAccelerationStructuresToDelete)
  LIST_BYTES_(topAccelerationStructuresToDelete)
  LIST_BYTES_(shaderModuleUses)
  LIST_BYTES_(shaderModulesToRemove)
#undef LIST_BYTES_
  log_bytes("total batch memory allocated: %u Bytes, %u KiBytes, %u MiBytes", (uint32_t)total);
}

// Works out the highest checkpoint the GPU is known to have reached and passes it to
// markAsPassedIfLessOrEquel. The marker buffer is preferred; the checkpoint extension is consulted
// only when there is no such buffer. With neither, every entry stays not passed.
void DeviceContext::checkExectionCheckpoints()
{
  std::vector<CommandDebugInfo> &list = back.debugState.commandDebugList;
  if (list.empty())
  {
    debug("No debug event mapping data");
    return;
  }
  // Clears the results of an earlier call first, so each early return below leaves the commands
  // reported as not executed and not with a stale answer.
  for (CommandDebugInfo &e : list)
    e.passed = false;
  const uint32_t counter = back.debugState.checkpointCounter;
  if (Buffer *markers = device.markerBuffer)
  {
    debug("Checking execution makers - VK_AMD_buffer_marker:");
    debug("Next id would be: %u", counter);
    // Stays 0 if the buffer is not mapped, in which case 0 is also what gets passed on as the last
    // id reached.
    uint32_t maxValue = 0;
    if (markers->hasMappedMemory())
    {
      const uint8_t *at = markers->getMappedOffset(markers->getCurrentDiscardOffset());
      // The progress is the largest id in any slot, wherever it lies, so the scan covers all
      // entries. Slots holding 41, 42, 39 and 40 give 42; with a counter of 45 the log then says
      // that 3 commits are missing.
      for (uint32_t i = 0; i < COMMAND_DEBUG_ENTRIES; ++i)
      {
        uint32_t v;
        memcpy(&v, at + i * sizeof(uint32_t), sizeof(v));
        maxValue = std::max(maxValue, v);
      }
    }
    debug("Max committed value is: %u", maxValue);
    debug("Missing %u commits", counter - maxValue);
    markAsPassedIfLessOrEquel(maxValue);
    return;
  }
  VulkanDevice &vk = device.device;
  if (!vk.hasExtension<DiagnosticCheckpointsNV>())
    return;
  debug("Checking execution makers - VK_NV_device_diagnostic_checkpoints:");
  debug("Next id would be: %u", counter);
  DeviceQueue *queue = device.queues.get(QUEUE_GRAPHICS);
  const VkQueue q = queue ? queue->handle : VK_NULL_HANDLE;
  uint32_t count = 0;
  // The usual two-call pattern: a null array asks only for the number of records, and the second
  // call below fills an array of that size.
  vk.vkGetQueueCheckpointDataNV(q, &count, nullptr);
  if (!count)
  {
    debug("No marker data available");
    return;
  }
  debug("Found %u markers", count);
  std::vector<VkCheckpointDataNV> records(count);
  // The driver requires sType and pNext to be valid on input, so every record is prepared before
  // the call that fills it.
  for (VkCheckpointDataNV &r : records)
  {
    r.sType = VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV;
    r.pNext = nullptr;
    r.stage = (VkPipelineStageFlagBits)0;
    r.pCheckpointMarker = nullptr;
  }
  vk.vkGetQueueCheckpointDataNV(q, &count, records.data());
  // The second call writes back how many records it filled; records beyond that hold only the
  // defaults set above and are dropped.
  records.resize(std::min<size_t>(count, records.size()));
  uint32_t next = 0, last = 0;
  for (const VkCheckpointDataNV &r : records)
  {
    // The marker pointer is not an address: the id itself travels in the pointer value and is cast
    // back here.
    const uint32_t marker = (uint32_t)(uintptr_t)r.pCheckpointMarker;
    debug("Marker %u has passed stage %u", marker, (uint32_t)r.stage);
    // A marker at the top of the pipe shows that the GPU has got to that command, one at the
    // bottom that the work before it has completed. If several records share a stage, the last one
    // wins; a stage without a record leaves its value at 0.
    if (r.stage == VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
      next = marker;
    else if (r.stage == VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT)
      last = marker;
  }
  debug("Last executed command is: %u", last);
  debug("Next command would be: %u", next);
  debug("Missing %u commits", counter - last);
  // Only the bottom-of-pipe id counts as executed. With top at 57 and bottom at 52, commands 53 to
  // 57 may have started but are not reported as finished.
  markAsPassedIfLessOrEquel(last);
}

void DeviceContext::reportAlliveObjects()
{
  debug("Alive objects:");
  // The lock is held across all three pool walks, so the list and the final count describe one
  // state. It is released by hand at the end, so no return may be added in between. A null lock is
  // accepted and simply skipped.
  WinCritSec *lock = device.getResourceLock();
  if (lock)
    lock->lock();
  uint32_t count = 0;
  auto report = [&count](Resource *r) {
    // The name can be null, and a null pointer must not reach %s, so an empty text takes its
    // place.
    debug("> 0x%p %s %s", r, r->getResType() == 0 ? "buffer" : "image", r->getDebugName() ? r->getDebugName() : "");
    ++count;
  };
  device.resPool<Buffer>().iterateAllocated(report);
  device.resPool<Image>().iterateAllocated(report);
  device.resPool<RaytraceAccelerationStructure>().iterateAllocated(report);
  debug("%u objects are alive", count);
  if (lock)
    lock->unlock();
}

// Logs the work's side lists, which are not part of the command stream and so do not appear in
// debugCommands.
void DeviceContext::debugFlushData(const RenderWork &work)
{
  debug("Batch flush commands:");
  // Each upload owns a run of entries in a copy list shared by all uploads, starting at copyIndex.
  // The second loop condition stops at the end of that list: copyIndex 4 and copyCount 3 with 6
  // copies prints entries 4 and 5. Downloads and image copies are walked the same way.
  for (const BufferCopyInfo &e : work.bufferUploads)
    for (uint32_t i = 0; i < e.copyCount && e.copyIndex + i < work.bufferUploadCopies.size(); ++i)
    {
      const VkBufferCopy &r = work.bufferUploadCopies[e.copyIndex + i];
      debug("> buffer upload %u bytes from 0x%016X[%u] to 0x%X[%u]", (uint32_t)r.size, raw(e.src), (uint32_t)r.srcOffset, raw(e.dst),
        (uint32_t)r.dstOffset);
    }
  for (const BufferCopyInfo &e : work.bufferDownloads)
    for (uint32_t i = 0; i < e.copyCount && e.copyIndex + i < work.bufferDownloadCopies.size(); ++i)
    {
      const VkBufferCopy &r = work.bufferDownloadCopies[e.copyIndex + i];
      debug("> buffer donwload %u bytes from 0x%016X[%u] to 0x%X[%u]", (uint32_t)r.size, raw(e.src), (uint32_t)r.srcOffset,
        raw(e.dst), (uint32_t)r.dstOffset);
    }
  for (const BufferFlushInfo &e : work.bufferToHostFlushes)
    debug("> flushing to host buffer 0x%016X[%u] %u bytes", raw(e.buffer), e.offset, e.size);
  for (const TimestampQueryRef &e : work.timestampResets)
    debug("> resetting timestamp 0x%p[%u] counter to 0", e.pool, e.index);
  // Uploads and downloads share this walk and differ only in the text, so both formats must take
  // the arguments in the same order: buffer, offset, image pointer, image handle, layer range, mip
  // level. The end of the layer range is exclusive: base layer 2 with 3 layers prints as 2-5.
  auto images = [](const char *fmt, const std::vector<ImageCopyInfo> &list, const std::vector<VkBufferImageCopy> &copies) {
    for (const ImageCopyInfo &e : list)
      for (uint32_t i = 0; i < e.copyCount && e.copyIndex + i < copies.size(); ++i)
      {
        const VkBufferImageCopy &r = copies[e.copyIndex + i];
        const VkImageSubresourceLayers &l = r.imageSubresource;
        debug(fmt, raw(e.buffer), (uint32_t)r.bufferOffset, e.image, (uint64_t)(uintptr_t)e.imageHandle, l.baseArrayLayer,
          l.baseArrayLayer + l.layerCount, l.mipLevel);
      }
  };
  images("> image upload from 0x%016X[%u] to 0x%p{0x%016X}[%u-%u][%u]", work.imageUploads, work.imageUploadCopies);
  images("> image download to 0x%016X[%u] from 0x%p{0x%016X}[%u-%u][%u]", work.imageDownloads, work.imageDownloadCopies);
  // From here on only pointer values are printed and nothing is read through them, so these lines
  // do not depend on the objects still being alive.
  for (const Buffer *e : work.buffersToDestroy)
    debug("> destroyed buffer 0x%p", e);
  for (const Image *e : work.imagesToDestroy)
    debug("> destroyed image 0x%p", e);
  for (const Image *e : work.imagesToEvict)
    debug("> evicted image 0x%p", e);
  for (const AsyncCompletionState *e : work.asyncCompletionStatesToDelete)
    debug("> destroyed async completion state 0x%p", e);
}

// Gives the work being executed right now if an execution context is active, and otherwise the
// backend's replaying slot. Each link of the chain is checked because a dump can be asked for when
// no execution is under way. The result is a reference to live state, not a copy.
const RenderWork &DeviceContext::replayingWork() const
{
  if (exec && exec->context && exec->context->currentWork)
    return *exec->context->currentWork;
  return back.replaying;
}

namespace
{
// The hooks below capture nothing and find their context through this pointer, so only one context
// can be dumped at a time.
DeviceContext *dumped_context = nullptr;
} // namespace

// Connects the dump hooks to a context, replacing the previous one; null disconnects them. The
// hooks use the stored pointer without checking it, so they must be reset whenever it becomes
// null, as is done here.
void install_command_stream_dump(DeviceContext *ctx)
{
  dumped_context = ctx;
  RecordedWorkDumpHooks &h = recorded_work_dump_hooks;
  if (!ctx)
  {
    h = RecordedWorkDumpHooks();
    return;
  }
  h.reportAliveObjects = [] { dumped_context->reportAlliveObjects(); };
  h.checkExecutionCheckpoints = [] { dumped_context->checkExectionCheckpoints(); };
  h.keptWorkCount = [] { return (uint32_t)dumped_context->getBackend().ringCount; };
  // Index 0 is the work at ringStart, and the modulo wraps the rest: with a ring of 4 and
  // ringStart 3, index 2 reads slot 1. The caller must keep the index below keptWorkCount.
  h.dumpKeptWork = [](uint32_t i) {
    DeviceContext::Backend &b = dumped_context->getBackend();
    dumped_context->debugCommands(b.ring[(b.ringStart + i) % DeviceContext::WORK_RING_SIZE]);
  };
  h.dumpCurrentWork = [] { dumped_context->debugCommands(dumped_context->replayingWork()); };
}

void uninstall_command_stream_dump(DeviceContext *ctx)
{
  // Only the context that is currently installed may clear the hooks, so shutting down an older
  // context leaves those of a newer one in place.
  if (dumped_context == ctx)
    install_command_stream_dump(nullptr);
}
} // namespace drv3d_vulkan
