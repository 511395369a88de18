#pragma once
// The d3d calls that are not about drawing: identity and capabilities, rendering switches, debug
// events, surveys and predicates, event queries, format support, screen capture, device reset, window
// destruction and resource-count reservation.
#include <stdint.h>

struct Driver3dDesc;
class String;
template <class T>
class DynTab;
struct D3dEventQuery;

// Argument of driver command 39: a Vulkan image made elsewhere, wrapped as a texture.
struct D3dExternalImage
{
  const uint64_t *image; // the VkImage handle
  const char *name;
  uint32_t cflg;
  int width, height;
  uint32_t barrier;
};

// Set to ask for a device reset; d3d::device_lost reports it and d3d::reset_device clears it.
extern bool vesta_d3d_force_driver_mode_reset;

namespace d3d
{
bool is_inited();
void prepare_for_destroy();
void discard_managed_textures();
const char *get_driver_name();
// 'VULK', 'V' in the lowest byte.
uint32_t get_driver_code();
const char *get_device_name();
void *get_device();
const Driver3dDesc &get_driver_desc();
bool device_lost(bool *can_reset_now);
bool reset_device();
// Accepts the driver's own window (a pointer to its handle) or, without one, null.
void window_destroyed(void *hwnd);
void get_screen_size(int &w, int &h);
float get_screen_aspect_ratio();
void change_screen_aspect_ratio(float ar);
void get_video_modes_list(DynTab<String> &list);

bool setantialias(int aa_type);
int getantialias();
bool set_alpha_to_coverage(bool enable);
bool setgamma(float power);
bool isVcolRgba();
bool setwire(bool in);
bool set_depth_bounds(float zmin, float zmax);
bool supports_depth_bounds();
bool get_vsync_enabled();
bool enable_vsync(bool enable);
bool sRGB_is_on();
bool set_sRGB_on(bool on);
bool set_srgb_backbuffer_write(bool on);
void resource_barrier(const void *desc);
uint64_t insert_fence(int queue);
void insert_wait_on_fence(uint64_t &fence, int queue);

bool begin_survey(int name);
void end_survey(int name);
int create_predicate();
void free_predicate(int name);
bool begin_conditional_render(int name);
bool end_conditional_render(int name);

D3dEventQuery *create_event_query();
void release_event_query(D3dEventQuery *query);
bool issue_event_query(D3dEventQuery *query);
bool get_event_query_status(D3dEventQuery *query, bool force_flush);

bool check_texformat(int cflg);
bool check_cubetexformat(int cflg);
bool check_voltexformat(int cflg);
bool issame_texformat(int cflg1, int cflg2);
bool issame_cubetexformat(int cflg1, int cflg2);
bool issame_voltexformat(int cflg1, int cflg2);
enum : unsigned
{
  USAGE_TEXTURE = 0x01,
  USAGE_DEPTH = 0x02,
  USAGE_RTARGET = 0x04,
  USAGE_FILTER = 0x10,
  USAGE_BLEND = 0x20,
  USAGE_VERTEXTEXTURE = 0x40,
};
unsigned get_texformat_usage(int cflg, int restype);

// The swapchain image as the GPU has it (format 0: the swapchain's own); valid until
// end_fast_capture_screen.
void *fast_capture_screen(int &w, int &h, int &stride_bytes, int &format);
void end_fast_capture_screen();
// A copy owned by the driver until release_capture_buffer.
void *capture_screen(int &w, int &h, int &stride_bytes);
void release_capture_buffer();

void reserve_res_entries(bool strict, int max_tex, int max_vs, int max_ps, int max_vdecl, int max_vb, int max_ib, int max_stblk);
void get_cur_used_res_entries(int &max_tex, int &max_vs, int &max_ps, int &max_vdecl, int &max_vb, int &max_ib, int &max_stblk);
void get_max_used_res_entries(int &max_tex, int &max_vs, int &max_ps, int &max_vdecl, int &max_vb, int &max_ib, int &max_stblk);
} // namespace d3d
