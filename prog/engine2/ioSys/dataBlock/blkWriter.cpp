// BLK text writer: CR LF line ends, two spaces of indentation per level, names bare when they are
// plain identifiers, strings quoted in the form that needs the fewest escapes.

#include "blkFmtPriv.h"
#include <ioSys/genIo.h>
#include <ioSys/fileIo.h>
#include <osApiWrappers/vestaFiles.h>
#include <stdio.h>

using blkfmt::param_run;

namespace
{
// Thin formatter over the caller's stream. It keeps no buffer or position, so each nested saveText
// call can build its own over the same IGenSave. Nothing here catches a write failure: a
// SaveException passes straight up to whoever started the save.
struct TextOut
{
  IGenSave &cwr;

  void writeString(const char *s)
  {
    // A null or empty string writes nothing, so callers need no check of their own.
    if (s && *s)
      cwr.write(s, int(strlen(s)));
  }
  void bytes(const char *s, int n)
  {
    if (n > 0)
      cwr.write(s, n);
  }
  void writeIndent(int level)
  {
    static const char spaces[] = "                                                                ";
    // Deep levels go out in pieces of at most 64 spaces: level 40 needs 80, written as 64 and then
    // 16.
    for (int n = level * 2; n > 0;)
    {
      int k = n < 64 ? n : 64;
      cwr.write(spaces, k);
      n -= k;
    }
  }
  void eol() { cwr.write("\r\n", 2); }
  template <class... A>
  void fmt(const char *f, A... a)
  {
    char buf[256];
    // snprintf returns the length the full text would need, not what fitted, so the count is
    // clamped to the 255 characters buf can hold. A negative result writes nothing, because
    // bytes() ignores counts below one.
    int n = snprintf(buf, sizeof(buf), f, a...);
    bytes(buf, n < int(sizeof(buf)) ? n : int(sizeof(buf)) - 1);
  }

