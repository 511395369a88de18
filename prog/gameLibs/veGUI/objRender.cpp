// Drawing of an object and its subtree through the render elements, and render-element creation.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>

#include <math.h>
#include <string.h>

namespace vegui
{
namespace
{
// Keeps the view transform when no renderer is installed.
class BuiltinGuiRenderer final : public IGuiRenderer
{
public:
  float tm[2][3] = {{1, 0, 0}, {0, 1, 0}};

  float screenWidth() override { return 0; }
  float screenHeight() override { return 0; }
  void getViewTm(float m[2][3], bool) override { memcpy(m, tm, sizeof(tm)); }
  void setViewTm(const float m[2][3]) override { memcpy(tm, m, sizeof(tm)); }
  void resetViewTm() override
  {
    static const float id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    memcpy(tm, id, sizeof(tm));
  }
  void setRotViewTm(float cx, float cy, float angle, float, bool add) override { rot_view_tm(tm, cx, cy, angle, add); }
};

BuiltinGuiRenderer builtin_renderer;
IGuiRenderer *cur_renderer = &builtin_renderer;
bool viewport_simple = true;

int final_opacity(const Object *o) { return (int)o->finalProps.getPropInt(PROPID_TRANSP, 100); }
inline int min_int(int a, int b) { return a < b ? a : b; }

void remove_rend_obj(Tab<Object *> &list, const Object *o)
{
  for (intptr_t i = list.size() - 1; i >= 0; i--)
    if (list[i] == o)
      list.erase(i);
}
} // namespace

IGuiRenderer *gui_renderer() { return cur_renderer; }
void set_gui_renderer(IGuiRenderer *r) { cur_renderer = r ? r : &builtin_renderer; }

// The first two columns of m are the axes and the third is the offset; angle is in radians. With
// add the result is m times r, so a point is turned about the centre first and then passes through
// the transform already there; nested rotations depend on that order. Example: centre (10, 0) and
// a quarter turn give rows {0, -1, 10} and {1, 0, -10}, which send (12, 0) to (10, 2).
void rot_view_tm(float m[2][3], float cx, float cy, float angle, bool add)
{
  const float c = cosf(angle), s = sinf(angle);
  // R maps p to c + rot(p - c).
  const float r[2][3] = {{c, -s, cx - c * cx + s * cy}, {s, c, cy - s * cx - c * cy}};
  if (!add)
  {
    memcpy(m, r, sizeof(r));
    return;
  }
  // The product is built apart from m, since the later columns of a row still need the old m[i][0]
  // and m[i][1].
  float out[2][3];
  for (int i = 0; i < 2; i++)
  {
    out[i][0] = m[i][0] * r[0][0] + m[i][1] * r[1][0];
    out[i][1] = m[i][0] * r[0][1] + m[i][1] * r[1][1];
    out[i][2] = m[i][0] * r[0][2] + m[i][1] * r[1][2] + m[i][2];
  }
  memcpy(m, out, sizeof(out));
}

void setViewportSimple(bool simple) { viewport_simple = simple; }
bool isViewportSimple() { return viewport_simple; }

void IRenderElem::render(int opacity)
{
  renderBg(opacity);
  setViewPort();
  renderText(opacity);
  restoreViewPort();
  renderFg(opacity);
}

// Draws in layers: background and text first, then the children, then the foreground over them. A
// popup met in the normal stage is put in the list with its subtree undrawn, and gets drawn by a
// later call with another stage.
void Object::render(Tab<Object *> &popups, PopupRenderStage stage)
{
  const uint32_t fl = stProps.stFlags;
  if ((fl & (OBJFLAG_HIDE | OBJFLAG_NONE)) || ((fl & OBJFLAG_TOOLTIP_STAGE) && stage != RENDER_STAGE_TOOLTIP))
    return;
  if (stage == RENDER_STAGE_NORMAL && (fl & OBJFLAG_POPUP))
  {
    popups.push_back(this);
    return;
  }

  const int saved_idx = scene->curViewTmIdx;
  float saved_tm[2][3];
  // rotRef picks the point the centre is measured from: -1 is the origin, 0 this object's element,
  // 1 its parent's, 2 the grandparent's. Values below -1 mean no rotation. If the walk runs past
  // the root or meets an object without an element, the origin is used as well.
  const bool rotated = rotRef >= -1;
  if (rotated)
  {
    int rx = 0, ry = 0;
    const Object *ref = nullptr;
    if (rotRef == 0)
      ref = this;
    else if (rotRef >= 1)
    {
      ref = this;
      for (int i = 0; i < rotRef && ref; i++)
        ref = ref->parent;
    }
    if (ref && ref->rendElem)
      rx = ref->rendElem->x, ry = ref->rendElem->y;
    IGuiRenderer *gr = gui_renderer();
    gr->getViewTm(saved_tm, false);
    gr->setRotViewTm(rx + rotCentreX, ry + rotCentreY, rotAngle, 0, true);
    scene->pushViewTm();
    setViewportSimple(false);
  }
  viewTmIdx = scene->curViewTmIdx;

  bool drawn_by_bhv = false;
  if (bhvCommonMask & BHV_EV_RENDER)
  {
    const int op = min_int((int)stProps.getProp(PROPID_TRANSP_NOW_RE_1, 100), final_opacity(this));
    for (intptr_t i = 0; i < behaviours.size() && !drawn_by_bhv; i++)
    {
      IBehaviour *b = behaviours[i];
      if (!(b->getEventMask() & BHV_EV_RENDER))
        continue;
      // Entered before the behaviour draws and taken out again if it declines, so that the normal
      // path below can enter the object without listing it twice.
      if (!(fl & OBJFLAG_NO_RENDLIST))
        scene->addRendObj(this);
      drawn_by_bhv = b->render(this, op, popups);
      if (!drawn_by_bhv)
        remove_rend_obj(scene->rendObjs, this);
    }
  }

  if (!drawn_by_bhv)
  {
    const int transp = final_opacity(this);
    const int op = min_int((int)stProps.getProp(PROPID_TRANSP_NOW_RE_1, 100), transp);
    if (IRenderElem *re = rendElem)
    {
      if (IRenderElem *prev = prevRendElem)
      {
        prev->x = re->x, prev->y = re->y, prev->width = re->width, prev->height = re->height;
        const int prev_op = min_int((int)stProps.getProp(PROPID_TRANSP_NOW_RE_2, 0), transp);
        prev->render(prev_op);
        if (prev_op <= 0)
        {
          // The outgoing element has faded to nothing. If it is also the current one, the
          // reference is still held through rendElem and must not be dropped.
          if (prev != rendElem)
            prev->delRef();
          prevRendElem = nullptr;
        }
      }
      re->renderBg(op);
      re->setViewPort();
      if (re->testViewPort())
        re->renderText(op);
      if (!(stProps.stFlags & OBJFLAG_NO_RENDLIST))
        scene->addRendObj(this);
    }
    // The children are drawn before restoreViewPort, so this object's viewport still applies to
    // them. They are visited even when testViewPort fails, as that test just skips the text.
    for (intptr_t i = 0; i < children.size(); i++)
      children[i]->render(popups, RENDER_STAGE_NORMAL);
    if (IRenderElem *re = rendElem)
    {
      re->restoreViewPort();
      re->renderFg(op);
    }
  }

  if (rotated)
  {
    gui_renderer()->setViewTm(saved_tm);
    scene->curViewTmIdx = saved_idx;
    // A negative saved index means no outer rotation is in force, so the simple mode can come
    // back; inside a rotated ancestor it stays off.
    setViewportSimple(saved_idx < 0);
  }
}

void Object::renderObjOffset(int stage, int dx, int dy, bool flag)
{
  IRenderElem *re = rendElem;
  if (!re)
    return;
  const int transp = final_opacity(this);
  const int op = min_int((int)stProps.getProp(PROPID_TRANSP_NOW_RE_1, 100), transp);
  if (IRenderElem *prev = prevRendElem)
  {
    prev->x = re->x + dx, prev->y = re->y + dy, prev->width = re->width, prev->height = re->height;
    const int prev_op = min_int((int)stProps.getProp(PROPID_TRANSP_NOW_RE_2, 0), transp);
    prev->render(prev_op);
    prev->x -= dx, prev->y -= dy;
    if (prev_op <= 0)
    {
      if (prev != rendElem)
        prev->delRef();
      prevRendElem = nullptr;
    }
  }
  // Unlike in render, an element outside the viewport ends the walk here, so its children are not
  // drawn either.
  if (!re->testViewPort(re->x + dx, re->y + dy, re->x + re->width + dx, re->y + re->height + dy))
    return;
  re->x += dx, re->y += dy;
  re->render(op);
  re->x -= dx, re->y -= dy;
  if (!(stProps.stFlags & OBJFLAG_NO_RENDLIST))
    scene->addRendObj(this);
  for (intptr_t i = 0; i < children.size(); i++)
    children[i]->renderObjOffset(stage, dx, dy, flag);
}

void Object::renderCreate()
{
  stProps.stFlags &= ~OBJFLAG_NEED_RENDELEM;
  const int type = get_gui_rendelem_type(finalProps.getProp(PROPID_RE_TYPE));
  // When the current element is also prevRendElem, its reference passes on to the fade-out, and
  // the drawing code releases it once its opacity reaches 0.
  if (rendElem && rendElem != prevRendElem)
    rendElem->delRef();
  rendElem = create_gui_rendelem(type);
  stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  if (rendElem)
  {
    // The factory hands the element over with its one reference, which the object now holds.
    rendElem->typeId = type;
    rendElem->afterCreate(this);
  }
  else
  {
    const char *own = props.getProp(PROPID_RE_TYPE);
    scene->errorMessageF(ObjScene::MSG_FATAL, "not 're' created: %s | %d", own ? own : "", type);
  }
}
} // namespace vegui
