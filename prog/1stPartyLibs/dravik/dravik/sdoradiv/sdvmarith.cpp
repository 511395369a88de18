// Arithmetic, bitwise operations, comparison, truth, conversion to text, typeof, clone and foreach.

#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

#include <math.h>
#include <stdio.h>

// Only these three types go through _delegable, so any value can be tested here before its
// delegate is asked for a metamethod. True means only that a delegate is set; GetMetaMethod may
// still find nothing in it.
static inline bool has_delegate_mm(const SDObjectPtr &o)
{
  switch (sd_type(o))
  {
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: return _delegable(o)->_delegate != nullptr;
    default: return false;
  }
}

// Both operands in an extended intermediate (an integer keeps all 64 bits), rounded once to float.
static inline long double tonum_ext(const SDObject &o)
{
  return sd_type(o) == OT_INTEGER ? (long double)_integer(o) : (long double)_float(o);
}

// The sums are done on unsigned values, where overflow is defined to wrap modulo 2^64, because
// signed overflow would be undefined. INT64_MAX + 1 therefore becomes INT64_MIN.
static inline SDInteger int_wrap(SDUnsignedInteger v) { return SDInteger(v); }

// The types of both operands pick the path: two integers stay integers, a pair of numbers with a
// float goes through long double, '+' with a string on either side concatenates, and the rest is
// left to the left operand's delegate. On false, trg must not be used.
bool SDVM::ARITH_OP(SDUnsignedInteger op, SDObjectPtr &trg, const SDObjectPtr &o1, const SDObjectPtr &o2)
{
  // OR-ing the type bits lets one test cover both orders: integer with float gives the same mask
  // as float with integer.
  SDInteger tmask = _RAW_TYPE(sd_type(o1)) | _RAW_TYPE(sd_type(o2));
  if (tmask == _RT_INTEGER)
  {
    SDInteger i1 = _integer(o1), i2 = _integer(o2);
    switch (op)
    {
      case '+': trg = int_wrap(SDUnsignedInteger(i1) + SDUnsignedInteger(i2)); return true;
      case '-': trg = int_wrap(SDUnsignedInteger(i1) - SDUnsignedInteger(i2)); return true;
      case '*': trg = int_wrap(SDUnsignedInteger(i1) * SDUnsignedInteger(i2)); return true;
      case '/':
        if (i2 == 0)
        {
          Raise_Error("integer division by zero");
          return false;
        }
        // The quotient would be 2^63, one more than the largest integer, and the C++ division is
        // undefined (it traps on x86), so this pair must be refused before dividing.
        if (i2 == -1 && i1 == INT64_MIN)
        {
          Raise_Error("integer overflow");
          return false;
        }
        trg = SDInteger(i1 / i2);
        return true;
      case '%':
        if (i2 == 0)
        {
          Raise_Error("integer modulo by zero");
          return false;
        }
        // Every integer modulo -1 is 0, and giving that directly avoids INT64_MIN % -1, which is
        // as undefined as the division. Otherwise the remainder takes the sign of the left
        // operand: -7 % 3 is -1.
        trg = SDInteger(i2 == -1 ? 0 : i1 % i2);
        return true;
      // An operator outside the five leaves the switch and reaches ArithMetaMethod, where a number
      // has no delegate, so the error is raised there.
      default: break;
    }
  }
  else if (tmask == (_RT_FLOAT | _RT_INTEGER) || tmask == _RT_FLOAT)
  {
    long double f1 = tonum_ext(o1), f2 = tonum_ext(o2);
    switch (op)
    {
      case '+': trg = SDFloat(f1 + f2); return true;
      case '-': trg = SDFloat(f1 - f2); return true;
      case '*': trg = SDFloat(f1 * f2); return true;
      case '/':
        // -0.0 also compares equal to 0 and is refused. A NaN divisor passes this test and gives
        // NaN.
        if (f2 == 0)
        {
          Raise_Error("float division by zero");
          return false;
        }
        trg = SDFloat(f1 / f2);
        return true;
      case '%':
        if (f2 == 0)
        {
          Raise_Error("float modulo by zero");
          return false;
        }
        // fmodl truncates toward zero like the integer branch, so -7.5 % 2 is -1.5.
        trg = SDFloat(fmodl(f1, f2));
        return true;
      default: break;
    }
  }
  else if (op == '+' && (tmask & _RT_STRING))
    return StringCat(o1, o2, trg);
  return ArithMetaMethod(SDInteger(op), o1, o2, trg);
}

