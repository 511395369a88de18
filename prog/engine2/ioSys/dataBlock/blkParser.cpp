// BLK text parser and the conversion of value texts into typed params.

#include "blkParser.h"
#include "blkFmtPriv.h"
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaFiles.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <errno.h>

// Largest text that includes may grow the buffer to.
static constexpr int64_t MAX_TEXT_SIZE = int64_t(512) << 20;

// Value conversion

namespace
{
// One converted value, tagged with its type, on its way from parse_value() to append_value() or
// set_value(). Only the union member that belongs to `type` may be read.
struct ParsedValue
{
  int type = DataBlock::TYPE_NONE;
  // Not owned: it points into the text given to parse_value() and is good only as long as that
  // text stays unchanged. It sits outside the union, so it doesn't share bytes with the numbers.
  const char *s = nullptr;
  union
  {
    int i;
    float r;
    bool b;
    uint32_t c;
    int64_t i64;
    float f[12];
    int ip[3];
  };
  // Clears the first 8 bytes of the union only; the later floats of f hold nothing until a point
  // or matrix is parsed.
  ParsedValue() : i64(0) {}
};

const char *type_label(int type)
{
  switch (type)
  {
    case DataBlock::TYPE_INT: return "int";
    case DataBlock::TYPE_REAL: return "real";
    case DataBlock::TYPE_POINT2: return "point2";
    case DataBlock::TYPE_POINT3: return "point3";
    case DataBlock::TYPE_POINT4: return "point4";
    case DataBlock::TYPE_IPOINT2: return "ipoint2";
    case DataBlock::TYPE_IPOINT3: return "ipoint3";
    case DataBlock::TYPE_BOOL: return "boolean";
    case DataBlock::TYPE_E3DCOLOR: return "e3dcolor";
    case DataBlock::TYPE_MATRIX: return "TMatrix";
    case DataBlock::TYPE_INT64: return "int64";
    default: return "string";
  }
}

// Returns false when the text doesn't fit the type, and v may then be partly filled and must not
// be used. Empty text passes only for a string, an int or a real, where the numbers become 0.
bool parse_value(int type, const char *t, ParsedValue &v)
{
  v.type = type;
  switch (type)
  {
    case DataBlock::TYPE_STRING: v.s = t; return true;
    case DataBlock::TYPE_INT:
    {
      if (!*t)
      {
        v.i = 0;
        return true;
      }
      char *e = nullptr;
      // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. The whole text has to be used
      // up, so "12a" is refused.
      long long x = strtoll(t, &e, 0);
      if (e == t || *e)
        return false;
      // Keeps the low 32 bits, so a value written as unsigned fits too: both "0xFFFFFFFF" and
      // "4294967295" become -1.
      v.i = int(uint32_t(uint64_t(x)));
      return true;
    }
    case DataBlock::TYPE_REAL:
    {
      if (!*t)
      {
        v.r = 0;
        return true;
      }
      char *e = nullptr;
      double x = strtod(t, &e);
      if (e == t || *e)
        return false;
      v.r = float(x);
      return true;
    }
    // The result counts only the numbers read, so text behind the last one needed is ignored: "1,
    // 2, 3" passes as a point2 of 1 and 2.
    case DataBlock::TYPE_POINT2: return sscanf(t, " %f , %f", &v.f[0], &v.f[1]) == 2;
    case DataBlock::TYPE_POINT3: return sscanf(t, " %f , %f , %f", &v.f[0], &v.f[1], &v.f[2]) == 3;
    case DataBlock::TYPE_POINT4: return sscanf(t, " %f , %f , %f , %f", &v.f[0], &v.f[1], &v.f[2], &v.f[3]) == 4;
    // %i takes the same prefixes as the int case above, so "0x10, 8" gives 16 and 8.
    case DataBlock::TYPE_IPOINT2: return sscanf(t, " %i , %i", &v.ip[0], &v.ip[1]) == 2;
    case DataBlock::TYPE_IPOINT3: return sscanf(t, " %i , %i , %i", &v.ip[0], &v.ip[1], &v.ip[2]) == 3;
    case DataBlock::TYPE_BOOL:
      if (!strcasecmp(t, "yes") || !strcasecmp(t, "on") || !strcasecmp(t, "true") || !strcmp(t, "1"))
        v.b = true;
      else if (!strcasecmp(t, "no") || !strcasecmp(t, "off") || !strcasecmp(t, "false") || !strcmp(t, "0"))
        v.b = false;
      else
        return false;
      return true;
    case DataBlock::TYPE_E3DCOLOR:
    {
      // Alpha may be left out and then stays 255, which is why three numbers are enough. Each
      // channel is cut to its low 8 bits: 256 becomes 0 and -1 becomes 255.
      int r = 0, g = 0, b = 0, a = 255;
      if (sscanf(t, " %d , %d , %d , %d", &r, &g, &b, &a) < 3)
        return false;
      v.c = E3DCOLOR(unsigned(r) & 0xFF, unsigned(g) & 0xFF, unsigned(b) & 0xFF, unsigned(a) & 0xFF).u;
      return true;
    }
    case DataBlock::TYPE_MATRIX:
      return sscanf(t, "[[ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ]]", &v.f[0], &v.f[1], &v.f[2],
               &v.f[3], &v.f[4], &v.f[5], &v.f[6], &v.f[7], &v.f[8], &v.f[9], &v.f[10], &v.f[11]) == 12;
    case DataBlock::TYPE_INT64:
    {
      long long x = 0;
      if (sscanf(t, "%lld", &x) != 1)
        return false;
      v.i64 = x;
      return true;
    }
    default: return false;
  }
}

// Adds a further param even when the name is already present; the type check against an existing
// one is done in addParam(), not here. A negative result is what callers treat as failure.
int append_value(DataBlock &b, int id, const ParsedValue &v)
{
  switch (v.type)
  {
    case DataBlock::TYPE_STRING: return b.addNewStrByNameId(id, v.s);
    case DataBlock::TYPE_INT: return b.addNewIntByNameId(id, v.i);
    case DataBlock::TYPE_REAL: return b.addNewRealByNameId(id, v.r);
    case DataBlock::TYPE_POINT2: return b.addNewPoint2ByNameId(id, Point2(v.f[0], v.f[1]));
    case DataBlock::TYPE_POINT3: return b.addNewPoint3ByNameId(id, Point3(v.f[0], v.f[1], v.f[2]));
    case DataBlock::TYPE_POINT4: return b.addNewPoint4ByNameId(id, Point4(v.f[0], v.f[1], v.f[2], v.f[3]));
    case DataBlock::TYPE_IPOINT2: return b.addNewIPoint2ByNameId(id, IPoint2(v.ip[0], v.ip[1]));
    case DataBlock::TYPE_IPOINT3: return b.addNewIPoint3ByNameId(id, IPoint3(v.ip[0], v.ip[1], v.ip[2]));
    case DataBlock::TYPE_BOOL: return b.addNewBoolByNameId(id, v.b);
    case DataBlock::TYPE_E3DCOLOR: return b.addNewE3dcolorByNameId(id, E3DCOLOR(v.c));
    case DataBlock::TYPE_MATRIX:
    {
      TMatrix m;
      // Copies the floats in the order they stood in the text. This needs TMatrix to be plain
      // floats and no larger than the 48 bytes of f.
      memcpy(&m, v.f, sizeof(m));
      return b.addNewTmByNameId(id, m);
    }
    case DataBlock::TYPE_INT64: return b.addNewInt64ByNameId(id, v.i64);
    default: return -1;
  }
}

// Replaces the value of the param at idx, which has the value's type.
void set_value(DataBlock &b, int idx, const ParsedValue &v)
{
  switch (v.type)
  {
    case DataBlock::TYPE_STRING: b.setStr(idx, v.s); break;
    case DataBlock::TYPE_INT: b.setInt(idx, v.i); break;
    case DataBlock::TYPE_REAL: b.setReal(idx, v.r); break;
    case DataBlock::TYPE_POINT2: b.setPoint2(idx, Point2(v.f[0], v.f[1])); break;
    case DataBlock::TYPE_POINT3: b.setPoint3(idx, Point3(v.f[0], v.f[1], v.f[2])); break;
    case DataBlock::TYPE_POINT4: b.setPoint4(idx, Point4(v.f[0], v.f[1], v.f[2], v.f[3])); break;
    case DataBlock::TYPE_IPOINT2: b.setIPoint2(idx, IPoint2(v.ip[0], v.ip[1])); break;
    case DataBlock::TYPE_IPOINT3: b.setIPoint3(idx, IPoint3(v.ip[0], v.ip[1], v.ip[2])); break;
    case DataBlock::TYPE_BOOL: b.setBool(idx, v.b); break;
    case DataBlock::TYPE_E3DCOLOR: b.setE3dcolor(idx, E3DCOLOR(v.c)); break;
    case DataBlock::TYPE_MATRIX:
    {
      TMatrix m;
      memcpy(&m, v.f, sizeof(m));
      b.setTm(idx, m);
      break;
    }
    case DataBlock::TYPE_INT64: b.setInt64(idx, v.i64); break;
    default: break;
  }
}

void report_invalid(const DataBlock &b, int type, int line, const char *fname, const char *value)
{
  BLK_REPORT(b, DataBlock::fatalOnLoadFailed, "invalid %s value in line %d of '%s': '%s'", type_label(type), line,
    fname ? fname : "", value);
}

// The match is exact and case counts, so "I" is no type. TYPE_NONE is the answer for an unknown
// word, which parseInto() turns into a syntax error.
int type_of_word(const char *w)
{
  static const struct
  {
    const char *word;
    int type;
  } words[] = {{"t", DataBlock::TYPE_STRING}, {"i", DataBlock::TYPE_INT}, {"r", DataBlock::TYPE_REAL},
    {"p2", DataBlock::TYPE_POINT2}, {"p3", DataBlock::TYPE_POINT3}, {"p4", DataBlock::TYPE_POINT4},
    {"ip2", DataBlock::TYPE_IPOINT2}, {"ip3", DataBlock::TYPE_IPOINT3}, {"b", DataBlock::TYPE_BOOL},
    {"c", DataBlock::TYPE_E3DCOLOR}, {"m", DataBlock::TYPE_MATRIX}, {"i64", DataBlock::TYPE_INT64}};
  for (const auto &e : words)
    if (strcmp(e.word, w) == 0)
      return e.type;
  return DataBlock::TYPE_NONE;
}

// '@', ':' and '[' are not among these, so a directive such as "@override:hp[2]" can only be
// written as a quoted name.
inline bool ident_char(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
         c == '~';
}

// "NAME[N]" after a directive prefix: the name and the ordinal (1 without brackets).
void split_ordinal(const char *s, std::string &nm, int &ord)
{
  // "hp[2]" gives "hp" and 2. Brackets without a number give 0 through atoi(), an ordinal the find
  // functions below refuse.
  const char *br = strchr(s, '[');
  if (!br)
  {
    nm = s;
    ord = 1;
    return;
  }
  nm.assign(s, size_t(br - s));
  ord = atoi(br + 1);
}

// Index of the ord-th param (or block) called nm; -1 when there is none.
int find_param_ord(const DataBlock &b, const char *nm, int ord)
{
  int id = b.getNameId(nm);
  if (id < 0 || ord < 1)
    return -1;
  // Ordinals count from 1 and only among params of that name: with params a, b, a, the second a is
  // found at index 2. The name test comes first in the condition so that n moves on matches alone.
  for (int i = 0, n = 0; i < b.paramCount(); i++)
    if (b.getParamNameId(i) == id && ++n == ord)
      return i;
  return -1;
}
int find_block_ord(const DataBlock &b, const char *nm, int ord)
{
  int id = b.getNameId(nm);
  if (id < 0 || ord < 1)
    return -1;
  for (int i = 0, n = 0; i < b.blockCount(); i++)
    if (b.getBlock(i)->getBlockNameId() == id && ++n == ord)
      return i;
  return -1;
}

bool starts_with(const std::string &s, const char *p) { return strncmp(s.c_str(), p, strlen(p)) == 0; }
} // namespace

