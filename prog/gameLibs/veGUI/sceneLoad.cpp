// Scene loading: scene files and blocks into the object tree, style files, CSS text and constant blocks into
// the style sheet, and the replacement of one object's contents.
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/cssEntry.h>
#include <veGUI/calculator.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/propNames.h>
#include <veGUI/tooltip.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <stdarg.h>
#include <string.h>
#include <strings.h>
#include <string>

namespace guihtmlloader
{
// Builds the object tree and the style sheet from files, text or data blocks. HTML goes through
// the two converter hooks, which must be set beforehand, and ends up as the same kind of block as
// other input. A scene load empties the scene, gathers all styles, then lets Object::loadBlk turn
// parameters into properties and nested blocks into children, and finally reapplies styles and
// constants. Replacing the contents of one object runs the same loader on a temporary object and
// moves the children over.
bool (*convertHtmlToDataBlock)(const char *file_name, DataBlock &blk) = nullptr;
bool (*convertHtmlStringToDataBlock)(const char *text, DataBlock &blk) = nullptr;
} // namespace guihtmlloader

namespace vegui
{
// Shared by all scenes. The two names are lists separated by ';'. Null or empty means nothing to
// include.
const char *ObjScene::preIncludeCssFname = "";
const char *ObjScene::postIncludeCssFname = "";
const char *ObjScene::preIncludeCssString = "";
const char *ObjScene::postIncludeCssString = "";

static const char *const NO_HTML = "can't load scene. use vegui::set_supporting_html() before!\n\n";
static const char *const CASE_CONFLICT = "case-sensitivity dependence found in CSS\nSee logerrr for details";

namespace
{
// Forwards the block loader's file notices to the scene's listener.
struct DataBlockIFileNotify : DataBlock::IFileNotify
{
  // Not owned, and may be null.
  ObjScene::IFileNotify *to;
  explicit DataBlockIFileNotify(ObjScene::IFileNotify *n) : to(n) {}
  void onFileLoaded(const char *fname) override
  {
    if (to)
      to->onFileLoaded(fname);
  }
};

// Sets the simple-string switch for one load and puts the previous value back on every path.
struct SimpleStringScope
{
  // The member initialiser runs before the constructor body, so prev holds the earlier value and
  // not the true set there.
  bool prev = DataBlock::allowSimpleString;
  SimpleStringScope() { DataBlock::allowSimpleString = true; }
  ~SimpleStringScope() { DataBlock::allowSimpleString = prev; }
};

// ext includes the dot and case is ignored, so "MAIN.HTM" matches ".htm". A name without an
// extension matches nothing.
bool has_ext(const char *name, const char *ext)
{
  const char *e = vd_get_fname_ext(name);
  return e && strcasecmp(e, ext) == 0;
}

// Ids of "_newline", "_newcolumn", "_nbsp" and "table" in the block's name map.
void special_ids(const DataBlock &blk, int ids[4])
{
  ids[0] = blk.getNameId("_newline");
  ids[1] = blk.getNameId("_newcolumn");
  ids[2] = blk.getNameId("_nbsp");
  ids[3] = blk.getNameId("table");
}
} // namespace

// Objects

// The "size" of a break block: a layout expression evaluated without an object, rounded half up.
static int break_size(ObjScene &s, const DataBlock &b, bool &parsed)
{
  // A missing "size" counts as "5".
  const char *text = b.getStr("size", "5");
  const char *pooled;
  // addStr gives null when the string finds no room. regather is then asked for the length plus
  // the terminator, 3 for "12", and the string is added again.
  for (;;)
  {
    pooled = s.strTable->addStr(text && *text ? text : nullptr);
    if (pooled)
      break;
    s.strTable->regather((int)strlen(text) + 1);
  }
  float v = 0;
  parsed = s.calc->calcComponent(pooled, 0, nullptr, v);
  // An unreadable size also gives 0, so a caller that must tell it from a real 0 has to look at
  // parsed.
  return parsed ? Calculator::round(v) : 0;
}

void Object::loadBlk(const DataBlock &blk, const char *tag)
{
  int ids[4];
  special_ids(blk, ids);
  // Looked up once here and passed down the recursion, which relies on nested blocks using the
  // same name ids as the top one.
  loadBlk(blk, tag, ids);
}

// Parameters become properties; blocks become children, except for the break and spacing blocks,
// which only adjust the child that follows them. It appends, so children already present stay.
void Object::loadBlk(const DataBlock &blk, const char *tag, const int ids[4])
{
  if (tag)
    props.setProp(PROPID_TAG, tag);
  for (int i = 0; i < blk.paramCount(); i++)
  {
    const char *name = blk.getParamName(i);
    int id = add_prop_name_id(name);
    if (blk.getParamType(i) != DataBlock::TYPE_STRING)
    {
      scene->errorMessageF(ObjScene::MSG_ERROR, "not supported parametr type ('%s')", name);
      // The property is set to null instead of being left as it was, and loading goes on.
      props.setAnyProp(id, nullptr);
      continue;
    }
    props.setAnyProp(id, blk.getStr(i));
  }

  // State waiting for the next child; -1 means no break is pending.
  int line_break = -1, col_break = -1, spacing = 0;
  bool line_started = false;
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    int nid = b->getBlockNameId();
    bool parsed = false;
    if (nid == ids[0])
    {
      int v = break_size(*scene, *b, parsed);
      // Only the first of several line breaks uses its size and each further one adds 5: sizes 8
      // and 3 give 8, then 13.
      line_break = line_started ? line_break + 5 : v;
      line_started = true;
      // Spacing collected before a break is dropped, as it would otherwise move the first child
      // after it.
      spacing = 0;
      continue;
    }
    if (nid == ids[1])
    {
      col_break = break_size(*scene, *b, parsed);
      spacing = 0;
      continue;
    }
    if (nid == ids[2])
    {
      int v = break_size(*scene, *b, parsed);
      if (parsed)
        spacing += v;
      continue;
    }
    Object *c = scene->createObject(this, line_break, col_break);
    // Set before the child loads its own block, so a parameter there for the same property comes
    // later.
    if (spacing != 0)
      c->props.setPropInt(PROPID_INTERVAL, spacing);
    children.push_back(c);
    c->loadBlk(*b, b->getBlockName(), ids);
    if (nid == ids[3])
      c->stProps.stFlags |= OBJFLAG_TABLE;
    line_break = col_break = -1;
    line_started = false;
    spacing = 0;
  }
  // Breaks after the last child have no object to carry them. They are kept on the parent, and
  // setContentEx2 combines them with those of the target object.
  if (line_break != -1)
    childLineBase = (int16_t)line_break;
  if (col_break != -1)
    childColBase = (int16_t)col_break;
  loadCssStyle();
}

