#pragma once

// Fonts of the GUI: one VestaFontBinDump per font. Bitmap fonts come from font binary files ("VFB" 5/6,
// "VFz" 7) whose dumps are used in place; fully dynamic fonts are TrueType faces described by font
// description blocks and rasterised on demand into shared glyph atlases.

#include <gui/ves_fontContext.h>
#include <math/bbox.h>
#include <stdint.h>
#include <deque>
#include <vector>

class IGenLoad;
class DataBlock;
class BaseTexture;
struct VestaFreeTypeFontRec;
struct hb_buffer_t;

struct VestaFontBinDump
{
  struct GlyphData
  {
    float u0, v0, u1, v1;
    uint8_t x0, y0, x1, y1;
    int16_t dx;
    uint8_t texIdx;
    uint8_t flags; // bit 7 hasKern, bits 0-6 dynamic group (0 file image, 1..126 group + 1, 127 empty)

    bool hasKern() const { return flags & 0x80; }
    int dynGrp() const { return flags & 0x7F; }
    bool isDynGrpValid() const { return dynGrp() >= 1 && dynGrp() <= 126; }
    bool isEmpty() const { return dynGrp() == 127; }
  };
  static_assert(sizeof(GlyphData) == 24, "glyph record");

  // Atlas place of a TrueType glyph at one height. The offsets are 16-bit so that glyphs of every height
  // up to 16383 keep their bearings.
  struct GlyphPlace
  {
    enum : uint8_t
    {
      ST_NOT_MEASURED = 255,
      ST_MEASURED = 254,
      ST_EMPTY = 253
    };
    uint16_t x0, y0, x1, y1;
    uint8_t st = ST_NOT_MEASURED, unused = 0;
    int16_t ox = 0, oy = 0;

    int state() const { return st; }
    void setState(int s) { st = uint8_t(s); }
    int ofsX() const { return ox; }
    int ofsY() const { return oy; }
    void setOfs(int x, int y)
    {
      ox = int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
      oy = int16_t(y < -32768 ? -32768 : y > 32767 ? 32767 : y);
    }
  };
  static_assert(sizeof(GlyphPlace) == 14, "glyph place");

  struct UTablePage
  {
    const uint16_t *glyphIdx; // null: the page has no array
    int32_t first, count;
  };
  static_assert(sizeof(UTablePage) == 16, "page");

  struct TexSlot
  {
    BaseTexture *tex;
    int32_t texId;
    int32_t unused;
  };
  static_assert(sizeof(TexSlot) == 16, "texture slot");

  struct FontMx
  {
    int16_t capsHt, ascent, descent, lineSpacing, spaceWd;
  };

  struct DynGrp
  {
    int32_t ttfNameId;
    int16_t pixHt;
    uint8_t flags; // bit 0 force auto-hinting
    uint8_t reserved;
  };

  template <class T>
  struct Slice
  {
    T *ptr = nullptr;
    int32_t cnt = 0;
    int count() const { return cnt; }
    T &operator[](int i) const { return ptr[i]; }
  };

  // Dump header fields as patched.
  Slice<GlyphData> glyph;
  Slice<UTablePage> uTable;
  Slice<TexSlot> tex;
  int32_t ht = 0, ascent = 0, descent = 0, lineSpacing = 0, originX = 0, originY = 0;
  const char *name = nullptr;
  uint8_t *dumpData = nullptr;
  uint32_t classicFontTex = 0;
  uint32_t hasPairKern = 0;
  Slice<uint16_t> pairKernIdx;
  Slice<int32_t> pairKernData;

  // TrueType data of fully dynamic fonts.
  std::vector<std::vector<GlyphPlace *>> fontGlyphs; // per height: blocks of 256 places by glyph id / 256
  std::vector<int16_t> fontHt;
  std::deque<FontMx> fontMx; // a deque: records handed out stay in place while heights are added
  int32_t ttfIdx = -1;
  uint16_t wcRangeStart = 0, wcRangeEnd = 0;
  uint64_t addFontMask = 0;
  int16_t defHt = 0;
  uint16_t initHtAndHint = 0; // bits 0-14 initial height, bit 15 force auto-hinting

  std::vector<DynGrp> dynGrp;
  Slice<TexSlot> ownTex;
  std::vector<uint32_t> *genReq = nullptr;
  std::vector<int> *pendingTtf = nullptr;
  bool texOwner = false;
  bool hresDynamic = false;
  bool texSeparate = false; // `tex` is an array of its own, not the dump's slots
  int32_t capsHt = 0;
  int32_t spaceIdx = -1, spaceX0 = 0, spaceY = 0, spaceX1 = 0;
  char *savedName = nullptr;
  char *fileName = nullptr;
  int32_t dumpOfs = 0;
  uint32_t label = 0;
  std::vector<TexSlot> savedTex;

  VestaFontBinDump() = default;
  VestaFontBinDump(const VestaFontBinDump &) = delete;
  VestaFontBinDump &operator=(const VestaFontBinDump &) = delete;
  VestaFontBinDump(VestaFontBinDump &&o) noexcept { moveFrom(o); }
  VestaFontBinDump &operator=(VestaFontBinDump &&o) noexcept
  {
    if (this != &o)
      moveFrom(o);
    return *this;
  }
  ~VestaFontBinDump() = default; // the registry clears fonts explicitly

