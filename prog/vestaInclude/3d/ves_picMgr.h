#pragma once
// Pictures by name for the GUI: a plain texture ("name") or a picture of an atlas ("atlas#pic"), each
// resolved to a picture id, the managed texture that holds its pixels and its texture coordinates.
// Every id handed out carries one reference, given back with free_picture.
#include <math/ipoint2.h>
#include <math/point2.h>

#include <stdint.h>

class DataBlock;
class BaseTexture;
class String;

// Draws pictures named "render...render" (DataBlock text before ".render" whose "render" block describes
// the picture) straight into their dynamic atlas. Every factory object links itself into the list headed
// by tail while it exists; the picture manager registers the listed ones at init.
class PictureRenderFactory
{
public:
  virtual void onRegister() {}
  virtual void onUnregister() {}
  virtual void prepareToRelease() {}
  // Accepts a description and gives the picture's size in pixels; runs on the loading thread.
  virtual bool matchPic(const DataBlock &blk, int &w, int &h) = 0;
  // Draws into tex at (x, y), w x h, on the main thread under the driver lock; false: retried later.
  virtual bool renderPic(BaseTexture *tex, int x, int y, int w, int h, const DataBlock &blk, int pic) = 0;
  // The last caller's reference of a picture went away.
  virtual void discard(int /*pic*/) {}
  virtual void updatePerFrame() {}

  PictureRenderFactory();
  PictureRenderFactory(const PictureRenderFactory &) = delete;
  PictureRenderFactory &operator=(const PictureRenderFactory &) = delete;

  static PictureRenderFactory *tail;
  PictureRenderFactory *next = nullptr;

protected:
  ~PictureRenderFactory(); // leaves the list
};

namespace PictureManager
{
// Main thread only; registering twice or unregistering an unknown factory changes nothing.
void register_pic_render_factory(PictureRenderFactory *f);
void unregister_pic_render_factory(PictureRenderFactory *f);

struct PicDesc
{
  int pic = -1, tex = -1;
  Point2 lt = Point2(0, 0), rb = Point2(1, 1);
};

// (pic, tex, lt, rb, size, arg); pic and tex -1 and null pointers when the load failed.
using async_load_done_cb_t = void (*)(int pic, int tex, const Point2 *lt, const Point2 *rb, const Point2 *size, void *arg);

// Settings (all optional): "asyncLoadJobMgr":i, "createAsyncLoadJobMgr":b, "debugAsyncSleep":i,
// "fatalOnPicLoadFailed":b (default true), "searchBlkBeforeTaBin":b, "dynAtlasLazyAllocDef":b,
// "stubPixelColor":c. A second call without release changes nothing.
void init(const DataBlock *params);
bool is_inited();
void release();
void prepare_to_release(bool final);
void before_d3d_reset();
void after_d3d_reset();
void per_frame_update();

// True when the answer is final. False with a callback means the answer comes through it later (pic -1,
// tex the one-pixel stub the caller now holds a reference on); false without one means failure.
bool get_picture_ex(const char *name, int &pic, int &tex, Point2 *lt = nullptr, Point2 *rb = nullptr, Point2 *size = nullptr,
  async_load_done_cb_t cb = nullptr, void *arg = nullptr);
void get_picture(const char *name, PicDesc &desc);
int add_picture(BaseTexture *tex, const char *name, bool add_ref);
void add_ref_picture(int pic);
void free_picture(int pic);
void discard_unused_picture();

int get_picture_data(int pic, Point2 &lt, Point2 &rb);
bool get_picture_size(int pic, Point2 &tex_size, Point2 &pic_size);
Point2 get_picture_pix_size(int pic);
bool is_picture_in_dynamic_atlas(const char *name, bool *premul = nullptr);
bool is_name_url_like(const char *name);
bool load_tex_atlas_data(const char *name, DataBlock &desc, String &tex_name);

// The atlas key of "atlas#pic": FNV-1 of the normalised atlas part (case kept), '#', and the normalised,
// lower-cased picture part without its "@@hs"-style suffix. Never 0 (0 marks a free atlas item).
uint32_t pic_key(const char *atlas, const char *pic);
uint32_t fnv1_hash(const char *s);
// Sizes of a dynamic atlas description ("tex" block) for a screen screen_h pixels high.
void get_effective_dyn_atlas_sizes(const DataBlock &tex, IPoint2 &size, IPoint2 &max_pic_sz, const char *name, int screen_h);
// Load jobs queued or running.
int jobs_in_flight();
} // namespace PictureManager
