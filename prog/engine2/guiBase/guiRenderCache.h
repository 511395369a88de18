#pragma once
// Recording and playback of GUI drawing: dynamic vertex and index buffers, draw elements grouped in chunks,
// and the quad cache that merges batches of quads into layers by their parameters and overlap.
#include <gui/ves_stdGuiRender.h>
#include <math/ibbox.h>

#include <stdint.h>
#include <vector>

class Sbuffer;

namespace StdGuiRender
{
// What the renderer asks of the 3D driver; the driver's own calls unless a test puts others in.
struct GuiDriverCalls
{
  Sbuffer *(*createVb)(int size_bytes, int flags, const char *name);
  Sbuffer *(*createIb)(int size_bytes, int flags);
  bool (*setView)(int x, int y, int w, int h, float minz, float maxz);
  bool (*setVsrc)(int stream, Sbuffer *vb, int stride);
  bool (*setInd)(Sbuffer *ib);
  bool (*drawInd)(int prim, int start_index, int numprim, int base_vertex);
  bool (*draw)(int prim, int start_vertex, int numprim);
  bool (*setConst)(unsigned stage, unsigned first_reg, const void *data, unsigned num_regs);
  bool (*getView)(int &x, int &y, int &w, int &h, float &minz, float &maxz);
  bool (*beginScene)();
  bool (*endScene)();
};
extern GuiDriverCalls gui_driver;
GuiDriverCalls gui_driver_own_calls();

enum : int
{
  GUI_VB_FLAGS = 12, // dynamic, written by the CPU
  GUI_IB_FLAGS = 44, // the same with 32-bit indices
  GUI_LOCK_DISCARD = 0x1C,
  GUI_LOCK_NO_OVERWRITE = 0x2C,
  MAX_GUI_BUFFERS = 4,
  MAX_GUI_SHADERS = 16,
  QUAD_BUFFER_QUADS = 512,
  // The driver's primitive count is 16 bits wide.
  MAX_ELEM_PRIMS = 65535,
  OVERFLOW_LOG_INTERVAL = 60,
};

struct GuiVertexData
{
  uint8_t *vertices = nullptr;
  int32_t *indices = nullptr;
  int vUsed = 0, iUsed = 0;
  int vMark = 0, iMark = 0;
  int vCapacity = 0, iCapacity = 0;
  int stride = 0;
  uint32_t nextOverflowLogFrame = 0;
  Sbuffer *vb = nullptr, *ib = nullptr;
  std::vector<CompiledShaderChannelId> channels;

  void setFormat(const CompiledShaderChannelId *ch, int count);
  bool create(int vertex_count, int index_count, const char *name);
  void destroy();
  bool lock(bool discard);
  void unlock();
  bool isLocked() const { return vertices && indices; }
  void logOverflow(int add_v, int add_i);
};

struct DrawElem
{
  enum Command : uint8_t
  {
    QUADS = 0,
    TRIANGLES = 1,
    LINE_STRIP = 3,
    USER_COMMAND = 4,
  };
  uint8_t command;
  uint8_t bufferAndShader; // buffer in bits 0-3, shader in bits 4-7
  int16_t viewport, guiState, extState;
  uint16_t primCount;
  int32_t firstVertex;
  int32_t firstIndex; // the command code of a user command

  int buffer() const { return bufferAndShader & 0x0F; }
  int shader() const { return bufferAndShader >> 4; }
};

// The start of an extended-state slot that holds a user command's parameters.
struct CommandParams
{
  Point2 pos, size;
  RenderCallBack callback;
  intptr_t value;
};
static_assert(sizeof(CommandParams) <= sizeof(ExtState));

struct QuadBuffer
{
  GuiVertex v[QUAD_BUFFER_QUADS * 4];
  uint32_t count = 0;
  static constexpr uint32_t capacity = QUAD_BUFFER_QUADS;
};

class BufferedRenderer;

class QuadCache
{
public:
  struct Layer
  {
    LayerParams params;
    QuadBuffer *quads;
    std::vector<IBBox2> *boxes;
  };

