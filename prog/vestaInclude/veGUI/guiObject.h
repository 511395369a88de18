#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/genSlice.h>
#include <veGUI/guiProps.h>
#include <math/ipoint2.h>
#include <math/point2.h>
#include <stdint.h>

class DataBlock;

namespace vegui
{
class ObjScene;
class IEventHandler;
class IBehaviour;
class IRenderElem;
class Object;
class CssEntry;
struct GuiUserData;
struct ObjBehaviourPair;
enum InitializerType : int;
enum BhvNotifys : int;

// State bits of Object::stProps.stFlags.
enum : uint32_t
{
  OBJFLAG_POPUP = 0x1,
  OBJFLAG_TABLE = 0x2,
  OBJFLAG_HIDE = 0x4,
  OBJFLAG_NONE = 0x8,
  OBJFLAG_FOCUSED = 0x10,
  OBJFLAG_TABSTOP = 0x20,
  OBJFLAG_SELECT_BORDER = 0x40,
  OBJFLAG_DISABLED = 0x80,
  OBJFLAG_EFFECT_PAUSED = 0x100,
  OBJFLAG_EFFECT_RUNNING = 0x200,
  OBJFLAG_EFFECT_FIRST_ACT = 0x800,
  OBJFLAG_EFFECT_RETRY = 0x1000,
  OBJFLAG_EFFECT_ACTIVE = 0x2000,
  OBJFLAG_CSS_LOCKED = 0x4000,
  OBJFLAG_INPUT_TRANSPARENT = 0x8000,
  OBJFLAG_NEED_RENDELEM = 0x10000,
  OBJFLAG_TOOLTIP_STAGE = 0x20000,
  OBJFLAG_TRANSITION = 0x40000,
  OBJFLAG_TOOLTIP_OBJ = 0x80000,
  OBJFLAG_NO_RENDLIST = 0x200000,
  OBJFLAG_PARENT_DISABLED = 0x400000,
  OBJFLAG_CSS_PASS = 0x1000000,
  OBJFLAG_DETACHED_DEPS = 0x2000000,
  OBJFLAG_SPRING_W = 0x4000000,
  OBJFLAG_SPRING_H = 0x8000000,
  OBJFLAG_POOL_ENTITY = 0x10000000,
  OBJFLAG_APP_WINDOW = 0x20000000,
  OBJFLAG_EVENT_TRANSPARENT = 0x40000000,
};
// State bits of Object::stProps.stFlags2.
enum : uint32_t
{
  OBJFLAG2_MOUSE_OVER = 0x40000,
  OBJFLAG2_UNDER_WINDOW = 0x80000,
  OBJFLAG2_PRESSED = 0x40000000,
  OBJFLAG2_HOVERED = 0x80000000,
};

// Drawing passes of a frame.
enum PopupRenderStage
{
  RENDER_STAGE_NORMAL = 0,
  RENDER_STAGE_POPUP = 1,
  RENDER_STAGE_TOOLTIP = 2,
};

// Where autoSendEvent sends; 0 takes the mode from the object's "notify".
enum SendEventOptions
{
  SEND_EVENT_AUTO = 0,
  SEND_EVENT_TO_PARENT = 1,
  SEND_EVENT_TO_USER = 2,
  SEND_EVENT_TO_SELF = 4,
};

enum
{
  GUI_CMD_FULL_CHANGE_QUERY = 19, // data: bool, in and out
  GUI_CMD_MODAL_DISABLE = 20,     // data: int, 1 after an increment of the modal counter, 0 after a decrement
  GUI_CMD_POINT_IN_OBJ = 0x40000000, // data: int32 x, y
};

// Script handle of an object; outlives it (obj is cleared when the object goes).
class ProxyObject
{
public:
  Object *obj = nullptr;
  int32_t refCount = 0;

  // Release hook of the script side.
  static void onRelease(void *ptr, long size);
};

// One finished line of a size pass: spring objects collected up to its end, its length along the flow and
// its thickness across it. Lengths are 32-bit: long lists at high resolutions pass 32767 pixels.
struct FlowLine
{
  int32_t springCount;
  int32_t length;
  int32_t thickness;
};

class Object
{
public:
  static constexpr uint32_t WATERMARK = 0x49554756u; // "VGUI"

  Object(ObjScene &scene, Object *parent, int line_n, int col_n);
  ~Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // Stops the program when this object has been destroyed or was never made.
  void validate() const;
  // Alive and carrying its watermark; a destroyed object is recognised without reading its memory.
  bool isValid() const { return isLiveObject(this) && debug_watermark == WATERMARK; }
  // Whether obj is a live object; never reads the memory of a destroyed one.
  static bool isLiveObject(const Object *obj);
  ProxyObject *proxy();
  void setUserData(void *data);
  void *getUserData() const { return userData; }

  void pushProps();
  void popProps();
  void copyPropsToFinal();
  static void clearAllPropsPtr(ObjStProps *st);
  bool regatherStrTable();

  void updateBhvCommonMask();
  void updateData();

  Object *findObject(const char *name, int prop_id, bool recursive);
  bool isObjExist(Object *o);
  Object *findObjByUid(unsigned uid);

