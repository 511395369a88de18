// A 640 x 480 frame of 2,000 short strings in DejaVu Sans at 14 px, glyphs already in the atlas: through
// draw_str of the GUI module, the fonts and the driver, against a minimal hand-written Vulkan renderer in
// the same run (FreeType glyphs rasterised once into one R8 atlas, each frame's strings shaped by HarfBuzz
// into one vertex buffer and drawn with one draw). A frame is building the text, drawing it and reading
// the target back on both sides. Prints the median frame time of draw_str over the hand-written one (goal:
// within 2) and how far the last frames differ. One driver start per process.
#include "font.h"
#include "guiRenderCache.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "gpu/guiGpuDump.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <map>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unordered_map>
#include <vector>

using namespace StdGuiRender;

namespace
{
constexpr int W = 640, H = 480, STRINGS = 2000, FRAMES = 100, HT = 14, QUADS = STRINGS * 12;
constexpr uint32_t ATLAS = 512;
const char *const TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
std::map<std::string, double> medians;
std::map<std::string, std::vector<uint32_t>> last_frames;

double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// The frame's strings: short labels in a grid that moves by a pixel per frame.
std::wstring label(int i) { return L"Item " + std::to_wstring(i % 97) + L" ok"; }
Point2 pen_of(int i, int frame) { return Point2(float((i % 10) * 64 + frame % 4), float(12 + (i / 10) * 2)); }

long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

// ---- through draw_str

struct RendererScene
{
  std::vector<std::max_align_t> dump;
  BaseTexture *target = nullptr;
  std::string error, dir;
  std::vector<std::wstring> labels;

  bool create()
  {
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump)) return fail("the GUI dump did not load");
    char tmpl[] = "/tmp/vesta_textbench_XXXXXX";
    dir = mkdtemp(tmpl);
    FILE *f = fopen((dir + "/text.dynFont.blk").c_str(), "w");
    fprintf(f, "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=%d; baseFontData:i=0; }\n", HT);
    fclose(f);
    const std::string fonts = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=512; texCount:i=1; }\n"
                              "fontbins{ f:t=\"" + dir + "/text\"; }\n";
    DataBlock blk;
    if (!blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk")) return fail("fonts.blk");
    init_fonts(blk);
    if (get_fonts_count() != 1) return fail("no font");
    init_dynamic_buffers(QUADS, 64);
    init_render();
    if (!get_stdgui_context()) return fail("no context");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "text bench target");
    for (int i = 0; i < STRINGS; i++) labels.push_back(label(i));
    return target != nullptr || fail("no target");
  }
  bool fail(const char *why)
  {
    error = why;
    return false;
  }
  void frame(int n, std::vector<uint32_t> *pixels = nullptr)
  {
    reset_per_frame_dynamic_buffer_pos();
    d3d::set_render_target(0, target, 0, false);
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
    start_render();
    set_font(0);
    set_color(E3DCOLOR(0xFFFFFFFFu));
    for (int i = 0; i < STRINGS; i++)
    {
      goto_xy(pen_of(i, n));
      draw_str_u(labels[i].c_str(), (int)labels[i].size());
    }
    end_render();
    d3d::set_render_target();
    void *p = nullptr;
    int stride = 0;
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
    {
      benchmark::DoNotOptimize(*(volatile uint32_t *)p);
      if (pixels)
        for (int y = 0; y < H; y++)
        {
          const uint32_t *row = (const uint32_t *)((const char *)p + y * stride);
          pixels->insert(pixels->end(), row, row + W);
        }
    }
    target->unlockimg();
    d3d::update_screen();
    vesta_frame_no++;
  }
  void destroy()
  {
    close_render();
    close_fonts();
    if (target) target->destroy();
    target = nullptr;
    gui_gpu::unload_gui_dump();
  }
};

