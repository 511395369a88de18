#pragma once
// The GUI vertex format, its 2D view transform and the viewport that bounds GUI drawing.
#include <math/color.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/tmatrix4.h>
#include <gui/ves_fontContext.h>
#include <shaders/dynRender.h>

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace StdGuiRender
{
// Maps GUI pixels to vertex units (quarter pixels); row-major 2x3. The identity adds 0.5 so that the
// later rounding down of setPos rounds to the nearest quarter pixel.
struct GuiVertexTransform
{
  float vtm[2][3];

  static constexpr float init_vtm[2][3] = {{4.f, 0.f, 0.5f}, {0.f, 4.f, 0.5f}};

  GuiVertexTransform() { resetViewTm(); }

  void resetViewTm();
  // The six values, already in vertex units.
  void setViewTm(const float m[2][3]);
  // Axes in pixels; the origin in vertex units.
  void setViewTm(Point2 ax, Point2 ay, Point2 origin);
  // Applies (ax, ay, origin) before the current transform; the origin in pixels.
  void addViewTm(Point2 ax, Point2 ay, Point2 origin);
  // With in_pixels the result maps pixels to pixels.
  void getViewTm(float out[2][3], bool in_pixels = false) const;
  // Rotation by angle (x axis) and angle + skew (y axis) about the centre in pixels; with add it is applied
  // before the current transform. inv_rot receives the inverse rotation (cos2, cos1, sin2, -sin1) / det.
  void setRotViewTm(Color4 &inv_rot, float cx, float cy, float angle, float skew_angle, bool add);

  // All zeros for a singular transform.
  static void inverseViewTm(float out[2][3], const float in[2][3]);
};

// One vertex of the standard GUI buffer: position in quarter pixels, colour, texture coordinates in 1/4096
// and a second pair that carries the texture mode (or per-corner offsets of font effects).
struct GuiVertex
{
  int16_t px, py;
  E3DCOLOR color;
  int16_t tc0u, tc0v;
  int16_t tc1u, tc1v;

  void setPos(const GuiVertexTransform &t, float x, float y);
  void setPos(const GuiVertexTransform &t, Point2 p) { setPos(t, p.x, p.y); }
  // Not clamped: coordinates past the 16-bit range wrap.
  void setTc0(float u, float v);
  void setTc0(Point2 p) { setTc0(p.x, p.y); }

  // The view transform of the global GUI context, as the context's methods of the same names.
  static void getViewTm(float out[2][3], bool in_pixels = false);
  static void setViewTm(const float m[2][3]);
  static void setViewTm(Point2 ax, Point2 ay, Point2 origin, bool add);
  static void resetViewTm();
  static void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add);
};
static_assert(sizeof(GuiVertex) == 16);

// Channels of GuiVertex in field order: position, colour, texture coordinates, mode pair.
extern const CompiledShaderChannelId stdgui_channels[4];
constexpr int STDGUI_CHANNEL_COUNT = 4;

// Clipping rectangle in GUI pixels.
struct GuiViewPort
{
  Point2 leftTop = Point2(0, 0), rightBottom = Point2(0, 0);
  bool isApplied = false; // handed to the renderer as its current clip
  bool isNull = false;    // nothing is visible; the corners are then (0, 0)

  GuiViewPort() = default;
  GuiViewPort(float l, float t, float r, float b) : leftTop(l, t), rightBottom(r, b) {}

  void normalize();
  // The bounding box of the four points meets the rectangle, borders included.
  bool isVisible(Point2 p0, Point2 p1, Point2 p2, Point2 p3) const;
  // Normalises other and replaces it by its intersection with this viewport (empty when none).
  void clipView(GuiViewPort &other) const;
  void dump(const char *name = nullptr) const;
};
} // namespace StdGuiRender

class ShaderMaterial;
struct BBox2;
struct VestaSafeArg;
class ScriptedShaderElement;
struct CompiledShaderChannelId;

namespace StdGuiRender
{
// The key of a batch of quads: batches with equal parameters may share one layer of the quad cache.
struct LayerParams
{
  int32_t fontFxType;
  E3DCOLOR fontFxColor;
  int32_t fontFxFactor; // 1/32 units
  int32_t fontFxOfsX, fontFxOfsY;
  int32_t blendMode;
  int32_t texId, texId2, fontTexId, maskTexId; // managed ids, -1 for none
  float maskTm0[3], maskTm1[3];
  TMatrix4 colorMatrix;
  bool isFontFxLayer;
  bool colorMatrixIsIdentity;

