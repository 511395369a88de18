/*
 * Turns script source into tokens, one per call to Lex, once Init has set the read callback and
 * loaded the first character. LexSingleToken picks a branch from _currdata, and a branch that
 * returns a token leaves _currdata on the first character after it. Names, strings, numbers and
 * directives are gathered in _longstr, so text reached through _svalue must be used or copied
 * before the next call to Lex. An interpolated string is rewritten as ordinary script text in
 * _macroState, and the read callback is swapped so that the same code lexes that text before going
 * back to the source.
 */
#include "sdlexer.h"

#include "sdstate.h"
#include "sdtable.h"

#include <charconv>
#include <math.h>
#include <stdio.h>

namespace
{
// Only ASCII letters count, whatever the locale, so a byte of a multi-byte UTF-8 character can
// neither start nor continue a name.
bool scisalpha(SDInteger c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool scisdigit(SDInteger c) { return c >= '0' && c <= '9'; }
bool scisodigit(SDInteger c) { return c >= '0' && c <= '7'; }
bool scisxdigit(SDInteger c) { return scisdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool scisalnum(SDInteger c) { return scisalpha(c) || scisdigit(c); }
bool isexponent(SDInteger c) { return c == 'e' || c == 'E'; }
// Needs a character that passed scisxdigit. Setting bit 0x20 folds upper case to lower: 'F' (0x46)
// becomes 'f' (0x66), which gives 5 + 10 = 15.
int hexval(SDChar c) { return scisdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Up to 16 digits, so the value fills at most 64 bits; the caller enforces the limit.
SDInteger LexHexadecimal(const SDChar *s)
{
  SDUnsignedInteger v = 0;
  for (; *s; s++)
    v = (v << 4) | SDUnsignedInteger(hexval(*s));
  // Sixteen digits can set the top bit, and the result is then negative: FFFFFFFFFFFFFFFF gives
  // -1.
  return SDInteger(v);
}

// False when the value does not fit 64 signed bits.
bool LexInteger(const SDChar *s, SDInteger &res)
{
  SDUnsignedInteger v = 0;
  for (; *s; s++)
  {
    SDUnsignedInteger d = SDUnsignedInteger(*s - '0');
    // Tests before multiplying, so v * 10 + d never passes INT64_MAX. With v = 922337203685477580
    // a last digit 7 still fits, but for 8 the limit drops to 922337203685477579 and the number is
    // refused.
    if (v > (SDUnsignedInteger(INT64_MAX) - d) / 10)
      return false;
    v = v * 10 + d;
  }
  res = SDInteger(v);
  return true;
}

// Like hexadecimal, octal fills all 64 bits; anything longer does not fit.
bool LexOctal(const SDChar *s, SDInteger &res)
{
  SDUnsignedInteger v = 0;
  for (; *s; s++)
  {
    // A further digit needs the top three bits free. The largest value accepted is a 1 followed by
    // 21 sevens, which fills all 64 bits and comes out as -1.
    if (v > (UINT64_MAX >> 3))
      return false;
    v = (v << 3) | SDUnsignedInteger(*s - '0');
  }
  res = SDInteger(v);
  return true;
}

struct Keyword
{
  const char *name;
  SDInteger tok;
};
// Init loads these pairs into _keywords. Each token value appears once, so Tok2Str can map a token
// back to a single word.
const Keyword keywords[] = {{"base", TK_BASE}, {"delete", TK_DELETE}, {"switch", TK_SWITCH}, {"if", TK_IF}, {"else", TK_ELSE},
  {"while", TK_WHILE}, {"break", TK_BREAK}, {"for", TK_FOR}, {"do", TK_DO}, {"null", TK_NULL}, {"foreach", TK_FOREACH},
  {"in", TK_IN}, {"local", TK_LOCAL}, {"clone", TK_CLONE}, {"function", TK_FUNCTION}, {"return", TK_RETURN},
  {"typeof", TK_TYPEOF}, {"continue", TK_CONTINUE}, {"yield", TK_YIELD}, {"try", TK_TRY}, {"catch", TK_CATCH},
  {"throw", TK_THROW}, {"resume", TK_RESUME}, {"case", TK_CASE}, {"default", TK_DEFAULT}, {"this", TK_THIS},
  {"class", TK_CLASS}, {"extends", TK_EXTENDS}, {"constructor", TK_CONSTRUCTOR}, {"instanceof", TK_INSTANCEOF},
  {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
  {"enum", TK_ENUM}, {"const", TK_CONST}, {"rawcall", TK_RAWCALL}, {"global", TK_GLOBAL}, {"not", TK_NOT}};

// Leaves out the terminating zero, because a zero inside the macro text would end it early.
void append_text(sdvector<char> &buf, const char *s)
{
  for (; *s; s++)
    buf.push_back(*s);
}
} // namespace

// Stands in for the source reader while a rewritten string is lexed. Past the end it keeps
// returning 0, the same end mark the source uses, and Lex tells the two ends apart by
// _macroState.active.
SDInteger SDLexerMacroState::macroReadF(SDUserPointer state)
{
  SDLexerMacroState *ms = (SDLexerMacroState *)state;
  if (uint64_t(ms->macroStrPos) >= ms->macroStr.size())
    return 0;
  return SDInteger(int8_t(ms->macroStr[uint64_t(ms->macroStrPos++)]));
}

SDLexer::SDLexer(SDSharedState *ss) : _macroState(ss->_alloc_ctx), _sharedstate(ss), _longstr(ss->_alloc_ctx) {}

SDLexer::~SDLexer()
{
  // Gives back the reference taken in Init; the table is null if Init never ran.
  if (_keywords && --_keywords->_uiRef == 0)
    _keywords->Release();
}

void SDLexer::Init(SDSharedState *ss, SDLEXREADFUNC rg, SDUserPointer up, SDLEXERRORFUNC efunc, void *ed)
{
  _sharedstate = ss;
  _errfunc = efunc;
  _errtarget = ed;
  // The keyword table is built on the first call only, and later calls on the same lexer reuse it.
  if (!_keywords)
  {
    _keywords = SDTable::Create(ss, 38);
    _keywords->_uiRef++;
    for (const Keyword &k : keywords)
      _keywords->NewSlot(SDObjectPtr(SDString::Create(ss, k.name)), SDObjectPtr(k.tok));
  }
  // An earlier compilation may have been abandoned by a throw inside an interpolated string, which
  // leaves active set; without the reset, Lex would take the end of the new source for the end of
  // that string.
  _macroState.Reset();
  _readf = rg;
  _up = up;
  _currentline = 1;
  _tokenline = 1;
  _currentcolumn = 0;
  _prevtoken = -1;
  _curtoken = -1;
  // Loads the look-ahead that Lex expects to find in _currdata. This read can already throw, if
  // the very first character is refused.
  Next();
}

// Never returns to its caller, which is why switch cases that end in a call to it need no break.
void SDLexer::Error(const SDChar *err)
{
  if (_errfunc)
    _errfunc(_errtarget, err);
  throw SDCompileAbort{};
}

void SDLexer::Next()
{
  SDInteger t = _readf(_up);
  // Has to come before the mask below, which would turn the marker -1 into the ordinary byte 255.
  // A plain 0 passes through and means the end of the text.
  if (t == SD_LEX_NUL_CHAR)
    Error("zero byte in the source text");
  if (t > 255)
    Error("Invalid character");
  _currdata = (unsigned char)(t & 0xFF);
}

// Walks the whole keyword table, so it suits messages rather than lexing. Gives null for tokens
// that are not keywords, such as operators and literals, and needs Init to have built the table.
const SDChar *SDLexer::Tok2Str(SDInteger tok)
{
  for (SDUnsignedInteger i = 0; i < _keywords->NodeCount(); i++)
  {
    const SDTable::_HashNode &n = _keywords->_nodes[i];
    if (sd_type(n.key) == OT_STRING && sd_type(n.val) == OT_INTEGER && _integer(n.val) == tok)
      return _stringval(n.key);
  }
  return nullptr;
}

void SDLexer::LexBlockComment()
{
  for (;;)
  {
    switch (_currdata)
    {
      case '*':
        Advance();
        if (_currdata == '/')
        {
          Advance();
          return;
        }
        continue;
      case '\n':
        _currentline++;
        Advance();
        continue;
      case 0: Error("missing \"*/\" in comment");
      default: Advance();
    }
  }
}

void SDLexer::LexLineComment()
{
  // Stops on the line break without consuming it, so that LexSingleToken counts the line and
  // records TK_NEWLINE.
  do
  {
    Advance();
  } while (_currdata != '\n' && _currdata != 0);
}

// Joins the source and the rewritten strings into one stream of tokens. TK_READER_MACRO is
// consumed here: the caller gets the first token of the rewritten text in its place.
SDInteger SDLexer::Lex()
{
  for (;;)
  {
    SDInteger tk = LexSingleToken();
    if (tk == TK_READER_MACRO)
    {
      if (_macroState.active)
        Error("recursion in reader macro");
      if (_currdata != '"')
        Error("expected string");
      ProcessReaderMacro();
      tk = LexSingleToken();
    }
    // A 0 while a macro is active only means that the rewritten text is used up. Reading resumes
    // in the source, and the caller sees 0 only at the real end.
    if (tk == 0 && _macroState.active)
    {
      ExitReaderMacro();
      Advance(); // past the closing quote of the source
      continue;  // the source may go on with another interpolated string
    }
    return tk;
  }
}

SDInteger SDLexer::LexSingleToken()
{
  SDInteger ret;
  // Taken before blanks, comments and line breaks are skipped, so it is the line where the scan
  // began, not the one the token is found on.
  _tokenline = _currentline;
  for (;;)
  {
    switch (_currdata)
    {
      case 0: return 0;
      case '\t':
      case '\r':
      case ' ':
        Advance();
        if (_currdata == 0)
          return 0;
        continue;
      case '\n':
        // No token is returned for a line break, but it moves through the same pair of fields.
        // After "a", a line break and "b", _prevtoken is TK_NEWLINE when b is returned, which
        // tells the caller that b began a new line.
        _prevtoken = _curtoken;
        _curtoken = TK_NEWLINE;
        _currentline++;
        Advance();
        _currentcolumn = 1;
        continue;
      case '/':
        Advance();
        switch (_currdata)
        {
          case '*':
            Advance();
            LexBlockComment();
            continue;
          case '/': LexLineComment(); continue;
          case '=': Advance(); return ReturnToken(TK_DIVEQ);
          default: return ReturnToken('/');
        }
      case '"':
      case '\'':
        ret = ReadString(_currdata, false);
        if (ret == -1)
          Error("error parsing the string");
        return ReturnToken(ret);
      case '@':
        Advance();
        if (_currdata == '@')
        {
          Advance();
          if (ReadString('"', true) != TK_STRING_LITERAL)
            Error("error parsing docstring");
          return ReturnToken(TK_DOCSTRING);
        }
        if (_currdata == '"')
        {
          ret = ReadString('"', true);
          if (ret == -1)
            Error("error parsing the string");
          return ReturnToken(ret);
        }
        return ReturnToken('@');
      case '#':
        Advance();
        if (ReadDirective() < 0)
          Error("error parsing directive");
        return ReturnToken(TK_DIRECTIVE);
      case '$': Advance(); return ReturnToken(TK_READER_MACRO);
      case '!':
        Advance();
        if (_currdata != '=')
          return ReturnToken('!');
        Advance();
        return ReturnToken(TK_NE);
      case '%':
        Advance();
        if (_currdata != '=')
          return ReturnToken('%');
        Advance();
        return ReturnToken(TK_MODEQ);
      case '&':
        Advance();
        if (_currdata != '&')
          return ReturnToken('&');
        Advance();
        return ReturnToken(TK_AND);
      case '*':
        Advance();
        if (_currdata != '=')
          return ReturnToken('*');
        Advance();
        return ReturnToken(TK_MULEQ);
      case '+':
        Advance();
        if (_currdata == '=')
        {
          Advance();
          return ReturnToken(TK_PLUSEQ);
        }
        if (_currdata == '+')
        {
          Advance();
          return ReturnToken(TK_PLUSPLUS);
        }
        return ReturnToken('+');
      case '-':
        Advance();
        if (_currdata == '=')
        {
          Advance();
          return ReturnToken(TK_MINUSEQ);
        }
        if (_currdata == '-')
        {
          Advance();
          return ReturnToken(TK_MINUSMINUS);
        }
        return ReturnToken('-');
      case '.':
        Advance();
        if (_currdata != '.')
          return ReturnToken('.');
        Advance();
        // With a single character of look-ahead the second point cannot be given back, so two
        // points must be followed by a third.
        if (_currdata != '.')
          Error("invalid token '..'");
        Advance();
        return ReturnToken(TK_VARPARAMS);
      case ':':
        Advance();
        if (_currdata != ':')
          return ReturnToken(':');
        Advance();
        return ReturnToken(TK_DOUBLE_COLON);
      case '<':
        Advance();
        if (_currdata == '<')
        {
          Advance();
          return ReturnToken(TK_SHIFTL);
        }
        if (_currdata == '=')
        {
          Advance();
          if (_currdata == '>')
          {
            Advance();
            return ReturnToken(TK_3WAYSCMP);
          }
          return ReturnToken(TK_LE);
        }
        // The longest operator wins without regard to meaning: "a<-1" gives a, TK_NEWSLOT and 1,
        // not a comparison with -1.
        if (_currdata == '-')
        {
          Advance();
          return ReturnToken(TK_NEWSLOT);
        }
        return ReturnToken('<');
      case '=':
        Advance();
        if (_currdata != '=')
          return ReturnToken('=');
        Advance();
        return ReturnToken(TK_EQ);
      case '>':
        Advance();
        if (_currdata == '=')
        {
          Advance();
          return ReturnToken(TK_GE);
        }
        if (_currdata == '>')
        {
          Advance();
          if (_currdata == '>')
          {
            Advance();
            return ReturnToken(TK_USHIFTR);
          }
          return ReturnToken(TK_SHIFTR);
        }
        return ReturnToken('>');
      case '?':
        Advance();
        switch (_currdata)
        {
          // The same rule applies here: "a?.5:1" starts with a and TK_NULLGETSTR, so a conditional
          // needs a blank before ".5".
          case '.': Advance(); return ReturnToken(TK_NULLGETSTR);
          case '[': Advance(); return ReturnToken(TK_NULLGETOBJ);
          case '(': Advance(); return ReturnToken(TK_NULLCALL);
          case '?': Advance(); return ReturnToken(TK_NULLCOALESCE);
          default: return ReturnToken('?');
        }
      case '|':
        Advance();
        if (_currdata != '|')
          return ReturnToken('|');
        Advance();
        return ReturnToken(TK_OR);
      case '(':
      case ')':
      case ',':
      case ';':
      case '[':
      case ']':
      case '^':
      case '{':
      case '}':
      case '~':
      {
        SDInteger c = _currdata;
        Advance();
        return ReturnToken(c);
      }
      default:
        if (scisdigit(_currdata))
          return ReturnToken(ReadNumber());
        if (scisalpha(_currdata) || _currdata == '_')
          return ReturnToken(ReadID());
        if (_currdata < 32 || _currdata == 127)
          Error("unexpected character(control)");
        // Other characters, bytes from 128 up included, become tokens of their own code. They stay
        // below 256 and so cannot clash with the named tokens, which start at 258.
        SDInteger c = _currdata;
        Advance();
        return ReturnToken(c);
    }
  }
}

SDInteger SDLexer::GetIDType(const SDChar *s, SDInteger len)
{
  SDObjectPtr t;
  if (_keywords->GetStr(s, len, t))
    return _integer(t);
  return TK_IDENTIFIER;
}

SDInteger SDLexer::ReadID()
{
  _longstr.resize(0);
  do
  {
    Append(SDChar(_currdata));
    Advance();
  } while (scisalnum(_currdata) || _currdata == '_');
  Terminate();
  SDInteger res = GetIDType(&_longstr[0], SDInteger(_longstr.size()) - 1);
  // A constructor is a keyword that also carries its name. For other keywords _svalue is left as
  // it was and may point to overwritten text, so it must not be read after them.
  if (res == TK_IDENTIFIER || res == TK_CONSTRUCTOR)
    _svalue = &_longstr[0];
  return res;
}

// Returns the number of bytes appended, or 0 with nothing appended from 0x110000 up. For example
// 0x20AC takes the three-byte branch and gives E2 82 AC.
SDInteger SDLexer::AddUTF8(SDUnsignedInteger ch)
{
  if (ch < 0x80)
  {
    Append(SDChar(ch));
    return 1;
  }
  if (ch < 0x800)
  {
    Append(SDChar(0xC0 | (ch >> 6)));
    Append(SDChar(0x80 | (ch & 0x3F)));
    return 2;
  }
  if (ch < 0x10000)
  {
    Append(SDChar(0xE0 | (ch >> 12)));
    Append(SDChar(0x80 | ((ch >> 6) & 0x3F)));
    Append(SDChar(0x80 | (ch & 0x3F)));
    return 3;
  }
  if (ch < 0x110000)
  {
    Append(SDChar(0xF0 | (ch >> 18)));
    Append(SDChar(0x80 | ((ch >> 12) & 0x3F)));
    Append(SDChar(0x80 | ((ch >> 6) & 0x3F)));
    Append(SDChar(0x80 | (ch & 0x3F)));
    return 4;
  }
  return 0;
}

// Entered on the letter of the escape; leaves _currdata on the first character not taken. It needs
// one digit and accepts fewer than maxdigits, and dest must have room for maxdigits + 1
// characters. "\x414" reads 41 and leaves the last 4 as ordinary text.
SDInteger SDLexer::ProcessStringHexEscape(SDChar *dest, SDInteger maxdigits)
{
  Advance();
  if (!scisxdigit(_currdata))
    Error("hexadecimal number expected");
  SDInteger n = 0;
  while (scisxdigit(_currdata) && n < maxdigits)
  {
    dest[n++] = SDChar(_currdata);
    Advance();
  }
  dest[n] = 0;
  return n;
}

// Entered on the opening delimiter. Returns -1 if the text ends right after it; other failures go
// to Error. A single quote as delimiter makes the result an integer instead of a string.
SDInteger SDLexer::ReadString(SDInteger ndelim, bool verbatim)
{
  _longstr.resize(0);
  Advance();
  if (_currdata == 0)
    return -1;
  for (;;)
  {
    while (_currdata != ndelim)
    {
      switch (_currdata)
      {
        case 0: Error("unfinished string");
        case '\n':
          if (!verbatim)
            Error("newline in a constant");
          Append(SDChar(_currdata));
          _currentline++;
          Advance();
          break;
        case '\\':
          if (verbatim)
          {
            Append('\\');
            Advance();
            break;
          }
          Advance();
          switch (_currdata)
          {
            case 'x':
            {
              SDChar temp[3];
              ProcessStringHexEscape(temp, 2);
              Append(SDChar(LexHexadecimal(temp)));
              break;
            }
            case 'u':
            case 'U':
            {
              SDChar temp[9];
              // The digit limit is worked out before the call, while _currdata still holds the
              // letter; the call itself moves past it.
              ProcessStringHexEscape(temp, _currdata == 'u' ? 4 : 8);
              AddUTF8(SDUnsignedInteger(LexHexadecimal(temp)));
              break;
            }
            case 't': Append('\t'); Advance(); break;
            case 'a': Append('\a'); Advance(); break;
            case 'b': Append('\b'); Advance(); break;
            case 'n': Append('\n'); Advance(); break;
            case 'r': Append('\r'); Advance(); break;
            case 'v': Append('\v'); Advance(); break;
            case 'f': Append('\f'); Advance(); break;
            case '0': Append('\0'); Advance(); break;
            case '\\':
            case '"':
            case '\'':
              Append(SDChar(_currdata));
              Advance();
              break;
            default: Error("unrecognised escaper char");
          }
          break;
        default: Append(SDChar(_currdata)); Advance();
      }
    }
    Advance();
    // In verbatim text a doubled quote stands for one quote and the string goes on: @"a""b" yields
    // a"b.
    if (verbatim && _currdata == '"')
    {
      Append('"');
      Advance();
      continue;
    }
    break;
  }
  Terminate();
  SDInteger len = SDInteger(_longstr.size()) - 1;
  if (ndelim == '\'')
  {
    if (len == 0)
      Error("empty constant");
    // Counts bytes, not characters, so a non-ASCII letter in UTF-8 is refused as a constant.
    if (len > 1)
      Error("constant too long");
    // The byte is read as signed: 'A' gives 65, but '\xff' gives -1.
    _nvalue = SDInteger(int8_t(_longstr[0]));
    return TK_INTEGER;
  }
  // Set only after Terminate, since appending may move the buffer.
  _svalue = &_longstr[0];
  return TK_STRING_LITERAL;
}

// Collects the digits as text while working out the kind of number, then converts once at the end.
// No sign is taken here, as a leading minus is a token of its own.
SDInteger SDLexer::ReadNumber()
{
  enum
  {
    TINT,
    TFLOAT,
    THEX,
    TOCTAL,
    TSCIENTIFIC
  };
  SDInteger type = TINT;
  SDInteger firstchar = _currdata;
  _longstr.resize(0);
  Advance();
  if (firstchar == '0' && (_currdata == 'x' || _currdata == 'X'))
  {
    Advance();
    type = THEX;
    while (scisxdigit(_currdata))
    {
      // Leading zeros count towards the limit, so a 17-digit constant is refused even when its
      // value is small.
      if (_longstr.size() == 16)
        Error("too many digits for an Hex number");
      Append(SDChar(_currdata));
      Advance();
    }
  }
  else if (firstchar == '0' && scisodigit(_currdata))
  {
    // The leading 0 only marks the base and is not stored: 017 is kept as "17" and gives 15.
    type = TOCTAL;
    while (scisodigit(_currdata))
    {
      Append(SDChar(_currdata));
      Advance();
    }
    if (scisdigit(_currdata))
      Error("invalid octal number");
  }
  else
  {
    Append(SDChar(firstchar));
    for (;;)
    {
      // A point straight after the digits always belongs to the number, so "1.x" reads as the
      // float 1 followed by the name x.
      if (_currdata == '.')
      {
        // a second point (1.2.3) or a point after the exponent is not a number
        if (type != TINT)
          Error("malformed number");
        type = TFLOAT;
        Append('.');
        Advance();
      }
      else if (isexponent(_currdata))
      {
        if (type == TSCIENTIFIC)
          Error("malformed number");
        type = TSCIENTIFIC;
        Append(SDChar(_currdata));
        Advance();
        if (_currdata == '+' || _currdata == '-')
        {
          Append(SDChar(_currdata));
          Advance();
        }
        if (!scisdigit(_currdata))
          Error("exponent expected");
        Append(SDChar(_currdata));
        Advance();
      }
      else if (scisdigit(_currdata))
      {
        Append(SDChar(_currdata));
        Advance();
      }
      else
        break;
    }
  }
  Terminate();
  const SDChar *text = &_longstr[0];
  switch (type)
  {
    case TSCIENTIFIC:
    case TFLOAT:
    {
      // std::from_chars reads the point whatever the process locale says
      double d = 0;
      const char *end = text + _longstr.size() - 1;
      auto r = std::from_chars(text, end, d);
      if (r.ec == std::errc::result_out_of_range)
        d = strchr(text, '-') ? 0.0 : HUGE_VAL;
      else if (r.ec != std::errc() || r.ptr != end)
        Error("malformed number");
      _fvalue = SDFloat(d);
      return TK_FLOAT;
    }
    case TINT:
      if (!LexInteger(text, _nvalue))
        Error("integer constant too large");
      return TK_INTEGER;
    case THEX: _nvalue = LexHexadecimal(text); return TK_INTEGER;
    default:
      if (!LexOctal(text, _nvalue))
        Error("integer constant too large");
      return TK_INTEGER;
  }
}

// Entered on the character after '#'. Colons and minus signs are part of the text, so "#pos:3:7"
// arrives as the single directive pos:3:7.
SDInteger SDLexer::ReadDirective()
{
  _longstr.resize(0);
  if (_currdata == 0)
    return -1;
  Append(SDChar(_currdata));
  Advance();
  while (scisalnum(_currdata) || _currdata == '_' || _currdata == ':' || _currdata == '-')
  {
    Append(SDChar(_currdata));
    Advance();
  }
  Terminate();
  _svalue = &_longstr[0];
  return TK_DIRECTIVE;
}

// The blank at the end closes the directive. Without it the expression in "{-x}" would be drawn
// in, as ReadDirective accepts '-' and letters. The lexer does not act on the position itself but
// hands it to the caller as TK_DIRECTIVE.
void SDLexer::AppendPosDirective(sdvector<char> &buf)
{
  char text[64];
  snprintf(text, sizeof(text), "#pos:%d:%d ", int(_currentline), int(_currentcolumn - 1));
  append_text(buf, text);
}

// Puts back the source reader with the closing quote as look-ahead, which Lex then steps over.
// Reset must come last, because it clears the saved fields.
void SDLexer::ExitReaderMacro()
{
  _readf = _macroState.savedReadF;
  _up = _macroState.savedUserPointer;
  _currdata = (unsigned char)_macroState.savedCurrdata;
  _macroState.Reset();
}

// Entered on the opening quote. Literal text goes to str and embedded expressions go to params, so
// $"a{x}b{y}" becomes "a{0}b{1}".subst((x),(y)), with a position directive before x, before y and
// after the last parenthesis.
bool SDLexer::ProcessReaderMacro()
{
  SDLexerMacroState &ms = _macroState;
  sdvector<char> &str = ms.macroStr;
  sdvector<char> &params = ms.macroParams;
  ms.active = true;
  str.resize(0);
  params.resize(0);
  str.push_back('"');

  int braceDepth = 0, bracketDepth = 0, placeholders = 0;
  bool inString = false, inChar = false, escapeNext = false, afterSlash = false;
  for (;;)
  {
    Advance();
    SDChar c = SDChar(_currdata);
    if (c == 0)
      break;
    bool escaped = escapeNext;
    // A backslash that is itself escaped does not start a new escape, so the quote in \\" still
    // ends the string.
    escapeNext = (c == '\\' && !escaped);
    sdvector<char> &here = braceDepth > 0 ? params : str;
    if (escaped)
    {
      // Other escapes keep their backslash, because ReadString decodes them when the rewritten
      // text is lexed.
      if (c == '{' || c == '}')
        here.pop_back(); // the backslash: the brace stands for itself
      here.push_back(c);
      afterSlash = false;
      continue;
    }
    if (braceDepth > 0)
    {
      // lines inside an embedded expression count, so that what follows keeps its true line
      if (c == '\n')
      {
        _currentline++;
        _currentcolumn = 0;
      }
      // Braces, brackets and slashes inside a nested literal are plain text and must not change
      // the depths.
      if (inString || inChar)
      {
        params.push_back(c);
        if (c == '"' && !inChar)
          inString = false;
        else if (c == '\'' && !inString)
          inChar = false;
        continue;
      }
      // A line comment would also swallow the parenthesis that is added after the expression.
      if (afterSlash && (c == '/' || c == '*'))
        Error("comments inside interpolated string are not supported");
      afterSlash = (c == '/');
    }
    if (c == '{')
    {
      if (braceDepth == 0)
      {
        if (!params.empty())
          params.push_back(',');
        // The parentheses hold an expression together as one argument, so that the arguments match
        // the placeholder numbers.
        params.push_back('(');
        AppendPosDirective(params);
        braceDepth = 1;
        inString = inChar = false;
      }
      else
      {
        // Inner braces, such as those of a table, are only counted, so that the matching outer one
        // ends the expression.
        braceDepth++;
        params.push_back('{');
      }
      continue;
    }
    if (c == '}')
    {
      braceDepth--;
      // Refuses a '}' without an opening brace, and an expression that ends with brackets
      // unbalanced, as in "{f(}".
      if (braceDepth < 0 || (braceDepth == 0 && bracketDepth != 0))
        Error("in brace order");
      if (braceDepth > 0)
        params.push_back('}');
      else
      {
        params.push_back(')');
        char num[24];
        snprintf(num, sizeof(num), "{%d}", placeholders++);
        append_text(str, num);
      }
      continue;
    }
    if (braceDepth > 0)
    {
      params.push_back(c);
      if (c == '(' || c == '[')
        bracketDepth++;
      else if (c == ')' || c == ']')
        bracketDepth--;
      else if (c == '"')
        inString = true;
      else if (c == '\'')
        inChar = true;
      continue;
    }
    // A line break in the literal part is copied without being counted, as ReadString refuses it
    // afterwards.
    str.push_back(c);
    if (c == '"')
      break;
  }

  if (!params.empty())
  {
    append_text(str, ".subst(");
    for (uint64_t i = 0; i < params.size(); i++)
      str.push_back(params[i]);
    str.push_back(')');
  }
  else if (placeholders > 0)
    Error("no params collected for string interpolation");
  // Reading the rewritten text moves the line and column on again, so the true position after the
  // string is recorded here, before that starts.
  AppendPosDirective(str);
  str.push_back('\0');

  // The source reader must be saved before it is replaced below, or ExitReaderMacro could not
  // return to the source. _currdata holds the closing quote at this point.
  ms.savedReadF = _readf;
  ms.savedUserPointer = _up;
  ms.savedCurrdata = SDChar(_currdata);
  ms.macroStrPos = 0;
  _readf = SDLexerMacroState::macroReadF;
  // The reader keeps a pointer into this lexer, so the object has to stay where it is until the
  // macro ends.
  _up = &ms;
  // Loads the opening quote of the rewritten text, so that the next LexSingleToken call starts
  // with a string literal.
  Advance();
  return true;
}
