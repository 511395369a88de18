// The picture manager as the GUI's picture loader.
#include <veGUI/pictureLoad.h>
#include <3d/ves_picMgr.h>

namespace vegui
{
namespace
{
class PicMgrLoader final : public IPictureLoader
{
public:
  bool load(const char *name, PictureDescLight &pic) override
  {
    int p = -1, t = -1;
    Point2 size(0, 0);
    // The caller's description is written after the last of these checks, so a failed load leaves
    // it as it was.
    if (!PictureManager::is_inited() || !PictureManager::get_picture_ex(name, p, t, nullptr, nullptr, &size) || t < 0)
      return false;
    pic.texId = t;
    pic.picId = p;
    pic.size = size;
    return true;
  }
  void free(int &tex_id, int &pic_id) override
  {
    // The manager may already be down when an object lets go of its picture. The ids become -1
    // either way, so a second call does nothing.
    if (pic_id != -1 && PictureManager::is_inited())
      PictureManager::free_picture(pic_id);
    pic_id = -1;
    tex_id = -1;
  }
  bool pictureTc(int pic_id, Point2 &lt, Point2 &rb) override
  {
    return PictureManager::is_inited() && PictureManager::get_picture_data(pic_id, lt, rb) >= 0;
  }
  bool pictureSize(int pic_id, Point2 &size) override
  {
    // Filled because the call asks for it, then dropped.
    Point2 tex;
    return PictureManager::is_inited() && PictureManager::get_picture_size(pic_id, tex, size);
  }
};

} // namespace

IPictureLoader *picture_manager_loader()
{
  static PicMgrLoader l;
  return &l;
}
} // namespace vegui
