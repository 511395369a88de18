// Patterns compile to one node array; matching walks it recursively along the pattern's nesting
// and loops along sequences and repetitions.

#include "sdstdrex.h"

#include <ctype.h>
#include <setjmp.h>
#include <string.h>

namespace
{
// Codes start at 256 so that they can't collide with a byte: a node whose type is not one of these
// is a literal, and its type is the character itself.
enum : int32_t
{
  OP_GREEDY = 256,
  OP_OR = 257,
  OP_EXPR = 258,
  OP_NOCAPEXPR = 259,
  OP_DOT = 260,
  OP_CLASS = 261,
  OP_CCLASS = 262,
  OP_NCLASS = 263,
  OP_RANGE = 264,
  OP_EOL = 266,
  OP_BOL = 267,
  OP_WB = 268,
  OP_MB = 269
};
// This is the largest value that fits the 16-bit half of a packed quantifier, so an upper bound
// written as 65535 also means no limit.
constexpr SDInteger UNBOUNDED = 0xFFFF;

// Links are indices, with -1 for none, because the array may move while the pattern is being
// parsed. The next field chains the elements of a sequence or a class. The meaning of left and
// right depends on type: a child or first element, a range's ends, the two alternatives, a class
// letter, a capture number or packed repeat bounds.
struct SDRexNode
{
  int32_t type;
  SDInteger left;
  SDInteger right;
  SDInteger next;
};
} // namespace

// One object carries the compiled pattern together with the working state of the current match, so
// two matches can't run on it at the same time, and each new attempt overwrites the captures of
// the last.
struct SDRex
{
  SDAllocContextT *_ctx;
  const SDChar *_eol;
  const SDChar *_bol;
  const SDChar *_p;
  SDInteger _first;
  SDRexNode *_nodes;
  SDInteger _nallocated;
  SDInteger _nsize;
  SDInteger _nsubexpr;
  SDRexMatch *_matches;
  SDInteger _currsubexp;
  jmp_buf *_jmpbuf;
  const SDChar **_error;
  SDInteger _depth;
  SDInteger _budget;
  SDInteger _steps;
  bool _icase;
};

