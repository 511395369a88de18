// The scene's data, construction and destruction, the list of scenes, messages and the pool rebuild.
#include <veGUI/rendElemTex.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/calculator.h>
#include <veGUI/cssEntry.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/tooltip.h>
#include <veGUI/keyRepeater.h>
#include <veGUI/inputStandIn.h>
#include <veGUI/mousePointer.h>
#include "sceneMsgLine.h"
#include "hotkeysInternal.h"
#include <ioSys/dataBlock.h>
#include <ioSys/msgIo.h>
#include <humanInput/hiPointing.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/behaviour.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaAssert.h>
#include <kernel/stackHlp.h>
#include <memory/vestaMem.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
static constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");
static constexpr int64_t MAX_POOL_SIZE = 0x7FFFE000; // the sizes are 32-bit
static constexpr int MSG_LINE_SIZE = 16384;

// Before any scene, name table or object can use it.
__attribute__((init_priority(150))) WinCritSec ObjScene::critSec("vegui::ObjScene");

bool ObjScene::defaultMouseClickCanChangeFocus = false;
bool ObjScene::defaultIsObjectsInputTransparent = true;
bool ObjScene::useGamepadCursorControl = false;
ObjScene::Config ObjScene::config;
bool ObjScene::useRightStickForScroll = false;
bool ObjScene::isShortcutOnHover = true;
bool ObjScene::updateRendElemOnMarkFullChanged = false;
float patternSizeMul = 1.f;

static Tab<ObjScene *> &scene_list()
{
  static Tab<ObjScene *> *l = new Tab<ObjScene *>(uimem); // outlives every static scene
  return *l;
}
const Tab<ObjScene *> &get_scenes() { return scene_list(); }

// Capacity steps of a list that grows to `first` entries, then by half.
template <class T>
static void grow_for_one(Tab<T> &t, intptr_t first)
{
  if (t.size() == t.capacity())
    t.reserve(t.capacity() < first ? first : t.capacity() + t.capacity() / 2);
}

ObjScene::ObjScene(const DataBlock *settings, int str_table_size) :
  objectPool(*this),
  pendingAttaches(uimem),
  timers(uimem),
  effectObj(uimem),
  cssRules(uimem),
  cssConsts(uimem),
  cssRulesByTag(uimem),
  cssTags(uimem),
  renderPopups(uimem),
  rendObjs(uimem),
  drawnAnims(uimem),
  delayedDelete(midmem),
  hoveredObjs(uimem),
  windowObjs(midmem),
  modalSelSaver(uimem),
  loadingObjs(uimem),
  viewTms(uimem),
  invViewTms(uimem),
  invViewTmValid(uimem),
  shortcuts(uimem),
  accessKeys(uimem)
{
  rootPos = IPoint2(0, 0);
  rootSize = IPoint2((int)gui_renderer()->screenWidth(), (int)gui_renderer()->screenHeight());
  if (settings)
  {
    rootPos.x = settings->getInt("rootX", rootPos.x);
    rootPos.y = settings->getInt("rootY", rootPos.y);
    rootSize.x = settings->getInt("rootW", rootSize.x);
    rootSize.y = settings->getInt("rootH", rootSize.y);
  }

  strTableSize = str_table_size;
  maxStrTableUsed = maxUsefulStrTableUsed = 0;
  isChanged = false;
  updatesEnabled = true;
  strTable = new StringHashTable(this, str_table_size);

  {
    WinAutoLock lock(critSec);
    Tab<ObjScene *> &l = scene_list();
    grow_for_one(l, 8);
    l.push_back(this);
  }

  msg_line = new SceneMsgLine(MSG_LINE_SIZE);
  mouseClickCanChangeFocus = defaultMouseClickCanChangeFocus;
  isObjectsInputTransparent = defaultIsObjectsInputTransparent;

  calc = new Calculator(*this);
  calc->consts = &cssConsts;
  if (rootSize != IPoint2(0, 0))
  {
    calc->rootWidth = rootSize.x;
    calc->rootHeight = rootSize.y;
    calc->onRootSizeChanged();
  }
  needMouseUpdate = false;

  DataBlock empty;
  const DataBlock &s = settings ? *settings : empty;
  dragStartLen = (int16_t)s.getInt("dragdrop-start-len", 5);
  dblClickTime = (uint16_t)s.getInt("double-click-time", 250);

  const DataBlock *kr = s.getBlockByName(s.getNameId("KeyRepeater"));
  const DataBlock &k = kr ? *kr : empty;
  if (k.getBool("useKeyRepeater", false))
    keyRepeater = new KeyRepeater(k, *this);

  isVisible = true;
  touchMargin = HumanInput::stg_pnt.touchScreen ? (int16_t)HumanInput::stg_pnt.dragThreshold : 0;
}

