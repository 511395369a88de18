// The GUI module: one global GUI context, its start-up and shutdown, and the free functions that draw on it.
#include "guiRenderCache.h"

#include <3d/ves_resetDevice.h>
#include <drv3d/d3dDriverInfo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/critSec.h>

#include <new>

namespace StdGuiRender
{
// Brought up by init_render before the context is built and closed by close_render after the
// context is gone.
StdGuiShader stdgui_default_shader;
namespace P2
{
const Point2 ZERO(0, 0), ONE(1, 1), AXIS_X(1, 0), AXIS_Y(0, 1);
}

// Reached only through acquire and release. The drawing functions here do not take it themselves,
// so a caller that needs it must pair the two calls around its own work.
static WinCritSec font_critsec("stdgui font");
// Raw storage for the single context. No constructor runs until init_render builds the object in
// place, and alignas is needed because a plain byte array promises no alignment for the type.
alignas(GuiContext) static unsigned char stdgui_context_buf[sizeof(GuiContext)];
// Null means not started. The forwarders test it before they touch the context.
static GuiContext *stdgui_context = nullptr;
// A copy of the context's size, which lets the size getters answer without a context. close_render
// does not clear it, so the last size remains readable.
static Point2 g_screen_size(0, 0);
static int max_dynbuf_quad_num = 8192;
static int max_extra_indices = 1024;

// The module's sizes follow the target: taken at start-up, at every frame and after a device reset.
static void refresh_screen_size()
{
  if (stdgui_context) g_screen_size = stdgui_context->screenSize;
}

static void stdgui_after_reset(bool)
{
  // A reset during a frame leaves the target as it is. The null test is needed because the
  // registration below is not tied to init_render or close_render.
  if (!stdgui_context || stdgui_context->isInRender) return;
  stdgui_context->setTarget();
  refresh_screen_size();
}
REGISTER_D3D_AFTER_RESET_FUNC(stdgui_after_reset);

GuiContext *get_stdgui_context() { return stdgui_context; }
void acquire() { enter_critical_section(font_critsec); }
void release() { leave_critical_section(font_critsec); }

// The sizes are only stored here and are used by the next init_render. A running context keeps the
// buffer it was created with.
void init_dynamic_buffers(int quads, int extra_indices)
{
  max_dynbuf_quad_num = quads;
  max_extra_indices = extra_indices;
}

void init_render()
{
  debug("init_render");
  // A second start-up begins from scratch: the old context goes before the shader is made again.
  if (stdgui_context || stdgui_default_shader.inited) close_render();
  if (!stdgui_default_shader.init("gui_default", true)) return; // the fatal handler let the program go on
  // Placement new builds the context in the static buffer. It comes after the shader, so a failed
  // shader start leaves the pointer null and the forwarders idle.
  stdgui_context = new (stdgui_context_buf) GuiContext;
  GuiContext &c = *stdgui_context;
  if (!c.createBuffer(0, nullptr, max_dynbuf_quad_num, max_extra_indices, "stdgui.buf"))
  {
    VES_FATAL("Can't init stdgui");
    return;
  }
  // The target has to be set before refresh_screen_size, which copies the size that follows from
  // it.
  c.setTarget();
  debug("StdGuiRender::init_render: phys res %dx%d == log res", c.targetW, c.targetH);
  refresh_screen_size();
}

void close_render()
{
  if (stdgui_context)
  {
    // The destructor is called by hand because the object lives in static storage, where delete
    // would be wrong. Clearing the pointer afterwards is what turns the forwarders off.
    stdgui_context->close();
    stdgui_context->~GuiContext();
    stdgui_context = nullptr;
  }
  // Runs without a context as well, which covers a start-up that got no further than the shader.
  stdgui_default_shader.close();
}

void reset_per_frame_dynamic_buffer_pos()
{
  if (stdgui_context) stdgui_context->resetFrame();
  // Stands outside the test on purpose of order: it runs whether or not a context exists.
  reset_inscription_frame();
}

// Until init_render has run there is no context: the forwarders then do nothing.
#define CTX_OR(ret) \
  if (!stdgui_context) return ret; \
  GuiContext &c = *stdgui_context

void start_render()
{
  // CTX_OR expands to two statements and the second one declares c. It must therefore stand alone
  // at the start of a body and cannot serve as the branch of an if.
  CTX_OR();
  // The target is taken again only while currentChunk is -1. A start inside an open chunk goes on
  // with the target already set.
  if (c.currentChunk == -1) c.setTarget();
  c.start_render();
  refresh_screen_size();
}

void start_render(int w, int h)
{
  CTX_OR();
  // For the same reason w and h have no effect while a chunk is open.
  if (c.currentChunk == -1) c.setTarget(w, h);
  c.start_render();
  refresh_screen_size();
}

// Unlike start_render, this neither takes the target anew nor refreshes the module's copy of the
// screen size.
void continue_render()
{
  CTX_OR();
  c.start_render();
}

void end_render()
{
  CTX_OR();
  c.end_render();
}

bool is_render_started() { return stdgui_context && stdgui_context->isInRender; }

void flush_data()
{
  CTX_OR();
  c.qCacheFlush(true);
}

void set_shader(GuiShader *shader)
{
  CTX_OR();
  // The shader is attached to the current buffer, not to the context as a whole. While no buffer
  // is current the call is dropped, not kept for later.
  if (c.currentBuffer >= 0) c.setShaderToBuffer(c.currentBuffer, shader);
}

// The cast picks the overload: a bare nullptr would fit all three pointer types and not compile.
void reset_shader() { set_shader((GuiShader *)nullptr); }

// Of the three overloads only the GuiShader one sets anything; this one and the next just assert.
void set_shader(ShaderMaterial *) { VES_ASSERT(0); }
void set_shader(const char *) { VES_ASSERT(0); }

GuiShader *get_shader() { return stdgui_context ? stdgui_context->currentShader : nullptr; }

void set_user_state(int reg, const float *v, int count)
{
  CTX_OR();
  c.set_user_state(reg, v, count);
}

void set_color(E3DCOLOR col)
{
  CTX_OR();
  c.set_color(col);
}

BlendMode get_alpha_blend() { return stdgui_context ? stdgui_context->get_alpha_blend() : 0; }

void set_alpha_blend(BlendMode m)
{
  CTX_OR();
  c.set_alpha_blend(m);
}

void set_mask_texture(int tex, Point3 line0, Point3 line1)
{
  CTX_OR();
  c.set_mask_texture(tex, line0, line1);
}

void set_picquad_color_matrix(const TMatrix4 *m)
{
  CTX_OR();
  c.set_picquad_color_matrix(m);
}

void set_picquad_color_matrix_saturate(float s)
{
  CTX_OR();
  c.set_picquad_color_matrix_saturate(s);
}

void set_picquad_color_matrix_sepia(float s)
{
  CTX_OR();
  c.set_picquad_color_matrix_sepia(s);
}

void set_textures(int tex, int tex2) { set_textures(tex, tex2, false); }

void set_textures(int tex, int tex2, bool font)
{
  CTX_OR();
  c.set_textures(tex, tex2, font);
}

void set_viewport(const GuiViewPort &v)
{
  CTX_OR();
  c.set_viewport(v);
}

bool restore_viewport() { return stdgui_context && stdgui_context->restore_viewport(); }

const GuiViewPort &get_viewport()
{
  // Static, because a reference is returned and must outlive the call.
  static const GuiViewPort none;
  return stdgui_context ? stdgui_context->get_viewport() : none;
}

void apply_viewport(GuiViewPort &v)
{
  CTX_OR();
  // A viewport with isNull set is not applied as a rectangle. The context is told that its clip
  // area is empty instead.
  if (v.isNull)
    c.markPreTransformViewportEmpty();
  else
    c.applyViewport(v);
}

void start_raw_layer()
{
  CTX_OR();
  c.start_raw_layer();
}

void end_raw_layer()
{
  CTX_OR();
  c.end_raw_layer();
}

void draw_quads(const void *verts, int quads)
{
  CTX_OR();
  c.draw_quads(verts, quads);
}

void draw_faces(const void *verts, int vertex_count, const int32_t *indices, int faces)
{
  CTX_OR();
  c.draw_faces(verts, vertex_count, indices, faces);
}

// The neutral scale for the two getters below, which return references and so need an object that
// stays alive.
static const Point2 one(1, 1);

const Point2 &logic2real()
{
  // The scale is meant to be read during a frame. Where the assert lets the call go on, the
  // context's present scale comes back, or 1:1 without a context.
  VES_ASSERT(is_render_started());
  return stdgui_context ? stdgui_context->l2rScale : one;
}

const Point2 &real2logic()
{
  VES_ASSERT(is_render_started());
  return stdgui_context ? stdgui_context->r2lScale : one;
}

const Point2 &screen_size() { return g_screen_size; }
float screen_width() { return g_screen_size.x; }
float screen_height() { return g_screen_size.y; }
// Real pixels: the logical size through the context's scale.
float real_screen_width() { return g_screen_size.x * (stdgui_context ? stdgui_context->l2rScale.x : 1.f); }
// A logical height of 720 with a scale of 1.5 gives 1080. Without a context the scale counts as 1.
float real_screen_height() { return g_screen_size.y * (stdgui_context ? stdgui_context->l2rScale.y : 1.f); }

// The corners go top-left, bottom-left, bottom-right, top-right, and each texture coordinate
// belongs to the corner of the same number.
void render_quad(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3)
{
  CTX_OR();
  c.render_quad(p0, p1, p2, p3, t0, t1, t2, t3);
}

void render_quad_color(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3, E3DCOLOR c0,
                       E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3)
{
  CTX_OR();
  c.render_quad_color(p0, p1, p2, p3, t0, t1, t2, t3, c0, c1, c2, c3);
}

void render_quad_t(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1)
{
  CTX_OR();
  c.render_quad_t(p0, p1, p2, p3, t0, t1);
}

void render_box(float x0, float y0, float x1, float y1)
{
  CTX_OR();
  c.render_box(x0, y0, x1, y1);
}

void render_frame(float x0, float y0, float x1, float y1, float thickness)
{
  CTX_OR();
  c.render_frame(x0, y0, x1, y1, thickness);
}

void solid_frame(float x0, float y0, float x1, float y1, float thickness, E3DCOLOR background, E3DCOLOR frame)
{
  CTX_OR();
  c.solid_frame(x0, y0, x1, y1, thickness, background, frame);
}

void draw_line(float x0, float y0, float x1, float y1, float thickness)
{
  CTX_OR();
  c.draw_line(x0, y0, x1, y1, thickness);
}

void render_rect(float x0, float y0, float x1, float y1, Point2 origin, Point2 du, Point2 dv)
{
  CTX_OR();
  c.render_rect(x0, y0, x1, y1, origin, du, dv);
}

void render_rect_t(float x0, float y0, float x1, float y1, Point2 t0, Point2 t1)
{
  CTX_OR();
  c.render_rect_t(x0, y0, x1, y1, t0, t1);
}

void render_rounded_box(Point2 lt, Point2 rb, E3DCOLOR fill, E3DCOLOR border, Point4 radii, float border_width)
{
  CTX_OR();
  c.render_rounded_box(lt, rb, fill, border, radii, border_width);
}

void render_rounded_frame(Point2 lt, Point2 rb, E3DCOLOR color, Point4 radii, float line_width)
{
  CTX_OR();
  c.render_rounded_frame(lt, rb, color, radii, line_width);
}

void render_rounded_image(Point2 lt, Point2 rb, Point2 tc_lt, Point2 tc_rb, E3DCOLOR color, Point4 radii)
{
  CTX_OR();
  c.render_rounded_image(lt, rb, tc_lt, tc_rb, color, radii);
}

void render_rounded_image(Point2 lt, Point2 rb, Point2 tc_origin, Point2 tc_across, Point2 tc_down, E3DCOLOR color,
                          Point4 radii)
{
  CTX_OR();
  c.render_rounded_image(lt, rb, tc_origin, tc_across, tc_down, color, radii);
}

void GuiVertex::getViewTm(float out[2][3], bool in_pixels)
{
  // out is filled either way. Without a context the matrix comes from a newly constructed
  // transform.
  if (stdgui_context)
    stdgui_context->getViewTm(out, in_pixels);
  else
    GuiVertexTransform().getViewTm(out, in_pixels);
}

// This and the setters below change the transform of the global context, not one vertex. Positions
// are transformed when a vertex is written, so quads already in the cache stay where they are.
void GuiVertex::setViewTm(const float m[2][3])
{
  CTX_OR();
  c.setViewTm(m);
}

void GuiVertex::setViewTm(Point2 ax, Point2 ay, Point2 origin, bool add)
{
  CTX_OR();
  c.setViewTm(ax, ay, origin, add);
}

void GuiVertex::resetViewTm()
{
  CTX_OR();
  c.resetViewTm();
}

void GuiVertex::setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add)
{
  CTX_OR();
  c.setRotViewTm(cx, cy, angle, skew_angle, add);
}
} // namespace StdGuiRender
