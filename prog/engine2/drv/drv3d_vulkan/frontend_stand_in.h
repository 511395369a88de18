#pragma once
// Stand-in for the pieces of the driver interface's front end that are not built yet (texture quality
// control): the smallest form each caller relies on, until the real pieces land
// here and replace this layer.
#include <osApiWrappers/critSec.h>
#include <atomic>
#include <stdint.h>
#include <string.h>
#include <vector>

class DataBlock;

namespace drv3d_vulkan
{
class BaseTex;

// The texture quality control's record in every driver texture, and its process-wide tables: the
// smallest form the texture object and the binding calls rely on, until the quality control lands.
constexpr uint32_t LFU_IS_LOADING = 0x3FFFFFFF;
class TexQualityAndUsageControl
{
public:
  // Combined with the stored id so that a zeroed record decodes as broken (below -1).
  static constexpr uint32_t TEX_ID_GUARD = 0xA5C3E1F0u;

  std::atomic<uint32_t> lastFrameUsed{0};
  int8_t reqQL : 4;
  int8_t curQL : 4;
  int8_t stubIdx = -1;
  uint8_t lqSkipLevels = 0;
  uint32_t qlDataSzKB[3] = {};
  struct QlDesc
  {
    uint16_t w = 0, h = 0, d = 0, l = 0;
  } qlDesc[2];
  uint32_t texId = TEX_ID_GUARD ^ 0xFFFFFFFFu;

  TexQualityAndUsageControl() : reqQL(1), curQL(1) {}
  TexQualityAndUsageControl &operator=(const TexQualityAndUsageControl &o)
  {
    lastFrameUsed.store(o.lastFrameUsed.load());
    reqQL = o.reqQL;
    curQL = o.curQL;
    stubIdx = o.stubIdx;
    lqSkipLevels = o.lqSkipLevels;
    memcpy(qlDataSzKB, o.qlDataSzKB, sizeof(qlDataSzKB));
    memcpy(qlDesc, o.qlDesc, sizeof(qlDesc));
    texId = o.texId;
    return *this;
  }
  int getTexId() const { return (int)(texId ^ TEX_ID_GUARD); }
  void setTexId(int id) { texId = (uint32_t)id ^ TEX_ID_GUARD; }
  // Records a use in that frame; a texture in stub state with a managed id asks to be loaded.
  void updateFrameUsed(uint32_t frame);
  // Queues the id for the load-on-use callback unless it waits already.
  static void requestLoad(int id);

  // Stub textures: slot 0 2D, 1 cube, 2 volume, 3 array.
  static inline std::vector<BaseTex *> texStub;
  static inline std::vector<int> reqLD;
  static inline WinCritSec reqLDLock{"reqLD"};
  // texStreaming/driverReserveKB as start-up wrote it back.
  static inline int reserveKB = 0;
  static BaseTex *stubAt(int idx) { return idx >= 0 && (size_t)idx < texStub.size() ? texStub[idx] : nullptr; }
  static void initTexStubs();
  static void termTexStubs();
  template <class F>
  static void forEachStub(F &&f)
  {
    for (BaseTex *t : texStub)
      if (t)
        f(t);
  }
};

namespace tql
{
// Called before the driver is released; does nothing unless the texture system sets it.
extern void (*unload_on_drv_shutdown)();
// Called when a texture releases its image.
extern void (*on_tex_released)(BaseTex *tex);
// Loads textures used while in stub state; unset unless a streaming client sets it.
extern void (*load_tex_on_usage)(const int *ids, int count);
// When set, d3d::set_tex refreshes the usage frame of every bound texture.
extern bool streaming_enabled;
} // namespace tql

} // namespace drv3d_vulkan