ObjScene::~ObjScene()
{
  logmessage(LOG_TAG_VGUI, "%p.%s", (void *)this, "~ObjScene");
  flush_debug_file();
  {
    void *stack[32];
    char buf[4096];
    int n = stackhlp_fill_stack(stack, 32, 0);
    logmessage(LOG_TAG_VGUI, "%s: %s", "~ObjScene", stackhlp_get_call_stack(buf, sizeof(buf), stack, n));
  }
  VES_ASSERTF(inAct == 0, "Trying to delete scene from within ObjScene::act()");
  forgetDrawnAnims();
  if (rendering == this)
    rendering = nullptr;
  asyncJobMgrId = -1; // no job manager is ever made: detached loads run on the main thread

  if (strTable->usedSize() > (uint32_t)maxStrTableUsed)
    maxStrTableUsed = (int32_t)strTable->usedSize();
  if (strTable->usedSize() > (uint32_t)maxUsefulStrTableUsed)
    maxUsefulStrTableUsed = (int32_t)strTable->usedSize();
  errorMessageF(MSG_INFO, "scene %p: strTableSize=%d, maxStrTableUsed=%d, maxUsefulStrTableUsed=%d", (void *)this,
    strTableSize, maxStrTableUsed, maxUsefulStrTableUsed);

  {
    WinAutoLock lock(critSec);
    Tab<ObjScene *> &l = scene_list();
    for (intptr_t i = l.size() - 1; i >= 0; i--)
      if (l[i] == this)
      {
        l.erase(i);
        break;
      }
  }

  dropDetachedJobs();
  rendObjs.clear();
  timers.clear();
  for (intptr_t i = pendingAttaches.size() - 1; i >= 0; i--)
    reportBehaviourAttachError(pendingAttaches, (int)i);
  pendingAttaches.clear();
  renderPopups.clear();

  delete root;
  root = nullptr;

  objectPool.act();

  effectObj.clear();
  hoveredObjs.clear();
  cssRulesByTag.clear_and_shrink();
  cssTags.clear_and_shrink();
  cssGenericCount = 0;
  for (CssEntry *e : cssRules)
    delete e;
  cssRules.clear();
  clear_css_consts(cssConsts);

  delete msg_line;
  msg_line = nullptr;
  delete mousePointer;
  mousePointer = nullptr;
  delete tooltip;
  tooltip = nullptr;
  delete effectsMgr;
  effectsMgr = nullptr;

  objectPool.reset();

  delete calc;
  calc = nullptr;
  delete keyRepeater;
  keyRepeater = nullptr;
  delete strTable;
  strTable = nullptr;
}

void ObjScene::createEmptyScene()
{
  delete root;
  root = nullptr;
  delete tooltip;
  tooltip = nullptr;
  delete effectsMgr;
  effectsMgr = nullptr;

  root = new Object(*this, nullptr, -1, -1);
  root->props.setProp(PROPID_TAG, BSID_root);
  root->finalProps.setProp(PROPID_TAG, BSID_root);
  IRenderElem *re = new IRenderElem;
  re->addRef();
  re->x = rootPos.x;
  re->y = rootPos.y;
  re->width = rootSize.x;
  re->height = rootSize.y;
  root->rendElem = re;
  markChanged();
}

void ObjScene::errorMessageV(MessageType type, const char *fmt, const VestaSafeArg *args, int n)
{
  if (!errorHandler)
    return;
  char buf[256];
  VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, n);
  errorHandler->onMessage(buf, type);
}

