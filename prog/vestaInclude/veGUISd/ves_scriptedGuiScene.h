#pragma once
// A host that lets a script own and drive one veGUI scene: event handlers named by object properties,
// actions queued for the next frame or for a flush, content built from markup, and the script class.

#include <veGUI/guiScene.h>

#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <sdoradiv.h>
#include <sdplus/sdoradivObject.h>

#include <stdint.h>
#include <vector>

class DataBlock;

namespace SdPlus
{
// A script call target: the machine, the `this` of the call and the function; each copy holds its own
// references.
template <class R>
struct SdoradivFunction
{
  HSDORADIVVM vm = nullptr;
  SdoradivObject object;
  SdoradivObject func;
};
} // namespace SdPlus

class ScriptedGuiScene final : public vegui::ObjScene::IUserEventNotify, public vegui::ObjScene::ICustomObjectRemover
{
public:
  typedef void (*ErrorHandler)(const char *text);
  typedef SdPlus::SdoradivFunction<void> Action;

  // Plays an event sound by name; set by the embedding application.
  class ISoundPlayer
  {
  public:
    virtual void play(const char *name) = 0;

  protected:
    ~ISoundPlayer() = default;
  };

  struct EventHandler
  {
    vegui::Object *obj = nullptr;
    Action func;
    bool delayed = false;
    String name;
  };
  typedef Tab<EventHandler *> EventHandlerGroup;
  struct GroupList : Tab<EventHandlerGroup *>
  {
    using Tab<EventHandlerGroup *>::Tab;
    intptr_t count() const { return (intptr_t)size(); }
  };
  // Property ids of "on_<event>" and "_on_<event>" (-1: never registered).
  struct PropId
  {
    int onId = -1, delayedOnId = -1;
  };

  static constexpr uint32_t MAGIC = 'V' | ('S' << 8) | ('C' << 16) | (uint32_t('N') << 24);
  static constexpr uint32_t DEAD_MAGIC = 0x0DE1E7ED;
  static constexpr int EVENT_COUNT = 30;

  // Called with the text of every script misuse of the GUI bindings. A handler that returns lets the
  // operation go on with a null or empty result; one that throws SdoradivError fails the script call.
  static ErrorHandler sdErrorHandler;
  // Raises a fatal error with the text; does not return.
  static void defaultErrorHandler(const char *text);
  // Blocks loaded from files or text are loaded in robust mode.
  static bool shouldRobustLoadDataBlocks;

  explicit ScriptedGuiScene(int str_table_size);
  ~ScriptedGuiScene(); // not virtual: always destroyed through this type
  ScriptedGuiScene(const ScriptedGuiScene &) = delete;
  ScriptedGuiScene &operator=(const ScriptedGuiScene &) = delete;

  static void register_script_class();
  // The scene that a host created last and still has: the root functions that read the cursor use it.
  static vegui::ObjScene *last_scene() { return lastScene; }
  static inline vegui::ObjScene *lastScene = nullptr;

  // Host.
  void allocScene();
  void closeScene();
  bool loadSceneFromDataBlock(const DataBlock &blk, const SdoradivObject &handlers);
  void loadSceneFromText(const char *data, int size, const SdoradivObject &handlers);
  void loadScene(const char *file_name, const SdoradivObject &handlers);
  SDInteger loadSceneFromDataBlockSd(HSDORADIVVM v);
  void act(float dt);
  void setErrorHandler(vegui::ObjScene::IErrorHandler *h);
  void setInputCallback(vegui::ObjScene::IInputCallback *cb);
  void setSoundPlayer(ISoundPlayer *p) { soundPlayer = p; }
  vegui::ObjScene::Config *getSceneConfig() { return &vegui::ObjScene::config; }
  void recalcOnNextFrame(vegui::Object *obj);
  void setUpdatesEnabled(bool enable, bool apply_now);
  void applyPendingChanges(bool force);
  int calcString(const char *expr, vegui::Object *obj);
  void initCursor(const char *cursor_blk_file, const char *cursor_name);
  void setCursorSizeMul(float k);
  void showCursor(bool on);
  void setPatternSizeMul(float k);
  void sleepKeyRepeat(bool on);
  void simulateMouseClick(int x, int y, int btn);
  void simulateMouseBtnDown(int x, int y, int btn);
  void simulateMouseBtnUp(int x, int y, int btn);
  void markObjectAttached(vegui::Object *obj);
  void markObjectDetached(vegui::Object *obj);
  int loadSceneDetached(vegui::Object *obj, const DataBlock *blk, bool async);
  int applyPendingChangesForDetached(vegui::Object *obj, bool async);
  bool isAsyncJobDone(int job_id);
  void updateTooltip(vegui::Object *obj);
  void blockSceneInput(const char *cursor_name);
  void unblockSceneInput();
  const char *getConstantValue(const char *name);
  bool addCssFromFile(const char *file_name);
  void deselectCurObj();
  bool isInObjSceneAct();
  void updateMousePosition();
  void playSound(const char *name);
  void setUseGamepadCursorControl(bool on);

