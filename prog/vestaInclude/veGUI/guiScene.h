#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/genSlice.h>
#include <baseUtil/vestaSafeArg.h>
#include <veGUI/behaviour.h>
#include <osApiWrappers/critSec.h>
#include <math/ipoint2.h>
#include <stdint.h>

class DataBlock;
class ThreadSafeMsgIo;

namespace vegui
{
class Object;
class IBehaviour;
class StringHashTable;
class CssEntry;
class Calculator;
class ObjDynProps;
struct CssConst;
class ToolTip;
class EffectsMgr;
class GamepadCursorController;
class ObjScene;

// Kinds of queued input, also handed to the host's input callback.
enum InputEvent
{
  IEV_MOUSE_MOVE = 0,
  IEV_MOUSE_DOWN = 1,
  IEV_MOUSE_UP = 2,
  IEV_MOUSE_WHEEL = 3,
  IEV_KBD_DOWN = 4,
  IEV_KBD_UP = 5,
  IEV_MOUSE_DBL_UP = 6,
  IEV_MOUSE_DBL_DOWN = 7,
  IEV_JOY_UP = 8,
  IEV_JOY_DOWN = 9,
  IEV_GUI_JOY_UP = 10,
  IEV_GUI_JOY_DOWN = 11,
  IEV_GESTURE_A = 12,
  IEV_GESTURE_B = 13,
};

// A behaviour waiting to be attached to an object.
struct ObjBehaviourPair
{
  Object *obj;
  IBehaviour *bhv;
  uint8_t attempts; // attempts that asked to be retried, saturating at 255
};

// Free-floating objects (drop-down lists, popups) kept outside the tree; a null entry is a free slot.
class ObjectPool
{
public:
  explicit ObjectPool(ObjScene &s);
  ~ObjectPool();
  ObjectPool(const ObjectPool &) = delete;
  ObjectPool &operator=(const ObjectPool &) = delete;

  void addEntity(Object *e);
  void delEntity(Object *e);
  // Destroys the objects given up since the last call.
  void act();
  // Detaches and destroys every entity.
  void reset();
  void clearDevices();
  void resetHotkeys();

  ObjScene &scene;
  Tab<Object *> entities;
  Tab<Object *> pendingDeletes;
  Tab<int32_t> freeSlots;
};

struct KeyRepeater;
class MousePointer;
struct AccessKey;

// A GUI scene: owns its object tree, its object pool, its style sheet and its string pool.
class ObjScene
{
public:
  // The one gamepad cursor controller of the process, made on first use.
  static GamepadCursorController *getGamepadCursorController();

  enum MessageType
  {
    MSG_INFO = 0,
    MSG_WARNING = 1,
    MSG_ERROR = 2,
    MSG_FATAL = 3,
  };

  class IUserEventNotify
  {
  public:
    // True when the event was taken; senders that act on the answer (the edit field's wraps) treat false as
    // refused, the others ignore it.
    virtual bool onGuiEvent(int ev, Object *obj, void *data, InitializerType init) = 0;
    virtual void onAttachBehaviour(Object *, IBehaviour *) {}
    virtual void cloneObjectEventHandlers(Object * /*dst*/, Object * /*src*/) {}
    virtual void onUserDataDelete(Object *obj) = 0;

  protected:
    ~IUserEventNotify() = default;
  };

  struct PendingMouseMove
  {
    bool pending = false;
    int16_t x = 0, y = 0;
    int32_t btns = 0;
    // Queues the move when one is pending; a move that does not fit is dropped.
    void flush(ThreadSafeMsgIo *pipe);
  };

  class IErrorHandler
  {
  public:
    virtual void onMessage(const char *text, MessageType type) = 0;

  protected:
    ~IErrorHandler() = default;
  };

