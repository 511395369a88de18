#pragma once
// An atlas texture that holds many pictures as rectangles. Items are either placed by hand (static
// layouts) or packed at run time, evicting items unused for a few frames when the space runs out and
// re-arranging the live ones when the free space is too fragmented.
#include <3d/guillotinePacker.h>
#include <3d/ves_textureIDHolder.h>
#include <math/ipoint2.h>
#include <math/point2.h>

#include <stdint.h>
#include <unordered_map>
#include <vector>

class BaseTexture;

template <bool TEX>
class DynamicAtlasTexTemplate
{
public:
  enum : int16_t
  {
    ITEM_PLACED = 0,
    ITEM_PENDING = 0x7FFE,   // a placeholder waiting for its first load
    ITEM_DISCARDED = 0x7FFF, // no rectangle, size kept; loaded again when next drawn
  };

  struct ItemData
  {
    Point2 lt = Point2(0, 0), rb = Point2(0, 0);
    uint16_t w = 0, h = 0;
    uint16_t x0 = 0, y0 = 0;
    uint16_t ox = 0, oy = 0;
    int16_t state = ITEM_DISCARDED;
    uint16_t allocW = 0;
    uint32_t lastUsedFrame = 0;
    uint32_t key = 0; // 0: a free item

    bool isDrawable() const { return key != 0 && state < ITEM_PENDING; }
  };

  // (arg, atlas texture, item, margin)
  using item_cb_t = void (*)(void *arg, BaseTexture *tex, const ItemData &item, int margin);

  DynamicAtlasTexTemplate() = default;
  DynamicAtlasTexTemplate(const DynamicAtlasTexTemplate &) = delete;
  DynamicAtlasTexTemplate &operator=(const DynamicAtlasTexTemplate &) = delete;
  ~DynamicAtlasTexTemplate() { term(); }

  // Sets the geometry and reserves item slots; with tex_name also creates the texture, held under
  // "$" + tex_name. A negative margin -m keeps the picture m pixels inside a rectangle padded by 2m.
  void init(const IPoint2 &sz, int reserve, int margin, const char *tex_name, int fmt);
  // Frees the layout and items, and unregisters and destroys the texture.
  void term();

  // Adds an item with the given rectangle, not taken from the packer.
  ItemData *addDirectItemOnly(uint32_t key, int x, int y, int w, int h, bool pending = false);
  // Packs a picture of (x1-x0) x (y1-y0) pixels and gives it item item_idx (-1: a new one); null when
  // there is no room, or when item_idx names a live item.
  ItemData *addItem(int x0, int y0, int x1, int y1, uint32_t key, int item_idx = -1);
  // Repacks the live items together with one new w x h rectangle; out stays empty when it found no place.
  void reArrangeAndAlloc(rbp::Rect &out, int w, int h);

  // Empties the packer and reserves the corner square again.
  void resetPacker();

  int getItemsCount() const { return (int)items.size(); }
  ItemData *getItem(int idx) { return idx >= 0 && idx < (int)items.size() ? &items[idx] : nullptr; }
  int getItemIdx(const ItemData *d) const { return d ? int(d - items.data()) : -1; }
  // Item index of a key, or -1.
  int findItemIdx(uint32_t key) const;
  void setItemCoords(ItemData &d) const;

  const IPoint2 &getSize() const { return size; }
  int getMargin() const { return margin; }
  int getMarginLtOfs() const { return marginLtOfs; }
  int getCornerResv() const { return cornerResv; }
  BaseTexture *getTex() const { return tex.getTex(); }
  int getTexId() const { return tex.getId(); }
  TextureIDHolder &texHolder() { return tex; }
  const rbp::GuillotineBinPack &packer() const { return rbp; }

  item_cb_t onMarginFill = nullptr;   // after re-arrangement, on the temporary texture
  item_cb_t onItemDiscarded = nullptr; // on eviction
  void *cbArg = nullptr;

private:
  int newItemIdx();
  rbp::Rect paddedRect(const ItemData &d) const;

  TextureIDHolder tex;
  std::unordered_map<uint32_t, int> keyMap;
  std::vector<ItemData> items;
  std::vector<int> freeItemIdx;
  IPoint2 size = IPoint2(0, 0);
  Point2 invSize = Point2(0, 0);
  rbp::GuillotineBinPack rbp;
  int margin = 0, marginLtOfs = 0, cornerResv = 2;
};

extern template class DynamicAtlasTexTemplate<true>;
