/*
 * Declares the driver's images, buffers and acceleration structures on top of a shared base that
 * keeps the Vulkan handle, the memory id and the residency bits. A description struct holds what
 * an object is created from and can fill the AllocationDesc that the base's memory calls take.
 * Nothing here is virtual: the three classes offer the same set of lifecycle members under the
 * same names, so templates such as ResourceAlgorithm bind to them by concrete type. Images add a
 * state byte per subresource and a list of views keyed by a packed word, while buffers add a ring
 * of equal blocks for discards. The ray tracing descriptions hold geometry input for acceleration
 * structures.
 */
#pragma once
// The GPU objects that own memory: images, buffers and acceleration structures. They never allocate by
// themselves; ResourceAlgorithm runs creation and destruction through the members each class implements.
#include "bit_field.h"
#include "format_store.h"
#include "vulkan_api.h"
#include <baseUtil/vestaString.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>
#include <vector>

// A failed check reported with the condition text the driver's logs and tests know it by.
#define VK_CHECK_COND(expr, text)                                                                       \
  do                                                                                                    \
  {                                                                                                     \
    if (__builtin_expect(!(expr), 0) && vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr)) \
      VES_DEBUG_BREAK();                                                                                \
  } while (0)
// Evaluates expr once and passes a constant false on for the report, so an expression with side
// effects does not run twice. The trailing arguments are the return value; a void function leaves
// them out.
#define VK_CHECK_COND_RETURN(expr, text, ...) \
  do                                          \
  {                                           \
    if (!(expr))                              \
    {                                         \
      VK_CHECK_COND(false, text);             \
      return __VA_ARGS__;                     \
    }                                         \
  } while (0)

namespace drv3d_vulkan
{
// Incomplete types are enough because this header uses the structs only by reference.
// DeviceMemoryClass is held by value in BufferDescription, which works because its underlying type
// is fixed here; the full definition has to name the same uint32_t.
struct AllocationDesc;
struct ResourceMemory;
enum class DeviceMemoryClass : uint32_t;

enum ResourceType : uint32_t
{
  RESOURCE_BUFFER = 0,
  RESOURCE_IMAGE = 1,
  RESOURCE_ACCELERATION_STRUCTURE = 2,
  RESOURCE_TYPE_COUNT = 3,
};

struct MemoryRequirementInfo
{
  VkMemoryRequirements requirements = {};
  // A default initialiser on a bit-field needs C++20.
  uint8_t prefersDedicated : 1 = 0;
  uint8_t requiresDedicated : 1 = 0;
};

class Resource
{
public:
  // All ones rather than zero, so that 0 is not reserved as a memory id.
  static constexpr uint32_t NO_MEMORY = ~0u;

  Resource(ResourceType type, bool is_managed) : resType(type), managed(is_managed) {}

  uint64_t getBaseHandle() const { return handle; }
  void setHandle(uint64_t h) { handle = h; }
  ResourceType getResType() const { return resType; }
  uint32_t getMemoryId() const { return memoryId; }
  bool isManaged() const { return managed; }
  // An unmanaged resource reports resident whatever its bit says. A managed one starts out
  // non-resident, because the bit is initialised to 0.
  bool isResident() const { return resident || !managed; }
  bool isHandleShared() const { return handleShared; }
  const char *getDebugName() const { return debugName.str(); }
  // A null name is stored as an empty string.
  void setDebugName(const char *name) { debugName = name ? name : ""; }

  // Returns a reference, so it has no way to report that there is no memory; compare getMemoryId()
  // with NO_MEMORY first.
  ResourceMemory &getMemory() const;
  bool tryAllocMemory(const AllocationDesc &desc);
  bool tryReuseHandle(const AllocationDesc &desc);
  bool restoreResidency();
  void evictMemory();
  void freeMemory();
  void printStatLog() const;
  void setStagingDebugName(const Resource *served);