  LayerParams() { reset(); }
  void reset();
  // Equal for layer merging: fields the shader does not separate by are not compared.
  bool cmpEq(const LayerParams &o) const;
};

// The rest of a recorded state; it never separates layers.
struct FontFxAttr
{
  int32_t effectTexId;
  int32_t tex2Id;
  int32_t tex2su, tex2sv; // 1/32 units
  int32_t tex2bv;
  float tex2scaleU, tex2scaleV;
  uint8_t writeToZ, testDepth;

  FontFxAttr() { reset(); }
  void reset();
};

struct GuiState
{
  LayerParams params;
  FontFxAttr fontAttr;
};

// The extended state of a buffer, whose content belongs to the buffer's shader binding.
struct ExtState
{
  float f[16];
};

// What a command callback receives.
struct CallBackState
{
  const GuiState *guiState; // null for immediate commands
  Point2 pos, size;
  intptr_t value;
  int command;
};
typedef void (*RenderCallBack)(CallBackState &);

// Connects the buffered renderer with a shader material of the dump.
class GuiShader
{
public:
  ShaderMaterial *material = nullptr;
  ScriptedShaderElement *element = nullptr;
  bool inited = false;

  // Looks the material up by class name; without it, false (and fatal when asked).
  bool init(const char *name, bool fatal);
  void close();

  virtual void channels(const CompiledShaderChannelId *&out, int &count) = 0;
  virtual void link() = 0;
  virtual void cleanup() = 0;
  // Null material and element stand for the binding's own.
  virtual void setStates(const float viewport[4], const GuiState &state, const ExtState *ext, bool viewport_changed,
                         bool state_changed, bool ext_changed, ShaderMaterial *mat, ScriptedShaderElement *elem, int target_w,
                         int target_h) = 0;

protected:
  ~GuiShader() = default;
  void release();
};

// The standard binding of "gui_default".
class StdGuiShader final : public GuiShader
{
public:
  struct ExtStateLocal
  {
    float tex2ofs[4];      // scale u, scale v, offset u, offset v
    float tex2rotCCSmS[4]; // inverse rotation of the second texture
    float user[2][4];      // two shader constant registers

    void reset();
    // Maps the second font texture from the text origin (x, y) through the view transform.
    void setFontTex2Ofs(const GuiVertexTransform &t, float su, float sv, float x, float y);
  };
  static_assert(sizeof(ExtStateLocal) == sizeof(ExtState));

  ~StdGuiShader() { release(); }
  void channels(const CompiledShaderChannelId *&out, int &count) override;
  void link() override;
  void cleanup() override;
  void setStates(const float viewport[4], const GuiState &state, const ExtState *ext, bool viewport_changed, bool state_changed,
                 bool ext_changed, ShaderMaterial *mat, ScriptedShaderElement *elem, int target_w, int target_h) override;
};

// Variable ids of the standard binding, -1 until link finds them.
struct StdGuiShaderVars
{
  int maskTex = -1, maskMatrixLine0 = -1, maskMatrixLine1 = -1;
  int viewportRect = -1, texture = -1, alpha = -1, enableTexture = -1;
  int fontFxType = -1, fontFxOfs = -1, fontFxCol = -1, fontFxScale = -1;
  int fontTex2 = -1, fontTex2ofs = -1, fontTex2rotCCSmS = -1;
  int useColorMatrix = -1, colorMatrix[4] = {-1, -1, -1, -1};
  int guiTextDepth = -1, writeToZ = -1, testDepth = -1;
  // Register numbers, not ids; -1 when the dump has no such variable.
  int userConstPs = -1, userConstVs = -1;
};
extern StdGuiShaderVars stdgui_vars;

// Applies the element's states before a GUI draw; false when it has nothing to draw.
bool set_elem_states(ScriptedShaderElement &elem);
} // namespace StdGuiRender

namespace ves_imgui_drawlist
{
struct ImDrawList;
}
template <class T>
class Tab;

