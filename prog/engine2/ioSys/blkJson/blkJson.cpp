// JSON export of block trees. Same-named params and sub-blocks are written as arrays, in the order of
// their first member; small subtrees go on one line.
#include <ioSys/dataBlock.h>
#include <ioSys/genIo.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unordered_map>
#include <vector>

namespace
{
void write_str(IGenSave &cwr, const char *s, size_t len) { cwr.write(s, int(len)); }
void write_str(IGenSave &cwr, const char *s) { write_str(cwr, s, strlen(s)); }

void write_indent(IGenSave &cwr, int level)
{
  static const char spaces[] = "                                                                ";
  for (; level > 0; level -= 64)
    write_str(cwr, spaces, size_t(level < 64 ? level : 64));
}

// A quoted JSON string; every control byte is escaped so that the output stays valid JSON.
void writeJsonStrQuoted(IGenSave &cwr, const char *s)
{
  char esc[8];
  write_str(cwr, "\"", 1);
  const char *run = s;
  for (const char *p = s;; p++)
  {
    unsigned char c = (unsigned char)*p;
    if (c && c != '"' && c != '\\' && c >= 0x20)
      continue;
    write_str(cwr, run, size_t(p - run));
    if (!c)
      break;
    switch (c)
    {
      case '"': write_str(cwr, "\\\"", 2); break;
      case '\\': write_str(cwr, "\\\\", 2); break;
      case '\n': write_str(cwr, "\\n", 2); break;
      case '\r': write_str(cwr, "\\r", 2); break;
      case '\t': write_str(cwr, "\\t", 2); break;
      case '\b': write_str(cwr, "\\b", 2); break;
      case '\f': write_str(cwr, "\\f", 2); break;
      default: write_str(cwr, esc, size_t(snprintf(esc, sizeof(esc), "\\u%04x", c))); break;
    }
    run = p + 1;
  }
  write_str(cwr, "\"", 1);
}

bool is_bare_ident(const char *s)
{
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0]))
    return false;
  for (const char *p = s + 1; *p; p++)
    if (!alpha(*p) && !(*p >= '0' && *p <= '9'))
      return false;
  return strcmp(s, "true") != 0 && strcmp(s, "false") != 0 && strcmp(s, "null") != 0;
}

void writeJsonIdent(IGenSave &cwr, const char *name, bool unquoted)
{
  if (!name)
    name = "";
  if (unquoted && is_bare_ident(name))
    write_str(cwr, name);
  else
    writeJsonStrQuoted(cwr, name);
}

int weighted_param_count(const DataBlock &blk)
{
  int n = 0;
  for (int i = 0; i < blk.paramCount(); i++)
    n += blk.getParamType(i) == DataBlock::TYPE_MATRIX ? 4 : 1;
  return n;
}

// True when the params and sub-blocks along every path down from blk stay within the budgets.
bool isSubBlkCountLower(const DataBlock &blk, int param_budget, int block_budget)
{
  param_budget -= weighted_param_count(blk);
  block_budget -= blk.blockCount();
  if (param_budget < 0 || block_budget < 0)
    return false;
  for (int i = 0; i < blk.blockCount(); i++)
    if (!isSubBlkCountLower(*blk.getBlock(i), param_budget, block_budget))
      return false;
  return true;
}

// Item order with same-named items gathered behind the first one.
struct GroupedItem
{
  int index;
  bool first, last, grouped;
};

template <class NameIdOf>
std::vector<GroupedItem> group_by_name(int count, NameIdOf name_id_of)
{
  std::unordered_map<int, int> group_of;
  std::vector<std::vector<int>> groups;
  for (int i = 0; i < count; i++)
  {
    auto ins = group_of.emplace(name_id_of(i), int(groups.size()));
    if (ins.second)
      groups.emplace_back();
    groups[size_t(ins.first->second)].push_back(i);
  }
  std::vector<GroupedItem> order;
  order.reserve(size_t(count));
  for (const std::vector<int> &g : groups)
    for (size_t k = 0; k < g.size(); k++)
      order.push_back({g[k], k == 0, k + 1 == g.size(), g.size() > 1});
  return order;
}

// "%g" for one real; JSON has no form for infinities and NaN, so they become null.
void append_real(char *buf, size_t cap, size_t &len, float v)
{
  int n = isfinite(v) ? snprintf(buf + len, cap - len, "%g", double(v)) : snprintf(buf + len, cap - len, "null");
  if (n > 0)
    len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
}

void append_text(char *buf, size_t cap, size_t &len, const char *s)
{
  int n = snprintf(buf + len, cap - len, "%s", s);
  if (n > 0)
    len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
}

void append_reals(char *buf, size_t cap, size_t &len, const float *v, int n, int row)
{
  append_text(buf, cap, len, "[");
  for (int i = 0; i < n; i++)
  {
    if (i)
      append_text(buf, cap, len, (row && i % row == 0) ? ",  " : ", ");
    append_real(buf, cap, len, v[i]);
  }
  append_text(buf, cap, len, "]");
}

