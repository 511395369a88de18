// Picture manager: names to records, reference counting, atlas descriptions and load jobs.
#include <3d/ves_dynAtlas.h>
#include <3d/ves_picMgr.h>

#include <3d/createTexFactory.h>
#include <3d/shaderVarsStub.h>
#include <3d/texMetaData.h>
#include <3d/texMgr.h>
#include <baseUtil/vestaString.h>
#include <drv3d/baseTexture.h>
#include <baseUtil/delayedAction.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/renderTarget.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/timestampDriver.h>
#include <math/color.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <ioSys/dataBlock.h>
#include <ioSys/fileIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace PictureManager
{
namespace
{
using Atlas = DynamicAtlasTexTemplate<true>;
using ItemData = Atlas::ItemData;

constexpr unsigned JOB_TAG = 0x4D434950; // 'PICM'
// readAtlasDesc compares the first four bytes of a .ta.bin file with this before it trusts the
// length that follows.
constexpr uint32_t TA_BIN_MAGIC = 0x2E415400;
constexpr uint32_t ZERO_KEY_SUBST = 0x811C9DC5; // what a key of 0 becomes: 0 marks a free item
// The item index has 14 bits in a picture id, so item counts are kept below this value.
constexpr int NO_ITEM = 0x3FFF;
// Lies above the item field and below the sign bit, so the ids of dynamic pictures stay positive
// and -1 can mean no picture.
constexpr int DYN_BIT = 0x40000000;

// One atlas with its description. Item i of the atlas and picNameId[i] belong together: the name
// is what a discarded item is loaded from again.
struct AtlasData
{
  Atlas atlas;
  DataBlock desc;
  std::vector<int> picNameId;
  std::string picSrcFolder;
  // Keys of pictures already reported missing, so each is logged once. While the set is not empty,
  // discard_unused_locked keeps the record.
  std::set<uint32_t> missingPics;
  bool isDynamic = false, premultiplyAlpha = true, lazyAlloc = false;
  // 0 to 2 select a pair of transparent strips by format; 3 means there are none and margins are
  // not cleared.
  int fmtIdx = 3;
  uint32_t texFmt = 0;
  IPoint2 maxAllowedPicSz = IPoint2(4096, 4096);
};

// One texture or atlas known by name; its slot in texRec is the low 16 bits of a picture id. Once
// set up, refCount holds one base reference for the record itself, plus those of callers and of
// jobs under way. A count of 1 therefore means that nobody uses it, and discard_unused_locked may
// remove it.
struct TexRec
{
  int texId = -1;
  int nameId = -1;
  // Set for textures given to add_picture; destroy_rec unregisters the texture of such a record.
  bool ownTex = false;
  std::atomic<int> refCount{-1}; // -1: never handed out
  AtlasData *ad = nullptr;
  Point2 size = Point2(0, 0);
  int pendRefCount = 0;     // references handed out before the texture existed
  bool loadTried = false;   // a load ran and found no texture

  void addRef();
  void delRef();
  bool initAtlas();
  bool reinitDynAtlas();
};

// Guards the names, records and atlases. addRef and render_pic_with_factory let go of it for a
// while, so their callers must hold it exactly once and must expect other threads to have changed
// records by the time they return.
std::recursive_mutex critSec;
bool inited = false;
int substOnePixelTexId = -1;
BaseTexture *substOnePixelTex = nullptr; // registered without a factory, so ours to destroy
int asyncLoadJobMgr = -1;
bool asyncLoadJobMgrOwned = false;
int debugAsyncSleepMs = -1;
bool doFatalOnPictureLoadFailed = true;
bool searchBlkBeforeTaBin = false;
bool dynAtlasLazyAllocDef = false;
BaseTexture *texTransp[6] = {};
// False while the manager shuts down: waiting render retries then delete themselves instead of
// drawing.
std::atomic<bool> loadAllowed{false};
std::atomic<int> numJobsInFlight{0}; // created and not reported
std::atomic<int> numJobsAlive{0};    // created and not finalised

std::vector<PictureRenderFactory *> picRenderFactory; // registered, in order

// Everything one drawing needs, held by value, so that a retry can outlive the job that asked for
// it.
struct PictureRenderContext
{
  PictureRenderFactory *prf = nullptr;
  BaseTexture *tex = nullptr;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  DataBlock blk;
  int pid = -1;
  int frameNo = 0; // frame of the last failed attempt
};
struct RenderAction;
// Set while a loader thread waits for the main thread to draw. The loader polls it, and null is
// the signal to go on.
std::atomic<RenderAction *> pending_render_action{nullptr};

// The index in names is the name id, and nameIds leads back. Ids stay valid until release clears
// both.
std::vector<std::string> names;
std::unordered_map<std::string, int> nameIds;
std::vector<TexRec *> texRec; // null: a free slot
std::vector<int> texRecFreeList;
std::unordered_map<int, int> nameId2texRecIdx;
// Textures that failed to load. get_picture_ex refuses these names without another attempt.
std::set<int> missingTexNameId;

int add_name(const std::string &s)
{
  auto it = nameIds.find(s);
  if (it != nameIds.end())
    return it->second;
  names.push_back(s);
  nameIds.emplace(s, (int)names.size() - 1);
  return (int)names.size() - 1;
}
// The pointer holds only until the next add_name, since growing the vector may move the strings.
const char *name_of(int id) { return id >= 0 && id < (int)names.size() ? names[id].c_str() : nullptr; }

std::string simplified(std::string s)
{
  // The C function works in place and may shorten the name, so the buffer gets its own terminator
  // first and is cut to the new length afterwards.
  s.push_back('\0');
  vd_simplify_fname_c(s.data());
  s.resize(strlen(s.c_str()));
  return s;
}

// The picture part without its "@@[hvs]s" suffix, normalised and lower-cased.
std::string pic_part_key(const char *pic)
{
  std::string p(pic);
  size_t at = p.find("@@");
  // Removes four characters, so "star@@hs.png" and "star.png" get the same key and share one atlas
  // item.
  if (at != std::string::npos && at + 4 <= p.size() && strchr("hvs", p[at + 2]) && p[at + 3] == 's')
    p.erase(at, 4);
  p = simplified(p);
  p.push_back('\0');
  vd_strlwr(p.data());
  p.pop_back();
  return p;
}

// 'h', 'v' or 's' from an "@@[hvs]s" suffix, 0 without one.
char inset_suffix(const char *name)
{
  const char *at = strstr(name, "@@");
  if (at && at[2] && strchr("hvs", at[2]) && at[3] == 's')
    return at[2];
  return 0;
}

TexRec *rec_at(int idx) { return idx >= 0 && idx < (int)texRec.size() ? texRec[idx] : nullptr; }

// The item of an atlas picture id (any state); tex_idx -1 for ids that name nothing.
ItemData *decodePicId(int pic, int &tex_idx, bool mark_used)
{
  tex_idx = -1;
  if (pic < 0)
    return nullptr;
  // The id 0x40030005 is record 5, item 3, with DYN_BIT set; a plain texture's id is just its
  // record index.
  int idx = pic & 0xFFFF;
  if (idx >= (int)texRec.size())
  {
    VES_ASSERTF(idx < (int)texRec.size(), "pid=%08X tex_idx=%d texRec.count()=%d", pic, idx, (int)texRec.size());
    return nullptr;
  }
  TexRec *tr = texRec[idx];
  if (!tr)
    return nullptr;
  // A plain texture has no item, so the caller gets null together with a valid tex_idx and has to
  // test both.
  if (!tr->ad)
  {
    tex_idx = idx;
    return nullptr;
  }
  ItemData *d = tr->ad->atlas.getItem((pic >> 16) & 0x3FFF);
  if (!d || d->key == 0)
    return nullptr;
  tex_idx = idx;
  // Marks the item as drawn in this frame, which protects it from eviction for the next three.
  if (mark_used)
    d->lastUsedFrame = vesta_frame_no;
  return d;
}

// ---- rendered pictures ----

bool is_render_pic_name(const char *name)
{
  // Both the prefix and the last extension must match; the description lies between them in the
  // name itself.
  const char *ext = strrchr(name, '.');
  return !strncmp(name, "render", 6) && ext && !strcmp(ext, ".render");
}

// Draws under the driver lock with the render targets kept; true when the factory succeeded.
bool draw_with_factory(PictureRenderContext &ctx)
{
  d3d::driver_command(d3d::DRV3D_COMMAND_ACQUIRE_OWNERSHIP, nullptr, nullptr, nullptr);
  Driver3dRenderTarget rt;
  // The factory may set its own targets, so the current ones are put back before the driver is
  // released.
  d3d_get_render_target(rt);
  const bool ok = ctx.prf->renderPic(ctx.tex, (int)ctx.x, (int)ctx.y, (int)ctx.w, (int)ctx.h, ctx.blk, ctx.pid);
  d3d_set_render_target(rt);
  d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_OWNERSHIP, nullptr, nullptr, nullptr);
  return ok;
}

// Whether the picture's item still holds it (not freed, evicted or waiting for a load); gives its name.
bool item_still_drawable(const PictureRenderContext &ctx, std::string &pic_name)
{
  std::lock_guard<std::recursive_mutex> lock(critSec);
  int idx;
  ItemData *d = decodePicId(ctx.pid, idx, false);
  TexRec *tr = rec_at(idx);
  const int itemIdx = (ctx.pid >> 16) & 0x3FFF;
  if (tr && tr->ad && itemIdx < (int)tr->ad->picNameId.size())
    if (const char *n = name_of(tr->ad->picNameId[itemIdx]))
      pic_name = n;
  return d && d->isDrawable();
}

// Owns the context: each path either deletes it or queues it again. A drawing that failed in frame
// 100 is tried again from frame 110, and until then the callback only passes itself on to a later
// call.
void retry_render_pic_with_factory_imm(void *arg)
{
  auto *ctx = (PictureRenderContext *)arg;
  if (!loadAllowed)
  {
    delete ctx;
    return;
  }
  if (int(vesta_frame_no) < ctx->frameNo + 10)
  {
    add_delayed_callback_buffered(&retry_render_pic_with_factory_imm, ctx);
    return;
  }
  std::string pn;
  // The item may have been evicted since the failure, and its place may now hold another picture,
  // so the drawing is given up.
  if (!item_still_drawable(*ctx, pn))
  {
    logwarn("PM: pic=%08X(%s) was discarded, render retry ceased", ctx->pid, pn.c_str());
    delete ctx;
    return;
  }
  if (draw_with_factory(*ctx))
  {
    debug("PM: render succeed at last for pic=%08X(%s)", ctx->pid, pn.c_str());
    delete ctx;
    return;
  }
  ctx->frameNo = int(vesta_frame_no);
  add_delayed_callback_buffered(&retry_render_pic_with_factory_imm, ctx);
}

// The first attempt, run on the main thread. The caller's context lives on its stack or inside a
// RenderAction, so a failure puts a copy on the heap for the retry.
void render_pic_with_factory_imm(PictureRenderContext &ctx)
{
  std::string pn;
  if (!item_still_drawable(ctx, pn))
  {
    logwarn("PM: pic=%08X(%s) was discarded, render retry ceased", ctx.pid, pn.c_str());
    return;
  }
  if (!loadAllowed)
    return;
  if (draw_with_factory(ctx))
    return;
  debug("PM: render failed for pic=%08X(%s), will retry later", ctx.pid, pn.c_str());
  ctx.frameNo = int(vesta_frame_no);
  add_delayed_callback_buffered(&retry_render_pic_with_factory_imm, new PictureRenderContext(ctx));
}

struct RenderAction final : public DelayedAction
{
  PictureRenderContext ctx;
  explicit RenderAction(const PictureRenderContext &c) : ctx(c) {}
  void performAction() override
  {
    render_pic_with_factory_imm(ctx);
    // Has to come after the drawing: clearing the pointer lets the waiting loader go on and finish
    // its item.
    pending_render_action = nullptr;
  }
};

// Called with critSec held (once); a loader on another thread hands the drawing to the main thread
// and waits for it there, without the lock, so the main thread can take it.
void render_pic_with_factory(const PictureRenderContext &ctx)
{
  // The main thread must draw at once, because waiting for its own queue would never end.
  if (is_main_thread())
  {
    PictureRenderContext c(ctx);
    render_pic_with_factory_imm(c);
    return;
  }
  // The drawing takes critSec to check the item, so holding it here would block both threads.
  critSec.unlock();
  VES_ASSERT(!pending_render_action.load());
  auto *a = new RenderAction(ctx);
  pending_render_action = a;
  add_delayed_action(a);
  // Ends when performAction has run, or when cancel_pending_render_action takes the action away
  // during a shutdown.
  while (pending_render_action.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  critSec.lock();
}

// Takes a pending render action back from the main thread's queue; its loader then goes on.
void cancel_pending_render_action()
{
  if (RenderAction *a = pending_render_action.load())
  {
    // Taken off the queue before it is deleted, so the main thread cannot run an action that no
    // longer exists.
    remove_delayed_action(a);
    logwarn("removing pending RenderAction=%p", (void *)a);
    pending_render_action = nullptr;
    delete a;
  }
}

// Returns the existing index for a known name, so one name has one record. A new record starts
// with refCount -1, which tells callers that it still needs its first load or initAtlas. The
// result is -1 when the slots are full.
int createTexRec(int name_id)
{
  auto it = nameId2texRecIdx.find(name_id);
  if (it != nameId2texRecIdx.end())
    return it->second;
  int idx;
  if (!texRecFreeList.empty())
  {
    idx = texRecFreeList.back();
    texRecFreeList.pop_back();
  }
  else
  {
    idx = (int)texRec.size();
    // An index must fit in the low 16 bits of a picture id, which allows 65536 records.
    if (idx >= 0x10000)
    {
      logerr("idx=%d for '%s'", idx, name_of(name_id));
      return -1;
    }
    texRec.push_back(nullptr);
  }
  TexRec *tr = new TexRec;
  tr->nameId = name_id;
  texRec[idx] = tr;
  nameId2texRecIdx[name_id] = idx;
  return idx;
}

// Takes a reference on the record and, if there is a texture, on the registry too. critSec must be
// held exactly once, because it is released around the registry call.
void TexRec::addRef()
{
  // Counted before the lock is dropped, so that a record with its base reference already reads 2
  // and a discard on another thread passes over it.
  refCount++;
  if (texId != -1)
  {
    int id = texId;
    critSec.unlock();
    acquire_managed_tex(id);
    critSec.lock();
  }
  else
  {
    VES_ASSERTF(ad == nullptr, "texId=%d pendRefCount=%d refCount=%d for '%s'", texId, pendRefCount, refCount.load(),
      name_of(nameId));
    // Without a texture there is nothing to acquire yet; loadTexPic turns these into registry
    // references later.
    pendRefCount++;
  }
}

// Mirrors addRef: with a texture the registry reference goes back, without one the pending count
// drops. The record itself is not deleted here, even at zero.
void TexRec::delRef()
{
  VES_ASSERTF(refCount > 0, "refCount(%s)=%d", name_of(nameId), refCount.load());
  if (texId != -1)
    release_managed_res(texId);
  else
  {
    VES_ASSERT(ad == nullptr && pendRefCount > 0);
    if (pendRefCount > 0)
      pendRefCount--;
  }
  refCount--;
}

// At release the callers' references go too, so only a discard checks that none is left.
void destroy_rec(TexRec *tr, bool check = true)
{
  VES_ASSERTF(!check || tr->refCount <= 1, "refCount(%s)=%d{%d}", name_of(tr->nameId), tr->refCount.load(),
    tr->texId != -1 ? get_managed_res_refcount(tr->texId) : 0);
  if (tr->ad)
    debug("PM: termAtlas(%s) refCount=%d{%d}", name_of(tr->nameId), tr->refCount.load(),
      tr->texId != -1 ? get_managed_res_refcount(tr->texId) : 0);
  // Gives back what is left, the base reference included, so the registry's count for the texture
  // comes out even.
  while (tr->refCount > 0)
    tr->delRef();
  delete tr->ad;
  if (tr->ownTex && tr->texId != -1)
  {
    // Shader variables may still hold the texture, so they are cleared before it is unregistered.
    ShaderGlobal::reset_from_vars(tr->texId);
    unregister_managed_res(tr->texId);
  }
  delete tr;
}

// ---- transparent strips and margins ----

int strip_dim(int fmt_idx) { return fmt_idx == 2 ? 4 : 2; }
uint32_t fmt_of_idx(int fmt_idx) { return fmt_idx == 0 ? TEXFMT_A8R8G8B8 : fmt_idx == 1 ? TEXFMT_L8 : TEXFMT_DXT5; }

// Makes a texture filled with zeros, used as the source when margins and discarded pictures are
// cleared.
BaseTexture *make_strip(int w, int h, int fmt_idx, const char *name)
{
  BaseTexture *t = d3d::create_tex(nullptr, w, h, 0x00010100 | fmt_of_idx(fmt_idx), 1, name);
  if (!t)
    return nullptr;
  void *p = nullptr;
  int stride = 0;
  if (t->lockimg(&p, stride, 0, TEXLOCK_WRITE) && p)
  {
    // A DXT5 strip 1024 high has (1024+3)/4 = 256 rows of blocks, and one 4 high has a single row;
    // filling h rows would write past the locked memory.
    int rows = fmt_idx == 2 ? (h + 3) / 4 : h; // DXT5 rows are block rows
    memset(p, 0, (size_t)stride * rows);
  }
  t->unlockimg();
  return t;
}

// Creates the two strips of a format on first use; atlases of the same format share them until
// release destroys them. Format 2 uses slot 4 for the vertical strip and slot 5 for the horizontal
// one.
bool ensure_strips(int fmt_idx)
{
  if (fmt_idx < 0 || fmt_idx > 2)
    return false;
  char nm[32];
  const int dim = strip_dim(fmt_idx);
  if (!texTransp[fmt_idx * 2 + 0])
  {
    snprintf(nm, sizeof(nm), "transpV%d", fmt_idx);
    texTransp[fmt_idx * 2 + 0] = make_strip(dim, 1024, fmt_idx, nm);
  }
  if (!texTransp[fmt_idx * 2 + 1])
  {
    snprintf(nm, sizeof(nm), "transpH%d", fmt_idx);
    texTransp[fmt_idx * 2 + 1] = make_strip(1024, dim, fmt_idx, nm);
  }
  VES_ASSERT(texTransp[fmt_idx * 2 + 0]);
  VES_ASSERT(texTransp[fmt_idx * 2 + 1]);
  return texTransp[fmt_idx * 2 + 0] && texTransp[fmt_idx * 2 + 1];
}

// Clears a column by copying from the vertical strip. The strip is 2 texels wide, or 4 for DXT5,
// so width must not exceed that; initAtlas limits the margins to match. Without a strip it does
// nothing.
void copy_vert_line(BaseTexture *tex, int x0, int y0, int len, int width, int fmt_idx)
{
  BaseTexture *tt = fmt_idx >= 0 && fmt_idx <= 2 ? texTransp[fmt_idx * 2 + 0] : nullptr;
  // Cuts off what lies above the texture: y0=-1 with len=34 becomes y0=0 with len=33. A picture at
  // the edge has no margin there.
  if (y0 < 0)
    len += y0, y0 = 0;
  if (x0 < 0)
    width += x0, x0 = 0;
  if (width <= 0 || len <= 0 || !tt || !tex)
    return;
  // The strip is 1024 long, so a length of 2500 is copied as 1024, 1024 and 452.
  for (int ofs = 0; ofs < len; ofs += 1024)
  {
    int piece = std::min(1024, len - ofs);
    if (!tex->updateSubRegion(tt, 0, 0, 0, 0, width, piece, 1, 0, x0, y0 + ofs, 0))
      logerr("copy_vert_line(%p, %d, %d, %d, %d, 0x%X) failed (tt=%p x0=%d y0=%d len=%d)", (void *)tex, x0, y0, len, width,
        fmt_idx, (void *)tt, x0, y0 + ofs, piece);
  }
}

// The same for a row, with the horizontal strip; here height is the side limited by the strip.
void copy_hor_line(BaseTexture *tex, int x0, int y0, int len, int height, int fmt_idx)
{
  BaseTexture *tt = fmt_idx >= 0 && fmt_idx <= 2 ? texTransp[fmt_idx * 2 + 1] : nullptr;
  if (y0 < 0)
    height += y0, y0 = 0;
  if (x0 < 0)
    len += x0, x0 = 0;
  if (height <= 0 || len <= 0 || !tt || !tex)
    return;
  for (int ofs = 0; ofs < len; ofs += 1024)
  {
    int piece = std::min(1024, len - ofs);
    if (!tex->updateSubRegion(tt, 0, 0, 0, 0, piece, height, 1, 0, x0 + ofs, y0, 0))
      logerr("copy_hor_line(%p, %d, %d, %d, %d, 0x%X) failed (tt=%p x0=%d y0=%d len=%d)", (void *)tex, x0, y0, len, height,
        fmt_idx, (void *)tt, x0 + ofs, y0, piece);
  }
}

// Clears the margin around a picture. The columns include the corners, so the rows need only the
// picture's width: with x0=y0=10, a size of 20x20 and m=2, the columns start at y=8 and run 24
// texels, at x=8 and x=30.
void clear_frame(BaseTexture *tex, const ItemData &d, int m, int fmt_idx)
{
  if (m <= 0)
    return;
  copy_vert_line(tex, d.x0 - m, d.y0 - m, d.h + 2 * m, m, fmt_idx);
  copy_vert_line(tex, d.x0 + d.w, d.y0 - m, d.h + 2 * m, m, fmt_idx);
  copy_hor_line(tex, d.x0, d.y0 - m, d.w, m, fmt_idx);
  copy_hor_line(tex, d.x0, d.y0 + d.h, d.w, m, fmt_idx);
}

// Called after a repack has copied a picture together with its right and lower margin. The left
// and upper sides were not part of that copy, so they are cleared here, in the temporary texture.
void copy_left_top_margin_cb(void *arg, BaseTexture *tex, const ItemData &d, int m)
{
  const AtlasData *ad = (const AtlasData *)arg;
  copy_vert_line(tex, d.x0 - m, d.y0 - m, d.h + 2 * m, m, ad->fmtIdx);
  copy_hor_line(tex, d.x0, d.y0 - m, d.w + m, m, ad->fmtIdx);
}

// Erases an evicted picture and its lower margin in rows as high as the strip allows: h=5 and m=2
// give rows of 2, 2, 2 and 1.
void clear_discarded_cb(void *arg, BaseTexture *tex, const ItemData &d, int m)
{
  const AtlasData *ad = (const AtlasData *)arg;
  // The margin is also the loop's step, so with zero the loop would not end.
  if (m <= 0)
    return;
  for (int y = d.y0; y < d.y0 + d.h + m; y += m)
    copy_hor_line(tex, d.x0, y, d.w, std::min(m, d.y0 + d.h + m - y), ad->fmtIdx);
}

// ---- atlas descriptions ----

std::string folder_of(const char *name)
{
  // Accepts either kind of slash and keeps it, so that a file name can be appended directly; a
  // name without a folder gives an empty string.
  const char *s = strrchr(name, '/');
  const char *b = strrchr(name, '\\');
  if (b > s)
    s = b;
  return s ? std::string(name, s - name + 1) : std::string();
}

// A dot in a folder name does not count: "ui.v2/icons" has no extension.
bool has_ext(const char *name)
{
  const char *dot = strrchr(name, '.');
  const char *sl = std::max(strrchr(name, '/'), strrchr(name, '\\'));
  return dot && (!sl || dot > sl);
}

bool is_pow2(int v) { return v > 0 && !(v & (v - 1)); }

// Errors of a description file are reported, never fatal, while it is read.
struct QuietBlkErrors
{
  // The initialisers copy the flags before the constructor body clears them, and the destructor
  // puts them back on each way out, early returns included.
  bool f1 = DataBlock::fatalOnMissingFile, f2 = DataBlock::fatalOnLoadFailed, f3 = DataBlock::fatalOnBadVarType,
       f4 = DataBlock::fatalOnMissingVar;
  QuietBlkErrors()
  {
    DataBlock::fatalOnMissingFile = DataBlock::fatalOnLoadFailed = DataBlock::fatalOnBadVarType = DataBlock::fatalOnMissingVar =
      false;
  }
  ~QuietBlkErrors()
  {
    DataBlock::fatalOnMissingFile = f1;
    DataBlock::fatalOnLoadFailed = f2;
    DataBlock::fatalOnBadVarType = f3;
    DataBlock::fatalOnMissingVar = f4;
  }
};

const DataBlock *tex_blk(const DataBlock &desc) { return desc.getBlockByName(desc.getNameId("tex")); }

// Fills desc and the texture's name from one of three sources: a name with "::" that describes
// itself, a file named with its extension, or a .ta.bin or .blk file found by adding one. For a
// dynamic atlas it also checks the size, marks the texture name with '$' and stores the resolved
// picture folder. Returns false after logging the reason.
bool readAtlasDesc(const char *name, DataBlock &desc, String &tex_name_out)
{
  std::string texName;
  bool fromTaBin = false;
  // For example "hud::512:256:MP" gives a dynamic atlas of 512x256 with margin 1 and premultiplied
  // alpha, while lazyAlloc and rtTex stay off. The option letters may come in any order.
  if (!has_ext(name) && strstr(name, "::"))
  {
    const char *p = strstr(name, "::") + 2;
    const char *c = strchr(p, ':');
    if (!c)
    {
      logerr("PM: bad name for realtime dynamic atlas: %s (scheme is NAME::X:Y[:{MPLR}*] )", name);
      return false;
    }
    int x = atoi(p), y = atoi(c + 1);
    const char *opt = strchr(c + 1, ':');
    auto has = [&](char ch) { return opt && strchr(opt + 1, ch) != nullptr; };
    desc.clearData();
    DataBlock *t = desc.addBlock("tex");
    t->setBool("dynAtlas", true);
    t->setIPoint2("size", IPoint2(x, y));
    t->setIPoint2("maxAllowedPicSz", IPoint2(x, y));
    t->setInt("margin", has('M') ? 1 : 0);
    t->setBool("premultiplyAlpha", has('P'));
    t->setBool("lazyAlloc", has('L'));
    t->setBool("rtTex", has('R'));
    t->setStr("name", name);
    t->setInt("picReserve", 1);
  }
  else
  {
    QuietBlkErrors quiet;
    bool ok = false;
    if (has_ext(name))
      ok = desc.load(name);
    else
    {
      std::string blk = std::string(name) + ".blk", ta = std::string(name) + ".ta.bin";
      if (searchBlkBeforeTaBin && vd_file_exist(blk.c_str()))
        ok = desc.load(blk.c_str());
      else
      {
        // Without searchBlkBeforeTaBin the binary is tried first, and the .blk file is the
        // fallback when it cannot be opened.
        FullFileLoadCB crd;
        if (crd.open(ta.c_str(), VF_READ))
        {
          uint32_t hdr[2] = {0, 0};
          ok = true;
          if (crd.tryRead(&hdr[0], 4) == 4 && hdr[0] == TA_BIN_MAGIC)
          {
            // the description must fit in the file, in front of the texture
            const int64_t fileSz = crd.getTargetDataSize();
            // The magic and the length take 8 bytes, so in a file of 1000 bytes the description
            // may have at most 992.
            if (crd.tryRead(&hdr[1], 4) != 4 || (fileSz >= 0 && (int64_t)hdr[1] > fileSz - 8))
            {
              logerr("PM: bad description length %u in '%s' (%lld bytes)", hdr[1], ta.c_str(), (long long)fileSz);
              ok = false;
            }
            else
              ok = desc.loadFromStream(crd, ta.c_str(), hdr[1]);
          }
          fromTaBin = true;
          texName = ta;
        }
        else
          ok = desc.load(blk.c_str());
      }
    }
    if (!ok)
    {
      logerr("PM: cannot load atlas blk file '%s'", name);
      return false;
    }
  }

  const DataBlock *t = tex_blk(desc);
  static const DataBlock empty;
  if (!t)
    t = &empty;
  const bool dyn = t->getBool("dynAtlas", false);
  // A binary holds its own texture, so its path is already the name. For a text description the
  // name is relative to the atlas file, or to the root when it starts with a slash: atlas
  // "ui/icons" with "icons.tga" gives "ui/icons.tga".
  if (!fromTaBin)
  {
    const char *n = t->getStr("name", nullptr);
    if (!n || !*n)
    {
      logerr("PM: bad name=\"%s\" in atlas '%s'", n ? n : "", name);
      return false;
    }
    if (dyn)
      texName = n;
    else if (n[0] == '/' || n[0] == '\\')
      texName = n + 1;
    else
      texName = simplified(folder_of(name) + n);
  }
  if (dyn)
  {
    texName.insert(texName.begin(), '$'); // texName holds the block's name here, from the binary or the block
    IPoint2 sz = t->getIPoint2("size", IPoint2(0, 0));
    const char *fmt = t->getStr("format", "ARGB");
    const bool np2 = t->getBool("allowNonPow2Size", false);
    // Sides must be powers of two unless allowNonPow2Size is set; then only DXT formats are
    // limited, to multiples of 4, so 300x200 passes and 300x202 does not.
    bool ok = sz.x != 0 && sz.y != 0;
    if (ok && np2)
      ok = !(strstr(fmt, "DXT") && (sz.x % 4 || sz.y % 4));
    else if (ok)
      ok = is_pow2(sz.x) && is_pow2(sz.y);
    if (!ok)
    {
      logerr("PM: bad texture size=%d,%d for dynamic atlas '%s' (fmt=%s allowNonPow2Size=%s)", sz.x, sz.y, name, fmt,
        np2 ? "yes" : "no");
      return false;
    }
    // Stored in the description as picSrcFolderAbs, with a slash at the end, so load_name can put
    // it straight in front of a picture's name.
    const char *f = t->getStr("picSrcFolder", "./");
    std::string folder = (f[0] == '/' || f[0] == '\\') ? std::string(f + 1) : folder_of(name) + f;
    desc.addBlock("tex")->setStr("picSrcFolderAbs", simplified(folder + "/").c_str());
  }
  tex_name_out = String(texName.c_str());
  return true;
}

// ---- atlases ----

bool TexRec::initAtlas()
{
  // Each record tries this once. If the description cannot be read, ad stays set without a
  // texture, and get_picture_ex then refuses its pictures without reading the file again until the
  // record is discarded.
  if (refCount != -1)
    return false;
  ad = new AtlasData;
  refCount = 0;
  const char *name = name_of(nameId);
  String texName;
  if (!readAtlasDesc(name, ad->desc, texName))
    return false;
  const DataBlock &t = *ad->desc.addBlock("tex");
  if (!t.getBool("dynAtlas", false))
  {
    size = Point2(int(t.getReal("wd", 0)), int(t.getReal("ht", 0)));
    if (size.x <= 0 || size.y <= 0)
    {
      logerr("PM: bad texture size=%d,%d for atlas '%s'", (int)size.x, (int)size.y, name);
      return false;
    }
    // With a null name no texture is created: the atlas serves as a table of items, and its size
    // only scales their coordinates.
    ad->atlas.init(IPoint2((int)size.x, (int)size.y), t.blockCount(), 0, nullptr, 0);
    // The texture may already be registered, and then its id is shared.
    texId = get_managed_res_id(texName.c_str());
    if (texId == -1)
      texId = add_managed_texture(texName.c_str());
    VES_ASSERTF(texId != -1, "%s", texName.c_str());
    const int picNid = t.getNameId("pic"), stripeNid = t.getNameId("stripe");
    for (int i = 0; i < t.blockCount(); i++)
    {
      const DataBlock &b = *t.getBlock(i);
      const int l = int(b.getReal("left", 0)), tp = int(b.getReal("top", 0)), w = int(b.getReal("wd", 0)),
                h = int(b.getReal("ht", 0));
      if (b.getBlockNameId() == picNid && picNid >= 0)
      {
        const char *pn = b.getStr("name", nullptr);
        if (!pn || !*pn)
        {
          debug("invalid name for picture #%d in atlas '%s'", i + 1, name);
          continue;
        }
        ItemData *d = ad->atlas.addDirectItemOnly(pic_key(name, pn), l, tp, w, h);
        int tf = b.getInt("transf", 0);
        // Swapping two edges mirrors the picture: bit 0 turns left and right, bit 1 top and
        // bottom, and 3 does both.
        if (tf & 1)
          std::swap(d->lt.x, d->rb.x);
        if (tf & 2)
          std::swap(d->lt.y, d->rb.y);
      }
      else if (b.getBlockNameId() == stripeNid && stripeNid >= 0)
      {
        // A stripe is a row of equal pictures. With prefix "n", base 10, count 3, left 0 and wd
        // 16, it adds n10 at x=0, n11 at 16 and n12 at 32.
        int cnt = b.getInt("count", 0), base = b.getInt("base", 0);
        const char *prefix = b.getStr("prefix", nullptr);
        if (cnt <= 0)
          logerr("PM: invalid count for picture #%d in atlas '%s'", i + 1, name);
        else if (!prefix)
          logerr("PM: invalid prefix for picture #%d in atlas '%s'", i + 1, name);
        else
          for (int k = 0; k < cnt; k++)
            ad->atlas.addDirectItemOnly(pic_key(name, (std::string(prefix) + std::to_string(base + k)).c_str()), l + k * w, tp, w,
              h);
      }
    }
    // The base reference: it raises refCount from 0 to 1 and takes the first registry reference.
    addRef();
    VES_ASSERTF(ad->atlas.getItemsCount() < NO_ITEM, "%d pics for '%s'", ad->atlas.getItemsCount(), name);
    return true;
  }

  // A dynamic atlas writes into its texture, so it must own it and cannot take over one registered
  // under the same name.
  if (get_managed_res_id(texName.c_str()) != -1)
  {
    logerr("PM: texture %s already registered, failed to use it for dynamic atlas '%s'", texName.c_str(), name);
    return false;
  }
  int sw = 0, sh = 0;
  d3d::get_screen_size(sw, sh);
  IPoint2 sz, maxPic;
  get_effective_dyn_atlas_sizes(t, sz, maxPic, name, sh);
  const char *fmt = t.getStr("format", "ARGB");
  int margin = t.getInt("margin", 1);
  // Margins must fit the strips that clear them: ARGB with margin 3 gets 2, DXT5 with margin 1
  // gets a whole block of 4, and DXT1 has no strips and so no margin.
  if (!strcmp(fmt, "ARGB"))
    ad->fmtIdx = 0, ad->texFmt = TEXFMT_A8R8G8B8, margin = std::clamp(margin, 0, 2);
  else if (!strcmp(fmt, "L8"))
    ad->fmtIdx = 1, ad->texFmt = TEXFMT_L8, margin = std::clamp(margin, 0, 2);
  else if (!strcmp(fmt, "DXT5"))
    ad->fmtIdx = 2, ad->texFmt = TEXFMT_DXT5, margin = margin ? 4 : 0;
  else if (!strcmp(fmt, "DXT1"))
    ad->fmtIdx = 3, ad->texFmt = TEXFMT_DXT1, margin = 0;
  else
  {
    logerr("PM: unrecognized format:t=\"%s\" for dynamic atlas '%s'", fmt, name);
    ad->fmtIdx = 3, ad->texFmt = 0;
  }
  size = Point2(sz.x, sz.y);
  ad->isDynamic = true;
  ad->premultiplyAlpha = t.getBool("premultiplyAlpha", true);
  ad->lazyAlloc = t.getBool("lazyAlloc", dynAtlasLazyAllocDef);
  ad->picSrcFolder = t.getStr("picSrcFolderAbs", "");
  const int cflg = ad->texFmt | (t.getBool("rtTex", false) ? (int)TEXCF_RTARGET : 0);
  ad->atlas.init(sz, t.getInt("picReserve", 16), margin, t.getStr("name", ""), cflg);
  texId = ad->atlas.getTexId();
  VES_ASSERTF(texId != -1, "%s", texName.c_str());
  // Asked back from the atlas because init may have changed it. In an atlas 1024 wide with margin
  // 2, a picture may be at most 1022 wide, or it could never be placed.
  const int am = ad->atlas.getMargin();
  ad->maxAllowedPicSz = IPoint2(std::min(maxPic.x, sz.x - am), std::min(maxPic.y, sz.y - am));
  addRef();
  debug("PM: initAtlas(%s, %s) dynamic %dx%d refCount=%d{%d}, maxPic=%dx%d fmt=%s(%s) %s", name, texName.c_str(), sz.x, sz.y,
    refCount.load(), texId != -1 ? get_managed_res_refcount(texId) : 0, ad->maxAllowedPicSz.x, ad->maxAllowedPicSz.y, fmt,
    ad->premultiplyAlpha ? "premul.alpha" : "non-premul.alpha", ad->lazyAlloc ? "[lazy alloc]" : "[regular]");
  // Clears the corner that the packer keeps away from pictures. Its side is 2, or 4 for block
  // formats, which is just the height of the strip.
  if (ad->fmtIdx <= 2 && ensure_strips(ad->fmtIdx))
    copy_hor_line(ad->atlas.getTex(), 0, 0, ad->atlas.getCornerResv(), ad->atlas.getCornerResv(), ad->fmtIdx);
  ad->atlas.onMarginFill = copy_left_top_margin_cb;
  ad->atlas.onItemDiscarded = ad->fmtIdx <= 2 ? clear_discarded_cb : nullptr;
  // The callbacks get this pointer on each call, so the AtlasData must live as long as its atlas.
  ad->atlas.cbArg = ad;
  return texId != -1;
}

// Rebuilds a dynamic atlas after a device reset. Items keep their keys and indexes, so picture ids
// held by callers remain valid; since the items are marked discarded, get_picture_data loads each
// one again when it is next asked for.
bool TexRec::reinitDynAtlas()
{
  if (!ad || !ad->isDynamic)
    return false;
  for (int i = 0; i < ad->atlas.getItemsCount(); i++)
    ad->atlas.getItem(i)->state = Atlas::ITEM_DISCARDED;
  ad->atlas.resetPacker();
  String texName;
  if (!readAtlasDesc(name_of(nameId), ad->desc, texName))
    return false;
  const DataBlock &t = *ad->desc.addBlock("tex");
  if (!t.getBool("dynAtlas", false))
    return false;
  // Only with refHRes does the size depend on the screen, so otherwise the old texture is kept.
  if (t.getInt("refHRes", 0) > 0)
  {
    int sw = 0, sh = 0;
    d3d::get_screen_size(sw, sh);
    IPoint2 sz, maxPic;
    get_effective_dyn_atlas_sizes(t, sz, maxPic, name_of(nameId), sh);
    const int cflg = ad->texFmt | (t.getBool("rtTex", false) ? (int)TEXCF_RTARGET : 0);
    // The null name keeps init from creating a texture. It also resets the packer to the new size.
    ad->atlas.init(sz, 0, ad->atlas.getMargin(), nullptr, cflg);
    const int am = ad->atlas.getMargin();
    ad->maxAllowedPicSz = IPoint2(std::min(maxPic.x, sz.x - am), std::min(maxPic.y, sz.y - am));
    size = Point2(sz.x, sz.y);
    BaseTexture *nt = d3d::create_tex(nullptr, sz.x, sz.y, cflg, 1, t.getStr("name", ""));
    // The new texture takes over the old id, so callers need not ask for it again.
    if (nt && texId != -1)
      change_managed_texture(texId, nt); // the registry destroys the old texture
  }
  return true;
}

// ---- load jobs ----

struct AsyncPicLoadJob final : public cpujobs::IJob
{
  std::string name;
  async_load_done_cb_t cb = nullptr;
  void *arg = nullptr;
  // Point at the caller's variables or at own, and are never null, so the load code can write
  // without checks.
  Point2 *outLt, *outRb, *outSize;
  Point2 own[3];
  int pid;
  int texId = -1;
  // done means that the outputs hold an answer; without it finalizeJob reports -1 to the callback.
  bool premultiplyAlpha = false, done = false;
  // 0 loads a picture into an atlas, 1 a texture of its own.
  int kind;
  bool lazyAlloc = false;
  // 100 until the load starts, then 0. Codes 11 to 13, 21 and 22 are failures kept for
  // finalizeJob, and 101 marks a job that never ran but can still give its atlas texture.
  int status = 100;

  AsyncPicLoadJob(const char *n, int k, int p, async_load_done_cb_t c, void *a, Point2 *lt, Point2 *rb, Point2 *sz) :
    name(n), cb(c), arg(a), outLt(lt ? lt : &own[0]), outRb(rb ? rb : &own[1]), outSize(sz ? sz : &own[2]), pid(p), kind(k)
  {
    *outLt = Point2(0, 0);
    *outRb = Point2(0, 0);
    *outSize = Point2(1, 1);
    // The counters let wait_jobs see the job, and the extra reference keeps the record from being
    // discarded while the job waits. It is counted on the record alone, not in the registry, and
    // finalizeJob takes it back the same way.
    numJobsInFlight++;
    numJobsAlive++;
    if (TexRec *tr = rec_at(pid & 0xFFFF))
      tr->refCount++;
  }
  // Undoes a job the job manager refused, without running it or calling back.
  void drop()
  {
    numJobsInFlight--;
    numJobsAlive--;
    if (TexRec *tr = rec_at(pid & 0xFFFF))
      tr->refCount--;
    delete this;
  }
  // A queued job writes only into its own storage: the caller's places are gone when it runs.
  void useOwnOutputs()
  {
    outLt = &own[0];
    outRb = &own[1];
    outSize = &own[2];
    *outLt = Point2(0, 0);
    *outRb = Point2(0, 0);
    *outSize = Point2(1, 1);
  }

  void doJob() override
  {
    d3d::driver_command(20, nullptr, nullptr, nullptr);
    if (kind == 0)
      loadPicInAtlas();
    else if (kind == 1)
      loadTexPic();
    d3d::driver_command(21, nullptr, nullptr, nullptr);
  }
  // Also reached by jobs that never ran; finalizeJob tells them by their status of 100.
  void releaseJob() override
  {
    finalizeJob();
    delete this;
  }
  unsigned getJobTag() override { return JOB_TAG; }

  // Lowers the count of jobs in flight once; finalizeJob does so itself when this was not called.
  void report()
  {
    done = true;
    numJobsInFlight--;
  }
  // Raises a fatal error only on the main thread. A loader thread logs the message and leaves the
  // code in status, and finalizeJob raises the error later.
  void fail(int code, const char *msg)
  {
    if (!doFatalOnPictureLoadFailed)
      logerr("%s", msg);
    else if (tls_is_main_thread)
      VES_FATAL("%s", msg);
    else
    {
      logerr("%s", msg);
      status = code;
    }
  }
  void debugSleep()
  {
    if (debugAsyncSleepMs > 0 && cb)
      std::this_thread::sleep_for(std::chrono::milliseconds(debugAsyncSleepMs));
  }
  void finalizePic(ItemData *d, TexRec &tr);
  void loadTexPic();
  void loadPicInAtlas();
  void finalizeJob();
};

// Fills the outputs from the item and reports. A drawable item gives its size in texels: 0.25 to
// 0.375 of an atlas 256 wide is 32. Otherwise the coordinates are zero, but a size already known
// is still given, so a layout can reserve room before the picture is placed.
void AsyncPicLoadJob::finalizePic(ItemData *d, TexRec &tr)
{
  texId = tr.texId;
  if (d && d->isDrawable())
  {
    *outLt = d->lt;
    *outRb = d->rb;
    *outSize = Point2((d->rb.x - d->lt.x) * tr.size.x, (d->rb.y - d->lt.y) * tr.size.y);
  }
  else
  {
    *outLt = *outRb = Point2(0, 0);
    *outSize = d ? Point2(d->w, d->h) : Point2(1, 1);
  }
  report();
}

// Acquires the texture without critSec, then attaches it to the record under the lock. For a first
// request refCount goes from 1, the base, to 2 with the job and 3 with the caller's reference;
// when the job ends, 2 remain.
void AsyncPicLoadJob::loadTexPic()
{
  status = 0;
  texId = get_managed_res_id(name.c_str());
  if (texId == -1)
    texId = add_managed_texture(name.c_str());
  BaseTexture *t = acquire_managed_tex(texId);
  IPoint2 sz(0, 0);
  TextureInfo ti;
  if (t && t->restype() == RES3D_TEX && t->getinfo(ti, 0))
    sz = IPoint2(ti.w, ti.h);
  debugSleep();
  if (strchr(name.c_str(), '*'))
    (void)0; // textures inside packs load their data on acquire

  std::lock_guard<std::recursive_mutex> lock(critSec);
  const int idx = pid & 0xFFFF;
  TexRec *tr = rec_at(idx);
  char msg[512];
  if (!tr || tr->ad)
  {
    logerr("PM: load failed, name='%s', pic=%08X, tex_rec_idx=%d d=%p", name.c_str(), pid, idx, (void *)tr);
    release_managed_res(texId);
    texId = -1;
    snprintf(msg, sizeof(msg), "PM: internal error: pic=%08X (%s)", pid, name.c_str());
    if (doFatalOnPictureLoadFailed)
      fail(21, msg);
    return;
  }
  if (t)
  {
    if (tr->texId != texId)
    {
      // References handed out while there was no texture become registry references now. Without
      // this, later delRef calls would release more than was acquired.
      if (tr->texId == -1)
        for (; tr->pendRefCount > 0; tr->pendRefCount--)
          acquire_managed_tex(texId);
      tr->texId = texId;
      tr->size = Point2(sz.x, sz.y);
    }
    else
      release_managed_res(texId); // another job finished first; the record has its base reference
    *outLt = Point2(0, 0);
    *outRb = Point2(1, 1);
    *outSize = tr->size;
    tr->addRef();
    report();
    return;
  }
  release_managed_res(texId); // nothing behind it; keeps the registry's counts balanced
  // The insert succeeds once per name, so repeated requests do not repeat the error.
  if (missingTexNameId.insert(tr->nameId).second)
  {
    logerr("PM: texture load failed, name='%s', pic=%08X", name.c_str(), pid);
    if (doFatalOnPictureLoadFailed)
    {
      snprintf(msg, sizeof(msg), "PM: load failed, name='%s', pic=%08X texId=%d", name.c_str(), pid, texId);
      fail(22, msg);
    }
  }
  tr->pendRefCount++; // the base reference, with no texture behind it
  tr->loadTried = true;
  *outLt = *outRb = Point2(0, 0);
  *outSize = Point2(1, 1);
  texId = -1;
}

// Multiplies the colour of each pixel by its alpha, rounding to the nearest value: 200 with alpha
// 128 gives (25600+127)/255 = 100, and alpha 255 changes nothing. Formats other than A8R8G8B8 are
// left as they are.
void premultiply(BaseTexture *t)
{
  TextureInfo ti;
  void *p = nullptr;
  int stride = 0;
  if (!t->getinfo(ti, 0) || (ti.cflg & TEXFMT_MASK) != TEXFMT_A8R8G8B8)
    return;
  if (t->lockimg(&p, stride, 0, TEXLOCK_READWRITE) && p)
    for (int y = 0; y < ti.h; y++)
    {
      uint8_t *row = (uint8_t *)p + (size_t)y * stride;
      for (int x = 0; x < ti.w; x++)
      {
        uint8_t *px = row + x * 4;
        const unsigned a = px[3];
        for (int c = 0; c < 3; c++)
          px[c] = uint8_t((px[c] * a + 127) / 255);
      }
    }
  else
    logerr("PM: cannot premultiply '%s'", t->getTexName());
  t->unlockimg();
}

// Works in three steps: check the item under the lock, decode or match the picture without it,
// then place the picture under the lock again. The slow middle step must not block other threads,
// so the item and the record have to be looked up anew afterwards.
void AsyncPicLoadJob::loadPicInAtlas()
{
  status = 0;
  char msg[512];
  int idx;
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    ItemData *d = decodePicId(pid, idx, false);
    TexRec *tr = rec_at(idx);
    if (!d || !tr || !tr->ad)
    {
      logerr("PM: load failed, name='%s', pic=%08X, d=%p tex_rec_idx=%d ad=%p", name.c_str(), pid, (void *)d, idx, (void *)tr);
      snprintf(msg, sizeof(msg), "PM: internal error: pic=%08X (%s)", pid, name.c_str());
      if (doFatalOnPictureLoadFailed)
        fail(11, msg);
      return;
    }
    // Another job for the same picture may have finished first; its result is used.
    if (d->isDrawable())
    {
      finalizePic(d, *tr);
      return;
    }
  }

  // A rendered picture whose description a registered factory accepts is drawn, not loaded.
  PictureRenderFactory *prf = nullptr;
  DataBlock renderBlk;
  int rw = 0, rh = 0;
  if (is_render_pic_name(name.c_str()))
  {
    std::vector<PictureRenderFactory *> factories;
    {
      // The list is copied so that matchPic runs without the lock.
      std::lock_guard<std::recursive_mutex> lock(critSec);
      factories = picRenderFactory;
    }
    if (!factories.empty())
    {
      DataBlock blk;
      QuietBlkErrors quiet;
      // The length leaves out the 7 characters of ".render", so only the description in front of
      // it is parsed.
      if (!blk.loadText(name.c_str(), int(name.size() - strlen(".render"))))
        logerr("failed to parse render-pic-BLK from %s", name.c_str());
      else
      {
        if (const DataBlock *rb = blk.getBlockByName(blk.getNameId("render")))
          renderBlk.setFrom(rb);
        for (PictureRenderFactory *f : factories)
          if (f->matchPic(renderBlk, rw, rh))
          {
            prf = f;
            break;
          }
      }
    }
  }

  BaseTexture *t = nullptr;
  if (!prf)
  {
    TextureMetaData tmd;
    String base;
    const char *bn = tmd.decode(name.c_str(), &base);
    if (bn)
    {
      // Without an override in the name, the atlas decides whether alpha is premultiplied; with
      // one, the name's own flag stands. The override bit is removed before the factories see the
      // flags.
      if (!(tmd.flags & TextureMetaData::FLG_OVERRIDE))
        tmd.flags = premultiplyAlpha ? (tmd.flags | TextureMetaData::FLG_D) : (tmd.flags & ~TextureMetaData::FLG_D);
      else
        tmd.flags &= ~TextureMetaData::FLG_OVERRIDE;
      t = create_texture_via_factories(bn, 0x10100, 1, vd_get_fname_ext(bn), tmd);
      if (t && (tmd.flags & TextureMetaData::FLG_D))
        premultiply(t);
    }
  }
  debugSleep();

  std::lock_guard<std::recursive_mutex> lock(critSec);
  ItemData *d = decodePicId(pid, idx, false);
  TexRec *tr = rec_at(idx);
  if (!d || !tr || !tr->ad)
  {
    logerr("PM: load failed, name='%s', pic=%08X, d=%p tex_rec_idx=%d ad=%p", name.c_str(), pid, (void *)d, idx, (void *)tr);
    snprintf(msg, sizeof(msg), "PM: internal error: pic=%08X (%s)", pid, name.c_str());
    if (doFatalOnPictureLoadFailed)
      fail(12, msg);
    if (t)
      t->destroy();
    return;
  }
  AtlasData &ad = *tr->ad;
  const int itemIdx = (pid >> 16) & 0x3FFF;
  // Settles a picture that cannot be shown: placed, with zero coordinates and its known size.
  // Being placed rather than discarded, it is not loaded again on each request.
  auto placeEmpty = [&](ItemData *it) {
    it->state = Atlas::ITEM_PLACED;
    it->lt = it->rb = Point2(0, 0);
    finalizePic(it, *tr);
    *outSize = Point2(it->w, it->h);
  };
  if (!t && !prf)
  {
    if (ad.missingPics.insert(d->key).second)
    {
      logerr("PM: texture load failed, name='%s', pic=%08X", name.c_str(), pid);
      snprintf(msg, sizeof(msg), "PM: load failed, name='%s', pic=%08X (%d pics missing)", name.c_str(), pid,
        (int)ad.missingPics.size());
      if (doFatalOnPictureLoadFailed)
        fail(13, msg);
    }
    placeEmpty(d);
    return;
  }
  TextureInfo ti;
  uint32_t fmt = 0;
  int w = 0, h = 0;
  // A rendered picture takes its size from matchPic and the atlas's own format, so it passes the
  // format check below; that branch therefore has a texture t to destroy.
  if (prf)
    fmt = ad.texFmt, w = rw, h = rh;
  else if (t->restype() == RES3D_TEX && t->getinfo(ti, 0))
    fmt = ti.cflg & TEXFMT_MASK, w = ti.w, h = ti.h;
  if (fmt != ad.texFmt)
  {
    logerr("PM: texture format %08X != atlas format %08X, cannot copy data, name='%s', pic=%08X", fmt, ad.texFmt, name.c_str(),
      pid);
    placeEmpty(d);
    t->destroy();
    return;
  }
  if (w > ad.maxAllowedPicSz.x || h > ad.maxAllowedPicSz.y)
  {
    logerr("PM: pic '%s' sz=%dx%d is too big for dynamic atlas '%s' %dx%d, maxPicSz=%dx%d", name.c_str(), w, h,
      name_of(tr->nameId), ad.atlas.getSize().x, ad.atlas.getSize().y, ad.maxAllowedPicSz.x, ad.maxAllowedPicSz.y);
    VES_ASSERT_FAIL("PM: pic '%s' sz=%dx%d is too big for dynamic atlas '%s' %dx%d, maxPicSz=%dx%d", name.c_str(), w, h,
      name_of(tr->nameId), ad.atlas.getSize().x, ad.atlas.getSize().y, ad.maxAllowedPicSz.x, ad.maxAllowedPicSz.y);
    placeEmpty(d);
    if (t)
      t->destroy();
    return;
  }
  // Kept aside because the item's key is cleared for addItem. Success writes it back there, and
  // the failure branch restores it by hand.
  const uint32_t key = d->key;
  ItemData *placed = nullptr;
  // A lazy load only learns the size and leaves the item discarded. The first get_picture_data
  // starts a second load, which has lazyAlloc off and places the picture.
  if (!lazyAlloc)
  {
    d->key = 0; // neither evicted nor kept from reuse while it is placed
    placed = ad.atlas.addItem(0, 0, w, h, key, itemIdx);
  }
  if (placed)
  {
    debug("PM: add(%s) tex=%p prf=%p %dx%d -> %s[%d] at %d,%d", name.c_str(), (void *)t, (void *)prf, w, h,
      name_of(tr->nameId), itemIdx, placed->x0, placed->y0);
    BaseTexture *at = ad.atlas.getTex();
    if (prf)
      ; // drawn below, once the item is final
    else if (!at || !at->updateSubRegion(t, 0, 0, 0, 0, w, h, 1, 0, placed->x0, placed->y0, 0))
      logerr("PM: failed to copy pic '%s' %dx%d to atlas '%s' at (%d,%d)", name.c_str(), w, h, name_of(tr->nameId), placed->x0,
        placed->y0);
    // The copy covers only the picture, so the margin may still show what lay there before, and
    // filtering would blend it into the edges.
    if (ad.atlas.getMargin())
      clear_frame(at, *placed, ad.atlas.getMargin(), ad.fmtIdx);
    // Moves the edges one texel inwards: with 'h', a picture 32 wide keeps 30 in its coordinates.
    // The texels in the atlas do not change.
    if (char s = inset_suffix(name.c_str()))
    {
      const float dx = 1.f / ad.atlas.getSize().x, dy = 1.f / ad.atlas.getSize().y;
      if (s == 'h' || s == 's')
        placed->lt.x += dx, placed->rb.x -= dx;
      if (s == 'v' || s == 's')
        placed->lt.y += dy, placed->rb.y -= dy;
    }
    if (prf)
    {
      PictureRenderContext ctx;
      ctx.prf = prf;
      ctx.tex = at;
      ctx.x = placed->x0;
      ctx.y = placed->y0;
      ctx.w = w;
      ctx.h = h;
      ctx.blk.setFrom(&renderBlk);
      ctx.pid = pid;
      // A failed drawing never fails the load: it is retried in the background.
      render_pic_with_factory(ctx); // may leave the lock for a while: look the item up again
      // While the lock was free, the item may have been evicted or the record removed; finalizePic
      // accepts a null item.
      d = decodePicId(pid, idx, false);
      tr = rec_at(idx);
      if (!tr)
        return;
      finalizePic(d, *tr);
      return;
    }
    finalizePic(placed, *tr);
  }
  else
  {
    // No room, or a lazy load: the size is remembered, and as discarded the item can be tried
    // again by get_picture_data.
    d = ad.atlas.getItem(itemIdx);
    d->key = key;
    d->w = w;
    d->h = h;
    d->state = Atlas::ITEM_DISCARDED;
    if (!lazyAlloc)
      logwarn("PM: failed to alloc item #%d hash=%08X sz=%dx%d, name='%s', pic=%08X", itemIdx, key, w, h, name.c_str(), pid);
    finalizePic(d, *tr);
  }
  if (t)
    t->destroy();
}

// Ends a job, whether it ran or not. The callback comes first and is called outside this method's
// lock; then the record's count is settled and deferred failures are raised.
void AsyncPicLoadJob::finalizeJob()
{
  if (cb)
  {
    // The atlas texture exists although this load never ran, so the caller still gets its picture
    // id and keeps its reference; the picture loads when it is first drawn. Status 101 also skips
    // the clean-up for aborted jobs below.
    if (kind == 0 && status == 100)
    {
      std::lock_guard<std::recursive_mutex> lock(critSec);
      if (TexRec *tr = rec_at(pid & 0xFFFF); tr && tr->texId != -1)
        texId = tr->texId, status = 101;
    }
    if (!done && status != 101)
      cb(-1, -1, nullptr, nullptr, nullptr, arg);
    else
      cb(pid, texId, outLt, outRb, outSize, arg);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    int idx;
    if (!done)
    {
      // Back from pending to discarded, or no later call of get_picture_data would start a load
      // for it.
      if (ItemData *d = decodePicId(pid, idx, false); d && d->key && d->state > 0x7FFD)
        d->state = Atlas::ITEM_DISCARDED;
      numJobsInFlight--;
    }
    // The reference taken in the constructor.
    if (TexRec *tr = rec_at(pid & 0xFFFF))
      tr->refCount--;
    char msg[512];
    switch (status)
    {
      case 13:
      {
        int idx2, missing = 0;
        decodePicId(pid, idx2, false);
        if (TexRec *tr = rec_at(idx2); tr && tr->ad)
          missing = (int)tr->ad->missingPics.size();
        snprintf(msg, sizeof(msg), "PM: load failed, name='%s', pic=%08X (%d pics missing)", name.c_str(), pid, missing);
      }
        VES_FATAL("%s", msg);
        break;
      case 11:
      case 12:
      case 21:
        snprintf(msg, sizeof(msg), "PM: internal error #%d: pic=%08X (%s)", status, pid, name.c_str());
        VES_FATAL("%s", msg);
        break;
      case 22:
        snprintf(msg, sizeof(msg), "PM: load failed, name='%s', pic=%08X texId=%d", name.c_str(), pid, texId);
        VES_FATAL("%s", msg);
        break;
      case 100:
        debug("PM: async load aborted, name='%s', pic=%08X texId=%d", name.c_str(), pid, texId);
        if (TexRec *tr = rec_at(pid & 0xFFFF))
        {
          // The callback was told -1, so the caller will not free anything, and its reference is
          // given back here.
          if (kind == 0 && cb && tr->refCount > 0)
            tr->delRef();
          else if (kind == 1 && tr->texId == -1)
          {
            // A record without a texture pays its references back from pendRefCount, so the two
            // counts are made equal for later delRef calls.
            tr->pendRefCount = tr->refCount;
            tr->loadTried = true;
          }
        }
        break;
      default: break;
    }
  }
  // Comes last: at zero wait_jobs returns, and release may then destroy the records used above.
  numJobsAlive--;
}

// Runs a job in this thread and finalises it without a callback; the texture id it found.
int run_at_once(AsyncPicLoadJob *j)
{
  j->doJob();
  j->finalizeJob();
  int tex = j->texId;
  delete j;
  return tex;
}

// URLs and rendered pictures are complete names; others are files in the atlas's picture folder.
std::string load_name(const AtlasData &ad, const char *pic)
{
  const char *ext = strrchr(pic, '.');
  if (is_name_url_like(pic) || (!strncmp(pic, "render", 6) && ext && !strcmp(ext, ".render")))
    return pic;
  return ad.picSrcFolder + pic;
}

// Starts loading an evicted picture again under its old id. Returns true only if the load ran
// here, so the caller should look at the item again; a queued load returns false and shows up in a
// later call.
bool reloadDiscardedPic(int pid, ItemData *d, TexRec &tr)
{
  if (d->state != Atlas::ITEM_DISCARDED)
    return false;
  // Set before the job is made, so that calls in the following frames do not queue the same
  // picture twice.
  d->state = Atlas::ITEM_PENDING;
  const int itemIdx = (pid >> 16) & 0x3FFF;
  const int nid = itemIdx < (int)tr.ad->picNameId.size() ? tr.ad->picNameId[itemIdx] : -1;
  const char *pn = name_of(nid);
  if (!pn || !*pn)
  {
    logerr("PM: bad nameId=%d for pic=%08X", nid, pid);
    return false;
  }
  auto *j = new AsyncPicLoadJob(load_name(*tr.ad, pn).c_str(), 0, pid, nullptr, nullptr, nullptr, nullptr, nullptr);
  j->premultiplyAlpha = tr.ad->premultiplyAlpha;
  if (asyncLoadJobMgr >= 0)
  {
    j->useOwnOutputs();
    if (cpujobs::add_job(asyncLoadJobMgr, j))
      return false;
    logerr("cpujobs::add_job(asyncLoadJobMgr, j) refused a reload");
  }
  run_at_once(j);
  return true;
}

// Returns when no job is left. Jobs still waiting are removed by tag, and the loop sees the others
// through.
void wait_jobs()
{
  if (asyncLoadJobMgr >= 0)
    cpujobs::remove_jobs_by_tag(asyncLoadJobMgr, JOB_TAG);
  while (numJobsAlive > 0)
  {
    // The thread waiting here cannot run its delayed actions, so a loader that waits for one would
    // never finish. Taking the action away sets it free, and release_done_jobs then finalises the
    // finished jobs.
    cancel_pending_render_action();
    cpujobs::release_done_jobs();
    if (numJobsAlive > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void discard_unused_locked()
{
  for (int i = 0; i < (int)texRec.size(); i++)
  {
    TexRec *tr = texRec[i];
    // A count of 1 is the base reference alone. Atlases with missing pictures are kept, so their
    // errors are not reported again.
    if (!tr || tr->refCount >= 2 || (tr->ad && !tr->ad->missingPics.empty()))
      continue;
    VES_VERIFYF(nameId2texRecIdx.erase(tr->nameId), "nameId2texRecIdx.erase(tr.nameId)");
    destroy_rec(tr);
    texRec[i] = nullptr;
    // The slot goes to a later record, so a picture id must not be used after its last reference
    // was freed.
    texRecFreeList.push_back(i);
  }
}
} // namespace

// Multiplies before it mixes in each byte, which makes it FNV-1 and not FNV-1a; the product wraps
// at 32 bits on purpose. Static and dynamic atlases both find their pictures by this value, so
// both sides have to use the same function.
uint32_t fnv1_hash(const char *s)
{
  uint32_t h = 0x811C9DC5u;
  for (; *s; s++)
    h = (h * 16777619u) ^ (uint8_t)*s;
  return h;
}

// Case and suffix of the picture part do not matter: "ui/icons#Star@@ss.PNG" and
// "ui/icons#star.png" give one key. The atlas part is normalised but keeps its case.
uint32_t pic_key(const char *atlas, const char *pic)
{
  std::string s = simplified(atlas) + "#" + pic_part_key(pic);
  uint32_t h = fnv1_hash(s.c_str());
  return h ? h : ZERO_KEY_SUBST;
}

bool is_name_url_like(const char *name) { return name && (!strncmp(name, "http:", 5) || !strncmp(name, "https:", 6)); }

void get_effective_dyn_atlas_sizes(const DataBlock &t, IPoint2 &size, IPoint2 &max_pic_sz, const char *name, int H)
{
  size = t.getIPoint2("size", IPoint2(0, 0));
  max_pic_sz = t.getIPoint2("maxAllowedPicSz", IPoint2(4096, 4096));
  const int R = t.getInt("refHRes", 0);
  // Sizes grow only on screens higher than refHRes; they are never made smaller.
  if (R <= 0 || H <= R)
    return;
  auto next_pow2 = [](int v) {
    int p = 1;
    while (p < v)
      p <<= 1;
    return p;
  };
  if (is_pow2(size.x) && is_pow2(size.y) && !t.getBool("allowNonPow2sz", false))
  {
    // Each side is scaled and rounded up to a power of two. For 1024x1024 with refHRes 1080 and a
    // height of 1440, 1365 becomes 2048 on both sides; that is more than 1.9 times the area
    // needed, so the height is halved and 2048x1024 remains.
    IPoint2 n(next_pow2(int((long long)size.x * H / R)), next_pow2(int((long long)size.y * H / R)));
    const float k = float(H) / float(R);
    if (k * k * float(size.x) * float(size.y) * 1.9f <= float(n.x) * float(n.y))
      n.y /= 2;
    size = n;
  }
  else
    size = IPoint2((int((long long)size.x * H / R) + 31) / 32 * 32, (int((long long)size.y * H / R) + 31) / 32 * 32);
  // Rounded up to a multiple of 16: with 1440 over 1080, a limit of 256 becomes 341 and then 352.
  max_pic_sz =
    IPoint2((int((long long)max_pic_sz.x * H / R) + 15) / 16 * 16, (int((long long)max_pic_sz.y * H / R) + 15) / 16 * 16);
  debug("PM: dynAtlas %s: uses dynamic sz=%d,%d and max_pic_sz=%d,%d due to refHRes:i=%d and screen size %dx%d", name, size.x,
    size.y, max_pic_sz.x, max_pic_sz.y, R, 0, H);
}

int jobs_in_flight() { return numJobsInFlight; }

// Reads the settings, makes the stub texture and registers the waiting factories. A second call
// has no effect until release has run.
void init(const DataBlock *params)
{
  if (inited)
    return;
  static const DataBlock empty;
  const DataBlock &p = params ? *params : empty;
  asyncLoadJobMgr = p.getInt("asyncLoadJobMgr", -1);
  debugAsyncSleepMs = p.getInt("debugAsyncSleep", -1);
  doFatalOnPictureLoadFailed = p.getBool("fatalOnPicLoadFailed", true);
  searchBlkBeforeTaBin = p.getBool("searchBlkBeforeTaBin", false);
  dynAtlasLazyAllocDef = p.getBool("dynAtlasLazyAllocDef", false);
  asyncLoadJobMgrOwned = false;
  // A manager made here is destroyed in release; one named in the settings belongs to the caller
  // and is left alone.
  if (asyncLoadJobMgr == -1 && p.getBool("createAsyncLoadJobMgr", false))
  {
    const int cores = cpujobs::get_core_count();
    const uint64_t mask = cores <= 2 ? 0xFFFFFFFFu : cores < 8 ? 0xFFFFFFFBu : 0xFFFFFFF3u;
    asyncLoadJobMgr = cpujobs::create_virtual_job_manager(0x40000, mask, "PicMgr::asyncLoad", 0);
    asyncLoadJobMgrOwned = asyncLoadJobMgr >= 0;
  }
  loadAllowed = true;

  // The pixel must lie directly behind the header, because the texture is created from one block
  // of memory. Callers get this 1x1 texture while their picture is still loading.
  struct
  {
    TexImage32 hdr;
    uint32_t px;
  } stub = {{1, 1}, p.getE3dcolor("stubPixelColor", E3DCOLOR(0)).u};
  BaseTexture *t = d3d::create_tex(&stub.hdr, 1, 1, 0x410, 1, "picMgr$stub");
  if (!t)
  {
    bool canReset = false;
    if (!d3d::device_lost(&canReset))
      logerr("%s:\n%s", "Driver3d error", d3d::get_last_error());
    else
      logerr("Driver3d error: device reset while creating the picture stub");
  }
  substOnePixelTexId = t ? register_managed_tex("picMgr$stub", t) : -1;
  if (substOnePixelTexId != -1)
    acquire_managed_tex(substOnePixelTexId);
  substOnePixelTex = substOnePixelTexId != -1 ? t : nullptr;
  if (t && !substOnePixelTex)
    t->destroy();
  inited = true;
  // Factories built before init are already in the linked list and are registered now.
  for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
    register_pic_render_factory(f);
}

bool is_inited() { return inited; }

// The order matters: new drawing is stopped and the jobs are waited for, since they use the
// records; then the job manager and factories go, and only then records, strips and stub. Picture
// ids are worthless afterwards.
void release()
{
  if (!inited)
    return;
  loadAllowed = false;
  wait_jobs();
  if (asyncLoadJobMgrOwned)
    cpujobs::destroy_virtual_job_manager(asyncLoadJobMgr, false);
  asyncLoadJobMgrOwned = false;
  asyncLoadJobMgr = -1;
  for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
    unregister_pic_render_factory(f);
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    // Unused records go first, with the reference check; the loop below then takes those that
    // callers still hold.
    discard_unused_locked();
    for (TexRec *&tr : texRec)
      if (tr)
      {
        destroy_rec(tr, false);
        tr = nullptr;
      }
    texRec.clear();
    texRecFreeList.clear();
    nameId2texRecIdx.clear();
    missingTexNameId.clear();
    names.clear();
    nameIds.clear();
  }
  for (BaseTexture *&t : texTransp)
    if (t)
    {
      t->destroy();
      t = nullptr;
    }
  if (substOnePixelTexId != -1)
  {
    release_managed_res(substOnePixelTexId);
    ShaderGlobal::reset_from_vars(substOnePixelTexId);
    // Still referenced by a caller: the record keeps it, and it is not ours to destroy under them.
    if (!unregister_managed_res(substOnePixelTexId))
      substOnePixelTex = nullptr;
    substOnePixelTexId = -1;
  }
  if (substOnePixelTex)
  {
    substOnePixelTex->destroy();
    substOnePixelTex = nullptr;
  }
  inited = false;
}

// Waits for all jobs. The final call also unregisters the factories and leaves drawing switched
// off; otherwise the factories are only told to let go of their resources, and drawing is allowed
// again.
void prepare_to_release(bool final)
{
  if (!inited)
    return;
  loadAllowed = false;
  wait_jobs();
  if (final)
  {
    for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
      unregister_pic_render_factory(f);
    std::vector<PictureRenderFactory *>().swap(picRenderFactory);
  }
  else
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
      f->prepareToRelease();
  }
  if (!final)
    loadAllowed = true;
}

// Jobs create and copy textures, so none may run during a reset. Without a job manager loads run
// in the calling thread and there is nothing to wait for.
void before_d3d_reset()
{
  if (inited && asyncLoadJobMgr >= 0)
    wait_jobs();
}

void after_d3d_reset()
{
  if (!inited)
    return;
  debug("PM: after d3d reset");
  std::lock_guard<std::recursive_mutex> lock(critSec);
  // Dropping unused records first saves rebuilding atlases that nobody holds.
  discard_unused_locked();
  for (TexRec *tr : texRec)
    if (tr && tr->ad && tr->ad->isDynamic)
      tr->reinitDynAtlas();
}

// Walks the linked list of living factories, so one that is not registered is updated too.
void per_frame_update()
{
  for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
    f->updatePerFrame();
}

// Main thread only. A factory registered twice is kept once and told once, and onRegister runs
// after the lock is released, so it may use the manager.
void register_pic_render_factory(PictureRenderFactory *f)
{
  VES_ASSERT_RETURN(is_main_thread(), );
  if (!f)
    return;
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    if (std::find(picRenderFactory.begin(), picRenderFactory.end(), f) != picRenderFactory.end())
      return;
    picRenderFactory.push_back(f);
  }
  f->onRegister();
}

