// The launcher's GUI host: the one game scene of the work cycle, hosting the launcher's veGUI scene, and the
// GUI functions of the launcher's code and script.
#include "launcherGui.h"

#include "app.h"
#include "downloaderProject.h"
#include "fileManager.h"
#include "launcherScript.h"

#include <3d/ves_picMgr.h>
#include <3d/ves_resetDevice.h>
#include <3d/texPackMgr2.h>
#include <coreUtil/localize.h>
#include <drv3d/d3dDraw.h>
#include <gui/ves_guiCursor.h>
#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoystick.h>
#include <humanInput/hiPointing.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <kernel/restartProc.h>
#include <memory/vestaMem.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplusCall.h>
#include <veGUI/accessKey.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/pictureLoad.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemUtils.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/tooltip.h>
#include <veGUISd/ves_guiSdBind.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <nyload/nydUtils.h>

#include <chrono>
#include <new>
#include <stdio.h>
#include <string.h>
#include <string>

IGenGuiCursor *gui_cursor = nullptr;

namespace gui
{
bool is_modal_window_active = false;
}

namespace
{
using namespace HumanInput;

vegui::ObjScene *control = nullptr;
char *preIncludeOwned = nullptr;

class GuiViewer;
GuiViewer *guiViewer = nullptr;

char *str_copy(const char *s)
{
  if (!s)
    return nullptr;
  size_t n = strlen(s) + 1;
  char *c = (char *)strmem->alloc(n);
  memcpy(c, s, n);
  return c;
}
void str_free(char *s)
{
  if (s)
    strmem->free(s);
}

void destroy_scene()
{
  delete control;
  control = nullptr;
}

// What a finished run's threads free on their way out, after the run's own release, and the window's
// first frames after it would stay resident while the window idles: a little after the run ended it all
// goes back once more.
void release_after_run()
{
  static bool released = false;
  static std::chrono::steady_clock::time_point ended;
  DownloaderProject *d = app::downloader_project;
  if (!d || !d->done())
  {
    released = false;
    ended = {};
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (ended == std::chrono::steady_clock::time_point{})
    ended = now;
  if (!released && now - ended >= std::chrono::seconds(2))
  {
    nyd_release_idle_memory();
    released = true;
  }
}

// The idle window is neither drawn nor presented: a frame is drawn only when something in it can have
// changed since the last one. The acts go on at their rate; the work cycle asks before each draw.
namespace redraw
{
// What can change the window's pixels without marking the scene changed, as it was at the last drawn frame:
// the focused object's flags (an edit box's cursor blinks through them), hover and capture, the tooltip's
// shown state, effects and popups, modal depth, window events and device resets.
struct FrameState
{
  const vegui::ObjScene *scene = nullptr;
  const vegui::Object *root = nullptr, *focused = nullptr, *hovered = nullptr, *capture = nullptr;
  uint32_t focusedFlags = 0;
  int hoveredCount = 0, effects = 0, popups = 0, modal = 0;
  unsigned tooltipFlags = 0;
  unsigned windowSerial = 0;
  int resets = 0;
  bool operator==(const FrameState &) const = default;
};

FrameState drawn;
bool wanted = true; // input, a new scene or a request: the next frame is drawn whatever the state
unsigned frames = 0;
// Text drawn without some of its glyphs, which are being made: the next frame draws it whole.
bool glyphsMissing = false;

// The scene's drawing calls, on to the GUI context; it notes texts that were drawn without all their glyphs.
class FrameRenderer final : public vegui::IGuiRenderer
{
  static vegui::IGuiRenderer *to() { return vegui::std_gui_renderer(); }

public:
  float screenWidth() override { return to()->screenWidth(); }
  float screenHeight() override { return to()->screenHeight(); }
  void getViewTm(float m[2][3], bool in_pixels) override { to()->getViewTm(m, in_pixels); }
  void setViewTm(const float m[2][3]) override { to()->setViewTm(m); }
  void resetViewTm() override { to()->resetViewTm(); }
  void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add) override
  {
    to()->setRotViewTm(cx, cy, angle, skew_angle, add);
  }
  bool isRenderStarted() override { return to()->isRenderStarted(); }
  void startRender() override { to()->startRender(); }
  void endRender() override { to()->endRender(); }
  void renderTexturedRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, unsigned color,
    int tex, int blend) override
  {
    to()->renderTexturedRect(x0, y0, x1, y1, u0, v0, u1, v1, color, tex, blend);
  }
  void setColor(unsigned color) override { to()->setColor(color); }
  void setAlphaBlend(int mode) override { to()->setAlphaBlend(mode); }
  void renderRectT(float x0, float y0, float x1, float y1, const Point2 &t0, const Point2 &t1) override
  {
    to()->renderRectT(x0, y0, x1, y1, t0, t1);
  }
  void renderFrame(float x0, float y0, float x1, float y1, float thickness) override
  {
    to()->renderFrame(x0, y0, x1, y1, thickness);
  }
  void getViewport(float &l, float &t, float &r, float &b) override { to()->getViewport(l, t, r, b); }
  void setTexture(int tex) override { to()->setTexture(tex); }
  void setViewport(float l, float t, float r, float b) override { to()->setViewport(l, t, r, b); }
  void restoreViewport() override { to()->restoreViewport(); }
  void setSaturation(float sat) override { to()->setSaturation(sat); }
  void clearColorMatrix() override { to()->clearColorMatrix(); }
  void execCommand(int code, const Point2 &pos, const Point2 &size) override { to()->execCommand(code, pos, size); }
  long execCommandImmediate(int code, const Point2 &pos, const Point2 &size) override
  {
    return to()->execCommandImmediate(code, pos, size);
  }
  void setDrawStrTexture(int tex, int su, int sv, int bv) override { to()->setDrawStrTexture(tex, su, sv, bv); }
  void renderQuad(const Point2 &p0, const Point2 &p1, const Point2 &p2, const Point2 &p3, const Point2 &t0,
    const Point2 &t1, const Point2 &t2, const Point2 &t3) override
  {
    to()->renderQuad(p0, p1, p2, p3, t0, t1, t2, t3);
  }

  // Text, on the GUI context's own calls.
  void setDrawStrAttr(int effect, int dx, int dy, unsigned color, int factor) override
  {
    StdGuiRender::set_draw_str_attr((StdGuiRender::FontFxType)effect, dx, dy, E3DCOLOR(color), factor);
  }
  void setFont(int font_id, int spacing, int mono_w) override { StdGuiRender::set_font(font_id, spacing, mono_w); }
  void setFontHt(int ht) override { StdGuiRender::set_font_ht(ht); }
  int getSpacing() override { return StdGuiRender::get_spacing(); }
  void setSpacing(int sp) override { StdGuiRender::set_spacing(sp); }
  void setMonoWidth(int w) override { StdGuiRender::set_mono_width(w); }
  void gotoXY(float x, float y) override { StdGuiRender::goto_xy(x, y); }
  void startFontStr(float scale) override { StdGuiRender::start_font_str(scale); }
  bool buildStrBuf(vegui::GuiTextCache &c, int flags, float scale, const wchar_t *str, int len) override
  {
    const bool whole = StdGuiRender::draw_str_scaled_u_buf(c.quads, c.texCounts, flags, scale, str, len);
    if (!whole)
      glyphsMissing = true;
    return whole;
  }
  void renderStrBuf(const vegui::GuiTextCache &c, int flags) override { StdGuiRender::render_str_buf(c.quads, c.texCounts, flags); }
};
FrameRenderer frameRenderer;

FrameState current()
{
  FrameState f;
  f.windowSerial = workcycle_internal::window_redraw_serial;
  f.resets = get_d3d_reset_counter();
  if (vegui::ObjScene *sc = control)
  {
    f.scene = sc;
    f.root = sc->root;
    f.focused = sc->focusedObj;
    f.focusedFlags = sc->focusedObj ? sc->focusedObj->stProps.stFlags : 0;
    f.hoveredCount = int(sc->hoveredObjs.size());
    f.hovered = f.hoveredCount ? sc->hoveredObjs.back() : nullptr;
    f.capture = sc->mouseCaptureObj;
    f.tooltipFlags = sc->tooltip ? sc->tooltip->flags : 0;
    f.effects = int(sc->effectObj.size());
    f.popups = int(sc->renderPopups.size());
    f.modal = sc->modalDepth;
  }
  return f;
}

bool frame_wanted()
{
  // a drawn frame still waiting for its present is finished first
  if (!updatescr_done || wanted || glyphsMissing)
    return true;
  // an animated picture moving on is no change of the scene, but it asks for the frame that shows it
  if (control && (control->isChanged || control->animFrameMoved()))
    return true;
  return !(current() == drawn);
}

bool can_draw_next_frame(unsigned, int) { return frame_wanted(); }

// The frame being drawn shows the state as it is now.
void on_frame_drawn()
{
  drawn = current();
  wanted = false;
  glyphsMissing = false;
  frames++;
}
} // namespace redraw

