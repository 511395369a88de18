#pragma once
// Texture streaming control: the usage record of every driver texture, the stub textures shown until a
// texture's data is loaded, the texture memory quota, the low-quality limits, the mip bias groups of
// texture packs and the hooks a streaming client replaces.
#include <osApiWrappers/critSec.h>
#include <atomic>
#include <stdint.h>
#include <string.h>
#include <vector>

class BaseTexture;
class DataBlock;
struct SDRex;

namespace drv3d_vulkan
{
class BaseTex;

// lastFrameUsed of a texture whose data is being loaded: uses leave it alone.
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

  // Stub textures: slot 0 2D, 1 cube, 2 volume, 3 array, slot k + 3 the stub configured with idx k.
  static inline std::vector<BaseTexture *> texStub;
  // Managed ids used while in stub state, handed to tql::load_tex_on_usage at the frame's end.
  static inline std::vector<int> reqLD;
  static inline WinCritSec reqLDLock{"reqLD"};
  static BaseTexture *stubAt(int idx) { return idx >= 0 && (size_t)idx < texStub.size() ? texStub[idx] : nullptr; }

  // Reads the "texStreaming" settings: stubs, quota, low-quality limits, bias groups. Starts from empty tables.
  static void initTexStubs();
  // The same from a given block, measuring the GPU memory as gpu_mem_kb (tests and the driver share it).
  static void initTexStubs(const DataBlock &tex_streaming, unsigned gpu_mem_kb);
  // Destroys each distinct stub once and empties the tables.
  static void termTexStubs();
  // The per-frame step: hands the waiting load requests and the frame-end hook to the main thread.
  static void onFrameFinished();
  template <class F>
  static void forEachStub(F &&f)
  {
    for (BaseTexture *t : texStub)
      if (t)
        f(t);
  }
};

namespace tql
{
// Mip bias of group g for quality q (0 HQ, 1 MQ, 2 LQ) at (g - 1) * 3 + q; group 1 is the global setting.
extern std::vector<int> mip_bias_gr;
// Pattern of group g at g - 2; null when it did not compile.
extern std::vector<SDRex *> mip_bias_gr_re;
extern int mem_quota_kb;
// The byte size a texture's low-quality levels may take.
extern uint32_t lq_tex_max_size;
// Low-quality data never goes below the split base quality, for any texture or for difference textures.
extern bool lq_not_more_than_split_bq, lq_not_more_than_split_bq_difftex;
// When set, d3d::set_tex refreshes the usage frame of every bound texture.
extern bool streaming_enabled;

// Set by a streaming client; null otherwise.
extern void (*load_tex_on_usage)(const int *ids, int count);
extern void (*on_frame_finished)();
// Notifications and requests; each defaults to the skip_ function below.
extern void (*on_tex_created)(BaseTex *tex);
extern void (*on_tex_released)(BaseTex *tex);
// GPU buffer memory grew (created) or shrank by the signed size in KB.
extern void (*on_buf_changed)(bool created, int size_kb);
extern void (*unload_tex_to_reserve)(int reserve_kb, bool force);
extern void (*unload_tex_to_reserve_sys_mem)(int reserve_kb, bool force);
extern void (*unload_on_drv_shutdown)();

void skip_on_tex_created(BaseTex *tex);
void skip_on_tex_released(BaseTex *tex);
void skip_on_buf_changed(bool created, int size_kb);
void skip_unload_tex_to_reserve(int reserve_kb, bool force);
void skip_unload_tex_to_reserve_sys_mem(int reserve_kb, bool force);
void skip_unload_on_drv_shutdown();

// The first bias group whose pattern matches the pack name (group = block position + 2); 1 when none does.
int get_mip_bias_group_for_pack(const char *pack_name);
} // namespace tql

// Converts BC7 texture data of the given level count (levels stored one after another, each at least one
// block) in place to DXT5.
void convert_bc7_to_dxt5(unsigned char *data, int width, int height, int levels);
} // namespace drv3d_vulkan
