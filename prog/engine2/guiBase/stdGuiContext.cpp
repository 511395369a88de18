// The GUI context: drawing state, the local quad cache, viewports and the frame's chunks.
#include "font.h"
#include "guiRenderCache.h"

#include <gui/ves_imgui_drawlist.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <shaders/shaderBlock.h>

#include <math.h>
#include <string.h>
#include <algorithm>

namespace StdGuiRender
{
void acquire();
void release();

static constexpr float EPS = 1.1920929e-7f; // 2^-23
// About a quarter of the largest float. Used with swapped signs it marks an empty viewport, with
// the minimum above the maximum.
static constexpr float PRE_VP_LIMIT = 8.5070587e37f;

GuiContext::GuiContext()
{
  renderer = new BufferedRenderer;
  // The renderer keeps a pointer to this context's own ext block, so the context must stay at the
  // same address while the renderer lives.
  renderer->extStateLocation[0] = (const ExtState *)&ext;
  drawList = new ves_imgui_drawlist::ImDrawList(midmem);
  drawList->Clear();
  viewport.isNull = screenRect.isNull = true;
  markPreTransformViewportEmpty();
  defaultState();
  // Comes after defaultState(), which clears the flags; both blocks still have to be written
  // before the first draw.
  changed = GUI_STATE_CHANGED | EXT_STATE_CHANGED;
}

GuiContext::~GuiContext()
{
  // May run twice, as the destructor calls it again: the renderer pointer is cleared at the end
  // and tested at the start.
  close();
  vpStack.clear();
  delete drawList;
  drawList = nullptr;
}

void GuiContext::close()
{
  if (renderer)
  {
    if (renderer->isInChunk) renderer->endChunk();
    dropBuffer();
  }
  isInRender = false;
  delete renderer;
  renderer = nullptr;
}

// ---- state

void GuiContext::set_color(E3DCOLOR c)
{
  color = c;
  // A translucent colour forces mode 1, and an opaque one goes back to opaqueBlend, which is 0
  // after setBuffer() and 1 once a new texture was selected. This replaces a mode given to
  // set_alpha_blend(), so that call belongs after set_color().
  const int blend = c.a() < 255 ? 1 : opaqueBlend;
  if (blend != state.params.blendMode)
  {
    state.params.blendMode = blend;
    changed |= GUI_STATE_CHANGED;
  }
}

void GuiContext::set_alpha_blend(BlendMode m)
{
  if (m == state.params.blendMode) return;
  state.params.blendMode = m;
  changed |= GUI_STATE_CHANGED;
}

// Selects an image or a font texture. The two exclude each other: choosing one sets the other's
// index to -1, so going image, font, same image counts as a new texture each time and puts
// blending back to mode 1.
void GuiContext::set_textures(int tex, int tex2, bool font)
{
  if (recCb)
  {
    // Recording a text buffer: only the buffer's texture runs change.
    TextTexList &t = *recCb->texQCnt;
    // A run is two entries: tex / 2, then a word with the low bit of tex in bit 15 and the quad
    // count below it. tex = 13 gives 6 and 0x8000, and the first quad makes that 0x8001. The same
    // texture again simply continues the run.
    if (t.size() > 1 && t[t.size() - 2] == uint16_t(tex / 2) && (t.back() >> 15) == (tex & 1)) return;
    VES_ASSERTF_RETURN(tex > 0 && tex / 2 < 0x10000, , "tex_idx=%d", tex);
    t.push_back(uint16_t(tex / 2));
    t.push_back(uint16_t((tex & 1) << 15));
    return;
  }
  LayerParams &p = state.params;
  const LayerParams before = p;
  const bool wasFont = fontTexActive;
  if (font)
  {
    texMode[0] = 1, texMode[1] = 0;
    if (tex != p.fontTexId)
    {
      opaqueBlend = 1;
      p.fontTexId = tex;
      p.texId2 = tex2;
      p.blendMode = 1;
    }
    fontTexActive = true;
    p.isFontFxLayer = p.fontFxType != 0;
    if (p.texId != -1) p.texId = p.texId2 = -1;
  }
  else
  {
    // The pair is (1, 1) without a texture, (0, 1) with an image and (1, 0) for fonts.
    texMode[0] = tex == -1 ? 1 : 0, texMode[1] = 1;
    if (tex != p.texId || tex2 != p.texId2)
    {
      opaqueBlend = 1;
      p.texId = tex;
      p.texId2 = tex2;
      p.blendMode = 1;
    }
    fontTexActive = false;
    p.isFontFxLayer = false;
    p.fontTexId = -1;
  }
  // Compares with the state on entry, because a raised flag makes the next reservation flush the
  // cache and would split a batch for nothing.
  if (wasFont != fontTexActive || p.texId != before.texId || p.texId2 != before.texId2 || p.fontTexId != before.fontTexId ||
      p.blendMode != before.blendMode || p.isFontFxLayer != before.isFontFxLayer)
    changed |= GUI_STATE_CHANGED;
}

void GuiContext::set_mask_texture(int tex, Point3 line0, Point3 line1)
{
  LayerParams &p = state.params;
  const float l0[3] = {line0.x, line0.y, line0.z}, l1[3] = {line1.x, line1.y, line1.z};
  if (tex == p.maskTexId && !memcmp(l0, p.maskTm0, sizeof(l0)) && !memcmp(l1, p.maskTm1, sizeof(l1))) return;
  p.maskTexId = tex;
  memcpy(p.maskTm0, l0, sizeof(l0));
  memcpy(p.maskTm1, l1, sizeof(l1));
  changed |= GUI_STATE_CHANGED;
}

void GuiContext::setZMode(bool write_z, int test_depth)
{
  VES_ASSERTF(stdgui_vars.writeToZ >= 0, "%s 'gui_write_to_z' shader variable should exist", "setZMode");
  VES_ASSERTF(stdgui_vars.testDepth >= 0, "%s 'gui_test_depth' shader variable should exist", "setZMode");
  const uint8_t w = write_z ? 1 : 0, t = uint8_t(test_depth);
  if (w == state.fontAttr.writeToZ && t == state.fontAttr.testDepth) return;
  state.fontAttr.writeToZ = w;
  state.fontAttr.testDepth = t;
  changed |= GUI_STATE_CHANGED;
}

void GuiContext::set_user_state(int reg, const float *v, int count)
{
  if (reg < 0 || reg > 2 || !v) return;
  // There are two registers of four floats. Starting at register 1 with count 8 copies only 4
  // floats, and register 2 leaves no room, so nothing is copied.
  const int n = std::min(count, (2 - reg) * 4);
  float *dst = &ext.user[0][0] + reg * 4;
  if (n <= 0 || !memcmp(dst, v, sizeof(float) * n)) return;
  // Cached quads belong to the old values and must be sent before these are overwritten.
  qCacheFlush(true);
  memcpy(dst, v, sizeof(float) * n);
  changed |= EXT_STATE_CHANGED;
}

void GuiContext::set_picquad_color_matrix(const TMatrix4 *m)
{
  LayerParams &p = state.params;
  // Identity is recognised by a null pointer or by the address of IDENT, not by value; an equal
  // matrix stored elsewhere is handled as a custom one.
  if (!m || m == &TMatrix4::IDENT)
  {
    if (p.colorMatrixIsIdentity) return;
    p.colorMatrix = TMatrix4::IDENT;
    p.colorMatrixIsIdentity = true;
  }
  else
  {
    if (!p.colorMatrixIsIdentity && !memcmp(m, &p.colorMatrix, sizeof(TMatrix4))) return;
    p.colorMatrix = *m;
    p.colorMatrixIsIdentity = false;
  }
  changed |= GUI_STATE_CHANGED;
}

void GuiContext::set_picquad_color_matrix_saturate(float s)
{
  if (s == 1.f) return set_picquad_color_matrix(nullptr);
  TMatrix4 m = TMatrix4::IDENT;
  if (s <= 0.f)
  {
    for (int i = 0; i < 3; i++) m[i][0] = 0.299f, m[i][1] = 0.587f, m[i][2] = 0.114f, m[i][3] = 0.f;
  }
  else
  {
    // Blends each channel with its weighted grey. At s = 0.5 the first row is about 0.6495,
    // 0.2935, 0.0570. The rows add up to 1 for any s, so greys stay as they are, and s above 1
    // strengthens the colours.
    const float r[3][3] = {{0.299f + 0.70099545f * s, 0.587f - 0.5870010517f * s, 0.114f - 0.1139943983f * s},
                           {0.299f - 0.2990041455f * s, 0.587f + 0.413001793f * s, 0.114f - 0.114001594f * s},
                           {0.299f - 0.2989843443f * s, 0.587f - 0.5869952946f * s, 0.114f + 0.88599996f * s}};
    for (int i = 0; i < 3; i++) m[i][0] = r[i][0], m[i][1] = r[i][1], m[i][2] = r[i][2], m[i][3] = 0.f;
  }
  set_picquad_color_matrix(&m);
}

void GuiContext::set_picquad_color_matrix_sepia(float s)
{
  if (s <= 0.f) return set_picquad_color_matrix(nullptr);
  static constexpr float sepia[3][3] = {{0.393f, 0.769f, 0.189f}, {0.349f, 0.686f, 0.168f}, {0.272f, 0.534f, 0.131f}};
  TMatrix4 m = TMatrix4::IDENT;
  const float k = std::min(s, 1.f);
  // Mixes identity and sepia by k. At k = 0.5 the first entry is 0.5 + 0.393 * 0.5 = 0.6965 and
  // its right neighbour 0.3845. The fourth row stays that of the identity.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) m[i][j] = j < 3 ? (i == j ? 1.f : 0.f) * (1.f - k) + sepia[i][j] * k : 0.f;
  set_picquad_color_matrix(&m);
}

void GuiContext::setExtStateLocation(int buf, const ExtState *loc)
{
  // Only the pointer is kept, so the block must outlive its use by the renderer.
  if (buf >= 0 && buf < MAX_GUI_BUFFERS) renderer->extStateLocation[buf] = loc;
}

void GuiContext::setRenderCallback(RenderCallBack cb, intptr_t value)
{
  renderer->renderCallback = cb;
  renderer->callbackValue = value;
}

// ---- buffers and shaders

bool GuiContext::createBuffer(int buf, GuiShader *shader, int quads, int extra_indices, const char *name)
{
  if (buf < 0 || buf >= MAX_GUI_BUFFERS) return false;
  if (quads > 0x40000000)
  {
    renderer->bufferShader[buf] = nullptr;
    debug("[E] GuiContext::createBuffer() too much quads %d / %d", quads, 0x40000000);
    return false;
  }
  if (!shader) shader = &stdgui_default_shader;
  const CompiledShaderChannelId *ch = nullptr;
  int count = 0;
  shader->channels(ch, count);
  const bool ok = renderer->createBuffer(buf, ch, count, quads, extra_indices, name);
  // A failed creation leaves the buffer without a shader, which setBuffer() asserts on unless an
  // override is set.
  renderer->bufferShader[buf] = ok ? shader : nullptr;
  return ok;
}

// The buffer-independent part of leaving a buffer: what follows starts without font effects.
void GuiContext::dropBuffer()
{
  // The cached quads were made with the effects that are reset below, so they have to leave first.
  qCacheFlush(true);
  FontFxAttr &a = state.fontAttr;
  LayerParams &p = state.params;
  if (p.fontFxType || p.fontFxColor.u || p.fontFxFactor || p.fontFxOfsX || p.fontFxOfsY)
  {
    p.fontFxType = 0, p.fontFxColor = E3DCOLOR(0u), p.fontFxFactor = p.fontFxOfsX = p.fontFxOfsY = 0;
    a.effectTexId = -1;
    changed |= GUI_STATE_CHANGED;
  }
  if (a.tex2Id != -1 || a.tex2su != 32 || a.tex2sv != 32 || a.tex2bv != 0)
  {
    const bool wasSet = a.tex2Id != -1;
    a.tex2Id = -1, a.tex2su = a.tex2sv = 32, a.tex2bv = 0;
    changed |= GUI_STATE_CHANGED;
    if (wasSet) qCacheFlush(true);
  }
}

// Switches the target of all later drawing and starts it from reset parameters. Choosing the
// current buffer again does nothing unless forced, and an index out of range leaves no buffer
// selected, in which state flushes discard their quads.
void GuiContext::setBuffer(int buf, bool force)
{
  if (buf == currentBuffer && !force) return;
  // Must run while currentBuffer still names the old buffer, since the flush sends the quads
  // there. It also empties the cache before the stride changes below.
  dropBuffer();
  if (buf < 0 || buf >= MAX_GUI_BUFFERS)
  {
    currentBuffer = -1;
    currentShader = nullptr;
    renderer->setBufAndShader(-1, nullptr);
    return;
  }
  currentBuffer = buf;
  currentShader = renderer->shaderOverride[buf] ? renderer->shaderOverride[buf] : renderer->bufferShader[buf];
  VES_ASSERT(currentShader);
  state.params.reset();
  state.fontAttr.reset();
  opaqueBlend = 0;
  fontTexActive = false;
  // The colour outlives the switch but the blend mode was just reset, so a translucent colour has
  // to ask for blending again.
  if (color.a() < 255) state.params.blendMode = 1;
  changed = GUI_STATE_CHANGED | EXT_STATE_CHANGED;
  qCacheStride = uint8_t(std::max(1, std::min(255, renderer->buffers[buf].stride)));
  // Capacity in quads: a vertex of 32 bytes takes 128 bytes of the cache per quad.
  qCacheCap = uint8_t(QCACHE_BYTES / (4 * qCacheStride));
  renderer->setBufAndShader(buf, currentShader);
}

void GuiContext::setShaderToBuffer(int buf, GuiShader *shader)
{
  VES_ASSERT_RETURN(buf >= 0 && buf < MAX_GUI_BUFFERS);
  if (!shader) shader = renderer->bufferShader[buf];
  VES_ASSERT_RETURN(shader != nullptr);
  if (shader == (renderer->shaderOverride[buf] ? renderer->shaderOverride[buf] : renderer->bufferShader[buf])) return;
  renderer->validateShader(buf, shader);
  // An override equal to the buffer's own shader is stored as null, so the buffer follows its own
  // shader again.
  renderer->shaderOverride[buf] = shader == renderer->bufferShader[buf] ? nullptr : shader;
  // Forced, because the index hasn't changed and setBuffer() would return at once. Drawing
  // parameters set before are reset by this.
  if (buf == currentBuffer) setBuffer(buf, true);
}

// ---- the local quad cache

void *GuiContext::qCacheAlloc(int n)
{
  if (recCb)
  {
    TextVertexList &v = *recCb->verts;
    TextTexList &t = *recCb->texQCnt;
    VES_ASSERT_RETURN(t.size() > 1, nullptr);
    VES_ASSERT_RETURN((t.back() & TEXQ_COUNT_MASK) + 1 <= TEXQ_COUNT_MASK, nullptr);
    if (v.size() + 4 * size_t(n) > v.capacity()) v.reserve(std::max(v.size() + 4 * size_t(n), v.capacity() * 3 / 2));
    v.resize(v.size() + 4 * size_t(n));
    t.back() = uint16_t(t.back() + 1);
    return v.data() + v.size() - 4 * size_t(n);
  }
  // Refused rather than split: the caller writes 4n vertices straight into the slots.
  if (n <= 0 || n > qCacheCap)
  {
    logerr("StdGuiRender: %d quads do not fit the local cache of %d", n, (int)qCacheCap);
    return nullptr;
  }
  // Pending state changes take effect here: quads already cached go out under the old state before
  // the new ones are stored. With room for 64 and 62 used, a request for 3 also flushes and starts
  // at slot 0.
  if (changed || qCacheUsed + n > qCacheCap) qCacheFlush(false);
  void *p = qCache + size_t(qCacheUsed) * 4 * qCacheStride;
  qCacheUsed = uint8_t(qCacheUsed + n);
  return p;
}

bool GuiContext::strideFits(size_t vertex_size) const
{
  VES_ASSERTF_RETURN(qCacheStride == vertex_size || recCb, false, "qCacheStride=%d sizeof(T)=%d recCb=%p", (int)qCacheStride,
                     (int)vertex_size, (void *)recCb);
  return true;
}

// Empties the local cache. Buffer 0 outside a raw layer hands its quads to the layered quad cache;
// otherwise they are copied to the vertex buffer and only counted in qCachePushed, so several
// flushes can end in one draw: 40 and then 20 quads give a single call for 60. Under a null
// viewport the quads are dropped.
void GuiContext::qCacheFlush(bool flush_layers)
{
  if (!renderer) return;
  if (!viewport.isNull && qCacheUsed && currentBuffer >= 0)
  {
    if (drawRawLayer || currentBuffer != 0)
    {
      if (renderer->copyQuads((const GuiVertex *)qCache, qCacheUsed)) qCachePushed += qCacheUsed;
    }
    else
      renderer->quadCache.addQuads(renderer->quadCache.current.params, (const GuiVertex *)qCache, qCacheUsed);
  }
  // Drawing comes before the state is rolled on, so that the quads counted so far keep the state
  // they were made with.
  if (flush_layers || changed)
  {
    if (qCachePushed > 0 && currentBuffer >= 0)
    {
      renderer->drawPrims(DrawElem::QUADS, qCachePushed);
      qCachePushed = 0;
    }
    if (flush_layers && currentBuffer == 0) renderer->quadCache.flush();
    rollStateBlock();
  }
  qCacheUsed = 0;
}

// Publishes the pending state: the layered cache gets a copy each time, while the state lists grow
// only for the blocks flagged as changed.
void GuiContext::rollStateBlock()
{
  renderer->quadCache.current = state;
  if (changed & GUI_STATE_CHANGED) renderer->guiStates.push_back(state);
  if ((changed & EXT_STATE_CHANGED) && currentBuffer >= 0) renderer->appendExtState(currentBuffer);
  changed = 0;
}

void GuiContext::start_raw_layer()
{
  // Flushed before the flag is set, as the flush would otherwise send the earlier quads down the
  // raw route.
  qCacheFlush(true);
  drawRawLayer = true;
}

void GuiContext::end_raw_layer() { drawRawLayer = false; }

void GuiContext::draw_quads(const void *verts, int quads)
{
  // These vertices bypass the local cache, so what is waiting in it goes first to keep the drawing
  // order. They are passed on as given, in the buffer's own layout and without the view transform.
  qCacheFlush(true);
  if (viewport.isNull || quads <= 0 || !verts || currentBuffer < 0) return;
  if (!drawRawLayer && currentBuffer == 0)
    renderer->quadCache.addQuads(renderer->quadCache.current.params, (const GuiVertex *)verts, quads);
  else if (renderer->copyQuads((const GuiVertex *)verts, quads))
    renderer->drawPrims(DrawElem::QUADS, quads);
}

void GuiContext::draw_faces(const void *verts, int vertex_count, const int32_t *indices, int faces)
{
  if (!drawRawLayer)
  {
    logerr("draw_faces requires raw_layer clause");
    return;
  }
  if (viewport.isNull || vertex_count < 1 || currentBuffer < 0) return;
  qCacheFlush(true);
  renderer->copyFaces(verts, vertex_count, indices, faces);
}

void GuiContext::draw_prims(int prim_type, int count, const void *verts, const int32_t *indices)
{
  if (!drawRawLayer)
  {
    logerr("draw_prim requires raw_layer clause");
    return;
  }
  if (viewport.isNull || count < 1 || currentBuffer < 0 || !verts) return;
  qCacheFlush(true);
  if (prim_type != DrawElem::LINE_STRIP) return;
  VES_ASSERT_RETURN(indices == nullptr);
  GuiVertexData &b = renderer->buffers[currentBuffer];
  // count is the number of line segments; a strip of 5 needs 6 vertices. Other primitive types
  // have left by now with only the flush done.
  const int n = count + 1;
  if ((int64_t)b.vUsed + n > b.vCapacity)
  {
    b.logOverflow(n, 0);
    return;
  }
  if (!b.isLocked()) return;
  memcpy(b.vertices + (size_t)b.vUsed * b.stride, verts, (size_t)n * b.stride);
  b.vUsed += n;
  renderer->drawPrims(DrawElem::LINE_STRIP, count);
}

// ---- chunks and frame

int GuiContext::beginChunk()
{
  VES_ASSERT(isInRender == false);
  if (!vpStack.empty())
  {
    VES_FATAL("you must call StdGuiRender::end_render() before new StdGuiRender::start_render()!");
    return -1; // the open chunk stays as it is
  }
  renderer->targetOrigin = screenRect.leftTop;
  renderer->targetScale = l2rScale;
  viewport = GuiViewPort(0, 0, screenSize.x, screenSize.y);
  viewport.isNull = !(screenSize.x > 0 && screenSize.y > 0);
  if (viewport.isNull) viewport.rightBottom = Point2(0, 0);
  // The root entry counts as applied, so restore_viewport() finds it when it looks down the stack
  // for a rectangle to set again.
  viewport.isApplied = true;
  vpStack.push_back(viewport);
  const int chunk = renderer->beginChunk();
  VES_ASSERT((qCachePushed + qCacheUsed) == 0);
  qCachePushed = qCacheUsed = 0;
  // applyViewport() flushes; with the flags cleared that flush adds no leftover state to the new
  // chunk.
  changed = 0;
  if (!viewport.isNull)
    applyViewport(viewport);
  else
    markPreTransformViewportEmpty();
  defaultState();
  // defaultState() has just set the current buffer to -1, so this isn't taken for a repeated
  // choice and buffer 0 is really set up.
  setBuffer(0, false);
  select_start_font(*this);
  renderer->quadCache.current = state;
  renderer->guiStates.push_back(state);
  changed = GUI_STATE_CHANGED | EXT_STATE_CHANGED;
  isInRender = true;
  return chunk;
}

void GuiContext::endChunk()
{
  // Every set_viewport() must have been matched by now, leaving only the root entry of
  // beginChunk().
  VES_ASSERTF(!drawRawLayer, "end_raw_layer is not called");
  if (vpStack.size() != 1)
    VES_FATAL("set_viewport/restore_viewport mismatch! left %d viewports in the stack!", int(vpStack.size()) - 1);
  vpStack.clear();
  drawRawLayer = false;
  // Sends the last quads, which works only while a buffer is selected; that is why currentBuffer
  // is cleared afterwards.
  dropBuffer();
  currentBuffer = -1;
  currentShader = nullptr;
  renderer->setBufAndShader(-1, nullptr);
  isInRender = false;
  if (renderer->isInChunk) renderer->endChunk();
}

void GuiContext::renderChunk(int chunk)
{
  play_pending_inscriptions(*this);
  playChunk(chunk);
}

void GuiContext::playChunk(int chunk)
{
  GuiDriverCalls &d = gui_driver;
  int x = 0, y = 0, w = 0, h = 0;
  float minz = 0.f, maxz = 1.f;
  // The driver's view is put back only if it could be read; otherwise the full target stays set.
  const bool saved = d.getView && d.getView(x, y, w, h, minz, maxz);
  d.setView(0, 0, targetW, targetH, 0.f, 1.f);
  // Playback selects its own blocks on the object layer; what the caller had there comes back.
  const int block = ShaderGlobal::getBlock(2);
  renderer->renderChunk(chunk, targetW, targetH);
  ShaderGlobal::setBlock(block, 2, true);
  if (saved) d.setView(x, y, w, h, minz, maxz);
}

void GuiContext::start_render()
{
  if (currentChunk != -1)
  {
    // Only the fatal path is left: a second frame cannot open inside this one.
    VES_FATAL("you must call StdGuiRender::end_render() before new StdGuiRender::start_render()!");
    return;
  }
  acquire();
  if (gui_driver.beginScene) gui_driver.beginScene();
  currentChunk = beginChunk();
  // end_render() won't run its course for a frame that didn't open, so what acquire() took is
  // given back here.
  if (currentChunk < 0) release();
}

void GuiContext::end_render()
{
  VES_ASSERT_RETURN(currentChunk != -1);
  // The chunk has to be closed before it is played, since closing flushes the quads still in the
  // cache.
  endChunk();
  renderChunk(currentChunk);
  currentChunk = -1;
  if (gui_driver.endScene) gui_driver.endScene();
  // Glyphs requested while drawing are rasterised under the font lock, for the next frame.
  if (font_internal::reqCharGenChanged && !update_internals_per_act_is_used) update_dyn_fonts();
  release();
}

// Unlike start_render() this neither calls acquire() nor begins a scene. It pairs with
// endChunkImm() and can't be nested in the same context.
void GuiContext::beginChunkImm()
{
  VES_ASSERT_RETURN(currentChunk == -1);
  currentChunk = beginChunk();
}

void GuiContext::endChunkImm()
{
  VES_ASSERT_RETURN(currentChunk != -1);
  endChunk();
  playChunk(currentChunk); // no inscriptions inside another context's frame
  currentChunk = -1;
}

void GuiContext::setTarget()
{
  int x = 0, y = 0, w = 0, h = 0;
  float minz = 0.f, maxz = 1.f;
  // A view that can't be read counts as size 0. That makes the screen rectangle null, and the next
  // chunk begins with a null viewport that draws nothing.
  if (!gui_driver.getView || !gui_driver.getView(x, y, w, h, minz, maxz)) x = y = w = h = 0;
  targetW = w, targetH = h;
  driverVp = {x, y, w, h, minz, maxz};
  if (w > 0 && h > 0)
    screenRect = GuiViewPort(float(x), float(y), float(x + w), float(y + h));
  else
    screenRect = GuiViewPort(), screenRect.isNull = true;
  l2rScale = r2lScale = Point2(1, 1);
  screenSize = Point2(float(w), float(h));
}

void GuiContext::setTarget(int w, int h)
{
  targetW = w, targetH = h;
  driverVp = {0, 0, w, h, 0.f, 1.f};
  if (w > 0 && h > 0)
    screenRect = GuiViewPort(0, 0, float(w), float(h));
  else
    screenRect = GuiViewPort(), screenRect.isNull = true;
  screenSize = Point2(float(w), float(h));
  const float ext[2] = {screenRect.rightBottom.x - screenRect.leftTop.x, screenRect.rightBottom.y - screenRect.leftTop.y};
  const float size[2] = {screenSize.x, screenSize.y};
  float l2r[2], r2l[2];
  for (int i = 0; i < 2; i++)
  {
    // A size of 0 gives scale 1 instead of a division by zero.
    l2r[i] = fabsf(size[i]) < EPS ? 1.f : ext[i] / size[i];
    r2l[i] = fabsf(l2r[i]) < EPS ? 0.f : 1.f / l2r[i];
  }
  l2rScale = Point2(l2r[0], l2r[1]);
  r2lScale = Point2(r2l[0], r2l[1]);
}

const Point2 &GuiContext::screen_size() const
{
  VES_ASSERT(isInRender);
  return screenSize;
}
float GuiContext::screen_width() const { return screen_size().x; }
float GuiContext::screen_height() const { return screen_size().y; }
float GuiContext::real_screen_width() const
{
  VES_ASSERT(isInRender);
  return screenRect.rightBottom.x - screenRect.leftTop.x;
}
float GuiContext::real_screen_height() const
{
  VES_ASSERT(isInRender);
  return screenRect.rightBottom.y - screenRect.leftTop.y;
}
const Point2 &GuiContext::logic2real() const
{
  VES_ASSERT(isInRender);
  return l2rScale;
}
const Point2 &GuiContext::real2logic() const
{
  VES_ASSERT(isInRender);
  return r2lScale;
}

void GuiContext::execCommand(int code) { execCommand(code, Point2(0, 0), Point2(0, 0), nullptr, 0); }

void GuiContext::execCommand(int code, Point2 pos, Point2 size) { execCommand(code, pos, size, nullptr, 0); }

void GuiContext::execCommand(int code, Point2 pos, Point2 size, RenderCallBack cb, intptr_t value)
{
  // Quads issued before the command must also come before it in the recorded order.
  qCacheFlush(true);
  renderer->execCommand(code, pos, size, cb, value);
  qCacheFlush(true);
}

intptr_t GuiContext::execCommandImmediate(int code, Point2 pos, Point2 size)
{
  return renderer->execCommandImmediate(code, pos, size);
}

// ---- viewports and transforms

void GuiContext::set_viewport(const GuiViewPort &v)
{
  if (vpStack.empty()) return; // outside a chunk there is nothing to clip
  // Copies the applied mark from the live viewport to its stack entry before that is covered;
  // restore_viewport() relies on it.
  if (viewport.isApplied) vpStack.back().isApplied = true;
  vpStack.push_back(v);
  GuiViewPort &top = vpStack.back();
  top.normalize();
  viewport.clipView(top);
  if (!top.isNull)
  {
    // Clipping follows real pixels.
    top.leftTop.x = floorf(top.leftTop.x * l2rScale.x) * r2lScale.x;
    top.leftTop.y = floorf(top.leftTop.y * l2rScale.y) * r2lScale.y;
    top.rightBottom.x = floorf(top.rightBottom.x * l2rScale.x) * r2lScale.x;
    top.rightBottom.y = floorf(top.rightBottom.y * l2rScale.y) * r2lScale.y;
    // Rounding down can close a narrow viewport: at scale 1, edges at 10.2 and 10.9 both become
    // 10, and the viewport is null.
    if (top.leftTop.x >= top.rightBottom.x || top.leftTop.y >= top.rightBottom.y)
    {
      top.isNull = true;
      top.leftTop = top.rightBottom = Point2(0, 0);
    }
  }
  top.isApplied = false;
  if (top.leftTop == viewport.leftTop && top.rightBottom == viewport.rightBottom && top.isNull == viewport.isNull) return;
  // Has to precede the change, because a flush drops its quads if the viewport is null by then.
  if (qCacheUsed) qCacheFlush(false);
  viewport.leftTop = top.leftTop;
  viewport.rightBottom = top.rightBottom;
  viewport.isNull = top.isNull;
  viewport.isApplied = false;
  if (!viewport.isNull)
    applyViewport(viewport);
  else
    markPreTransformViewportEmpty();
}

bool GuiContext::restore_viewport()
{
  // The root entry of the chunk is never popped.
  if (vpStack.size() < 2) return false;
  vpStack.pop_back();
  // A null viewport was never applied, so the renderer still has an older rectangle and nothing
  // needs setting again. Otherwise the nearest applied entry below is restored.
  if (viewport.isApplied)
  {
    for (int i = (int)vpStack.size() - 1; i >= 0; i--)
      if (vpStack[i].isApplied)
      {
        if (vpStack[i].isNull)
          markPreTransformViewportEmpty();
        else
          applyViewport(vpStack[i]);
        break;
      }
  }
  const GuiViewPort &top = vpStack.back();
  if (!(top.leftTop == viewport.leftTop && top.rightBottom == viewport.rightBottom && top.isNull == viewport.isNull))
  {
    if (qCacheUsed) qCacheFlush(false);
    viewport = top;
    calcPreTransformViewport();
  }
  return true;
}

void GuiContext::applyViewport(GuiViewPort &v)
{
  if (v.isNull) return markPreTransformViewportEmpty();
  // Earlier quads must be recorded ahead of the new rectangle, or they would be clipped by it.
  qCacheFlush(true);
  const float w = v.rightBottom.x - v.leftTop.x, h = v.rightBottom.y - v.leftTop.y;
  driverVp = {int(v.leftTop.x), int(v.leftTop.y), int(w), int(h), 0.f, 1.f};
  const Point4 rec(v.leftTop.x, v.leftTop.y, w, h);
  std::vector<Point4> &vps = renderer->viewports;
  if (vps.empty() || memcmp(&vps.back(), &rec, sizeof(rec))) vps.push_back(rec);
  v.isApplied = true;
  if (&v != &viewport && v.leftTop == viewport.leftTop && v.rightBottom == viewport.rightBottom) viewport.isApplied = true;
  calcPreTransformViewport(v.leftTop, v.rightBottom);
}

void GuiContext::markPreTransformViewportEmpty()
{
  preVpMin = Point2(PRE_VP_LIMIT, PRE_VP_LIMIT);
  preVpMax = Point2(-PRE_VP_LIMIT, -PRE_VP_LIMIT);
}

void GuiContext::calcPreTransformViewport()
{
  if (viewport.isNull) return markPreTransformViewportEmpty();
  calcPreTransformViewport(viewport.leftTop, viewport.rightBottom);
}

// Carries the viewport's corners back through the inverse transform and keeps their bounding box,
// so shapes can be culled in their own coordinates. Under rotation the box is larger than the
// viewport, which may let a hidden shape through but doesn't cull a visible one.
void GuiContext::calcPreTransformViewport(Point2 lt, Point2 rb)
{
  const Point2 c[4] = {Point2(lt.x, lt.y), Point2(rb.x, lt.y), Point2(rb.x, rb.y), Point2(lt.x, rb.y)};
  Point2 mn(PRE_VP_LIMIT, PRE_VP_LIMIT), mx(-PRE_VP_LIMIT, -PRE_VP_LIMIT);
  for (const Point2 &p : c)
  {
    const float x = p.x * 4.f, y = p.y * 4.f;
    const float tx = invVtm[0][0] * x + invVtm[0][1] * y + invVtm[0][2];
    const float ty = invVtm[1][0] * x + invVtm[1][1] * y + invVtm[1][2];
    mn.x = std::min(mn.x, tx), mn.y = std::min(mn.y, ty);
    mx.x = std::max(mx.x, tx), mx.y = std::max(mx.y, ty);
  }
  preVpMin = Point2(std::max(mn.x, -PRE_VP_LIMIT), std::max(mn.y, -PRE_VP_LIMIT));
  preVpMax = Point2(std::min(mx.x, PRE_VP_LIMIT), std::min(mx.y, PRE_VP_LIMIT));
}

void GuiContext::calcInverseVertexTransform() { GuiVertexTransform::inverseViewTm(invVtm, vtm.vtm); }

bool GuiContext::vpBoxIsVisible(Point2 p0, Point2 p1, Point2 p2, Point2 p3) const
{
  const float l = std::min(std::min(p0.x, p1.x), std::min(p2.x, p3.x)), r = std::max(std::max(p0.x, p1.x), std::max(p2.x, p3.x));
  const float t = std::min(std::min(p0.y, p1.y), std::min(p2.y, p3.y)), b = std::max(std::max(p0.y, p1.y), std::max(p2.y, p3.y));
  return l <= r && t <= b && vpRectIsVisible(l, t, r, b);
}

void GuiContext::setViewTm(const float m[2][3])
{
  vtm.setViewTm(m);
  ext.tex2rotCCSmS[0] = ext.tex2rotCCSmS[1] = 1.f, ext.tex2rotCCSmS[2] = ext.tex2rotCCSmS[3] = 0.f;
  // The inverse first, then the culling box that is computed from it; every change of vtm needs
  // both. No flush is needed for the vertices, as cached ones were transformed when written.
  calcInverseVertexTransform();
  calcPreTransformViewport();
}

void GuiContext::setViewTm(Point2 ax, Point2 ay, Point2 origin, bool add)
{
  if (add)
    vtm.addViewTm(ax, ay, origin);
  else
    vtm.setViewTm(ax, ay, origin);
  calcInverseVertexTransform();
  calcPreTransformViewport();
}

void GuiContext::resetViewTm()
{
  vtm.resetViewTm();
  ext.tex2rotCCSmS[0] = ext.tex2rotCCSmS[1] = 1.f, ext.tex2rotCCSmS[2] = ext.tex2rotCCSmS[3] = 0.f;
  calcInverseVertexTransform();
  calcPreTransformViewport();
}

void GuiContext::setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add)
{
  Color4 inv;
  vtm.setRotViewTm(inv, cx, cy, angle, skew_angle, add);
  ext.tex2rotCCSmS[0] = inv.r, ext.tex2rotCCSmS[1] = inv.g, ext.tex2rotCCSmS[2] = inv.b, ext.tex2rotCCSmS[3] = inv.a;
  calcInverseVertexTransform();
  calcPreTransformViewport();
}

// ---- resets

void GuiContext::defaultState()
{
  vtm.resetViewTm();
  calcInverseVertexTransform();
  state.params.reset();
  state.fontAttr.reset();
  ext.reset();
  qCacheUsed = 0;
  qCachePushed = 0;
  changed = 0;
  drawRawLayer = false;
  currentBuffer = -1;
  if (renderer) renderer->setBufAndShader(-1, nullptr);
  fontId = -1;
  opaqueBlend = 0;
  fontTexActive = false;
  currentShader = nullptr;
  textPos = Point2(0, 0);
  color = E3DCOLOR(0xFFFFFFFFu);
  texMode[0] = texMode[1] = 1;
}

void GuiContext::resetFrame()
{
  VES_ASSERT(!isInRender);
  renderer->resetBuffers();
  defaultState();
  changed = GUI_STATE_CHANGED | EXT_STATE_CHANGED;
}
} // namespace StdGuiRender
