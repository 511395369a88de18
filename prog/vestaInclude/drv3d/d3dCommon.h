#pragma once
// What every 3D driver shares: the GPU vendor table and identification, GPU memory sizes, the
// conversion of Direct3D-style format codes (as DEZo headers store them), the screen resolution from
// the settings, a CPU/GPU frame-time blend and the do-nothing low-latency interface.
#include <stdint.h>

class String;
struct VestaDateTime;

enum
{
  D3D_VENDOR_NONE = 0,
  D3D_VENDOR_MESA = 1,
  D3D_VENDOR_IMGTEC = 2,
  D3D_VENDOR_ATI = 3,
  D3D_VENDOR_NVIDIA = 4,
  D3D_VENDOR_INTEL = 5,
  D3D_VENDOR_APPLE = 6,
  D3D_VENDOR_SHIM_DRIVER = 7,
  D3D_VENDOR_ARM = 8,
  D3D_VENDOR_QCOMM = 9,
  D3D_VENDOR_COUNT = 10,
};

// Vendor code (an index of the table above) to name and PCI vendor id.
const char *d3d_get_vendor_name(int vendor);
int d3d_get_vendor_id(int vendor);

namespace d3d
{
// The vendor code of the running driver (0 before the driver is initialised); the first successful call
// caches the answer. Every out argument may be null.
int guess_gpu_vendor(String *out_gpu_desc = nullptr, uint32_t *out_drv_ver = nullptr, VestaDateTime *out_drv_date = nullptr,
  String *out_drv_lib = nullptr);
// Total and free device memory in KB; 0 before the driver is initialised.
unsigned get_dedicated_gpu_memory_size_kb();
unsigned get_free_dedicated_gpu_memory_size_kb();
void get_video_vendor_str(String &out_str);
int get_gpu_freq(String &out_freq);
int get_gpu_temperature();
// -1: unknown.
float get_display_scale();
} // namespace d3d

// Blends the CPU and GPU frame times into one frame time; see select_best_dt in drvDecl.cpp.
void select_best_dt(float cpu_dt, float gpu_dt, float &result_dt, bool &used);

// What d3dformat_to_texfmt gives for a code it does not know: no texture format word has these bits.
constexpr unsigned D3DFORMAT_UNKNOWN_TEXFMT = 0xFFFFFFFFu;
// A Direct3D 9 format code or a four-character code ('DXT1' is the little-endian word of its letters)
// to the engine's texture format word; D3DFORMAT_UNKNOWN_TEXFMT (reported) for any other code.
unsigned d3dformat_to_texfmt(unsigned d3d_format);

// Width and height from video/testResolution, else video/resolution ("W x H", ":R" marks a high-density
// screen), else the defaults (used_defaults set). The result is whether the size is positive and within
// video/max_resolution (default "8192 x 8192"); a larger size is lowered to it.
bool get_settings_resolution(int &width, int &height, bool &is_retina, int def_width, int def_height, bool &used_defaults);
// video/monitor, else directx/displayName, else null.
const char *get_monitor_name_from_settings();

namespace nv_low_latency
{
enum class LatencyMarkerType : int
{
  SIMULATION_START,
  SIMULATION_END,
  RENDERSUBMIT_START,
  RENDERSUBMIT_END,
  PRESENT_START,
  PRESENT_END,
  INPUT_SAMPLE,
  TRIGGER_FLASH,
};
enum class LatencyMode : int
{
  OFF,
  ON,
  BOOST,
};
struct LatencyData
{
  struct Stat
  {
    float min, max, avg;
  };
  uint32_t frameCount = 0;
  Stat gameToRenderMs, renderPresentMs, driverEndMs, osRenderQueueMs, gpuRenderMs, gameToGpuMs, presentToDisplayMs,
    inputToDisplayMs, simStartToPresentMs, simulationMs, renderSubmitMs, driverMs, osRenderQueueMs2, gpuFrameMs, gpuActiveMs;
};
bool init(void *window);
void close();
bool is_available();
void set_sleep_mode(LatencyMode mode, float min_interval_ms);
void sleep();
void start_frame(uint32_t frame_id);
void start_render();
void trigger_flash(uint32_t frame_id);
void set_marker(uint32_t frame_id, LatencyMarkerType type);
uint32_t get_current_render_frame();
LatencyMode get_sleep_mode();
int get_from_blk();
LatencyData get_last_statistics();
LatencyData get_new_statistics(uint32_t frame_id);
LatencyData get_statistics_since(uint32_t frame_id, uint32_t max_count);
struct ScopedLatencyMarker
{
  ScopedLatencyMarker(uint32_t, LatencyMarkerType, LatencyMarkerType) {}
  ~ScopedLatencyMarker() {}
};
} // namespace nv_low_latency
