// Named pictures through the loader the host installed.
#include <veGUI/pictureLoad.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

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

bool is_svg_name(const char *n)
{
  size_t l = strlen(n);
  return l >= 4 && strcasecmp(n + l - 4, ".svg") == 0;
}
} // namespace

IPictureLoader *set_picture_loader(IPictureLoader *l)
{
  IPictureLoader *old = loader;
  loader = l ? l : &no_pictures;
  return old;
}

bool update_texture_by_name(const char *name, PictureDescLight &pic, int *blend, const IPoint2 &size)
{
  if (blend)
    *blend = 1;
  if (!name)
    return false;
  if (name[0] == '!' && blend)
    *blend = 2;
  while (*name == '!' || *name == '#' || *name == '$' || *name == '@')
    name++;
  char buf[512];
  if (is_svg_name(name) && size.x != 0 && size.y != 0)
  {
    snprintf(buf, sizeof(buf), "%s:%d:%d:K", name, size.x, size.y);
    name = buf;
  }
  PictureDescLight fresh;
  if (!loader->load(name, fresh))
    return false;
  if (fresh.texId == pic.texId && fresh.picId == pic.picId)
  {
    loader->free(fresh.texId, fresh.picId); // the extra reference of the second load
    return false;
  }
  free_texture(pic.texId, pic.picId);
  pic = fresh;
  return true;
}

void free_texture(int &tex_id, int &pic_id)
{
  if (tex_id != -1 || pic_id != -1)
    loader->free(tex_id, pic_id);
  tex_id = -1;
  pic_id = -1;
}

bool get_picture_tc(int pic_id, Point2 &lt, Point2 &rb) { return pic_id != -1 && loader->pictureTc(pic_id, lt, rb); }
bool get_picture_px_size(int pic_id, Point2 &size) { return pic_id != -1 && loader->pictureSize(pic_id, size); }
} // namespace vegui