  // Scene-file loading: parameters become own properties, sub-blocks children (tag = block name).
  void loadBlk(const DataBlock &blk, const char *tag);
  void loadBlk(const DataBlock &blk, const char *tag, const int special_ids[4]);
  void setParams(const char *text);
  void setParamsByArgs(int count, ...);
  void loadHtmlText(const char *html, const char *tag);
  void setContentEx2(const DataBlock &blk, const char *tag, bool replace_props, bool delete_old, bool insert_at_start);
  void setContentFromStringEx2(const char *text, const char *tag, bool replace_props, bool delete_old,
    bool insert_at_start, bool is_blk);
  void bringToTop();
  void swapObject(Object *other);
  Object *getObjUnderPos(short x, short y);

  bool hitTest(int x, int y);
  bool touchIncHitTest(int x, int y);
  bool pointInObj(short x, short y, bool skip_own);
  IPoint2 getScreenPos() const;
  Point2 getCenterCoord() const;
  bool isInteractive() const;
  bool isUnderWindow() const { return (stProps.stFlags2 & OBJFLAG2_UNDER_WINDOW) != 0; }

  void markFullChanged();
  void markHiddenObjChanged();

  // Layout: the size pass runs bottom-up and returns the box size (margins included); the position pass runs
  // top-down. margin_x/y are the parts of the leading margins left after collapsing (-1: the whole margin).
  IPoint2 recalcSize(bool force);
  IPoint2 recalcPos(const IPoint2 &origin, int margin_x, int margin_y, bool force);
  IPoint2 calcObjPos(bool force, const IPoint2 *origin);
  IPoint2 calcObjSize();
  IPoint2 recalcChildSizeRelative();
  void recalcChildSizeAbsolute();
  int calcIntervalsSize();
  IPoint2 calcSpringObjH(int used);
  IPoint2 calcSpringObjV(int used);
  void recalcChildPos(const IPoint2 &origin);
  void recalcChildFlowAlign(bool vertical, IEventHandler *filter);
  void offsetFlowPos(const IPoint2 &delta);
  void moveChildsPos(const IPoint2 &delta);

  // Tables: rows ("tr") of cells ("td", "th") laid out on a grid.
  IPoint2 recalcTableSize();
  void recalcTablePos(const IPoint2 &origin);

  // Rounded value of a final expression property for this object; false when absent.
  bool evalProp(int prop_id, int &value);
  // Sends a layout event to the behaviours whose mask has its bit.
  void sendLayoutEvent(int code);
  // The behaviour that decides which children take part in layout, or null.
  IBehaviour *layoutChildFilter() const;

  // Style: the rules of the scene, then the inline style, into finalProps and the state derived from them,
  // over the subtree; the new behaviours are attached at the end.
  void applyCss(bool reset, bool force);
  void applyCss(GenSlice<CssEntry *const> rules, Tab<ObjBehaviourPair> &pending, bool reset, bool parent_hidden,
    bool force);
  // Parses an own "style" text into styleProps and drops it from props.
  void loadCssStyle();
  // False when a rule of the subtree compares a value that differs from the object's only by case.
  bool testCssCaseSensitivity();
  // The nearest ancestor that meets the selector, or null.
  Object *searchNearestParentCss(const char *selector);

  // Drawing.
  void render(Tab<Object *> &popups, PopupRenderStage stage);
  void renderObjOffset(int stage, int dx, int dy, bool flag);
  void renderCreate();

  // Events to the behaviours, the ancestors and the host.
  void sendNotify(BhvNotifys n, InitializerType init);
  bool sendEvent(Object *target, int ev, InitializerType init, void *data);
  bool autoSendEvent(int ev, InitializerType init, void *data, Object *from, Object *sender, int opt, int user_ev);
  void clearDevices();
  void resetHotkeys();

  // Modal state: a modal object leaves everything around it inert.
  void incModalDisable();
  void decModalDisable();
  void doModal();
  void delModal();

  uint32_t bhvCommonMask = 0;
  ObjScene *scene = nullptr;
  Object *parent = nullptr;
  int16_t modalCounter = 0;
  uint32_t uid = 0;
  Tab<Object *> children;
  Tab<Object *> springObjs;
  Tab<FlowLine> flowLines;
  ObjDynProps styleProps;
  void *userData = nullptr;
  ProxyObject *scriptProxy = nullptr;
  ObjDynProps props;
  ObjDynProps finalProps;
  ObjStProps stProps;
  uint32_t debug_watermark = WATERMARK;
  IRenderElem *rendElem = nullptr;
  IRenderElem *prevRendElem = nullptr;
  Tab<IBehaviour *> behaviours;
  int16_t lineN = -1, colN = -1;
  int16_t childLineBase = -1, childColBase = -1;
  float rotCentreX = 0, rotCentreY = 0, rotAngle = 0;
  int32_t rotRef = -2;
  int32_t viewTmIdx = -1;

  // Process-wide uid counter; the first object gets 1.
  static int32_t objectIdCounter;

private:
  void dropBehaviours();
  bool cmdAllBhv(int cmd);
};
} // namespace vegui
