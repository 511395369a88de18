/*
 * Packs many pictures into one texture and keeps a record of where each one lies. A key leads
 * through keyMap to an index in items, while the packer rbp knows which padded rectangles are
 * taken. The two must agree: a rectangle is returned exactly as it was handed out, or the whole
 * packer is reset. addItem looks for free room, then evicts pictures not drawn lately, then
 * repacks the live ones through a temporary texture. init has to run first, because it sets the
 * size, margins and corner that the placement code reads.
 */
#include <3d/ves_dynAtlas.h>

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <string>

// A driver with this code cannot copy between textures of its own, so it never re-arranges.
static constexpr uint32_t DRV_CODE_NO_COPY = 0x39584400;

// The mask drops creation flags, so a format combined with a render target flag is still
// recognised.
static bool is_block_compressed(uint32_t fmt)
{
  fmt &= TEXFMT_MASK;
  return fmt == TEXFMT_DXT1 || fmt == TEXFMT_DXT5 || fmt == TEXFMT_BC7;
}

template <bool TEX>
void DynamicAtlasTexTemplate<TEX>::init(const IPoint2 &sz, int reserve, int m, const char *tex_name, int fmt)
{
  size = sz;
  // A negative margin asks for a border on all sides: m=-1 gives marginLtOfs=1 and margin=2, so a
  // picture 10 wide takes 12 and starts one texel in. With m=1 the single extra texel lies right
  // and below.
  if (m < 0)
  {
    marginLtOfs = -m;
    margin = -2 * m;
  }
  else
  {
    marginLtOfs = 0;
    margin = m;
  }
  if (size.x <= 0 || size.y <= 0)
    return;
  invSize = Point2(1.0f / size.x, 1.0f / size.y);
  if (reserve > (int)items.capacity())
    items.reserve(reserve);

  // Block formats are copied in whole 4x4 blocks, so a margin may only be 0 or 4; m=-2 arrives
  // here as 4 and is kept, with no left and top offset.
  if (is_block_compressed(fmt))
  {
    cornerResv = 4;
    marginLtOfs = 0;
    if (margin != 0 && margin != 4)
    {
      logerr("bad margin=%d for block compression, changing to 0", margin);
      margin = 0;
    }
  }
  else
    cornerResv = 2;
  resetPacker();

  if (d3d::get_driver_code() == DRV_CODE_NO_COPY)
    fmt |= 0x100;
  // A null name changes the bookkeeping and leaves the held texture alone; reinitDynAtlas relies
  // on this and swaps the texture itself.
  if (TEX && tex_name)
  {
    BaseTexture *t = d3d::create_tex(nullptr, size.x, size.y, fmt, 1, tex_name);
    tex.set(t, (std::string("$") + tex_name).c_str());
    VES_ASSERT(tex.is_tex2d());
    if (t)
      t->texaddr(TEXADDR_CLAMP);
  }
}

template <bool TEX>
void DynamicAtlasTexTemplate<TEX>::term()
{
  rbp.Init(0, 0);
  items.clear();
  freeItemIdx.clear();
  keyMap.clear();
  tex.close(); // clears the shader variables holding it, unregisters and destroys
}

// Forgets the used rectangles but not the items. Items still placed have to be marked discarded as
// well, or their coordinates would point at room that is handed out again.
template <bool TEX>
void DynamicAtlasTexTemplate<TEX>::resetPacker()
{
  rbp.Init(size.x, size.y);
  if (size.x > 0 && size.y > 0)
    rbp.Insert(cornerResv, cornerResv, true); // the first insert lands at (0,0): never given to a picture
}

template <bool TEX>
int DynamicAtlasTexTemplate<TEX>::findItemIdx(uint32_t key) const
{
  auto it = keyMap.find(key);
  return it == keyMap.end() ? -1 : it->second;
}

// The margin is left out: in an atlas 256 wide, x0=64 and w=32 give 0.25 to 0.375.
template <bool TEX>
void DynamicAtlasTexTemplate<TEX>::setItemCoords(ItemData &d) const
{
  d.lt = Point2(d.x0 * invSize.x, d.y0 * invSize.y);
  d.rb = Point2((d.x0 + d.w) * invSize.x, (d.y0 + d.h) * invSize.y);
}

// Growing may move the array, so ItemData pointers and references taken earlier have to be fetched
// again.
template <bool TEX>
int DynamicAtlasTexTemplate<TEX>::newItemIdx()
{
  if (!freeItemIdx.empty())
  {
    int idx = freeItemIdx.back();
    freeItemIdx.pop_back();
    return idx;
  }
  if (items.size() == items.capacity())
    items.reserve(items.size() + 16);
  items.emplace_back();
  return (int)items.size() - 1;
}

