#pragma once
// The inscription atlas: short strings rendered once into an 8-bit atlas and drawn as one quad each. Items
// are keyed by font, scale and the string's bytes; a second, independent hash of the same input guards
// against two strings whose keys collide, which then get different keys.
#include <3d/guillotinePacker.h>
#include <math/ipoint2.h>

#include <stdint.h>
#include <unordered_map>
#include <vector>

class DataBlock;
class BaseTexture;
struct VestaFontBinDump;

namespace StdGuiRender
{
class GuiContext;
class StdGuiShader;

struct InscriptionItem
{
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0; // texture rectangle in the atlas
  uint16_t w = 0, h = 0;                // rendered box in texels
  uint16_t x = 0, y = 0;                // box position in the atlas, inside the margin
  int16_t ox = 0, oy = 0;               // box offset from the pen
  int16_t adv = ADV_NOT_READY;
  uint16_t allocW = 0; // w when the rectangle was allocated
  uint32_t usedFrame = 0;
  uint32_t key = 0; // 0: a free item
  uint64_t check = 0;

  enum : int16_t
  {
    ADV_NOT_READY = 32766,
    ADV_FAILED = 32767,
  };
  bool isReady() const { return key != 0 && adv <= 32765; }
};

// Key of a string: font id, scale (in 1/64) and bytes up to len or the first zero byte; 0 for none.
uint32_t inscription_key(int font_id, float scale, const char *s, int len);
// The independent check of the same input.
uint64_t inscription_check(int font_id, float scale, const char *s, int len);
// Atlas size for the settings at a screen height: scaled from the reference height, rounded to powers of two
// (halving the height when that overshoots) or to multiples of 32.
IPoint2 inscription_atlas_size(IPoint2 sz, int ref_h_res, int screen_h);

struct InscriptionsAtlas
{
  static constexpr int MARGIN = 4, MARGIN_LT = 2, EVICT_AFTER_FRAMES = 3, ITEMS_GROWTH = 16;

  IPoint2 size = IPoint2(1, 1);
  float invW = 1, invH = 1;
  int margin = 1, cornerResv = 2;
  IPoint2 stagingSize = IPoint2(0, 0); // largest rectangle that can be rendered at once
  rbp::GuillotineBinPack packer;
  std::unordered_map<uint32_t, int> keyMap;
  std::vector<InscriptionItem> items;
  std::vector<int> freeIdx;

  BaseTexture *tex = nullptr, *blurTex = nullptr;
  int texId = -1, blurTexId = -1;
  GuiContext *ctx = nullptr;     // renders the blurred copies; also the font context of measuring
  StdGuiShader *blur = nullptr;  // over "gui_blur_gui"
  bool blurChunkOpen = false;

  // Reads the fonts settings block: the atlas, its blurred copy, the context and its shader.
  void init(const DataBlock &blk, int screen_w, int screen_h);
  void term();
  // The layout alone, without textures: w x h texels and room for reserve items.
  void setup(int w, int h, int reserve);
  bool enabled() const { return size.x > 0 && size.y > 0 && packer.binWidth() > 0; }

  // The live item of key, or null; with touch its used frame becomes the current one.
  InscriptionItem *findItem(uint32_t key, bool touch);
  // The key under which the string with this check lives or would live: key itself unless another string
  // holds it, then the next free or matching key. found gets the live item, if any.
  uint32_t resolveKey(uint32_t key, uint64_t check, InscriptionItem *&found);
  // Places a box (left, top, right, bottom in pixels from the pen) under key; evicts items unused for more
  // than 3 frames, in index order, when there is no room. Null when it does not fit.
  InscriptionItem *add(float l, float t, float r, float b, uint32_t key, uint64_t check, int adv);
  void setCoords(InscriptionItem &it) const;
  // All items gone and the corner reserved again (the atlas texture lost its content).
  void resetItems();

private:
  void evict(int idx);
  int newItemIdx();
};

extern InscriptionsAtlas inscr_atlas;

// Renders the string into the item's rectangle through a glyph staging texture and copies it into the atlas;
// glyphs reaching past the rectangle are cut at its edges. False when there is no staging space.
bool rasterize_inscription(VestaFontBinDump &font, InscriptionItem &item, const wchar_t *s, int len, float scale);
} // namespace StdGuiRender