// Converts the text and appends the param, or returns -1 and appends nothing. The name enters the
// name map before either check, so it can stay there after a failure.
int DataBlock::addParam(const char *name, int type, const char *value, int line, const char *filename)
{
  BLK_CHECK_NOT_EMPTY(*this, -1);
  if (DataBlockPriv::refuseWrite(*this))
    return -1;
  int id = addNameId(nameMap, name);
  int found = findParam(id);
  if (found >= 0)
  {
    int stored = params[found].type();
    // Params of one name have to share a type, except that int and int64 may be mixed. Without
    // this exception a list of numbers could not hold both short and long ones.
    bool same = stored == type ||
                ((stored == TYPE_INT || stored == TYPE_INT64) && (type == TYPE_INT || type == TYPE_INT64));
    if (!same)
    {
      BLK_REPORT(*this, fatalOnBadVarType, "BLK param '%s' already exists with type: %s in file <%s>", name ? name : "",
        resolveType(stored), resolveFilename(false));
      return -1;
    }
  }
  ParsedValue v;
  if (!parse_value(type, value ? value : "", v))
  {
    report_invalid(*this, type, line, filename, value ? value : "");
    return -1;
  }
  return append_value(*this, id, v);
}

// DataBlockParser

DataBlockParser::DataBlockParser(Tab<char> &t, int parse_end, const char *fname, bool robust_load) :
  text(t), end(parse_end), robust(robust_load)
{
  // The bottom entry is the file being parsed itself; include() pushes onto it and skipWhite()
  // pops, but never below this one. `text` is bound to the caller's buffer, so an include grows
  // that buffer and pointers into it don't survive.
  files.push_back(FileLevel{String(fname ? fname : ""), 1});
}