// Parses CSS declarations into props only; null text changes nothing.
void Object::setParams(const char *text)
{
  if (!text)
    return;
  CssErrorInformer informer(*scene);
  ParserCssStyle p(&informer, props);
  p.parseStyleString(text);
}

// count is the number of pairs, so 2 reads four arguments. The compiler can't check them: each
// pair must be an int id and a real const char pointer, as a bare 0 may have the wrong size.
void Object::setParamsByArgs(int count, ...)
{
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; i++)
  {
    int id = va_arg(ap, int);
    const char *v = va_arg(ap, const char *);
    props.setProp(id, v);
  }
  va_end(ap);
}

// Adds to the present contents. Without a converter hook a fatal message is given and the object
// stays unchanged.
void Object::loadHtmlText(const char *html, const char *tag)
{
  if (!guihtmlloader::convertHtmlStringToDataBlock)
  {
    scene->errorMessage(ObjScene::MSG_FATAL, NO_HTML);
    return;
  }
  DataBlock blk;
  guihtmlloader::convertHtmlStringToDataBlock(html, blk);
  loadBlk(blk, tag);
  loadCssStyle();
  scene->replConstInObj(this);
}

// Tells an object before its descendants, while they all still exist.
static void notify_contents_replace(Object *obj, bool recursive)
{
  obj->sendEvent(obj, 28, INITIALIZER_INTERNAL_EVENT, nullptr);
  if (recursive)
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
      notify_contents_replace(obj->children[i], true);
}

