// The inscription atlas's layout: keys, sizes, placement with eviction, and the textures and context of
// the blurred copy.
#include "inscriptionsAtlas.h"
#include "font.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>

#include <math.h>
#include <algorithm>

namespace StdGuiRender
{
InscriptionsAtlas inscr_atlas;

namespace
{
constexpr uint32_t FNV_PRIME = 16777619u;

// A negative len means up to the zero byte; otherwise the count stops at len or at an earlier
// zero. Both hashes use this count, so they cover the same bytes.
int byte_len(const char *s, int len)
{
  int n = 0;
  while ((len < 0 || n < len) && s[n]) n++;
  return n;
}

bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }
int round_up_pow2(int v)
{
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}
int round_up32(int v) { return (v + 31) & ~31; }
} // namespace

uint32_t inscription_key(int font_id, float scale, const char *s, int len)
{
  uint32_t h = (uint32_t(font_id) ^ 0x050c5d1fu) * FNV_PRIME;
  // The scale is truncated to 1/64 steps, so 1.0 and 1.01 both give 64 and share an item.
  h ^= uint32_t(int32_t(scale * 64.f));
  for (int i = 0, n = byte_len(s, len); i < n; i++) h = (h * FNV_PRIME) ^ uint8_t(s[i]);
  return h;
}

uint64_t inscription_check(int font_id, float scale, const char *s, int len)
{
  // 64-bit FNV-1a over the same input, in another order than the key.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  const int n = byte_len(s, len);
  for (int i = 0; i < n; i++) mix(uint8_t(s[i]));
  const int32_t sc = int32_t(scale * 64.f);
  for (int i = 0; i < 4; i++) mix(uint8_t(uint32_t(font_id) >> (8 * i)));
  for (int i = 0; i < 4; i++) mix(uint8_t(uint32_t(sc) >> (8 * i)));
  // Only the low 16 bits of the length are mixed in.
  mix(uint8_t(n)), mix(uint8_t(n >> 8));
  return h;
}

IPoint2 inscription_atlas_size(IPoint2 sz, int ref, int screen_h)
{
  // A zero width turns the atlas off, whatever the height.
  if (sz.x == 0) return IPoint2(0, 0);
  if (!sz.y || !ref || screen_h <= ref) return sz;
  // The product is formed in 64 bits so that a large size times the screen height cannot overflow
  // before the division.
  int w = int(int64_t(sz.x) * screen_h / ref), h = int(int64_t(sz.y) * screen_h / ref);
  if (is_pow2(sz.x) && is_pow2(sz.y))
  {
    w = round_up_pow2(w), h = round_up_pow2(h);
    const double k = double(screen_h) / ref;
    // Rounding both sides up can nearly double the area or more. For 1024x1024, reference 1080 and
    // screen 1440, both sides go from 1365 to 2048; that exceeds 1.9 times the scaled area, so the
    // result is 2048x1024.
    if (double(w) * h >= 1.9 * sz.x * sz.y * k * k) h /= 2;
  }
  else
    w = round_up32(w), h = round_up32(h);
  return IPoint2(w, h);
}

void InscriptionsAtlas::setup(int w, int h, int reserve)
{
  size = IPoint2(w, h);
  margin = MARGIN, cornerResv = 2;
  keyMap.clear();
  items.clear();
  freeIdx.clear();
  // A disabled atlas keeps an empty packer, and add then refuses every box.
  if (w <= 0 || h <= 0)
  {
    packer.Init(0, 0);
    return;
  }
  invW = 1.f / w, invH = 1.f / h;
  packer.Init(w, h);
  if (reserve > 0)
  {
    items.reserve(reserve);
    freeIdx.reserve(reserve);
  }
}

