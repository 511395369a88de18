/*
 * Reads CSS text and files and reports what it finds through callbacks such as newBlock,
 * blockNewCond, newParam and newConst, keeping no rules itself. parseCssFile loads a file and
 * hands its text to parseCss, which strips comments and then walks the statements. An '@import'
 * goes back to parseCssFile, so files nest, and openFiles lists those still being read. Strings
 * given to callbacks last only for the call, so a callback has to copy what it wants to keep.
 */
#include <veGUI/cssParser.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace vegui
{
static inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
static inline bool is_alnum(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static inline bool is_quote(char c) { return c == '"' || c == '\''; }
static inline const char *nn(const char *s) { return s ? s : ""; }

namespace
{
// Frees a parser string when the callback that got it returns.
struct HeapStr
{
  char *s = nullptr;
  HeapStr() = default;
  explicit HeapStr(char *p) : s(p) {}
  ~HeapStr() { CssParser::freeStr(s); }
  HeapStr(const HeapStr &) = delete;
  HeapStr &operator=(const HeapStr &) = delete;
  operator const char *() const { return s; }
};

// Quotes pair up only within a line: a quote opens when the same character closes it before the newline.
// Searches of one scan remember the line end up to which a quote kind has no partner, so a line full of
// unpaired quotes is walked once.
struct QuoteSkipper
{
  const char *t;
  size_t n;
  size_t noPartnerUntil[2] = {0, 0};

  QuoteSkipper(const char *text, size_t len) : t(text), n(len) {}
  // Index of the closing partner of the quote at i, or npos.
  size_t partner(size_t i)
  {
    int k = t[i] == '"' ? 0 : 1;
    if (i < noPartnerUntil[k])
      return std::string::npos;
    const char *le = (const char *)memchr(t + i + 1, '\n', n - i - 1);
    size_t end = le ? (size_t)(le - t) : n;
    const char *q = (const char *)memchr(t + i + 1, t[i], end - i - 1);
    if (q)
      return (size_t)(q - t);
    noPartnerUntil[k] = end;
    return std::string::npos;
  }
};

// One linear pass with the result of removing comments one by one from the start: "//" to the newline
// (extended to the "*/" of a "/*" opened within it), "/*" to its "*/", an unclosed "/*" losing only its '/'.
// Quoted text is kept as it is.
void strip_comments(const char *src, size_t n, std::string &out)
{
  out.clear();
  out.reserve(n);
  size_t noCloseFrom = std::string::npos; // a "*/" search from here on fails
  auto findClose = [&](size_t from) -> size_t {
    if (from >= n || from >= noCloseFrom)
      return std::string::npos;
    const char *p = (const char *)memmem(src + from, n - from, "*/", 2);
    if (!p)
    {
      noCloseFrom = from;
      return std::string::npos;
    }
    return (size_t)(p - src);
  };
  QuoteSkipper qs(src, n);
  size_t i = 0;
  while (i < n)
  {
    char c = src[i];
    if (is_quote(c))
    {
      size_t j = qs.partner(i);
      if (j != std::string::npos)
      {
        // A quoted stretch is copied whole, so the slashes in "x//y" start no comment.
        out.append(src + i, j + 1 - i);
        i = j + 1;
        continue;
      }
      out.push_back(c);
      i++;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '/')
    {
      const char *le = (const char *)memchr(src + i + 2, '\n', n - i - 2);
      // The newline goes along with the comment, so 'a//x', newline, 'b' leaves 'ab'.
      size_t end = le ? (size_t)(le - src) + 1 : n;
      size_t stretch = le ? (size_t)(le - src) : n;
      if (stretch > i + 2)
      {
        const char *open = (const char *)memmem(src + i + 2, stretch - i - 2, "/*", 2);
        if (open)
        {
          size_t cl = findClose((size_t)(open - src) + 2);
          if (cl != std::string::npos && cl + 2 > end)
            end = cl + 2;
        }
      }
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*')
    {
      size_t cl = findClose(i + 2);
      if (cl != std::string::npos)
        i = cl + 2;
      else
        i++; // only the '/' goes
      continue;
    }
    out.push_back(c);
    i++;
  }
}

// Shows a parameter text on one line for a message.
std::string show_param(const char *s)
{
  if (!s || !*s)
    return "<empty>";
  std::string r;
  for (const char *p = s; *p && r.size() < 2048; p++)
  {
    if (*p == '\n')
      r += "\\n";
    else if (*p == '\r')
      r += "\\r";
    else
      r += *p;
  }
  if (r.size() > 2048)
    r.resize(2048);
  return r;
}
} // namespace

// Strings

char *CssParser::getStrTo(const char *src, int len, bool trim)
{
  // A negative length counts as zero. Even empty input gives a terminated heap string, which the
  // caller releases with freeStr.
  int b = 0, e = len < 0 ? 0 : len;
  if (trim)
  {
    while (b < e && (src[b] == ',' || is_ws(src[b])))
      b++;
    while (e > b && is_ws(src[e - 1]))
      e--;
  }
  char *s = (char *)uimem->alloc((size_t)(e - b) + 1);
  if (e > b)
    memcpy(s, src + b, (size_t)(e - b));
  s[e - b] = 0;
  return s;
}

void CssParser::freeStr(char *s)
{
  if (s)
    uimem->free(s);
}

void CssParser::errorMessageV(MessageType type, const char *fmt, const VestaSafeArg *args, int n)
{
  if (!errHandler)
    return;
  char buf[256];
  VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, n);
  errHandler->onCssError(type, buf);
}

int CssParser::getStringEnd(const char *str)
{
  int i = 0;
  while (str[i] && str[i] != ';')
    i++;
  return i;
}

int CssParser::getBlockStart(const char *str, int pos, char ch)
{
  for (int i = pos - 1; i >= 0; i--)
    if (str[i] == ch)
      return i;
  return -1;
}

int CssParser::getBlockStart(const char *str, int pos, const char *set, char &found)
{
  for (int i = pos - 1; i >= 0; i--)
    if (strchr(set, str[i]) && str[i])
    {
      found = str[i];
      return i;
    }
  found = 0;
  return -1;
}

int CssParser::getBlockEnd(const char *str, char ch)
{
  if (!ch)
    return (int)strlen(str);
  const char *p = strchr(str, ch);
  return p ? (int)(p - str) : -1;
}

int CssParser::getBlockEnd(const char *str, int len, const char *set)
{
  // The set is compared before the end is tested, so a set that includes a zero character yields
  // the length of str instead of -1.
  for (int i = 0;; i++)
  {
    for (int k = 0; k < len; k++)
      if (str[i] == set[k])
        return i;
    if (!str[i])
      return -1;
  }
}

int CssParser::getBlockEnd(const char *str, const char *sub, int sub_len)
{
  if (sub_len != (int)strlen(sub))
    return -1;
  const char *p = strstr(str, sub);
  return p ? (int)(p - str) + sub_len : -1;
}

// The result is the number of characters skipped, counted from pos and not from the start of str.
int CssParser::getFirstSmbInd(const char *str, int pos)
{
  int i = pos;
  while (str[i] == ',' || is_ws(str[i]))
    i++;
  return i - pos;
}

// Gives an end index, one past the last visible character: 2 for 'ab  ' with len 4, and 0 when
// there are only blanks.
int CssParser::getLastSmbInd(const char *str, int len)
{
  for (int i = len - 1; i >= 0; i--)
    if (!is_ws(str[i]))
      return i + 1;
  return 0;
}

// Removing 2 characters at 1 from 'abcdef' gives 'adef'. A range that does not fit yields a plain
// copy, so the caller gets a new heap string to free in both cases.
char *CssParser::delBlock(const char *str, int pos, int len, int str_len)
{
  if (str_len != (int)strlen(str) || pos < 0 || len < 0 || pos + len > str_len)
    return getStrTo(str, str_len, false);
  char *s = (char *)uimem->alloc((size_t)(str_len - len) + 1);
  memcpy(s, str, (size_t)pos);
  memcpy(s + pos, str + pos + len, (size_t)(str_len - pos - len));
  s[str_len - len] = 0;
  return s;
}

// The filled slots pass to the caller as heap strings; unused ones stay null, and text after the
// last slot is ignored. Runs of separators count as one, so ",a;; 'b c'" fills two slots with 'a'
// and 'b c'.
bool CssParser::splitParam(const char *file_name, const char *text, int count, char **out)
{
  for (int k = 0; k < count; k++)
    out[k] = nullptr;
  const char *p = text ? text : "";
  for (int k = 0; k < count; k++)
  {
    while (*p == ',' || *p == ';' || *p == ' ')
      p++;
    if (!*p)
      break;
    if (is_quote(*p))
    {
      const char *e = strpbrk(p + 1, "\"'");
      if (!e)
      {
        errorMessage(CssErrorHandler::MSG_ERROR, "syntax mistake: no closed quote in file: '%s'", nn(file_name));
        // Slots already filled are freed and set to null, so the caller has nothing to release
        // after a failure.
        for (int j = 0; j < k; j++)
        {
          freeStr(out[j]);
          out[j] = nullptr;
        }
        return false;
      }
      out[k] = getStrTo(p + 1, (int)(e - p - 1), false);
      p = e + 1;
    }
    else
    {
      const char *e = p;
      while (*e && *e != ',' && *e != ';' && *e != ' ')
        e++;
      out[k] = getStrTo(p, (int)(e - p), false);
      p = e;
    }
  }
  return true;
}

// Splits 'name: value' in one pass, so 'width : 10' gives 'width' and '10'. Both strings belong to
// the caller even when the result is false. name stays null only for input of nothing but blanks
// and commas, and value stays null when nothing follows the name.
bool CssParser::splitString(const char *str, int len, char *&name, char *&value)
{
  name = value = nullptr;
  int b = 0, e = len;
  while (b < e && (str[b] == ',' || is_ws(str[b])))
    b++;
  while (e > b && is_ws(str[e - 1]))
    e--;
  if (b >= e)
    return false;
  const char *p = str + b;
  int n = e - b;
  bool sepSeen = false, valueStarted = false, quoted = false, formatted = true;
  int valueStart = 0, closeQuote = -1, nameEnd = -1;
  for (int k = 0; k < n; k++)
  {
    char c = p[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == ':' || c == '=')
    {
      if (nameEnd < 0)
        nameEnd = k;
      // Separators before the value just push its start along. One inside a bare value clears
      // formatted but the text is kept: 'pad: 1 2' returns false with '1 2' as the value.
      if (!valueStarted)
      {
        sepSeen = true;
        valueStart = k + 1;
      }
      else if (closeQuote < 0)
        formatted = false;
    }
    else if (is_quote(c) && sepSeen && !valueStarted)
    {
      valueStarted = quoted = true;
      valueStart = k + 1;
    }
    // Only a quoted value has a closing quote; in a bare word a quote is an ordinary character.
    else if (is_quote(c) && quoted && closeQuote < 0 && p[k - 1] != '\\')
      closeQuote = k;
    else
      valueStarted = sepSeen;
  }
  name = getStrTo(p, nameEnd < 0 ? n : nameEnd, false);
  if (!valueStarted)
    return false;
  // The last character closes the quoted value, so both quotes are dropped and blanks inside do
  // not count against it: 'text: "a b"' returns true with 'a b'.
  if (closeQuote >= 0 && closeQuote == n - 1)
  {
    value = getStrTo(p + valueStart, closeQuote - valueStart, false);
    return true;
  }
  // Text follows the closing quote, so the opening one is kept by stepping back a place: 'a:"b"c'
  // has the value '"b"c'.
  if (closeQuote >= 0)
    value = getStrTo(p + valueStart - 1, n - valueStart + 1, false);
  else
    value = getStrTo(p + valueStart, n - valueStart, false);
  return formatted;
}

// Selectors

void CssParser::parseBlockName(const char *sel, int len)
{
  if (!sel || len <= 0)
    return;
  int b = 0, e = len;
  while (b < e && (sel[b] == ',' || is_ws(sel[b])))
    b++;
  while (e > b && is_ws(sel[e - 1]))
    e--;

  // These flags hold what stands between the part read last and the next one on its left. They
  // become callbacks in pending, once another part turns up, so the '>' in '> a' produces nothing.
  bool newAlt = true, brother = false, link = false, anyAnc = true;
  auto pending = [&]() {
    if (newAlt)
      newBlockCond();
    if (brother)
      blockNewCondBrother();
    if (link)
    {
      blockNewCondParent(anyAnc);
      anyAnc = true;
    }
  };
  // For 'a > b.c', 'c' starts an alternative and, with '.' on its left, becomes a class. 'b' adds
  // a tag to the same condition. '>' selects the direct parent, whose condition pending creates
  // just before the tag 'a' is written to it.
  int p = e - 1;
  while (p >= b)
  {
    char c = sel[p];
    if (is_alnum(c) || c == '*')
    {
      pending();
      int q = p - 1;
      while (q >= b && !strchr(":.,[]+> #\t\n", sel[q]))
        q--;
      char sep = q >= b ? sel[q] : 0;
      HeapStr name(getStrTo(sel + q + 1, p - q, true));
      newAlt = brother = link = false;
      // The character left of the name tells its kind. It is consumed here, so a combinator right
      // beside the name has to set the flags in this switch and not in the one below.
      switch (sep)
      {
        case ' ':
          blockNewCond("tag", name);
          link = true;
          break;
        case '>':
          blockNewCond("tag", name);
          link = true;
          anyAnc = false;
          break;
        case '+': // 'a+b' reads like 'a + b'
          blockNewCond("tag", name);
          brother = true;
          break;
        case ',':
          blockNewCond("tag", name);
          newAlt = true;
          anyAnc = true;
          break;
        case '#': blockNewCond("id", name); break;
        case '.': blockNewCond("class", name); break;
        case ':': blockNewCond("modif", name); break;
        case '[': break;
        default: blockNewCond("tag", name); break; // none, ']', tab, newline
      }
      p = sep == ']' ? q : q - 1;
    }
    else if (c == ']')
    {
      pending();
      int k = p - 1;
      while (k >= b && sel[k] != '[')
        k--;
      int i = k + 1;
      // Items in brackets run left to right and all test the same condition. In '[x=5, y]' x has
      // to be '5', while y, having no value, is passed with '*' and only has to be present.
      while (i < p)
      {
        while (i < p && (sel[i] == ',' || is_ws(sel[i])))
          i++;
        int j = i;
        while (j < p && sel[j] != ',')
          j++;
        if (j > i)
        {
          char *an, *av;
          bool ok = splitString(sel + i, j - i, an, av);
          HeapStr n(an), v(av);
          if (ok)
            blockNewCond(n, v);
          else
          {
            HeapStr item(getStrTo(sel + i, j - i, true));
            blockNewCond(item, "*");
          }
        }
        i = j;
      }
      newAlt = brother = link = false;
      p = k - 1;
    }
    else
    {
      switch (c)
      {
        case ',':
          link = false;
          anyAnc = true;
          newAlt = true;
          break;
        case '>':
          if (!newAlt) // nothing to its right: no link
          {
            anyAnc = false;
            link = true;
          }
          break;
        // A blank next to '+' must not turn the brother into a parent link, and one after '>'
        // leaves anyAnc alone, so 'a > b' still means the direct parent.
        case ' ': link = !(brother || newAlt); break;
        case '+':
          if (!newAlt)
          {
            brother = true;
            link = false;
          }
          break;
        default: break;
      }
      p--;
    }
  }
}

// Parameters

void CssParser::parseParam(const char *sel, int sel_len, const char *piece, int len, const char *file_name)
{
  bool any = false;
  for (int i = 0; i < len && !any; i++)
    any = is_alnum(piece[i]);
  if (!any)
  {
    errorMessage(CssErrorHandler::MSG_WARNING, "block '%.*s' in file '%s' with empty parametrs", sel_len, sel,
      nn(file_name));
    return;
  }
  char *an, *av;
  bool formatted = splitString(piece, len, an, av);
  HeapStr name(an), value(av);
  // Two colons outside quotes, or an odd number of either quote, hint at a missing ';'. For 'a:1
  // b:2' the warning is given, yet newParam still gets 'a' with '1 b:2' and formatted false.
  int colons = 0, dq = 0, sq = 0;
  for (int i = 0; i < len; i++)
  {
    char c = piece[i];
    if (c == '"')
      dq++;
    else if (c == '\'')
      sq++;
    else if (c == ':' && !(dq & 1) && !(sq & 1))
      colons++;
  }
  if (colons > 1 || (dq & 1) || (sq & 1))
    errorMessage(CssErrorHandler::MSG_WARNING, "possible in block '%.*s' in file '%s' are missed ';'. Data(%s): '%s'='%s'",
      sel_len, sel, nn(file_name), formatted ? "formatted" : "not formatted", show_param(name).c_str(),
      show_param(value).c_str());
  newParam(name, value, formatted);
}

void CssParser::parseBlockBody(const char *sel, int sel_len, const char *body, int body_len, const char *file_name)
{
  int i = 0;
  while (i < body_len)
  {
    const char *semi = (const char *)memchr(body + i, ';', (size_t)(body_len - i));
    if (!semi)
    {
      // The last parameter may go without ';'.
      bool any = false;
      // Blank text after the last ';' is normal and passes quietly, whereas an empty piece between
      // two ';' goes through parseParam and is warned about.
      for (int k = i; k < body_len && !any; k++)
        any = is_alnum(body[k]);
      if (any)
        parseParam(sel, sel_len, body + i, body_len - i, file_name);
      return;
    }
    int end = (int)(semi - body);
    parseParam(sel, sel_len, body + i, end - i, file_name);
    i = end + 1;
  }
}

void CssParser::parseStyleString(const char *text)
{
  if (!text)
  {
    debug("CSS[!]: no text to parse");
    return;
  }
  const char *p = text;
  for (;;)
  {
    const char *semi = strchr(p, ';');
    int len = semi ? (int)(semi - p) : (int)strlen(p);
    char *an, *av;
    bool formatted = splitString(p, len, an, av);
    HeapStr name(an), value(av);
    // name is null when the piece is blank, as after a final ';', and that ends the scan.
    if (!name.s)
      return;
    newParam(name, value, formatted);
    if (!semi)
      return;
    p = semi + 1;
  }
}

// Statements

void CssParser::parseCss(const char *src, const char *dir, const char *file_name)
{
  if (!src)
    return;
  size_t srcLen = strlen(src);
  // closeAt stores positions as int32_t, so a longer text could not be indexed.
  if (srcLen >= (size_t)INT32_MAX)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "text of %lld bytes is too long to parse in file '%s'", (long long)srcLen,
      nn(file_name));
    return;
  }
  std::string text;
  strip_comments(src, srcLen, text);
  const char *t = text.c_str();
  const size_t n = text.size();
  // Where a block body starting at each position ends: the first '}' outside quotes, where a quote pairs with
  // the next same character of its line. Filled from the end in one pass, so no search walks the text again.
  std::vector<int32_t> closeAt(n + 1);
  closeAt[n] = -1;
  int32_t nextQuote[2] = {-1, -1}; // the next '"' and '\'' of the line, right of the position
  for (size_t k = n; k-- > 0;)
  {
    char c = t[k];
    if (c == '\n')
    {
      // The scan runs backwards, so a newline has to drop the quotes of the line below it, or
      // pairs would cross lines.
      nextQuote[0] = nextQuote[1] = -1;
      closeAt[k] = closeAt[k + 1];
    }
    else if (c == '}')
      closeAt[k] = (int32_t)k;
    else if (is_quote(c))
    {
      int q = c == '"' ? 0 : 1;
      int32_t j = nextQuote[q];
      // An opening quote jumps over its stretch. In 'a:"}";}' the quote at 2 pairs with the one at
      // 4, so closeAt[2] takes closeAt[5], which is 6, and the '}' at 3 is passed by.
      closeAt[k] = j >= 0 ? closeAt[j + 1] : closeAt[k + 1];
      nextQuote[q] = (int32_t)k;
    }
    else
      closeAt[k] = closeAt[k + 1];
  }
  auto findBodyEnd = [&](size_t from) -> size_t { return closeAt[from] < 0 ? std::string::npos : (size_t)closeAt[from]; };

  size_t i = 0;
  for (;;)
  {
    while (i < n && is_ws(t[i]))
      i++;
    // st marks where a statement begins, and the inner loop moves on to the '@' or '{' that
    // decides its kind. Text that reaches the end without either is dropped.
    size_t st = i;
    for (;;)
    {
      char c = i < n ? t[i] : 0;
      if (!c)
        return;
      if (c == '@')
      {
        if (strncmp(t + i + 1, "const", 5) == 0 && is_ws(t[i + 6]))
        {
          size_t ds = i + 7;
          const char *semi = strchr(t + ds, ';');
          size_t de = semi ? (size_t)(semi - t) : n;
          char *an, *av;
          // The result is not checked, so a bare value with blanks is still passed on: '@const
          // pad: 1 2;' gives '1 2'.
          splitString(t + ds, (int)(de - ds), an, av);
          HeapStr name(an), value(av);
          newConst(name, value);
          i = semi ? de + 1 : de;
        }
        else if (strncmp(t + i + 1, "import", 6) == 0 && is_ws(t[i + 7]))
        {
          const char *le = strchr(t + i + 7, '\n');
          size_t end = le ? (size_t)(le - t) : n;
          // The name lies between the last two quotes of the line.
          int q2 = -1, q1 = -1;
          for (size_t k = end; k > i + 7; k--)
            if (is_quote(t[k - 1]))
            {
              if (q2 < 0)
                q2 = (int)(k - 1);
              else
              {
                q1 = (int)(k - 1);
                break;
              }
            }
          if (q1 < 0)
            errorMessage(CssErrorHandler::MSG_ERROR, "no quoted file name in '@import' in file '%s'", nn(file_name));
          else
          {
            HeapStr name(getStrTo(t + q1 + 1, q2 - q1 - 1, true));
            // The imported file is parsed in full before this text goes on, so its constants are
            // reported before the lines below that may use them.
            parseCssFile(name, dir);
          }
          i = le ? end + 1 : end;
        }
        else
        {
          size_t k = i + 1;
          while (k < n && t[k] != '\n' && t[k] != '\r')
            k++;
          errorMessage(CssErrorHandler::MSG_ERROR, "unsupported string '%.*s'", (int)(k - i - 1), t + i + 1);
          i = k;
        }
        break;
      }
      if (c == '{')
      {
        size_t b = st, e = i;
        while (b < e && (t[b] == ',' || is_ws(t[b])))
          b++;
        while (e > b && is_ws(t[e - 1]))
          e--;
        // The order matters: newBlock opens the rule, then parseBlockName adds its conditions and
        // parseBlockBody its parameters.
        newBlock(t + b, t + e);
        parseBlockName(t + st, (int)(i - st));
        size_t close = findBodyEnd(i + 1);
        if (close == std::string::npos)
        {
          i++; // no block end: the rest is read as new statements
          break;
        }
        parseBlockBody(t + b, (int)(e - b), t + i + 1, (int)(close - i - 1), file_name);
        i = close + 1;
        break;
      }
      if (c == '}')
        errorMessage(CssErrorHandler::MSG_ERROR, "syntax mistake: no opened quote in file: '%s'", nn(file_name));
      i++;
    }
  }
}