  // Receiver of the input that no object consumed.
  class IInputCallback
  {
  public:
    virtual void onMouseCallback(InputEvent ev, int btn, short x, short y, int btns) = 0;
    virtual void onKbdCallback(InputEvent ev, int key, int shifts, wchar_t ch) = 0;
    virtual void onJoystickCallback(HumanInput::IGenJoystick *joy, int joy_idx, int ev, int btn,
      const HumanInput::ButtonBits &buttons, bool gui) = 0;
    virtual void onGestureCallback(InputEvent, int /*value*/) {}

  protected:
    ~IInputCallback() = default;
  };

  // Told of every file that scene or style loading reads.
  class IFileNotify
  {
  public:
    virtual void onFileLoaded(const char *fname) = 0;

  protected:
    ~IFileNotify() = default;
  };

  class ICustomObjectRemover
  {
  public:
    virtual void deleteObjectsFromScene(const Tab<Object *> &objs) = 0;

  protected:
    ~ICustomObjectRemover() = default;
  };

  struct TimerEntry
  {
    Object *obj;
    IBehaviour *bhv;
    intptr_t data;
  };

  // One tag of the rule index: key is the tag's pool offset.
  struct CssByTag
  {
    int32_t key;
    uint16_t start;
    uint16_t count;
  };

  typedef float ViewTm[2][3];
  typedef vegui::ObjBehaviourPair ObjBehaviourPair;

  // Scene operations that the object code calls and that this build only records; the scene parts that own
  // them replace the recording.
  enum SliceOp
  {
    SLICE_RUN_BEH_ATTACH,        // obj, bhv
    SLICE_CHILD_PREPARE_FOR_DEL, // obj, a = recursive
    SLICE_SET_ENABLE,            // obj, a = enable, b = the second flag
    SLICE_SET_ENABLE_CHILD,      // obj, a = enable
    SLICE_SELECT_TRG,            // obj (may be null), a, b = the two flags
    SLICE_REG_EFFECT_OBJ,        // obj, a = retry
    SLICE_RESET_EFFECT,          // obj, a = mode
    SLICE_HIDE_TOOLTIP_FOR_OBJ,  // obj
  };
  class ISliceRecorder
  {
  public:
    virtual void onSliceOp(SliceOp op, Object *obj, const void *bhv, int a, int b) = 0;

  protected:
    ~ISliceRecorder() = default;
  };

  // settings is the "gui-settings" block (may be null).
  ObjScene(const DataBlock *settings, int str_table_size);
  ~ObjScene();
  ObjScene(const ObjScene &) = delete;
  ObjScene &operator=(const ObjScene &) = delete;

  // A fresh root "root" with a plain element over the root rectangle; drops the tree, tooltip and effects.
  void createEmptyScene();

  void errorMessageV(MessageType type, const char *fmt, const VestaSafeArg *args, int n);
  void errorMessage(MessageType type, const char *text);
  template <class... A>
  void errorMessageF(MessageType type, const char *fmt, const A &...a)
  {
    vesta_with_safe_args([&](const VestaSafeArg *args, int n) { errorMessageV(type, fmt, args, n); }, a...);
  }

  // Marks the scene for a style, layout and render update before the next draw.
  void markChanged()
  {
    if (!isChanged)
      onFirstMarkChanged();
    isChanged = true;
  }
  void onFirstMarkChanged();
  // True when an animated element that the last render drew would show another frame now. The scene is not
  // marked changed for that: a new frame needs no style or layout pass, only a draw.
  bool animFrameMoved() const;
  // The render in progress notes each animated element it draws with the frame shown; the element's
  // destructor takes it out. The scene knows the element only as a key, the element's own slot naming the
  // scene it is listed in, and a function reading its frame now: the scene's code must not link in the
  // render elements.
  void noteAnimDrawn(const void *elem, ObjScene **drawn_in, int frame, int (*frame_now)(const void *));
  void forgetAnim(const void *elem);
  // The scene whose render() or renderCursor() runs now; null outside them.
  static ObjScene *rendering;
  // The capture asked for during a pass of behaviour calls takes effect.
  void takeMouseCapture() { mouseCaptureObj = mouseCaptureReq; }