// Only the left operand is asked for a handler, so a number plus a table raises the error even if
// the table's delegate has one. The operands are pushed in source order, and the count given to
// CallMetaMethod has to match the pushes.
bool SDVM::ArithMetaMethod(SDInteger op, const SDObjectPtr &o1, const SDObjectPtr &o2, SDObjectPtr &dest)
{
  SDMetaMethod mm;
  switch (op)
  {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '/': mm = MT_DIV; break;
    case '*': mm = MT_MUL; break;
    case '%': mm = MT_MODULO; break;
    default: mm = MT_ADD; break;
  }
  if (has_delegate_mm(o1))
  {
    SDObjectPtr closure;
    if (_delegable(o1)->GetMetaMethod(this, mm, closure))
    {
      Push(o1);
      Push(o2);
      return CallMetaMethod(closure, mm, 2, dest);
    }
  }
  Raise_Error("arith op %c on between '%s' and '%s'", int(op), GetTypeName(o1), GetTypeName(o2));
  return false;
}

// Both operands must be integers: floats are not converted and no metamethod is tried. trg is
// written only after the operation succeeds, so it keeps its old value on an error.
bool SDVM::BW_OP(SDUnsignedInteger op, SDObjectPtr &trg, const SDObjectPtr &o1, const SDObjectPtr &o2)
{
  if (sd_type(o1) != OT_INTEGER || sd_type(o2) != OT_INTEGER)
  {
    Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
    return false;
  }
  SDInteger i1 = _integer(o1), i2 = _integer(o2);
  // A C++ shift by 64 or more is undefined, and the mask keeps the count in 0..63: a count of 65
  // shifts by 1, and -1 shifts by 63.
  unsigned sh = unsigned(i2) & 63; // only the low 6 bits count
  SDInteger res;
  switch (op)
  {
    case BIT_AND: res = i1 & i2; break;
    case BIT_OR: res = i1 | i2; break;
    case BIT_XOR: res = i1 ^ i2; break;
    case BIT_SHL: res = SDInteger(SDUnsignedInteger(i1) << sh); break;
    // The signed shift copies the sign bit, while BIT_USHR fills with zeros: for -8 and a count of
    // 1 this gives -4 and the unsigned form 0x7FFFFFFFFFFFFFFC.
    case BIT_SHR: res = i1 >> sh; break;
    case BIT_USHR: res = SDInteger(SDUnsignedInteger(i1) >> sh); break;
    default: Raise_Error("internal vm error bitwise op failed"); return false;
  }
  trg = res;
  return true;
}

bool SDVM::NEG_OP(SDObjectPtr &trg, const SDObjectPtr &o)
{
  switch (sd_type(o))
  {
    // Subtracting from an unsigned zero lets INT64_MIN wrap to itself, where a signed negation
    // would be undefined.
    case OT_INTEGER: trg = int_wrap(0 - SDUnsignedInteger(_integer(o))); return true;
    case OT_FLOAT: trg = SDFloat(-_float(o)); return true;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o)->_delegate)
      {
        SDObjectPtr closure;
        if (_delegable(o)->GetMetaMethod(this, MT_UNM, closure))
        {
          Push(o);
          // The handler's result goes to a local first, so trg is untouched if the call fails.
          SDObjectPtr res;
          if (!CallMetaMethod(closure, MT_UNM, 1, res))
            return false;
          trg = res;
          return true;
        }
      }
      break;
    default: break;
  }
  Raise_Error("attempt to negate a %s", GetTypeName(o));
  return false;
}