namespace StdGuiRender
{
class BufferedRenderer;

typedef int BlendMode;

enum FontFxType
{
  FFT_NONE = 0,
  FFT_SMOOTH = 1,
  FFT_GLOW = 2,
  FFT_BLUR = 3,
  FFT_OUTLINE = 4,
};

// A prebuilt text buffer: four vertices per glyph quad, and the atlas generation it was built in followed by
// (texture record index, quad count) pairs. Bit 15 of a count keeps the low bit of the managed id (the
// quality half), so the buffer draws with the very texture it was recorded with.
typedef std::vector<GuiVertex> TextVertexList;
typedef std::vector<uint16_t> TextTexList;

constexpr uint16_t TEXQ_COUNT_MASK = 0x7FFF;

// Where quads and texture selections go while a text buffer is recorded.
struct TextRecorder
{
  TextVertexList *verts = nullptr;
  TextTexList *texQCnt = nullptr;
  int missing = 0;
  bool cull = false;
};

// Build flags of draw_str_scaled_u_buf and render flags of render_str_buf.
enum
{
  DSBFLAG_abs = 1,     // keep absolute vertices where they were recorded
  DSBFLAG_allQuads = 0,
  DSBFLAG_checkVis = 2, // cull glyphs outside the clip rectangle
  DSBFLAG_curColor = 4, // render: every vertex takes the current colour
}; // 0 opaque, 1 alpha blended; the shader's "transparent" variable

// Every GUI drawing call goes through a context: it keeps the drawing state, fills a small local cache of
// quads and hands them to its buffered renderer, which records a frame in chunks and plays them.
class GuiContext
{
public:
  enum : uint8_t
  {
    GUI_STATE_CHANGED = 1,
    EXT_STATE_CHANGED = 2,
  };
  static constexpr int QCACHE_BYTES = 1024;

  BufferedRenderer *renderer = nullptr;
  TextRecorder *recCb = nullptr;
  ves_imgui_drawlist::ImDrawList *drawList = nullptr;
  int targetW = 0, targetH = 0;
  struct
  {
    int x, y, w, h;
    float minz, maxz;
  } driverVp = {0, 0, 0, 0, 0.f, 0.f};
  Point2 screenSize = Point2(0, 0);
  Point2 l2rScale = Point2(1, 1), r2lScale = Point2(1, 1);
  bool isInRender = false;
  int currentBuffer = -1, currentChunk = -1;
  GuiShader *currentShader = nullptr;
  Point2 textPos = Point2(0, 0);
  E3DCOLOR color = E3DCOLOR(0xFFFFFFFFu);
  int16_t texMode[2] = {1, 1}; // (1, 1) no texture, (0, 1) texture, (1, 0) font texture
  uint8_t opaqueBlend = 0;
  bool fontTexActive = false;
  // The last glyph texture and its half-texel size.
  struct TextCache
  {
    uint8_t pow2 = 1;
    int32_t texId = -1;
    float halfTexelX = 1.f / 2048, halfTexelY = 1.f / 2048;
  } textCache;
  int fontId = -1;
  StdGuiFontContext curFont;
  GuiViewPort viewport, screenRect;
  GuiState state;
  StdGuiShader::ExtStateLocal ext;
  uint8_t changed = GUI_STATE_CHANGED | EXT_STATE_CHANGED;
  std::vector<GuiViewPort> vpStack;
  bool drawRawLayer = false;
  uint8_t qCacheUsed = 0, qCacheStride = sizeof(GuiVertex);
  uint8_t qCacheCap = QCACHE_BYTES / (4 * sizeof(GuiVertex));
  int qCachePushed = 0;
  alignas(16) uint8_t qCache[QCACHE_BYTES];
  GuiVertexTransform vtm;
  float invVtm[2][3];
  Point2 preVpMin, preVpMax; // the viewport mapped back through the view transform

  GuiContext();
  ~GuiContext();
  GuiContext(const GuiContext &) = delete;
  GuiContext &operator=(const GuiContext &) = delete;
  void close();

  // State.
  void set_color(E3DCOLOR c);
  void set_color(int r, int g, int b, int a = 255) { set_color(E3DCOLOR(r, g, b, a)); }
  void set_alpha_blend(BlendMode m);
  BlendMode get_alpha_blend() const { return state.params.blendMode; }
  void set_textures(int tex, int tex2, bool font);
  void set_mask_texture(int tex, Point3 line0, Point3 line1);
  void setZMode(bool write_z, int test_depth);
  void set_user_state(int reg, const float *v, int count);
  void set_picquad_color_matrix(const TMatrix4 *m);
  void set_picquad_color_matrix_saturate(float s);
  void set_picquad_color_matrix_sepia(float s);
  void setExtStateLocation(int buf, const ExtState *loc);
  void setRenderCallback(RenderCallBack cb, intptr_t value);

