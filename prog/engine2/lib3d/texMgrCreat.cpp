// The create-factory chain, the default file factory of managed textures and the start-up registration.
#include <3d/createTexFactory.h>
#include <3d/dezoLoadQueue.h>
#include <3d/texMetaData.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <drv3d/baseTexture.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <lib3d/pictureStub.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <baseUtil/vestaString.h>
#include <memory/vestaMem.h>

#include <algorithm>
#include <string>
#include <string.h>
#include <vector>

// Turns a texture name into a texture by offering it to registered create factories in
// registration order, and the first non-null result wins. The file factory strips and decodes the
// parameter suffix through that chain, and when nothing can load the name it may lend out one
// shared substitute texture. The substitute's id and pointer live in the single factory object.
// Each loan holds a managed reference, so release has to tell a loan from a texture the factory
// owns. Start-up registration installs this factory as the default.
FileTextureFactory FileTextureFactory::self;

namespace
{
// Made on first registration and kept until exit: factories may be asked from static destructors.
std::vector<ICreateTexFactory *> *create_factories = nullptr;
std::string missing_tex_name = "tex/missing";
} // namespace

void add_create_tex_factory(ICreateTexFactory *f)
{
  if (!f)
    return;
  if (!create_factories)
    create_factories = new std::vector<ICreateTexFactory *>;
  // A factory registered twice keeps its first place, so it is asked once per name and one removal
  // is enough.
  if (std::find(create_factories->begin(), create_factories->end(), f) == create_factories->end())
    create_factories->push_back(f);
}

void del_create_tex_factory(ICreateTexFactory *f)
{
  if (!create_factories)
    return;
  auto it = std::find(create_factories->begin(), create_factories->end(), f);
  if (it != create_factories->end())
    create_factories->erase(it);
}

// Takes a name and metadata already split by the caller. A factory that delegates to the others
// can pass itself as excl_factory, which keeps the call from coming back to it.
BaseTexture *create_texture_via_factories(const char *fn, int flg, int levels, const char *fn_ext, const TextureMetaData &tmd,
  ICreateTexFactory *excl_factory)
{
  if (!create_factories)
    return nullptr;
  for (ICreateTexFactory *f : *create_factories)
    if (f && f != excl_factory)
      if (BaseTexture *t = f->createTex(fn, flg, levels, fn_ext, tmd))
        return t;
  return nullptr;
}

BaseTexture *create_texture(const char *fn, int flg, int levels, bool fatal_on_err, const char *fnext)
{
  if (!fn)
    fn = "";
  if (!create_factories)
  {
    if (fatal_on_err)
      VES_FATAL("can't create tex: %s", fn);
    return nullptr;
  }

  TextureMetaData tmd;
  String base;
  if (!tmd.decode(fn, &base))
  {
    if (fatal_on_err)
      VES_FATAL("invalid file string: %s", fn);
    return nullptr;
  }
  // decode fills base only when the name has a suffix, so a plain name is taken from fn itself.
  // The cut is at the last '?': "tex/a?Ac" gives "tex/a".
  const char *baseName = strchr(fn, '?') ? base.c_str() : fn;
  char path[512];
  const size_t len = strlen(baseName);
  // The terminator needs a byte too, so 511 characters is the longest name that fits.
  if (len >= sizeof(path))
  {
    logerr("texture file name too long (%d characters, at most %d): %.64s...", int(len), int(sizeof(path) - 1), baseName);
    if (fatal_on_err)
      VES_FATAL("can't create tex: %s", fn);
    return nullptr;
  }
  memcpy(path, baseName, len + 1);
  // Without an explicit extension, ext is derived from the local path buffer, so that buffer has
  // to outlive the factory calls below.
  const char *ext = fnext ? fnext : vd_get_fname_ext(path);

  for (ICreateTexFactory *f : *create_factories)
    if (f)
      if (BaseTexture *t = f->createTex(path, flg, levels, ext, tmd))
        return t;
  if (fatal_on_err)
    VES_FATAL("can't create tex: %s", fn);
  return nullptr;
}