  void hide();
  IPoint2 getRootSize() const;
  IPoint2 getRootPos() const;
  static void setUseGamepadCursorControl(bool on);
  static void setPatternSizeMul(float mul);
  void clearDevices();
  void resetHotkeys();

  // Builds the alternatives of entry from a bare selector; messages go to the scene.
  void parseCssCond(const char *selector, CssEntry &entry);

  // Rebuilds the string pool, re-interning the strings of every holder; a > 0 grows it.
  void regatherStrTable(int a);

  // Maps a screen point through the inverse of view transform tm_idx (computed on first use).
  // False for an index outside the pushed transforms (x, y untouched).
  bool convertToLocal(int tm_idx, int &x, int &y);
  int pushViewTm(const ViewTm &tm);
  // Pushes the GUI renderer's current view transform and makes it current; the new entry count.
  int pushViewTm();
  void clearViewTms();

  // Loading (scene files and blocks, style files, CSS text, constant blocks).
  bool loadScene(const char *file_name, IFileNotify *notify);
  bool loadScene(const DataBlock &blk, IFileNotify *notify, const char *folder);
  bool loadCss(const char *file_name, IFileNotify *notify);
  bool loadCssText(const char *text, IFileNotify *notify);
  void loadConstants(const DataBlock *blk);
  void applyCssChanges();
  static const char *preIncludeCssFname, *postIncludeCssFname, *preIncludeCssString, *postIncludeCssString;

  // Style sheet.
  void cssLoaded();
  void buildCssByTag();
  GenSlice<CssEntry *const> getCss(int tag_key) const;
  void applyCss(bool reset);
  void loadCssStyle(Object *obj);
  const char *getConstantValue(const char *name) const;
  void replConstInProps(ObjDynProps &props);
  void replConstInObj(Object *obj);
  void searchObjectsCss(const char *selector, Tab<Object *> &found, Object *start);

  // Tree operations.
  Object *createObject(Object *parent, int line_n, int col_n);
  void addObject(Object *parent, Object *obj, int index);
  void insObject(Object *parent, Object *obj, Object *after);
  bool moveObjectTo(Object *obj, Object *new_parent, int index);
  void addNewLine(Object *obj, int line_n);
  Object *cloneObject(Object *src, Object *new_parent, unsigned what);
  bool delObject(Object *parent, int index);
  bool delObject(Object *parent, Object *obj, bool direct);
  bool delObjectChilds(Object *obj);
  bool delObjectDelayed(Object *obj);

  Object *loadModal(DataBlock &blk, const char *block_name, Object *insert_in);
  void doModal(Object *obj, Object *focus_to);
  void delModal(Object *obj);

  int runBehAttach(Tab<ObjBehaviourPair> &list, bool &attached);
  int runBehAttach(Tab<ObjBehaviourPair> &list)
  {
    bool a = false;
    return runBehAttach(list, a);
  }
  void clrAttachBehObj(Object *obj);
  void reportBehaviourAttachError(const Tab<ObjBehaviourPair> &list, int i);
  void resetBehaviours(Object *obj);

  void removeObjDependences(Object *obj, bool unregister_effect);
  void childPrepareForDel(Object *obj, bool unregister_effect);
  void removeBehaviourDependences(IBehaviour *bhv);
  void removeObjBehaviourDependences(Object *obj, IBehaviour *bhv);

  bool regEffectObj(Object *obj, bool reset);
  void delEffectObj(int index);
  void removeEffectDependences(Object *obj, bool unregister);
  void resetEffect(Object *obj, int mode);
  void stopEffect(Object *obj);
  void pauseEffect(Object *obj, bool pause);

  Object *findObject(const char *id, Object *start_from_obj, int prop_id);
  void searchObjects(const char *prop_name, Tab<Object *> &out, Object *start);
  bool isObjExist(Object *obj, Object *start);
  Object *findObjByUid(unsigned uid, Object *start);
  int getObjInd(Object *parent, Object *obj);
  int getChildrenCount(Object *obj);
  Object *getChild(Object *obj, int index);
  Object *getClonedObject(Object *obj, int index);

