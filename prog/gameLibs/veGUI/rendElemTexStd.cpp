// The texture and picture managers behind the element textures, for the host to install.
#include <veGUI/rendElemTex.h>
#include <3d/texMgr.h>
#include <3d/ves_picMgr.h>
#include <drv3d/baseTexture.h>

namespace vegui
{
namespace
{
// Forwards the calls of the element texture backend to the global managed-resource functions and
// to PictureManager, keeping no state of its own, and hands out one shared instance through
// std_elem_tex_backend.
class StdElemTexBackend final : public IElemTexBackend
{
public:
  int getManagedResId(const char *name) override { return get_managed_res_id(name); }
  int addManagedTexture(const char *name, TextureFactory *f) override { return add_managed_texture(name, f); }
  BaseTexture *acquireManagedTex(int id) override { return acquire_managed_tex(id); }
  void releaseManagedRes(int id) override { release_managed_res(id); }
  int getManagedResRefcount(int id) override { return get_managed_res_refcount(id); }
  void unregisterManagedRes(int id) override { unregister_managed_res(id); }
  void changeManagedTexture(int id, BaseTexture *tex) override { change_managed_texture(id, tex); }
  TextureFactory *defaultTexFactory() override { return get_default_tex_factory(); }
  // A null texture and a failed getinfo both give (0, 0), so a caller can test the size alone.
  Point2 texSize(BaseTexture *tex) override
  {
    TextureInfo ti;
    if (!tex || !tex->getinfo(ti))
      return Point2(0, 0);
    return Point2(ti.w, ti.h);
  }
  bool getPictureEx(const char *name, int &pic, int &tex, Point2 *size, LoadDoneCb cb, void *arg) override
  {
    // The two null arguments stand for parameters this interface does not offer.
    return PictureManager::get_picture_ex(name, pic, tex, nullptr, nullptr, size, cb, arg);
  }
  void freePicture(int pic) override { PictureManager::free_picture(pic); }
};

} // namespace

IElemTexBackend *std_elem_tex_backend()
{
  // Built on the first call and kept until the program ends, so the caller does not own the
  // pointer and must not delete it.
  static StdElemTexBackend b;
  return &b;
}
} // namespace vegui
