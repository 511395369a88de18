#pragma once
// A pixel program's frame for scenes of the standard elements and behaviours: the scene frame, plus the
// standard element factory, every standard behaviour, the standard GUI renderer and a fake keyboard for the
// key names of hot-key strings; and boxes of one colour drawn by the CPU rasteriser as the expected image.
#include "scenePixels.h"
#include <vestaTest/cpuRaster.h>
#include <vestaTest/inputDoubles.h>

#include <humanInput/hiGlobals.h>
#include <veGUI/accessKey.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

namespace vegui_test
{
template <class Suite> struct StdScenePixels : ScenePixels<Suite>
{
  using Base = ScenePixels<Suite>;

  // The expected image: the target's size, cleared as hostFrame clears it by default.
  struct Boxes
  {
    vesta_test::CpuRaster cpu{Base::targetW, Base::targetH, 0xFF000000u};
    void box(float l, float t, float r, float b, E3DCOLOR c) { cpu.rect(l, t, r, b, vesta_test::CpuRaster::unpack(c.u)); }
  };

  // The program's SetUpTestSuite calls this with its window's name and target size.
  static void startStdSuite(const char *name, int w, int h)
  {
    if (!Base::startSuite(name, w, h))
      return;
    vegui::add_std_rendelem_creator_factory();
    vegui::register_all_std_behaviours();
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd();
    vegui::register_device_keyboard(); // the key names of the hot-key strings
  }
  static void TearDownTestSuite()
  {
    if (global_cls_drv_kbd == &kbd())
    {
      vegui::clear_devices();
      global_cls_drv_kbd = prevKbd;
    }
    vegui::AccessKey::resetState();
    Base::finishSuite();
  }

private:
  static inline HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  static vesta_test::FakeKeyboardDrv<> &kbd()
  {
    static vesta_test::FakeKeyboardDrv<> k{1};
    return k;
  }
};
} // namespace vegui_test