// Exact comparison of a float with an integer (16777217 > 16777216.0).
static inline int cmp_num(const SDObject &a, const SDObject &b)
{
  long double x = tonum_ext(a), y = tonum_ext(b);
  // NaN fails both this test and the next, so a pair with a NaN gives 1 whichever side it is on.
  // SortCmp deals with NaN before calling, and IsEqual needs only that the answer is not 0.
  if (y > x)
    return -1;
  if (x == y)
    return 0;
  return 1;
}

// Only the sign of result has a meaning: strcmp and a _cmp handler may give values other than -1,
// 0 and 1. False means that the pair has no order or that _cmp failed, and result is then not
// usable.
bool SDVM::ObjCmp(const SDObjectPtr &o1, const SDObjectPtr &o2, SDInteger &result)
{
  SDObjectType t1 = sd_type(o1), t2 = sd_type(o2);
  if (t1 == t2)
  {
    // Equal raw values settle the matter early, so an object compared with itself gives 0 without
    // its _cmp being called.
    if (_rawval(o1) == _rawval(o2))
    {
      result = 0;
      return true;
    }
    switch (t1)
    {
      case OT_STRING: result = strcmp(_stringval(o1), _stringval(o2)); return true;
      case OT_INTEGER: result = (_integer(o1) < _integer(o2)) ? -1 : 1; return true;
      case OT_FLOAT: result = (_float(o2) > _float(o1)) ? -1 : 1; return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
        if (_delegable(o1)->_delegate)
        {
          SDObjectPtr closure;
          if (_delegable(o1)->GetMetaMethod(this, MT_CMP, closure))
          {
            Push(o1);
            Push(o2);
            SDObjectPtr res;
            if (!CallMetaMethod(closure, MT_CMP, 2, res))
              return false;
            // The type is checked because _integer below reads the value as it is stored; a float
            // or bool from _cmp is an error, not converted.
            if (sd_type(res) != OT_INTEGER)
            {
              Raise_Error("_cmp must return an integer");
              return false;
            }
            result = _integer(res);
            return true;
          }
        }
        // With no _cmp handler, objects are ordered by raw value, which for them is an address.
        // That order holds while both live but says nothing about their contents.
        [[fallthrough]];
      default: result = (_rawval(o1) < _rawval(o2)) ? -1 : 1; return true;
    }
  }
  if (sd_isnumeric(o1) && sd_isnumeric(o2))
  {
    result = cmp_num(o1, o2);
    return true;
  }
  // From here the types differ and at most one is a number. Null ranks below everything else, on
  // either side; other mixed pairs, such as a string with an integer, are an error.
  if (sd_isnumeric(o1))
  {
    if (t2 == OT_NULL)
    {
      result = 1;
      return true;
    }
  }
  else if (t1 == OT_NULL)
  {
    result = -1;
    return true;
  }
  else if (t2 == OT_NULL)
  {
    result = 1;
    return true;
  }
  Raise_CompareError(o1, o2);
  return false;
}

// The four relational kinds store a bool made from the sign of r, while CMP_THREE_WAY stores r
// itself, which can be any integer that a _cmp returned.
bool SDVM::CMP_OP(CmpOP op, const SDObjectPtr &o1, const SDObjectPtr &o2, SDObjectPtr &res)
{
  SDInteger r;
  if (!ObjCmp(o1, o2, r))
    return false;
  switch (op)
  {
    case CMP_GREATER: res = bool(r > 0); return true;
    case CMP_GREATER_EQUAL: res = bool(r >= 0); return true;
    case CMP_LESS: res = bool(r < 0); return true;
    case CMP_LESS_EQUAL: res = bool(r <= 0); return true;
    case CMP_THREE_WAY: res = r; return true;
  }
  VES_ASSERT_FAIL(nullptr); // unknown comparison kind
  return false;
}