  static const char *resTypeString(ResourceType type);
  static void reportOutOfMemory(const AllocationDesc &failed);

protected:
  // Holds any of the Vulkan handle types as 64 bits; each derived getHandle() casts it back to its
  // own type. Zero corresponds to VK_NULL_HANDLE.
  uint64_t handle = 0;
  ResourceType resType;
  uint32_t memoryId = NO_MEMORY;
  // The one bit without a default: the constructor has to set it.
  uint8_t managed : 1;
  uint8_t resident : 1 = 0;
  uint8_t handleShared : 1 = 0;
  String debugName;
};

// Values have to fit in three bits, because Image packs two of them into one state byte. With 0 to
// 6 in use, only 7 is left for a further state. IMAGE_STATE_COUNT also sizes image_state_info.
enum ImageState : uint32_t
{
  IMAGE_STATE_INITIAL = 0,
  IMAGE_STATE_SHADER_READ = 1,
  IMAGE_STATE_RENDER_TARGET = 2,
  IMAGE_STATE_READ_ONLY_TARGET = 3,
  IMAGE_STATE_TRANSFER_SOURCE = 4,
  IMAGE_STATE_TRANSFER_DESTINATION = 5,
  IMAGE_STATE_SHADER_READ_WRITE = 6,
  IMAGE_STATE_COUNT = 7,
};

// One 64-bit word per distinct view of an image; compared as a whole.
struct ImageViewState
{
  using Word = uint64_t;
  // The fields cover all 64 bits without a gap (the last one takes bits 42 to 63), so comparing
  // wrapper compares every field. The zero default already describes a valid range: format index
  // 0, mip 0, layer 0, and one mip and one layer because counts are stored minus 1.
  union
  {
    Word wrapper = 0;
    BitFieldMember<Word, 0, 1> sampleStencilField;
    BitFieldMember<Word, 1, 1> isRenderTargetField;
    BitFieldMember<Word, 2, 1> isCubemapField;
    BitFieldMember<Word, 3, 1> isArrayField;
    // The low six bits are the format index and the seventh is the sRGB flag. Index 5 with sRGB is
    // stored as 5 + 64 = 69; getFormat() gets 5 back from 69 & 0x3F and the flag from 69 >> 6.
    BitFieldMember<Word, 4, 7> formatField;
    BitFieldMember<Word, 11, 4> mipMapBaseField;
    BitFieldMember<Word, 15, 4> mipMapCountField; // count minus 1
    BitFieldMember<Word, 19, 23> arrayBaseField;
    BitFieldMember<Word, 42, 22> arrayCountField; // count minus 1
  };

  bool sampleStencil() const { return sampleStencilField; }
  bool isRenderTarget() const { return isRenderTargetField; }
  bool isCubemap() const { return isCubemapField; }
  bool isArray() const { return isArrayField; }
  FormatStore getFormat() const
  {
    FormatStore f;
    f.setIndex(formatField & 0x3F);
    f.isSrgb = (formatField >> 6) & 1;
    return f;
  }
  uint32_t getMipBase() const { return (uint32_t)mipMapBaseField; }
  uint32_t getMipCount() const { return (uint32_t)mipMapCountField + 1; }
  uint32_t getArrayBase() const { return (uint32_t)arrayBaseField; }
  uint32_t getArrayCount() const { return (uint32_t)arrayCountField + 1; }

  void setSampleStencil(bool v) { sampleStencilField = v; }
  void setRenderTarget(bool v) { isRenderTargetField = v; }
  void setCubemap(bool v) { isCubemapField = v; }
  void setArray(bool v) { isArrayField = v; }
  // The index has to stay below 64, otherwise it would run into the sRGB bit.
  void setFormat(FormatStore f) { formatField = (Word)(f.index | (f.isSrgb << 6)); }
  void setMipBase(uint32_t v) { mipMapBaseField = v; }
  // Takes 1 to 16, since four bits hold the count minus 1: 16 mips are stored as 15. Zero has no
  // encoding.
  void setMipCount(uint32_t v) { mipMapCountField = (Word)v - 1; }
  void setArrayBase(uint32_t v) { arrayBaseField = v; }
  // As with mips, the count has to be at least 1; the six layers of a cube are stored as 5.
  void setArrayCount(uint32_t v) { arrayCountField = (Word)v - 1; }