std::vector<double> renderer_frames(std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  const std::string text = "vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\"; vsync:b=no;}";
  DataBlock *s = get_settings_blk();
  s->clearData();
  if (!s->loadText(text.c_str(), (int)text.size()) || !d3d::init_driver()) return error = "init_driver", times;
  bool windowed = true;
  void *wnd = nullptr;
  if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "text bench", nullptr))
  {
    d3d::release_driver();
    return error = "init_video", times;
  }
  RendererScene scene;
  if (scene.create())
  {
    // Glyphs are generated in the first frames; then only cached glyphs are drawn.
    for (int i = 0; i < 4; i++) scene.frame(0);
    for (int i = 1; i <= FRAMES; i++)
    {
      const auto t0 = std::chrono::steady_clock::now();
      scene.frame(i);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    scene.frame(FRAMES + 1, &last_frames["draw_str"]);
  }
  else
    error = scene.error;
  scene.destroy();
  d3d::release_driver();
  return times;
}

// ---- the hand-written side's glyphs: FreeType into one atlas, HarfBuzz per frame

struct HandGlyphs
{
  struct Place
  {
    int x, y, w, h, ox, oy;
  };
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t *font = nullptr;
  hb_buffer_t *buf = nullptr;
  std::unordered_map<uint32_t, Place> places;
  std::vector<uint8_t> atlas = std::vector<uint8_t>(size_t(ATLAS) * ATLAS, 0);
  std::vector<std::wstring> labels;

  bool create()
  {
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, TTF, 0, &face)) return false;
    FT_Set_Pixel_Sizes(face, 0, HT);
    font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, FT_LOAD_FORCE_AUTOHINT);
    buf = hb_buffer_create();
    int x = 0, y = 0, row = 0;
    for (int i = 0; i < STRINGS; i++) labels.push_back(label(i));
    for (const std::wstring &l : labels)
    {
      shape(l);
      unsigned n = 0;
      hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
      for (unsigned k = 0; k < n; k++)
      {
        const uint32_t g = gi[k].codepoint;
        if (places.count(g)) continue;
        hb_glyph_extents_t e;
        Place p{0, 0, 0, 0, 0, 0};
        if (hb_font_get_glyph_extents(font, g, &e) && e.width && e.height)
        {
          FT_Load_Glyph(face, g, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER);
          const FT_Bitmap &bm = face->glyph->bitmap;
          p.w = (e.width + 63) / 64 + 1, p.h = (63 - e.height) / 64 + 1;
          if (x + p.w + 1 > (int)ATLAS) x = 0, y += row + 1, row = 0;
          p.x = x, p.y = y, p.ox = (int)lround(e.x_bearing / 64.0), p.oy = -(int)lround(e.y_bearing / 64.0);
          for (int r = 0; r < (int)bm.rows && r < p.h; r++)
            for (int c = 0; c < (int)bm.width && c < p.w; c++) atlas[size_t(y + r) * ATLAS + x + c] = bm.buffer[r * bm.pitch + c];
          x += p.w + 1, row = std::max(row, p.h);
        }
        places[g] = p;
      }
    }
    return true;
  }
  void shape(const std::wstring &s)
  {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, (const uint32_t *)s.data(), (int)s.size(), 0, (int)s.size());
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buf, hb_language_from_string("ru", -1));
    hb_shape(font, buf, nullptr, 0);
  }
  // The frame's quads as the GUI shader wants them; their count.
  uint32_t build(GuiVertex *out, int frame)
  {
    GuiVertexTransform t;
    uint32_t q = 0;
    for (int i = 0; i < STRINGS; i++)
    {
      shape(labels[i]);
      const Point2 pen = pen_of(i, frame);
      unsigned n = 0;
      hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
      hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &n);
      int64_t px = 0;
      for (unsigned k = 0; k < n; k++)
      {
        const Place &p = places[gi[k].codepoint];
        if (p.w && q < QUADS)
        {
          const float l = pen.x + float((px + gp[k].x_offset + 32) / 64 + p.ox) - 0.5f;
          const float tp = pen.y + float((gp[k].y_offset + 32) / 64 + p.oy) - 0.5f;
          const float r = l + p.w + 1, b = tp + p.h + 1;
          const float u0 = (p.x - 0.5f) / ATLAS, v0 = (p.y - 0.5f) / ATLAS;
          const float u1 = (p.x + p.w + 0.5f) / ATLAS, v1 = (p.y + p.h + 0.5f) / ATLAS;
          const float xy[4][2] = {{l, tp}, {r, tp}, {r, b}, {l, b}}, uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
          GuiVertex *v = out + q * 4;
          for (int c = 0; c < 4; c++)
          {
            v[c].setPos(t, xy[c][0], xy[c][1]);
            v[c].color = E3DCOLOR(0xFFFFFFFFu);
            v[c].setTc0(uv[c][0], uv[c][1]);
            v[c].tc1u = 1, v[c].tc1v = 0;
          }
          q++;
        }
        px += gp[k].x_advance;
      }
    }
    return q;
  }
  void destroy()
  {
    if (buf) hb_buffer_destroy(buf);
    if (font) hb_font_destroy(font);
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
    buf = nullptr, font = nullptr, face = nullptr, lib = nullptr;
  }
};