void ObjScene::errorMessage(MessageType type, const char *text)
{
  if (!errorHandler)
    return;
  char buf[256];
  strncpy(buf, text ? text : "", sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  errorHandler->onMessage(buf, type);
}

void ObjScene::onFirstMarkChanged()
{
  if (!inSecondRecalc)
    return;
  void *stack[32];
  char buf[4096];
  int n = stackhlp_fill_stack(stack, 32, 0);
  logwarn("%s %s", "SCENE_RECALC: guiScene::onFirstMarkChanged on second recalc:",
    stackhlp_get_call_stack(buf, sizeof(buf), stack, n));
}

void ObjScene::hide()
{
  isVisible = false;
  if (keyRepeater)
    keyRepeater->stop();
}

IPoint2 ObjScene::getRootSize() const
{
  VES_ASSERT(root);
  return root && root->rendElem ? IPoint2(root->rendElem->width, root->rendElem->height) : IPoint2(-1, -1);
}

IPoint2 ObjScene::getRootPos() const
{
  VES_ASSERT(root);
  return root && root->rendElem ? IPoint2(root->rendElem->x, root->rendElem->y) : IPoint2(0, 0);
}

void ObjScene::setUseGamepadCursorControl(bool on) { useGamepadCursorControl = useRightStickForScroll = on; }

void ObjScene::setPatternSizeMul(float mul)
{
  // Compared as floats, so that 0.1 itself is out of range.
  if (!(mul > 0.1f && mul < 10.f) &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "mul > 0.1 && mul < 10", nullptr))
    VES_DEBUG_BREAK();
  patternSizeMul = mul;
}

void ObjScene::clearDevices()
{
  accessKeys.clear();
  shortcuts.clear();
  if (root)
    root->clearDevices();
  objectPool.clearDevices();
}

void ObjScene::resetHotkeys()
{
  accessKeys.clear();
  shortcuts.clear();
  if (root)
    root->resetHotkeys();
  objectPool.resetHotkeys();
}

void reset_hotkeys()
{
  clear_hotkey_groups();
  const Tab<ObjScene *> &l = scene_list();
  for (intptr_t i = l.size() - 1; i >= 0; i--)
    l[i]->resetHotkeys();
}

void clear_devices()
{
  const Tab<ObjScene *> &l = scene_list();
  for (intptr_t i = l.size() - 1; i >= 0; i--)
    l[i]->clearDevices();
  AccessKey::clearDevices();
}

void shutdown()
{
  Tab<ObjScene *> &l = scene_list();
  while (!l.empty())
    delete l.back(); // the destructor takes itself off the list
  l.clear_and_shrink();
  free_hotkey_groups();
  AccessKey::clearDevices();
  destroy_webcache();
}

void remove_behaviour_dependences(IBehaviour *bhv)
{
  const Tab<ObjScene *> &l = scene_list();
  for (intptr_t i = l.size() - 1; i >= 0; i--)
    l[i]->removeBehaviourDependences(bhv);
}

void ObjScene::regatherStrTable(int a)
{
  // Blocks that holders may still point into; freed once every holder has moved to the new pool. The tag keys
  // are offsets into the first of them.
  Tab<StringHashTable::PoolBlock *> retired(uimem);
  for (;;)
  {
    logmessage(LOG_TAG_VGUI, "%p.regatherStrTable, used=%d, size=%d", (void *)this, (int)strTable->usedSize(),
      (int)strTable->poolSize());
    if ((int32_t)strTable->usedSize() > maxStrTableUsed)
      maxStrTableUsed = (int32_t)strTable->usedSize();
    if (a != 0)
    {
      int old = strTableSize;
      int64_t sz = a < old ? (int64_t)old * 2 : ((int64_t)old + a + 8191) / 8192 * 8192;
      strTableSize = (int)(sz < MAX_POOL_SIZE ? sz : MAX_POOL_SIZE);
      logmessage(LOG_TAG_VGUI, "not enough mem (%d), switch to %d", a, strTableSize);
    }
    retired.push_back(strTable->replacePool(strTableSize));

    bool ok = true;
    for (intptr_t i = 0; ok && i < objectPool.entities.size(); i++)
      if (objectPool.entities[i])
        ok = objectPool.entities[i]->regatherStrTable();
    if (ok && root)
      ok = root->regatherStrTable();
    for (intptr_t i = 0; ok && i < loadingObjs.size(); i++)
      ok = loadingObjs[i]->regatherStrTable();
    for (intptr_t i = 0; ok && i < cssRules.size(); i++)
      ok = cssRules[i]->regatherStrTable();
    if (ok && tooltip && tooltip->obj)
      ok = tooltip->obj->regatherStrTable();
    if (!ok)
    {
      // The new pool is too small: grow and start again; the holders that moved keep reading the abandoned block.
      a = 8192;
      continue;
    }
    calc->regatherStrTable();

    if (!rekeyCssTags(retired[0]->data))
    {
      a = 8192;
      continue;
    }

    for (StringHashTable::PoolBlock *b : retired)
      StringHashTable::freeBlock(b);
    if ((int32_t)strTable->usedSize() > maxUsefulStrTableUsed)
      maxUsefulStrTableUsed = (int32_t)strTable->usedSize();
    logmessage(LOG_TAG_VGUI, "%p.regatherStrTable done: used=%d, size=%d", (void *)this, (int)strTable->usedSize(),
      (int)strTable->poolSize());
    return;
  }
}