// Builds the new contents completely in a temporary object before the old children go. Event 28
// comes before the change and 29 when it is complete; with delete_old the doomed descendants get
// 28 too.
void Object::setContentEx2(const DataBlock &blk, const char *tag, bool replace_props, bool delete_old, bool insert_at_start)
{
  ObjScene &s = *scene;
  sendEvent(this, 28, INITIALIZER_INTERNAL_EVENT, nullptr);
  if (delete_old)
    for (intptr_t i = children.size() - 1; i >= 0; i--)
      notify_contents_replace(children[i], true);

  Object *tmp = new Object(s, nullptr, -1, -1);
  s.loadingObjs.push_back(tmp);
  // Holds a copy of the object's own tag, so that `tag` doesn't depend on the property's storage
  // while loadBlk adds strings.
  std::string own_tag;
  if (!tag)
  {
    const char *t = props.getProp(PROPID_TAG);
    if (!t && vesta_assert_failed(false, __FILE__, __LINE__, __func__, "block_name", nullptr))
      VES_DEBUG_BREAK();
    own_tag = t ? t : "";
    tag = own_tag.c_str();
  }
  tmp->loadBlk(blk, tag);
  tmp->loadCssStyle();
  s.replConstInObj(tmp);
  if (replace_props)
    tmp->props.copyTo(props);
  else
    props.addProps(tmp->props);

  applyCss(true, false);
  tmp->copyPropsToFinal();

  // -1 means unset and must not enter the sum: unset with 10 gives 10, while 5 with 10 gives 15.
  if (tmp->childLineBase != -1)
    childLineBase = childLineBase == -1 ? tmp->childLineBase : (int16_t)(childLineBase + tmp->childLineBase);
  if (tmp->childColBase != -1)
    childColBase = childColBase == -1 ? tmp->childColBase : (int16_t)(childColBase + tmp->childColBase);

  if (delete_old)
    s.delObjectChilds(this);
  if (!tmp->testCssCaseSensitivity())
    s.errorMessage(ObjScene::MSG_ERROR, CASE_CONFLICT);

  // The list is copied and then cleared in tmp, so that deleting tmp can't touch children that now
  // belong to this object.
  Tab<Object *> moved(tmpmem);
  moved = tmp->children;
  tmp->children.clear();
  for (intptr_t i = 0; i < moved.size(); i++)
    s.addObject(this, moved[i], insert_at_start ? (int)i : -1);

  // The entry has to go before the delete, or loadingObjs would keep a dangling pointer.
  intptr_t li = s.loadingObjs.find(tmp);
  if (li >= 0)
    s.loadingObjs.erase(li);
  delete tmp;
  stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  sendEvent(this, 29, INITIALIZER_INTERNAL_EVENT, nullptr);
}

void Object::setContentFromStringEx2(const char *text, const char *tag, bool replace_props, bool delete_old,
  bool insert_at_start, bool is_blk)
{
  // Null leaves the old contents in place even with delete_old.
  if (!text)
    return;
  DataBlock blk;
  if (is_blk)
  {
    bool ok;
    {
      // The inner scope restores the switch before any message is sent or any handler runs in
      // setContentEx2.
      SimpleStringScope simple;
      blk.setRobustLoad(true);
      ok = blk.loadText(text, (int)strlen(text));
    }
    if (!ok)
    {
      // Returning here leaves the object as it was, since nothing has been replaced yet.
      scene->errorMessage(ObjScene::MSG_FATAL, "can't load blk from text!");
      return;
    }
  }
  else
  {
    if (!guihtmlloader::convertHtmlStringToDataBlock)
    {
      scene->errorMessage(ObjScene::MSG_FATAL, NO_HTML);
      return;
    }
    guihtmlloader::convertHtmlStringToDataBlock(text, blk);
  }
  setContentEx2(blk, tag, replace_props, delete_old, insert_at_start);
}

// Scene

