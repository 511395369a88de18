#pragma once
// Loading of named pictures for the GUI (managed textures and atlas pictures), and the releasing of them.

#include <math/ipoint2.h>
#include <math/point2.h>

namespace vegui
{
class IRenderElem;

// One shown image of an element.
struct PictureDescLight
{
  int texId = -1;
  int picId = -1; // -1: a plain texture
  Point2 size = Point2(0, 0);
  IRenderElem *re = nullptr; // called back after a background load; null for no element
};

// Sets *blend (when given) to 1, or 2 for a "!" flag. Loads the named image into pic, releasing what it held;
// true when pic changed to a new image (rendElemTex.h).
bool update_texture_by_name(const char *name, PictureDescLight &pic, int *blend, const IPoint2 &size);
// Releases the picture (or else the texture) of a descriptor; both ids end as -1.
void free_texture(int &tex_id, int &pic_id);
// The rectangle of a picture in its atlas texture; false for an unknown picture.
bool get_picture_tc(int pic_id, Point2 &lt, Point2 &rb);
// The pixel size of an atlas picture; false while it is not known yet (still loading) or unknown.
bool get_picture_px_size(int pic_id, Point2 &size);

// Where the pictures come from; until the host installs one, no picture is delivered.
class IPictureLoader
{
public:
  // name is the final picture name (flags stripped, SVG size applied).
  virtual bool load(const char *name, PictureDescLight &pic) = 0;
  virtual void free(int &tex_id, int &pic_id) = 0;
  virtual bool pictureTc(int pic_id, Point2 &lt, Point2 &rb) = 0;
  virtual bool pictureSize(int /*pic_id*/, Point2 & /*size*/) { return false; }

protected:
  ~IPictureLoader() = default;
};
// Null brings back the empty default; the loader that was installed.
IPictureLoader *set_picture_loader(IPictureLoader *l);
IPictureLoader *get_picture_loader();
// The picture manager's loader, for the host to install once the picture manager is up.
IPictureLoader *picture_manager_loader();
} // namespace vegui