// Only reports; the caller still has to return false to stop the parse.
void DataBlockParser::syntaxError(const char *msg)
{
  // Set even when the message is held back below, because parseInto() uses it to avoid a second,
  // vaguer error for the same failure.
  errorReported = true;
  // Robust loading is silent unless a reporter is installed for the thread.
  if (robust && !tls_reporter)
    return;
  const char *fn = fileName();
  int ls = lineStart < 0 ? 0 : lineStart, le = ls;
  while (le < end && text[le] != '\n' && text[le] != 0)
    le++;
  String lineText(text.data() + ls, le - ls);
  String t;
  t.printf(0, "BLK error '%s',%d: %s:\n\n%s\n", *fn ? fn : "<unknown>", curLine, msg, lineText.empty() ? "unknown" : lineText.str());
  blkpriv::deliver_error(t.str(), DataBlock::fatalOnLoadFailed, __FILE__, __LINE__);
}

// Skips blanks, comments and, with allow_crlf, line breaks and end-of-include markers. False means
// an unclosed comment only; the end of the text returns true, so callers have to test cur against
// end themselves.
bool DataBlockParser::skipWhite(bool allow_crlf)
{
  for (;;)
  {
    if (cur >= end)
      return true;
    char c = text[cur];
    if (c == ' ' || c == '\t' || c == 0x1A)
      cur++;
    else if (c == '\r' || c == '\n')
    {
      if (!allow_crlf)
        return true;
      if (c == '\n')
        newLine(cur);
      cur++;
    }
    else if (c == 0)
    {
      // With allow_crlf off the marker stays unread, so a value can't be looked for beyond the end
      // of its own file.
      if (!allow_crlf)
        return true;
      // end of an included file
      if (files.size() > 1)
      {
        // savedLine is the includer's line, stored when the file was pushed, so numbering goes on
        // where the include stood.
        curLine = files.back().savedLine;
        files.pop_back();
      }
      cur++;
      lineStart = cur;
    }
    else if (c == '/' && at(cur + 1) == '/')
    {
      // A NUL also ends the comment and is left in place for the branch above, which has to see it
      // to return to the including file.
      while (cur < end && text[cur] != '\r' && text[cur] != '\n' && text[cur] != 0)
        cur++;
      if (cur < end && text[cur] != 0)
      {
        if (text[cur] == '\n')
          newLine(cur);
        cur++;
      }
    }
    else if (c == '/' && at(cur + 1) == '*')
    {
      int nest = 1;
      cur += 2;
      while (nest > 0)
      {
        if (cur >= end || text[cur] == 0)
        {
          syntaxError("unexpected EOF inside comment");
          return false;
        }
        char d = text[cur];
        if (d == '/' && at(cur + 1) == '*')
          nest++, cur += 2;
        else if (d == '*' && at(cur + 1) == '/')
          nest--, cur += 2;
        else
        {
          if (d == '\n')
            newLine(cur);
          cur++;
        }
      }
    }
    else
      return true;
  }
}