  // The image type has to be passed in because the word records only the cubemap and array flags,
  // not whether the image is 1D, 2D or 3D.
  VkImageViewType getViewType(VkImageType type) const;
  // "ImageViewState{ sampleStencil = ..., arrayCount = ... }" with the counts as counts.
  String toString() const;
  bool operator==(const ImageViewState &o) const { return wrapper == o.wrapper; }
};

struct ImageDescription
{
  // Narrower than VkImageCreateInfo: the mip count has 8 bits and the layer count 16, so larger
  // values would be cut off on assignment.
  struct TrimmedCreateInfo
  {
    VkImageCreateFlags flags = 0;
    VkImageType imageType = VK_IMAGE_TYPE_2D;
    VkExtent3D extent = {1, 1, 1};
    uint8_t mipLevels = 1;
    uint16_t arrayLayers = 1;
    VkImageUsageFlags usage = 0;
  } createInfo;
  uint8_t memFlags = 0;
  FormatStore format;
  uint32_t initialState = IMAGE_STATE_INITIAL;

  // A mask to test against memFlags, not a bit number.
  static constexpr uint8_t MEM_DEDICATED = 4;
  void fillAllocationDesc(AllocationDesc &desc) const;
};

class Buffer;
class DeviceContextServices;

class Image : public Resource
{
public:
  static constexpr ResourceType ImplType = RESOURCE_IMAGE;

  struct StateLookupEntry
  {
    // Packed from the low end: 16 bits of access, 8 of colour layout, 8 of depth layout, 16 of
    // colour stages and 16 of depth stages. Only values that fit can be stored:
    // VK_ACCESS_MEMORY_WRITE_BIT and VK_PIPELINE_STAGE_ALL_COMMANDS_BIT are both bit 16 and do
    // not, nor do extension layouts, which are numbered from 1000000000 up.
    uint64_t data = 0;
    StateLookupEntry() = default;
    StateLookupEntry(uint32_t access, uint32_t colour_layout, uint32_t depth_layout, uint32_t colour_stages,
      uint32_t depth_stages);
    VkAccessFlags access() const { return data & 0xFFFF; }
    VkImageLayout colourLayout() const { return (VkImageLayout)((data >> 16) & 0xFF); }
    VkImageLayout depthLayout() const { return (VkImageLayout)((data >> 24) & 0xFF); }
    VkPipelineStageFlags colourStages() const { return (data >> 32) & 0xFFFF; }
    VkPipelineStageFlags depthStages() const { return (data >> 48) & 0xFFFF; }
  };
  struct ViewInfo
  {
    VkImageView view = VK_NULL_HANDLE;
    ImageViewState state;
  };

  Image(const ImageDescription &d, bool is_managed);

  VkImage getHandle() const { return (VkImage)handle; }
  const ImageDescription &getDesc() const { return desc; }
  FormatStore getFormat() const { return desc.format; }
  bool isSealed() const { return sealed; }
  void setSealed(bool v) { sealed = v; }
  VkImageType getType() const { return desc.createInfo.imageType; }
  uint32_t getMipLevels() const { return desc.createInfo.mipLevels; }
  uint32_t getArrayLayers() const { return desc.createInfo.arrayLayers; }
  VkExtent3D getBaseExtent() const { return desc.createInfo.extent; }

  // Per-subresource state bytes (executing side): bits 0-2 the current state, bits 3-5 the state the
  // current main command buffer started with.
  uint32_t stateIndex(uint32_t mip, uint32_t layer) const { return mip + layer * desc.createInfo.mipLevels; }
  // Mips of one layer lie next to each other: with 5 mips, mip 2 of layer 3 is entry 2 + 3 * 5 =
  // 17. A byte of 10 there means current state 2 (10 & 7) and start state 1 (10 >> 3). Neither
  // argument is range checked.
  ImageState getState(uint32_t mip, uint32_t layer) const { return (ImageState)(subresourceStates[stateIndex(mip, layer)] & 7); }
  ImageState getFrameStartState(uint32_t mip, uint32_t layer) const
  {
    return (ImageState)((subresourceStates[stateIndex(mip, layer)] >> 3) & 7);
  }
  void setState(uint32_t mip, uint32_t layer, ImageState state);
  void copyStateToFrameStartState(uint32_t mip, uint32_t layer);
  void unseal(const char *caller, uint32_t state);
  // What a sealing upload leaves: sealed, every subresource sampled (frame-start 0).
  void seal();

