/*
 * Lets tests drive a device context without a GPU and compare what was recorded and what was
 * replayed. RecordingContext connects a context to a RecordingTarget: calls made on the context
 * land in its current work, where stream() reads them as bytes, and a flush or the immediate mode
 * makes the executors call the target. The target turns calls into text through append_arg, and
 * line() builds expected text through the same function, so both sides are formatted alike. Lines
 * collect until take() empties the list, under a mutex because the threaded mode replays on a
 * worker.
 */
#pragma once
// A replay target that writes every call with its arguments into a list, so that tests compare what
// the executors did; owned objects handed to it are freed like the execution context frees them.
#include "device.h"
#include "device_context.h"
#include <memory>
#include <mutex>
#include <stdio.h>
#include <string>
#include <type_traits>
#include <vector>

namespace ctx_test
{
using namespace drv3d_vulkan;

// Plain overload for C strings, which the template would print as an address. Appending a null
// pointer to a std::string is undefined, so null gets a text of its own.
inline void append_arg(std::string &s, const char *v) { s += v ? v : "(null)"; }
// Picks the text form by type, and the order of the tests matters: bool is also an integral type
// and must come first to be written as a word. Integers go through long long, so the uint32_t
// maximum stays 4294967295 and does not become -1. Enums are written as their number.
template <class T>
void append_arg(std::string &s, const T &v)
{
  // Holds one piece at a time, a number, an address or two hex digits, so the size of T does not
  // matter.
  char buf[64];
  if constexpr (std::is_same_v<T, bool>)
    s += v ? "true" : "false";
  else if constexpr (std::is_floating_point_v<T>)
  {
    // %g keeps six significant digits: 0.25f becomes 0.25, and values that differ only beyond the
    // sixth digit give the same text.
    snprintf(buf, sizeof(buf), "%g", (double)v);
    s += buf;
  }
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    s += std::to_string((long long)v);
  else if constexpr (std::is_pointer_v<T>)
  {
    // The form is up to the C library, so expected lines with pointers should come from line() or
    // use that platform's spelling.
    snprintf(buf, sizeof(buf), "%p", (const void *)v);
    s += buf;
  }
  else
  {
    // Other types are dumped byte by byte, which is meaningful only for types that can be copied
    // as bytes. Padding is dumped too, so two equal values of a padded struct may give different
    // text.
    static_assert(std::is_trivially_copyable_v<T>);
    const unsigned char *p = (const unsigned char *)&v;
    for (size_t i = 0; i < sizeof(T); ++i)
    {
      // Two digits with a leading zero keep every byte at a fixed place: 5 is written as 05. Bytes
      // follow memory order, so a uint32_t member of 1 reads 01000000 on a little-endian machine.
      snprintf(buf, sizeof(buf), "%02x", p[i]);
      s += buf;
    }
  }
}

// Stands in for the execution context. Calls are logged, and the few that return a value answer
// from the public fields or with a constant. A test can derive from it to look at arguments; an
// override that does not call the base also drops the log line and, for handed-over objects, the
// delete.
class RecordingTarget : public ReplayTarget
{
public:
  // Reading this directly bypasses the mutex, so use take() while a worker may be running.
  std::vector<std::string> calls;
  // Off by default, so that expected lists contain only the effects of commands and not the frame
  // around each one.
  bool recordFrame = false; // beginWork / beginCmd / endCmd too
  // Answers of the queries.
  bool viewportAnswer = true;
  // Last stride set per stream. setVertexStride stores into it and getVertexStride reads it back,
  // so an executor that compares old and new strides sees consistent state.
  uint32_t strides[4] = {};
  // Null unless a test sets them, which stands for a swapchain without that image.
  Image *swapchainColor = nullptr, *swapchainDepth = nullptr, *sizedDepth = nullptr;
  // Extent of the latest sized depth request, kept as numbers so that a test need not parse the
  // line.
  VkExtent2D askedDepthExtent = {};

  // Builds the name followed by a blank and the text of each argument, in order: rec("draw", 3, 1,
  // 0, 0) gives "draw 3 1 0 0". Without arguments the line is the bare name.
  template <class... A>
  void rec(const char *name, const A &...a)
  {
    std::string s = name;
    ((s += ' ', append_arg(s, a)), ...);
    // Taken only for the append; the text is built beforehand from local data.
    std::lock_guard<std::mutex> g(mtx);
    calls.push_back(std::move(s));
  }
  // Hands over the lines so far and leaves the list empty, so a second call returns only what was
  // logged in between.
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(mtx);
    std::vector<std::string> r;
    // Swapping with an empty vector moves the lines out without copying them while the lock is
    // held.
    r.swap(calls);
    return r;
  }

