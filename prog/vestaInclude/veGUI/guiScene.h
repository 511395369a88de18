#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/genSlice.h>
#include <baseUtil/vestaSafeArg.h>
#include <veGUI/behaviour.h>
#include <osApiWrappers/critSec.h>
#include <math/ipoint2.h>
#include <stdint.h>

class DataBlock;

namespace vegui
{
class Object;
class IBehaviour;
class StringHashTable;
class CssEntry;
class Calculator;

// A behaviour waiting to be attached to an object.
struct ObjBehaviourPair
{
  Object *obj;
  IBehaviour *bhv;
  uint8_t attempts; // attempts that asked to be retried, saturating at 255
};

// A GUI scene: owns its object tree, its object pool and its string pool.
class ObjScene
{
public:
  enum MessageType
  {
    MSG_INFO = 0,
    MSG_WARNING = 1,
    MSG_ERROR = 2,
    MSG_FATAL = 3,
  };

  class IErrorHandler
  {
  public:
    virtual void onMessage(const char *text, MessageType type) = 0;

  protected:
    ~IErrorHandler() = default;
  };

  // Receiver of the host's GUI events.
  class IUserEventNotify
  {
  public:
    virtual void onGuiEvent(int ev, Object *obj, void *data, InitializerType init) = 0;
    virtual void onUserDataDelete(Object *obj) = 0;

  protected:
    ~IUserEventNotify() = default;
  };

  // Told of every file that scene or style loading reads.
  class IFileNotify
  {
  public:
    virtual void onFileLoaded(const char *fname) = 0;

  protected:
    ~IFileNotify() = default;
  };

  struct TimerEntry
  {
    Object *obj;
    IBehaviour *bhv;
    int data;
  };

  typedef float ViewTm[2][3];
  typedef vegui::ObjBehaviourPair ObjBehaviourPair;

  // Scene operations that the object code calls and that this build only records (with the least state
  // they need); the scene parts that own them replace the recording.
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

  // The settings block is read by the scene parts that need it; none does yet.
  ObjScene(const DataBlock *settings, int str_table_size);
  ~ObjScene();
  ObjScene(const ObjScene &) = delete;
  ObjScene &operator=(const ObjScene &) = delete;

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

  // Builds the alternatives of entry from a bare selector; messages go to the scene.
  void parseCssCond(const char *selector, CssEntry &entry);

  // Rebuilds the string pool, re-interning the strings of every holder; a > 0 grows it.
  void regatherStrTable(int a);

  // Maps a screen point through the inverse of view transform tm_idx (computed on first use).
  void convertToLocal(int tm_idx, int &x, int &y);
  int pushViewTm(const ViewTm &tm);
  // Pushes the GUI renderer's current view transform and makes it current; the new entry count.
  int pushViewTm();
  void clearViewTms();

  // What a removed object leaves behind elsewhere in the scene; nothing is kept yet in this build.
  void removeObjDependences(Object *, bool /*recursive*/) {}
  void childPrepareForDel(Object *obj, bool recursive);
  void removeEffectDependences(Object *, bool /*recursive*/) {}

  // The rules style application tests for an object whose tag has the pool id tag_key. Without a tag
  // index (this build) every rule.
  GenSlice<CssEntry *const> getCss(int tag_key) const;
  // Attaches the collected behaviours (onAttach of each, in order).
  void runBehAttach(Tab<ObjBehaviourPair> &pending);
  // Recorded; setEnable keeps OBJFLAG_DISABLED in step with the request.
  void setEnable(Object *obj, bool enable, bool b);
  void setEnableChild(Object *obj, bool enable);
  // Recorded; the object becomes focusedObj.
  void selectTrg(Object *obj, bool a, bool b);
  // Recorded; answers regEffectAccept.
  bool regEffectObj(Object *obj, bool retry);
  void resetEffect(Object *obj, int mode);
  void hideTooltipForObj(Object *obj);
  void addRendObj(Object *obj);
  IPoint2 getLastCursorPos() const { return lastCursorPos; }

  // Copied into every new scene's isObjectsInputTransparent.
  static bool defaultIsObjectsInputTransparent;

  // Guards the list of scenes, the name tables and the live-object table.
  static WinCritSec critSec;

  Object *root = nullptr;
  Tab<Object *> objPool;
  IUserEventNotify *userEventNotify = nullptr;
  IErrorHandler *errorHandler = nullptr;
  StringHashTable *strTable = nullptr;
  // Evaluates the size and position expressions of the scene's objects.
  Calculator *calc = nullptr;
  // Where objects with position root are placed from.
  IPoint2 rootPos = IPoint2(0, 0);
  int32_t strTableSize = 0;
  int32_t maxStrTableUsed = 0;
  int32_t maxUsefulStrTableUsed = 0;
  Tab<TimerEntry> timers;
  Tab<ViewTm> viewTms;
  Tab<ViewTm> invViewTms;
  Tab<uint8_t> invViewTmValid;
  int32_t curViewTmIdx = -1;
  // Style rules in sheet order; the scene owns them.
  Tab<CssEntry *> cssRules;
  // Objects drawn in the current frame, in drawing order.
  Tab<Object *> rendObjs;
  Object *focusedObj = nullptr;
  Object *mouseCaptureObj = nullptr;
  IPoint2 lastCursorPos = IPoint2(0, 0);
  ISliceRecorder *sliceRecorder = nullptr;
  bool regEffectAccept = true;
  int16_t touchMargin = 0;
  bool isChanged = false;
  bool inSecondRecalc = false;
  // The mouse must be dispatched again at its last position.
  bool needMouseUpdate = false;
  bool isObjectsInputTransparent = defaultIsObjectsInputTransparent;
};
} // namespace vegui
