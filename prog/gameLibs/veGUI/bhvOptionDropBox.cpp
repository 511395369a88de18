// "dropright-select": a one-line chooser whose options are never drawn in place. Closed, it shows a copy of the
// selected option and a drop button; the options keep their parent link on the box.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <stdint.h>

namespace vegui
{
namespace
{
enum : uint32_t
{
  ST2_EDITABLE = 0x2000000,
  ST2_EFFECTS = 0x4000000,
  CLONE_FLAGS = 25,
};

void mark(Object *o) { o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }

class OptionDropBoxBhv final : public IBehaviour
{
public:
  enum
  {
    P_FIRST_RECALC,
    P_BUTTON,
    P_SELECTED,
    P_ROOT_MODAL,
    P_THIS,
    P_BILLET,
    P_BTN_TYPE,
    P_QUICK_FIRST_RUN,
    P_SHORTCUT,
    P_COUNT
  };
  static constexpr const char *prop_names[P_COUNT] = {"option_drop_box_elemnt_first_recalc", "option_drop_box_elemnt_button",
    "option_drop_box_elemnt_selected", "root-modal", ":option_drop_box_elemnt_this", ":option_drop_box_elemnt_billet",
    ":option_drop_box_elemnt_btn_type", "quick-first-run", "shortcutActivate"};
  int pid[P_COUNT];
  unsigned cloneFlags = 0;

  OptionDropBoxBhv()
  {
    for (int &p : pid) p = -1;
  }

  bool init() override
  {
    if (!setBehaviourId("dropright-select")) return false;
    eventMask = BHV_MASK_DROPRIGHT_SELECT;
    for (int i = 0; i < P_COUNT; i++) pid[i] = add_prop_name_id(prop_names[i]);
    cloneFlags = CLONE_FLAGS;
    return true;
  }

  Object *aux(Object *obj, int which) const { return (Object *)(intptr_t)obj->stProps.getProp(pid[which], 0); }

  static void deriveValue(Object *o)
  {
    if (o->finalProps.getProp(PROPID_VALUE)) return;
    o->props.setProp(PROPID_VALUE, o->finalProps.getProp(PROPID_TEXT));
  }

  void replaceSelected(Object *obj, Object *o)
  {
    ObjScene *scene = obj->scene;
    Object *old = aux(obj, P_SELECTED);
    Object *c = scene->cloneObject(o, obj, cloneFlags);
    if (!c)
    {
      obj->stProps.delProp(pid[P_SELECTED]);
      if (old) scene->objectPool.delEntity(old);
      return;
    }
    obj->stProps.setProp(pid[P_SELECTED], (int64_t)(intptr_t)c);
    if (old) scene->objectPool.delEntity(old);
    scene->objectPool.addEntity(c);
    c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    c->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    c->parent = obj;
    c->props.setProp(PROPID_TEXT_ALIGN, obj->finalProps.getProp(PROPID_TEXT_ALIGN));
  }

  int onAttach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached ComboBox");
    obj->pushProps();
    const char *font = obj->finalProps.getProp(PROPID_FONT), *color = obj->finalProps.getProp(PROPID_COLOR);
    if (!obj->finalProps.getProp(PROPID_OPTION_ALIGN))
    {
      obj->props.setProp(PROPID_TEXT_ALIGN, BSID_left);
      obj->finalProps.setProp(PROPID_TEXT_ALIGN, BSID_left);
    }
    obj->props.setProp(PROPID_FLOW, BSID_vertical);
    obj->stProps.stFlags2 |= ST2_EFFECTS;
    if (obj->finalProps.getProp(PROPID_EDITABLE))
    {
      obj->stProps.stFlags2 |= ST2_EDITABLE;
      obj->props.setProp(PROPID_NOTIFY, BSID_SHARP);
    }
    else
      obj->stProps.stFlags2 &= ~ST2_EDITABLE;

    // The highest-index mark wins, so that a later option set by a script beats a default one.
    intptr_t sel = -1;
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      c->pushProps();
      if (c->props.getProp(PROPID_SELECTED))
      {
        if (sel < 0)
          sel = i;
        else
          c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      }
      deriveValue(c);
      c->props.setProp(PROPID_DISPLAY, BSID_none);
      mark(c);
    }
    if (sel >= 0)
    {
      obj->stProps.setProp(PROPID_ITEM_SEL, sel);
      replaceSelected(obj, obj->children[sel]);
    }
    else
    {
      obj->stProps.delProp(PROPID_ITEM_SEL);
      if (Object *old = aux(obj, P_SELECTED)) scene->objectPool.delEntity(old);
      obj->stProps.delProp(pid[P_SELECTED]);
    }

    Object *b = scene->createObject(obj, -1, -1);
    b->props.setProp(PROPID_RE_TYPE, "9rect");
    b->props.setProp(PROPID_TAG, "button");
    b->props.setProp(PROPID_POSITION, BSID_absolute);
    b->props.setProp(PROPID_FONT, font);
    b->props.setProp(PROPID_COLOR, color);
    b->props.setProp(PROPID_RIGHT, "0");
    b->props.setProp(PROPID_WIDTH, "ph");
    b->props.setProp(PROPID_HEIGHT, "ph");
    b->stProps.setProp(pid[P_BTN_TYPE], 2);
    b->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
    mark(b);
    scene->objectPool.addEntity(b);
    if (obj->children.size() < 2) set_enable(b, false);
    obj->stProps.setProp(pid[P_BUTTON], (int64_t)(intptr_t)b);
    // The first layout pass turns the options' "none" into "hide".
    obj->stProps.setProp(pid[P_FIRST_RECALC], 1);

    if (!obj->props.getProp(PROPID_INTERACTIVE))
    {
      obj->props.setProp(PROPID_INTERACTIVE, obj->children.empty() ? BSID_no : BSID_yes);
      mark(obj);
    }
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      mark(obj);
    }
    obj->applyCss(true, false);
    mark(obj);
    scene->markChanged();
    return 6;
  }

  void onDetach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      mark(obj);
    }
    clearHotKeys(obj);
    Object *b = aux(obj, P_BUTTON);
    if (!b) return;
    scene->objectPool.delEntity(b);
    if (Object *c = aux(obj, P_SELECTED)) scene->objectPool.delEntity(c);
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--) obj->children[i]->popProps();
    obj->popProps();
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *obj) override { obj->stProps.delProp(pid[P_SHORTCUT]); }
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }
};

static OptionDropBoxBhv option_drop_box_bhv;
} // namespace

void register_std_behaviour_option_drop_box() { register_gui_behaviour(&option_drop_box_bhv); }
} // namespace vegui