void InscriptionsAtlas::init(const DataBlock &blk, int screen_w, int screen_h)
{
  const IPoint2 sz0 = blk.getIPoint2("inscriptionsTexSz", IPoint2(0, 0));
  const int ref = blk.getInt("refHRes", 0);
  const IPoint2 sz = inscription_atlas_size(sz0, ref, screen_h);
  if (sz.x && sz != sz0)
    debug("inscriptionsAtlas: uses dynamic sz=%d,%d due to refHRes:i=%d and screen size %dx%d", sz.x, sz.y, ref, screen_w, screen_h);
  const int reserve = blk.getInt("inscriptionsCountReserve", 1024);
  const int quads = blk.getInt("inscriptionsQuadPerFrameMax", 4096);
  setup(sz.x, sz.y, reserve);
  stagingSize = IPoint2(font_internal::gen_sys_tex.width, font_internal::gen_sys_tex.height); // until the registry sets it
  if (!enabled()) return;

  tex = d3d::create_tex(nullptr, sz.x, sz.y, TEXFMT_L8, 1, "inscriptionsAtlas");
  if (!tex) return;
  tex->texaddr(TEXADDR_CLAMP);
  texId = register_managed_tex("$inscriptionsAtlas", tex);

  // The context is created before the blur shader is tried, so it exists even when that shader is
  // absent.
  ctx = new GuiContext;
  blur = new StdGuiShader;
  if (blur->init("gui_blur_gui", false))
  {
    // The blurred copy has a quarter of the atlas's width and height, and the context's target
    // below must match it.
    blurTex = d3d::create_tex(nullptr, sz.x / 4, sz.y / 4, TEXCF_RTARGET | TEXFMT_L8, 1, "inscriptionsAtlasBlurred");
    if (blurTex) blurTexId = register_managed_tex("$inscriptionsAtlasBlurred", blurTex);
    ctx->createBuffer(0, blur, quads, 0, "inscr.buf.blur");
    ctx->setTarget(sz.x / 4, sz.y / 4);
  }
  else
  {
    // Only the blurred copy is lost: inscriptions are still rendered and drawn.
    delete blur;
    blur = nullptr;
    logerr("no gui_blur_gui shader");
  }
  debug("gui: inited inscriptions support, cache_tex=%dx%d, reserve=%d, max.quad/frame=%d", sz.x, sz.y, reserve, quads);
}

void InscriptionsAtlas::term()
{
  // Evicted slots are reused rather than removed, so the vector's size is the peak item count
  // since it was last cleared.
  if (tex) debug("gui: max %d inscriptions", (int)items.size());
  // The context's buffer was created with blur, so the context goes first, while the shader still
  // exists.
  delete ctx;
  ctx = nullptr;
  if (blur) blur->close();
  delete blur;
  blur = nullptr;
  // Releases the registration before the texture, then resets both, so a repeated call finds
  // nothing left to release.
  auto drop = [](BaseTexture *&t, int &id)
  {
    if (id >= 0) unregister_managed_res(id);
    if (t) t->destroy();
    t = nullptr, id = -1;
  };
  drop(blurTex, blurTexId);
  drop(tex, texId);
  blurChunkOpen = false;
  keyMap.clear();
  items.clear();
  items.shrink_to_fit();
  freeIdx.clear();
  freeIdx.shrink_to_fit();
  packer.Init(0, 0);
  size = IPoint2(1, 1);
  invW = invH = 1;
  margin = 1;
}

InscriptionItem *InscriptionsAtlas::findItem(uint32_t key, bool touch)
{
  if (!key) return nullptr;
  auto it = keyMap.find(key);
  if (it == keyMap.end()) return nullptr;
  // The pointer refers into the items vector and is valid only until the vector grows or is
  // cleared. Indices, as kept in keyMap, survive growth.
  InscriptionItem &d = items[it->second];
  if (touch) d.usedFrame = vesta_frame_no;
  return &d;
}

uint32_t InscriptionsAtlas::resolveKey(uint32_t key, uint64_t check, InscriptionItem *&found)
{
  found = nullptr;
  if (!key) return 0;
  // Open addressing over the key space: a colliding string moves on to the next key.
  for (int probe = 0; probe < 64; probe++)
  {
    auto it = keyMap.find(key);
    // A free key ends the search with found left null; the caller can pass this key to add.
    if (it == keyMap.end()) return key;
    if (items[it->second].check == check)
    {
      found = &items[it->second];
      return key;
    }
    key = key * FNV_PRIME ^ 0x9e3779b9u;
    // Zero means no key, so the chain must not land on it.
    if (!key) key = 1;
  }
  // After 64 keys held by other strings the search gives up, and add rejects the resulting zero.
  return 0;
}