  void hideTooltipForObj(Object *obj);
  void updateTooltipForObj(Object *obj);
  void removeTooltip();
  void hidePopupForObj(Object *obj, InitializerType init, bool all);
  void setDragElem(Object *obj);

  // Recorded until the focus and enabling part replaces them; setEnable keeps OBJFLAG_DISABLED in step and
  // selectTrg makes the object focusedObj.
  void setEnable(Object *obj, bool enable, bool b);
  void setEnableChild(Object *obj, bool enable);
  void selectTrg(Object *obj, bool a, bool b);
  void addRendObj(Object *obj);

  // Guards the list of scenes, the hot-key groups, the name tables and the live-object table.
  static WinCritSec critSec;
  static bool defaultMouseClickCanChangeFocus, defaultIsObjectsInputTransparent;
  static bool useGamepadCursorControl, useRightStickForScroll, isShortcutOnHover;
  // Off unless the host sets it: marking an object fully changed also updates its render element.
  static bool updateRendElemOnMarkFullChanged;
  // Settings of the gamepad cursor.
  struct Config
  {
    float gamepadCursorNonLin = 2.5f;
    float gamepadCursorDeadZone = 0.15f;
    float gamepadCursorSpeed = 1.0f;
    float gamepadCursorHoverMaxTime = 1.0f; // seconds
    float gamepadCursorHoverMinMul = 0.15f;
    float gamepadCursorHoverMaxMul = 0.8f;
    int gamepadCursorAxisH = 0;
    int gamepadCursorAxisV = 1;
    int gamepadCursorAxisH2 = 2;
    int gamepadCursorAxisV2 = 3;
  };
  static Config config;

  ICustomObjectRemover *customObjectRemover = nullptr;
  KeyRepeater *keyRepeater = nullptr;
  ObjectPool objectPool;
  EffectsMgr *effectsMgr = nullptr;
  Tab<ObjBehaviourPair> pendingAttaches;
  Tab<TimerEntry> timers;
  Tab<Object *> effectObj;
  // Style rules in sheet order, and the named constants; the scene owns both.
  Tab<CssEntry *> cssRules;
  Tab<CssConst> cssConsts;
  // The rules rearranged by tag (generic ones first), not owned.
  Tab<CssEntry *> cssRulesByTag;
  Tab<CssByTag> cssTags;
  int32_t cssGenericCount = 0;
  Tab<Object *> renderPopups;
  // Objects drawn in the current frame, in drawing order.
  Tab<Object *> rendObjs;
  struct DrawnAnim
  {
    const void *elem;
    ObjScene **drawnIn;
    int frame;
    int (*frameNow)(const void *);
  };
  // The animated elements of the last render, each once.
  Tab<DrawnAnim> drawnAnims;
  Tab<Object *> delayedDelete;
  Object *root = nullptr;
  ToolTip *tooltip = nullptr;
  bool tooltipHovered = false;
  IUserEventNotify *userEventNotify = nullptr;
  IErrorHandler *errorHandler = nullptr;
  IInputCallback *inputCallback = nullptr;
  // Evaluates the size and position expressions of the scene's objects.
  Calculator *calc = nullptr;
  Object *dragElem = nullptr;
  int32_t dragElemUid = -1;
  Object *dragAuxObj = nullptr;
  int16_t dragAuxPos[2] = {0, 0};
  int16_t dragStartLen = 5;
  Object *focusedObj = nullptr;
  Object *mouseCaptureObj = nullptr;
  Object *mouseCaptureReq = nullptr;
  int32_t nextDetachedJobId = 1, lastDetachedJobId = 0;
  Tab<Object *> hoveredObjs;
  Tab<Object *> windowObjs;
  ThreadSafeMsgIo *msg_line = nullptr;
  int16_t lastMousePos[2] = {0, 0};
  // Scene flags.
  bool isChanged = false;
  bool updatesEnabled = true;
  // The mouse must be dispatched again at its last position.
  bool needMouseUpdate = false;
  bool isVisible = true;
  bool inAct = false;
  int16_t touchMargin = 0;
  int32_t asyncJobMgrId = -1;
  int32_t inputBlockCount = 0;
  int32_t lastClickTime = 0;
  int32_t lastClickBtn = -1;
  bool dblClickPending = false;
  int8_t modalDepth = 0;
  Tab<int32_t> modalSelSaver;
  uint16_t dblClickTime = 250;
  void *owner = nullptr;
  Tab<Object *> loadingObjs;
  StringHashTable *strTable = nullptr;
  int32_t strTableSize = 0;
  int32_t maxStrTableUsed = 0;
  int32_t maxUsefulStrTableUsed = 0;
  Tab<ViewTm> viewTms;
  Tab<ViewTm> invViewTms;
  Tab<uint8_t> invViewTmValid;
  int32_t curViewTmIdx = -1;
  bool focusChangedInPass = false;
  bool inSecondRecalc = false;
  int32_t recalcStreak = 0;
  // The root rectangle; objects with position root are placed from rootPos.
  IPoint2 rootPos = IPoint2(0, 0);
  IPoint2 rootSize = IPoint2(0, 0);
  bool mouseClickCanChangeFocus = false;
  bool isObjectsInputTransparent = true;