  void beginWork(RenderWork &w) override
  {
    if (recordFrame)
      rec("beginWork", w.id);
  }
  void beginCmd(const void *) override
  {
    if (recordFrame)
      rec("beginCmd");
  }
  void endCmd() override
  {
    if (recordFrame)
      rec("endCmd");
  }
  void endPassAndPrepare(const char *l) override { rec("endPassAndPrepare", l); }
  void setExecutionState(uint32_t s) override { rec("setExecutionState", s); }
  void ensureActivePass() override { rec("ensureActivePass"); }
  void flushGrahpicsStateRessourceBindings() override { rec("flushGrahpicsStateRessourceBindings"); }
  void flushGrahpicsState(VkPrimitiveTopology t) override { rec("flushGrahpicsState", t); }
  void setFramebufferClearValues(float d, uint32_t s, const VkClearColorValue *c) override
  {
    // Logs all four components of the first clear colour and one of the eighth, so c must point to
    // at least eight entries. Reaching index 7 shows that the whole array was passed on.
    rec("setFramebufferClearValues", d, s, c[0].float32[0], c[0].float32[1], c[0].float32[2], c[0].float32[3], c[7].float32[0]);
  }
  void beginPass(const ViewportState &v, uint32_t m) override { rec("beginPass", v, m); }
  void endPass() override { rec("endPass"); }
  void setFramebufferColorTarget(uint32_t i, Image *img, ImageViewState vs) override { rec("setFramebufferColorTarget", i, img, vs); }
  void clearFramebufferColorTarget(uint32_t i) override { rec("clearFramebufferColorTarget", i); }
  void setFramebufferDepthTarget(Image *img, ImageViewState vs, uint32_t u) override { rec("setFramebufferDepthTarget", img, vs, u); }
  void clearFramebufferDepthTarget() override { rec("clearFramebufferDepthTarget"); }
  // Unlike the two depth queries, this one leaves no line, so expected lists must not mention it.
  Image *getSwapchainColorImage() override { return swapchainColor; }
  Image *getSwapchainPrimaryDepthStencilImage() override
  {
    // Logged even when the answer is null, so a test can tell which of the depth queries was used.
    rec("getSwapchainPrimaryDepthStencilImage");
    return swapchainDepth;
  }
  Image *getSwapchainDepthStencilImage(VkExtent2D e) override
  {
    rec("getSwapchainDepthStencilImage", e.width, e.height);
    askedDepthExtent = e;
    return sizedDepth;
  }
  VkImageView getImageView(Image *img, ImageViewState vs) override
  {
    rec("getImageView", img, vs);
    // A fixed non-null view that later lines can be checked for. The image is not looked into, so
    // made-up image pointers work here.
    return (VkImageView)(uintptr_t)0x1000;
  }
  void resolveFrambufferImage(uint32_t i, Image *img) override { rec("resolveFrambufferImage", i, img); }
  void setConstRegisterBuffer(uint32_t st, VkBuffer b, uint32_t o, uint32_t s) override { rec("setConstRegisterBuffer", st, b, o, s); }
  void setSampledTexture(uint32_t st, uint32_t u, Image *i, ImageViewState vs, SamplerInfo *s, bool c, VkImageView v) override
  {
    rec("setSampledTexture", st, u, i, vs, s, c, v);
  }
  void setStorageTexture(uint32_t st, uint32_t u, Image *i, ImageViewState vs, VkImageView v) override
  {
    rec("setStorageTexture", st, u, i, vs, v);
  }
  void setStorageReadOnlyBuffer(uint32_t st, uint32_t u, const BufferRef &b) override { rec("setStorageReadOnlyBuffer", st, u, b); }
  void setStorageReadWriteBuffer(uint32_t st, uint32_t u, const BufferRef &b) override { rec("setStorageReadWriteBuffer", st, u, b); }
  void setUniformBuffer(uint32_t st, uint32_t u, const BufferRef &b) override { rec("setUniformBuffer", st, u, b); }
  void setRaytraceAccelerationStructure(uint32_t st, uint32_t u, RaytraceAccelerationStructure *a) override
  {
    rec("setRaytraceAccelerationStructure", st, u, a);
  }
  void setBlendConstantFactor(E3DCOLOR c) override { rec("setBlendConstantFactor", c.u); }
  void setDepthBoundsRange(float a, float b) override { rec("setDepthBoundsRange", a, b); }
  void setStencilRefOverride(uint32_t r) override { rec("setStencilRefOverride", r); }
  void setScissorRect(const VkRect2D &r) override { rec("setScissorRect", r); }
  bool updateViewport(const ViewportState &v) override
  {
    rec("updateViewport", v);
    // Setting viewportAnswer to false lets a test follow the other path of the caller.
    return viewportAnswer;
  }
  void setPolygonLine(bool e) override { rec("setPolygonLine", e); }
  void setInputLayout(InputLayoutID l) override { rec("setInputLayout", l.get()); }
  // The mask keeps the index inside the four slots: stream 5 shares slot 1 with stream 1.
  uint32_t getVertexStride(uint32_t s) override { return strides[s & 3]; }
  void setVertexStride(uint32_t s, uint32_t v) override
  {
    rec("setVertexStride", s, v);
    strides[s & 3] = v;
  }
  void invalidateActiveGraphicsPipeline() override { rec("invalidateActiveGraphicsPipeline"); }
  void setIndexBuffer(const BufferRef &b, VkIndexType t) override { rec("setIndexBuffer", b, t); }
  void setVertexBuffer(uint32_t s, const BufferRef &b, uint32_t o) override { rec("setVertexBuffer", s, b, o); }
  void setRenderState(shaders::DriverRenderStateId id) override { rec("setRenderState", id); }
  void setComputePipeline(ProgramID p) override { rec("setComputePipeline", p.get()); }
  void setGraphicsPipeline(ProgramID p) override { rec("setGraphicsPipeline", p.get()); }
  void setRaytracePipeline(ProgramID p) override { rec("setRaytracePipeline", p.get()); }
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override { rec("dispatch", x, y, z); }
  void dispatchIndirect(const BufferRef &b, uint32_t o) override { rec("dispatchIndirect", b, o); }
  void drawIndirect(const BufferRef &b, uint32_t o, uint32_t c, uint32_t s) override { rec("drawIndirect", b, o, c, s); }
  void drawIndexedIndirect(const BufferRef &b, uint32_t o, uint32_t c, uint32_t s) override { rec("drawIndexedIndirect", b, o, c, s); }
  void draw(uint32_t c, uint32_t i, uint32_t s, uint32_t f) override { rec("draw", c, i, s, f); }
  void drawIndexed(uint32_t c, uint32_t i, uint32_t s, int32_t b, uint32_t f) override { rec("drawIndexed", c, i, s, b, f); }
  uint32_t beginVertexUserData(uint32_t s) override
  {
    rec("beginVertexUserData", s);
    // An arbitrary fixed value that a test can look for in the lines that follow.
    return 77;
  }
  void bindVertexUserData(const BufferSubAllocation &a) override { rec("bindVertexUserData", a); }
  void endVertexUserData(uint32_t t) override { rec("endVertexUserData", t); }
  void disableActiveIndexBuffer() override { rec("disableActiveIndexBuffer"); }
  void bindIndexUser(const BufferSubAllocation &a) override { rec("bindIndexUser", a); }
  void enableActiveIndexBuffer() override { rec("enableActiveIndexBuffer"); }
  // The tables by handle, each followed by its offset (and stride), as the command lists them.
  void traceRays(const BufferRef &a, const BufferRef &c, const BufferRef &f, const BufferRef &i, uint32_t b, uint32_t d, uint32_t e,
    uint32_t g, uint32_t h, uint32_t j, uint32_t k, uint32_t w, uint32_t hh, uint32_t dd) override
  {
    // Writes the Vulkan handle instead of the bytes of the reference. A reference without a buffer
    // gives the null handle, but any other buffer is really accessed, so made-up pointers do not
    // work here.
    auto handle = [](const BufferRef &r) { return r.buffer ? r.buffer->getHandle() : VK_NULL_HANDLE; };
    // The arguments are regrouped: the first table has only an offset, the other three have an
    // offset and a stride, and the three dimensions come last.
    rec("traceRays", handle(a), b, handle(c), d, e, handle(f), g, h, handle(i), j, k, w, hh, dd);
  }
  void buildAccelerationStructure(VkAccelerationStructureTypeNV t, uint32_t ic, VkBuffer ib, uint32_t io, uint32_t gc, uint32_t fg,
    uint32_t fl, bool u, VkAccelerationStructureNV d, VkAccelerationStructureNV s, VkBuffer sc) override
  {
    rec("buildAccelerationStructure", t, ic, ib, io, gc, fg, fl, u, d, s, sc);
  }
  void copyBuffer(VkBuffer s, VkBuffer d, uint32_t so, uint32_t dof, uint32_t sz) override { rec("copyBuffer", s, d, so, dof, sz); }
  void fillBuffer(VkBuffer b, uint32_t o, uint64_t s, uint32_t v) override { rec("fillBuffer", b, o, s, v); }
  void clearDepthStencilImage(Image *i, const VkImageSubresourceRange &a, const VkClearDepthStencilValue &v) override
  {
    rec("clearDepthStencilImage", i, a, v);
  }
  void clearColorImage(Image *i, const VkImageSubresourceRange &a, const VkClearColorValue &v) override
  {
    rec("clearColorImage", i, a, v);
  }
  void copyImage(Image *s, Image *d, uint32_t sm, uint32_t dm, uint32_t mc, uint32_t rc, uint32_t ri) override
  {
    rec("copyImage", s, d, sm, dm, mc, rc, ri);
  }
  void blitImage(Image *s, Image *d, const VkImageBlit &r) override { rec("blitImage", s, d, r); }
  void generateMipmaps(Image *i) override { rec("generateMipmaps", i); }
  void captureScreen(Buffer *b) override { rec("captureScreen", b); }
  void flush(ThreadedFence *f) override { rec("flush", f); }
  void present() override { rec("present"); }
  void resetQuery(VkQueryPool p, uint32_t i, uint32_t c) override { rec("resetQuery", p, i, c); }
  void beginQuery(VkQueryPool p, uint32_t i, VkQueryControlFlags f) override { rec("beginQuery", p, i, f); }
  void endQuery(VkQueryPool p, uint32_t i) override { rec("endQuery", p, i); }
  void copyQueryResult(VkQueryPool p, uint32_t i, uint32_t c, VkBuffer b, uint32_t o, uint32_t s, VkQueryResultFlags f) override
  {
    rec("copyQueryResult", p, i, c, b, o, s, f);
  }
  void writeTimestamp(VkPipelineStageFlagBits s, VkQueryPool p, uint32_t i) override { rec("writeTimestamp", s, p, i); }
  void recordFrameTimings(Drv3dTimings *t, int64_t k) override { rec("recordFrameTimings", t, k); }
  void checkAndSetAsyncCompletionState(AsyncCompletionState *s) override { rec("checkAndSetAsyncCompletionState", s); }
  void addSyncEvent(AsyncCompletionState *s) override { rec("addSyncEvent", s); }
  void beginConditionalRender(VkBuffer b, uint32_t o) override { rec("beginConditionalRender", b, o); }
  void endConditionalRender() override { rec("endConditionalRender"); }
  void pushEvent(StringIndexRef i, uint32_t l) override { rec("pushEvent", i, l); }
  void popEvent() override { rec("popEvent"); }
  void writeToDebug(StringIndexRef i) override { rec("writeToDebug", i); }
  void writeDebugMessage(StringIndexRef i, int32_t s) override { rec("writeDebugMessage", i, s); }
  void addShaderMoudle(ShaderModuleBlob *b, uint32_t id) override
  {
    // Logs whether a blob arrived and not its address, which would change from run to run. Logging
    // comes before the delete, and deleting null is allowed.
    rec("addShaderMoudle", b != nullptr, id);
    delete b;
  }
  void addComputePipeline(ProgramID p, ShaderModuleBlob *b, const ShaderModuleHeader &, const ComputePipelineSpecializationInfo &s) override
  {
    // The module header is left out of the line, so a test on these lines cannot notice a wrong
    // header. The specialization info appears as hex bytes.
    rec("addComputePipeline", p.get(), b != nullptr, s);
    delete b;
  }
  void addGraphicsPipeline(ProgramID p, uint32_t vs, uint32_t fs, uint32_t gs) override { rec("addGraphicsPipeline", p.get(), vs, fs, gs); }
  void attachComputePipelineDebugInfo(ProgramID p, ShaderDebugInfo *d) override
  {
    rec("attachComputePipelineDebugInfo", p.get(), d != nullptr);
    // The target owns the object from here on; a caller that kept the raw pointer must not use or
    // free it again.
    delete d;
  }
  void addRaytracePipeline(ProgramID p, uint32_t mr, uint32_t sc, ShaderModuleUse *s, uint32_t gc, RaytraceShaderGroup *g) override
  {
    rec("addRaytracePipeline", p.get(), mr, sc, s != nullptr, gc, g != nullptr);
    // Both arrays must come from new[], since they are released with delete[].
    delete[] s;
    delete[] g;
  }
  void copyRaytraceShaderGroupHandlesToMemory(ProgramID p, uint32_t f, uint32_t c, uint32_t s, void *ptr) override
  {
    // Only logs the request. Nothing is written to ptr, so a test must not expect handles there.
    rec("copyRaytraceShaderGroupHandlesToMemory", p.get(), f, c, s, ptr);
  }
  void removeProgram(ProgramID p) override { rec("removeProgram", p.get()); }
  void addRenderState(shaders::DriverRenderStateId id, const shaders::RenderState &s) override { rec("addRenderState", id, s); }
  void addPipelineCache(VkPipelineCache c) override { rec("addPipelineCache", c); }
  void changeSwapchainMode(SwapchainMode *m) override { rec("changeSwapchainMode", m); }
  void shutdownSwapchain() override { rec("shutdownSwapchain"); }

private:
  // Not recursive: rec() and take() each lock it once and must not be called while it is held.
  std::mutex mtx;
};