// The counterpart: a factory that is not in the list is ignored and gets no onUnregister.
void unregister_pic_render_factory(PictureRenderFactory *f)
{
  VES_ASSERT_RETURN(is_main_thread(), );
  {
    std::lock_guard<std::recursive_mutex> lock(critSec);
    auto it = std::find(picRenderFactory.begin(), picRenderFactory.end(), f);
    if (it == picRenderFactory.end())
      return;
    picRenderFactory.erase(it);
  }
  f->onUnregister();
}

// Finds or loads a picture: a name with '#' means a picture in an atlas, otherwise a whole
// texture. If the load is queued, the result is false, pic is -1 and tex is the stub, with a
// reference taken for the caller; the real answer comes through cb. If the load runs here, cb is
// called before the return and the result is true.
bool get_picture_ex(const char *name, int &pic, int &tex, Point2 *lt, Point2 *rb, Point2 *size, async_load_done_cb_t cb, void *arg)
{
  pic = tex = -1;
  if (!name || !*name)
    return true;
  if (!inited)
  {
    logerr("PM: get_picture_ex(%s) before init", name);
    return false;
  }
  // With a callback a known failure returns true, since false would make the caller wait for a
  // call that never comes. Without one, false simply means failure.
  const bool failResult = cb != nullptr;
  const async_load_done_cb_t userCb = cb;
  std::unique_lock<std::recursive_mutex> lock(critSec);
  const char *hash = strchr(name, '#');
  if (!hash)
  {
    const int nid = add_name(simplified(name));
    if (missingTexNameId.count(nid))
      return failResult;
    const int idx = createTexRec(nid);
    TexRec *tr = rec_at(idx);
    if (!tr)
      return failResult;
    if (tr->ad)
    {
      logerr("PM: cannot get atlas '%s' as picture '%s'", name_of(nid), name);
      return failResult;
    }
    pic = idx;
    tex = tr->texId;
    bool load = false;
    if (tr->refCount == -1)
    {
      // The record's base reference; the caller's own is added by loadTexPic.
      tr->refCount = 1;
      load = true;
    }
    else if (tr->texId == -1 && !tr->loadTried)
      load = true;
    // The texture is known, or a load found nothing: the answer is ready and only a reference is
    // added.
    if (!load)
    {
      tr->addRef();
      if (lt)
        *lt = Point2(0, 0);
      if (rb)
        *rb = Point2(1, 1);
      if (size)
        *size = tr->texId == -1 ? Point2(1, 1) : tr->size;
      return true;
    }
    int mtex = get_managed_res_id(name_of(nid));
    if (mtex == -1)
      mtex = add_managed_texture(name_of(nid));
    // The texture is already in use elsewhere, so loading is quick and need not be queued. The
    // guard keeps it alive until the job has its own reference, and clearing cb leads past the
    // queue; userCb is put back for the direct run.
    int guard = -1;
    if (mtex != -1 && get_managed_res_refcount(mtex) > 0)
    {
      acquire_managed_tex(mtex);
      guard = mtex;
      cb = nullptr;
    }
    auto *j = new AsyncPicLoadJob(name, 1, idx, cb, arg, lt, rb, size);
    if (cb && asyncLoadJobMgr >= 0 && tr->texId == -1)
    {
      j->useOwnOutputs();
      if (!cpujobs::add_job(asyncLoadJobMgr, j))
      {
        logerr("cpujobs::add_job(asyncLoadJobMgr, j) refused '%s'", name);
        j->drop(); // the record stays fresh for the load: the next request tries again
        pic = tex = -1;
        return false;
      }
      pic = -1;
      tex = substOnePixelTexId;
      if (tex != -1)
        acquire_managed_tex(tex);
      return false;
    }
    // Nothing queued: the load runs here, and a callback hears the answer before this returns.
    j->cb = userCb;
    // The job takes critSec itself, and the callback should not run under it.
    lock.unlock();
    tex = run_at_once(j);
    if (guard != -1)
      release_managed_res(guard);
    return true;
  }

  std::string atlasPart = simplified(std::string(name, hash - name));
  const char *fn = hash + 1;
  const uint32_t key = pic_key(atlasPart.c_str(), fn);
  const int anid = add_name(atlasPart);
  VES_ASSERTF(fn && *fn, "file_name=<%s> tex_name_id=%d pic_hash=%08X fn=<%s>", name, anid, key, fn);
  const int idx = createTexRec(anid);
  TexRec *tr = rec_at(idx);
  if (!tr)
    return failResult;
  if (!tr->ad)
  {
    if (!tr->initAtlas())
    {
      logerr("PM: atlas '%s' init failed (for %s)", atlasPart.c_str(), name);
      if (doFatalOnPictureLoadFailed)
        VES_FATAL("PM: atlas '%s' init failed (for %s)", atlasPart.c_str(), name);
      return failResult;
    }
  }
  AtlasData &ad = *tr->ad;
  // A static atlas without a texture is one whose initAtlas failed before.
  if (!ad.isDynamic && tr->texId == -1)
    return failResult;
  int itemIdx = ad.atlas.findItemIdx(key);
  ItemData *d = ad.atlas.getItem(itemIdx);
  if (d)
  {
    // In a lazy atlas a request does not count as use; get_picture_data marks the item when it is
    // really drawn.
    if (!ad.lazyAlloc)
      d->lastUsedFrame = vesta_frame_no;
    if (d->state == Atlas::ITEM_PLACED)
    {
      pic = idx | (itemIdx << 16) | (ad.isDynamic ? DYN_BIT : 0);
      tex = tr->texId;
      if (lt)
        *lt = d->lt;
      if (rb)
        *rb = d->rb;
      if (size)
        *size = Point2((d->rb.x - d->lt.x) * tr->size.x, (d->rb.y - d->lt.y) * tr->size.y);
      tr->addRef();
      return true;
    }
  }
  // A static atlas holds all its pictures from the start, so a missing one cannot be loaded. It is
  // reported once per key.
  if (!ad.isDynamic)
  {
    if (ad.missingPics.insert(key).second)
    {
      logerr("PM: missing picture '%s' in static atlas '%s'", name, atlasPart.c_str());
      if (doFatalOnPictureLoadFailed)
        VES_FATAL("PM: missing picture '%s' in static atlas '%s' (%d pics missing)", name, atlasPart.c_str(),
          (int)ad.missingPics.size());
    }
    return failResult;
  }
  if (!d)
  {
    // Keeps the index within the 14 bits of the id and below NO_ITEM.
    if (ad.atlas.getItemsCount() >= NO_ITEM - 1)
      return failResult;
    d = ad.atlas.addDirectItemOnly(key, 0, 0, 0, 0, true);
    itemIdx = ad.atlas.getItemIdx(d);
    // Grown with -1, which names nothing, so that the list can be indexed by item.
    if ((int)ad.picNameId.size() <= itemIdx)
      ad.picNameId.resize(itemIdx + 1, -1);
    ad.picNameId[itemIdx] = add_name(fn);
  }
  pic = idx | (itemIdx << 16) | DYN_BIT;
  auto *j = new AsyncPicLoadJob(load_name(ad, fn).c_str(), 0, pic, cb, arg, lt, rb, size);
  j->premultiplyAlpha = ad.premultiplyAlpha;
  // Taken before the job is queued, so the record already counts the caller when the job ends.
  tr->addRef();
  if (cb && asyncLoadJobMgr >= 0)
  {
    j->lazyAlloc = ad.lazyAlloc;
    j->useOwnOutputs();
    if (!cpujobs::add_job(asyncLoadJobMgr, j))
    {
      logerr("cpujobs::add_job(asyncLoadJobMgr, j) refused '%s'", name);
      j->drop();
      tr->delRef(); // the reference handed out for the request
      // No job will finish this item, so it must not stay pending.
      d->state = Atlas::ITEM_DISCARDED;
      pic = tex = -1;
      return false;
    }
    pic = -1;
    tex = substOnePixelTexId;
    if (tex != -1)
      acquire_managed_tex(tex);
    return false;
  }
  lock.unlock();
  tex = run_at_once(j); // a callback hears the answer before this returns
  return true;
}