  // Buffers and shaders.
  bool createBuffer(int buf, GuiShader *shader, int quads, int extra_indices, const char *name);
  void setBuffer(int buf, bool force = false);
  void setShaderToBuffer(int buf, GuiShader *shader);

  // The local quad cache: the caller fills all 4n vertices of the slots returned. Null when n is more
  // than the cache holds.
  void *qCacheAlloc(int n);
  // Null when the current buffer's vertices are not T.
  template <class T>
  T *qCacheAllocT(int n)
  {
    return strideFits(sizeof(T)) ? (T *)qCacheAlloc(n) : nullptr;
  }
  bool strideFits(size_t vertex_size) const;
  void qCacheFlush(bool flush_layers);
  void rollStateBlock();
  void start_raw_layer();
  void end_raw_layer();
  void draw_quads(const void *verts, int quads);
  void draw_faces(const void *verts, int vertex_count, const int32_t *indices, int faces);
  void draw_prims(int prim_type, int count, const void *verts, const int32_t *indices);

  // Chunks and frame.
  void start_render();
  void end_render();
  int beginChunk();
  void endChunk();
  void beginChunkImm();
  void endChunkImm();
  void renderChunk(int chunk);
  bool isRenderStarted() const { return isInRender; }
  void setTarget();
  void setTarget(int w, int h);
  // The target's sizes and scales, for use while rendering.
  const Point2 &screen_size() const;
  float screen_width() const;
  float screen_height() const;
  float real_screen_width() const;
  float real_screen_height() const;
  const Point2 &logic2real() const;
  const Point2 &real2logic() const;
  void execCommand(int code);
  void execCommand(int code, Point2 pos, Point2 size);
  void execCommand(int code, Point2 pos, Point2 size, RenderCallBack cb, intptr_t value);
  intptr_t execCommandImmediate(int code, Point2 pos, Point2 size);

  // Viewports and transforms.
  void set_viewport(const GuiViewPort &v);
  bool restore_viewport();
  void applyViewport(GuiViewPort &v);
  const GuiViewPort &get_viewport() const { return viewport; }
  bool vpBoxIsVisible(Point2 p0, Point2 p1, Point2 p2, Point2 p3) const;
  bool vpRectIsVisible(float l, float t, float r, float b) const
  {
    return l <= preVpMax.x && r >= preVpMin.x && t <= preVpMax.y && b >= preVpMin.y;
  }
  void calcPreTransformViewport();
  void calcPreTransformViewport(Point2 lt, Point2 rb);
  void calcInverseVertexTransform();
  void markPreTransformViewportEmpty();
  void getViewTm(float out[2][3], bool in_pixels = false) const { vtm.getViewTm(out, in_pixels); }
  void setViewTm(const float m[2][3]);
  void setViewTm(Point2 ax, Point2 ay, Point2 origin, bool add);
  void resetViewTm();
  void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add);

  void defaultState();
  void resetFrame();

  // Text: the pen is at the left edge of the next glyph on the baseline, in units before the view transform.
  void goto_xy(Point2 p) { textPos = p; }
  void goto_xy(float x, float y) { textPos = Point2(x, y); }
  Point2 &get_text_pos() { return textPos; }
  void set_spacing(int s);
  int get_spacing() const { return curFont.spacing(); }
  void set_mono_width(int w);
  int get_mono_width() const { return curFont.monoW(); }
  // The previous font id.
  int set_font(int font_id, int spacing = 0, int mono_w = 0);
  int get_font_id() const { return fontId; }
  // The previous pixel height.
  int set_font_ht(int ht);
  void set_draw_str_attr(FontFxType type, int ofs_x, int ofs_y, E3DCOLOR col, int factor_x32);
  void set_draw_str_texture(int tex_id, int su = 32, int sv = 32, int bv = 0);
  void start_font_str(float scale);
  void draw_str_scaled_u(float scale, const wchar_t *s, int len = -1);
  void draw_str_scaled(float scale, const char *s, int len = -1);
  void draw_str_u(const wchar_t *s, int len = -1) { draw_str_scaled_u(1.f, s, len); }
  void draw_str(const char *s, int len = -1) { draw_str_scaled(1.f, s, len); }
  void draw_char_u(wchar_t c);
  void draw_strv(float scale, const char *fmt, const VestaSafeArg *arg, int anum);
  void draw_timestr(unsigned ms);
  // False when glyphs were missing: they are requested and the buffer should be built again later.
  bool draw_str_scaled_u_buf(TextVertexList &verts, TextTexList &tex, int build_flags, float scale, const wchar_t *s,
    int len = -1);
  void render_str_buf(const GuiVertex *verts, int vert_count, const uint16_t *tex, int tex_count, int render_flags);
  void render_str_buf(const TextVertexList &verts, const TextTexList &tex, int render_flags)
  {
    render_str_buf(verts.data(), (int)verts.size(), tex.data(), (int)tex.size(), render_flags);
  }

