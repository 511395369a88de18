// Image names to managed textures and pictures for the render elements.
#include <veGUI/rendElemTex.h>
#include <veGUI/renderElem.h>
#include <veGUI/guiProps.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/calculator.h>
#include <3d/texFactory.h>
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <set>
#include <string>

namespace vegui
{
// Turns an image name into texture and picture ids and looks after the references held in a
// PictureDescLight. With a backend installed, names go to the picture manager or to managed
// textures; without one, the picture loader serves them. On a replacement the new resource is
// obtained before the old one is released, and an id of -1 means nothing is held. With a backend,
// a set picture id stands for the texture as well, so the picture alone is freed. Loads that
// finish later hold a reference on the element until their callback runs.
extern IWebcacheTexFactory *webcache_tex_factory;

namespace
{
IElemTexBackend *backend = nullptr;

IElemTexBackend *be() { return backend; }

// Without texture and picture managers: the installed loader delivers at once.
bool load_through_loader(const char *name, PictureDescLight &pic)
{
  PictureDescLight fresh;
  fresh.re = pic.re;
  // A failed load leaves the current picture in place.
  if (!get_picture_loader()->load(name, fresh))
    return false;
  if (fresh.texId == pic.texId && fresh.picId == pic.picId)
  {
    get_picture_loader()->free(fresh.texId, fresh.picId); // the extra reference of the second load
    return false;
  }
  free_texture(pic.texId, pic.picId);
  pic.texId = fresh.texId, pic.picId = fresh.picId, pic.size = fresh.size;
  return true;
}

void release_texture(int id)
{
  if (!backend)
  {
    int pic = -1;
    get_picture_loader()->free(id, pic);
    return;
  }
  // Whoever gives back the last reference also removes the registration; load_managed adds the
  // name again when it is next wanted.
  be()->releaseManagedRes(id);
  if (be()->getManagedResRefcount(id) == 0)
    be()->unregisterManagedRes(id);
}

void free_held(PictureDescLight &desc)
{
  if (!backend)
  {
    free_texture(desc.texId, desc.picId);
    return;
  }
  if (desc.picId != -1)
    be()->freePicture(desc.picId);
  else if (desc.texId != -1)
    release_texture(desc.texId);
  desc.picId = desc.texId = -1;
}

bool is_svg(const char *name)
{
  const char *ext = vd_get_fname_ext(name);
  return ext && !strcasecmp(ext, ".svg");
}

// Plain http would fetch interface pictures in the clear; only https names reach the loaders.
bool refuse_plain_http(const char *name)
{
  if (strncasecmp(name, "http:", 5) != 0)
    return false;
  // Remembers the names, so an element that is updated often logs an address once.
  static std::set<std::string> warned;
  if (warned.insert(name).second)
    logmessage(LOGLEVEL_WARN, "VGUI: picture '%s' not loaded: only https addresses are", name);
  return true;
}

void on_async_load_done(int pic, int tex, const Point2 *, const Point2 *, const Point2 *size, void *arg)
{
  VES_ASSERT(is_main_thread());
  VES_ASSERT(arg);
  if (!arg)
    return;
  PictureDescLight &desc = *(PictureDescLight *)arg;
  if (desc.picId != -1)
    be()->freePicture(desc.picId);
  desc.picId = pic;
  desc.texId = tex;
  if (size)
    desc.size = Point2(fabsf(size->x), fabsf(size->y));
  // Copied out first, because desc should not be touched once delRef may have freed the element.
  IRenderElem *re = desc.re;
  if (re)
  {
    re->onTexSizeChange();
    re->delRef(); // the reference taken for the load; may free the element
  }
}

void on_webcache_tex_loaded(void *arg)
{
  PictureDescLight &desc = *(PictureDescLight *)arg;
  VES_ASSERT(desc.re);
  IRenderElem *re = desc.re;
  // This acquire is for reading the size and is paired with the release below, so the reference
  // held for desc stays as it was.
  BaseTexture *t = be()->acquireManagedTex(desc.texId);
  VES_ASSERT(t);
  if (t)
  {
    desc.size = be()->texSize(t);
    if (re)
      re->onTexSizeChange();
    be()->releaseManagedRes(desc.texId);
  }
  if (re)
    re->delRef();
}

bool load_picture(const char *name, PictureDescLight &desc, bool background)
{
  IRenderElem *re = desc.re;
  // A background load needs desc.re to be set. The reference is given back by the callback, or
  // below when the picture is ready at once.
  if (background)
    re->addRef();
  int pic = -1, tex = -1;
  bool ready = be()->getPictureEx(name, pic, tex, &desc.size, background ? &on_async_load_done : nullptr, &desc);
  desc.size = Point2(fabsf(desc.size.x), fabsf(desc.size.y));
  if (ready && background)
    re->delRef(); // no callback comes
  // The same picture was already held, so the extra reference just gained is returned.
  if (tex == desc.texId && pic == desc.picId)
  {
    if (pic != -1)
      be()->freePicture(pic);
    return false;
  }
  free_held(desc);
  desc.texId = tex;
  desc.picId = pic;
  return true;
}

bool load_managed(const char *name, PictureDescLight &desc)
{
  IRenderElem *re = desc.re;
  int id = be()->getManagedResId(name);
  if (id == -1)
    id = be()->addManagedTexture(name, webcache_tex_factory);
  // Already held as a plain texture, so no second reference is taken.
  if (id == desc.texId && desc.picId == -1)
    return false;
  BaseTexture *t = nullptr;
  if (!webcache_tex_factory)
    t = be()->acquireManagedTex(id);
  else
  {
    // One side returns this reference: the callback when a load was scheduled, this function when
    // none was.
    if (re)
      re->addRef();
    bool scheduled = false;
    webcache_tex_factory->startTexLoad(id, scheduled, re ? &on_webcache_tex_loaded : nullptr, &desc);
    t = be()->acquireManagedTex(id);
    if (re && !scheduled)
      re->delRef();
    if (!t)
    {
      t = be()->defaultTexFactory()->createTexture(id);
      be()->changeManagedTexture(id, t);
    }
  }
  // Comes after the acquire, so a texture used by both the old and the new state does not drop to
  // zero references in between.
  free_held(desc);
  if (t)
  {
    desc.texId = id;
    desc.size = be()->texSize(t);
  }
  else
  {
    // Nothing to show: the reference taken by the acquire is given back.
    release_texture(id);
    desc.texId = -1;
    desc.size = Point2(0, 0);
  }
  return true;
}
} // namespace

void set_elem_tex_backend(IElemTexBackend *b) { backend = b; }

bool update_texture_by_name(const char *name, PictureDescLight &desc, int *blend, const IPoint2 &svg_size)
{
  if (blend)
    *blend = 1;
  if (!name || refuse_plain_http(name))
  {
    free_held(desc);
    desc.size = Point2(0, 0);
    return false;
  }
  bool pictures = true;
  // Prefixes may be combined, and of #, $ and @ the last one decides. "!$a" sets blend 2 and goes
  // to managed textures; @ allows pictures only when there is an element.
  for (;; name++)
  {
    if (*name == '!')
    {
      if (blend)
        *blend = 2;
    }
    else if (*name == '#')
      pictures = true;
    else if (*name == '$')
      pictures = false;
    else if (*name == '@')
      pictures = desc.re != nullptr;
    else
      break;
  }
  // Checked again because a prefix such as "!" hides the scheme from the first test.
  if (refuse_plain_http(name))
  {
    free_held(desc);
    desc.size = Point2(0, 0);
    return false;
  }
  // Declared outside the block because name points into it until the load below. "a.svg" at 32 by
  // 24 becomes "a.svg:32:24:K".
  std::string svgName;
  if (svg_size.x != 0 && svg_size.y != 0 && is_svg(name))
  {
    char buf[32];
    snprintf(buf, sizeof(buf), ":%d:%d:K", svg_size.x, svg_size.y);
    svgName = std::string(name) + buf;
    name = svgName.c_str();
  }
  if (!backend)
    return load_through_loader(name, desc);
  // Web addresses follow the same permission as other names.
  if (desc.re && pictures)
    return load_picture(name, desc, true);
  // Without an element there is nothing to hold for a callback, so the picture is requested
  // without one, and only for names with a # left after the prefixes.
  if (!desc.re && pictures && strchr(name, '#'))
    return load_picture(name, desc, false);
  return load_managed(name, desc);
}

bool update_texture(Object *obj, int pid_image, int pid_svg_size, PictureDescLight &desc, int *blend)
{
  IPoint2 svg(0, 0);
  if (const char *s = obj->finalProps.getProp(pid_svg_size))
  {
    Calculator *calc = obj->scene->calc;
    float w, h;
    // Adding a half rounds the size: 31.6 gives 32. A component that cannot be computed leaves 0,
    // and then no size is appended to the name.
    if (calc->calcComponent(s, 0, obj, w))
      svg.x = (int)(w + 0.5f);
    if (calc->calcComponent(s, 1, obj, h))
      svg.y = (int)(h + 0.5f);
  }
  const char *img = obj->finalProps.getProp(pid_image);
  return update_texture_by_name(img && *img ? img : nullptr, desc, blend, svg);
}

// Both ids end at -1, so a repeated call does nothing.
void free_texture(int &tex_id, int &pic_id)
{
  if (!backend)
  {
    if (tex_id != -1 || pic_id != -1)
      get_picture_loader()->free(tex_id, pic_id);
    tex_id = pic_id = -1;
    return;
  }
  if (pic_id != -1)
  {
    be()->freePicture(pic_id);
    pic_id = -1;
  }
  else if (tex_id != -1)
    release_texture(tex_id);
  tex_id = -1;
}

void update_font_tex(const char *name, int &font_tex)
{
  if (!name)
  {
    if (font_tex != -1)
      release_texture(font_tex);
    font_tex = -1;
    return;
  }
  // Only the texture id is kept between calls, so a description is built around it for the common
  // update path.
  PictureDescLight pic;
  pic.texId = font_tex;
  if (!update_texture_by_name(name, pic, nullptr, IPoint2(0, 0)))
    return;
  VES_ASSERT(pic.picId == -1);
  VES_ASSERT(pic.texId != font_tex);
  if (pic.picId != -1)
  {
    // A picture cannot serve as a font texture; nothing is kept.
    free_texture(pic.texId, pic.picId);
    font_tex = -1;
    return;
  }
  font_tex = pic.texId;
}

// Every frame loads at once on the main thread, so the count is bounded.
static constexpr int MAX_ANIM_FRAMES = 256;

bool update_anim_texture(int pid_image, int pid_frames, int pid_fps, int &frames, int &fps, Tab<int> &anim_tex,
  Tab<int> &anim_pic, ObjDynProps &props, Point2 *size)
{
  frames = props.getPropInt(pid_frames, 24);
  fps = props.getPropInt(pid_fps, 24);
  const char *img = props.getProp(pid_image);
  // Without a leading # there are no frames, and the loop below frees the pictures held from
  // before.
  if (!img || *img != '#')
    frames = fps = 0;
  if (frames < 0)
    frames = 0;
  if (frames > MAX_ANIM_FRAMES)
  {
    logmessage(LOGLEVEL_WARN, "VGUI: %d background frames of '%s' capped at %d", frames, img, MAX_ANIM_FRAMES);
    frames = MAX_ANIM_FRAMES;
  }
  VES_ASSERT(anim_tex.size() == anim_pic.size());
  intptr_t old = anim_pic.size();
  // Surplus frames are freed before the resize drops their ids.
  for (intptr_t i = frames; i < old; i++)
    if (anim_pic[i] != -1)
      free_texture(anim_tex[i], anim_pic[i]);
  anim_tex.resize(frames);
  anim_pic.resize(frames);
  // New slots start empty, so the loop below does not try to free them.
  for (intptr_t i = old; i < frames; i++)
    anim_tex[i] = anim_pic[i] = -1;
  if (frames == 0)
  {
    if (size)
      *size = Point2(0, 0);
    return false;
  }
  Point2 maxSize(0, 0);
  const char *fmt = img + 1;
  for (int i = 0; i < frames; i++)
  {
    char name[512];
    // The value is a format with one integer; every other conversion prints as text.
    std::string safe;
    bool used = false;
    // The first integer conversion keeps its flags and width, and other percent signs are doubled.
    // "run_%02d_%s" becomes "run_%02d_%%s", so frame 3 is named "run_03_%s".
    for (const char *p = fmt; *p; p++)
    {
      if (*p != '%')
      {
        safe += *p;
        continue;
      }
      const char *q = p + 1;
      while (*q && strchr("0123456789-+ #", *q))
        q++;
      if (!used && (*q == 'd' || *q == 'i'))
      {
        safe.append(p, q + 1 - p);
        used = true;
        p = q;
        continue;
      }
      safe += "%%";
      if (p[1] == '%')
        p++;
    }
    // A longer name is cut to 511 characters.
    snprintf(name, sizeof(name), safe.c_str(), i);
    int pic = -1, tex = -1;
    Point2 sz(0, 0);
    if (backend)
      be()->getPictureEx(name, pic, tex, &sz, nullptr, nullptr);
    else
    {
      PictureDescLight fresh;
      if (get_picture_loader()->load(name, fresh))
        pic = fresh.picId, tex = fresh.texId, sz = fresh.size;
    }
    // The old frame goes after the new one is loaded, so a picture used by both is not dropped in
    // between.
    if (anim_pic[i] != -1)
      free_texture(anim_tex[i], anim_pic[i]);
    anim_tex[i] = tex;
    anim_pic[i] = pic;
    // The axes are taken separately: frames of 32 by 16 and 24 by 40 give 32 by 40.
    maxSize.x = fmaxf(maxSize.x, fabsf(sz.x));
    maxSize.y = fmaxf(maxSize.y, fabsf(sz.y));
  }
  if (size)
    *size = maxSize;
  return true;
}

} // namespace vegui