bool ObjScene::loadScene(const char *file_name, IFileNotify *notify)
{
  if (!file_name || !*file_name)
    return false;
  DataBlock blk;
  if (has_ext(file_name, ".htm") || has_ext(file_name, ".html"))
  {
    if (!guihtmlloader::convertHtmlToDataBlock)
    {
      errorMessage(MSG_FATAL, NO_HTML);
      return false;
    }
    guihtmlloader::convertHtmlToDataBlock(file_name, blk);
  }
  else
  {
    DataBlockIFileNotify adapter(notify);
    if (notify)
      DataBlock::setFileNotify(&adapter);
    bool ok;
    {
      SimpleStringScope simple;
      ok = blk.load(file_name);
    }
    // Reset before the result is tested: the adapter is a local, and a failed load must not leave
    // a pointer to it registered.
    DataBlock::setFileNotify(nullptr);
    if (!ok)
      return false;
  }
  // The directory part is written over the string's own buffer, and resize then brings its size
  // back in line with the shorter text.
  std::string folder(file_name);
  vd_get_fname_location(&folder[0], folder.c_str());
  folder.resize(strlen(folder.c_str()));
  return loadScene(blk, notify, folder.c_str());
}

// Loads each ';'-separated name of list; false when one was missing. loaded counts the files read.
static bool load_include_list(ObjScene &s, const char *list, const char *folder, ObjScene::IFileNotify *notify,
  const char *failed_one, int &loaded)
{
  bool all = true;
  const char *p = list ? list : "";
  // Empty pieces are skipped, so "a.css;;b.css" loads two files and a trailing ';' does no harm.
  while (*p)
  {
    const char *e = strchr(p, ';');
    std::string name(p, e ? (size_t)(e - p) : strlen(p));
    p = e ? e + 1 : p + name.size();
    if (name.empty())
      continue;
    // Joined without a separator, so folder must end with one: "ui/" and "a.css" give "ui/a.css".
    // The file in the folder is preferred to one under the plain name.
    std::string with_folder = std::string(folder ? folder : "") + name;
    if (folder && *folder && vd_file_exist(with_folder.c_str()))
      s.loadCss(with_folder.c_str(), notify);
    else if (vd_file_exist(name.c_str()))
      s.loadCss(name.c_str(), notify);
    else
    {
      s.errorMessageF(ObjScene::MSG_ERROR, failed_one, name.c_str());
      all = false;
      continue;
    }
    loaded++;
  }
  return all;
}

bool ObjScene::loadScene(const DataBlock &blk, IFileNotify *notify, const char *folder)
{
  // Attachments still pending belong to the scene about to be emptied, so they are reported and
  // dropped first.
  for (intptr_t i = pendingAttaches.size() - 1; i >= 0; i--)
    reportBehaviourAttachError(pendingAttaches, (int)i);
  pendingAttaches.clear();
  createEmptyScene();

  bool css_loaded = false;
  auto includes = [&](const char *list, const char *one, const char *some, const char *done) {
    if (!list || !*list)
      return;
    // Kept apart from the result: if one of two files is missing the list is reported as
    // incomplete, yet the loaded one still makes the styles be reapplied.
    int loaded = 0;
    bool all = load_include_list(*this, list, folder, notify, one, loaded);
    css_loaded |= loaded > 0;
    if (!all)
      // A missing include is a data fault: reported, and loading goes on with what there is.
      errorMessageF(MSG_ERROR, some, list);
    else
      logmessage(LOGLEVEL_DEBUG, done, list);
  };
  // All styles are read before the objects, because loadBlk already styles each object. Their
  // order is the pre-includes, the scene's cssText and css entries, then the post-includes.
  includes(preIncludeCssFname, "failed to load pre-include-css: %s", "failed to load some of pre-include-css: %s",
    "loaded pre-include-css: %s");
  if (preIncludeCssString && *preIncludeCssString)
  {
    loadCssText(preIncludeCssString, notify);
    css_loaded = true;
  }
  if (const char *t = blk.getStr("cssText", nullptr))
  {
    loadCssText(t, notify);
    css_loaded = true;
  }
  int css_id = blk.getNameId("css");
  // The parameter may occur several times and each is loaded. A file that isn't found is skipped
  // without a message, unlike in the include lists.
  if (css_id >= 0)
    for (int i = 0; i < blk.paramCount(); i++)
    {
      if (blk.getParamNameId(i) != css_id || blk.getParamType(i) != DataBlock::TYPE_STRING)
        continue;
      const char *name = blk.getStr(i);
      std::string with_folder = std::string(folder ? folder : "") + name;
      if (folder && *folder && vd_file_exist(with_folder.c_str()))
        loadCss(with_folder.c_str(), notify);
      else if (vd_file_exist(name))
        loadCss(name, notify);
      else
        continue;
      css_loaded = true;
    }
  includes(postIncludeCssFname, "failed to load post-include-css: %s", "failed to load some of post-include-css: %s",
    "loaded post-include-css: %s");
  if (postIncludeCssString && *postIncludeCssString)
  {
    loadCssText(postIncludeCssString, notify);
    css_loaded = true;
  }

  root->loadBlk(blk, "root");
  root->loadCssStyle();
  replConstInObj(root);
  if (css_loaded)
    applyCssChanges();
  if (root && !root->testCssCaseSensitivity())
    errorMessage(MSG_ERROR, CASE_CONFLICT);
  errorMessage(MSG_INFO, "scene load done\n\n");
  // Missing style files and case conflicts are only reported; the scene still counts as loaded.
  return true;
}