// Passes no callback, so the load is never queued and the description is complete on return.
void get_picture(const char *name, PicDesc &desc)
{
  if (!get_picture_ex(name, desc.pic, desc.tex, &desc.lt, &desc.rb, nullptr))
    desc.pic = desc.tex = -1;
}

// Puts a caller's texture under a name and returns its picture id. From then on the record owns
// the texture. Without add_ref only the base reference exists, so the next discard_unused_picture
// removes it. A name that already has a record in use gives -1.
int add_picture(BaseTexture *t, const char *name, bool add_ref)
{
  if (!t || !name || !*name)
    return -1;
  std::lock_guard<std::recursive_mutex> lock(critSec);
  const int idx = createTexRec(add_name(name));
  TexRec *tr = rec_at(idx);
  if (!tr || tr->ad || tr->refCount != -1)
    return -1;
  tr->refCount = 1;
  tr->texId = register_managed_tex(name, t);
  VES_ASSERTF(tr->texId != -1, "tex=%p as_name=%s", (void *)t, name);
  tr->ownTex = true;
  if (tr->texId != -1)
    acquire_managed_tex(tr->texId);
  TextureInfo ti;
  if (t->restype() == RES3D_TEX && t->getinfo(ti, 0))
    tr->size = Point2(ti.w, ti.h);
  if (add_ref)
    tr->addRef();
  return idx;
}