int ObjScene::pushViewTm(const ViewTm &tm)
{
  intptr_t i = viewTms.append(1, &tm);
  invViewTms.resize(viewTms.size());
  uint8_t no = 0;
  invViewTmValid.append(1, &no);
  return (int)i;
}

int ObjScene::pushViewTm()
{
  ViewTm tm;
  // In pixels: hit tests map screen points through it.
  gui_renderer()->getViewTm(tm, true);
  curViewTmIdx = pushViewTm(tm);
  return (int)viewTms.size();
}

void ObjScene::clearViewTms()
{
  curViewTmIdx = -1;
  viewTms.clear();
  invViewTms.clear();
  invViewTmValid.clear();
}

bool ObjScene::convertToLocal(int tm_idx, int &x, int &y)
{
  if (tm_idx < 0 || tm_idx >= viewTms.size())
    return false;
  ViewTm &inv = invViewTms[tm_idx];
  if (!invViewTmValid[tm_idx])
  {
    const ViewTm &m = viewTms[tm_idx];
    float det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    float id = det != 0.f ? 1.f / det : 0.f;
    inv[0][0] = m[1][1] * id;
    inv[0][1] = -m[0][1] * id;
    inv[1][0] = -m[1][0] * id;
    inv[1][1] = m[0][0] * id;
    inv[0][2] = -(inv[0][0] * m[0][2] + inv[0][1] * m[1][2]);
    inv[1][2] = -(inv[1][0] * m[0][2] + inv[1][1] * m[1][2]);
    invViewTmValid[tm_idx] = 1;
  }
  float fx = (float)x, fy = (float)y;
  x = (int)(inv[0][0] * fx + inv[0][1] * fy + inv[0][2]);
  y = (int)(inv[1][0] * fx + inv[1][1] * fy + inv[1][2]);
  return true;
}

ObjScene *ObjScene::rendering = nullptr;

bool ObjScene::animFrameMoved() const
{
  if (!isVisible)
    return false;
  for (const DrawnAnim &d : drawnAnims)
    if (d.frameNow(d.elem) != d.frame)
      return true;
  return false;
}

void ObjScene::noteAnimDrawn(const void *elem, ObjScene **drawn_in, int frame, int (*frame_now)(const void *))
{
  for (DrawnAnim &d : drawnAnims)
    if (d.elem == elem)
    {
      d.frame = frame;
      return;
    }
  if (*drawn_in && *drawn_in != this)
    (*drawn_in)->forgetAnim(elem);
  *drawn_in = this;
  grow_for_one(drawnAnims, 4);
  drawnAnims.push_back(DrawnAnim{elem, drawn_in, frame, frame_now});
}

void ObjScene::forgetAnim(const void *elem)
{
  for (intptr_t i = drawnAnims.size() - 1; i >= 0; i--)
    if (drawnAnims[i].elem == elem)
    {
      *drawnAnims[i].drawnIn = nullptr;
      drawnAnims.erase(i);
    }
}

void ObjScene::forgetDrawnAnims()
{
  for (DrawnAnim &d : drawnAnims)
    *d.drawnIn = nullptr;
  drawnAnims.clear();
}

void ObjScene::addRendObj(Object *obj)
{
  grow_for_one(rendObjs, 8);
  rendObjs.push_back(obj);
}
} // namespace vegui
