#pragma once
// What the frame slots ask of the pipeline manager and the descriptor-set caches of its pipelines. The
// manager implements it; until it exists a frame slot runs without one.
#include "vulkan_api.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class Device;

// How descriptor sets are kept between frames: 0 and 1 reuse cached sets (0 drops the sets of destroyed
// resources, 1 empties the caches at frame start), 2 and 3 write fresh sets (3 updates them in place).
using DescriptorSetMode = uint32_t;

enum DescriptorHandleKind : uint32_t
{
  DESCRIPTOR_IMAGE_VIEW = 0,
  DESCRIPTOR_BUFFER_VIEW = 1,
  DESCRIPTOR_BUFFER = 2,
  DESCRIPTOR_ACCELERATION_STRUCTURE = 3,
};

enum PipelineKindBits : uint32_t
{
  PIPELINES_COMPUTE = 1,
  PIPELINES_GRAPHICS = 2, // both of its stage caches
  PIPELINES_RAYTRACE = 4,
  PIPELINES_ALL = 7,
};

class PipelineManagerServices
{
public:
  virtual ~PipelineManagerServices() = default;
  // Destroys the pipelines queued for removal that no frame in flight can use any more.
  virtual void processRemovals(Device &device) = 0;
  // Drops, from the caches of the given pipeline kinds, every set whose recorded state refers to the
  // handle in a binding its shader declares; a dropped set goes back to its pool's free list.
  virtual void dropDescriptorSetsReferring(DescriptorHandleKind kind, uint64_t handle, uint32_t pipeline_kinds) = 0;
  // Returns every cached set of every pipeline to its pool and empties the caches.
  virtual void resetDescriptorSetCaches() = 0;
};
} // namespace drv3d_vulkan