BaseTexture *FileTextureFactory::createTexture(int id)
{
  const char *name = get_managed_res_name(id);
  if (!name)
    return nullptr;
  if (BaseTexture *t = create_texture(name, 0, 0, false, nullptr))
    return t;
  if (!useMissingTex)
  {
    logerr("missing texture '%s'", name);
    return nullptr;
  }

  texmgr_internal::acquire_texmgr_lock();
  // The substitute is registered on first need, and the lock keeps two threads from both doing so.
  if (missingTexId == BAD_TEXTUREID)
    missingTexId = add_managed_texture(missing_tex_name.c_str());
  const int subst = missingTexId;
  texmgr_internal::release_texmgr_lock();
  // Acquiring the substitute can lead back into this method with its own id. Stopping here
  // prevents endless recursion.
  if (id == subst)
    return nullptr; // the substitute's own file is missing too

  logerr("missing texture '%s'", name);
  // this use's reference on the substitute; releaseTexture gives it back
  BaseTexture *t = acquire_managed_tex(subst);
  if (!t)
  {
    release_managed_res(subst);
    return nullptr;
  }
  texmgr_internal::acquire_texmgr_lock();
  if (!missingTex)
    missingTex = t;
  // Every borrower gets the one stored pointer, because releaseTexture recognises a loan by
  // comparing with it.
  BaseTexture *kept = missingTex;
  texmgr_internal::release_texmgr_lock();
  return kept;
}

void FileTextureFactory::releaseTexture(BaseTexture *texture, int id)
{
  // A loan under another id only gives back its reference. Destroying the texture here would pull
  // it from under the other borrowers.
  if (texture && texture == missingTex && id != missingTexId)
  {
    release_managed_res(missingTexId);
    return;
  }
  if (id == missingTexId && missingTexId != BAD_TEXTUREID)
  {
    if (texture)
      texture->destroy();
    // The id stays registered, so a later miss can load the substitute again.
    missingTex = nullptr;
    return;
  }
  if (texture)
    texture->destroy();
}

int FileTextureFactory::getReplaceBadTexId()
{
  if (!useMissingTex)
    return BAD_TEXTUREID;
  texmgr_internal::acquire_texmgr_lock();
  if (missingTexId == BAD_TEXTUREID)
    missingTexId = add_managed_texture(missing_tex_name.c_str());
  const int id = missingTexId;
  texmgr_internal::release_texmgr_lock();
  return id;
}

void set_missing_texture_usage(bool use) { FileTextureFactory::self.useMissingTex = use; }

void set_missing_texture_name(const char *name, bool use)
{
  FileTextureFactory &f = FileTextureFactory::self;
  if (f.missingTex)
  {
    // substitutes handed out are given back against the id they were taken on
    logerr("missing texture name '%s' not changed: the substitute is in use", name ? name : "");
    f.useMissingTex = use;
    return;
  }
  if (!name || !*name)
    name = "tex/missing";
  // Where BAD_TEXTUREID is stored next, the new name is registered by the first later call that
  // needs the substitute.
  missing_tex_name = name;
  f.missingTexId = f.useMissingTex ? add_managed_texture(missing_tex_name.c_str()) : BAD_TEXTUREID;
  f.useMissingTex = use;
}

void set_default_file_texture_factory() { set_default_tex_factory(&FileTextureFactory::self); }

void register_common_game_tex_factories()
{
  if (get_managed_res_refcount(0, -1) < 0)
  {
    // ids 0 and 1 never name a real texture
    TextureFactory *def = get_default_tex_factory();
    // The default factory is set aside while the placeholder is registered, then restored.
    set_default_tex_factory(nullptr);
    add_managed_texture("fake texture with id == 0");
    set_default_tex_factory(def);
  }
  set_default_file_texture_factory();
  register_dds_tex_create_factory();
}