// To be called after rules or constants were added. Constants are replaced last, since restyling
// may bring them in again; the tooltip's object gets only this last step.
void ObjScene::applyCssChanges()
{
  cssLoaded();
  loadCssStyle(root);
  replConstInObj(root);
  if (tooltip && tooltip->obj)
    replConstInObj(tooltip->obj);
}

// Only adds to the rules and constants; objects show the change after applyCssChanges. A ".css"
// name goes to the text parser, any other is read as a block file.
bool ObjScene::loadCss(const char *file_name, IFileNotify *notify)
{
  CssErrorInformer informer(*this);
  if (has_ext(file_name, ".css"))
  {
    ParserCss p(&informer, strTable, cssRules, cssConsts, notify);
    p.parseCssFile(file_name, nullptr);
    return true;
  }
  DataBlock blk;
  {
    SimpleStringScope simple;
    blk.setRobustLoad(true); // a missing or broken file gives an empty block
    // reset drops whatever a failed load left behind, so the loop below finds no blocks.
    if (!blk.load(file_name))
      blk.reset();
  }
  int css_id = blk.getNameId("css"), const_id = blk.getNameId("constant");
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    int nid = b->getBlockNameId();
    // An absent name has a negative id, and without this test a block with a negative id would
    // match it.
    if (nid >= 0 && nid == css_id)
    {
      CssEntry *e = new CssEntry(strTable);
      cssRules.insert(cssRules.size(), 1, &e, 128);
      e->load(b);
    }
    else if (nid >= 0 && nid == const_id)
      loadConstants(b);
    else
      errorMessage(MSG_ERROR, "not supported block name in CSS file");
  }
  // Needed for block files only; in the ".css" branch the parser receives notify itself.
  if (notify)
    notify->onFileLoaded(file_name);
  return true;
}

// Null text counts as success. As with loadCss, restyling is left to the caller.
bool ObjScene::loadCssText(const char *text, IFileNotify *notify)
{
  if (!text)
    return true;
  CssErrorInformer informer(*this);
  ParserCss p(&informer, strTable, cssRules, cssConsts, notify);
  p.parseCss(text, nullptr, nullptr);
  return true;
}

void ObjScene::loadConstants(const DataBlock *blk)
{
  if (!blk)
    return;
  // Runs from last to first, so of two constants with the same name the one written first is added
  // last. A parameter that isn't a string is reported and skipped without stopping the rest.
  for (int i = blk->paramCount() - 1; i >= 0; i--)
  {
    if (blk->getParamType(i) != DataBlock::TYPE_STRING)
    {
      errorMessageF(MSG_ERROR, "not supported parametr type ('%s')", blk->getParamName(i));
      continue;
    }
    add_css_const(cssConsts, blk->getParamName(i), blk->getStr(i));
  }
}
} // namespace vegui