  // Handler binding.
  void collectEventHandlers(vegui::Object *obj, const SdoradivObject &handlers);
  void collectEventHandlersImpl(vegui::Object *obj, const SdoradivObject &handlers, const PropId *ids);
  static void buildPropIds(PropId (&ids)[EVENT_COUNT]);
  bool onGuiEvent(int ev, vegui::Object *obj, void *data, vegui::InitializerType init) override;
  void callHandlerFunc(const Action &fn, vegui::Object *obj, vegui::InitializerType init, const char *text,
    const char *name);
  void cloneObjectEventHandlers(vegui::Object *new_obj, vegui::Object *src_obj) override;
  void freeEventHandlers(vegui::Object *obj);
  void onUserDataDelete(vegui::Object *obj) override;
  void performDelayed(const SdoradivObject &self, const SdoradivObject &func);
  void clearDelayed();
  void performSuspended(const SdoradivObject &self, const SdoradivObject &func);
  void flushSuspendedActions();

  // Content.
  vegui::Object *getObjectById(const char *id);
  vegui::Object *getObjectFromSdStack(HSDORADIVVM v, int idx);
  vegui::Object *createElement(vegui::Object *parent, const char *tag, const SdoradivObject &handlers);
  vegui::Object *createElementByObject(vegui::Object *parent, const char *blk_file, const char *tag,
    const SdoradivObject &handlers);
  vegui::Object *createMultiElementsByObject(vegui::Object *parent, const char *blk_file, const char *tag, int count,
    const SdoradivObject &handlers);
  SDInteger appendWithBlk(HSDORADIVVM v);
  SDInteger prependWithBlk(HSDORADIVVM v);
  vegui::Object *loadModal(const char *insert_in_id, const char *blk_file, const char *tag,
    const SdoradivObject &handlers);
  void destroyElement(vegui::Object *obj);
  void deleteObjectsFromScene(const Tab<vegui::Object *> &objs) override;
  void replaceContent(vegui::Object *obj, const DataBlock &blk, const SdoradivObject &handlers);
  void replaceContent(vegui::Object *obj, const char *text, int size, const SdoradivObject &handlers);
  void replaceContent(vegui::Object *obj, const char *blk_file, const SdoradivObject &handlers);
  SDInteger replaceContentSd(HSDORADIVVM v);
  SDInteger replaceContentFromTextSd(HSDORADIVVM v);
  SDInteger replaceContentFromDataBlockSd(HSDORADIVVM v);

  // Checked operations stop here on a destroyed host (after a fatal error that returned).
  bool checkAlive() const;
  // The forced apply of pending changes, at most two passes.
  static void forceApply(vegui::ObjScene *s);
  int handlerCount() const;

  uint32_t magic = MAGIC;
  bool suspendedFlushRequested = false;
  GroupList handlerGroups;
  std::vector<Action> delayedActions;
  std::vector<Action> *runningDelayedActions = nullptr;
  std::vector<Action> suspendedActions;
  vegui::ObjScene *scene = nullptr;
  vegui::ObjScene::IErrorHandler *errorHandler = nullptr;
  vegui::ObjScene::IInputCallback *inputCallback = nullptr;
  ISoundPlayer *soundPlayer = nullptr;
  int sndPropIds[EVENT_COUNT] = {};
  int recalcFrameNo = -1;
  int strTableSize = 0;
  bool updatesEnabled = true;
  vegui::Object *objToRecalc = nullptr;
  // One per running act (nested acts chain); the destructor marks them all, so act knows the host is gone.
  struct ActToken
  {
    bool destroyed = false;
    ActToken *prev = nullptr;
  };
  ActToken *actToken = nullptr;
  // The script instance that owns the host (not counted: it lives as long as the host), when there is one.
  SDObject selfInstance;
  bool hasSelfInstance = false;
  // Pushes the owning script instance, or null for a host made by native code.
  void pushSelf(HSDORADIVVM v) const;

private:
  SDInteger addWithBlk(HSDORADIVVM v, bool prepend);
  void freeGroups();
};
