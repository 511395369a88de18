#pragma once
// The animated element: a base element whose background picture is a frame animation played at a fixed rate
// from the moment the element was created.
#include <veGUI/stdRendElems.h>
#include <baseUtil/tab.h>
#include <memory/vestaMem.h>

namespace vegui
{
class ObjScene;

class RendElemAnimated : public RendElemBase
{
public:
  // The clock the frames are timed by, in reference ticks; tests pin it. ref_time_ticks unless replaced.
  using Clock = int64_t (*)();
  static Clock clock;
  // Installs a clock; null brings back ref_time_ticks. Returns the one that was installed.
  static Clock setClock(Clock c);

  Tab<int> frameTex{midmem}, framePic{midmem};
  int fps = 0, frameCount = 0;
  int64_t startTime = 0;
  // The scene whose last render drew this element (ObjScene::animFrameMoved); it forgets the element when
  // the element goes.
  ObjScene *drawnIn = nullptr;

  ~RendElemAnimated() override;
  const char *class_name() const override { return "RendElemAnimated"; }

  void *getBlendBuffer() override { return nullptr; }
  void blendBuffers(Object *, void *, void *, float) override {}
  void delBlendBuffer(void *) override {}
  void renderBg(int alpha) override;
  bool updateData(Object *obj) override;
  void afterCreate(Object *obj) override;
  bool update(Object *obj) override;

  // The frame shown now; -1 without frames.
  int currentFrame() const;
};
} // namespace vegui
