#pragma once
// The driver's texture object: the Vulkan image (and the 2D array that emulates rendering into a volume),
// the staging buffer of locks, the packed sampler state, the mip range, the name, the thumbnail and the
// streaming record. Objects live in the driver's texture pool, never on the heap.
#include "completion_state.h"
#include "device.h"
#include "device_resource.h"
#include "format_store.h"
#include <drv3d/texMemMgr.h>
#include "texture_dezo.h"
#include <baseUtil/vestaString.h>
#include <drv3d/baseTexture.h>
#include <stdint.h>

namespace drv3d_vulkan
{
class Image;
class Buffer;

// Bits of the packed sampler state (the device's sampler cache reads the same layout).
namespace sampler_bits
{
constexpr uint32_t MIP_LINEAR = 32, FILTER_LINEAR = 33, ADDRESS = 34, ANISO = 43, BORDER = 46;
} // namespace sampler_bits

class BaseTex final : public BaseTexture
{
public:
  struct D3DTextures
  {
    Image *image = nullptr;
    Image *renderTarget3DEmul = nullptr;
    Buffer *stagingBuffer = nullptr;
    uint32_t memSize = 0;
    uint32_t realMipLevels = 0;

    // Destroys the staging buffer, waits for a pending copy and destroys both images.
    void release(AsyncCompletionState &async_state);
  };
  struct ImageMem
  {
    void *ptr = nullptr;
    uint32_t rowPitch = 0, slicePitch = 0, memSize = 0;
  };

  int32_t resType;
  D3DTextures tex;
  uint32_t lockFlags = 0;
  AsyncCompletionState asyncState;
  uint32_t cflg;
  FormatStore format;
  SamplerState samplerState = 0;
  SamplerState lastSamplerState = 0;
  SamplerInfo *cachedSampler = nullptr;
  uint8_t mipLevels = 0;
  uint8_t maxMipLevel = 20;
  uint8_t minMipLevel = 0;
  uint64_t stageRebindMask = 0;
  bool delayedCreate = false;
  bool createdBeforeLoad = false;
  bool readStencil = false;
  bool cubeArray = false;
  uint16_t width = 0, height = 0, depth = 1;
  uint8_t lockedLevel = 0, lockedLayer = 0;
  uint8_t *sysMemCopy = nullptr;
  uint32_t sysMemCopySize = 0;
  BaseTexture *baseTexRef = nullptr;
  uint8_t *thumbCopy = nullptr;
  uint32_t thumbCopySize = 0;
  int32_t thumbPitch = 0;
  int16_t thumbWidth = -1, thumbHeight = -1;
  IReloadData *rld = nullptr;
  void *lockedPtr = nullptr;
  struct
  {
    uint32_t rowPitch = 0, slicePitch = 0;
  } lockMsr;
  ImageMem *lqSRD = nullptr;
  uint32_t lqSRDCount = 0;
  String name;
  bool wasUsed = false;
  TexQualityAndUsageControl tql;

  BaseTex(int res_type, uint32_t flags);
  ~BaseTex() override;
  BaseTex(const BaseTex &) = delete;
  BaseTex &operator=(const BaseTex &) = delete;

  // D3dResource
  void destroy() override;
  int restype() const override { return resType; }
  int ressize() const override;

  // BaseTexture
  bool setReloadCallback(IReloadData *cb) override;
  bool generateMips() override;
  bool update(BaseTexture *src) override;
  bool updateSubRegion(BaseTexture *src, int src_subres_idx, int src_x, int src_y, int src_z, int src_w, int src_h, int src_d,
    int dest_subres_idx, int dest_x, int dest_y, int dest_z) override;
  int level_count() const override { return mipLevels; }
  bool texaddr(int mode) override;
  bool texaddru(int mode) override;
  bool texaddrv(int mode) override;
  bool texaddrw(int mode) override;
  bool texbordercolor(E3DCOLOR color) override;
  bool texfilter(int mode) override;
  bool texmipmap(int mode) override;
  bool texlod(float mipmaplod) override;
  bool texmiplevel(int min_level, int max_level) override;
  bool setAnisotropy(int level) override;
  bool isCubeArray() const override { return cubeArray; }
  void setReadStencil(bool on) override;
  void setTexId(int id) override { tql.setTexId(id); }
  int getTexId() const override { return tql.getTexId(); }
  void setReqQualityLevel(int level) override;
  int getReqQualityLevel() const override { return tql.reqQL; }
  int getCurQualityLevel() const override { return tql.curQL; }
  int getQualityLevelDataSzKB(int level) const override;
  void discardTexAndSysmemCopy() override;
  unsigned getLFU() const override { return tql.lastFrameUsed.load(std::memory_order_relaxed); }
  void markLFU() override;
  const char *getTexName() const override { return name.length() ? name.c_str() : ""; }
  bool loadDezo(IGenLoad &crd, int levels, int start_level) override;
  bool lockimg(void **data, int &stride_bytes, int level, unsigned flags) override;
  bool lockimg(void **data, int &stride_bytes, int face, int level, unsigned flags) override;
  bool unlockimg() override;
  bool lockbox(void **data, int &row_pitch, int &slice_pitch, int level, unsigned flags) override;
  bool unlockbox() override;
  bool loadDEZoToSlice(int slice, const dezo::Header &hdr, IGenLoad &crd, int quality_id) override;
  bool addDirtyRect(const RectInt &) override { return true; }
  bool getinfo(TextureInfo &info, int level = 0) const override;
  bool getinfo(CubeTextureInfo &info, int level = 0) const override;
  bool getinfo(VolTextureInfo &info, int level = 0) const override;
  BaseTexture *makeTmpTexResCopy(int w, int h, int d, int l, bool staging_tex) override;
  void swapTexResObject(BaseTexture *other) override;