// Each call needs its own free_picture. Ids of records that were never set up are refused and
// logged.
void add_ref_picture(int pic)
{
  if (pic < 0)
    return;
  std::lock_guard<std::recursive_mutex> lock(critSec);
  TexRec *tr = rec_at(pic & 0xFFFF);
  if (tr && tr->refCount >= 0)
  {
    tr->addRef();
    return;
  }
  logerr("PM: add_ref_picture(%08X) failed, texRec.count()=%d refCount=%d", pic, (int)texRec.size(),
    tr ? tr->refCount.load() : -1);
}

// Returns a caller's reference. The last one, the base, belongs to the record, so the count should
// still be above 1 here. The record and its texture stay until a discard.
void free_picture(int pic)
{
  if (pic < 0)
    return;
  std::lock_guard<std::recursive_mutex> lock(critSec);
  TexRec *tr = rec_at(pic & 0xFFFF);
  if (tr && tr->refCount > 0)
  {
    VES_ASSERTF(tr->refCount > 1, "refCount(%s)=%d{%d} pid=%08X", name_of(tr->nameId), tr->refCount.load(),
      tr->texId != -1 ? get_managed_res_refcount(tr->texId) : 0, pic);
    tr->delRef();
    // The count is per record, so for an atlas the factories hear of this only when no picture in
    // it is held any more.
    if (tr->refCount == 1)
      for (PictureRenderFactory *f = PictureRenderFactory::tail; f; f = f->next)
        f->discard(pic);
    return;
  }
  logerr("PM: free_picture(%08X) failed, texRec.count()=%d refCount=%d", pic, (int)texRec.size(), tr ? tr->refCount.load() : -1);
}

