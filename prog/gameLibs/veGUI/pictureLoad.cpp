// Named pictures through the loader the host installed.
#include <veGUI/pictureLoad.h>

namespace vegui
{
namespace
{
// Until the host installs a loader (the picture manager's, once it is up), nothing is delivered.
class NoPictures final : public IPictureLoader
{
public:
  bool load(const char *, PictureDescLight &) override { return false; }
  void free(int &tex_id, int &pic_id) override { tex_id = pic_id = -1; }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};

NoPictures no_pictures;
IPictureLoader *loader = &no_pictures;

} // namespace

IPictureLoader *set_picture_loader(IPictureLoader *l)
{
  IPictureLoader *old = loader;
  loader = l ? l : &no_pictures;
  return old;
}

IPictureLoader *get_picture_loader() { return loader; }

bool get_picture_tc(int pic_id, Point2 &lt, Point2 &rb) { return pic_id != -1 && loader->pictureTc(pic_id, lt, rb); }
bool get_picture_px_size(int pic_id, Point2 &size) { return pic_id != -1 && loader->pictureSize(pic_id, size); }
} // namespace vegui
