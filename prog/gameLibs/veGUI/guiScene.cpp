#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/calculator.h>
#include <veGUI/cssEntry.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/behaviour.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace vegui
{
static constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");
static constexpr int64_t MAX_POOL_SIZE = 0x7FFFE000; // the sizes are 32-bit

// Before any scene, name table or object can use it.
__attribute__((init_priority(150))) WinCritSec ObjScene::critSec("vegui::ObjScene");

bool ObjScene::defaultIsObjectsInputTransparent = true;

ObjScene::ObjScene(const DataBlock * /*settings*/, int str_table_size) :
  objPool(uimem), timers(uimem), viewTms(uimem), invViewTms(uimem), invViewTmValid(uimem), cssRules(uimem),
  rendObjs(uimem)
{
  strTableSize = str_table_size;
  strTable = new StringHashTable(this, str_table_size);
  calc = new Calculator(*this);
}

ObjScene::~ObjScene()
{
  if (strTable->usedSize() > (uint32_t)maxStrTableUsed)
    maxStrTableUsed = (int32_t)strTable->usedSize();
  if (strTable->usedSize() > (uint32_t)maxUsefulStrTableUsed)
    maxUsefulStrTableUsed = (int32_t)strTable->usedSize();
  errorMessageF(MSG_INFO, "scene %p: strTableSize=%d, maxStrTableUsed=%d, maxUsefulStrTableUsed=%d", (void *)this,
    strTableSize, maxStrTableUsed, maxUsefulStrTableUsed);
  for (intptr_t i = objPool.size() - 1; i >= 0; i--)
    delete objPool[i];
  objPool.clear();
  delete root;
  root = nullptr;
  for (CssEntry *e : cssRules)
    delete e;
  cssRules.clear();
  delete calc;
  calc = nullptr;
  delete strTable;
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
  if (inSecondRecalc)
    logwarn("SCENE_RECALC: guiScene::onFirstMarkChanged on second recalc:");
}

void ObjScene::regatherStrTable(int a)
{
  // Blocks that holders may still point into; freed once every holder has moved to the new pool.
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
    for (intptr_t i = 0; ok && i < objPool.size(); i++)
      ok = objPool[i]->regatherStrTable();
    if (ok && root)
      ok = root->regatherStrTable();
    if (ok)
      ok = calc->regatherStrTable();
    if (!ok)
    {
      // The new pool is too small: grow and start again; the holders that moved keep reading the abandoned block.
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

void ObjScene::convertToLocal(int tm_idx, int &x, int &y)
{
  if (tm_idx < 0 || tm_idx >= viewTms.size())
    return;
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
}

// Recorded scene operations

void ObjScene::childPrepareForDel(Object *obj, bool recursive)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_CHILD_PREPARE_FOR_DEL, obj, nullptr, recursive, 0);
}

GenSlice<CssEntry *const> ObjScene::getCss(int /*tag_key*/) const
{
  return GenSlice<CssEntry *const>(cssRules.data(), cssRules.size());
}

void ObjScene::runBehAttach(Tab<ObjBehaviourPair> &pending)
{
  for (intptr_t i = 0; i < pending.size(); i++)
  {
    ObjBehaviourPair p = pending[i];
    if (sliceRecorder)
      sliceRecorder->onSliceOp(SLICE_RUN_BEH_ATTACH, p.obj, p.bhv, 0, 0);
    p.bhv->onAttach(p.obj);
  }
}

void ObjScene::setEnable(Object *obj, bool enable, bool b)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_SET_ENABLE, obj, nullptr, enable, b);
  if (enable)
    obj->stProps.stFlags &= ~OBJFLAG_DISABLED;
  else
    obj->stProps.stFlags |= OBJFLAG_DISABLED;
}

void ObjScene::setEnableChild(Object *obj, bool enable)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_SET_ENABLE_CHILD, obj, nullptr, enable, 0);
}

void ObjScene::selectTrg(Object *obj, bool a, bool b)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_SELECT_TRG, obj, nullptr, a, b);
  focusedObj = obj;
}

bool ObjScene::regEffectObj(Object *obj, bool retry)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_REG_EFFECT_OBJ, obj, nullptr, retry, 0);
  return regEffectAccept;
}

void ObjScene::resetEffect(Object *obj, int mode)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_RESET_EFFECT, obj, nullptr, mode, 0);
}

void ObjScene::hideTooltipForObj(Object *obj)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_HIDE_TOOLTIP_FOR_OBJ, obj, nullptr, 0, 0);
}

void ObjScene::addRendObj(Object *obj)
{
  if (rendObjs.size() == rendObjs.capacity())
    rendObjs.reserve(rendObjs.capacity() < 8 ? 8 : rendObjs.capacity() + rendObjs.capacity() / 2);
  rendObjs.push_back(obj);
}
} // namespace vegui