// freeUsedRect looks for an exact match, so this must rebuild what Insert returned. With offset 1
// and margin 2, the rectangle (10,20) 34x18 is stored as (11,21) 32x16 and comes back unchanged.
template <bool TEX>
rbp::Rect DynamicAtlasTexTemplate<TEX>::paddedRect(const ItemData &d) const
{
  return rbp::Rect{d.x0 - marginLtOfs, d.y0 - marginLtOfs, d.allocW + margin, d.h + margin};
}

// Records an item without asking the packer: static atlases pass known coordinates, dynamic ones a
// pending placeholder of zero size. allocW stays 0 because no room was taken.
template <bool TEX>
typename DynamicAtlasTexTemplate<TEX>::ItemData *DynamicAtlasTexTemplate<TEX>::addDirectItemOnly(uint32_t key, int x, int y,
  int w, int h, bool pending)
{
  int idx = newItemIdx();
  keyMap[key] = idx;
  ItemData &d = items[idx];
  d.x0 = x;
  d.y0 = y;
  d.w = w;
  d.h = h;
  d.ox = d.oy = d.allocW = 0;
  setItemCoords(d);
  d.lastUsedFrame = vesta_frame_no;
  d.key = key;
  d.state = pending ? ITEM_PENDING : ITEM_PLACED;
  return &d;
}

template <bool TEX>
typename DynamicAtlasTexTemplate<TEX>::ItemData *DynamicAtlasTexTemplate<TEX>::addItem(int x0, int y0, int x1, int y1,
  uint32_t key, int item_idx)
{
  const int W = x1 - x0 + margin, H = y1 - y0 + margin;
  if (W <= 0 || H <= 0)
    return nullptr;
  // Sizes in steps of 4 keep each later cut, and so each position, on a block border; a padded
  // width of 30 is refused.
  if (cornerResv == 4 && (W % 4 || H % 4))
    return nullptr;
  // A given index is reused only if its state is above 0x7FFD or its key is 0. loadPicInAtlas
  // clears the key just before it calls.
  if (item_idx >= 0 && item_idx < (int)items.size() && !(items[item_idx].state > 0x7FFD || items[item_idx].key == 0))
    return nullptr;

  rbp::Rect r = rbp.Insert(W, H, true, rbp::GuillotineBinPack::FreeRectChoice::BestShortSideFit);
  if (r.isEmpty())
  {
    // evict items not drawn for the last frames until one frees enough room by itself
    for (int i = 0; i < (int)items.size(); i++)
    {
      ItemData &d = items[i];
      // At frame 100 an item last used in frame 96 may go, while one from frame 97 stays.
      if (i == item_idx || !d.isDrawable() || !(d.lastUsedFrame + 3 < vesta_frame_no))
        continue;
      if (onItemDiscarded)
        onItemDiscarded(cbArg, tex.getTex(), d, margin);
      rbp::Rect pr = paddedRect(d);
      rbp.freeUsedRect(pr);
      d.state = ITEM_DISCARDED;
      // Enough area does not promise a fitting shape, so the insert below can still fail and lead
      // to a repack.
      if ((long long)pr.width * pr.height >= (long long)W * H)
        break;
    }
    r = rbp.Insert(W, H, true, rbp::GuillotineBinPack::FreeRectChoice::BestShortSideFit);
    if (r.isEmpty())
      reArrangeAndAlloc(r, W, H);
    if (r.isEmpty())
      return nullptr;
  }

  if (item_idx < 0 || item_idx >= (int)items.size())
    item_idx = newItemIdx();
  keyMap[key] = item_idx;
  ItemData &d = items[item_idx];
  d.x0 = r.x + marginLtOfs;
  d.y0 = r.y + marginLtOfs;
  VES_ASSERTF(cornerResv != 4 || (!(d.x0 % 4) && !(d.y0 % 4)), "rect=%d,%d, %dx%d", r.x, r.y, r.width, r.height);
  d.w = d.allocW = r.width - margin;
  d.h = r.height - margin;
  d.ox = x0;
  d.oy = y0;
  setItemCoords(d);
  d.lastUsedFrame = vesta_frame_no;
  d.key = key;
  d.state = ITEM_PLACED;
  return &d;
}

