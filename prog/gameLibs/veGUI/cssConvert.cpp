// Conversions between the text and the configuration-block forms of style files, and the rule dumps.
#include <veGUI/cssEntry.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdarg.h>
#include <stdio.h>
#include <string>

namespace vegui
{
namespace
{
template <class... A>
void cvt_error(ObjScene *scene, const char *fmt, const A &...a)
{
  if (scene)
    scene->errorMessageF(ObjScene::MSG_ERROR, fmt, a...);
}

// A null name and a failed open take the same path: report and return. A short write is reported
// too, and the file is still closed.
void write_file(ObjScene *scene, const char *file_name, const std::string &text)
{
  file_ptr_t fp = file_name ? vf_open(file_name, VF_WRITE) : nullptr;
  if (!fp)
  {
    cvt_error(scene, "[CSS] couldn't create file: '%s'", file_name ? file_name : "");
    return;
  }
  if (vf_write(fp, text.data(), (int)text.size()) != (int)text.size())
    cvt_error(scene, "[CSS] couldn't write file: '%s'", file_name);
  vf_close(fp);
}

void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The first vsnprintf only measures and uses up ap, so the second one needs the copy. The string
// grows by n + 1 to give the terminator room and is then cut back by one. Arguments must not point
// into s, because resize may move its buffer.
void appendf(std::string &s, const char *fmt, ...)
{
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0)
  {
    size_t at = s.size();
    s.resize(at + (size_t)n + 1);
    vsnprintf(&s[at], (size_t)n + 1, fmt, ap2);
    s.resize(at + (size_t)n);
  }
  va_end(ap2);
}
} // namespace

// Writes each rule as a `css` block: one `condition` sub-block per entry of cond, then the applied
// properties as text parameters. The text is gathered in memory and goes to the file in one write.
void cvt_css_to_datablock(ObjScene *scene, const Tab<CssEntry *> &rules, const char *file_name)
{
  std::string out;
  for (const CssEntry *e : rules)
  {
    out += "css {\n";
    for (const CssEntry::Condition *c : e->cond)
    {
      out += "  condition {";
      for (const ObjDynProps::Row &r : c->props.props)
        appendf(out, "%s:t = \"%s\";", get_prop_name_by_id(r.propId), r.str);
      out += "}\n";
    }
    out += "\n";
    for (const ObjDynProps::Row &r : e->props.props)
      appendf(out, "  %s:t = \"%s\"\n", get_prop_name_by_id(r.propId), r.str);
    out += "\n}\n\n";
  }
  write_file(scene, file_name, out);
}

// Builds the style text from `css` and `constant` blocks, whose names are compared without regard
// to case. A block or parameter it cannot use is reported and skipped, and the rest is still
// written.
void cvt_datablock_to_css(ObjScene *scene, const DataBlock *blk, const char *file_name)
{
  std::string out;
  for (int b = 0; b < blk->blockCount(); b++)
  {
    const DataBlock *sb = blk->getBlock(b);
    const char *bn = sb->getBlockName();
    if (vd_stricmp(bn, "css") == 0)
    {
      bool lastEmpty = true;
      bool first = true;
      for (int k = 0; k < sb->blockCount(); k++)
      {
        const DataBlock *cb = sb->getBlock(k);
        if (vd_stricmp(cb->getBlockName(), "condition") != 0)
        {
          cvt_error(scene, "[CSS] not supported block name in CSS: '%s'", cb->getBlockName());
          continue;
        }
        if (!first)
          out += ", ";
        first = false;
        size_t at = out.size();
        // Counts the named tests found, so that the attribute loop can start after them. Tag
        // `div`, class `a` and modif `hover` give 3 and the text `div.a:hover`.
        int known = 0;
        const char *tag = cb->getStr("tag", nullptr), *cls = cb->getStr("class", nullptr);
        const char *modif = cb->getStr("modif", nullptr);
        if (tag)
          out += tag, known++;
        if (cls)
          out += ".", out += cls, known++;
        if (modif)
          out += ":", out += modif, known++;
        // The named tests are taken to come first; the rest are attribute tests.
        bool open = false;
        for (int i = known; i < cb->paramCount(); i++)
        {
          if (cb->getParamType(i) != DataBlock::TYPE_STRING)
          {
            cvt_error(scene, "[CSS] not supported parametr type in 'constant' ('%s')", cb->getParamName(i));
            continue;
          }
          // The bracket is opened by the first attribute written, so a condition without one gets
          // no `[]`. A parameter `id` of `x` after tag `div` gives `div[id="x"]`.
          out += open ? ", " : "[";
          open = true;
          appendf(out, "%s=\"%s\"", cb->getParamName(i), cb->getStr(i));
        }
        if (open)
          out += "]";
        // Stays true if this condition wrote nothing. A rule with no condition, or with an empty
        // last one, then gets `*`.
        lastEmpty = out.size() == at;
      }
      if (lastEmpty)
        out += "*";
      out += " {\n";
      // Runs from the last parameter to the first, so `a` then `b` in the block come out as `b`,
      // `a`.
      for (int i = sb->paramCount() - 1; i >= 0; i--)
      {
        if (sb->getParamType(i) != DataBlock::TYPE_STRING)
        {
          cvt_error(scene, "[CSS] not supported parametr type ('%s')", sb->getParamName(i));
          continue;
        }
        appendf(out, "  %s:%s;\n", sb->getParamName(i), sb->getStr(i));
      }
      out += "}\n\n";
    }
    else if (vd_stricmp(bn, "constant") == 0)
    {
      for (int i = sb->paramCount() - 1; i >= 0; i--)
      {
        if (sb->getParamType(i) != DataBlock::TYPE_STRING)
        {
          cvt_error(scene, "[CSS] not supported parametr type in 'constant' ('%s')", sb->getParamName(i));
          continue;
        }
        appendf(out, "@const %s:%s;\n", sb->getParamName(i), sb->getStr(i));
      }
      out += "\n";
    }
    else
      cvt_error(scene, "[CSS] invalid CSS DataBlock! (block '%s')", bn ? bn : "");
  }
  write_file(scene, file_name, out);
}