  void createVulkanObject();
  void destroyVulkanObject();
  MemoryRequirementInfo getMemoryReq() const;
  void bindMemory();
  void reuseHandle();
  void nonResidentCreation();
  bool isEvictable() const { return false; }
  void evict();
  void restoreFromSysCopy();
  void makeSysCopy();
  void shutdown();
  void cleanupReferences();
  uint32_t hostCopySize() const;
  Buffer *getHostCopyBuffer();
  // The array given to fillImage2BufferCopyData needs room for this many regions, or at least for
  // one per mip.
  static constexpr uint32_t MAX_COPY_REGIONS = 16;
  // One region per mip (at most 16) of the whole image, packed one after another in the buffer.
  uint32_t fillImage2BufferCopyData(VkBufferImageCopy *regions, Buffer *buffer) const;
  void doResidencyRestore(DeviceContextServices &ctx);

  ImageDescription desc;
  uint8_t sealed : 1 = 0;
  std::vector<ViewInfo> views;
  // Needs mipLevels * arrayLayers entries, since the last subresource has the index mipLevels *
  // arrayLayers - 1.
  std::vector<uint8_t> subresourceStates;
  Buffer *hostCopy = nullptr;
};

extern const Image::StateLookupEntry image_state_info[IMAGE_STATE_COUNT];
extern const VkAccessFlags render_target_access_mask[2]; // colour, depth

bool is_depth_format(FormatStore f);
// The stage masks come back through references because VkImageMemoryBarrier has no fields for
// them; vkCmdPipelineBarrier takes them as separate arguments.
VkImageMemoryBarrier make_image_barrier(VkImage image, FormatStore format, ImageState from, ImageState to, uint32_t mip_base,
  uint32_t mip_count, uint32_t array_base, uint32_t array_count, VkPipelineStageFlags &src_stages,
  VkPipelineStageFlags &dst_stages);

struct BufferDescription
{
  // The size of one discard block, not of the whole buffer; dataSize() returns this and
  // Buffer::getTotalSize() multiplies it by discardCount.
  uint32_t blockSize = 0;
  // Has no default, unlike its neighbours, so whoever fills the description has to choose it.
  DeviceMemoryClass memoryClass;
  uint32_t discardCount = 1;
  uint8_t forceDedicated : 1 = 0;
  uint8_t temporary : 1 = 0;

  uint32_t dataSize() const { return blockSize; }
  void fillAllocationDesc(AllocationDesc &desc) const;
};

class Buffer : public Resource
{
public:
  static constexpr ResourceType ImplType = RESOURCE_BUFFER;

  Buffer(const BufferDescription &d, bool is_managed = true);

  VkBuffer getHandle() const { return (VkBuffer)handle; }
  const BufferDescription &getDesc() const { return desc; }

  void createVulkanObject();
  void destroyVulkanObject();
  MemoryRequirementInfo getMemoryReq() const;
  void bindMemory();
  void reuseHandle();
  void nonResidentCreation();
  bool isEvictable() const { return false; }
  void evict();
  void restoreFromSysCopy();
  void makeSysCopy();
  void shutdown();

  static VkBufferUsageFlags getBufferUsage();
  uint32_t getCurrentDiscardOffset() const;
  // Plain pointer arithmetic from the mapping's start: the current discard offset is not added,
  // and the result means nothing unless hasMappedMemory() is true.
  uint8_t *getMappedOffset(VkDeviceSize offset) const { return mappedPointer + offset; }
  bool hasMappedMemory() const { return mappedPointer != nullptr; }
  // Memory without the HOST_COHERENT property needs a flush before the device sees host writes,
  // and an invalidate before the host reads device writes.
  void markNonCoherentRange(uint32_t offset, uint32_t size, bool flush);
  void reportToTQL(bool created);
  // One step of the discard ring at frame index `frame`: false when the next block may still be in flight
  // and the buffer has to be replaced.
  bool onDiscard(uint32_t frame);
  // Widened before the multiplication: three blocks of 2 GiB give 6 GiB, which would wrap to 2 GiB
  // in 32 bits.
  VkDeviceSize getTotalSize() const { return (VkDeviceSize)desc.blockSize * desc.discardCount; }