// Files

void CssParser::parseCssFile(const char *file_name, const char *dir)
{
  if (!file_name)
    return;
  errorMessage(CssErrorHandler::MSG_NOTE, "try to include CSS file: '%s'", file_name);
  std::string path = file_name;
  // dir is joined without a separator, so it has to end in one. If the joined path does not exist,
  // the name is tried as given.
  if (dir && *dir)
  {
    size_t dl = strlen(dir), fl = strlen(file_name);
    if (dl + fl > 512)
    {
      errorMessage(CssErrorHandler::MSG_ERROR, "file name too long: '%s%s'", dir, file_name);
      return;
    }
    std::string cand = std::string(dir) + file_name;
    if (vd_file_exist(cand.c_str()))
      path = cand;
    else
      errorMessage(CssErrorHandler::MSG_WARNING, "couldn't find file: '%s' | try to open file: '%s'", cand.c_str(), file_name);
  }

  // A file of the open import chain would recurse for ever.
  char *real = realpath(path.c_str(), nullptr);
  // realpath resolves links and '..', so one file reached by two spellings gives the same key. It
  // fails for a path that does not exist, and then the path as written serves.
  std::string key = real ? real : path;
  free(real);
  // Only files still being parsed are on the list, so one file imported twice in a row is accepted
  // and parsed twice.
  for (OpenFile *f = openFiles; f; f = f->outer)
    if (key == f->key)
    {
      errorMessage(CssErrorHandler::MSG_ERROR, "import cycle: file '%s' is already being parsed", path.c_str());
      return;
    }
  if (importDepth >= MAX_IMPORT_DEPTH)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "imports nested deeper than %d: file '%s' skipped", MAX_IMPORT_DEPTH,
      path.c_str());
    return;
  }

  file_ptr_t fp = vf_open(path.c_str(), VF_READ);
  if (!fp)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "couldn't open file: '%s'", path.c_str());
    return;
  }
  int64_t len = vf_length(fp);
  if (len < 0 || len >= INT_MAX)
  {
    vf_close(fp);
    errorMessage(CssErrorHandler::MSG_ERROR, "couldn't read file: '%s'", path.c_str());
    return;
  }
  std::string data((size_t)len, '\0');
  int got = len ? vf_read(fp, data.data(), (int)len) : 0;
  vf_close(fp);
  data.resize(got > 0 ? (size_t)got : 0);
  // A NUL in the file ends its text, as for any C string.
  data.resize(strlen(data.c_str()));

  std::string folder;
  // The folder keeps its separator, 'ui/main.css' giving 'ui/', because it is later joined
  // directly to the names of imports. Without a separator null is passed and imports are opened as
  // written.
  for (size_t k = path.size(); k > 0; k--)
    if ((path[k - 1] == '/' || path[k - 1] == '\\') && k != path.size())
    {
      folder.assign(path, 0, k);
      break;
    }

  // The entry lives in this stack frame and borrows the text of key. It has to be unlinked before
  // the return, or a later import would walk through a dead frame.
  OpenFile self = {key.c_str(), openFiles};
  openFiles = &self;
  importDepth++;
  parseCss(data.c_str(), folder.empty() ? nullptr : folder.c_str(), path.c_str());
  importDepth--;
  openFiles = self.outer;
  // Called after the parsing, so imported files are reported before the file that imports them.
  onFileLoaded(path.c_str());
}
} // namespace vegui