  explicit QuadCache(BufferedRenderer *owner);
  ~QuadCache();
  QuadCache(const QuadCache &) = delete;
  QuadCache &operator=(const QuadCache &) = delete;

  void addQuads(const LayerParams &params, const GuiVertex *quads, int count);
  void addQuads(const LayerParams &params, const IBBox2 &box, const GuiVertex *quads, int count);
  void flush();
  void clear();
  int layerCount() const { return (int)layers.size(); }
  const Layer &layer(int i) const { return layers[i]; }

  GuiState current; // the state the context last handed over

private:
  std::vector<Layer> layers;
  std::vector<QuadBuffer *> quadPool;
  std::vector<std::vector<IBBox2> *> boxPool;
  int nextQuadBuffer = 0, nextBoxList = 0;
  BufferedRenderer *renderer;

  QuadBuffer *getFreeQuadBuffer();
  std::vector<IBBox2> *getFreeBoxList();
  int findTarget(const LayerParams &params, const IBBox2 &box) const;
};

class BufferedRenderer
{
public:
  std::vector<GuiShader *> shaders;
  std::vector<Point4> viewports; // x, y, width, height in logical pixels
  std::vector<ExtState> extStates;
  std::vector<GuiState> guiStates;
  std::vector<DrawElem> elems;
  std::vector<int> chunkEnds;
  bool isInChunk = false, isInLock = false;
  int currentShaderId = -1, currentBufferId = -1;
  Point2 targetOrigin = Point2(0, 0);
  Point2 targetScale = Point2(1, 1);
  QuadCache quadCache;
  GuiVertexData buffers[MAX_GUI_BUFFERS];
  bool discardOnNextLock[MAX_GUI_BUFFERS] = {};
  GuiShader *shaderOverride[MAX_GUI_BUFFERS] = {};
  GuiShader *bufferShader[MAX_GUI_BUFFERS] = {};
  const ExtState *extStateLocation[MAX_GUI_BUFFERS] = {};
  RenderCallBack renderCallback = nullptr;
  intptr_t callbackValue = 0;

  BufferedRenderer();
  ~BufferedRenderer();
  BufferedRenderer(const BufferedRenderer &) = delete;
  BufferedRenderer &operator=(const BufferedRenderer &) = delete;

  bool createBuffer(int buf, const CompiledShaderChannelId *ch, int count, int quads, int extra_indices, const char *name);
  void validateShader(int buf, GuiShader *shader);
  void setBufAndShader(int buf, GuiShader *shader);

  bool copyQuads(const GuiVertex *v, int quads);
  void copyFaces(const void *v, int vertex_count, const int32_t *indices, int faces);
  void drawPrims(DrawElem::Command cmd, int count);
  // Appends a copy of the buffer's current extended state; false (and an error) when the buffer has none.
  bool appendExtState(int buf);

  void execCommand(int code, Point2 pos, Point2 size, RenderCallBack cb, intptr_t value);
  intptr_t execCommandImmediate(int code, Point2 pos, Point2 size);

  int beginChunk();
  void endChunk();
  void renderChunk(int chunk, int target_w, int target_h);
  void lock();
  void unlock();
  void resetBuffers();

private:
  bool copyQuadsTo(GuiVertexData &b, const GuiVertex *v, int quads);
  void appendElem(const DrawElem &e);
};
} // namespace StdGuiRender

namespace StdGuiRender
{
// What set_elem_states runs; tests put their own in.
extern bool (*elem_states_hook)(ScriptedShaderElement &);
} // namespace StdGuiRender

namespace StdGuiRender
{
// What the context asks of the fonts and the inscription atlas.
// At the start of a chunk: the first registered font with pixel height 0, or no font (-1).
void select_start_font(GuiContext &ctx);
// Before a context other than the inscription atlas plays a chunk: the atlas's pending chunk is drawn.
void play_pending_inscriptions(const GuiContext &ctx);
// Once per frame with the global context: the inscription atlas's own context starts a new frame.
void reset_inscription_frame();
// Glyphs are generated by the work cycle (update_internals_per_act), not at the end of each GUI frame.
extern bool update_internals_per_act_is_used;
} // namespace StdGuiRender
