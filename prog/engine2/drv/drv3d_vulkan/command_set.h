/*
 * Defines the fixed-size records that carry driver commands from recording to replay, and the
 * compile-time tables that go with them. VULKAN_COMMAND_SET is the single source: it expands into
 * the type list that numbers the records, the check that they can be copied as bytes, the executor
 * declarations and the size table. A writer takes the kind byte from command_kind; a reader can
 * step over a record with command_size and pass it to the matching execute_command. The records
 * have trivial destructors, so the few that own heap objects are flagged by command_owns_objects
 * and freed through release_command_owned if replay never reaches them.
 */
#pragma once
// The recorded commands: 72 fixed records, each stored in a work's command stream as one kind byte
// followed by the record's bytes. The kind is the record's position in CommandSet.
#include "command_set_types.h"
#include "device.h"
#include <stddef.h>
#include <stdint.h>
#include <type_traits>

namespace drv3d_vulkan
{
struct CmdBeginPass
{
  ViewportState viewport;
  uint32_t clearMask;
  float clearDepth;
  uint32_t clearStencil;
  // Eight entries, the same number as the colour targets that CmdSetFramebuffer can hold.
  E3DCOLOR clearColor[8];
};
// An empty struct still has sizeof 1 in C++, so the size table tests std::is_empty to give it 0
// bytes.
struct CmdEndPass
{};
struct CmdSetConstRegisterBuffer
{
  VkBuffer buffer;
  uint32_t offset;
  uint32_t size;
  uint32_t stage;
};
struct CmdSetSampledTexture
{
  uint32_t stage;
  uint32_t unit;
  Image *image;
  ImageViewState viewState;
  SamplerInfo *sampler;
  bool asConstDS;
};
// Has no Image pointer, unlike CmdSetSampledTexture: which swapchain image is meant must be
// settled when the record is replayed.
struct CmdSetSwapchainColorAsSampledTexture
{
  uint32_t stage;
  uint32_t unit;
  ImageViewState viewState;
  SamplerInfo *sampler;
  bool asConstDS;
};
struct CmdSetSwapchainDepthStencilAsSampledTexture
{
  uint32_t stage;
  uint32_t unit;
  ImageViewState viewState;
  SamplerInfo *sampler;
  bool asConstDS;
};
struct CmdSetStorageTexture
{
  uint32_t stage;
  uint32_t unit;
  Image *image;
  ImageViewState viewState;
};
struct CmdSetStorageReadOnlyBuffer
{
  uint32_t stage;
  uint32_t unit;
  BufferRef buffer;
};
struct CmdSetStorageReadWriteBuffer
{
  uint32_t stage;
  uint32_t unit;
  BufferRef buffer;
};
struct CmdSetUniformBuffer
{
  uint32_t stage;
  uint32_t unit;
  BufferRef buffer;
};
struct CmdSetBlendConstantFactor
{
  E3DCOLOR constant;
};
struct CmdSetDepthBoundsRange
{
  float from;
  float to;
};
struct CmdSetStencilRefOverride
{
  uint32_t ref;
};
struct CmdSetPolygonLineEnable
{
  bool enable;
};
struct CmdSetScissorRect
{
  VkRect2D rect;
};
struct CmdSetInputLayout
{
  InputLayoutID layout;
};
struct CmdSetIndexBuffer
{
  BufferRef buffer;
  VkIndexType type;
};
struct CmdSetVertexBuffer
{
  uint32_t stream;
  BufferRef buffer;
  uint32_t offset;
};
// Kept apart from CmdSetVertexBuffer, so that the stride of a stream can change without binding
// its buffer again.
struct CmdSetVertexStride
{
  uint32_t stream;
  uint32_t stride;
};
struct CmdDispatch
{
  uint32_t x, y, z;
};
// The group counts are not in the record: Vulkan has the GPU read x, y and z from the buffer at
// the offset.
struct CmdDispatchIndirect
{
  BufferRef buffer;
  uint32_t offset;
};
struct CmdDrawIndirect
{
  VkPrimitiveTopology top;
  uint32_t count;
  BufferRef buffer;
  uint32_t offset;
  // Distance in bytes between the arguments of consecutive draws, which take 16 bytes each in
  // Vulkan. With offset 32 and stride 16 the third draw reads its arguments at byte 64.
  uint32_t stride;
};
struct CmdDrawIndexedIndirect
{
  VkPrimitiveTopology top;
  uint32_t count;
  BufferRef buffer;
  uint32_t offset;
  // Indexed arguments take 20 bytes each in Vulkan, so a stride that suits CmdDrawIndirect can be
  // too small here.
  uint32_t stride;
};
// The topology travels with the draw, here and in the other draw records, and has no state command
// of its own.
struct CmdDraw
{
  VkPrimitiveTopology top;
  uint32_t start;
  uint32_t count;
  uint32_t firstInstance;
  uint32_t instanceCount;
};
// Has no start vertex: the offset inside userData already says where the vertices begin.
struct CmdDrawUserData
{
  VkPrimitiveTopology top;
  uint32_t count;
  uint32_t stride;
  BufferSubAllocation userData;
};
struct CmdDrawIndexed
{
  VkPrimitiveTopology top;
  uint32_t indexStart;
  uint32_t count;
  // Signed, like Vulkan's vertexOffset, which is added to each index that is read: index 5 with a
  // base of 100 fetches vertex 105.
  int32_t vertexBase;
  uint32_t firstInstance;
  uint32_t instanceCount;
};
struct CmdDrawIndexedUserData
{
  VkPrimitiveTopology top;
  uint32_t count;
  uint32_t vertexStride;
  BufferSubAllocation vertexData;
  BufferSubAllocation indexData;
};
struct CmdSetComputeProgram
{
  ProgramID program;
};
struct CmdSetGraphicsProgram
{
  ProgramID program;
};
struct CmdCopyBuffer
{
  BufferRef source;
  BufferRef dest;
  uint32_t sourceOffset;
  uint32_t destOffset;
  uint32_t dataSize;
};
struct CmdClearBufferFloat
{
  BufferRef buffer;
  float values[4];
};
struct CmdClearBufferInt
{
  BufferRef buffer;
  uint32_t values[4];
};
// The text itself stays in the work's character store. Holding only its start and length keeps the
// record at a fixed size, and the text must live as long as the record can be replayed.
struct CmdPushEvent
{
  StringIndexRef index;
  uint32_t length;
};
struct CmdPopEvent
{};
struct CmdSetViewport
{
  ViewportState viewport;
};
struct CmdClearDepthStencilTexture
{
  Image *image;
  VkImageSubresourceRange area;
  VkClearDepthStencilValue value;
};
struct CmdClearColorTexture
{
  Image *image;
  VkImageSubresourceRange area;
  VkClearColorValue value;
};
// The regions are not stored here. The record names a run of them by index and count, so its size
// does not depend on how many there are.
struct CmdCopyImage
{
  Image *src;
  Image *dst;
  uint32_t srcMip;
  uint32_t dstMip;
  uint32_t mipCount;
  uint32_t regionCount;
  uint32_t regionIndex;
};
struct CmdFlushWithFence
{
  ThreadedFence *fence;
};
struct CmdBlitImage
{
  Image *src;
  Image *dst;
  VkImageBlit region;
};
struct CmdBeginSurvey
{
  VkQueryPool pool;
  uint32_t index;
};
// Vulkan ends a query by the pool and index it was begun with, so both must equal those of the
// matching CmdBeginSurvey.
struct CmdEndSurvey
{
  VkQueryPool pool;
  uint32_t index;
  Buffer *buffer;
};
// Carries a pointer to timing data that the executing side fills, so the target must stay alive
// until the record has been replayed.
struct CmdRecordFrameTimings
{
  Drv3dTimings *timingData;
  int64_t kickoffTime;
};
struct CmdPresent
{};
struct CmdInsertTimesampQuery
{
  TimestampQueryRef query;
};
struct CmdGenerateMipmaps
{
  Image *image;
};
struct CmdResolveFramebuffer
{
  uint32_t index;
  Image *image;
};
struct CmdSetFramebuffer
{
  Image *imageList[9]; // colour targets 0 to 7, then depth-stencil
  ImageViewState viewList[9];
  bool readOnlyDepth;
  uint32_t useSwapchainUseMask;
  bool useSwapchainDepth;
};
// The state is shared with a front end that polls it without a lock. The record does not own it,
// so it must outlive the replay.
struct CmdCheckAndSetAsyncCompletionState
{
  AsyncCompletionState *sync;
};
struct CmdAddSyncEvent
{
  AsyncCompletionState *sync;
};
struct CmdCaptureScreen
{
  Buffer *buffer;
};
struct CmdBeginConditionalRender
{
  Buffer *buffer;
  uint32_t offset;
};
struct CmdEndConditionalRender
{};
struct CmdAddShaderModule
{
  ShaderModuleBlob *sci; // owned
  uint32_t id;
};
struct CmdAddComputeProgram
{
  ProgramID program;
  ShaderModuleBlob *sci; // owned
  ShaderModuleHeader header;
  ComputePipelineSpecializationInfo specInfo;
};
// Refers to its shader modules by index, so the record owns nothing. The indices have a meaning
// only together with the work that the record was stored in.
struct CmdAddGraphicsProgram
{
  ProgramID program;
  uint32_t vs, fs, gs; // indices into the work's shaderModuleUses
};
struct CmdPlaceAftermathMarker
{
  StringIndexRef stringIndex;
  uint32_t stringLength;
};
struct CmdAttachComputeProgramDebugInfo
{
  ProgramID program;
  ShaderDebugInfo *dbg; // owned
};
struct CmdTraceRays
{
  BufferRef rayGenTable, missTable, hitTable, callableTable;
  uint32_t rayGenOffset, missOffset, missStride, hitOffset, hitStride, callableOffset, callableStride, width, height, depth;
};
struct CmdSetRaytraceProgram
{
  ProgramID program;
};
struct CmdSetRaytraceAccelerationStructure
{
  uint32_t unit;
  RaytraceAccelerationStructure *as;
};
struct CmdRaytraceBuildBottomAccelerationStructure
{
  Buffer *scratchBuffer;
  RaytraceAccelerationStructure *as;
  uint32_t descIndex;
  uint32_t descCount;
  uint32_t flags;
  bool update;
};
struct CmdRaytraceBuildTopAccelerationStructure
{
  Buffer *scratchBuffer;
  RaytraceAccelerationStructure *as;
  BufferRef indexBuffer;
  uint32_t indexCount;
  uint32_t flags;
  bool update;
};
// Both arrays come from new[] and must go with delete[]. Their lengths are shaderCount and
// groupCount, and copying the record's bytes copies the pointers, not the arrays, so only one copy
// may free them.
struct CmdAddRaytraceProgram
{
  ProgramID program;
  ShaderModuleUse *shaders;          // owned array (new[])
  RaytraceShaderGroup *shaderGroups; // owned array (new[])
  uint32_t shaderCount;
  uint32_t groupCount;
  uint32_t maxRecursion;
};
struct CmdCopyRaytraceShaderGroupHandlesToMemory
{
  ProgramID program;
  uint32_t firstGroup;
  uint32_t groupCount;
  uint32_t size;
  // Plain memory that is not owned by the record; it must stay valid, with room for size bytes,
  // until the replay is done.
  void *ptr;
};
// command_owns_objects is true for this record, so a stream holding it counts as having something
// to free.
struct CmdChangeSwapchainMode
{
  SwapchainMode *newMode;
};
struct CmdShutdownSwapchain
{};
struct CmdAddPipelineCache
{
  VkPipelineCache cache;
};
// Holds the whole state by value, while CmdSetRenderState later needs only the id.
struct CmdAddRenderState
{
  shaders::DriverRenderStateId id;
  shaders::RenderState data;
};
struct CmdSetRenderState
{
  shaders::DriverRenderStateId id;
};
struct CmdRemoveProgram
{
  ProgramID program;
};
struct CmdWriteDebugMessage
{
  StringIndexRef message_index;
  uint32_t message_length;
  int32_t severity;
};

// The command set in kind order; the list's position of a record is its kind byte.
#define VULKAN_COMMAND_SET(X)                                                                                                \
  X(CmdBeginPass) X(CmdEndPass) X(CmdSetConstRegisterBuffer) X(CmdSetSampledTexture) X(CmdSetSwapchainColorAsSampledTexture) \
  X(CmdSetSwapchainDepthStencilAsSampledTexture) X(CmdSetStorageTexture) X(CmdSetStorageReadOnlyBuffer)                      \
  X(CmdSetStorageReadWriteBuffer) X(CmdSetUniformBuffer) X(CmdSetBlendConstantFactor) X(CmdSetDepthBoundsRange)              \
  X(CmdSetStencilRefOverride) X(CmdSetPolygonLineEnable) X(CmdSetScissorRect) X(CmdSetInputLayout) X(CmdSetIndexBuffer)      \
  X(CmdSetVertexBuffer) X(CmdSetVertexStride) X(CmdDispatch) X(CmdDispatchIndirect) X(CmdDrawIndirect)                       \
  X(CmdDrawIndexedIndirect) X(CmdDraw) X(CmdDrawUserData) X(CmdDrawIndexed) X(CmdDrawIndexedUserData)                        \
  X(CmdSetComputeProgram) X(CmdSetGraphicsProgram) X(CmdCopyBuffer) X(CmdClearBufferFloat) X(CmdClearBufferInt)             \
  X(CmdPushEvent) X(CmdPopEvent) X(CmdSetViewport) X(CmdClearDepthStencilTexture) X(CmdClearColorTexture) X(CmdCopyImage)    \
  X(CmdFlushWithFence) X(CmdBlitImage) X(CmdBeginSurvey) X(CmdEndSurvey) X(CmdRecordFrameTimings) X(CmdPresent)              \
  X(CmdInsertTimesampQuery) X(CmdGenerateMipmaps) X(CmdResolveFramebuffer) X(CmdSetFramebuffer)                              \
  X(CmdCheckAndSetAsyncCompletionState) X(CmdAddSyncEvent) X(CmdCaptureScreen) X(CmdBeginConditionalRender)                  \
  X(CmdEndConditionalRender) X(CmdAddShaderModule) X(CmdAddComputeProgram) X(CmdAddGraphicsProgram)                          \
  X(CmdPlaceAftermathMarker) X(CmdAttachComputeProgramDebugInfo) X(CmdTraceRays) X(CmdSetRaytraceProgram)                   \
  X(CmdSetRaytraceAccelerationStructure) X(CmdRaytraceBuildBottomAccelerationStructure)                                      \
  X(CmdRaytraceBuildTopAccelerationStructure) X(CmdAddRaytraceProgram) X(CmdCopyRaytraceShaderGroupHandlesToMemory)          \
  X(CmdChangeSwapchainMode) X(CmdShutdownSwapchain) X(CmdAddPipelineCache) X(CmdAddRenderState) X(CmdSetRenderState)         \
  X(CmdRemoveProgram) X(CmdWriteDebugMessage)

template <class... Ts>
struct CommandTypeList
{
  static constexpr uint32_t count = sizeof...(Ts);
};
// Each name expands with a comma behind it, so the closing void is needed to end the argument
// list. It makes count 73 for 72 records.
#define VULKAN_COMMAND_TYPE_(T) T,
using CommandSet = CommandTypeList<VULKAN_COMMAND_SET(VULKAN_COMMAND_TYPE_) void>;
#undef VULKAN_COMMAND_TYPE_

constexpr uint32_t COMMAND_KIND_COUNT = CommandSet::count - 1; // 72; index 72 is void and never written
// Stops the build when a record is added or removed without updating the number. The kind is
// stored in a uint8_t, so the list must not outgrow that range.
static_assert(COMMAND_KIND_COUNT == 72);

// Declared but not defined. Looking up a type that is not in the list peels off the entries until
// none is left and then fails to compile, so an unlisted record cannot get a kind.
template <class T, class... Ts>
struct CommandKindOf;
template <class T, class... Ts>
struct CommandKindOf<T, CommandTypeList<T, Ts...>>
{
  static constexpr uint8_t value = 0;
};
// Drops one leading type and adds 1. For CmdSetConstRegisterBuffer two types are dropped before
// the match, which gives 1 + 1 + 0 = 2. Moving a record within the list therefore changes the
// kinds of its neighbours too.
template <class T, class U, class... Ts>
struct CommandKindOf<T, CommandTypeList<U, Ts...>>
{
  static constexpr uint8_t value = 1 + CommandKindOf<T, CommandTypeList<Ts...>>::value;
};
template <class T>
constexpr uint8_t command_kind = CommandKindOf<T, CommandSet>::value;

// Kinds whose records own objects (marked "owned" above); a stream holding none has nothing to free.
template <class T>
inline constexpr bool command_owns_objects = false;
// A new record with an owning pointer needs such a specialization and handling in
// release_command_owned. With the default of false its stream would count as having nothing to
// free.
template <>
inline constexpr bool command_owns_objects<CmdAddShaderModule> = true;
template <>
inline constexpr bool command_owns_objects<CmdAddComputeProgram> = true;
template <>
inline constexpr bool command_owns_objects<CmdAttachComputeProgramDebugInfo> = true;
template <>
inline constexpr bool command_owns_objects<CmdAddRaytraceProgram> = true;
template <>
inline constexpr bool command_owns_objects<CmdChangeSwapchainMode> = true;

// Records are stored and read back as raw bytes, which C++ allows only for trivially copyable
// types. A member such as std::string or std::vector would fail here.
#define VULKAN_COMMAND_PLAIN_(T) static_assert(std::is_trivially_copyable_v<T>, #T " must be a plain value");
VULKAN_COMMAND_SET(VULKAN_COMMAND_PLAIN_)
#undef VULKAN_COMMAND_PLAIN_

class ReplayTarget;
// The executor of each kind: what replaying the record does on the target.
template <class T>
void execute_command(const T &cmd, ReplayTarget &target);
// Declares the explicit specializations before any use, as C++ requires. The general template has
// no body, so a listed record whose executor is used but never defined shows up as a link error.
#define VULKAN_COMMAND_EXEC_DECL_(T) template <> void execute_command<T>(const T &, ReplayTarget &);
VULKAN_COMMAND_SET(VULKAN_COMMAND_EXEC_DECL_)
#undef VULKAN_COMMAND_EXEC_DECL_

// Byte size of each kind's record as stored (an empty record stores only its kind byte); void is 0.
#define VULKAN_COMMAND_SIZE_(T) (std::is_empty_v<T> ? 0u : (uint32_t)sizeof(T)),
inline constexpr uint32_t command_record_sizes[COMMAND_KIND_COUNT + 1] = {VULKAN_COMMAND_SET(VULKAN_COMMAND_SIZE_) 0u};
#undef VULKAN_COMMAND_SIZE_

// Record name of a kind, "void" for 72 and above.
const char *command_name(uint32_t kind);
// Byte size of the record of a kind, 0 for void.
inline uint32_t command_size(uint32_t kind) { return kind < COMMAND_KIND_COUNT ? command_record_sizes[kind] : 0; }
// Frees what a record owns (shader blobs, debug info, ray-tracing arrays) when it never reached its executor.
void release_command_owned(uint8_t kind, const uint8_t *record);
} // namespace drv3d_vulkan