  IPoint2 lastCursorPos = IPoint2(0, 0);
  ISliceRecorder *sliceRecorder = nullptr;
  IPoint2 getLastCursorPos() const { return lastCursorPos; }

  // Input queue and frame pass.
  void onMouseEvent(InputEvent ev, int btn, short x, short y, int btns);
  void onKbdEvent(InputEvent ev, int key, int shifts, wchar_t ch);
  void onJoystickBtnEvent(HumanInput::IGenJoystick *joy, InputEvent ev, int btn, int joy_num,
    const HumanInput::ButtonBits &buttons);
  void onGestureEvent(InputEvent ev, int value);
  void clearMsgLine();
  void act(float dt);
  void beforeRender();
  void recalc();
  void render();
  void renderCursor(const IPoint2 &pos);
  void renderCursor(int x, int y) { renderCursor(IPoint2(x, y)); }
  bool setKeyRepeatFreq(short f);
  bool setKeyRepeatDelay(short ms);
  bool setKeyAcceleratorRepeatDelay(short ms);
  bool setKeyAcceleratorBuildUpTime(short ms);
  bool setKeyAcceleratorRepeatFinalFreq(short f);
  void sleepKeyRepeat(bool sleep);
  bool loadCursorData(const DataBlock *blk);
  bool setCursorSizeMul(float mul);
  bool setCursor(const char *name, bool force);
  bool setCursor(int index, bool force);
  void showCursor(bool show);
  bool isShowCursor() const;
  IPoint2 getLastCursorPosRC() const { return lastCursorPosRel; }

  // Mouse dispatch.
  bool mouseEventStart(short x, short y, int ev_mask, int btn, int btns, bool up);
  int eventMouseEx(short x, short y, int ev_mask, int btn_bit, int btns, bool up, char &out);
  int eventMouseEx(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *except);
  int eventMouse(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *obj, char &out);
  int eventMouseObj(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *obj, char &out);
  int findInputBehObj(Object *obj, int ev_mask, bool hit, int btn_bit, int btns, bool up, char &out, short x,
    short y);
  bool mouseWheelStart(short x, short y, int btns, bool up);
  int mouseWheelEvent(Object *obj, short x, short y, bool up, int btns);
  int mouseWheelEventSendTo(Object *obj, short x, short y, bool up, int btns) { return mouseWheelEvent(obj, x, y, up, btns); }
  static bool isObjHovered(const Object *obj);
  static bool isObjMouseOver(const Object *obj);
  void updateObjectsUnderWindowState();
  void clearUnderWindowBit(const Object *obj);
  void clearAllUnderWindowFlag();
  static bool isObjInputTransparent(const Object *obj);
  static bool isObjEventTransparent(const Object *obj);
  bool pointInScene(short x, short y, Object *obj = nullptr);
  Object *getObjUnderPos(int x, int y);

