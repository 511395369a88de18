#pragma once
// Image names of the render elements turned into managed textures, atlas pictures, SVG rasters, font
// textures and animation frames, with balanced references; background loads call the element back.
#include <veGUI/pictureLoad.h>
#include <3d/texFactory.h>
#include <math/point2.h>
#include <math/ipoint2.h>

class BaseTexture;
template <class T>
class Tab;
namespace datacache
{
class Backend;
}

namespace vegui
{
class Object;
class IRenderElem;
class ObjDynProps;

// A texture factory the host may plug in for web addresses; nothing in the program installs one.
class IWebcacheTexFactory : public TextureFactory
{
public:
  // Sets scheduled when a load was scheduled; cb(arg) then runs on the main thread when it is done.
  virtual void startTexLoad(int tex_id, bool &scheduled, void (*cb)(void *arg), void *arg) = 0;
};

// The texture and picture manager calls made here.
class IElemTexBackend
{
public:
  using LoadDoneCb = void (*)(int pic, int tex, const Point2 *lt, const Point2 *rb, const Point2 *size, void *arg);

  virtual int getManagedResId(const char *name) = 0;
  virtual int addManagedTexture(const char *name, TextureFactory *factory) = 0;
  virtual BaseTexture *acquireManagedTex(int id) = 0;
  virtual void releaseManagedRes(int id) = 0;
  virtual int getManagedResRefcount(int id) = 0;
  virtual void unregisterManagedRes(int id) = 0;
  virtual void changeManagedTexture(int id, BaseTexture *tex) = 0;
  virtual TextureFactory *defaultTexFactory() = 0;
  virtual Point2 texSize(BaseTexture *tex) = 0;
  virtual bool getPictureEx(const char *name, int &pic, int &tex, Point2 *size, LoadDoneCb cb, void *arg) = 0;
  virtual void freePicture(int pic) = 0;

protected:
  ~IElemTexBackend() = default;
};
// The texture and picture managers, for the host to install once they are up.
IElemTexBackend *std_elem_tex_backend();
// Until one is installed (null), names go to the installed picture loader, loaded at once.
void set_elem_tex_backend(IElemTexBackend *b);

// update_texture_by_name and free_texture: see pictureLoad.h. Flags before a name: '!' blend 2, '#' pictures
// allowed, '$' forbidden, '@' allowed with an element.
bool update_texture(Object *obj, int pid_image, int pid_svg_size, PictureDescLight &desc, int *blend);
void update_font_tex(const char *name, int &font_tex);
bool update_anim_texture(int pid_image, int pid_frames, int pid_fps, int &frames, int &fps, Tab<int> &anim_tex,
  Tab<int> &anim_pic, ObjDynProps &props, Point2 *size);

void set_webcache_tex_factory_internal(IWebcacheTexFactory *factory, datacache::Backend *backend);
datacache::Backend *get_webcache_internal();
void destroy_webcache();
} // namespace vegui