void discard_unused_picture()
{
  std::lock_guard<std::recursive_mutex> lock(critSec);
  discard_unused_locked();
}

// Meant for drawing: it marks the item as used and starts loading it again if it was evicted.
// Until that load is done the coordinates are zero while the texture id is already the atlas's. An
// id that names nothing gives -1.
int get_picture_data(int pic, Point2 &lt, Point2 &rb)
{
  std::lock_guard<std::recursive_mutex> lock(critSec);
  int idx;
  ItemData *d = decodePicId(pic, idx, true);
  TexRec *tr = rec_at(idx);
  if (!tr)
  {
    lt = rb = Point2(0, 0);
    return -1;
  }
  if (!tr->ad)
  {
    lt = Point2(0, 0);
    rb = Point2(1, 1);
    return tr->texId;
  }
  if (!d)
  {
    lt = rb = Point2(0, 0);
    return -1;
  }
  // True means that the load ran here and may have changed the item or moved the array, so it is
  // looked up again.
  if (!d->isDrawable() && reloadDiscardedPic(pic, d, *tr))
    d = decodePicId(pic, idx, true);
  if (d && d->isDrawable())
  {
    lt = d->lt;
    rb = d->rb;
  }
  else
    lt = rb = Point2(0, 0);
  return tr->texId;
}