  // Driver side.
  uint32_t getArrayCount() const;
  // The image's format once it exists, else the texture's own.
  FormatStore getFormat() const;
  bool isStub() const;
  bool isStreamed() const { return tql.stubIdx >= 0; }
  // The image a binding or target uses: the volume's render-target emulation image when it has one.
  Image *getBoundImage() const { return tex.renderTarget3DEmul ? tex.renderTarget3DEmul : tex.image; }
  ImageViewState getViewInfo() const;
  ImageViewState getViewInfoRenderTarget(uint32_t level, uint32_t layer) const;
  ImageViewState getViewInfoUAV(uint32_t level, uint32_t layer, bool as_uint) const;
  void setParams(int w, int h, int d, int levels, const char *stat_name);
  // The size and level fields and the format from cflg, as setParams sets them, without the name.
  void setShape(int w, int h, int d, int levels);
  // Bytes of an image of this texture's type in the given format and shape.
  int ressizeFor(const FormatStore &fmt, uint32_t w, uint32_t h, uint32_t d, uint32_t levels) const;
  void updateTexName();
  bool recreate();
  void releaseTex();
  void releaseLQsrd();
  void destroyObject();
  void setUsed() { wasUsed = true; }
  // Creates the image for the texture's shape and flags (levels = mipLevels), without data.
  bool allocateImage(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, bool cube, uint32_t layers);
  void processThumbOnMipDone(const void *data, uint32_t row_pitch, uint32_t rows, bool last_chance, uint32_t full_w,
    uint32_t full_h, uint32_t level);
  // Rows of src_pitch bytes (0: contiguous) offered as the thumbnail.
  void processThumbOnMipDone(const void *data, uint32_t row_bytes, uint32_t src_pitch, uint32_t rows, bool last_chance,
    uint32_t full_w, uint32_t full_h, uint32_t level);

  // Image creation with optional initial data: one entry per (layer, level), levels innermost. Temporary
  // images reserve no quota. False (and no image) on failure.
  bool createTex2D(uint32_t w, uint32_t h, uint32_t levels, bool cube, const ImageMem *initial, uint32_t layers, bool temporary);
  // take_shape: the texture takes the image's shape at the moment the image is installed.
  bool createTex3D(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, const ImageMem *initial, bool take_shape = false);
  // The whole-texture staging buffer for the levels and layers, unless one exists; false when it cannot be made.
  bool useStaging(uint32_t levels, uint32_t layers, bool short_lived);
  void destroyStaging();
  // DEZo loading (texture_dezo.cpp).
  bool loadDezoInternal2D(const dezo::Header &hdr, IGenLoad &crd, int levels, unsigned start_level, int quality_id);
  bool loadDezoInternal3D(const dezo::Header &hdr, IGenLoad &crd, int levels, unsigned start_level, int quality_id);
  bool loadDezoFaces2D(const dezo::Header &hdr, IGenLoad &crd, int faces, int levels, int src_level, int tex_level, int quality_id);
  bool loadDezoFaces3D(const dezo::Header &hdr, IGenLoad &crd, int levels);
  bool loadTexData2D(const dezo::Header &hdr, IGenLoad &crd, ImageMem *out, int levels, int src_level, int quality_id);
  // The quality id a DEZo copy was read with, kept next to thumbCopy.
  int8_t thumbQualityId = 0;
  uint32_t lqSRDLevels = 0;

private:
  void setSamplerBits(uint32_t shift, uint32_t width, uint64_t value);
  void samplerChanged() { stageRebindMask = 15; }
  bool isIntegerFormat() const;
};

// The driver's texture pool (blocks of 64 objects) under its lock.
BaseTex *allocate_texture(int res_type, uint32_t flags);
void free_texture(BaseTex *tex);
} // namespace drv3d_vulkan
