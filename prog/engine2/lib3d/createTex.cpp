// The DEZo/DDS create-factory: DEZo files by name (queued when large or paired with a base texture),
// picture atlases (".ta.bin") and in-memory DEZo data named ".dds"; and the reload callback that lets
// the driver read a DEZo texture again from its file.
#include <3d/createTexFactory.h>
#include <3d/dezoLoadQueue.h>
#include <3d/texMetaData.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <3d/ves_textureIDHolder.h>
#include <baseUtil/fnameMap.h>
#include <drv3d/baseTexture.h>
#include <ioSys/fileIo.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/romFsMount.h>

#include <string.h>
#include <strings.h>

namespace
{
constexpr uint32_t ATLAS_SIGNATURE = 0x2E415400u;
// The limit is 131072 bytes and the test is a strict "greater than". A file of exactly that size
// without a base texture is loaded at once, one byte more sends it to the queue.
constexpr int64_t ASYNC_LOAD_MIN_SIZE = 0x20000;

// Reads a DEZo texture again from its file. It keeps only the id of the base texture and no
// reference on it, so each reload has to acquire the base and give it back on every way out.
class ReloadDezoFile final : public BaseTexture::IReloadData
{
public:
  // The name is interned because callers may pass a buffer that is gone when a reload comes, such
  // as the stack path built in createTex.
  ReloadDezoFile(const char *fn, int ofs, int base_id) : fname(vesta_fname_map_add_fn(fn)), offset(ofs), baseTexId(base_id) {}

  void reloadD3dRes(BaseTexture *t) override
  {
    FullFileLoadCB crd;
    if (!crd.open(fname, VF_READ | VF_QUIET_MISSING))
    {
      logerr("cannot restore texture, file is missing: %s", fname);
      return;
    }
    dezo::Header hdr;
    // The offset is 0 for a plain DEZo file and past the description for a picture atlas.
    crd.seekto(offset);
    if (crd.tryRead(&hdr, sizeof(hdr)) != (int)sizeof(hdr) || hdr.label != dezo::LABEL)
    {
      logerr("cannot restore texture, no DEZo header at 0x%x of %s", offset, fname);
      return;
    }
    BaseTexture *bt = nullptr;
    if (baseTexId != BAD_TEXTUREID)
    {
      bt = acquire_managed_tex(baseTexId);
      int sz = 0;
      if (!bt || !dezo::driver_calls.get_tex_sysmem_copy_data(bt, sz))
      {
        // The base's own contents may still be waiting in the load queue. Draining it on this
        // thread gives the base a chance to get its system-memory copy before the second and last
        // test.
        dezo::process_dezo_load_queue();
        if (!bt || !dezo::driver_calls.get_tex_sysmem_copy_data(bt, sz))
        {
          release_managed_res(baseTexId);
          logerr("failed to reload <%s:0x%x> due to missing sysMemCopy in basetex <%s> (bt refc=%d)", fname, offset,
            get_managed_res_name(baseTexId), get_managed_res_refcount(baseTexId));
          return;
        }
      }
      // The pairing lasts only for the load. It is undone below before the base reference is
      // released, also after a failed load, so that the texture is not left paired with a base
      // nobody holds.
      dezo::driver_calls.update_paired_basetex(t, bt);
    }
    if (!dezo::driver_calls.load_dezo_tex_contents(t, hdr, crd, vgs_tex_quality))
      logerr("failed to reload DEZo contents: %s", fname);
    if (baseTexId != BAD_TEXTUREID)
    {
      dezo::driver_calls.update_paired_basetex(t, nullptr);
      release_managed_res(baseTexId);
    }
  }
  void destroySelf() override { delete this; }