// Sorting needs a consistent order, which NaN would break, so NaNs go after all other numbers and
// tie with each other: NaN against 5 gives 1, 5 against NaN gives -1, and two NaNs give 0.
// Non-numeric pairs get the order and the errors of ObjCmp.
bool SDVM::SortCmp(const SDObjectPtr &o1, const SDObjectPtr &o2, SDInteger &res)
{
  if (sd_isnumeric(o1) && sd_isnumeric(o2))
  {
    // Only a NaN is unequal to itself, so this finds it without a library call.
    bool nan1 = sd_type(o1) == OT_FLOAT && _float(o1) != _float(o1);
    bool nan2 = sd_type(o2) == OT_FLOAT && _float(o2) != _float(o2);
    if (nan1 || nan2)
      res = nan1 == nan2 ? 0 : (nan1 ? 1 : -1);
    else
      res = cmp_num(o1, o2); // -0.0 and 0.0 are equal here
    return true;
  }
  return ObjCmp(o1, o2, res);
}

// It calls no metamethod and always returns true; the answer is in res. Integer and float are
// compared by value, so 1 equals 1.0, while values of other differing types are unequal.
bool SDVM::IsEqual(const SDObjectPtr &o1, const SDObjectPtr &o2, bool &res)
{
  // Floats use == and not their raw bits, so 0.0 equals -0.0 and a NaN is unequal even to itself.
  // The other types compare raw values, which for a table or an instance means being the same
  // object.
  if (sd_type(o1) == sd_type(o2))
    res = sd_type(o1) == OT_FLOAT ? (_float(o1) == _float(o2)) : (_rawval(o1) == _rawval(o2));
  else if (sd_isnumeric(o1) && sd_isnumeric(o2))
    res = cmp_num(o1, o2) == 0;
  else
    res = false;
  return true;
}

// Null, false, 0 and 0.0 (also -0.0) are false; everything else is true, including NaN and an
// empty table.
bool SDVM::IsFalse(const SDObject &o)
{
  switch (sd_type(o))
  {
    case OT_NULL: return true;
    // A bool is read through the integer field, which relies on it being stored there at full
    // width.
    case OT_BOOL:
    case OT_INTEGER: return _integer(o) == 0;
    case OT_FLOAT: return _float(o) == 0.0f;
    default: return false;
  }
}

// Two facts are packed into one number: the 2 bit is the truth of the value, and the 1 bit is set
// when the value was not a bool. So false gives 0, integer 0 gives 1, true gives 2 and integer 5
// gives 3.
int SDVM::ResolveBooleanResult(const SDObject &o)
{
  bool f = IsFalse(o);
  if (sd_type(o) == OT_BOOL)
    return f ? 0 : 2;
  return f ? 1 : 3;
}

// The decimal digits of n at the end of buf; returns where they start.
static char *integer_digits(SDInteger n, char (&buf)[24])
{
  // Digits come out lowest first, so the buffer is filled backwards from its end. The longest
  // text, -9223372036854775808, takes 20 of the 24 characters. No terminating zero is written, so
  // callers work out the length from the end of buf.
  char *p = buf + sizeof(buf);
  // The negation is unsigned so that INT64_MIN gives 2^63, which no signed 64-bit integer can
  // hold.
  uint64_t u = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  // The test comes last so that 0 still yields one digit. For -42 the loop writes '2', then '4',
  // and the sign goes in front afterwards.
  do
  {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (n < 0)
    *--p = '-';
  return p;
}

// Strings and integers return at once; the branches that break leave their text in the shared
// scratch pad, and the string is made from it at the end. The only failure reported here is a
// _tostring call that fails.
bool SDVM::ToString(const SDObjectPtr &o, SDObjectPtr &res)
{
  switch (sd_type(o))
  {
    case OT_STRING: res = o; return true;
    case OT_FLOAT: snprintf(_sharedstate->GetScratchPad(50), 50, "%g", double(_float(o))); break;
    case OT_INTEGER:
    {
      // the digits by hand: number-to-text is the hot part of building strings from numbers
      char buf[24];
      char *p = integer_digits(_integer(o), buf);
      res = SDString::Create(_sharedstate, p, SDInteger(buf + sizeof(buf) - p));
      return true;
    }
    case OT_BOOL: snprintf(_sharedstate->GetScratchPad(50), 50, "%s", _integer(o) ? "true" : "false"); break;
    case OT_NULL: snprintf(_sharedstate->GetScratchPad(50), 50, "%s", "null"); break;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o)->_delegate)
      {
        SDObjectPtr closure;
        if (_delegable(o)->GetMetaMethod(this, MT_TOSTRING, closure))
        {
          Push(o);
          if (CallMetaMethod(closure, MT_TOSTRING, 1, res))
          {
            // A _tostring that returns something other than a string is not an error: its result
            // is dropped and the generic text below is used.
            if (sd_type(res) == OT_STRING)
              return true;
          }
          else
            return false;
        }
      }
      [[fallthrough]];
    default:
      snprintf(_sharedstate->GetScratchPad(66), 66, "(%s : 0x%p)", GetTypeName(o), (void *)_rawval(o));
      break;
  }
  // This reads back the pad that was just filled, so nothing that uses the scratch pad may come
  // between the snprintf calls and this line.
  res = SDString::Create(_sharedstate, _sharedstate->GetScratchPad(-1));
  return true;
}