// Leaves out empty when there is no room. The early returns change no item; after them, pictures
// that find no new place stay discarded.
template <bool TEX>
void DynamicAtlasTexTemplate<TEX>::reArrangeAndAlloc(rbp::Rect &out, int w, int h)
{
  out = rbp::Rect{};
  if (d3d::get_driver_code() == DRV_CODE_NO_COPY)
    return;
  const char *name = tex.getTex() ? tex.getTex()->getTexName() : "atlas";
  long long need = (long long)w * h;
  int live = 1;
  for (const ItemData &d : items)
    if (d.isDrawable() && vesta_frame_no <= d.lastUsedFrame + 3)
    {
      need += (long long)(d.w + margin) * (d.h + margin);
      live++;
    }
  const long long area = (long long)size.x * size.y;
  const int pct = area > 0 ? int(need * 100 / area) : 100;
  // Above 90 percent a repack is not tried: with 1000x1000 texels the limit is 900000, the new
  // picture included.
  if (need * 10 > area * 9)
  {
    logwarn("%s: %d items will use %d%%, rearrange is meaningless", name, live, pct);
    return;
  }

  BaseTexture *atlasTex = tex.getTex();
  TextureInfo ti;
  if (!atlasTex || !atlasTex->getinfo(ti, 0))
    return;
  BaseTexture *tmp = d3d::create_tex(nullptr, ti.w, ti.h, ti.cflg, 1, atlasTex->getTexName());
  if (!tmp)
  {
    logerr("%s: failed to alloc temp texture %dx%d to rearrange items", name, ti.w, ti.h);
    return;
  }

  std::vector<rbp::RectSize> req;
  // The id -1 marks the new picture; the others carry their item index.
  req.push_back(rbp::RectSize{w, h, -1});
  std::vector<rbp::Rect> oldRect(items.size());
  for (int i = 0; i < (int)items.size(); i++)
  {
    ItemData &d = items[i];
    if (!d.isDrawable())
      continue;
    d.state = ITEM_DISCARDED;
    if (vesta_frame_no <= d.lastUsedFrame + 3)
    {
      oldRect[i] = paddedRect(d);
      req.push_back(rbp::RectSize{d.w + margin, d.h + margin, i});
    }
  }
  logwarn("%s: rearrange atlas (%d items will use %d%%)", name, live, pct);

  resetPacker();
  // The reserved corner belongs to no item, so it has to be copied separately.
  if (!tmp->updateSubRegion(atlasTex, 0, 0, 0, 0, cornerResv, cornerResv, 1, 0, 0, 0, 0))
    logerr("%s: failed to update corner quad %dx%d (tex %dx%d cflg=0x%X)", name, cornerResv, cornerResv, ti.w, ti.h, ti.cflg);

  std::vector<rbp::PlacedRect> placed = rbp.Insert(req, true, rbp::GuillotineBinPack::FreeRectChoice::BestAreaFit);
  for (const rbp::PlacedRect &p : placed)
  {
    if (p.id < 0)
    {
      out = p.rect;
      continue;
    }
    ItemData &d = items[p.id];
    const rbp::Rect &o = oldRect[p.id];
    if (!tmp->updateSubRegion(atlasTex, 0, o.x, o.y, 0, o.width, o.height, 1, 0, p.rect.x, p.rect.y, 0))
      logerr("%s: failed to copy image[%d] (%d,%d) %dx%d to new place (%d,%d) (tex %dx%d cflg=0x%X, marginLtOfs=%d margin=%d)",
        name, p.id, o.x, o.y, o.width, o.height, p.rect.x, p.rect.y, ti.w, ti.h, ti.cflg, marginLtOfs, margin);
    d.x0 = p.rect.x + marginLtOfs;
    d.y0 = p.rect.y + marginLtOfs;
    d.w = d.allocW = p.rect.width - margin;
    d.h = p.rect.height - margin;
    setItemCoords(d);
    d.state = ITEM_PLACED;
    if (margin && !marginLtOfs && onMarginFill)
      onMarginFill(cbArg, tmp, d, margin);
  }
  logwarn("-> allocated %d rects, new_rect=%d,%d %dx%d", (int)placed.size(), out.x, out.y, out.width, out.height);
  // The atlas texture object stays the same, so texture ids already handed out keep working.
  if (!atlasTex->update(tmp))
    logerr("%s: failed to swap/copy image (tex %dx%d cflg=0x%X, marginLtOfs=%d margin=%d)", name, ti.w, ti.h, ti.cflg,
      marginLtOfs, margin);
  tmp->destroy();
}

// The method bodies are visible only here, so an instantiation used elsewhere has to be listed.
template class DynamicAtlasTexTemplate<true>;