// Eats what may follow a closing quote, line breaks included, and one ';'. With skip_after false
// cur stays right behind the quote, which include directives rely on.
bool DataBlockParser::finishQuoted(bool skip_after)
{
  if (!skip_after)
    return true;
  if (!skipWhite(true))
    return false;
  if (cur < end && text[cur] == ';')
    cur++;
  return true;
}

// The escape at `cur` ("~" and one byte) of a quoted value, in both quoting forms.
bool DataBlockParser::readTildeEscape(TempString &out)
{
  if (cur + 1 >= end)
  {
    cur++;
    syntaxError("unexpected EOF");
    return false;
  }
  char e = text[cur + 1];
  if (e == 0)
  {
    syntaxError("unclosed string");
    return false;
  }
  // Any byte other than r, n and t stands for itself, so ~~ gives a tilde and a quote after ~
  // doesn't end the string.
  out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
  // An escaped line break is kept in the value and has to be counted here, since the caller's loop
  // never sees it. It is also how a string in single quotation marks can run on to the next line.
  if (e == '\n')
    newLine(cur + 1);
  cur += 2;
  return true;
}

bool DataBlockParser::readQuoted(TempString &out, bool skip_after)
{
  out.clear();
  char q = text[cur];
  // Three equal quotes open the multi-line form. With allowMultiLineStr off the first two are
  // simply an empty string.
  bool triple = DataBlock::allowMultiLineStr && at(cur + 1) == q && at(cur + 2) == q;
  if (!triple)
  {
    cur++;
    for (;;)
    {
      if (cur >= end)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      char c = text[cur];
      if (c == q)
      {
        cur++;
        break;
      }
      // The break is left unread, so the error shows the line on which the string was opened.
      if (c == '\r' || c == '\n' || c == 0)
      {
        syntaxError("unclosed string");
        return false;
      }
      if (c == '~')
      {
        if (!readTildeEscape(out))
          return false;
        continue;
      }
      out += c;
      cur++;
    }
    return finishQuoted(skip_after);
  }

  cur += 3;
  // When only blanks follow the opening quotes, they and the line break are dropped and the value
  // starts on the next line. If anything else follows, cur stays put and the blanks belong to the
  // value.
  int j = cur;
  while (j < end && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r'))
    j++;
  if (j < end && text[j] == '\n')
  {
    newLine(j);
    cur = j + 1;
  }
  for (;;)
  {
    if (cur >= end)
    {
      syntaxError("unexpected EOF");
      return false;
    }
    char c = text[cur];
    if (c == q && at(cur + 1) == q && at(cur + 2) == q)
    {
      cur += 3;
      break;
    }
    if (c == 0)
    {
      syntaxError("unclosed string");
      return false;
    }
    // Carriage returns are dropped, so a value is the same whether the file has CR LF or LF line
    // ends; a wanted one is written ~r.
    if (c == '\r')
    {
      cur++;
      continue;
    }
    if (c == '~')
    {
      if (!readTildeEscape(out))
        return false;
      continue;
    }
    if (c == '\n')
      newLine(cur);
    out += c;
    cur++;
  }
  // Drops the one line break before the closing quotes: lines a and b with the quotes on a third
  // line give "a\nb". A value that is nothing but a line break keeps it.
  if (out.size() > 1 && out.back() == '\n')
    out.pop_back();
  return finishQuoted(skip_after);
}

// Reads up to ';', a line end, a NUL or a line comment. Only the ';' is consumed; the rest is left
// for skipWhite(), which counts lines and handles the marker.
bool DataBlockParser::readUnquoted(TempString &out)
{
  out.clear();
  for (;;)
  {
    if (cur >= end)
      break;
    char c = text[cur];
    if (c == ';')
    {
      cur++;
      break;
    }
    if (c == '\r' || c == '\n' || c == 0)
      break;
    if (c == '/' && at(cur + 1) == '/')
      break;
    if (c == '/' && at(cur + 1) == '*')
    {
      int nest = 1, j = cur + 2;
      bool multiLine = false;
      while (nest > 0)
      {
        if (j >= end)
        {
          cur = j;
          syntaxError("unexpected EOF");
          return false;
        }
        char d = text[j];
        if (d == 0)
        {
          cur = j;
          syntaxError("unclosed string");
          return false;
        }
        if (d == '/' && at(j + 1) == '*')
          nest++, j += 2;
        else if (d == '*' && at(j + 1) == '/')
          nest--, j += 2;
        else
        {
          if (d == '\n')
          {
            multiLine = true;
            newLine(j);
          }
          j++;
        }
      }
      cur = j;
      if (multiLine)
        break;
      continue;
    }
    out += c;
    cur++;
  }
  // Blanks before a ';' or a comment are not part of the value. Numbers need this, as
  // parse_value() refuses an int with a trailing blank.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return true;
}

// Returns false both after a reported error and, silently, when no name is there. Callers clear
// errorReported first and use it to tell the two apart.
bool DataBlockParser::getIdent(TempString &out)
{
  out.clear();
  if (!skipWhite(true))
    return false;
  if (cur >= end)
    return false;
  unsigned char c = (unsigned char)text[cur];
  if (c == '"' || c == '\'')
    return readQuoted(out, true);
  if (!ident_char(c))
    return false;
  int s = cur;
  while (cur < end && ident_char((unsigned char)text[cur]))
    cur++;
  out.assign(text.data() + s, size_t(cur - s));
  return true;
}

bool DataBlockParser::getValue(TempString &out)
{
  char c = at(cur);
  if (c == '"' || c == '\'')
    return readQuoted(out, true);
  return readUnquoted(out);
}

// Keeps the nesting count around parseInto(). The limit bounds the recursion, since each nested
// block takes further stack frames.
bool DataBlockParser::parse(DataBlock &blk, bool is_top)
{
  if (!is_top && ++depth > blkfmt::MAX_NESTING)
  {
    syntaxError("blocks nested too deep");
    return false;
  }
  bool ok = parseInto(blk);
  if (!is_top)
    depth--;
  return ok;
}

// Reads statements until the block's '}' or, at the top, the end of the text. `name`, `typeWord`
// and `value` are shared by all levels, so a nested block overwrites them.
bool DataBlockParser::parseInto(DataBlock &blk)
{
  bool is_top = depth == 0;
  for (;;)
  {
    if (!skipWhite(true))
      return false;
    if (cur >= end)
    {
      if (is_top)
        return true;
      syntaxError("unexpected EOF");
      return false;
    }
    if (text[cur] == '}')
    {
      if (!is_top)
      {
        cur++;
        return true;
      }
      syntaxError("unexpected '}' in top block");
      return false;
    }

    // Position of the statement's first byte; an include is replaced in the text from here on.
    int stmtStart = cur;
    errorReported = false;
    if (!getIdent(name))
    {
      if (!errorReported)
        syntaxError("expected identifier");
      return false;
    }
    if (!skipWhite(true))
      return false;
    if (cur >= end)
    {
      syntaxError("unexpected EOF");
      return false;
    }

    char c = text[cur];
    if (c == '{')
    {
      cur++;
      if (!parseBlock(blk, name))
        return false;
    }
    else if (c == ':')
    {
      cur++;
      errorReported = false;
      if (!getIdent(typeWord))
      {
        if (!errorReported)
          syntaxError("expected type identifier");
        return false;
      }
      int type = type_of_word(typeWord.c_str());
      if (type == DataBlock::TYPE_NONE)
      {
        syntaxError("unknown type");
        return false;
      }
      if (!skipWhite(true))
        return false;
      if (cur >= end)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      if (text[cur] != '=')
      {
        syntaxError("expected '='");
        return false;
      }
      cur++;
      // Stops at a line break, so "a:i=" with nothing behind it is reported instead of taking the
      // next statement as its value. "a:i=;" does pass, with an empty value.
      if (!skipWhite(false))
        return false;
      c = at(cur);
      if (cur >= end || c == '\r' || c == '\n' || c == 0)
      {
        syntaxError("unexpected CR/LF");
        return false;
      }
      if (!getValue(value))
        return false;
      if (!parseParam(blk, name, type, value, false))
        return false;
    }
    else if (c == '=' && DataBlock::allowSimpleString)
    {
      // The short form without a type is always a string. Its value may start on a later line,
      // unlike that of a typed param.
      cur++;
      if (!skipWhite(true))
        return false;
      if (cur >= end)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      if (!getValue(value))
        return false;
      if (!parseParam(blk, name, DataBlock::TYPE_STRING, value, true))
        return false;
    }
    else if (strcasecmp(name.c_str(), "include") == 0)
    {
      // only spaces and one ';' after the name belong to the directive: reading on across line breaks
      // could pass the end-of-include marker of the very file the directive is written in
      if (at(cur) == '"' || at(cur) == '\'')
      {
        if (!readQuoted(value, false))
          return false;
        while (cur < end && (text[cur] == ' ' || text[cur] == '\t'))
          cur++;
        if (cur < end && text[cur] == ';')
          cur++;
      }
      else if (!readUnquoted(value))
        return false;
      // The include is recorded as a string param and no file is opened, so the tree keeps the
      // directive itself.
      if (DataBlock::parseIncludesAsParams)
      {
        if (blk.addParam("@include", DataBlock::TYPE_STRING, value.c_str(), curLine, fileName()) < 0)
        {
          logerr("DataBlockParser: invalid value '%s' at line %d of file '%s'", value.c_str(), curLine, fileName());
          return false;
        }
        continue;
      }
      // On success cur is back at stmtStart, now the first byte of the included text, and the loop
      // simply reads on.
      if (!include(stmtStart, value))
        return false;
    }
    else
    {
      syntaxError("syntax error");
      return false;
    }
  }
}

// Adds an ordinary param or carries out an '@' directive. A directive whose target is missing is
// logged and parsing goes on; false stops the whole load. `simple` marks the form without a type.
bool DataBlockParser::parseParam(DataBlock &blk, const TempString &nm, int type, const TempString &val, bool simple)
{
  const char *fname = fileName();
  if (nm.empty() || nm[0] != '@')
  {
    if (blk.addParam(nm.c_str(), type, val.c_str(), curLine, fname) < 0)
    {
      logerr("DataBlockParser: invalid value '%s' at line %d of file '%s'", val.c_str(), curLine, fname);
      return false;
    }
    return true;
  }

  std::string target;
  int ord = 1;
  if (starts_with(nm, "@override:"))
  {
    split_ordinal(nm.c_str() + 10, target, ord);
    int idx = find_param_ord(blk, target.c_str(), ord);
    const char *tf = blk.resolveFilename(true);
    if (idx < 0)
    {
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", target.c_str(), ord, tf);
      return true;
    }
    int stored = blk.getParamType(idx);
    if (stored == type)
    {
      ParsedValue v;
      // The value is replaced in place, so the param keeps its index. A text that doesn't convert
      // is reported and the old value stays.
      if (parse_value(type, val.c_str(), v))
        set_value(blk, idx, v);
      else
        report_invalid(blk, type, curLine, fname, val.c_str());
      return true;
    }
    if (simple || !DataBlock::allowVarTypeChange)
    {
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", type, stored, target.c_str(), ord,
        tf);
      return true;
    }
    int id = blk.getParamNameId(idx);
    // Runs backwards so that a removal doesn't shift indices still to be visited. Params of that
    // name before idx stay.
    for (int j = blk.paramCount() - 1; j >= idx; j--)
      if (blk.getParamNameId(j) == id)
        blk.removeParam(j);
    // These types go through addParam(), so the new param lands at the end of the list and not at
    // idx.
    if (blkpriv::is_complex(type))
    {
      if (blk.addParam(target.c_str(), type, val.c_str(), curLine, fname) < 0)
      {
        logerr("DataBlockParser: invalid value '%s' at line %d of file '%s'", val.c_str(), curLine, fname);
        return false;
      }
      return true;
    }
    ParsedValue v;
    if (!parse_value(type, val.c_str(), v))
    {
      report_invalid(blk, type, curLine, fname, val.c_str());
      return true;
    }
    // a value held in the record takes the place of the one it replaces
    int at_idx = blk.params.insertOneAt(idx, 8);
    DataBlock::Param &p = blk.params[at_idx];
    p.setNameId(id);
    p.setType(type);
    p.value.u = 0;
    switch (type)
    {
      // v.s points into the parser's value text, which the next statement overwrites, so the
      // string has to be stored through the name map.
      case DataBlock::TYPE_STRING: p.value.u = blk.nameMap->strDup(v.s, 0); break;
      case DataBlock::TYPE_BOOL: p.value.u = v.b ? 1u : 0u; break;
      case DataBlock::TYPE_E3DCOLOR: p.value.u = v.c; break;
      case DataBlock::TYPE_REAL: p.value.r = v.r; break;
      default: p.value.i = v.i; break;
    }
    return true;
  }
  // The type and value have to be written but are ignored: "@delete:hp[2]":i=0 removes the second
  // hp, whatever its type.
  if (starts_with(nm, "@delete:"))
  {
    split_ordinal(nm.c_str() + 8, target, ord);
    int idx = find_param_ord(blk, target.c_str(), ord);
    if (idx < 0)
      logerr("cannot find param %s (ordinal %d) for deletion in file %s", target.c_str(), ord, blk.resolveFilename(true));
    else
      blk.removeParam(idx);
    return true;
  }
  if (simple)
    return true;
  if (starts_with(nm, "@delete-all:"))
  {
    blk.removeParam(nm.c_str() + 12);
    return true;
  }
  // These are kept in the tree as ordinary params, under their full name with the '@'.
  if (nm == "@include" || starts_with(nm, "@comment"))
  {
    if (blk.addParam(nm.c_str(), type, val.c_str(), curLine, fname) < 0)
    {
      logerr("DataBlockParser: invalid value '%s' at line %d of file '%s'", val.c_str(), curLine, fname);
      return false;
    }
    return true;
  }
  // Any other '@' name is dropped without a message and parsing goes on.
  return true;
}