// Either side may be a non-string. The left one is converted first, so its _tostring runs before
// that of the right one, and a failure on either side leaves dest alone.
bool SDVM::StringCat(const SDObjectPtr &str, const SDObjectPtr &obj, SDObjectPtr &dest)
{
  // An integer goes in as its digits: the text ToString would make for it is never seen on its own.
  SDObjectPtr a, b;
  // These buffers, like a and b, must live until the copy below, because as and bs only point into
  // them.
  char abuf[24], bbuf[24];
  const SDChar *as, *bs;
  SDInteger l, ol;
  if (sd_type(str) == OT_INTEGER)
  {
    as = integer_digits(_integer(str), abuf);
    l = SDInteger(abuf + sizeof(abuf) - as);
  }
  else
  {
    if (!ToString(str, a))
      return false;
    as = _stringval(a);
    l = _string(a)->_len;
  }
  if (sd_type(obj) == OT_INTEGER)
  {
    bs = integer_digits(_integer(obj), bbuf);
    ol = SDInteger(bbuf + sizeof(bbuf) - bs);
  }
  else
  {
    if (!ToString(obj, b))
      return false;
    bs = _stringval(b);
    ol = _string(b)->_len;
  }
  // The pad may be taken only after both conversions, since ToString formats its text in the same
  // pad.
  SDChar *s = _sharedstate->TryGetScratchPad(l + ol + 1);
  SDString *r = nullptr;
  if (s)
  {
    memcpy(s, as, size_t(l));
    memcpy(s + l, bs, size_t(ol));
    r = SDString::TryCreate(_sharedstate, s, l + ol);
  }
  // A failed pad request and a failed string creation both end here as a null r, so running out of
  // memory becomes a script error.
  if (!r)
  {
    Raise_Error("not enough memory for a string of %lld bytes", (long long)(l + ol));
    return false;
  }
  dest = r;
  return true;
}

// The result of a _typeof handler is passed on unchecked, so it need not be a string. Without a
// handler the answer is the built-in type name.
bool SDVM::TypeOf(const SDObjectPtr &obj1, SDObjectPtr &dest)
{
  if (has_delegate_mm(obj1))
  {
    SDObjectPtr closure;
    if (_delegable(obj1)->GetMetaMethod(this, MT_TYPEOF, closure))
    {
      Push(obj1);
      return CallMetaMethod(closure, MT_TYPEOF, 1, dest);
    }
  }
  dest = SDString::Create(_sharedstate, GetTypeName(obj1));
  return true;
}