  void writeStringValue(const char *s);
  void name(const char *s);
};

// Takes an unsigned char so that bytes above 127 compare as large values and fail every range;
// names holding them are therefore quoted.
inline bool ident_char(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
         c == '~';
}

// Works in two passes: the first looks for line breaks and both kinds of quote to choose the
// delimiters, the second writes the text with its escapes. A null value comes out like an empty
// one, as a pair of double quotes.
void TextOut::writeStringValue(const char *s)
{
  if (!s || !*s)
  {
    cwr.write("\"\"", 2);
    return;
  }
  bool lb = false, dq = false, sq = false;
  for (const char *p = s; *p; p++)
  {
    if (*p == '\r' || *p == '\n')
      lb = true;
    else if (*p == '"')
      dq = true;
    else if (*p == '\'')
      sq = true;
  }
  char q = '"';
  bool triple = false;
  // With multi-line strings off, the form is always one line in double quotes, and line breaks
  // become ~r and ~n. With them on, say "hi" is wrapped in single quotes and needs no escape; a
  // text holding both kinds stays in double quotes and escapes only those.
  if (DataBlock::allowMultiLineStr)
  {
    if (dq && !sq)
      q = '\'';
    triple = lb;
  }

  if (triple)
  {
    char open[4] = {q, q, q, '\n'};
    cwr.write(open, 4);
  }
  else
    cwr.write(&q, 1);

  // Runs of plain bytes go out in one write.
  const char *run = s;
  for (const char *p = s; *p; p++)
  {
    const char *esc = nullptr;
    // Holds the quote escape, whose second byte depends on q. It has no terminating NUL, which is
    // why escapes are written with an explicit length of 2.
    char two[2];
    char c = *p;
    if (c == '~')
      esc = "~~";
    else if (c == q && (!triple || p[1] == q))
    {
      // In the triple form a quote is escaped only if the same quote follows. A value of three
      // double quotes becomes ~"~"", so three bare ones never stand together and close the string
      // early.
      two[0] = '~', two[1] = q;
      esc = two;
    }
    else if (!triple && c == '\r')
      esc = "~r";
    else if (!triple && c == '\n')
      esc = "~n";
    else if (c == '\t')
      esc = "~t";
    if (!esc)
      continue;
    bytes(run, int(p - run));
    cwr.write(esc, 2);
    run = p + 1;
  }
  // Writes what follows the last escape. For a, TAB, b the loop writes a and ~t, and only this
  // call writes b.
  bytes(run, int(strlen(run)));

  if (triple)
  {
    char close[4] = {'\n', q, q, q};
    cwr.write(close, 4);
  }
  else
    cwr.write(&q, 1);
}

// A null or empty name is written as a quoted empty string, so the line still has something in the
// name's place.
void TextOut::name(const char *s)
{
  bool bare = s && *s;
  for (const char *p = s; bare && *p; p++)
    bare = ident_char((unsigned char)*p);
  if (bare)
    writeString(s);
  else
    writeStringValue(s);
}

// The name is looked up through b because the record holds only an id into that tree's map. String
// params with one of three reserved @ names become an include directive or a comment; any other @
// name takes the ordinary path and is quoted, since @ is not a bare name character.
void write_param(TextOut &out, const DataBlock &b, const DataBlock::Param &p, int level)
{
  const char *name = b.getName(p.nameId());
  int type = p.type();
  if (type == DataBlock::TYPE_STRING && name && name[0] == '@')
  {
    const char *v = blkfmt::param_str(b, p);
    if (strcmp(name, "@include") == 0)
    {
      out.writeIndent(level);
      out.writeString("include ");
      out.writeStringValue(v);
      out.eol();
      return;
    }
    if (strcmp(name, "@commentCPP") == 0)
    {
      out.writeIndent(level);
      out.writeString("//");
      out.writeString(v);
      out.eol();
      return;
    }
    if (strcmp(name, "@commentC") == 0)
    {
      out.writeIndent(level);
      out.writeString("/*");
      out.eol();
      out.writeIndent(level);
      out.writeString(v);
      out.eol();
      out.writeIndent(level);
      out.writeString("*/\r\n");
      return;
    }
  }

  out.writeIndent(level);
  out.name(name);
  switch (type)
  {
    case DataBlock::TYPE_STRING:
      out.writeString(":t=");
      out.writeStringValue(blkfmt::param_str(b, p));
      break;
    case DataBlock::TYPE_INT: out.fmt(":i=%d", p.value.i); break;
    case DataBlock::TYPE_REAL: out.fmt(":r=%g", double(p.value.r)); break;
    case DataBlock::TYPE_POINT2:
    {
      Point2 v = param_run<Point2>(b, p);
      out.fmt(":p2=%g, %g", double(v.x), double(v.y));
      break;
    }
    case DataBlock::TYPE_POINT3:
    {
      Point3 v = param_run<Point3>(b, p);
      out.fmt(":p3=%g, %g, %g", double(v.x), double(v.y), double(v.z));
      break;
    }
    case DataBlock::TYPE_POINT4:
    {
      Point4 v = param_run<Point4>(b, p);
      out.fmt(":p4=%g, %g, %g, %g", double(v.x), double(v.y), double(v.z), double(v.w));
      break;
    }
    case DataBlock::TYPE_IPOINT2:
    {
      IPoint2 v = param_run<IPoint2>(b, p);
      out.fmt(":ip2=%d, %d", v.x, v.y);
      break;
    }
    case DataBlock::TYPE_IPOINT3:
    {
      IPoint3 v = param_run<IPoint3>(b, p);
      out.fmt(":ip3=%d, %d, %d", v.x, v.y, v.z);
      break;
    }
    // Only the low byte of the record decides a bool, the same rule copy_param follows when
    // copying it.
    case DataBlock::TYPE_BOOL: out.writeString((p.value.u & 0xFFu) ? ":b=yes" : ":b=no"); break;
    case DataBlock::TYPE_E3DCOLOR:
    {
      E3DCOLOR c(p.value.u);
      out.fmt(":c=%d, %d, %d, %d", int(c.r()), int(c.g()), int(c.b()), int(c.a()));
      break;
    }
    case DataBlock::TYPE_MATRIX:
    {
      TMatrix m = param_run<TMatrix>(b, p);
      out.fmt(":m=[[%g, %g, %g] [%g, %g, %g] ", double(m.m[0][0]), double(m.m[0][1]), double(m.m[0][2]), double(m.m[1][0]),
        double(m.m[1][1]), double(m.m[1][2]));
      out.fmt("[%g, %g, %g] [%g, %g, %g]]", double(m.m[2][0]), double(m.m[2][1]), double(m.m[2][2]), double(m.m[3][0]),
        double(m.m[3][1]), double(m.m[3][2]));
      break;
    }
    case DataBlock::TYPE_INT64: out.fmt(":i64=%lld", (long long)param_run<int64_t>(b, p)); break;
    default: break;
  }
  out.eol();
}
} // namespace

// Writes this block's params, then its sub-blocks one level deeper, without braces for the block
// itself; the caller writes those, so a root appears as bare statements.
void DataBlock::saveText(IGenSave &cwr, int level) const
{
  TextOut out{cwr};
  for (int i = 0; i < params.count(); i++)
    write_param(out, *this, params[i], level);
  if (params.count() > 0 && blocks.count() > 0)
    out.eol();
  for (int i = 0; i < blocks.count(); i++)
  {
    const DataBlock *b = blocks[i];
    if (!b)
      continue;
    out.writeIndent(level);
    out.name(b->getBlockName());
    out.writeString("{\r\n");
    b->saveText(cwr, level + 1);
    out.writeIndent(level);
    out.writeString("}\r\n");
    // The blank line goes between blocks only, so the closing brace of the parent follows the last
    // one directly.
    if (i + 1 < blocks.count())
      out.eol();
  }
}

// Has no failure result: an error in the stream reaches the caller as the exception the stream
// throws.
bool DataBlock::saveToTextStream(IGenSave &cwr) const
{
  saveText(cwr, 0);
  return true;
}

bool DataBlock::saveToTextFile(const char *filename) const
{
  if (!filename || !*filename)
    return false;
  // Written beside the old file and put in place only when complete: a full disk keeps the old one.
  FullFileSaveCB cwr(filename);
  if (!cwr.fileHandle)
    return false;
  try
  {
    saveText(cwr, 0);
    // Closing stays inside the try so that a SaveException raised while the file is being finished
    // also ends in false.
    cwr.close();
  }
  catch (const IGenSave::SaveException &)
  {
    cwr.close(); // drops the unfinished file
    return false;
  }
  return true;
}
