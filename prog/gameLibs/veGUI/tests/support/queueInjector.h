#pragma once
// Writes raw messages into a scene's input queue, in the layout the scene reads, for input that no device
// makes: any button index and button byte, key events with key 0 and a character.
#include <veGUI/guiScene.h>
#include <ioSys/genIo.h>
#include <ioSys/msgIo.h>

#include <stdint.h>
#include <vector>

namespace vegui_test
{
struct QueueInjector
{
  vegui::ObjScene *scene;

  bool put(const std::vector<uint8_t> &m)
  {
    IGenSave *w = scene->msg_line->startWrite();
    if (!w)
      return false;
    w->beginBlock();
    w->write(m.data(), (int)m.size());
    w->endBlock(0);
    scene->msg_line->endWrite();
    return true;
  }
  static void u8(std::vector<uint8_t> &m, int v) { m.push_back((uint8_t)v); }
  static void u16(std::vector<uint8_t> &m, int v)
  {
    u8(m, v & 0xFF);
    u8(m, (v >> 8) & 0xFF);
  }
  static std::vector<uint8_t> head(int ev)
  {
    std::vector<uint8_t> m;
    u16(m, ev & 0xFFFF);
    u16(m, (ev >> 16) & 0xFFFF);
    return m;
  }

  bool move(short x, short y, int btns = 0)
  {
    std::vector<uint8_t> m = head(vegui::IEV_MOUSE_MOVE);
    u16(m, x);
    u16(m, y);
    u8(m, 0);
    u8(m, btns);
    return put(m);
  }
  // ev: IEV_MOUSE_DOWN, IEV_MOUSE_UP, IEV_MOUSE_DBL_DOWN or IEV_MOUSE_DBL_UP.
  bool button(vegui::InputEvent ev, short x, short y, int btn, int btns)
  {
    std::vector<uint8_t> m = head(ev);
    u16(m, x);
    u16(m, y);
    u8(m, btn);
    u8(m, btns);
    return put(m);
  }
  bool wheel(short x, short y, int delta, int btns = 0)
  {
    std::vector<uint8_t> m = head(vegui::IEV_MOUSE_WHEEL);
    u16(m, x);
    u16(m, y);
    u16(m, delta);
    u16(m, btns);
    return put(m);
  }
  bool keyDown(int key, int shifts = 0, wchar_t ch = 0)
  {
    std::vector<uint8_t> m = head(vegui::IEV_KBD_DOWN);
    u8(m, key);
    u8(m, shifts);
    u16(m, (int)ch);
    return put(m);
  }
  bool keyUp(int key, int shifts = 0)
  {
    std::vector<uint8_t> m = head(vegui::IEV_KBD_UP);
    u8(m, key);
    u8(m, shifts);
    return put(m);
  }
};
} // namespace vegui_test