  // Basic primitives in logical pixels; a quad's corners are p0 top-left, p1 bottom-left, p2 bottom-right,
  // p3 top-right.
  void render_quad(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3);
  void render_quad_color(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3, E3DCOLOR c0,
                         E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3);
  void render_quad_t(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1);
  void render_box(float x0, float y0, float x1, float y1);
  void render_frame(float x0, float y0, float x1, float y1, float thickness);
  void solid_frame(float x0, float y0, float x1, float y1, float thickness, E3DCOLOR background, E3DCOLOR frame);
  void draw_line(float x0, float y0, float x1, float y1, float thickness);
  void render_rect(float x0, float y0, float x1, float y1, Point2 origin, Point2 du, Point2 dv);
  void render_rect_t(float x0, float y0, float x1, float y1, Point2 t0, Point2 t1);

  // The embedded draw list as one raw layer, each command with its clip rectangle and texture; the list is
  // empty afterwards.
  void render_imgui_list();

  // Anti-aliased shapes: every edge fades out over one more unit. Radii per corner: top-left, top-right,
  // bottom-right, bottom-left. Angles in radians, 0 along +x and pi/2 along +y.
  void render_line_ending_aa(E3DCOLOR color, Point2 centre, Point2 dir_a, Point2 dir_b, float radius);
  void render_line_aa(const Tab<Point2> &points, bool closed, float line_width, Point2 line_indent, E3DCOLOR color);
  void render_poly(const Tab<Point2> &points, E3DCOLOR fill_color);
  // The rectangle minus the polygon, which must run counter-clockwise on the screen.
  void render_inverse_poly(const Tab<Point2> &points, E3DCOLOR fill_color, Point2 left_top, Point2 right_bottom);
  void render_ellipse_aa(Point2 centre, Point2 radii, float line_width, E3DCOLOR color, E3DCOLOR mid_color, E3DCOLOR fill_color);
  void render_ellipse_aa(Point2 centre, Point2 radii, float line_width, E3DCOLOR color, E3DCOLOR fill_color)
  {
    render_ellipse_aa(centre, radii, line_width, color, color, fill_color);
  }
  void render_sector_aa(Point2 centre, Point2 radii, Point2 angles, float line_width, E3DCOLOR color, E3DCOLOR mid_color,
                        E3DCOLOR fill_color);
  void render_sector_aa(Point2 centre, Point2 radii, Point2 angles, float line_width, E3DCOLOR color, E3DCOLOR fill_color)
  {
    render_sector_aa(centre, radii, angles, line_width, color, color, fill_color);
  }
  void render_rectangle_aa(Point2 left_top, Point2 right_bottom, float line_width, E3DCOLOR color, E3DCOLOR mid_color,
                           E3DCOLOR fill_color);
  void render_rectangle_aa(Point2 left_top, Point2 right_bottom, float line_width, E3DCOLOR color, E3DCOLOR fill_color)
  {
    render_rectangle_aa(left_top, right_bottom, line_width, color, color, fill_color);
  }
  void render_smooth_round_rect(Point2 left_top, Point2 right_bottom, float radius, float smooth_radius, E3DCOLOR color);
  void render_rounded_box(Point2 left_top, Point2 right_bottom, E3DCOLOR fill_color, E3DCOLOR border_color, Point4 radii,
                          float border_width);
  void render_rounded_frame(Point2 left_top, Point2 right_bottom, E3DCOLOR color, Point4 radii, float line_width);
  void render_rounded_image(Point2 left_top, Point2 right_bottom, Point2 tc_left_top, Point2 tc_right_bottom, E3DCOLOR color,
                            Point4 radii);
  void render_rounded_image(Point2 left_top, Point2 right_bottom, Point2 tc_origin, Point2 tc_across, Point2 tc_down,
                            E3DCOLOR color, Point4 radii);

