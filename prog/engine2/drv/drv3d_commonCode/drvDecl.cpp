// Vendor names, the screen resolution from the settings, the frame-time blend and the low-latency
// interface that this platform does not have.
#include <drv3d/d3dCommon.h>

#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <baseUtil/vestaString.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{
struct VendorEntry
{
  const char *name;
  int pciId;
};
constexpr VendorEntry vendor_table[D3D_VENDOR_COUNT] = {{"Unknown", 0}, {"Mesa", 1}, {"ImgTec", 2}, {"ATI", 0x1002},
  {"NVIDIA", 0x10DE}, {"Intel", 0x8086}, {"Apple", 0x05AC}, {"Shim driver", 3}, {"ARM", 0x13B5}, {"Qualcomm", 0x5143}};

bool vendor_in_range(int vendor)
{
  if (vendor >= 0 && vendor < D3D_VENDOR_COUNT)
    return true;
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "vendor >= 0 && vendor < vendor_names.count()", nullptr))
    VES_DEBUG_BREAK();
  return false;
}

const DataBlock &settings_sub_block(const char *name)
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *b = settings ? settings->getBlockByName(settings->getNameId(name)) : nullptr;
  return b ? *b : DataBlock::emptyBlock;
}

// "W x H" and its variants: at most 31 characters, split at blanks and 'x'; exactly two numbers.
bool split_resolution(const char *text, int &w, int &h)
{
  char buf[32];
  strncpy(buf, text, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  const char *tokens[3] = {};
  int n = 0;
  char *save = nullptr;
  for (char *t = strtok_r(buf, " x", &save); t && n < 3; t = strtok_r(nullptr, " x", &save))
    tokens[n++] = t;
  if (n != 2)
    return false;
  w = atoi(tokens[0]);
  h = atoi(tokens[1]);
  return true;
}
} // namespace

const char *d3d_get_vendor_name(int vendor) { return vendor_in_range(vendor) ? vendor_table[vendor].name : vendor_table[0].name; }
int d3d_get_vendor_id(int vendor) { return vendor_in_range(vendor) ? vendor_table[vendor].pciId : 0; }

void d3d::get_video_vendor_str(String &) {}
int d3d::get_gpu_freq(String &) { return 0; }
int d3d::get_gpu_temperature() { return 0; }
float d3d::get_display_scale() { return -1.f; }

bool get_settings_resolution(int &width, int &height, bool &is_retina, int def_width, int def_height, bool &used_defaults)
{
  const DataBlock &video = settings_sub_block("video");
  const char *text = video.getStr("testResolution", video.getStr("resolution", nullptr));
  if (text && split_resolution(text, width, height))
  {
    is_retina = strstr(text, ":R") != nullptr;
    used_defaults = false;
  }
  else
  {
    width = def_width;
    height = def_height;
    used_defaults = true;
  }
  int maxW = 0, maxH = 0;
  if (!split_resolution(video.getStr("max_resolution", "8192 x 8192"), maxW, maxH))
    return width >= 1 && height > 0;
  const bool fits = width >= 1 && height > 0 && width <= maxW && height <= maxH;
  if (width > maxW)
    width = maxW;
  if (height > maxH)
    height = maxH;
  return fits;
}

const char *get_monitor_name_from_settings()
{
  if (const char *m = settings_sub_block("video").getStr("monitor", nullptr))
    return m;
  return settings_sub_block("directx").getStr("displayName", nullptr);
}

void select_best_dt(float cpu_dt, float gpu_dt, float &result_dt, bool &used)
{
  static bool started = false;
  static float avgCpu = 0.f, avgGpu = 0.f, prev = 0.f;
  if (!started)
  {
    avgCpu = cpu_dt;
    avgGpu = gpu_dt;
    prev = cpu_dt;
    started = true;
  }
  avgCpu = avgCpu * 0.99f + cpu_dt * 0.00999999f;
  avgGpu = avgGpu * 0.99f + gpu_dt * 0.00999999f;
  float r = cpu_dt;
  const bool close = fabsf(avgCpu) <= 4e-19f || fabsf(avgGpu - avgCpu) / avgCpu < 0.2f;
  if (close && gpu_dt < 1.f / 59.f)
  {
    const float eps = 1.f / 8388608.f;
    const float wc = 1.f / ((cpu_dt - prev) * (cpu_dt - prev) + eps);
    const float wg = 1.f / ((gpu_dt - prev) * (gpu_dt - prev) + eps);
    r = (cpu_dt * wc + gpu_dt * wg) / (wc + wg);
  }
  result_dt = r;
  used = true;
  prev = r;
}

namespace nv_low_latency
{
namespace
{
LatencyData empty_statistics()
{
  LatencyData d;
  LatencyData::Stat *s = &d.gameToRenderMs;
  for (int i = 0; i < 15; ++i)
    s[i] = {INFINITY, -INFINITY, 0.f};
  return d;
}
} // namespace
bool init(void *) { return false; }
void close() {}
bool is_available() { return false; }
void set_sleep_mode(LatencyMode, float) {}
void sleep() {}
void start_frame(uint32_t) {}
void start_render() {}
void trigger_flash(uint32_t) {}
void set_marker(uint32_t, LatencyMarkerType) {}
uint32_t get_current_render_frame() { return 0; }
LatencyMode get_sleep_mode() { return LatencyMode::OFF; }
int get_from_blk() { return 0; }
LatencyData get_last_statistics() { return empty_statistics(); }
LatencyData get_new_statistics(uint32_t) { return empty_statistics(); }
LatencyData get_statistics_since(uint32_t, uint32_t) { return empty_statistics(); }
} // namespace nv_low_latency