  BufferDescription desc;
  uint32_t currentDiscardIndex = 0;
  std::vector<VkBufferView> views;
  std::vector<uint32_t> blockReleaseFrames;
  // Per block: the id of the work that was being recorded when the block was left (0: never used).
  std::vector<uint32_t> blockWorkMarks;
  VkDeviceSize bufOffset = 0;
  uint8_t *mappedPointer = nullptr;
  VkDeviceSize nonCoherentOffset = 0;
  VkDeviceMemory nonCoherentMemory = VK_NULL_HANDLE;
};

// A buffer of the engine's buffer interface as geometry needs it: its current driver buffer and its
// creation flags. Stands for the engine's buffer object until generic buffers exist.
struct GeometryBufferRef
{
  Buffer *buffer = nullptr;
  uint32_t cflags = 0; // 0x20: 32-bit indices
};

struct RaytraceGeometryDescription
{
  enum Type : uint32_t
  {
    TRIANGLES = 0,
    AABBS = 1,
  };
  // Selects the member of data that may be read. The two members overlap, so type and data have to
  // be changed together.
  uint32_t type = TRIANGLES;
  struct Triangles
  {
    GeometryBufferRef vertexBuffer, indexBuffer;
    uint32_t vertexCount, vertexStride, vertexOffset, vertexFormat, indexCount, indexOffset, flags;
  };
  struct Aabbs
  {
    GeometryBufferRef buffer;
    uint32_t count, stride, offset, flags;
  };
  // The empty initialiser sets up the first member, triangles, with null buffers and zeroed
  // numbers, which matches the default type. It is also required: GeometryBufferRef has default
  // initialisers, so the union has no usable default constructor.
  union
  {
    Triangles triangles;
    Aabbs aabbs;
  } data = {};
};

// Build flags of an acceleration structure as the driver interface passes them (the low five bits are
// VkBuildAccelerationStructureFlagsNV).
using RaytraceBuildFlags = uint32_t;

VkFormat VSDTToVulkanFormat(uint32_t code);
// VkGeometryNV carries its triangle and box structures side by side, whereas the description
// overlaps them, so only the one named by type can be read as a source.
VkGeometryNV RaytraceGeometryDescriptionToVkGeometryNV(const RaytraceGeometryDescription &desc);

struct RaytraceASDescription
{
  // Copying the description copies just this pointer, so the array of count entries has to outlive
  // every use made through a copy.
  const RaytraceGeometryDescription *geometry = nullptr; // null for a top-level structure
  uint32_t count = 0;
  uint32_t flags = 0;
  void fillAllocationDesc(AllocationDesc &desc) const;
};

class RaytraceAccelerationStructure : public Resource
{
public:
  static constexpr ResourceType ImplType = RESOURCE_ACCELERATION_STRUCTURE;

  explicit RaytraceAccelerationStructure(const RaytraceASDescription &d, bool is_managed = true);

  VkAccelerationStructureNV getHandle() const { return (VkAccelerationStructureNV)handle; }

  void createVulkanObject();
  void destroyVulkanObject();
  MemoryRequirementInfo getMemoryReq() const;
  void bindMemory();
  void reuseHandle();
  void nonResidentCreation();
  bool isEvictable() const { return false; }
  void evict();
  void restoreFromSysCopy();
  void makeSysCopy();
  void shutdown() {}

  RaytraceASDescription desc;
  // Separate from the base's handle, which holds the VkAccelerationStructureNV object itself.
  uint64_t deviceHandle = 0;
};

// Creation and destruction of a managed resource, in the fixed order of the class members.
template <class T>
struct ResourceAlgorithm
{
  // Only a reference: the resource has to outlive this helper. T has to be the concrete class, as
  // the lifecycle members do not exist on Resource.
  T &res;
  explicit ResourceAlgorithm(T &r);
  void allocVulkanResource();
  void freeVulkanResource();
};

// These overloads need distinct handle types, which the Vulkan headers give on 64-bit targets,
// where handles are pointers to different structs.
MemoryRequirementInfo get_memory_requirements(VkBuffer buf);
MemoryRequirementInfo get_memory_requirements(VkImage img);
MemoryRequirementInfo get_memory_requirements(VkAccelerationStructureNV as);
// Has its own name because it takes the same argument type as the overload above; a build needs
// scratch memory besides the memory that holds the structure.
MemoryRequirementInfo get_scratch_memory_requirements(VkAccelerationStructureNV as);
} // namespace drv3d_vulkan