  // Inscriptions: strings rendered once into the inscription atlas and drawn as one quad; keys are 0 for
  // none. Strings over 256 bytes are not cached.
  uint32_t create_inscription(int font_id, float scale, const char *s, int len = -1);
  void draw_inscription(uint32_t key, float scale = 1.f);
  // Word by word through inscriptions of the current font; the rest as text once a word has none.
  void draw_inscription_scaled(float scale, const char *s, int len = -1);
  void draw_inscription_v(float scale, const char *fmt, const VestaSafeArg *arg, int anum);
  BBox2 get_inscription_size(uint32_t key);
  void touch_inscription(uint32_t key);
  // The item becomes the first to be evicted; it stays usable until then.
  void purge_inscription(uint32_t key);
  bool is_inscription_ready(uint32_t key);

private:
  // Feather colour of the draw list's shapes by blend mode.
  uint32_t featherMask() const;
  void drawBitmapGlyph(float scale, wchar_t c, wchar_t next);
  void drawTtfStr(float scale, const wchar_t *s, int len);
  void refreshTextCache(int tex_id, bool need_pow2);
  void emitGlyphQuad(int tex_id, float u0, float v0, float u1, float v1, bool widen, int fx_w, int fx_h, float l, float t,
    float r, float b);
  void putQuad(const Point2 p[4], const Point2 tc[4], const E3DCOLOR *colors);
  // Playback around the driver viewport and the object layer's shader block.
  void playChunk(int chunk);
  void dropBuffer();
};

// The standard GUI shader binding of "gui_default".
extern StdGuiShader stdgui_default_shader;

namespace P2
{
extern const Point2 ZERO, ONE, AXIS_X, AXIS_Y;
}

// The module: one global context driven through free functions.
GuiContext *get_stdgui_context();
void acquire();
void release();
void init_dynamic_buffers(int quads, int extra_indices);
void init_render();
void close_render();
void reset_per_frame_dynamic_buffer_pos();
void start_render();
void start_render(int w, int h);
void continue_render();
void end_render();
bool is_render_started();
void flush_data();
void set_shader(GuiShader *shader);
void set_shader(ShaderMaterial *mat);
void set_shader(const char *material_name);
void reset_shader();
GuiShader *get_shader();
void set_user_state(int reg, const float *v, int count);
void set_color(E3DCOLOR c);
inline void set_color(int r, int g, int b, int a = 255) { set_color(E3DCOLOR(r, g, b, a)); }
BlendMode get_alpha_blend();
void set_alpha_blend(BlendMode m);
void set_mask_texture(int tex, Point3 line0, Point3 line1);
void set_picquad_color_matrix(const TMatrix4 *m);
void set_picquad_color_matrix_saturate(float s);
void set_picquad_color_matrix_sepia(float s);
void set_textures(int tex, int tex2);
void set_textures(int tex, int tex2, bool font);
void set_viewport(const GuiViewPort &v);
bool restore_viewport();
const GuiViewPort &get_viewport();
void apply_viewport(GuiViewPort &v);
void start_raw_layer();
void end_raw_layer();
void draw_quads(const void *verts, int quads);
void draw_faces(const void *verts, int vertex_count, const int32_t *indices, int faces);
const Point2 &logic2real();
const Point2 &real2logic();
const Point2 &screen_size();
float screen_width();
float screen_height();
float real_screen_width();
float real_screen_height();
void render_quad(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3);
void render_quad_color(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3, E3DCOLOR c0,
                       E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3);
void render_quad_t(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1);
void render_box(float x0, float y0, float x1, float y1);
void render_frame(float x0, float y0, float x1, float y1, float thickness);
void solid_frame(float x0, float y0, float x1, float y1, float thickness, E3DCOLOR background, E3DCOLOR frame);
void draw_line(float x0, float y0, float x1, float y1, float thickness);
void render_rect(float x0, float y0, float x1, float y1, Point2 origin, Point2 du, Point2 dv);
void render_rect_t(float x0, float y0, float x1, float y1, Point2 t0, Point2 t1);
void render_rounded_box(Point2 left_top, Point2 right_bottom, E3DCOLOR fill_color, E3DCOLOR border_color, Point4 radii,
                        float border_width);
