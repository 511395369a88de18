// The animated element. The frames belong to the element; each draw lends the current one to the background
// picture and takes it back, so the base element never releases a frame.
#include <veGUI/reAnimated.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemTex.h>
#include <veGUI/rendElemUtils.h>
#include <kernel/vestaTime.h>

#include <math.h>

namespace vegui
{
using namespace re_internal;

RendElemAnimated::Clock RendElemAnimated::clock = &ref_time_ticks;

RendElemAnimated::Clock RendElemAnimated::setClock(Clock c)
{
  Clock prev = clock;
  clock = c ? c : &ref_time_ticks;
  return prev;
}

RendElemAnimated::~RendElemAnimated()
{
  if (drawnIn)
    drawnIn->forgetAnim(this);
  // A frame that came as a plain texture has no picture id; its texture reference is released instead.
  for (int i = 0; i < (int)framePic.size() && i < (int)frameTex.size(); i++)
    if (framePic[i] != -1 || frameTex[i] != -1)
      free_texture(frameTex[i], framePic[i]);
  frameTex.clear();
  framePic.clear();
}

void RendElemAnimated::afterCreate(Object *obj)
{
  startTime = clock();
  RendElemBase::afterCreate(obj);
}

bool RendElemAnimated::update(Object *obj)
{
  // The base element's update is skipped on purpose: "color-factor", the background picture, its
  // saturation and the blur settings are not read here.
  bool changed = IRenderElem::update(obj);
  const uint32_t oldFlags = flags, oldBg = bgColor, oldBorder = borderColor, oldFocus = focusColor;
  const int oldModes = drawModes, oldFrames = frameCount, oldFps = fps;

  flags = is_yes(obj, PROPID_BORDER) ? flags | RE_BORDER : flags & ~RE_BORDER;
  int st;
  if (obj->stProps.getPropEx(PROPID_BG_COLOR, st))
    bgColor = (uint32_t)st;
  else if (colorFactor == 0)
    bgColor = 0u;
  else
  {
    const char *s = obj->finalProps.getProp(PROPID_BG_COLOR);
    bgColor = s && s[0] == '#' ? factor_color(string_to_color(s + 1, nullptr), colorFactor) : 0u;
  }
  focusColor = read_color(obj, PROPID_FOCUS_COLOR, colorFactor, 0x64FF0000u);
  const uint32_t focusBits = OBJFLAG_FOCUSED | OBJFLAG_SELECT_BORDER;
  flags = (obj->stProps.stFlags & focusBits) == focusBits ? flags | RE_FOCUS_FRAME
                                                                 : flags & ~RE_FOCUS_FRAME;
  borderColor = read_color(obj, PROPID_BORDER_COLOR, colorFactor, 0xFF000000u);
  drawModes = (uint8_t)((drawModes & 0xF0) | getDrawTypeByPropRepeat(obj->finalProps.getProp(PROPID_BG_REPEAT)));
  update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frameCount, fps, frameTex, framePic,
    obj->finalProps, &bgPic.size);
  calcBgTexData(obj);
  return changed || flags != oldFlags || bgColor.u != oldBg || borderColor.u != oldBorder ||
         focusColor.u != oldFocus || drawModes != oldModes || frameCount != oldFrames || fps != oldFps;
}

bool RendElemAnimated::updateData(Object *obj)
{
  bool changed = RendElemBase::updateData(obj);
  const int w = width, h = height;
  if (!(flags & RE_FIXED_H))
    height = (int)floorf(bgPic.size.y + 0.5f);
  if (!(flags & RE_FIXED_W))
    width = (int)floorf(bgPic.size.x + 0.5f);
  return changed || w != width || h != height;
}

int RendElemAnimated::currentFrame() const
{
  if (frameCount <= 0 || (int)frameTex.size() < frameCount || (int)framePic.size() < frameCount)
    return -1;
  int64_t us = ref_time_delta_to_usec(clock() - startTime);
  if (us < 0)
    us = 0;
  // A negative rate would give a negative remainder: it plays backwards instead of indexing before the frames.
  const int64_t f = (us * (int64_t)fps / 1000000) % frameCount;
  return (int)(f < 0 ? f + frameCount : f);
}

void RendElemAnimated::renderBg(int alpha)
{
  const int f = currentFrame();
  if (f < 0)
    return;
  // The scene being drawn notes what shows, so that a host that skips idle frames draws the next one.
  if (ObjScene *s = ObjScene::rendering)
    if (alpha > 0 && width > 0 && height > 0 && bgColor.u && !(flags & RE_NO_BG) && !rendElemInvisibleInViewport(this, 64))
      s->noteAnimDrawn(this, &drawnIn, f,
        [](const void *e) { return static_cast<const RendElemAnimated *>(e)->currentFrame(); });
  bgPic.texId = frameTex[f];
  bgPic.picId = framePic[f];
  RendElemBase::renderBg(alpha);
  bgPic.texId = bgPic.picId = -1;
}
} // namespace vegui
