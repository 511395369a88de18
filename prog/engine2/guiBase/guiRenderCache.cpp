// The buffered GUI renderer: recording into dynamic buffers and draw elements, layer merging of quads,
// and chunk playback through the GUI shaders.
#include "guiRenderCache.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/sbuffer.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <shaders/shaderMaterial.h>

#include <string.h>
#include <algorithm>

namespace StdGuiRender
{
// Records GUI drawing on the CPU and plays it back later through the driver table. Between
// beginChunk and endChunk the buffers are locked; quads go through the layer cache or straight to
// copyQuads, faces to copyFaces, and drawPrims turns the newly written range into draw elements.
// Each element holds indices into the viewport, state and shader lists, so those lists must live
// as long as the elements do. renderChunk walks one chunk's elements and sets only what changed,
// and resetBuffers empties the lists for the next recording.
GuiDriverCalls gui_driver_own_calls()
{
  GuiDriverCalls c;
  c.createVb = [](int size, int flags, const char *name) { return d3d::create_vb(size, flags, name); };
  c.createIb = [](int size, int flags) { return d3d::create_ib(size, flags); };
  c.setView = [](int x, int y, int w, int h, float minz, float maxz) { return d3d::setview(x, y, w, h, minz, maxz); };
  c.setVsrc = [](int stream, Sbuffer *vb, int stride) { return d3d::setvsrc(stream, vb, stride); };
  c.setInd = [](Sbuffer *ib) { return d3d::setind(ib); };
  c.drawInd = [](int prim, int start, int n, int base) { return d3d::drawind(prim, start, n, base); };
  c.draw = [](int prim, int start, int n) { return d3d::draw(prim, start, n); };
  c.setConst = [](unsigned stage, unsigned reg, const void *data, unsigned n) { return d3d::set_const(stage, reg, data, n); };
  c.getView = [](int &x, int &y, int &w, int &h, float &minz, float &maxz) { return d3d::getview(x, y, w, h, minz, maxz); };
  c.beginScene = [] { return d3d::begin_scene(); };
  c.endScene = [] { return d3d::end_scene(); };
  return c;
}
// Starts out with the driver's own calls. Creating buffers, setting the view and drawing go
// through this table, while locking and destroying go straight to the Sbuffer.
GuiDriverCalls gui_driver = gui_driver_own_calls();

void LayerParams::reset()
{
  fontFxType = 0;
  fontFxColor = E3DCOLOR(0u);
  fontFxFactor = 0;
  fontFxOfsX = fontFxOfsY = 0;
  blendMode = 0;
  // -1 stands for no texture; cmpEq relies on it to skip the mask matrix when there is no mask.
  texId = texId2 = fontTexId = maskTexId = -1;
  maskTm0[0] = 1, maskTm0[1] = 0, maskTm0[2] = 0;
  maskTm1[0] = 0, maskTm1[1] = 1, maskTm1[2] = 0;
  // The matrix and its identity flag must change together: cmpEq does not look at the matrix while
  // the flag is set.
  colorMatrix = TMatrix4::IDENT;
  isFontFxLayer = false;
  colorMatrixIsIdentity = true;
}

// Compares only what matters for the kind of layer, so leftover values in unused fields do not
// stop a merge. The mask matrix counts only with a mask texture and the colour matrix only when it
// is not identity. A font effect layer then compares its font texture and effect fields, any other
// layer its textures and blend mode.
bool LayerParams::cmpEq(const LayerParams &o) const
{
  if (isFontFxLayer != o.isFontFxLayer || maskTexId != o.maskTexId) return false;
  if (maskTexId != -1 && (memcmp(maskTm0, o.maskTm0, sizeof(maskTm0)) || memcmp(maskTm1, o.maskTm1, sizeof(maskTm1))))
    return false;
  if (colorMatrixIsIdentity != o.colorMatrixIsIdentity) return false;
  if (!colorMatrixIsIdentity && memcmp(&colorMatrix, &o.colorMatrix, sizeof(colorMatrix))) return false;
  if (isFontFxLayer)
    return fontTexId == o.fontTexId && fontFxType == o.fontFxType && fontFxColor == o.fontFxColor &&
           fontFxFactor == o.fontFxFactor && fontFxOfsX == o.fontFxOfsX && fontFxOfsY == o.fontFxOfsY;
  return texId == o.texId && texId2 == o.texId2 && fontTexId == o.fontTexId && blendMode == o.blendMode;
}

void FontFxAttr::reset()
{
  effectTexId = -1;
  tex2Id = -1;
  tex2su = tex2sv = 32;
  tex2bv = 0;
  tex2scaleU = tex2scaleV = 0;
  writeToZ = testDepth = 0;
}

// ---- buffers

void GuiVertexData::setFormat(const CompiledShaderChannelId *ch, int count)
{
  // The stride computed here is needed by create, so the format has to be set first, as
  // createBuffer does.
  channels.assign(ch, ch + count);
  stride = dynrender::getStride(ch, count);
}

// Makes both buffers or neither: if one fails, the other is destroyed and the pointers are null
// again. Capacities are set only on success.
bool GuiVertexData::create(int vertex_count, int index_count, const char *name)
{
  index_count = std::max(6, index_count);
  // The byte sizes passed to the driver are ints. The vertex product is checked in 64 bits, and
  // 0x1FFFFFFF indices of 4 bytes give 0x7FFFFFFC, which still fits.
  if (vertex_count <= 0 || stride <= 0 || (int64_t)vertex_count * stride > 0x7FFFFFFF || index_count > 0x1FFFFFFF) return false;
  vb = gui_driver.createVb(vertex_count * stride, GUI_VB_FLAGS, name);
  ib = vb ? gui_driver.createIb(index_count * 4, GUI_IB_FLAGS) : nullptr;
  if (!vb || !ib)
  {
    destroy();
    return false;
  }
  vCapacity = vertex_count;
  iCapacity = index_count;
  return true;
}

void GuiVertexData::destroy()
{
  if (vb) vb->destroy();
  if (ib) ib->destroy();
  vb = ib = nullptr;
  vertices = nullptr;
  indices = nullptr;
}

// Either both buffers end up locked or neither does; when the index lock fails, the vertex lock is
// undone. Pointers are published only at the end, so isLocked tells whether writing is possible.
bool GuiVertexData::lock(bool discard)
{
  const int flags = discard ? GUI_LOCK_DISCARD : GUI_LOCK_NO_OVERWRITE;
  void *v = nullptr, *i = nullptr;
  vertices = nullptr;
  indices = nullptr;
  if (!vb || !ib || !vb->lock(0, 0, &v, flags) || !v) return false;
  if (!ib->lock(0, 0, &i, flags) || !i)
  {
    vb->unlock();
    return false;
  }
  vertices = (uint8_t *)v;
  indices = (int32_t *)i;
  return true;
}

void GuiVertexData::unlock()
{
  if (vertices) vb->unlock();
  if (indices) ib->unlock();
  vertices = nullptr;
  indices = nullptr;
}

// Warns at most once per interval for each buffer. After a warning in frame 100 the next can come
// in frame 160, so a buffer that overflows on every batch does not flood the log.
void GuiVertexData::logOverflow(int add_v, int add_i)
{
  if (vesta_frame_no < nextOverflowLogFrame) return;
  logwarn("StdGuiRender: vertex buffer fullfilled v:%d i:%d +v:%d +i:%d", vUsed, iUsed, add_v, add_i);
  nextOverflowLogFrame = vesta_frame_no + OVERFLOW_LOG_INTERVAL;
}

// ---- quad cache

QuadCache::QuadCache(BufferedRenderer *owner) : renderer(owner)
{
  current.params.reset();
  current.fontAttr.reset();
  quadPool.push_back(new QuadBuffer);
}

// The pools own the quad buffers and box lists; layers only borrow pointers to them.
QuadCache::~QuadCache()
{
  for (QuadBuffer *q : quadPool) delete q;
  for (std::vector<IBBox2> *b : boxPool) delete b;
}

// Hands out pool entries in order and grows the pool only when all are in use. Only the count is
// reset, as the old vertices get overwritten.
QuadBuffer *QuadCache::getFreeQuadBuffer()
{
  if (nextQuadBuffer == (int)quadPool.size()) quadPool.push_back(new QuadBuffer);
  QuadBuffer *q = quadPool[nextQuadBuffer++];
  q->count = 0;
  return q;
}

std::vector<IBBox2> *QuadCache::getFreeBoxList()
{
  if (nextBoxList == (int)boxPool.size()) boxPool.push_back(new std::vector<IBBox2>);
  std::vector<IBBox2> *b = boxPool[nextBoxList++];
  b->clear();
  return b;
}

void QuadCache::clear()
{
  // Rewinding the two counters gives every pooled buffer back at once without freeing it. The
  // layers must go at the same time, because their pointers would otherwise share buffers with new
  // layers.
  layers.clear();
  nextQuadBuffer = nextBoxList = 0;
}

// Computes the bounding box of the whole batch and passes it on. With a count of zero the box
// stays unset, which does no harm because the other overload then adds nothing.
void QuadCache::addQuads(const LayerParams &params, const GuiVertex *quads, int count)
{
  IBBox2 box;
  for (int i = 0; i < count * 4; i++)
  {
    const GuiVertex &v = quads[i];
    if (i == 0) box = IBBox2(IPoint2(v.px, v.py), IPoint2(v.px, v.py));
    box[0].x = std::min(box[0].x, (int)v.px);
    box[0].y = std::min(box[0].y, (int)v.py);
    box[1].x = std::max(box[1].x, (int)v.px);
    box[1].y = std::max(box[1].y, (int)v.py);
  }
  addQuads(params, box, quads, count);
}

static bool boxes_overlap(const IBBox2 &a, const IBBox2 &b)
{
  // Strict: touching edges do not overlap, and an inverted box overlaps nothing.
  if (a[0].x > a[1].x || a[0].y > a[1].y) return false;
  // For example, x ranges 0-10 and 10-20 only touch, so 10 < 10 fails and the two batches may
  // still be merged past each other.
  return a[0].x < b[1].x && a[0].y < b[1].y && b[0].x < a[1].x && b[0].y < a[1].y;
}

// The earliest layer with equal parameters that no later layer's drawing overlaps; -1 for none.
int QuadCache::findTarget(const LayerParams &params, const IBBox2 &box) const
{
  const int last = (int)layers.size() - 1;
  if (last < 0) return -1;
  // Appending to the newest layer never changes the drawing order, so no overlap test is needed.
  if (layers[last].params.cmpEq(params)) return last;
  int candidate = -1, k = last;
  for (int j = last; j >= 0; j--)
  {
    if (!layers[j].params.cmpEq(params)) continue;
    // Moving the batch down to layer j puts it beneath every layer above j, so it must not overlap
    // any of them. Layers above k were already tested for the previous candidate. With layers A,
    // B, A, C and a new A batch, C is tested for the second A, then that A and B for the first.
    for (int t = k; t > j; t--)
      for (const IBBox2 &b : *layers[t].boxes)
        if (boxes_overlap(box, b)) return candidate;
    candidate = j;
    k = j;
  }
  return candidate;
}

// Puts the batch into a layer with equal parameters where the drawing order allows it, or opens a
// new layer on top. The quads wait there until flush writes them to the locked buffers.
void QuadCache::addQuads(const LayerParams &params, const IBBox2 &box, const GuiVertex *quads, int count)
{
  // Larger batches go in parts that each fit an empty layer, so a flush always makes room.
  while (count > 0)
  {
    // For example, 1200 quads go in as 512, 512 and 176. Each part is stored with the box of the
    // whole batch, which can only make the overlap test more careful.
    const int n = std::min(count, (int)QuadBuffer::capacity);
    for (;;)
    {
      int target = findTarget(params, box);
      if (target < 0)
      {
        layers.push_back(Layer{params, getFreeQuadBuffer(), getFreeBoxList()});
        target = (int)layers.size() - 1;
      }
      Layer &l = layers[target];
      if (l.quads->count + n <= QuadBuffer::capacity)
      {
        memcpy(l.quads->v + l.quads->count * 4, quads, sizeof(GuiVertex) * 4 * n);
        l.quads->count += n;
        l.boxes->push_back(box);
        break;
      }
      // The chosen layer is too full for this part. After the flush there are no layers, so the
      // next pass opens an empty one, where n always fits.
      flush();
    }
    quads += n * 4;
    count -= n;
  }
}

// Writes the layers bottom to top, each as its own GUI state and draw. It has to run while the
// buffers are locked, since copyQuads refuses to write otherwise and the quads are dropped with
// the cache.
void QuadCache::flush()
{
  if (layers.empty()) return;
  BufferedRenderer &r = *renderer;
  if (r.currentBufferId >= 0)
  {
    for (const Layer &l : layers)
    {
      if (!l.quads->count) continue;
      // drawPrims refers to the last state in the list, so the layer's state is pushed before it.
      // Font attributes are not kept per layer: all layers get the ones current at the flush.
      r.guiStates.push_back(GuiState{l.params, current.fontAttr});
      if (r.copyQuads(l.quads->v, (int)l.quads->count)) r.drawPrims(DrawElem::QUADS, (int)l.quads->count);
    }
    // The last layer's state is now at the back of the list. The context's own state goes on top
    // again, so that later draws outside the cache do not pick up the layer's parameters.
    if (r.guiStates.empty() || !r.guiStates.back().params.cmpEq(current.params)) r.guiStates.push_back(current);
  }
  else
    VES_ASSERT(r.currentBufferId >= 0);
  clear();
}

// ---- renderer

BufferedRenderer::BufferedRenderer() : quadCache(this) {}

BufferedRenderer::~BufferedRenderer()
{
  VES_ASSERT(!isInLock && !isInChunk);
  for (GuiVertexData &b : buffers) b.destroy();
}

bool BufferedRenderer::createBuffer(int buf, const CompiledShaderChannelId *ch, int count, int quads, int extra_indices,
                                    const char *name)
{
  // The bound on quads keeps quads * 4 and quads * 6 within an int.
  if (buf < 0 || buf >= MAX_GUI_BUFFERS || quads <= 0 || extra_indices < 0 || quads > 0x7FFFFFFF / 24) return false;
  GuiVertexData &b = buffers[buf];
  b.destroy();
  b.setFormat(ch, count);
  discardOnNextLock[buf] = false;
  // A new buffer holds nothing, so the write positions and the marks for drawPrims start at zero.
  b.vUsed = b.iUsed = b.vMark = b.iMark = 0;
  // For example, 100 quads with 50 extra indices give 400 vertices and 650 indices.
  return b.create(quads * 4, quads * 6 + extra_indices, name);
}

// Stops with a fatal error when the shader's material is absent or does not accept the buffer's
// channels. The buffer's format must be set before this check means anything.
void BufferedRenderer::validateShader(int buf, GuiShader *shader)
{
  if (buf < 0 || buf >= MAX_GUI_BUFFERS || !shader) return;
  const GuiVertexData &b = buffers[buf];
  if (!shader->material || !shader->material->checkChannels(b.channels.data(), (int)b.channels.size()))
    VES_FATAL("StdGuiRender - invalid channels for shader '%s'!", shader->material ? shader->material->getShaderClassName() : "");
}

// Selects the pair that later copies and draws use. A null shader, a bad buffer or a full shader
// list sets both ids to -1, and drawPrims then refuses to record.
void BufferedRenderer::setBufAndShader(int buf, GuiShader *shader)
{
  if (buf == currentBufferId && currentShaderId >= 0 && currentShaderId < (int)shaders.size() &&
      shaders[currentShaderId] == shader)
    return;
  if (!shader || buf < 0 || buf >= MAX_GUI_BUFFERS)
  {
    currentShaderId = currentBufferId = -1;
    return;
  }
  // Shaders are only ever appended here and resetBuffers keeps them, so an index stored in a
  // recorded element stays valid.
  auto it = std::find(shaders.begin(), shaders.end(), shader);
  if (it == shaders.end())
  {
    // The draw element keeps the index in four bits.
    if (shaders.size() >= MAX_GUI_SHADERS)
    {
      logerr("StdGuiRender: more than %d GUI shaders", (int)MAX_GUI_SHADERS);
      currentShaderId = currentBufferId = -1;
      return;
    }
    it = shaders.insert(shaders.end(), shader);
  }
  currentBufferId = buf;
  currentShaderId = int(it - shaders.begin());
}

// Appends whole quads or nothing. Zero quads count as success; a batch that does not fit or a
// buffer that is not locked gives false, and the caller must then not draw.
bool BufferedRenderer::copyQuadsTo(GuiVertexData &b, const GuiVertex *v, int quads)
{
  if (quads <= 0) return quads == 0;
  if ((int64_t)b.vUsed + 4 * (int64_t)quads > b.vCapacity || (int64_t)b.iUsed + 6 * (int64_t)quads > b.iCapacity)
  {
    b.logOverflow(4 * quads, 0);
    return false;
  }
  if (!b.isLocked()) return false;
  // The source is stepped with the buffer's stride, so the buffer's format has to match the layout
  // of GuiVertex.
  memcpy(b.vertices + (size_t)b.vUsed * b.stride, v, (size_t)quads * 4 * b.stride);
  int32_t *ind = b.indices + b.iUsed;
  // Indices count from the start of the buffer, which is why drawPrims gives quads a base vertex
  // of 0. With 8 vertices already used, the next quad gets 8, 9, 10 and 8, 10, 11.
  for (int q = 0, first = b.vUsed; q < quads; q++, first += 4, ind += 6)
  {
    ind[0] = first, ind[1] = first + 1, ind[2] = first + 2;
    ind[3] = first, ind[4] = first + 2, ind[5] = first + 3;
  }
  b.vUsed += 4 * quads;
  b.iUsed += 6 * quads;
  return true;
}

bool BufferedRenderer::copyQuads(const GuiVertex *v, int quads)
{
  VES_ASSERT_RETURN(currentBufferId >= 0, false);
  VES_ASSERT(isInLock);
  return copyQuadsTo(buffers[currentBufferId], v, quads);
}

// Appends a triangle batch and records its draw at once; one that does not fit is dropped whole.
// The indices count from the batch's own first vertex and are copied unchanged, as drawPrims
// supplies that vertex as the base.
void BufferedRenderer::copyFaces(const void *v, int vertex_count, const int32_t *indices, int faces)
{
  VES_ASSERT_RETURN(currentBufferId >= 0);
  GuiVertexData &b = buffers[currentBufferId];
  if (vertex_count < 0 || faces < 0) return;
  if ((int64_t)b.vUsed + vertex_count > b.vCapacity || (int64_t)b.iUsed + 3 * (int64_t)faces > b.iCapacity)
  {
    b.logOverflow(vertex_count, 3 * faces);
    return;
  }
  if (!b.isLocked()) return;
  memcpy(b.vertices + (size_t)b.vUsed * b.stride, v, (size_t)vertex_count * b.stride);
  memcpy(b.indices + b.iUsed, indices, sizeof(int32_t) * 3 * (size_t)faces);
  b.vUsed += vertex_count;
  b.iUsed += 3 * faces;
  drawPrims(DrawElem::TRIANGLES, faces);
}

void BufferedRenderer::appendElem(const DrawElem &e)
{
  elems.push_back(e);
}

// Records everything written since the previous draw: vMark and iMark hold where that data begins.
// The copy must therefore come before this call, and the last viewport, GUI state and extended
// state in the lists are the ones it plays with.
void BufferedRenderer::drawPrims(DrawElem::Command cmd, int count)
{
  VES_ASSERT_RETURN(currentShaderId >= 0 && currentBufferId >= 0);
  // An element without a viewport or a state could not be played: it is not recorded.
  VES_ASSERTF_RETURN(!viewports.empty() && !guiStates.empty() && !extStates.empty(), ,
                     "currentViewport >= 0 && currentGuiState >= 0 && currentExtStat >= 0");
  GuiVertexData &b = buffers[currentBufferId];
  DrawElem e;
  e.command = cmd == DrawElem::QUADS ? DrawElem::TRIANGLES : cmd;
  e.bufferAndShader = uint8_t(currentBufferId | currentShaderId << 4);
  e.viewport = int16_t(viewports.size() - 1);
  e.guiState = int16_t(guiStates.size() - 1);
  e.extState = int16_t(extStates.size() - 1);
  e.firstVertex = cmd == DrawElem::QUADS ? 0 : b.vMark;
  e.firstIndex = b.iMark;
  // Split so that no element's count passes the driver's 16 bits; quads stay whole.
  int prims = cmd == DrawElem::QUADS ? 2 * count : count;
  // One quad is two triangles, so the limit for quads is the even 65534. For example, 40000 quads
  // are 80000 triangles, recorded as 65534 and 14466, the second element starting 196602 indices
  // further on.
  const int perElem = cmd == DrawElem::QUADS ? MAX_ELEM_PRIMS - 1 : MAX_ELEM_PRIMS;
  while (prims > 0)
  {
    const int n = std::min(prims, perElem);
    e.primCount = uint16_t(n);
    appendElem(e);
    // A strip of n lines ends on vertex n, and the next part must start from that same vertex to
    // leave no gap; hence n and not n + 1.
    if (e.command == DrawElem::LINE_STRIP)
      e.firstVertex += n;
    else
      e.firstIndex += 3 * n;
    prims -= n;
  }
  // The marks catch up even when count is zero, so the next draw begins at its own data.
  b.vMark = b.vUsed;
  b.iMark = b.iUsed;
}

bool BufferedRenderer::appendExtState(int buf)
{
  if (buf < 0 || buf >= MAX_GUI_BUFFERS) return false;
  if (!extStateLocation[buf])
  {
    logerr("StdGuiRender: buffer %d has no extended state location", buf);
    return false;
  }
  // Stored by value, so later changes to the buffer's state do not reach elements already
  // recorded.
  extStates.push_back(*extStateLocation[buf]);
  return true;
}

// Records a callback to be run at its place among the draws during playback. Its parameters travel
// in an extended-state slot, so the draw element needs no extra fields.
void BufferedRenderer::execCommand(int code, Point2 pos, Point2 size, RenderCallBack cb, intptr_t value)
{
  VES_ASSERTF_RETURN(!viewports.empty() && !guiStates.empty() && !extStates.empty(), ,
                     "currentViewport >= 0 && currentGuiState >= 0 && currentExtStat >= 0");
  ExtState slot = extStates.back();
  CommandParams p{pos, size, cb, value};
  memcpy(&slot, &p, sizeof(p));
  extStates.push_back(slot);
  const int slotIdx = (int)extStates.size() - 1;
  // Draws use the last extended state, which is now the command's slot, so the real state is
  // appended again. If the state was at index 2, the command takes 3 and later draws use 4.
  extStates.push_back(extStates[slotIdx - 1]);
  DrawElem e;
  e.command = DrawElem::USER_COMMAND;
  // An id of -1 would spill over the packed bits, so 0 is stored; playback does not read either id
  // for a command.
  e.bufferAndShader = uint8_t((currentBufferId < 0 ? 0 : currentBufferId) | (currentShaderId < 0 ? 0 : currentShaderId) << 4);
  e.viewport = int16_t(viewports.size() - 1);
  e.guiState = int16_t(guiStates.size() - 1);
  e.extState = int16_t(slotIdx);
  e.primCount = 0;
  e.firstVertex = 0;
  e.firstIndex = code;
  appendElem(e);
}

// Calls the shared callback now, without a GUI state. The result is -1 when there is no callback
// or when it leaves the value as it was.
intptr_t BufferedRenderer::execCommandImmediate(int code, Point2 pos, Point2 size)
{
  if (!renderCallback) return -1;
  CallBackState s{nullptr, pos, size, callbackValue, code};
  renderCallback(s);
  return s.value != callbackValue ? s.value : -1;
}

void BufferedRenderer::lock()
{
  for (int i = 0; i < MAX_GUI_BUFFERS; i++)
  {
    GuiVertexData &b = buffers[i];
    if (b.vb && b.ib) b.lock(discardOnNextLock[i]);
    // The discard is used up by the first lock. Another one within the same frame would throw away
    // the data of chunks already recorded.
    discardOnNextLock[i] = false;
  }
  isInLock = true;
}

void BufferedRenderer::unlock()
{
  for (GuiVertexData &b : buffers)
    if (b.vertices || b.indices) b.unlock();
  isInLock = false;
}

// Returns the index the chunk will have once endChunk appends its end. That holds because chunks
// cannot nest.
int BufferedRenderer::beginChunk()
{
  VES_ASSERT(!isInLock && !isInChunk);
  isInChunk = true;
  lock();
  return (int)chunkEnds.size();
}

// Only the end position is stored; a chunk begins where the previous one ended. Quads still
// waiting in the cache are not written here, so they have to be flushed before this call.
void BufferedRenderer::endChunk()
{
  VES_ASSERT_RETURN(isInChunk);
  isInChunk = false;
  if (isInLock) unlock();
  chunkEnds.push_back((int)elems.size());
}

void BufferedRenderer::resetBuffers()
{
  VES_ASSERT(!isInChunk && !isInLock);
  // The elements refer to the other lists by index, so all of them are emptied together. Chunk
  // numbers handed out earlier are no longer valid afterwards.
  quadCache.clear();
  viewports.clear();
  extStates.clear();
  guiStates.clear();
  elems.clear();
  chunkEnds.clear();
  for (int i = 0; i < MAX_GUI_BUFFERS; i++)
  {
    GuiVertexData &b = buffers[i];
    // Past half full the next frame starts over with a discard; below it appends, so the driver can keep
    // drawing last frame's data.
    if (b.vUsed > b.vCapacity / 2 || b.iUsed > b.iCapacity / 2)
    {
      discardOnNextLock[i] = true;
      b.vUsed = b.iUsed = b.vMark = b.iMark = 0;
    }
    else
      discardOnNextLock[i] = false;
  }
}

// Plays one chunk in recording order. The last* indices remember what is set, and -1 means
// unknown, so the first element sets everything.
void BufferedRenderer::renderChunk(int chunk, int target_w, int target_h)
{
  VES_ASSERT_RETURN(!isInChunk);
  if (chunk < 0 || chunk >= (int)chunkEnds.size()) return;
  const int from = chunk == 0 ? 0 : chunkEnds[chunk - 1], to = std::min(chunkEnds[chunk], (int)elems.size());
  int lastVp = -1, lastState = -1, lastExt = -1, lastShader = -1;
  float rect[4] = {0, 0, 0, 0};
  for (int i = from; i < to; i++)
  {
    const DrawElem &e = elems[i];
    // An element whose indices fall outside the lists is left out instead of reading past them.
    if (e.viewport < 0 || e.viewport >= (int)viewports.size() || e.guiState < 0 || e.guiState >= (int)guiStates.size() ||
        e.extState < 0 || e.extState >= (int)extStates.size())
      continue;
    bool vpChanged = e.viewport != lastVp;
    if (vpChanged)
    {
      const Point4 &vp = viewports[e.viewport];
      rect[0] = vp.x, rect[1] = vp.y, rect[2] = vp.z, rect[3] = vp.w;
      // Logical pixels become target pixels. With origin (10, 0) and scale 2, the viewport 5, 5,
      // 100, 50 becomes 20, 10, 200, 100.
      gui_driver.setView(int(targetOrigin.x + targetScale.x * vp.x), int(targetOrigin.y + targetScale.y * vp.y),
                         int(targetScale.x * vp.z), int(targetScale.y * vp.w), 0.f, 1.f);
    }
    if (e.command == DrawElem::USER_COMMAND)
    {
      CommandParams p;
      // The start of this slot holds CommandParams written by execCommand, not a real extended
      // state, so it is copied out the same way it was copied in.
      memcpy(&p, &extStates[e.extState], sizeof(p));
      CallBackState s{&guiStates[e.guiState], p.pos, p.size, p.value, e.firstIndex};
      // The command's own callback comes first; the shared one runs only without it, and then with
      // the shared value.
      if (p.callback)
        p.callback(s);
      else if (renderCallback)
      {
        s.value = callbackValue;
        renderCallback(s);
      }
      // A callback may draw by itself: the next draw sets everything again.
      lastVp = lastState = lastExt = lastShader = -1;
      continue;
    }
    if (e.shader() >= (int)shaders.size()) continue;
    bool stateChanged = e.guiState != lastState, extChanged = e.extState != lastExt;
    if (e.shader() != lastShader)
    {
      // The old shader cleans up before the new one sets its states. A new shader knows nothing of
      // what is set, so all three change flags are raised for it.
      if (lastShader >= 0) shaders[lastShader]->cleanup();
      lastShader = e.shader();
      vpChanged = stateChanged = extChanged = true;
    }
    if (vpChanged || stateChanged || extChanged)
    {
      shaders[lastShader]->setStates(rect, guiStates[e.guiState], &extStates[e.extState], vpChanged, stateChanged, extChanged,
                                     nullptr, nullptr, target_w, target_h);
      lastVp = e.viewport;
      lastState = e.guiState;
      lastExt = e.extState;
    }
    GuiVertexData &b = buffers[e.buffer() & 3];
    if (e.command == DrawElem::TRIANGLES)
    {
      gui_driver.setVsrc(0, b.vb, b.stride);
      gui_driver.setInd(b.ib);
      // The base vertex is 0 for quads and the batch's first vertex for faces, matching how their
      // indices were written.
      gui_driver.drawInd(PRIM_TRILIST, e.firstIndex, e.primCount, e.firstVertex);
    }
    else if (e.command == DrawElem::LINE_STRIP)
    {
      gui_driver.setVsrc(0, b.vb, b.stride);
      gui_driver.draw(PRIM_LINESTRIP, e.firstVertex, e.primCount);
    }
    else
      VES_ASSERT(0);
  }
  // The last shader used has no successor in the loop to trigger its cleanup.
  if (lastShader >= 0) shaders[lastShader]->cleanup();
}
} // namespace StdGuiRender
