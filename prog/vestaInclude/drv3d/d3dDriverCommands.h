#pragma once
// Codes of d3d::driver_command beside the timestamp ones of timestampDriver.h; every other code returns
// 0 and does nothing.
#include <drv3d/timestampDriver.h>

namespace d3d
{
enum
{
  DRV3D_COMMAND_ACQUIRE_OWNERSHIP = 11, // the driver lock (recursive)
  DRV3D_COMMAND_RELEASE_OWNERSHIP = 12,
  DRV3D_COMMAND_SET_PIPELINE_COMPILATION_TIME_BUDGET = 25, // p1: microseconds as the pointer value
  DRV3D_COMMAND_FLUSH_STATES = 31,
  DRV3D_COMMAND_FLUSH_DRAWS = 32,
  DRV3D_COMMAND_GET_VENDOR = 34,
  DRV3D_COMMAND_GET_RENDER_WINDOW_SIZE = 35,  // p1, p2: int* width, height
  DRV3D_COMMAND_WRAP_EXTERNAL_IMAGE = 39,     // p1: D3dExternalImage*, p2: BaseTexture** out
  DRV3D_COMMAND_SET_VS_DEBUG_INFO = 43,       // p1: int* shader id, p2: name
  DRV3D_COMMAND_SET_PS_DEBUG_INFO = 44,
  DRV3D_COMMAND_SET_CS_DEFAULT_PARAMS = 45,   // p1: three ints (zeros when null)
  DRV3D_COMMAND_SEQUENTIAL_TARGETS_BEGIN = 46, // p1: first slot as the pointer value, p2: int* set to 1
  DRV3D_COMMAND_SEQUENTIAL_TARGETS_END = 47,   // p1: null ends the pass afterwards
  DRV3D_COMMAND_GET_PIPELINE_CACHE_UUID = 48,  // p1: 16 bytes out
  DRV3D_COMMAND_PLACE_AFTERMATH_MARKER = 55,   // p1: text
  DRV3D_COMMAND_GET_FRAMERATE_LIMITING_FACTOR = 64,
  DRV3D_COMMAND_LOAD_PIPELINE_CACHE = 65,      // p1: path
  DRV3D_COMMAND_DEBUG_MESSAGE = 72,            // p1: text, p2: length, p3: severity (pointer values)
  DRV3D_COMMAND_GET_GPU_MEMORY = 76,           // p1: int* available, p2: int* used; returns the total in KB
  DRV3D_COMMAND_GET_INSTANCE = 78,             // p1: uint64_t* out
  DRV3D_COMMAND_GET_PHYSICAL_DEVICE = 79,
  DRV3D_COMMAND_GET_QUEUE_FAMILY_INDEX = 80,   // p1: int* out
  DRV3D_COMMAND_GET_QUEUE_INDEX = 81,
  DRV3D_COMMAND_PRESENT_UNDER_LOCK = 82,
};
} // namespace d3d