  bool isFullyDynamicFont() const { return ttfIdx >= 0; }
  int initHt() const { return initHtAndHint & 0x7FFF; }
  bool forceAutoHint() const { return initHtAndHint & 0x8000; }
  void setInitHt(int h) { initHtAndHint = uint16_t((initHtAndHint & 0x8000) | (h & 0x7FFF)); }
  void setForceAutoHint(bool on) { initHtAndHint = uint16_t((initHtAndHint & 0x7FFF) | (on ? 0x8000 : 0)); }

  // Font binary files.
  static void loadFonts(std::vector<VestaFontBinDump> &fonts, const char *base, int hres);
  static bool tryOpenFontFile(class FullFileLoadCB &crd, const char *base, int hres, bool &hres_specific);
  static void loadFontsStream(IGenLoad &crd, std::vector<VestaFontBinDump> &fonts, const char *base, bool hres_specific);
  int loadDumpData(IGenLoad &crd);
  void discard();
  void doFetch();
  void clear();

  const GlyphData &getGlyphU(uint16_t c) const;
  // The glyph's box relative to the pen: bytes of the record plus the origin, except for the space,
  // whose box (pen to advance) does not fit the record's bytes.
  void getGlyphBox(const GlyphData &g, int &x0, int &y0, int &x1, int &y1) const;
  int getDx(const GlyphData &g, uint16_t next) const;
  const FontMx *getFontMx(int h);
  int glyphIndex(const GlyphData &g) const
  {
    return glyph.ptr && &g >= glyph.ptr && &g < glyph.ptr + glyph.cnt ? int(&g - glyph.ptr) : -1;
  }

  // Fully dynamic fonts.
  struct FontData;
  static void initDynFonts(int atlas_count, int atlas_size, const char *ttf_folder);
  static void loadDynFonts(std::vector<VestaFontBinDump> &fonts, const DataBlock &desc, int hres);
  static void termDynFonts();
  void loadBaseFontData(const DataBlock &blk);
  int appendFontHt(int h, VestaFreeTypeFontRec *face = nullptr);
  bool setFontHt(int h);
  int heightIndex(int h) const; // -1 when the height is not in use

  // Glyph generation.
  void reqCharGen(uint16_t code, int h);
  bool updateGen(int64_t start_ticks, bool rasterise, bool load_faces);
  void resetGen();
  static int placeGlyph(GlyphData &g, int w, int h);
  static int placeGlyphD(GlyphPlace &g, int w, int h);
  static void resetDynFontsCache();
  static void after_device_reset();
  static void dumpDynFontUsage();

  // Shaping and measurement.
  VestaFontBinDump *get_next_segment(const wchar_t *s, int n, int &inout_ht, int &out_len) const;
  static hb_buffer_t *dynfont_str_begin();
  static void dynfont_str_done(hb_buffer_t *buf);
  void dynfont_prepare_str(hb_buffer_t *buf, int h, const wchar_t *s, int len, int *out_ht_idx);
  float dynfont_compute_str_width_u(int h, const wchar_t *s, int len, float scale, int spacing, BBox2 &box);
  float dynfont_compute_str_visbox_u(int h, const wchar_t *s, int len, float scale, int spacing, BBox2 &box);
  int compute_str_width_u(const wchar_t *s, int len, float scale, BBox2 &box);
  BBox2 dynfont_compute_str_width_u_ex1(int h, const wchar_t *s, int len, float scale, int spacing, int mono_w, float max_w,
    bool keep_head, const wchar_t *break_chars, float ellipsis_w, int &out_start, int &out_count);
  BBox2 dynfont_compute_str_width_u_ex2(int h, const wchar_t *s, int len, float scale, int spacing, bool keep_head,
    float max_w, const wchar_t *break_chars, float ellipsis_w, int &out_start, int &out_count);

  static std::vector<VestaFontBinDump> add_font;

private:
  void moveFrom(VestaFontBinDump &o);
  void freeGlyphBlocks(size_t ht_idx);
  FontMx computeMx(VestaFreeTypeFontRec &r);
};

namespace StdGuiRender
{
void init_fonts(DataBlock &blk);
void close_fonts();
int get_font_id(const char *name);
const char *get_font_name(int font_id);
VestaFontBinDump *get_font(int font_id);
bool is_font_dynamic(int font_id);
int get_fonts_count();
// The names of fonts and aliases with their ids, sorted by name (byte order); a read-only view.
struct FontListEntry
{
  const char *name;
  int64_t id;
};
const FontListEntry *get_fonts_list(int &count);
bool get_font_context(StdGuiFontContext &ctx, int font_id, int spacing, int mono_w = 0, int ht = 0);
int get_initial_font_ht(int font_id);
int get_def_font_ht(int font_id);
bool set_def_font_ht(int font_id, int ht);
Point2 get_font_cell_size(const StdGuiFontContext &ctx);
int get_font_caps_ht(const StdGuiFontContext &ctx);
float get_font_line_spacing(const StdGuiFontContext &ctx);
int get_font_ascent(const StdGuiFontContext &ctx);
int get_font_descent(const StdGuiFontContext &ctx);

void update_dyn_fonts();
extern uint16_t dyn_font_atlas_reset_generation;
} // namespace StdGuiRender

// Optional host hooks: glyphs may be rasterised / faces may be loaded for rasterisation now.
extern bool (*vgs_gui_may_rasterize_glyphs_cb)();
extern bool (*vgs_gui_may_load_ttf_for_rasterization_cb)();