// ---- by hand

#define HAND_INSTANCE_FUNCS(X)                                                                                                   \
  X(vkDestroyInstance)                                                                                                           \
  X(vkEnumeratePhysicalDevices)                                                                                                  \
  X(vkGetPhysicalDeviceProperties)                                                                                               \
  X(vkGetPhysicalDeviceQueueFamilyProperties)                                                                                    \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr)
#define HAND_DEVICE_FUNCS(X)                                                                                                     \
  X(vkDestroyDevice)                                                                                                             \
  X(vkGetDeviceQueue)                                                                                                            \
  X(vkDeviceWaitIdle)                                                                                                            \
  X(vkQueueSubmit)                                                                                                               \
  X(vkCreateImageView)                                                                                                           \
  X(vkDestroyImageView) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer)              \
      X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)                      \
          X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)       \
              X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets)         \
                  X(vkCreateSampler) X(vkDestroySampler) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)      \
                      X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)                 \
                          X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkCreateCommandPool)        \
                              X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkResetCommandBuffer)                        \
                                  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdPipelineBarrier)                          \
                                      X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBeginRenderPass)                \
                                          X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)                  \
                                              X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer) X(vkCmdDrawIndexed)              \
                                                  X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)

template <class T> T info(VkStructureType type)
{
  T v{};
  v.sType = type;
  return v;
}

struct HandRenderer
{
  void *lib = nullptr;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
#define DECLARE_FN(f) PFN_##f f = nullptr;
  HAND_INSTANCE_FUNCS(DECLARE_FN)
  HAND_DEVICE_FUNCS(DECLARE_FN)
#undef DECLARE_FN
  VkInstance inst = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkPhysicalDeviceMemoryProperties mem{};
  std::vector<VkDeviceMemory> memories;
  std::vector<VkBuffer> buffers;
  VkImage target = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE, textureView = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayouts[2] = {};
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet sets[2] = {};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkShaderModule modules[2] = {};
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkBuffer vb = VK_NULL_HANDLE, ib = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
  GuiVertex *vertices = nullptr;
  const uint32_t *readPixels = nullptr;
  std::string error;
  HandGlyphs glyphs;