// Owned copy of a file's bytes, terminated.
struct TextBuf
{
  char *text = nullptr;
  ~TextBuf()
  {
    if (text)
      tmpmem->free(text);
  }
};

// The bridge from the scene's events to the interface script's handlers, with the gamepad handling of
// horizontal select boxes and edit boxes.
namespace gui_routing
{
// While a select box entered with the gamepad is active, its selections run no "on_change"; leaving it
// runs one when the value differs from the value it had on entry.
bool selectBoxWasActivatedByShourtcut = false;
std::string selectBoxValueBeforeActivation;

const char *prop(vegui::Object *obj, const char *name)
{
  int id = vegui::get_prop_name_id(name);
  return id < 0 ? nullptr : obj->finalProps.getProp(id);
}
const char *text_or_empty(const char *s) { return s ? s : ""; }
const char *value_str(vegui::Object *obj)
{
  const char *v = nullptr;
  return vegui::get_value_str(obj, &v) ? v : nullptr;
}
int value_int(vegui::Object *obj)
{
  int v = 0;
  return vegui::get_value_int(obj, v) ? v : 0;
}
bool is_tag(const char *tag, const char *name) { return tag && strcmp(tag, name) == 0; }

// The look of a box the gamepad has entered, or of one left; the last behaviour (the navigator, listed last)
// is kept from the direction shortcuts meanwhile, so that the box takes them. The flag is the shared
// behaviour's, so it holds for every object that uses it.
void highlight(vegui::Object *obj, bool on)
{
  const char *color = on ? "#FFD12C00" : "#FF777777";
  const int active = on ? vegui::BSID_yes : vegui::BSID_no;
  obj->props.setProp(vegui::PROPID_BORDER_COLOR, color);
  obj->finalProps.setProp(vegui::PROPID_BORDER_COLOR, color);
  obj->props.setProp(vegui::PROPID_IS_ACTIVE, active);
  obj->finalProps.setProp(vegui::PROPID_IS_ACTIVE, active);
  if (obj->behaviours.size() > 0)
    obj->behaviours.back()->skipShortcuts = on ? 1 : 0;
  obj->stProps.stFlags |= vegui::ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

// Focus and view to the object whose id the property names; an id that names nothing takes the focus away.
void focus_named(vegui::Object *obj, const char *id_prop)
{
  const char *id = prop(obj, id_prop);
  vegui::ObjScene *scene = obj->scene;
  vegui::Object *target = id && scene->root ? scene->findObject(id, scene->root, vegui::PROPID_ID) : nullptr;
  scene->selectTrg(target, true, true);
  if (target)
    vegui::scroll_to_view(target, false, true);
}

void on_navigator(vegui::Object *obj, void *data)
{
  const char *tag = obj->finalProps.getProp(vegui::PROPID_TAG);
  if (is_tag(tag, "editboxHolder"))
  {
    focus_named(obj, "editbox_id");
    return;
  }
  if ((intptr_t)data != vegui::get_prop_name_id("navActivate"))
    return;
  if (is_tag(tag, "selectHorizontal"))
  {
    selectBoxWasActivatedByShourtcut = true;
    selectBoxValueBeforeActivation = text_or_empty(value_str(obj));
  }
  highlight(obj, true);
}

void on_cancel(vegui::Object *obj)
{
  const char *tag = obj->finalProps.getProp(vegui::PROPID_TAG);
  if (is_tag(tag, "editbox"))
  {
    focus_named(obj, "holder_id");
    return;
  }
  highlight(obj, false);
  if (!is_tag(tag, "selectHorizontal"))
    return;
  selectBoxWasActivatedByShourtcut = false;
  if (selectBoxValueBeforeActivation != text_or_empty(value_str(obj)))
    script::run_function(prop(obj, "on_change"), obj);
}

bool route(int ev, vegui::Object *obj, void *data, vegui::InitializerType init)
{
  // every routed event reads the object that raised it
  if (!obj)
    return false;
  const char *tag = obj->finalProps.getProp(vegui::PROPID_TAG);
  if (ev == vegui::get_event_name_id("navEvent"))
    on_navigator(obj, data);
  else if (ev == vegui::EVENT_SELECT)
  {
    vegui::Object *item = (vegui::Object *)data;
    char line[1024];
    int n = snprintf(line, sizeof(line), "[%s][%s]", text_or_empty(tag),
      text_or_empty(obj->finalProps.getProp(vegui::PROPID_VALUE)));
    if (item && n >= 0 && size_t(n) < sizeof(line))
      snprintf(line + n, sizeof(line) - size_t(n), " data: [%s][%s]",
        text_or_empty(item->finalProps.getProp(vegui::PROPID_TAG)),
        text_or_empty(item->finalProps.getProp(vegui::PROPID_VALUE)));
    debug("event: EVENT_SELECT %s", line);
    if (init == vegui::INITIALIZER_INPUT && !selectBoxWasActivatedByShourtcut)
      script::run_function(prop(obj, "on_change"), item);
  }
  else if (ev == vegui::EVENT_CHANGE_VALUE)
  {
    debug("event: CHANGE VALUE [%s][%s][%d][%s]", text_or_empty(tag), text_or_empty(value_str(obj)), value_int(obj),
      text_or_empty(obj->finalProps.getProp(vegui::PROPID_TEXT)));
    if (init == vegui::INITIALIZER_INPUT)
      script::run_function(prop(obj, "on_change"), obj);
  }
  else if (ev == vegui::EVENT_END_EDIT)
    debug("event: END EDIT [%s][%s][%s]", text_or_empty(tag), text_or_empty(value_str(obj)),
      text_or_empty(obj->finalProps.getProp(vegui::PROPID_TEXT)));
  else if (ev == vegui::EVENT_ACTIVATE)
    debug("event: ACTIVATE [%s][%s][%s]", text_or_empty(tag), text_or_empty(value_str(obj)),
      text_or_empty(obj->finalProps.getProp(vegui::PROPID_TEXT)));
  else if (ev == vegui::EVENT_CANCEL_EDIT)
  {
    debug("event: CANCEL EDIT [%s][%s][%s]", text_or_empty(tag), text_or_empty(value_str(obj)),
      text_or_empty(obj->finalProps.getProp(vegui::PROPID_TEXT)));
    on_cancel(obj);
  }
  else if (ev == vegui::EVENT_CLICK)
  {
    const char *handler = prop(obj, "on_click");
    debug("mouse: click on [%s][%s]", text_or_empty(obj->finalProps.getProp(vegui::PROPID_ID)), text_or_empty(handler));
    obj->stProps.stFlags |= vegui::ObjStProps::BIT_OBJ_CHANGED;
    script::run_function(handler, obj);
  }
  else
    return false;
  return true;
}
} // namespace gui_routing

class GuiViewer final : public VestaGameScene,
                        public IGenKeyboardClient,
                        public IGenPointingClient,
                        public IGenJoystickClient,
                        public vegui::ObjScene::IFileNotify,
                        public DataBlock::IFileNotify,
                        public vegui::ObjScene::IUserEventNotify,
                        public vegui::ObjScene::IErrorHandler,
                        public vegui::ObjScene::IInputCallback
{
public:
  GuiViewer() : loadedFiles(midmem)
  {
    sceneFile = str_copy("gui.blk");
    if (global_cls_drv_pnt)
    {
      global_cls_drv_pnt->useDefClient(this);
      if (IGenPointing *dev = global_cls_drv_pnt->getDevice(0))
        dev->setClipRect(0, 0, int(StdGuiRender::real_screen_width()), int(StdGuiRender::real_screen_height()));
      // only here: a launcher without a pointing driver has no use for keys either
      if (global_cls_drv_kbd)
        global_cls_drv_kbd->useDefClient(this);
    }
    if (global_cls_drv_joy)
    {
      global_cls_drv_joy->useDefClient(this);
      global_cls_drv_joy->enableAutoDefaultJoystick(true);
    }
  }
  ~GuiViewer() override { release(); }

  // The scene goes and the viewer stops being any driver's client; safe to call twice.
  void release()
  {
    destroy_scene();
    if (global_cls_drv_pnt)
      global_cls_drv_pnt->useDefClient(nullptr);
    if (global_cls_drv_kbd)
      global_cls_drv_kbd->useDefClient(nullptr);
    if (global_cls_drv_joy)
      global_cls_drv_joy->useDefClient(nullptr);
    str_free(sceneFile);
    sceneFile = nullptr;
    clearLoadedFiles();
  }

  // VestaGameScene
  void actScene() override
  {
    PictureManager::discard_unused_picture();
    if (global_cls_drv_joy && global_cls_drv_joy->isDeviceConfigChanged())
    {
      vegui::clear_devices();
      global_cls_drv_joy->refreshDeviceList();
      global_cls_drv_joy->enable(global_cls_drv_joy->getDeviceCount() > 0);
      vegui::register_device_keyboard();
      vegui::register_device_mouse();
      vegui::register_device_joystick(true, nullptr);
      vegui::reset_hotkeys();
    }
    if (control)
      control->act(vesta_game_act_time);
    release_after_run();
    if (!control)
      return;

    static bool tabPressed = false, rShoulderPressed = false, lShoulderPressed = false;
    if (raw_state_kbd.isKeyDown(15))
    {
      if (!tabPressed)
        control->selectNextTrg(raw_state_kbd.isKeyDown(42) || raw_state_kbd.isKeyDown(54));
      tabPressed = true;
    }
    else
      tabPressed = false;
    if (raw_state_joy.buttons.get(9))
    {
      if (!rShoulderPressed)
        control->selectNextTrg(false);
      rShoulderPressed = true;
    }
    else
      rShoulderPressed = false;
    if (raw_state_joy.buttons.get(8))
    {
      if (!lShoulderPressed)
        control->selectNextTrg(true);
      lShoulderPressed = true;
    }
    else
      lShoulderPressed = false;
  }
  void drawScene() override
  {
    redraw::on_frame_drawn();
    dezo::tex_pack2_perform_delayed_data_loading(0);
    d3d::clearview(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, E3DCOLOR(0x00D4D0C8u), 1.0f, 0);
    render();
    renderTrans();
  }
  void beforeDrawScene(int, float) override
  {
    if (control)
      control->beforeRender();
  }
  void sceneSelected(VestaGameScene *) override { loadScene(); }
  void sceneDeselected(VestaGameScene *) override {}

  // IGenKeyboardClient
  void attached(IGenKeyboard *) override {}
  void detached(IGenKeyboard *) override {}
  void gkcButtonDown(IGenKeyboard *kbd, int btn, bool, wchar_t ch) override
  {
    redraw::wanted = true;
    if (control && !gui::is_modal_window_active)
      control->onKbdEvent(vegui::IEV_KBD_DOWN, btn, int(kbd->getRawState().modifierBits), ch);
  }
  void gkcButtonUp(IGenKeyboard *kbd, int btn) override
  {
    redraw::wanted = true;
    if (control && !gui::is_modal_window_active)
      control->onKbdEvent(vegui::IEV_KBD_UP, btn, int(kbd->getRawState().modifierBits), 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}

  // IGenPointingClient
  void attached(IGenPointing *mouse) override { mouse->hideMouseCursor(false); }
  void detached(IGenPointing *) override {}
  void gmcMouseMove(IGenPointing *mouse, float, float) override
  {
    // the system cursor comes back even while a message box holds the input
    mouse->hideMouseCursor(false);
    mouseEvent(mouse, vegui::IEV_MOUSE_MOVE, 0);
  }
  void gmcMouseButtonDown(IGenPointing *mouse, int btn) override { mouseEvent(mouse, vegui::IEV_MOUSE_DOWN, btn); }
  void gmcMouseButtonUp(IGenPointing *mouse, int btn) override { mouseEvent(mouse, vegui::IEV_MOUSE_UP, btn); }
  void gmcMouseWheel(IGenPointing *mouse, int delta) override { mouseEvent(mouse, vegui::IEV_MOUSE_WHEEL, delta); }

  // IGenJoystickClient
  void attached(IGenJoystick *) override {}
  void detached(IGenJoystick *) override {}
  void stateChanged(IGenJoystick *joy, int) override
  {
    redraw::wanted = true;
    if (!control)
      return;
    if (global_cls_drv_joy && global_cls_drv_joy->getDefaultJoystick() != joy)
      global_cls_drv_joy->setDefaultJoystick(joy);
    control->onJoystickStateChanged(joy);
  }

  // vegui::ObjScene::IFileNotify and DataBlock::IFileNotify
  void onFileLoaded(const char *name) override { loadedFiles.push_back(name && *name ? str_copy(name) : nullptr); }

  // vegui::ObjScene::IUserEventNotify
  // True when the event was one of those the launcher routes, whatever its handler did.
  bool onGuiEvent(int ev, vegui::Object *obj, void *data, vegui::InitializerType init) override
  {
    return gui_routing::route(ev, obj, data, init);
  }
  void cloneObjectEventHandlers(vegui::Object *, vegui::Object *) override {}
  void onUserDataDelete(vegui::Object *obj) override
  {
    GuiUserData *rec = (GuiUserData *)obj->getUserData();
    if (!rec)
      return;
    // After the script machine is gone its values went with it; the handle must not be released into it.
    if (!SdoradivVM::_VM)
      ::new (&rec->value) SdoradivObject();
    delete rec;
  }

  // vegui::ObjScene::IErrorHandler
  void onMessage(const char *text, vegui::ObjScene::MessageType type) override
  {
    if (type == vegui::ObjScene::MSG_WARNING)
      logwarn("[GUI/W] %s", text);
    else if (type == vegui::ObjScene::MSG_ERROR)
      logerr("[GUI/E] %s", text);
    else if (type == vegui::ObjScene::MSG_FATAL)
      logerr("[GUI/F] %s", text);
  }

  // vegui::ObjScene::IInputCallback: input no object took is dropped
  void onMouseCallback(vegui::InputEvent, int, short, short, int) override {}
  void onKbdCallback(vegui::InputEvent, int, int, wchar_t) override {}
  void onJoystickCallback(IGenJoystick *, int joy_idx, int ev, int btn, const ButtonBits &buttons, bool gui) override
  {
    debug("[CALLBACK]: joystick: [%d] ev=%d | btn=%08X | btns=%08X %s", joy_idx, ev, btn, buttons.bits[0],
      gui ? "[default]" : "");
  }

  // own passes of the scene renderer
  virtual void render() {}
  virtual void renderTrans() { gui_internal::render(); }
  virtual void renderIslDecals() {}
  virtual void renderToShadowMap() {}
  virtual void renderWaterReflection() {}
  virtual void renderWaterRefraction() {}

private:
  Tab<char *> loadedFiles;
  char *sceneFile = nullptr;

  void clearLoadedFiles()
  {
    for (char *s : loadedFiles)
      str_free(s);
    loadedFiles.clear();
  }

  void mouseEvent(IGenPointing *mouse, vegui::InputEvent ev, int btn)
  {
    redraw::wanted = true;
    if (!control || gui::is_modal_window_active)
      return;
    const PointingRawState &st = mouse->getRawState();
    control->onMouseEvent(ev, btn, short(int(st.x)), short(int(st.y)), int(st.buttons));
  }

  void loadScene()
  {
    redraw::wanted = true;
    vegui::register_device_keyboard();
    vegui::register_device_mouse();
    vegui::register_device_joystick(true, nullptr);
    vegui::init_prop_names();
    vegui::init_scene_events();
    vegui::add_std_rendelem_creator_factory();
    vegui::register_all_std_behaviours();
    vegui::register_all_std_effects();

    destroy_scene();
    DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
    const DataBlock *guiSettings = settings ? settings->getBlockByName(settings->getNameId("gui-settings")) : nullptr;
    control = new vegui::ObjScene(guiSettings, 0x200000);
    control->mouseClickCanChangeFocus = false;
    control->errorHandler = this;
    clearLoadedFiles();

    FileManager *files = app::file_manager;
    MemGeneralLoadCB *src = files ? files->getFileHandle(sceneFile) : nullptr;
    if (!src)
    {
      debug("Error: GUI skin file not found: %s", sceneFile);
      app::return_code = 1;
      return;
    }
    const bool localized = app::properties && app::properties->localizationLoaded;
    InPlaceMemLoadCB *loc = localized ? localize_mem(src, false) : nullptr;
    IGenLoad *stream = loc ? (IGenLoad *)loc : (IGenLoad *)src;

    // a missing style sheet takes the path of one that does not load
    MemGeneralLoadCB *cssSrc = files->getFileHandle("css.css");
    TextBuf css;
    int cssSize = cssSrc ? cssSrc->size() : 0;
    css.text = (char *)tmpmem->alloc(size_t(cssSize + 1 < 64 ? 64 : cssSize + 1));
    if (cssSize > 0)
      memcpy(css.text, cssSrc->data(), size_t(cssSize));
    css.text[cssSize] = 0;
    if (!cssSrc || !control->loadCssText(css.text, this))
    {
      delete loc;
      debug("Error: failed to load CSS");
      app::return_code = 1;
      return;
    }

    DataBlock blk;
    bool parsed = blk.loadFromStream(*stream, nullptr, 128);
    delete loc;
    loc = nullptr;
    if (!parsed)
    {
      logerr("Error: failed to create datablock from GUI skin file");
      if (localized)
      {
        src->seekto(0);
        loc = localize_mem(src, true);
        blk.reset();
        parsed = loc && blk.loadFromStream(*loc, nullptr, 128);
        delete loc;
      }
      if (!parsed)
      {
        logerr("Error: failed to create datablock from GUI skin file, localization safe mode didn't help");
        app::return_code = 1;
        return;
      }
    }
    control->loadScene(blk, this, nullptr);
    control->cssLoaded();
    control->userEventNotify = this;
    control->inputCallback = this;
    control->applyCss(true);
    control->recalc();
  }
};

// The element of the id in the current scene, searched from its root.
vegui::Object *find(const char *id)
{
  if (!control || !control->root || !id)
    return nullptr;
  return control->findObject(id, nullptr, vegui::PROPID_ID);
}

void set_prop(vegui::Object *obj, int prop_id, const char *value)
{
  obj->props.setProp(prop_id, value);
  obj->finalProps.setProp(prop_id, value);
  obj->stProps.stFlags |= vegui::ObjStProps::BIT_OBJ_CHANGED;
}

SDInteger find_element(HSDORADIVVM v)
{
  const SDChar *id = nullptr;
  if (sd_gettop(v) < 2 || sd_gettype(v, 2) != OT_STRING || SD_FAILED(sd_getstring(v, 2, &id)))
    return sd_throwerror(v, "Incorrect function argument");
  push_vegui_object(v, gui::findElement(id));
  return 1;
}

void setFocusTo(const char *id)
{
  if (vegui::Object *obj = find(id))
    obj->scene->selectTrg(obj, true, true);
}
} // namespace

void gui_internal::render()
{
  StdGuiRender::reset_per_frame_dynamic_buffer_pos();
  bool started = false;
  if (!StdGuiRender::is_render_started())
  {
    StdGuiRender::start_render();
    started = true;
  }
  if (::control)
  {
    StdGuiRender::flush_data();
    ::control->render();
    StdGuiRender::flush_data();
  }
  IGenPointing *mouse = global_cls_drv_pnt ? global_cls_drv_pnt->getDevice(0) : nullptr;
  if (mouse && mouse->isPointerOverWindow() && ::control)
    ::control->renderCursor(int(mouse->getRawState().x), int(mouse->getRawState().y));
  StdGuiRender::set_font(0, 0, 0);
  StdGuiRender::set_color(E3DCOLOR(0xFF000000u));
  StdGuiRender::set_alpha_blend(1);
  StdGuiRender::flush_data();
  if (started)
    StdGuiRender::end_render();
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  if (int ms = settings ? settings->getInt("perFrameSleep", 0) : 0; ms > 0)
    sleep_msec(ms);
}

vegui::ObjScene *&gui_internal::control() { return ::control; }

unsigned gui_internal::frames_drawn() { return redraw::frames; }
bool gui_internal::frame_wanted() { return redraw::frame_wanted(); }
void gui_internal::request_redraw() { redraw::wanted = true; }

void gui_internal::select_viewer()
{
  guiViewer = new GuiViewer;
  vesta_select_game_scene(guiViewer, false);
}

namespace gui
{
void init()
{
  DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  int quads = settings ? settings->getInt("guiBufQuads", 8192) : 8192;
  debug("GUI buffers: %d quads", quads);
  StdGuiRender::init_dynamic_buffers(quads, 1024);
  startup_gui_base("rovuza/fonts.blk");
  startup_game(0x3fffffff);
  gui_cursor = create_gui_cursor_lite();
  vgs_draw_fps = false;
  // the objects draw through the GUI renderer and load their pictures through the picture manager
  vegui::set_gui_renderer(&redraw::frameRenderer);
  vegui::set_picture_loader(vegui::picture_manager_loader());

  register_vegui_script_classes();
  if (HSDORADIVVM v = SdoradivVM::_VM)
  {
    sd_pushroottable(v);
    sd_pushstring(v, "find_element", -1);
    sd_newclosure(v, find_element, 0);
    sd_setnativeclosurename(v, -1, "find_element");
    sd_newslot(v, -3, SDFalse);
    SdPlus::RegisterFunction(v, &setFocusTo, "set_focus_to");
    sd_pop(v, 1);
  }
  vgs_limit_fps = true;
  vwc_can_draw_next_frame = redraw::can_draw_next_frame;
  redraw::wanted = true;

  const char *pre = settings ? settings->getStr("preincludeCss", nullptr) : nullptr;
  if (pre != vegui::ObjScene::preIncludeCssFname)
  {
    // only a name stored here is ours to free; veGUI's own default is a literal
    if (vegui::ObjScene::preIncludeCssFname == preIncludeOwned)
      str_free(preIncludeOwned);
    preIncludeOwned = pre && *pre ? str_copy(pre) : nullptr;
    vegui::ObjScene::preIncludeCssFname = preIncludeOwned;
  }

  gui_internal::select_viewer();
}

void shutdown()
{
  debug("Gui shutdown started");
  if (vwc_can_draw_next_frame == redraw::can_draw_next_frame)
    vwc_can_draw_next_frame = nullptr;
  vesta_select_game_scene(nullptr, false);
  if (guiViewer)
  {
    delete guiViewer;
    guiViewer = nullptr;
  }
  destroy_scene();
  delete gui_cursor;
  gui_cursor = nullptr;
  vegui::set_picture_loader(nullptr);
  vegui::set_gui_renderer(nullptr);
  debug("Gui shutdown finished");
  PictureManager::release();
  dezo::shutdown_tex_pack2_data();
}

vegui::Object *findElement(const char *id) { return find(id); }

void setElementContent(const char *id, const char *content, int mode)
{
  vegui::Object *obj = find(id);
  if (!obj)
    return;
  debug("Setting element %s content: %s", id, content ? content : "");
  obj->setContentFromStringEx2(content, id, false, mode == 2, mode == 0, true);
}

void setElementProperty(const char *element_id, const char *property, const char *value)
{
  // Downloader threads hand their changes over as delayed actions; the scene belongs to the main thread.
  VES_ASSERT_RETURN(is_main_thread());
  if (!element_id || !*element_id || !property || !*property || !value)
  {
    debug("Gui: Warning: setElementProperty() empty params");
    return;
  }
  vegui::Object *obj = find(element_id);
  if (!obj)
    return;
  int id = vegui::get_prop_name_id(property);
  if (id < 0)
  {
    debug("Gui: Warning: element '%s' has no property named '%s'", element_id, property);
    return;
  }
  set_prop(obj, id, value);
  // a "display" change must be laid out, which the object's own mark alone does not ask for
  obj->scene->markChanged();
}

void assignNewsItemIds(const char *container_id)
{
  vegui::Object *box = find(container_id);
  if (!box)
  {
    debug("Warning: cannot find news container by id \"%s\"", container_id ? container_id : "");
    return;
  }
  for (int j = 1; j < int(box->children.size()); j++)
  {
    char name[32];
    snprintf(name, sizeof(name), "news_item_%d", j);
    vegui::Object *item = find(name);
    if (!item)
      continue;
    char link[32];
    snprintf(link, sizeof(link), "news_link_%d", j);
    for (vegui::Object *c : item->children)
      if (c->finalProps.getProp(vegui::get_prop_name_id("link")))
      {
        set_prop(c, vegui::PROPID_ID, link);
        control->markChanged();
      }
  }
}
} // namespace gui