void InscriptionsAtlas::setCoords(InscriptionItem &d) const
{
  // The coordinates cover only the box, without its margin: x 2 and w 30 in an atlas 1024 wide
  // give 2/1024 to 32/1024.
  d.u0 = d.x * invW, d.v0 = d.y * invH;
  d.u1 = (d.x + d.w) * invW, d.v1 = (d.y + d.h) * invH;
}

int InscriptionsAtlas::newItemIdx()
{
  if (!freeIdx.empty())
  {
    const int i = freeIdx.back();
    freeIdx.pop_back();
    return i;
  }
  if (items.size() == items.capacity()) items.reserve(items.size() + ITEMS_GROWTH);
  items.emplace_back();
  return int(items.size()) - 1;
}

void InscriptionsAtlas::evict(int idx)
{
  InscriptionItem &d = items[idx];
  // Rebuilds the rectangle that add got from the packer. A box 10 wide takes 14 texels; placed at
  // 100 it has x 102 and allocW 10, which gives back 100 and 14. The margin must therefore not
  // change while items live.
  packer.freeUsedRect(rbp::Rect{d.x - MARGIN_LT, d.y - MARGIN_LT, d.allocW + margin, d.h + margin});
  keyMap.erase(d.key);
  d.key = 0;
  d.check = 0;
  freeIdx.push_back(idx);
}

InscriptionItem *InscriptionsAtlas::add(float l, float t, float r, float b, uint32_t key, uint64_t check, int adv)
{
  if (!key || !enabled() || keyMap.count(key)) return nullptr;
  // Rounding outwards keeps partly covered pixels: -0.3 to 9.2 becomes -1 to 10, which is 11
  // texels plus the margin.
  const int x0 = (int)floorf(l), y0 = (int)floorf(t), x1 = (int)ceilf(r), y1 = (int)ceilf(b);
  const int rw = x1 - x0 + margin, rh = y1 - y0 + margin;
  // Rejects inverted boxes and those too large to render at once. An empty box still passes, with
  // the margin as its size.
  if (rw <= margin - 1 || rh <= margin - 1 || rw > stagingSize.x || rh > stagingSize.y) return nullptr;
  if (rw > 0xFFFF || rh > 0xFFFF) return nullptr;

  rbp::Rect place = packer.Insert(rw, rh);
  if (place.width == 0)
  {
    for (int i = 0; i < (int)items.size(); i++)
    {
      InscriptionItem &d = items[i];
      // An item used in frame 10 is kept through frame 13 and can go in frame 14.
      if (!d.key || d.usedFrame + EVICT_AFTER_FRAMES >= vesta_frame_no) continue;
      const bool enough = d.allocW + margin >= rw && d.h + margin >= rh;
      evict(i);
      // One evicted item with enough room ends the loop; smaller ones keep it going, since their
      // freed space may add up.
      if (enough) break;
    }
    place = packer.Insert(rw, rh);
    if (place.width == 0) return nullptr;
  }

  const int idx = newItemIdx();
  keyMap[key] = idx;
  InscriptionItem &d = items[idx];
  // Clears what an evicted item may have left in a reused slot.
  d = InscriptionItem();
  d.x = uint16_t(place.x + MARGIN_LT), d.y = uint16_t(place.y + MARGIN_LT);
  d.w = d.allocW = uint16_t(rw - margin);
  d.h = uint16_t(rh - margin);
  d.ox = int16_t(x0), d.oy = int16_t(y0);
  d.adv = int16_t(adv);
  d.usedFrame = vesta_frame_no;
  d.key = key;
  d.check = check;
  setCoords(d);
  return &d;
}

void InscriptionsAtlas::resetItems()
{
  keyMap.clear();
  items.clear();
  freeIdx.clear();
  if (!enabled()) return;
  packer.Init(size.x, size.y);
  // Init has emptied the packer, so the corner must be taken before any item can be placed there.
  packer.Insert(cornerResv, cornerResv);
}
} // namespace StdGuiRender