void cvt_datablock_to_css(ObjScene *scene, const char *blk_file_name, const char *css_file_name)
{
  // The switch is static and so shared with other loads; its old value is put back right after
  // loading, on failure as well.
  bool was = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  DataBlock blk;
  bool ok = blk.load(blk_file_name);
  DataBlock::allowSimpleString = was;
  if (ok)
    cvt_datablock_to_css(scene, &blk, css_file_name);
  else
    cvt_error(scene, "[CSS] couldn't load block file: '%s'", blk_file_name ? blk_file_name : "");
}
} // namespace vegui

namespace veguidump
{
using namespace vegui;
static constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");

// line is a scratch buffer shared by the dump functions. A sink that wants to keep the text must
// copy it, as the next row overwrites it.
static void dump_props(const ObjDynProps &p, int indent, std::string &line, void (*sink)(void *, int, const char *),
  void *ctx)
{
  for (const ObjDynProps::Row &r : p.props)
  {
    line.clear();
    appendf(line, "%*s| [%s] = '%s'", indent, "", get_prop_name_by_id(r.propId), r.str ? r.str : "");
    sink(ctx, LOGLEVEL_DEBUG, line.c_str());
  }
}

// Deep chains are dumped in a loop, their indent held at MAX_DUMP_INDENT.
static constexpr int MAX_DUMP_INDENT = 128;

// Follows linkedCssCond until it is null. The first output line continues what the caller left in
// line, and later ones continue the prefix written at the end of the loop body, so line must not
// be cleared at the top.
static void dump_cond(const CssEntry::Condition *c, int indent, std::string &line,
  void (*sink)(void *, int, const char *), void *ctx)
{
  // The position in this list is the bit number in modif, so the list, the loop bound of 12 and
  // the bits must change together. A modif of 5 prints `:hover:drag`.
  static const char *modif_texts[] = {":hover", ":pushed", ":drag", ":focus", ":disabled", ":checked", ":focusable",
    ":popup", ":current", ":expanded", ":collapsed", ":underMouse"};
  for (; c; c = c->linkedCssCond)
  {
    const char *kind = (c->linkFlags & CssEntry::Condition::LINK_PARENT_EXT) ? "parentExt"
                       : (c->linkFlags & CssEntry::Condition::LINK_BROTHER)  ? "brother"
                       : c->linkedCssCond                                     ? "parent"
                                                                              : "";
    appendf(line, "linkCss[%s]=%p modif=<", kind, (void *)c->linkedCssCond);
    for (int b = 0; b < 12; b++)
      if (c->modif & (1u << b))
        line += modif_texts[b];
    appendf(line, ">  %d condition props", (int)c->props.props.size());
    sink(ctx, LOGLEVEL_DEBUG, line.c_str());
    dump_props(c->props, indent + 2 < MAX_DUMP_INDENT ? indent + 2 : MAX_DUMP_INDENT, line, sink, ctx);
    if (c->linkedCssCond)
    {
      line.clear();
      appendf(line, "%*slinkedCssCond=%p ", indent, "", (void *)c->linkedCssCond);
      if (indent + 2 <= MAX_DUMP_INDENT)
        indent += 2;
    }
  }
}

// e must not be null, but its name may be. Each line goes through sink with ctx handed on
// untouched, so the caller decides where the text ends up.
void cssEntryLines(const CssEntry *e, void (*sink)(void *, int, const char *), void *ctx)
{
  std::string line;
  appendf(line, "css=%p: <%s>, %d conditions", (const void *)e, e->name ? e->name : "", (int)e->cond.size());
  sink(ctx, LOG_TAG_VGUI, line.c_str());
  for (intptr_t i = 0; i < e->cond.size(); i++)
  {
    line.clear();
    // Not sent yet: dump_cond appends the first condition to this text.
    appendf(line, "  cond[%d]: ", (int)i);
    dump_cond(e->cond[i], 2, line, sink, ctx);
  }
  sink(ctx, LOG_TAG_VGUI, "  CSS apply props");
  dump_props(e->props, 2, line, sink, ctx);
  for (intptr_t i = 0; i < e->props.bhvIds.size(); i++)
  {
    line.clear();
    const char *bn = get_behaviour_name_slow(e->props.bhvIds[i]);
    appendf(line, "    bhv[%d]=%d %s", (int)i, e->props.bhvIds[i], bn ? bn : "");
    sink(ctx, LOGLEVEL_DEBUG, line.c_str());
  }
  sink(ctx, LOGLEVEL_DEBUG, "");
}

void cssEntry(const CssEntry *e)
{
  // The text goes through `%s`, since property values may hold percent signs that would be read as
  // formats. The lambda captures nothing, so it converts to the plain function pointer.
  cssEntryLines(
    e, [](void *, int level, const char *text) { logmessage(level, "%s", text); }, nullptr);
}
} // namespace veguidump