// Tables and instances share the cloned_mt tail, which lets the copy's delegate react. Classes and
// userdata are refused, and types not listed, such as integers and strings, are handed back as
// they are.
bool SDVM::Clone(const SDObjectPtr &self, SDObjectPtr &target)
{
  SDObjectPtr newobj;
  switch (sd_type(self))
  {
    case OT_TABLE: newobj = _table(self)->Clone(); goto cloned_mt;
    case OT_INSTANCE:
    {
      SDInstance *src = _instance(self);
      if (!src->_class)
      {
        target = self; // a finalized shell has nothing to copy
        return true;
      }
      // The new block takes its size from the source object, because it holds more than the bare
      // SDInstance.
      newobj = new (sd_vm_malloc(_sharedstate->_alloc_ctx, size_t(src->_memsize))) SDInstance(_sharedstate, src, src->_memsize);
      // The user data sits at the end of the block, so its pointer has to be worked out from the
      // new block's address. With a _memsize of 96 and a _udsize of 16 it starts at byte 80.
      if (src->_class && src->_class->_udsize)
        _instance(newobj)->_userpointer = (char *)_instance(newobj) + src->_memsize - src->_class->_udsize;
    }
    cloned_mt:
    {
      SDObjectPtr closure;
      if (_delegable(newobj)->_delegate && _delegable(newobj)->GetMetaMethod(this, MT_CLONED, closure))
      {
        // The handler gets the copy as its first argument and the original as its second. Its
        // result is dropped, and if it fails target is not set.
        Push(newobj);
        Push(self);
        SDObjectPtr ignored;
        if (!CallMetaMethod(closure, MT_CLONED, 2, ignored))
          return false;
      }
    }
      target = newobj;
      return true;
    case OT_ARRAY:
    {
      SDArray *src = _array(self);
      SDArray *na = SDArray::Create(_sharedstate, 0);
      target = na;
      na->_values.copy(src->_values);
      return true;
    }
    case OT_USERDATA:
    case OT_CLASS: Raise_Error("cloning a %s", GetTypeName(self)); return false;
    default: target = self; return true;
  }
}