  bool fail(const std::string &why)
  {
    error = why;
    return false;
  }
  int memoryType(uint32_t bits, VkMemoryPropertyFlags want)
  {
    for (uint32_t i = 0; i < mem.memoryTypeCount; i++)
      if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) return (int)i;
    return -1;
  }
  VkDeviceMemory allocate(VkMemoryRequirements req, VkMemoryPropertyFlags want)
  {
    auto ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    const int type = memoryType(req.memoryTypeBits, want);
    VkDeviceMemory m = VK_NULL_HANDLE;
    if (type < 0) return VK_NULL_HANDLE;
    ai.memoryTypeIndex = (uint32_t)type;
    if (vkAllocateMemory(dev, &ai, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    memories.push_back(m);
    return m;
  }
  // A host-visible, coherent buffer mapped for its lifetime.
  VkBuffer hostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, void **mapped)
  {
    auto bi = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = usage;
    VkBuffer b = VK_NULL_HANDLE;
    if (vkCreateBuffer(dev, &bi, nullptr, &b) != VK_SUCCESS) return VK_NULL_HANDLE;
    buffers.push_back(b);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, b, &req);
    VkDeviceMemory m = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!m || vkBindBufferMemory(dev, b, m, 0) != VK_SUCCESS || vkMapMemory(dev, m, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS)
      return VK_NULL_HANDLE;
    return b;
  }
  VkImage image(VkFormat fmt, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageView &view)
  {
    auto ii = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = fmt;
    ii.extent = {w, h, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    VkImage img = VK_NULL_HANDLE;
    if (vkCreateImage(dev, &ii, nullptr, &img) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, img, &req);
    VkDeviceMemory m = allocate(req, 0);
    if (!m || vkBindImageMemory(dev, img, m, 0) != VK_SUCCESS) return img;
    auto vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = fmt;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(dev, &vi, nullptr, &view);
    return img;
  }
  void barrier(VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags ss,
               VkPipelineStageFlags ds)
  {
    auto b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = src, b.dstAccessMask = dst, b.oldLayout = from, b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, ss, ds, 0, 0, nullptr, 0, nullptr, 1, &b);
  }
  bool submitAndWait()
  {
    auto si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    if (vkQueueSubmit(queue, 1, &si, fence) != VK_SUCCESS || vkWaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
      return false;
    vkResetFences(dev, 1, &fence);
    return true;
  }

  bool create()
  {
    if (!glyphs.create()) return fail("no glyphs");
    lib = dlopen("libvulkan.so.1", RTLD_NOW);
    if (!lib || !(gipa = (PFN_vkGetInstanceProcAddr)dlsym(lib, "vkGetInstanceProcAddr"))) return fail("no Vulkan loader");
    auto createInstance = (PFN_vkCreateInstance)gipa(VK_NULL_HANDLE, "vkCreateInstance");
    auto app = info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_0;
    auto ici = info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    if (!createInstance || createInstance(&ici, nullptr, &inst) != VK_SUCCESS) return fail("vkCreateInstance");
#define LOAD_INSTANCE(f) f = (PFN_##f)gipa(inst, #f);
    HAND_INSTANCE_FUNCS(LOAD_INSTANCE)
#undef LOAD_INSTANCE
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(inst, &n, nullptr);
    std::vector<VkPhysicalDevice> devs(n);
    vkEnumeratePhysicalDevices(inst, &n, devs.data());
    if (devs.empty()) return fail("no device");
    phys = devs[0];
    for (VkPhysicalDevice d : devs) // the software driver, as the renderer side uses
    {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(d, &p);
      if (strstr(p.deviceName, "llvmpipe")) phys = d;
    }
    vkGetPhysicalDeviceMemoryProperties(phys, &mem);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fams(n);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, fams.data());
    for (family = 0; family < n && !(fams[family].queueFlags & VK_QUEUE_GRAPHICS_BIT); family++)
      ;
    if (family == n) return fail("no graphics queue");
    float prio = 1;
    auto qci = info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    auto dci = info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(phys, &dci, nullptr, &dev) != VK_SUCCESS) return fail("vkCreateDevice");
#define LOAD_DEVICE(f) f = (PFN_##f)vkGetDeviceProcAddr(dev, #f);
    HAND_DEVICE_FUNCS(LOAD_DEVICE)