  // Keys, joystick buttons, gestures, shortcuts, access keys and focus.
  bool kbdEventStart(int ev_mask, int key);
  int kbdEvent(int ev_mask, int key, Object *obj, bool b = false);
  bool joystickEventStart(HumanInput::IGenJoystick *joy, int joy_num, int btn, bool up,
    const HumanInput::ButtonBits &buttons);
  int joystickEvent(HumanInput::IGenJoystick *joy, int btn, bool up, const HumanInput::ButtonBits &buttons, Object *obj);
  bool gestureEventStart(int ev_mask, int value);
  int gestureEvent(Object *obj, int ev_mask, int value);
  bool sendShortcutToBhv(Object *obj, int index, bool pressed, int *res);
  bool sendAccessKeyToBhvUp(Object *obj, int index, bool released, int *res);
  bool sendAccessKeyToBhvDown(Object *obj, int index, bool released, int *res);
  bool sendAccessKeyToBhv(Object *from, Object *start, int index, bool released, int *res);
  Object *getObjectForAction();
  void unselectTrg(Object *obj);
  void notifyBhvOnFocus(Object *obj, bool lost);
  void selectNextTrg(bool backward);
  int selectNextTrgWithShortcut(bool backward);
  Object *findNextElem(bool backward, Object *obj, bool no_descend);
  void bringWindow(Object *obj);
  bool isObjShortcutOnHover(Object *obj);
  Object *getHoveredObjectForSelect();

  PendingMouseMove pendingMove;
  MousePointer *mousePointer = nullptr;
  IPoint2 lastCursorPosRel = IPoint2(0, 0);
  float gameTimeSumLocal = 0;
  Tab<AccessKey> shortcuts;
  Tab<AccessKey> accessKeys;

  // Detached content: loaded and laid out apart from the live tree. An async request gets a job id (from 1)
  // and runs at the start of the next act, in queue order, setting lastDetachedJobId; work done at once
  // answers -1 and sets lastDetachedJobId to 0.
  void markObjectDetached(Object *obj, bool detached);
  int loadSceneDetached(Object *obj, const DataBlock &blk, bool async);
  int applyPendingChangesForDetached(Object *obj, bool async);
  void blockSceneInput(const char *cursor_name);
  void unblockSceneInput();
  void runDetachedJobs();
  void dropDetachedJobs();
  struct DetachedJob;
  Tab<DetachedJob *> detachedJobs;

  // Hot-key strings: a text gives a group of key ids in the scene's table (-1 when it names no key).
  int regShortcut(const char *text);
  int regAccesskey(const char *text);
  bool isShortcutInGroup(int group_id, int key_id);
  bool isAccesskeyInGroup(int group_id, int key_id);
  // The group's last member; -1 for group -1.
  int getOneShortcutInGroup(int group_id);
  int getOneAccesskeyInGroup(int group_id);
  // Queues the button changes of a joystick of the GUI joystick input; false when joy is not one of them.
  bool onJoystickStateChanged(HumanInput::IGenJoystick *joy);

private:
  void forgetDrawnAnims();
  // Re-keys the tag index from offsets into old_pool (the block the keys were made against); false when the
  // new pool has no room.
  bool rekeyCssTags(const char *old_pool);
};

// The live scenes, oldest first; guarded by ObjScene::critSec.
const Tab<ObjScene *> &get_scenes();
// Destroys every scene, newest first, and frees the process-wide tables.
void shutdown();
void reset_hotkeys();
void clear_devices();
void remove_behaviour_dependences(IBehaviour *bhv);
extern float patternSizeMul;
// Time spent in style and layout passes, in microseconds.
struct PerfCounters
{
  int64_t cssTimeUs = 0;
  int32_t cssCount = 0;
  int64_t layoutTimeUs = 0;
  int32_t layoutCount = 0;
};
extern PerfCounters perf_counters;
} // namespace vegui