// This is one step of a foreach: o1 is the container, o2 receives the key, o3 the value, and o4
// carries the position between steps. With a value ready, jump is 1, or 0 for a generator; at the
// end it is exitpos. False means an error, not the end.
bool SDVM::FOREACH_OP(SDObjectPtr &o1, SDObjectPtr &o2, SDObjectPtr &o3, SDObjectPtr &o4, SDInteger, int exitpos, int &jump)
{
  SDInteger nrefidx;
  switch (sd_type(o1))
  {
    case OT_TABLE:
      if ((nrefidx = _table(o1)->Next(false, o4, o2, o3)) == -1)
        break;
      o4 = nrefidx;
      jump = 1;
      return true;
    case OT_ARRAY:
    {
      // o4 holds the index to read next: with two elements and o4 at 1, the step yields element 1
      // and stores 2, and the next step ends. The size is read again on each step, so an array
      // that shrinks in the loop body ends the loop sooner.
      SDInteger idx = TranslateIndex(o4);
      if (idx < 0 || idx >= _array(o1)->Size())
        break;
      o2 = idx;
      o3 = _realval(_array(o1)->_values[uint64_t(idx)]);
      o4 = SDInteger(idx + 1);
      jump = 1;
      return true;
    }
    case OT_STRING:
      if ((nrefidx = _string(o1)->Next(o4, o2, o3)) == -1)
        break;
      o4 = nrefidx;
      jump = 1;
      return true;
    case OT_CLASS:
      if ((nrefidx = _class(o1)->Next(o4, o2, o3)) == -1)
        break;
      o4 = nrefidx;
      jump = 1;
      return true;
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o1)->_delegate)
      {
        SDObjectPtr itr;
        SDObjectPtr closure;
        if (_delegable(o1)->GetMetaMethod(this, MT_NEXTI, closure))
        {
          Push(o1);
          Push(o4);
          if (CallMetaMethod(closure, MT_NEXTI, 2, itr))
          {
            // The value from _nexti is both the key shown to the loop and the state given back to
            // _nexti on the next step. Null from it ends the walk.
            o4 = o2 = itr;
            if (sd_type(itr) == OT_NULL)
              break;
            if (!Get(o1, itr, o3, 0, DONT_FALL_BACK))
            {
              Raise_Error("_nexti returned an invalid idx");
              return false;
            }
            jump = 1;
            return true;
          }
          return false;
        }
        if (sd_type(o1) == OT_INSTANCE)
        {
          SDObjectPtr idx;
          SDInstance *inst = _instance(o1);
          // The walk goes over the member table of the class. Each entry tells whether the value
          // is a field, kept in the instance, or a method, kept in the class.
          if (!inst->_class || (nrefidx = inst->_class->_members->Next(false, o4, o2, idx)) == -1)
            break;
          if (_isfield(idx))
            o3 = _realval(inst->Values()[_member_idx(idx)]);
          else
            o3 = inst->_class->_methods[uint64_t(_member_idx(idx))];
          o4 = nrefidx;
          jump = 1;
          return true;
        }
        Raise_Error("cannot iterate %s", GetTypeName(o1)); // a userdata has no class to walk
        return false;
      }
      if (sd_type(o1) == OT_USERDATA)
        return false; // no delegate: the last error stands
      {
        SDObjectPtr idx;
        SDInstance *inst = _instance(o1);
        if (!inst->_class || (nrefidx = inst->_class->_members->Next(false, o4, o2, idx)) == -1)
          break;
        if (_isfield(idx))
          o3 = _realval(inst->Values()[_member_idx(idx)]);
        else
          o3 = inst->_class->_methods[uint64_t(_member_idx(idx))];
        o4 = nrefidx;
        jump = 1;
        return true;
      }
    case OT_GENERATOR:
      if (_generator(o1)->_state == SDGenerator::eDead)
        break;
      // Only a suspended generator can be resumed; one in another live state falls through to the
      // error.
      if (_generator(o1)->_state == SDGenerator::eSuspended)
      {
        SDInteger idx = 0;
        // Until o4 holds an integer the key is 0, and after that it goes up by one, so the keys
        // run 0, 1, 2.
        if (sd_type(o4) == OT_INTEGER)
          idx = _integer(o4) + 1;
        o2 = idx;
        o4 = idx;
        if (!_generator(o1)->Resume(this, o3))
          return false;
        jump = 0;
        return true;
      }
      [[fallthrough]];
    default: Raise_Error("cannot iterate %s", GetTypeName(o1)); return false;
  }
  // Each break above means that nothing is left to visit, which is a normal end and so returns
  // true.
  jump = exitpos;
  return true;
}

// This is the postfix form: target gets the old value and a the new one. The sum waits in trg so
// that a still holds the old value when it is copied, and a failed sum changes neither.
bool SDVM::PLOCAL_INC(SDInteger op, SDObjectPtr &target, SDObjectPtr &a, SDObjectPtr &incr)
{
  SDObjectPtr trg;
  if (!ARITH_OP(SDUnsignedInteger(op), trg, a, incr))
    return false;
  target = a;
  a = trg;
  return true;
}

bool SDVM::DerefInc(SDInteger op, SDObjectPtr &target, SDObjectPtr &self, SDObjectPtr &key, SDObjectPtr &incr, bool postfix,
  SDInteger selfidx)
{
  // self and key are copied because target may be the same register as one of them, and ARITH_OP
  // overwrites target before Set needs both.
  SDObjectPtr tmp, tself = self, tkey = key;
  if (!Get(tself, tkey, tmp, 0, selfidx))
    return false;
  if (!ARITH_OP(SDUnsignedInteger(op), target, tmp, incr))
    return false;
  if (!Set(tself, tkey, target, selfidx))
    return false;
  // target had to hold the new value for Set; the postfix form now swaps the old one back. With a
  // slot at 5 and a step of 1, the slot becomes 6 and target ends as 5.
  if (postfix)
    target = tmp;
  return true;
}
