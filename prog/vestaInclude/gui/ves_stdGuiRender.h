#pragma once
// The GUI vertex format, its 2D view transform and the viewport that bounds GUI drawing.
#include <math/color.h>
#include <math/point2.h>
#include <math/tmatrix4.h>
#include <shaders/dynRender.h>

#include <stddef.h>
#include <stdint.h>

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
