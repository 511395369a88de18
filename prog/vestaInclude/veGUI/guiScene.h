#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/vestaSafeArg.h>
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

  // Receiver of the host's GUI events; this slice needs only the user-data notice.
  class IUserEventNotify
  {
  public:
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
  void clearViewTms();

  // What a removed object leaves behind elsewhere in the scene; nothing is kept yet in this build.
  void removeObjDependences(Object *, bool /*recursive*/) {}
  void childPrepareForDel(Object *, bool /*recursive*/) {}
  void removeEffectDependences(Object *, bool /*recursive*/) {}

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
  int16_t touchMargin = 0;
  bool isChanged = false;
  bool inSecondRecalc = false;
};
} // namespace vegui