// Does not mark the item as used, so asking for sizes never keeps a picture in the atlas. Unknown
// ids give false and 1x1.
bool get_picture_size(int pic, Point2 &tex_size, Point2 &pic_size)
{
  std::lock_guard<std::recursive_mutex> lock(critSec);
  int idx;
  ItemData *d = decodePicId(pic, idx, false);
  TexRec *tr = rec_at(idx);
  if (!tr || (tr->ad && !d))
  {
    tex_size = pic_size = Point2(1, 1);
    return false;
  }
  if (!tr->ad)
  {
    tex_size = pic_size = tr->texId == -1 ? Point2(1, 1) : tr->size;
    return true;
  }
  tex_size = tr->size;
  // An evicted or lazy picture has no coordinates, but its size was stored when it was loaded.
  pic_size = d->isDrawable() ? Point2((d->rb.x - d->lt.x) * tr->size.x, (d->rb.y - d->lt.y) * tr->size.y) : Point2(d->w, d->h);
  return true;
}

Point2 get_picture_pix_size(int pic)
{
  Point2 ts, ps;
  return get_picture_size(pic, ts, ps) ? ps : Point2(0, 0);
}

// Answers from records that already exist and loads nothing, so an atlas not yet asked for gives
// false and leaves premul unchanged.
bool is_picture_in_dynamic_atlas(const char *name, bool *premul)
{
  const char *hash = name ? strchr(name, '#') : nullptr;
  if (!hash)
    return false;
  std::lock_guard<std::recursive_mutex> lock(critSec);
  std::string a(name, std::min<size_t>(hash - name, 515));
  auto it = nameId2texRecIdx.find(add_name(simplified(a)));
  TexRec *tr = it == nameId2texRecIdx.end() ? nullptr : rec_at(it->second);
  if (!tr || !tr->ad)
    return false;
  if (premul)
    *premul = tr->ad->premultiplyAlpha;
  return tr->ad->isDynamic;
}

bool load_tex_atlas_data(const char *name, DataBlock &desc, String &tex_name)
{
  std::lock_guard<std::recursive_mutex> lock(critSec);
  return readAtlasDesc(name, desc, tex_name);
}
} // namespace PictureManager

// Head of the list that links all living factories. It is null before any constructor runs, so
// factories may be static objects in other sources.
PictureRenderFactory *PictureRenderFactory::tail = nullptr;

PictureRenderFactory::PictureRenderFactory() : next(tail) { tail = this; }

PictureRenderFactory::~PictureRenderFactory()
{
  // Walks over the links rather than the objects, so the first factory is removed in the same way
  // as the others.
  for (PictureRenderFactory **p = &tail; *p; p = &(*p)->next)
    if (*p == this)
    {
      *p = next;
      break;
    }
}