  const char *fname; // interned, never freed
  int offset;
  int baseTexId;
};

// Creates the texture in one of two ways: complete with its contents, or from the header alone
// with the contents left to the load queue. The base texture, if there is one, is held from before
// creation until the end of the function.
BaseTexture *load_dezo(const char *fn, int flg, int levels, const TextureMetaData &tmd, bool quiet)
{
  int btId = BAD_TEXTUREID;
  BaseTexture *bt = nullptr;
  if (tmd.baseTex)
  {
    btId = get_managed_res_id(tmd.baseTex);
    // The base may be named here before anything else has registered it, so an unknown name is
    // added to the manager first.
    if (btId == BAD_TEXTUREID)
      btId = add_managed_texture(tmd.baseTex);
    bt = acquire_managed_tex(btId);
    if (!bt)
    {
      release_managed_res(btId);
      return nullptr;
    }
  }

  BaseTexture *t = nullptr;
  FullFileLoadCB crd;
  // A file found in the mounted ROM file system is created complete, whatever its size and even
  // with a base texture.
  if (rofs_get_file_data(fn).ptr)
  {
    if (crd.open(fn, VF_READ))
      t = dezo::driver_calls.create_dezo_tex(crd, flg, vgs_tex_quality, levels, fn, bt);
  }
  else if (crd.open(fn, quiet ? VF_READ | VF_QUIET_MISSING : VF_READ))
  {
    // Only names the manager knows can be queued, since the queue finds the record by name and
    // drops a request whose texture is not the record's current one. A paired texture is queued at
    // any size.
    if (get_managed_res_id(fn) != BAD_TEXTUREID && (bt || crd.getTargetDataSize() > ASYNC_LOAD_MIN_SIZE))
    {
      dezo::Header hdr;
      if (crd.tryRead(&hdr, sizeof(hdr)) == (int)sizeof(hdr) && hdr.label == dezo::LABEL)
      {
        t = dezo::driver_calls.alloc_dezo_tex(hdr, flg, vgs_tex_quality, levels, fn, bt, -1);
        // The queue opens the file again by name and takes its own reference on the base, so the
        // reader and the reference held here may both go when this function returns.
        if (t)
          dezo::enqueue_dezo_load(t, fn, vgs_tex_quality, btId);
      }
      else
        logerr("not a DEZo file: %s", fn);
    }
    else
      t = dezo::driver_calls.create_dezo_tex(crd, flg, vgs_tex_quality, levels, fn, bt);
  }

  if (t)
  {
    apply_gen_tex_props(t, tmd, false);
    // Cleared because the base reference is released just below. For a queued texture the drain
    // sets the pairing again before it loads the contents.
    if (bt)
      dezo::driver_calls.update_paired_basetex(t, nullptr);
    set_dezo_reloadable_callback(t, fn, 0, btId);
  }
  if (btId != BAD_TEXTUREID)
    release_managed_res(btId);
  return t;
}

// Reads the whole file into temporary memory and creates the texture from there. The buffer is
// freed after a short read as well as after creation.
BaseTexture *load_dds_file(const char *fn, int flg, int levels, const TextureMetaData &tmd)
{
  FullFileLoadCB crd;
  if (!crd.open(fn, VF_READ))
    return nullptr;
  const int64_t size = crd.getTargetDataSize();
  // The reader and the driver call take the size as an int, so an empty file or one above
  // INT32_MAX is refused before the casts.
  if (size <= 0 || size > INT32_MAX)
    return nullptr;
  void *data = tmpmem->tryAlloc(size_t(size));
  if (!data)
  {
    logerr("no memory to read %s (%lld bytes)", fn, (long long)size);
    return nullptr;
  }
  BaseTexture *t = nullptr;
  if (crd.tryRead(data, int(size)) == int(size))
  {
    int q;
    // Quality 1 takes mqMip, 2 takes lqMip, 3 and above 99, and anything below 1 takes hqMip.
    switch (vgs_tex_quality)
    {
      case 1: q = tmd.mqMip; break;
      case 2: q = tmd.lqMip; break;
      default: q = vgs_tex_quality >= 3 ? 99 : tmd.hqMip; break;
    }
    t = dezo::driver_calls.create_dds_tex(data, int(size), flg, levels, q, fn);
  }
  tmpmem->free(data);
  if (t)
    apply_gen_tex_props(t, tmd, true);
  return t;
}

// The file starts with two 32-bit words, the signature and the length of the description; the DEZo
// data follows the description. A wrong signature returns null without a message.
BaseTexture *load_atlas(const char *fn, int flg, int levels, const TextureMetaData &tmd)
{
  FullFileLoadCB crd;
  if (!crd.open(fn, VF_READ))
    return nullptr;
  uint32_t head[2];
  if (crd.tryRead(head, sizeof(head)) != (int)sizeof(head) || head[0] != ATLAS_SIGNATURE)
    return nullptr;
  // Computed in 64 bits so that a huge length cannot wrap round and pass the size test. A
  // description of 100 bytes puts the DEZo data at 8 + 100 = 108.
  const int64_t ofs = int64_t(sizeof(head)) + head[1];
  if (ofs > crd.getTargetDataSize())
  {
    logerr("picture atlas %s: description of %u bytes runs past the end of the file", fn, head[1]);
    return nullptr;
  }
  crd.seekto(int(ofs));
  BaseTexture *t = dezo::driver_calls.create_dezo_tex(crd, flg, vgs_tex_quality, levels, fn, nullptr);
  if (t)
  {
    apply_gen_tex_props(t, tmd, false);
    // The reload has to start at the same offset, as the file does not begin with a DEZo header.
    set_dezo_reloadable_callback(t, fn, int(ofs), BAD_TEXTUREID);
  }
  return t;
}

bool ends_with_nocase(const char *s, size_t len, const char *suffix)
{
  const size_t n = strlen(suffix);
  // The length test comes first, as a name shorter than the suffix would put the compare before
  // the start of the string.
  return len >= n && strcasecmp(s + len - n, suffix) == 0;
}

class DdsCreateTexFactory final : public ICreateTexFactory
{
public:
  // Picks the loader by extension. Null means that no loader here takes the name.
  BaseTexture *createTex(const char *fn, int flg, int levels, const char *ext, const TextureMetaData &tmd) override
  {
    if (!fn)
      return nullptr;
    const size_t len = strlen(fn);
    if (!ext)
    {
      if (len > size_t(MAX_TEX_FILE_NAME_LEN))
      {
        logerr("texture file name too long (%d characters, at most %d): %.64s...", int(len), MAX_TEX_FILE_NAME_LEN, fn);
        return nullptr;
      }
      char path[512];
      memcpy(path, fn, len);
      // Six bytes are the five characters of the extension and the terminating zero. The length
      // limit above has to leave room for them in the buffer.
      memcpy(path + len, ".dezo", 6);
      return load_dezo(path, flg, levels, tmd, true);
    }
    if (strcmp(ext, ".dezo") == 0)
      return load_dezo(fn, flg, levels, tmd, false);
    if (strncasecmp(ext, ".dds", 4) == 0)
    {
      // Only the first four characters were compared, so a fifth one, 'x', still has to tell DEZo
      // files from in-memory DDS ones.
      if (ext[4] == 'x')
        return load_dezo(fn, flg, levels, tmd, false);
      return load_dds_file(fn, flg, levels, tmd);
    }
    const size_t extLen = strlen(ext);
    // The extension must be the exact end of the name, with at least four characters before it.
    // "a.ta.bin" with ".bin" just passes: 8 >= 4 + 4.
    if (len >= extLen + 4 && strcmp(fn + len - extLen, ext) == 0 && ends_with_nocase(fn, len, ".ta.bin"))
      return load_atlas(fn, flg, levels, tmd);
    return nullptr;
  }
};
DdsCreateTexFactory dds_create_tex_factory;
} // namespace

void set_dezo_reloadable_callback(BaseTexture *t, const char *fn, int ofs, int base_tex_id)
{
  if (!t)
    return;
  ReloadDezoFile *r = new ReloadDezoFile(fn ? fn : "", ofs, base_tex_id);
  // An accepted callback belongs to the texture; a refused one has no owner and is destroyed here.
  if (!t->setReloadCallback(r))
    r->destroySelf();
}

void register_dds_tex_create_factory()
{
  // The queue comes before the factory, since a texture created through the factory may be queued
  // at once.
  dezo::init_dezo_load_queue(64);
  add_create_tex_factory(&dds_create_tex_factory);
}