namespace
{
// The C library's tests on the signed byte: no byte above 0x7F is in any class.
inline bool is_alpha(SDChar c) { return c >= 0 && isalpha(c); }
inline bool is_alnum(SDChar c) { return c >= 0 && isalnum(c); }
inline bool is_space(SDChar c) { return c >= 0 && isspace(c); }
inline bool is_digit(SDChar c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(SDChar c) { return c >= 0 && isxdigit(c); }
inline bool is_cntrl(SDChar c) { return c >= 0 && iscntrl(c); }
inline bool is_punct(SDChar c) { return c >= 0 && ispunct(c); }
inline bool is_lower(SDChar c) { return c >= 0 && islower(c); }
inline bool is_upper(SDChar c) { return c >= 0 && isupper(c); }
inline bool is_print(SDChar c) { return c >= 0x20 && c <= 0x7E; }

// Jumps straight back to the setjmp in sdstd_rex_compile, which frees the half-built object. It
// may be called only while that function is still running, and the parsing functions in between
// must hold nothing that needs cleaning up.
[[noreturn]] void rex_error(SDRex *exp, const SDChar *error)
{
  if (exp->_error)
    *exp->_error = error;
  longjmp(*exp->_jmpbuf, -1);
}

// Appends a node and returns its index. The array may be reallocated here, so a pointer or
// reference into _nodes must not be kept across a call; callers go back through the index.
SDInteger newnode(SDRex *exp, int32_t type)
{
  SDRexNode n{type, -1, -1, -1};
  // Capture numbers follow the order of the opening parentheses. The root group is created before
  // parsing starts and so takes number 0, the whole match.
  if (type == OP_EXPR)
    n.right = exp->_nsubexpr++;
  if (exp->_nallocated < exp->_nsize + 1)
  {
    SDInteger oldsize = exp->_nallocated;
    exp->_nallocated *= 2;
    exp->_nodes = (SDRexNode *)sd_vm_realloc(exp->_ctx, exp->_nodes, size_t(oldsize) * sizeof(SDRexNode),
      size_t(exp->_nallocated) * sizeof(SDRexNode));
  }
  exp->_nodes[exp->_nsize++] = n;
  return exp->_nsize - 1;
}

void expect(SDRex *exp, SDChar c)
{
  if (*exp->_p != c)
    rex_error(exp, "expected paren");
  exp->_p++;
}

// The high bound of a range.
SDChar escapechar(SDRex *exp)
{
  if (*exp->_p == '\\')
  {
    exp->_p++;
    switch (*exp->_p)
    {
      case 'v': exp->_p++; return '\v';
      case 'n': exp->_p++; return '\n';
      case 't': exp->_p++; return '\t';
      case 'r': exp->_p++; return '\r';
      case 'f': exp->_p++; return '\f';
      case 0: rex_error(exp, "letter expected for argument of escape sequence");
      default: return *exp->_p++;
    }
  }
  // The terminating zero isn't printable either, so a pattern that ends here is refused before the
  // pointer can step past it.
  if (!is_print(*exp->_p))
    rex_error(exp, "letter expected");
  return *exp->_p++;
}

SDInteger charclass(SDRex *exp, SDInteger classid)
{
  SDInteger n = newnode(exp, OP_CCLASS);
  exp->_nodes[n].left = classid;
  return n;
}

// Parses one character or escape, inside or outside brackets. An escaped character with no special
// meaning stands for itself, which is how `\.` or `\*` is written as a literal.
SDInteger charnode(SDRex *exp, bool isclass)
{
  if (*exp->_p == '\\')
  {
    exp->_p++;
    SDChar t = *exp->_p;
    switch (t)
    {
      case 'n': exp->_p++; return newnode(exp, '\n');
      case 't': exp->_p++; return newnode(exp, '\t');
      case 'r': exp->_p++; return newnode(exp, '\r');
      case 'f': exp->_p++; return newnode(exp, '\f');
      case 'v': exp->_p++; return newnode(exp, '\v');
      case 'a':
      case 'A':
      case 'w':
      case 'W':
      case 's':
      case 'S':
      case 'd':
      case 'D':
      case 'x':
      case 'X':
      case 'c':
      case 'C':
      case 'p':
      case 'P':
      case 'l':
      case 'u': exp->_p++; return charclass(exp, t);
      case 'm':
      {
        // Both bytes are read only while the pattern lasts.
        SDChar cb = exp->_p[1];
        SDChar ce = cb ? exp->_p[2] : 0;
        if (!cb || !ce)
          rex_error(exp, "balanced chars expected");
        if (cb == ce)
          rex_error(exp, "open/close char can't be the same");
        // For `\m()` the pointer is at the m: the opening and closing characters are the two bytes
        // after it, and all three are consumed together.
        exp->_p += 3;
        SDInteger node = newnode(exp, OP_MB);
        exp->_nodes[node].left = cb;
        exp->_nodes[node].right = ce;
        return node;
      }
      case 0: rex_error(exp, "letter expected for argument of escape sequence");
      case 'b':
      case 'B':
        // Inside brackets a word boundary has no meaning, so there `\b` falls through and becomes
        // the plain letter b.
        if (!isclass)
        {
          SDInteger node = newnode(exp, OP_WB);
          exp->_nodes[node].left = t;
          exp->_p++;
          return node;
        }
        [[fallthrough]];
      default: exp->_p++; return newnode(exp, t);
    }
  }
  // Unescaped literals must be printable ASCII; other bytes are accepted only after a backslash.
  // This test also stops at the end of the pattern, which ends the loop in parseclass when the
  // closing bracket is absent.
  if (!is_print(*exp->_p))
    rex_error(exp, "letter expected");
  SDChar t = *exp->_p++;
  return newnode(exp, t);
}

SDInteger parseclass(SDRex *exp)
{
  SDInteger ret;
  if (*exp->_p == '^')
  {
    ret = newnode(exp, OP_NCLASS);
    exp->_p++;
  }
  else
    ret = newnode(exp, OP_CLASS);
  if (*exp->_p == ']')
    rex_error(exp, "empty class");
  // The latest single element is held back in first, unlinked, because a following '-' may turn it
  // into the low end of a range. For `[a-cx]`, a is held, the range a to c is linked in its place,
  // then x is held and linked after the loop.
  SDInteger first = -1, chain = ret;
  while (*exp->_p != ']')
  {
    // With nothing held back, the '-' is an ordinary character, as at the start of `[-a]` or
    // straight after a finished range.
    if (*exp->_p == '-' && first != -1)
    {
      exp->_p++;
      if (*exp->_p == ']')
        rex_error(exp, "unfinished range");
      SDInteger r = newnode(exp, OP_RANGE);
      // A class escape can't be a low bound: its node type is above 255, so it is greater than any
      // character and fails this comparison.
      if (exp->_nodes[first].type > *exp->_p)
        rex_error(exp, "invalid range");
      exp->_nodes[r].left = exp->_nodes[first].type;
      exp->_nodes[r].right = escapechar(exp);
      exp->_nodes[chain].next = r;
      chain = r;
      first = -1;
    }
    else
    {
      if (first != -1)
      {
        exp->_nodes[chain].next = first;
        chain = first;
      }
      first = charnode(exp, true);
    }
  }
  if (first != -1)
    exp->_nodes[chain].next = first;
  // The chain was built on the class node's own next; it moves to left so that next is free to
  // link the class to the element after it in the sequence.
  exp->_nodes[ret].left = exp->_nodes[ret].next;
  exp->_nodes[ret].next = -1;
  return ret;
}

// The caller has already checked that the first character is a digit. At most nine digits are
// accepted: the power of ten reaches 1000000000 when the tenth is read, which is refused.
SDInteger parsenumber(SDRex *exp)
{
  SDInteger ret = *exp->_p - '0';
  SDInteger positions = 10;
  exp->_p++;
  while (is_digit(*exp->_p))
  {
    ret = ret * 10 + (*exp->_p++ - '0');
    if (positions == 1000000000)
      rex_error(exp, "overflow in numeric constant");
    positions *= 10;
  }
  return ret;
}

SDInteger parselist(SDRex *exp);

// One element with its quantifier.
SDInteger element(SDRex *exp)
{
  SDInteger ret;
  switch (*exp->_p)
  {
    case '(':
    {
      SDInteger expr;
      exp->_p++;
      // A `(?:` group gets a node type without a capture number, so it doesn't shift the numbers
      // of the groups after it.
      if (*exp->_p == '?')
      {
        exp->_p++;
        expect(exp, ':');
        expr = newnode(exp, OP_NOCAPEXPR);
      }
      else
        expr = newnode(exp, OP_EXPR);
      // The result goes into a local first, because parsing the inner list can move the node
      // array; only afterwards is it indexed to store the link.
      SDInteger inner = parselist(exp);
      exp->_nodes[expr].left = inner;
      ret = expr;
      expect(exp, ')');
      break;
    }
    case '[':
      exp->_p++;
      ret = parseclass(exp);
      expect(exp, ']');
      break;
    case '$':
      exp->_p++;
      ret = newnode(exp, OP_EOL);
      break;
    case '.':
      exp->_p++;
      ret = newnode(exp, OP_DOT);
      break;
    default: ret = charnode(exp, false); break;
  }

  bool isgreedy = false;
  uint16_t p0 = 0, p1 = 0;
  switch (*exp->_p)
  {
    case '*':
      p0 = 0;
      p1 = UNBOUNDED;
      exp->_p++;
      isgreedy = true;
      break;
    case '+':
      p0 = 1;
      p1 = UNBOUNDED;
      exp->_p++;
      isgreedy = true;
      break;
    case '?':
      p0 = 0;
      p1 = 1;
      exp->_p++;
      isgreedy = true;
      break;
    case '{':
      exp->_p++;
      if (!is_digit(*exp->_p))
        rex_error(exp, "number expected");
      p0 = uint16_t(parsenumber(exp));
      switch (*exp->_p)
      {
        case '}':
          p1 = p0;
          exp->_p++;
          break;
        case ',':
          exp->_p++;
          p1 = UNBOUNDED;
          if (is_digit(*exp->_p))
            p1 = uint16_t(parsenumber(exp));
          expect(exp, '}');
          break;
        default: rex_error(exp, ", or } expected");
      }
      isgreedy = true;
      break;
    default: break;
  }
  if (isgreedy)
  {
    SDInteger nnode = newnode(exp, OP_GREEDY);
    exp->_nodes[nnode].left = ret;
    // The lower bound sits in the high 16 bits and the upper bound in the low 16: `{2,5}` gives 2
    // * 65536 + 5 = 131077, and `+` gives 65536 + 65535 = 131071.
    exp->_nodes[nnode].right = (SDInteger(p0) << 16) | p1;
    // The quantifier node takes the element's place in the sequence, so the element's own next
    // stays -1 and the repeat's next leads onward.
    ret = nnode;
  }
  return ret;
}

SDInteger parselist(SDRex *exp)
{
  // Both groups and alternatives recurse into this function, so `a|b|c` counts as three levels.
  // The limit bounds the parser's use of the C stack. An error exit leaves the count raised, which
  // is harmless since the object is then freed.
  if (++exp->_depth > SDREX_MAX_DEPTH)
    rex_error(exp, "pattern nested too deeply");
  SDInteger ret = -1;
  // The start anchor is recognized only at the beginning of a list; anywhere later `^` reaches
  // charnode and is a literal.
  if (*exp->_p == '^')
  {
    exp->_p++;
    ret = newnode(exp, OP_BOL);
  }
  // At least one element is required, so an empty pattern or one ending in '|' is an error. The
  // loop below stops at a '*' or '+' that has no element of its own, so `a**` leaves a character
  // over and is refused by the caller.
  SDInteger e = element(exp), last = e;
  // The sequence is a loop, so a long pattern does not nest the parser.
  while (*exp->_p != '|' && *exp->_p != ')' && *exp->_p != '*' && *exp->_p != '+' && *exp->_p != 0)
  {
    SDInteger n = element(exp);
    exp->_nodes[last].next = n;
    last = n;
  }
  if (ret != -1)
    exp->_nodes[ret].next = e;
  else
    ret = e;
  // Everything parsed so far becomes the left alternative and the rest of the list the right one,
  // so `a|b|c` becomes a, or else the pair b and c.
  if (*exp->_p == '|')
  {
    exp->_p++;
    SDInteger temp = newnode(exp, OP_OR);
    exp->_nodes[temp].left = ret;
    SDInteger tright = parselist(exp);
    exp->_nodes[temp].right = tright;
    ret = temp;
  }
  exp->_depth--;
  return ret;
}

// The negated letters accept bytes above 0x7F, since the positive tests refuse them all. The
// letters l and u have no negated form.
bool matchcclass(SDInteger cclass, SDChar c)
{
  switch (cclass)
  {
    case 'a': return is_alpha(c);
    case 'A': return !is_alpha(c);
    case 'w': return is_alnum(c) || c == '_';
    case 'W': return !is_alnum(c) && c != '_';
    case 's': return is_space(c);
    case 'S': return !is_space(c);
    case 'd': return is_digit(c);
    case 'D': return !is_digit(c);
    case 'x': return is_xdigit(c);
    case 'X': return !is_xdigit(c);
    case 'c': return is_cntrl(c);
    case 'C': return !is_cntrl(c);
    case 'p': return is_punct(c);
    case 'P': return !is_punct(c);
    case 'l': return is_lower(c);
    case 'u': return is_upper(c);
    default: return false;
  }
}

SDChar other_case(SDChar c)
{
  if (c >= 'a' && c <= 'z')
    return SDChar(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z')
    return SDChar(c - 'A' + 'a');
  return c;
}

bool matchclass_exact(SDRex *exp, SDRexNode *node, SDChar c)
{
  for (;;)
  {
    switch (node->type)
    {
      case OP_RANGE:
        if (c >= node->left && c <= node->right)
          return true;
        break;
      case OP_CCLASS:
        if (matchcclass(node->left, c))
          return true;
        break;
      default:
        if (c == node->type)
          return true;
    }
    if (node->next == -1)
      return false;
    node = &exp->_nodes[node->next];
  }
}

// Tries the byte as it is and then in its other case, so with case ignored `[a-z]` accepts Q
// through q. Negation is applied by the caller to the combined answer, so `[^a]` then refuses both
// a and A.
bool matchclass(SDRex *exp, SDRexNode *node, SDChar c)
{
  if (matchclass_exact(exp, node, c))
    return true;
  const SDChar o = exp->_icase ? other_case(c) : c;
  return o != c && matchclass_exact(exp, node, o);
}

inline bool in_bounds(SDInteger n, SDInteger lo, SDInteger hi)
{
  return (lo == hi && lo == n) || (n >= lo && hi == UNBOUNDED) || (n >= lo && n <= hi);
}

// Matches one node at str and returns the position after it, or null. It doesn't go on to the
// node's successor: the group and alternative cases walk their sequences themselves. The next
// argument is what follows the enclosing construct, and repetitions use it to decide where to
// stop.
const SDChar *matchnode(SDRex *exp, SDRexNode *node, const SDChar *str, SDRexNode *next)
{
  // Lookahead visits count as well. Once the budget is spent every further visit returns null,
  // until start_attempt resets the counter.
  if (exp->_budget && ++exp->_steps > exp->_budget)
    return nullptr;
  int32_t type = node->type;
  switch (type)
  {
    case OP_GREEDY:
    {
      SDRexNode *greedystop = node->next != -1 ? &exp->_nodes[node->next] : next;
      SDInteger p0 = (node->right >> 16) & 0xFFFF, p1 = node->right & 0xFFFF, nmatches = 0;
      const SDChar *s = str, *good = str;
      while (nmatches == 0xFFFF || nmatches < p1)
      {
        if (!(s = matchnode(exp, &exp->_nodes[node->left], s, greedystop)))
          break;
        nmatches++;
        good = s;
        // A follower that may repeat zero times can succeed on nothing, so it would end the
        // repetition after one round; it is not used as a stop signal.
        if (greedystop && (greedystop->type != OP_GREEDY || ((greedystop->right >> 16) & 0xFFFF) != 0))
        {
          SDRexNode *gnext = nullptr;
          if (greedystop->next != -1)
            gnext = &exp->_nodes[greedystop->next];
          else if (next && next->next != -1)
            gnext = &exp->_nodes[next->next];
          // The repetition ends as soon as what follows it matches and the count is allowed. With
          // `.*b` on "abcb", one repetition takes a, the b after it matches, and the search yields
          // "ab" rather than the whole text.
          if (matchnode(exp, greedystop, s, gnext) && in_bounds(nmatches, p0, p1))
            break;
        }
        if (s >= exp->_eol)
          break;
      }
      return in_bounds(nmatches, p0, p1) ? good : nullptr;
    }
    case OP_OR:
    {
      // The left alternative is tried first and the first one to match is final. With `(a|ab)c` on
      // "abc" the group settles for a, c then fails against b, and ab is never tried. Elements
      // inside an alternative get no outer follower, so a repetition at its end can't see past the
      // alternation.
      SDRexNode *temp = &exp->_nodes[node->left];
      const SDChar *asd = str;
      while ((asd = matchnode(exp, temp, asd, nullptr)))
      {
        if (temp->next == -1)
          return asd;
        temp = &exp->_nodes[temp->next];
      }
      asd = str;
      temp = &exp->_nodes[node->right];
      while ((asd = matchnode(exp, temp, asd, nullptr)))
      {
        if (temp->next == -1)
          return asd;
        temp = &exp->_nodes[temp->next];
      }
      return nullptr;
    }
    case OP_EXPR:
    case OP_NOCAPEXPR:
    {
      SDRexNode *n = &exp->_nodes[node->left];
      const SDChar *cur = str;
      SDInteger capture = -1;
      // A slot is filled only when this group's number is the one due next, so a repeated group
      // keeps its first round: `(a|b)+` on "ab" leaves "a" in slot 1.
      if (type != OP_NOCAPEXPR && node->right == exp->_currsubexp)
      {
        capture = exp->_currsubexp;
        exp->_matches[capture].begin = cur;
        exp->_currsubexp++;
      }
      SDInteger tempcap = exp->_currsubexp;
      for (;;)
      {
        // The last element of the group receives the outer follower, so a repetition just before
        // the closing parenthesis can still stop at what comes after it.
        SDRexNode *subnext = n->next != -1 ? &exp->_nodes[n->next] : next;
        if (!(cur = matchnode(exp, n, cur, subnext)))
        {
          if (capture != -1)
          {
            exp->_matches[capture].begin = nullptr;
            exp->_matches[capture].len = 0;
          }
          return nullptr;
        }
        if (n->next == -1)
          break;
        n = &exp->_nodes[n->next];
      }
      exp->_currsubexp = tempcap;
      if (capture != -1)
        exp->_matches[capture].len = cur - exp->_matches[capture].begin;
      return cur;
    }
    case OP_WB:
    {
      // Bytes outside the subject count as not white space.
      auto sp = [exp](const SDChar *p) { return p >= exp->_bol && p < exp->_eol && is_space(*p); };
      bool boundary = (str == exp->_bol && !sp(str)) || (str == exp->_eol && !sp(str - 1)) || (!sp(str) && sp(str + 1)) ||
                      (sp(str) && !sp(str + 1));
      // The same test serves `\b` and `\B`, the latter wanting the opposite answer. Either way no
      // character is consumed.
      return boundary == (node->left == 'b') ? str : nullptr;
    }
    case OP_BOL: return str == exp->_bol ? str : nullptr;
    case OP_EOL: return str == exp->_eol ? str : nullptr;
    // Any byte is accepted, line breaks included.
    case OP_DOT: return str == exp->_eol ? nullptr : str + 1;
    case OP_NCLASS:
    case OP_CLASS:
      // The end is tested before the byte is read, because a searched range need not have a
      // readable byte after it.
      if (str == exp->_eol)
        return nullptr;
      return matchclass(exp, &exp->_nodes[node->left], *str) == (type == OP_CLASS) ? str + 1 : nullptr;
    case OP_CCLASS:
      if (str == exp->_eol)
        return nullptr;
      return matchcclass(node->left, *str) ? str + 1 : nullptr;
    case OP_MB:
    {
      if (str == exp->_eol || *str != node->left)
        return nullptr;
      // Counts nesting until the opening character is balanced. `\m()` on "(a(b)c)d" goes to depth
      // 2 at the inner parenthesis and returns the position of d. Text that ends before the depth
      // is back to 0 doesn't match.
      SDInteger depth = 1;
      while (++str < exp->_eol)
      {
        if (*str == node->right)
        {
          if (--depth == 0)
            return str + 1;
        }
        else if (*str == node->left)
          depth++;
      }
      return nullptr;
    }
    default:
      if (str == exp->_eol || (*str != type && !(exp->_icase && other_case(*str) == type)))
        return nullptr;
      return str + 1;
  }
}

// Every attempt starts from empty capture slots, so no record of an earlier subject survives.
void start_attempt(SDRex *exp)
{
  exp->_currsubexp = 0;
  exp->_steps = 0;
  memset(exp->_matches, 0, size_t(exp->_nsubexpr) * sizeof(SDRexMatch));
}
} // namespace

SDRex *sdstd_rex_compile(SDAllocContextT *ctx, const SDChar *pattern, const SDChar **error)
{
  // The pointer is read again after a longjmp, and volatile keeps its value dependable there.
  // Zeroing the object lets sdstd_rex_free tell which buffers were never allocated when parsing
  // fails early.
  SDRex *volatile exp = (SDRex *)sd_vm_malloc(ctx, sizeof(SDRex));
  memset((void *)exp, 0, sizeof(SDRex));
  exp->_ctx = ctx;
  exp->_p = pattern;
  SDInteger len = SDInteger(strlen(pattern));
  // The first size must be at least 1, because newnode grows the array by doubling.
  exp->_nallocated = len > 0 ? len : 1;
  exp->_nodes = (SDRexNode *)sd_vm_malloc(ctx, size_t(exp->_nallocated) * sizeof(SDRexNode));
  exp->_first = newnode(exp, OP_EXPR);
  exp->_error = error;
  exp->_jmpbuf = (jmp_buf *)sd_vm_malloc(ctx, sizeof(jmp_buf));
  if (setjmp(*exp->_jmpbuf) == 0)
  {
    SDInteger res = parselist(exp);
    exp->_nodes[exp->_first].left = res;
    // A character can be left over when the list stopped early, as at the stray parenthesis in
    // `a)`.
    if (*exp->_p != 0)
      rex_error(exp, "unexpected character");
    exp->_matches = (SDRexMatch *)sd_vm_malloc(ctx, size_t(exp->_nsubexpr) * sizeof(SDRexMatch));
    memset(exp->_matches, 0, size_t(exp->_nsubexpr) * sizeof(SDRexMatch));
  }
  else
  {
    sdstd_rex_free(exp);
    return nullptr;
  }
  return exp;
}

void sdstd_rex_setignorecase(SDRex *exp, SDBool ignore)
{
  if (exp)
    exp->_icase = ignore != SDFalse;
}

// Accepts null and half-built objects. The sizes handed back must equal those allocated, so
// _nallocated and _nsubexpr must not change without their buffers.
void sdstd_rex_free(SDRex *exp)
{
  if (!exp)
    return;
  SDAllocContextT *ctx = exp->_ctx;
  if (exp->_nodes)
    sd_vm_free(ctx, exp->_nodes, size_t(exp->_nallocated) * sizeof(SDRexNode));
  if (exp->_jmpbuf)
    sd_vm_free(ctx, exp->_jmpbuf, sizeof(jmp_buf));
  if (exp->_matches)
    sd_vm_free(ctx, exp->_matches, size_t(exp->_nsubexpr) * sizeof(SDRexMatch));
  sd_vm_free(ctx, exp, sizeof(SDRex));
}

SDBool sdstd_rex_match(SDRex *exp, const SDChar *text)
{
  exp->_bol = text;
  exp->_eol = text + strlen(text);
  start_attempt(exp);
  const SDChar *res = matchnode(exp, exp->_nodes, text, nullptr);
  // The whole text has to be consumed. Since the first matching alternative is final, `a|ab` does
  // not match "ab": it stops after a.
  return res && res == exp->_eol ? SDTrue : SDFalse;
}

SDBool sdstd_rex_searchrange(SDRex *exp, const SDChar *text_begin, const SDChar *text_end, const SDChar **out_begin,
  const SDChar **out_end)
{
  // An empty range finds nothing, even with a pattern that could match an empty string.
  if (text_begin >= text_end)
    return SDFalse;
  // The `^` anchor refers to the start of the range given, so a caller resuming a search in
  // mid-text makes it match at that point.
  exp->_bol = text_begin;
  exp->_eol = text_end;
  const SDChar *cur = nullptr;
  for (const SDChar *start = text_begin; start != text_end; start++)
  {
    // Each start position gets the full step budget, so the cap on a whole search is the budget
    // times the length of the range.
    start_attempt(exp);
    cur = matchnode(exp, &exp->_nodes[exp->_first], start, nullptr);
    if (cur)
    {
      if (out_begin)
        *out_begin = start;
      if (out_end)
        *out_end = cur;
      return SDTrue;
    }
  }
  return SDFalse;
}

SDBool sdstd_rex_search(SDRex *exp, const SDChar *text, const SDChar **out_begin, const SDChar **out_end)
{
  return sdstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SDInteger sdstd_rex_getsubexpcount(SDRex *exp) { return exp->_nsubexpr; }

// Reports the slots of the latest attempt, with 0 as the whole match. A group that took no part
// has a null begin and length 0. The pointers lead into the subject text, which must still be
// alive when they are used.
SDBool sdstd_rex_getsubexp(SDRex *exp, SDInteger n, SDRexMatch *subexp)
{
  if (n < 0 || n >= exp->_nsubexpr)
    return SDFalse;
  *subexp = exp->_matches[n];
  return SDTrue;
}

void sdstd_rex_setstepbudget(SDRex *exp, SDInteger steps) { exp->_budget = steps; }