void render_rounded_frame(Point2 left_top, Point2 right_bottom, E3DCOLOR color, Point4 radii, float line_width);
void render_rounded_image(Point2 left_top, Point2 right_bottom, Point2 tc_left_top, Point2 tc_right_bottom, E3DCOLOR color,
                          Point4 radii);
void render_rounded_image(Point2 left_top, Point2 right_bottom, Point2 tc_origin, Point2 tc_across, Point2 tc_down,
                          E3DCOLOR color, Point4 radii);

// Text on the global context.
void goto_xy(Point2 p);
void goto_xy(float x, float y);
Point2 get_text_pos();
void set_spacing(int s);
int get_spacing();
void set_mono_width(int w);
int set_font(int font_id, int spacing = 0, int mono_w = 0);
int get_font_id();
int set_font_ht(int ht);
void set_draw_str_attr(FontFxType type, int ofs_x, int ofs_y, E3DCOLOR col, int factor_x32);
void set_draw_str_texture(int tex_id, int su = 32, int sv = 32, int bv = 0);
void start_font_str(float scale);
void draw_str_scaled_u(float scale, const wchar_t *s, int len = -1);
void draw_str_scaled(float scale, const char *s, int len = -1);
inline void draw_str_u(const wchar_t *s, int len = -1) { draw_str_scaled_u(1.f, s, len); }
inline void draw_str(const char *s, int len = -1) { draw_str_scaled(1.f, s, len); }
void draw_char_u(wchar_t c);
void draw_strv(float scale, const char *fmt, const VestaSafeArg *arg, int anum);
void draw_timestr(unsigned ms);
bool draw_str_scaled_u_buf(TextVertexList &verts, TextTexList &tex, int build_flags, float scale, const wchar_t *s,
  int len = -1);
bool draw_str_scaled_buf(TextVertexList &verts, TextTexList &tex, int build_flags, float scale, const char *s, int len = -1);
void render_str_buf(const TextVertexList &verts, const TextTexList &tex, int render_flags);
void render_str_buf(const GuiVertex *verts, int vert_count, const uint16_t *tex, int tex_count, int render_flags);
void prefetch_font_glyphs(const wchar_t *s, int len, const StdGuiFontContext &fctx);

// Text measurement for any font context; boxes are relative to the pen, the baseline at y = 0.
BBox2 get_str_bbox_u(const wchar_t *s, int len, const StdGuiFontContext &fctx);
BBox2 get_str_bbox(const char *s, int len, const StdGuiFontContext &fctx);
float get_char_width_u(wchar_t c, const StdGuiFontContext &fctx);
BBox2 get_char_bbox_u(wchar_t c, const StdGuiFontContext &fctx);
BBox2 get_str_visible_bbox_u(const wchar_t *s, int len, const StdGuiFontContext &fctx);
BBox2 get_str_visible_bbox(const char *s, int len, const StdGuiFontContext &fctx);
BBox2 get_char_visible_bbox_u(wchar_t c, const StdGuiFontContext &fctx);
BBox2 get_str_bbox_u_ex(const wchar_t *s, int len, const StdGuiFontContext &fctx, float max_w, bool keep_start,
  int &out_start, int &out_count, const wchar_t *break_chars = nullptr, float reserve_w = 0.f);
float dynfont_compute_str_width_u_cached(const StdGuiFontContext &fctx, const wchar_t *s, int len, BBox2 &out_box);
BBox2 get_str_real_visible_bbox(const char *s, int len, const StdGuiFontContext &fctx, float &out_advance);

// Inscriptions on the global context.
uint32_t create_inscription(int font_id, float scale, const char *s, int len = -1);
void draw_inscription(uint32_t key, float scale = 1.f);
void draw_inscription_scaled(float scale, const char *s, int len = -1);
void draw_inscription_v(float scale, const char *fmt, const VestaSafeArg *arg, int anum);
BBox2 get_inscription_size(uint32_t key);
void touch_inscription(uint32_t key);
void purge_inscription(uint32_t key);
bool is_inscription_ready(uint32_t key);

// Start-up and device reset of the GUI base.
void after_device_reset();
void update_internals_per_act();
} // namespace StdGuiRender

// Registers the restart procedure "GUIbase" that loads the fonts of the settings file (none for null or
// empty) and starts the renderer.
void startup_gui_base(const char *fonts_blk_fname);
void restart_gui_base();