#undef LOAD_DEVICE
    vkGetDeviceQueue(dev, family, 0, &queue);

    auto cpi = info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = family;
    auto cai = info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    auto fci = info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (vkCreateCommandPool(dev, &cpi, nullptr, &cmdPool) != VK_SUCCESS ||
        vkCreateFence(dev, &fci, nullptr, &fence) != VK_SUCCESS)
      return fail("command pool");
    cai.commandPool = cmdPool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(dev, &cai, &cmd) != VK_SUCCESS) return fail("command buffer");

    target =
        image(VK_FORMAT_B8G8R8A8_UNORM, W, H, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, targetView);
    texture = image(VK_FORMAT_R8_UNORM, ATLAS, ATLAS, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, textureView);
    if (!targetView || !textureView) return fail("images");

    // The texture's texels, uploaded once.
    void *staging = nullptr;
    VkBuffer stage = hostBuffer(ATLAS * ATLAS, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging);
    void *rb = nullptr;
    readback = hostBuffer(W * H * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rb);
    readPixels = (const uint32_t *)rb;
    if (!stage || !readback) return fail("buffers");
    memcpy(staging, glyphs.atlas.data(), glyphs.atlas.size());
    auto begin = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vkBeginCommandBuffer(cmd, &begin);
    barrier(texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {ATLAS, ATLAS, 1};
    vkCmdCopyBufferToImage(cmd, stage, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    barrier(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    vkEndCommandBuffer(cmd);
    if (!submitAndWait()) return fail("texture upload");

    auto si = info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(dev, &si, nullptr, &sampler) != VK_SUCCESS) return fail("sampler");

    // Constants: the vertex stage's register 0 maps quarter pixels to device coordinates.
    void *vsc = nullptr, *psc = nullptr;
    VkBuffer vsBuf = hostBuffer(160 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &vsc);
    VkBuffer psBuf = hostBuffer(80 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &psc);
    if (!vsBuf || !psBuf) return fail("constant buffers");
    const float vp[4] = {0.5f / W, 0.5f / H, -1, -1};
    memset(vsc, 0, 160 * 16);
    memcpy(vsc, vp, sizeof(vp));
    memset(psc, 0, 80 * 16);

    VkDescriptorSetLayoutBinding vsBind{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    VkDescriptorSetLayoutBinding psBind[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    auto dsl = info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dsl.bindingCount = 1;
    dsl.pBindings = &vsBind;
    vkCreateDescriptorSetLayout(dev, &dsl, nullptr, &setLayouts[0]);
    dsl.bindingCount = 2;
    dsl.pBindings = psBind;
    vkCreateDescriptorSetLayout(dev, &dsl, nullptr, &setLayouts[1]);
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    auto dpi = info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpi.maxSets = 2;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    auto dai = info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    if (vkCreateDescriptorPool(dev, &dpi, nullptr, &pool) != VK_SUCCESS) return fail("descriptor pool");
    dai.descriptorPool = pool;
    dai.descriptorSetCount = 2;
    dai.pSetLayouts = setLayouts;
    if (vkAllocateDescriptorSets(dev, &dai, sets) != VK_SUCCESS) return fail("descriptor sets");
    VkDescriptorBufferInfo vsInfo{vsBuf, 0, VK_WHOLE_SIZE}, psInfo{psBuf, 0, VK_WHOLE_SIZE};
    VkDescriptorImageInfo texInfo{sampler, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[3];
    for (VkWriteDescriptorSet &w : writes)
      w = info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET), w.descriptorCount = 1;
    writes[0].dstSet = sets[0], writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, writes[0].pBufferInfo = &vsInfo;
    writes[1].dstSet = sets[1], writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
    writes[1].pImageInfo = &texInfo;
    writes[2].dstSet = sets[1], writes[2].dstBinding = 1, writes[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[2].pBufferInfo = &psInfo;
    vkUpdateDescriptorSets(dev, 3, writes, 0, nullptr);

    VkAttachmentDescription att{};
    att.format = VK_FORMAT_B8G8R8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency dep{0,
                            VK_SUBPASS_EXTERNAL,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT,
                            0};
    auto rpi = info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpi.attachmentCount = 1;
    rpi.pAttachments = &att;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sub;
    rpi.dependencyCount = 1;
    rpi.pDependencies = &dep;
    if (vkCreateRenderPass(dev, &rpi, nullptr, &pass) != VK_SUCCESS) return fail("render pass");
    auto fbi = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fbi.renderPass = pass;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &targetView;
    fbi.width = W, fbi.height = H, fbi.layers = 1;
    if (vkCreateFramebuffer(dev, &fbi, nullptr, &fb) != VK_SUCCESS) return fail("framebuffer");

    // The GUI's own shaders read their inputs at locations 0, 3, 8 and 9.
    const char *spv[2] = {"/gui_default.vert.spv", "/gui_default.frag.spv"};
    for (int i = 0; i < 2; i++)
    {
      std::vector<uint32_t> words = gui_gpu::spirv_words(std::string(SHDUMP_DIR) + spv[i]);
      auto smi = info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      smi.codeSize = words.size() * 4;
      smi.pCode = words.data();
      if (words.empty() || vkCreateShaderModule(dev, &smi, nullptr, &modules[i]) != VK_SUCCESS) return fail("shader modules");
    }
    auto pli = info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pli.setLayoutCount = 2;
    pli.pSetLayouts = setLayouts;
    if (vkCreatePipelineLayout(dev, &pli, nullptr, &layout) != VK_SUCCESS) return fail("pipeline layout");
    VkPipelineShaderStageCreateInfo stages[2];
    for (int i = 0; i < 2; i++)
    {
      stages[i] = info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
      stages[i].module = modules[i];
      stages[i].pName = "main";
    }
    VkVertexInputBindingDescription binding{0, sizeof(GuiVertex), VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[4] = {{0, 0, VK_FORMAT_R16G16_SINT, 0},
                                                  {3, 0, VK_FORMAT_B8G8R8A8_UNORM, 4},
                                                  {8, 0, VK_FORMAT_R16G16_SINT, 8},
                                                  {9, 0, VK_FORMAT_R16G16_SINT, 12}};
    auto vis = info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vis.vertexBindingDescriptionCount = 1;
    vis.pVertexBindingDescriptions = &binding;
    vis.vertexAttributeDescriptionCount = 4;
    vis.pVertexAttributeDescriptions = attrs;
    auto ias = info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ias.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport{0, 0, W, H, 0, 1};
    VkRect2D scissor{{0, 0}, {W, H}};
    auto vps = info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vps.viewportCount = vps.scissorCount = 1;
    vps.pViewports = &viewport;
    vps.pScissors = &scissor;
    auto rs = info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1;
    auto ms = info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{VK_TRUE,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_OP_ADD,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_OP_ADD,
                                              0xF};
    auto cbs = info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cbs.attachmentCount = 1;
    cbs.pAttachments = &blend;
    auto gpi = info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &vis;
    gpi.pInputAssemblyState = &ias;
    gpi.pViewportState = &vps;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pColorBlendState = &cbs;
    gpi.layout = layout;
    gpi.renderPass = pass;
    if (vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline) != VK_SUCCESS) return fail("pipeline");

    void *vbp = nullptr, *ibp = nullptr;
    vb = hostBuffer(QUADS * 4 * sizeof(GuiVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vbp);
    ib = hostBuffer(QUADS * 6 * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &ibp);
    if (!vb || !ib) return fail("vertex buffers");
    vertices = (GuiVertex *)vbp;
    uint32_t *ind = (uint32_t *)ibp;
    for (uint32_t q = 0; q < QUADS; q++)
    {
      const uint32_t v = q * 4;
      const uint32_t six[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
      memcpy(ind + q * 6, six, sizeof(six));
    }
    return true;
  }

  uint32_t quadCount = 0;
  bool frame(int n)
  {
    quadCount = glyphs.build(vertices, n);
    vkResetCommandBuffer(cmd, 0);
    auto begin = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    VkClearValue clear{};
    clear.color.float32[3] = 1;
    auto rbi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rbi.renderPass = pass;
    rbi.framebuffer = fb;
    rbi.renderArea = {{0, 0}, {W, H}};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 2, sets, 0, nullptr);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    vkCmdBindIndexBuffer(cmd, ib, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(cmd, quadCount * 6, 1, 0, 0, 0);
    vkCmdEndRenderPass(cmd);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {W, H, 1};
    vkCmdCopyImageToBuffer(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &copy);
    vkEndCommandBuffer(cmd);
    if (!submitAndWait()) return false;
    benchmark::DoNotOptimize(*(volatile const uint32_t *)readPixels);
    return true;
  }

  void destroy()
  {
    if (dev)
    {
      vkDeviceWaitIdle(dev);
      if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
      if (layout) vkDestroyPipelineLayout(dev, layout, nullptr);
      for (VkShaderModule m : modules)
        if (m) vkDestroyShaderModule(dev, m, nullptr);
      if (fb) vkDestroyFramebuffer(dev, fb, nullptr);
      if (pass) vkDestroyRenderPass(dev, pass, nullptr);
      if (pool) vkDestroyDescriptorPool(dev, pool, nullptr);
      for (VkDescriptorSetLayout l : setLayouts)
        if (l) vkDestroyDescriptorSetLayout(dev, l, nullptr);
      if (sampler) vkDestroySampler(dev, sampler, nullptr);
      for (VkImageView v : {targetView, textureView})
        if (v) vkDestroyImageView(dev, v, nullptr);
      for (VkImage i : {target, texture})
        if (i) vkDestroyImage(dev, i, nullptr);
      for (VkBuffer b : buffers) vkDestroyBuffer(dev, b, nullptr);
      for (VkDeviceMemory m : memories) vkFreeMemory(dev, m, nullptr);
      if (fence) vkDestroyFence(dev, fence, nullptr);
      if (cmdPool) vkDestroyCommandPool(dev, cmdPool, nullptr);
      vkDestroyDevice(dev, nullptr);
    }
    glyphs.destroy();
    if (inst) vkDestroyInstance(inst, nullptr);
    if (lib) dlclose(lib);
  }
};

std::vector<double> hand_frames(std::string &error)
{
  std::vector<double> times;
  HandRenderer h;
  if (h.create() && h.frame(0))
    for (int i = 1; i <= FRAMES; i++)
    {
      const auto t0 = std::chrono::steady_clock::now();
      if (!h.frame(i))
      {
        error = "frame";
        break;
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  else
    error = h.error;
  if (!times.empty() && h.frame(FRAMES + 1)) last_frames["hand-written"].assign(h.readPixels, h.readPixels + W * H);
  h.destroy();
  return times;
}

void BM_DrawStr(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    std::vector<double> t = renderer_frames(error);
    if (t.empty())
    {
      state.SkipWithError(("draw_str did not draw: " + error).c_str());
      return;
    }
    medians["draw_str"] = state.counters["median_ms"] = median_of(t);
  }
}

void BM_HandWrittenText(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    std::vector<double> t = hand_frames(error);
    if (t.empty())
    {
      state.SkipWithError(("the hand-written renderer did not draw: " + error).c_str());
      return;
    }
    medians["hand-written"] = state.counters["median_ms"] = median_of(t);
  }
}

BENCHMARK(BM_DrawStr)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenText)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
    setenv("VK_ICD_FILENAMES", lvp, 1), setenv("VK_DRIVER_FILES", lvp, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (medians.count("draw_str") && medians.count("hand-written") && medians["hand-written"] > 0)
  {
    const double ratio = medians["draw_str"] / medians["hand-written"];
    printf("draw_str / hand-written median frame time: %.3f (goal 2) %s\n", ratio, ratio <= 2 ? "met" : "MISSED");
    const std::vector<uint32_t> &a = last_frames["draw_str"], &b = last_frames["hand-written"];
    int worst = a.size() == b.size() && !a.empty() ? 0 : 256;
    size_t differ = 0;
    for (size_t i = 0; worst < 256 && i < a.size(); i++)
    {
      int d = 0;
      for (int sh = 0; sh < 24; sh += 8) d = std::max(d, abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF)));
      worst = std::max(worst, d);
      differ += d > 1;
    }
    if (const char *d = getenv("TEXT_BENCH_DUMP"))
      for (auto &kv : last_frames)
      {
        FILE *f = fopen((std::string(d) + "/" + kv.first + ".ppm").c_str(), "wb");
        fprintf(f, "P6 %d %d 255\n", W, H);
        for (uint32_t c : kv.second)
        {
          const unsigned char rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
          fwrite(rgb, 1, 3, f);
        }
        fclose(f);
      }
    printf("  its last frame differs from the hand-written one's by at most %d per channel (%zu pixels by more than 1)\n",
      worst, differ);
  }
  return 0;
}