// Picks the block that the body is read into and parses it. nm is the parser's shared `name`,
// which the nested parse overwrites, so everything needed from it has to be taken before parse()
// is called.
bool DataBlockParser::parseBlock(DataBlock &blk, const TempString &nm)
{
  if (nm.empty() || nm[0] != '@')
  {
    DataBlock *child = blk.addNewBlock(nm.c_str());
    if (!child)
      return false;
    return parse(*child, false);
  }

  std::string target;
  int ord = 1;
  DataBlock *into = nullptr;
  if (starts_with(nm, "@clone-last:"))
  {
    target = nm.c_str() + 12;
    int n = blk.blockCount();
    // The copy of the last child gets the new name, and the body is then read on top of what it
    // already holds. With no child to copy, an empty block takes its place.
    into = n > 0 ? blk.addNewBlock(blk.getBlock(n - 1), target.c_str()) : blk.addNewBlock(target.c_str());
    if (!into)
      return false;
    return parse(*into, false);
  }
  if (starts_with(nm, "@override:"))
  {
    split_ordinal(nm.c_str() + 10, target, ord);
    int idx = find_block_ord(blk, target.c_str(), ord);
    if (idx >= 0)
      return parse(*blk.getBlock(idx), false);
    logerr("cannot find block <%s> (ordinal %d) for override in file %s", target.c_str(), ord, blk.resolveFilename(true));
  }
  else if (starts_with(nm, "@delete:"))
  {
    split_ordinal(nm.c_str() + 8, target, ord);
    int idx = find_block_ord(blk, target.c_str(), ord);
    if (idx >= 0)
      blk.removeBlock(idx);
    else
      logerr("cannot find block %s (ordinal %d) for deletion in file %s", target.c_str(), ord, blk.resolveFilename(true));
  }
  else if (starts_with(nm, "@delete-all:"))
    blk.removeBlock(nm.c_str() + 12);

  // the body still has to be read (and be well formed) even though it is dropped
  DataBlock scratch(tmpmem, unsigned(DataBlock::defaultHashBucketSizeExp));
  // Messages raised while reading the dropped body need a file name, and robustLoad has to carry
  // over so they are treated as in the real block.
  scratch.nameMap->setFilename(blk.nameMap ? blk.nameMap->filename : nullptr);
  scratch.robustLoad = blk.robustLoad;
  return parse(scratch, false);
}