void write_value(IGenSave &cwr, const DataBlock &blk, int i)
{
  char buf[512];
  size_t len = 0;
  switch (blk.getParamType(i))
  {
    case DataBlock::TYPE_STRING: writeJsonStrQuoted(cwr, blk.getStr(i)); return;
    case DataBlock::TYPE_INT: len = size_t(snprintf(buf, sizeof(buf), "%d", blk.getInt(i))); break;
    case DataBlock::TYPE_REAL: append_real(buf, sizeof(buf), len, blk.getReal(i)); break;
    case DataBlock::TYPE_POINT2:
    {
      Point2 p = blk.getPoint2(i);
      float v[2] = {p.x, p.y};
      append_reals(buf, sizeof(buf), len, v, 2, 0);
      break;
    }
    case DataBlock::TYPE_POINT3:
    {
      Point3 p = blk.getPoint3(i);
      float v[3] = {p.x, p.y, p.z};
      append_reals(buf, sizeof(buf), len, v, 3, 0);
      break;
    }
    case DataBlock::TYPE_POINT4:
    {
      Point4 p = blk.getPoint4(i);
      float v[4] = {p.x, p.y, p.z, p.w};
      append_reals(buf, sizeof(buf), len, v, 4, 0);
      break;
    }
    case DataBlock::TYPE_IPOINT2:
    {
      IPoint2 p = blk.getIPoint2(i);
      len = size_t(snprintf(buf, sizeof(buf), "[%d, %d]", p.x, p.y));
      break;
    }
    case DataBlock::TYPE_IPOINT3:
    {
      IPoint3 p = blk.getIPoint3(i);
      len = size_t(snprintf(buf, sizeof(buf), "[%d, %d, %d]", p.x, p.y, p.z));
      break;
    }
    case DataBlock::TYPE_BOOL: write_str(cwr, blk.getBool(i) ? "true" : "false"); return;
    case DataBlock::TYPE_E3DCOLOR:
    {
      E3DCOLOR c = blk.getE3dcolor(i);
      len = size_t(snprintf(buf, sizeof(buf), "[%d, %d, %d, %d]", c.r(), c.g(), c.b(), c.a()));
      break;
    }
    case DataBlock::TYPE_MATRIX:
    {
      TMatrix tm = blk.getTm(i);
      append_reals(buf, sizeof(buf), len, &tm.m[0][0], 12, 3);
      break;
    }
    case DataBlock::TYPE_INT64: len = size_t(snprintf(buf, sizeof(buf), "%lld", (long long)blk.getInt64(i))); break;
    default: write_str(cwr, "null"); return;
  }
  write_str(cwr, buf, len);
}
} // namespace

bool DataBlock::exportToJsonTextStream(IGenSave &cwr, bool unquoted_names, int param_budget, int block_budget) const
{
  JsonCtx ctx = {0, param_budget, block_budget, unquoted_names, false};
  exportJsonText(cwr, ctx);
  return true;
}

void DataBlock::exportJsonText(IGenSave &cwr, JsonCtx &ctx) const
{
  const bool blockOneLine = ctx.oneLine || isSubBlkCountLower(*this, ctx.paramBudget, ctx.blockBudget);
  const bool paramsOneLine = ctx.oneLine || weighted_param_count(*this) <= ctx.paramBudget;
  write_str(cwr, blockOneLine ? "{ " : "{\n");

  const int pcnt = paramCount(), bcnt = blockCount();
  std::vector<GroupedItem> order = group_by_name(pcnt, [this](int i) { return getParamNameId(i); });
  for (size_t k = 0; k < order.size(); k++)
  {
    const GroupedItem &it = order[k];
    if (!blockOneLine && (k == 0 || !paramsOneLine))
      write_indent(cwr, ctx.level);
    if (it.first)
    {
      writeJsonIdent(cwr, getParamName(it.index), ctx.unquotedNames);
      write_str(cwr, ":", 1);
      if (it.grouped)
      {
        ctx.level++;
        if (!paramsOneLine)
        {
          write_str(cwr, "[\n", 2);
          write_indent(cwr, ctx.level);
        }
        else
          write_str(cwr, "[", 1);
      }
    }
    write_value(cwr, *this, it.index);
    if (it.grouped && it.last)
    {
      ctx.level--;
      if (!paramsOneLine)
      {
        write_str(cwr, "\n", 1);
        write_indent(cwr, ctx.level);
      }
      write_str(cwr, "]", 1);
    }
    if (k + 1 < order.size() || bcnt > 0)
      write_str(cwr, paramsOneLine ? ", " : ",\n");
  }
  if (pcnt > 0 && !blockOneLine)
    write_str(cwr, (paramsOneLine && bcnt > 1) ? "\n\n" : "\n");

  order = group_by_name(bcnt, [this](int i) { return getBlock(i)->getBlockNameId(); });
  for (size_t k = 0; k < order.size(); k++)
  {
    const GroupedItem &it = order[k];
    const DataBlock &sub = *getBlock(it.index);
    if (!blockOneLine)
      write_indent(cwr, ctx.level);
    if (it.first)
    {
      writeJsonIdent(cwr, sub.getBlockName(), ctx.unquotedNames);
      write_str(cwr, ":", 1);
      if (it.grouped)
      {
        ctx.level++;
        if (!blockOneLine)
        {
          write_str(cwr, "[\n", 2);
          write_indent(cwr, ctx.level);
        }
        else
          write_str(cwr, "[", 1);
      }
    }
    if (!sub.paramCount() && !sub.blockCount())
      write_str(cwr, "{}", 2);
    else
    {
      ctx.level++;
      const bool saved = ctx.oneLine;
      ctx.oneLine = blockOneLine;
      sub.exportJsonText(cwr, ctx);
      ctx.oneLine = saved;
      ctx.level--;
    }
    if (it.grouped && it.last)
    {
      ctx.level--;
      if (!blockOneLine)
      {
        write_str(cwr, "\n", 1);
        write_indent(cwr, ctx.level);
      }
      write_str(cwr, "]", 1);
    }
    if (k + 1 < order.size())
      write_str(cwr, ",", 1);
    write_str(cwr, blockOneLine ? " " : "\n", 1);
  }
  if (!blockOneLine && ctx.level > 1)
    write_indent(cwr, ctx.level - 1);
  write_str(cwr, "}", 1);
}
