#pragma once

// Module state of the fonts: TrueType face records, the font read-write lock, the glyph atlases and the
// staging textures. Private to the GUI base.

#include <gui/ves_font.h>
#include <coreUtil/fastNameMap.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct hb_font_t;
struct hb_language_impl_t;

// Recursive reader-writer lock with per-thread depths. A thread that holds it for reading and asks to
// write gives up its read holds while it waits, so two promoting readers cannot deadlock each other;
// callers re-check what they read before the promotion.
class FontRwLock
{
public:
  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();

private:
  struct Depth
  {
    int read = 0, write = 0, parkedRead = 0;
  };
  static Depth &depth();
  std::mutex m;
  std::condition_variable cv;
  int readers = 0;
  std::thread::id writer;
  bool hasWriter = false;
};

struct FontReadHold
{
  FontRwLock &l;
  explicit FontReadHold(FontRwLock &lk) : l(lk) { l.lockRead(); }
  ~FontReadHold() { l.unlockRead(); }
};
struct FontWriteHold
{
  FontRwLock &l;
  explicit FontWriteHold(FontRwLock &lk) : l(lk) { l.lockWrite(); }
  ~FontWriteHold() { l.unlockWrite(); }
};

struct VestaFreeTypeFontRec
{
  FT_FaceRec_ *face = nullptr;
  int16_t curHt = -1; // -1 not opened, -2 failed, 0 opened without a height
  uint16_t loadFlags = 0;
  std::vector<uint8_t> data;
  int64_t dataSize = 0;
  hb_font_t *hbFont = nullptr;
  // Height, flags and rasterising change the face's state: every use holds this.
  std::recursive_mutex mtx;

  bool openTTF(const char *path, bool with_hb);
  bool resizeFont(int h, bool auto_hint);
  void close();

  static hb_buffer_t *main_hb_buf;
  static const hb_language_impl_t *hb_lang;
};

struct VestaFontBinDump::FontData
{
  static std::vector<uint16_t> wcRangePair;
  static std::vector<uint16_t> wcRangeFontIdx;
  static std::vector<float> wcRangeFontScl;
};

namespace font_internal
{
extern FontRwLock fontRwLock;
extern FastNameMapEx ttfNames;
extern std::vector<std::unique_ptr<VestaFreeTypeFontRec>> ttfRec;
extern std::string ttf_path_prefix;
extern FT_LibraryRec_ *ft_lib;
extern std::thread::id main_thread;

enum
{
  FT_FORCE_AUTOHINT = 32,
  FT_RENDER = 4,
  WCRFI_FONT_MASK = 0xFF,
  WCRFI_ADDIDX_SHR = 8
};

// Grows ttfRec to cover every name.
void sync_ttf_recs();
// Face record of a name id, growing the table when needed.
VestaFreeTypeFontRec &ttf_rec(int id);
// Sets the face's height and flags and keeps its HarfBuzz font in step; the face's mutex must be held.
bool setup_face(VestaFreeTypeFontRec &r, int h, bool auto_hint);
// FreeType, the shaping buffer and the faces' folder; and their release with the added fonts and faces.
void init_ttf_faces(const char *ttf_folder);
void term_ttf_faces();

struct DynamicFontAtlas
{
  BaseTexture *tex = nullptr;
  int texId = -1;
  std::vector<uint16_t> skyline;
  int size = 0;
  void prepareTex(int idx);
};
extern std::vector<DynamicFontAtlas> dynFontTex;
// Unregisters and destroys an atlas's texture.
void destroy_atlas(DynamicFontAtlas &a);
extern int dynFontTexSize;
extern bool reqCharGenChanged, reqCharGenReset;

// Place of a rectangle in an atlas with the per-column skyline: the atlas index or -1, and the corner.
int skyline_place(int w, int h, int &out_x, int &out_y);

struct CopyRec
{
  uint16_t sysTex, x, y, w, h, atlas, dstX, dstY;
};

// A skyline rectangle packer with the minimum-waste choice (staging textures).
struct SkylinePacker
{
  struct Node
  {
    int x, y, w;
  };
  int binW = 1, binH = 1;
  std::vector<Node> sky;
  void init(int w, int h);
  bool insert(int w, int h, int &ox, int &oy);
};

struct DynamicAtlasTexUpdater
{
  enum
  {
    MAX_GEN_SYS_TEX_CNT = 3
  };
  struct SysTex
  {
    BaseTexture *tex = nullptr;
    SkylinePacker packer;
    uint32_t frame = 0;
  };
  SysTex sys[MAX_GEN_SYS_TEX_CNT];
  int cur = -1, count = 0;
  int width = 1, height = 1;
  uint32_t fmt = 0x12000000;
  int bpp = 1;

  BaseTexture *add(int w, int h, CopyRec &rec);
  void releaseAll();
};
extern DynamicAtlasTexUpdater gen_sys_tex;

// The registry's tables (the font ids index rfont).
std::vector<VestaFontBinDump> &registry_fonts();
// Where the registry reads the screen size; null: the driver.
extern void (*screen_size_hook)(int &w, int &h);
} // namespace font_internal

namespace StdGuiRender
{
// Empties the measurement cache of string boxes (font reloads, atlas resets, restarts).
void strboxcache_flush();
// Reserves the measurement cache when TrueType fonts load, and logs its statistics when they end.
int strboxcache_reserve(); // the room of the primary generation
void strboxcache_dump_stat();
struct StrBoxCacheCounts
{
  int pri, sec, resetCnt;
};
StrBoxCacheCounts strboxcache_counts();
// The frame number the cache's generations follow; tests put their own in.
extern uint32_t (*strboxcache_frame_no)();
} // namespace StdGuiRender