// Replaces the directive, from directive_start up to cur, by the file's text and moves cur back to
// read it. Nothing is parsed here; the file's level stays on the stack until skipWhite() meets the
// marker put behind the text.
bool DataBlockParser::include(int directive_start, const TempString &raw_name)
{
  const char *includer = fileName();

  String fn(raw_name.c_str());
  bool resolved = DataBlock::fresolve && DataBlock::fresolve->resolveIncludeFile(fn);
  if (!resolved)
  {
    const char *s = fn.str();
    // A name starting with ":/" loses these two bytes and is not taken relative to the including
    // file.
    if (fn.length() >= 3 && strncmp(s, ":/", 2) == 0)
      fn = String(s + 2);
    else if (s[0] != '/' && s[0] != '\\')
    {
      const char *cf = includer;
      int cut = -1;
      for (int i = 0; cf[i]; i++)
        if (cf[i] == '/' || cf[i] == '\\' || cf[i] == ':')
          cut = i;
      // The name is joined to the includer's directory: "c.blk" in "a/b.blk" has cut 1, keeps 2
      // bytes and becomes "a/c.blk". An includer without any separator leaves it as written.
      if (cut >= 0)
      {
        String full(cf, cut + 1);
        full += fn.str();
        fn = full;
      }
    }
  }

  // Called before the file is opened, so the listener also hears of files that turn out to be
  // missing.
  if (DataBlock::fnotify)
    DataBlock::fnotify->onFileLoaded(fn.str());

  // a file that includes itself, directly or not, would grow the text without end
  bool cycle = false;
  for (const FileLevel &f : files)
    if (strcmp(f.name.str(), fn.str()) == 0)
      cycle = true;
  // A copy, because push_back() may move the entries that the includer pointer refers to.
  String includerName(includer);
  int savedLine = curLine;
  // Pushed before the file is opened, so the errors below name the included file, while lineStart
  // makes them quote the directive.
  files.push_back(FileLevel{fn, savedLine});
  curLine = 1;
  lineStart = directive_start;
  if (cycle)
  {
    syntaxError("include cycle");
    return false;
  }
  // The extra one is the top file, which is also on the stack. This limit also ends a loop in
  // which a file comes back under another spelling, which the name comparison doesn't catch.
  if (int(files.size()) > blkfmt::MAX_INCLUDE_DEPTH + 1)
  {
    syntaxError("includes nested too deep");
    return false;
  }

  file_ptr_t fp = vf_open(fn.str(), VF_READ | (robust ? VF_QUIET_MISSING : 0));
  if (!fp)
  {
    logerr("can't open include file '%s' for '%s'", fn.str(), includerName.str());
    syntaxError("can't open include file");
    return false;
  }
  int64_t len = vf_length(fp);
  // The sum is checked as well, since many small includes add up. With len at most 512 MB the int
  // casts below hold, even for len * 2.
  if (len < 0 || len > MAX_TEXT_SIZE || int64_t(text.size()) + len > MAX_TEXT_SIZE)
  {
    vf_close(fp);
    syntaxError("error loading include file");
    return false;
  }
  Tab<char> data(tmpmem);
  data.resize(intptr_t(len));
  int got = len ? vf_read(fp, data.data(), int(len)) : 0;
  vf_close(fp);
  if (got != int(len))
  {
    syntaxError("error loading include file");
    return false;
  }

  if (len >= 4 && memcmp(data.data(), "\0BBF", 4) == 0)
  {
    logwarn("including binary file '%s', not fastest codepath", fn.str());
    // A binary file is loaded into a tree of its own and written out as text, so the splice below
    // has only one form to deal with.
    DataBlock bin(tmpmem, unsigned(DataBlock::defaultHashBucketSizeExp));
    bin.robustLoad = robust;
    bool ok;
    {
      InPlaceMemLoadCB crd(data.data(), int(len));
      ok = bin.loadFromStream(crd, fn.str(), unsigned(len));
    }
    if (!ok)
    {
      syntaxError("error loading include file");
      return false;
    }
    DynamicMemGeneralSaveCB cwr(tmpmem, int(len * 2), 4096);
    bin.saveText(cwr, 0);
    data.resize(cwr.size());
    if (cwr.size())
      memcpy(data.data(), cwr.data(), size_t(cwr.size()));
  }

  const char *src = data.data();
  int n = int(data.size());
  // A BOM in the middle of the joined text would be neither blank nor a name byte and would stop
  // the parser.
  if (n >= 3 && (unsigned char)src[0] == 0xEF && (unsigned char)src[1] == 0xBB && (unsigned char)src[2] == 0xBF)
    src += 3, n -= 3;

  // directive text -> file bytes, CR LF, end-of-include marker
  int oldLen = cur - directive_start;
  // The 3 covers CR, LF and the marker. For include "a.blk" with 15 bytes and a file of 20 bytes,
  // add is 20 + 3 - 15 = 8; it is negative when the file is shorter than its directive.
  int add = n + 3 - oldLen;
  int tail = int(text.size()) - cur;
  if (add > 0)
    text.resize(text.size() + add);
  // The buffer grows before this move and shrinks only after it, so the tail lies inside the
  // buffer both times. The ranges may overlap, which memmove allows.
  memmove(text.data() + cur + add, text.data() + cur, size_t(tail));
  if (add < 0)
    text.resize(text.size() + add);
  char *dst = text.data() + directive_start;
  // A NUL inside the file would be read as its end-of-include marker and pop the level too early,
  // so it becomes a blank.
  for (int i = 0; i < n; i++)
    dst[i] = src[i] ? src[i] : ' ';
  // The line break ends a last line that has none, so an open line comment or unquoted value can't
  // run into the text after the directive.
  dst[n] = '\r', dst[n + 1] = '\n', dst[n + 2] = 0;
  end += add;
  cur = directive_start;
  return true;
}