// The line the target writes for a call with these arguments.
template <class... A>
std::string line(const char *name, const A &...a)
{
  // Same format as rec(). Arguments need the type the target receives, not just the same value: a
  // literal 0 gives "0", while a null image pointer gives the library's text for a null address.
  std::string s = name;
  ((s += ' ', append_arg(s, a)), ...);
  return s;
}
// The lines of one call name (the name and a blank, or the whole line), in order.
inline std::vector<std::string> only(const std::vector<std::string> &lines, const std::string &name)
{
  std::vector<std::string> r;
  // The blank after the name keeps longer names out: "draw" matches "draw 3 1 0 0" but not
  // "drawIndexed 3 1 0 0 0". The equality test catches calls without arguments, whose line has no
  // blank.
  for (const std::string &l : lines)
    if (l == name || l.compare(0, name.size() + 1, name + " ") == 0)
      r.push_back(l);
  return r;
}

// Calls f(T{}) style visitor for every record type, in kind order.
template <class F>
void for_each_command_type(F &&f)
{
// The type is passed as a template argument and no object is made, so f needs a templated
// operator() that takes no parameters.
#define VISIT_TYPE_(T) f.template operator()<T>();
  // Expands to one call per type in the command list, so a command added to that list is visited
  // without a change here.
  VULKAN_COMMAND_SET(VISIT_TYPE_)
#undef VISIT_TYPE_
}
// A device context without a device that records into its current work; its executors, when the mode
// runs them, write into `target`.
struct RecordingContext
{
  // The device and the target come before the context, so they are destroyed after it.
  Device dev;
  RecordingTarget target;
  std::unique_ptr<DeviceContext> ctx;
  explicit RecordingContext(uint64_t config_flags)
  {
    dev.configFlags = config_flags;
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    // Comes after the target is set, so a target is already in place when the chosen mode starts
    // to run commands.
    ctx->initExecutionMode(dev.configFlags);
  }
  ~RecordingContext()
  {
    // Stops the worker while the target still exists, because pending work is drained into it.
    ctx->shutdownWorker();
    ctx.reset();
  }
  // Kinds and record bytes of the current work, in order.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> stream()
  {
    // The bytes are copied out, so the result stays usable after the work is flushed or extended.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> r;
    // The callback gets only a kind and a pointer, so the record length is looked up from the
    // kind. In the immediate mode the stream stays empty and so does the result.
    ctx->currentWork().commandStream.forEach(
      [&](uint8_t kind, const uint8_t *rec) { r.push_back({kind, std::vector<uint8_t>(rec, rec + command_size(kind))}); });
    return r;
  }
};
} // namespace ctx_test
