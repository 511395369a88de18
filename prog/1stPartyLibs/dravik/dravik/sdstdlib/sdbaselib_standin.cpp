// Stand-in for the base library until it is built: the method names, parameter rules and type masks
// of the default delegates, whose functions only report that they are not available yet, and the
// root slots and constant that the VM's start-up registers. Replaced whole by the base library.

#include <sdoradiv/sdclosure.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>
#include <sdoradiv/sdvm.h>

// Every entry in the tables below points here through F, so a script call passes the entry's
// parameter rule and then ends in an error. The message goes straight into the VM's _lasterror and
// SD_ERROR tells the caller to raise it. Nothing is pushed and no argument is read.
static SDInteger base_unavailable(HSDORADIVVM v)
{
  v->_lasterror = SDString::Create(v->_sharedstate, "base library function not available");
  return SD_ERROR;
}

// Defined for the tables alone and undefined after the last one, so that the one-letter name
// cannot clash with later code.
#define F base_unavailable

// An entry holds a name, a function, a parameter count and a type mask. The count includes the
// receiver: 2 for rawget means the table and one key. A negative count is a minimum, so -2 for
// reduce demands the callback and leaves room for more. A mask may be shorter than the count;
// rawset has 3 parameters but only its table is type-checked. A null name ends the table, so new
// entries go before it.
const SDRegFunction SDSharedState::_table_default_delegate_funcz[] = {{"len", F, 1, "t"}, {"rawget", F, 2, "t"},
  {"rawset", F, 3, "t"}, {"rawdelete", F, 2, "t"}, {"rawin", F, 2, "t"}, {"weakref", F, 1, nullptr}, {"tostring", F, 1, "."},
  {"clear", F, 1, "."}, {"setdelegate", F, 2, ".t|o"}, {"getdelegate", F, 1, "."}, {"map", F, 2, "tc"}, {"filter", F, 2, "tc"},
  {"reduce", F, -2, "tc"}, {"getfuncinfos", F, 1, "t"}, {"each", F, 2, "tc"}, {"findindex", F, 2, "tc"},
  {"findvalue", F, -2, "tc."}, {"keys", F, 1, "t"}, {"values", F, 1, "t"}, {"__update", F, -2, "t|yt|y|x"},
  {"__merge", F, -2, "t|yt|y|x"}, {"topairs", F, 1, "t"}, {nullptr, nullptr, 0, nullptr}};

// A longer mask than the minimum count describes optional arguments: slice needs only the array,
// but when its two bounds are given they must be numbers. The eight letters of extend check the
// receiver and up to seven further arrays.
const SDRegFunction SDSharedState::_array_default_delegate_funcz[] = {{"len", F, 1, "a"}, {"append", F, -2, "a"},
  {"extend", F, -2, "aaaaaaaa"}, {"pop", F, 1, "a"}, {"top", F, 1, "a"}, {"insert", F, 3, "an"}, {"remove", F, 2, "an"},
  {"resize", F, -2, "an"}, {"reverse", F, 1, "a"}, {"sort", F, -1, "ac"}, {"slice", F, -1, "ann"}, {"weakref", F, 1, nullptr},
  {"tostring", F, 1, "."}, {"clear", F, 1, "."}, {"map", F, 2, "ac"}, {"apply", F, 2, "ac"}, {"reduce", F, -2, "ac."},
  {"filter", F, 2, "ac"}, {"indexof", F, 2, "a."}, {"contains", F, 2, "a."}, {"each", F, 2, "ac"}, {"findindex", F, 2, "ac"},
  {"findvalue", F, -2, "ac."}, {"totable", F, 1, "a"}, {"replace", F, 2, "aa"}, {nullptr, nullptr, 0, nullptr}};

// Spaces in these masks only separate the parameters for the reader. In "s a b|c" the bar joins
// alternatives for one position, so the third argument of join may be a bool or a closure.
const SDRegFunction SDSharedState::_string_default_delegate_funcz[] = {{"len", F, 1, "s"}, {"tointeger", F, -1, "sn"},
  {"tofloat", F, 1, "s"}, {"tostring", F, 1, "."}, {"hash", F, 1, "s"}, {"slice", F, -1, "s n  n"},
  {"indexof", F, -2, "s s n"}, {"contains", F, -2, "s s n"}, {"tolower", F, -1, "s n n"}, {"toupper", F, -1, "s n n"},
  {"subst", F, -2, "s"}, {"replace", F, 3, "s s s"}, {"join", F, -2, "s a b|c"}, {"concat", F, -2, "s"},
  {"split", F, -1, "s s"}, {"weakref", F, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_number_default_delegate_funcz[] = {{"tointeger", F, 1, "n|b"}, {"tofloat", F, 1, "n|b"},
  {"tostring", F, 1, "."}, {"tochar", F, 1, "n|b"}, {"weakref", F, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_generator_default_delegate_funcz[] = {{"getstatus", F, 1, "g"},
  {"weakref", F, 1, nullptr}, {"tostring", F, 1, "."}, {nullptr, nullptr, 0, nullptr}};

// bindenv accepts an instance, a class or a table as the new environment, while setroot takes
// nothing but a table.
const SDRegFunction SDSharedState::_closure_default_delegate_funcz[] = {{"call", F, -1, "c"}, {"pcall", F, -1, "c"},
  {"acall", F, 2, "ca"}, {"pacall", F, 2, "ca"}, {"weakref", F, 1, nullptr}, {"tostring", F, 1, "."},
  {"bindenv", F, 2, "c x|y|t"}, {"getfuncinfos", F, 1, "c"}, {"getroot", F, 1, "c"}, {"setroot", F, 2, "ct"},
  {"getfreevar", F, 2, "ci"}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_thread_default_delegate_funcz[] = {{"call", F, -1, "v"}, {"wakeup", F, -1, "v"},
  {"wakeupthrow", F, -2, "v.b"}, {"getstatus", F, 1, "v"}, {"weakref", F, 1, nullptr}, {"getstackinfos", F, 2, "vn"},
  {"tostring", F, 1, "."}, {nullptr, nullptr, 0, nullptr}};

// The __update and __merge rows repeat those of the table delegate, mask included: the receiver
// may be a table or a class, and the next argument a table, class or instance.
const SDRegFunction SDSharedState::_class_default_delegate_funcz[] = {{"rawget", F, 2, "y"}, {"rawset", F, 3, "y"},
  {"rawin", F, 2, "y"}, {"weakref", F, 1, nullptr}, {"tostring", F, 1, "."}, {"instance", F, 1, "y"}, {"getbase", F, 1, "y"},
  {"newmember", F, -3, "y"}, {"rawnewmember", F, -3, "y"}, {"getfuncinfos", F, 1, "y"}, {"call", F, -1, "y"},
  {"pcall", F, -1, "y"}, {"acall", F, 2, "ya"}, {"pacall", F, 2, "ya"}, {"__update", F, -2, "t|yt|y|x"},
  {"__merge", F, -2, "t|yt|y|x"}, {"getmetamethod", F, 2, "ys"}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_instance_default_delegate_funcz[] = {{"getclass", F, 1, "x"}, {"rawget", F, 2, "x"},
  {"rawset", F, 3, "x"}, {"rawin", F, 2, "x"}, {"weakref", F, 1, nullptr}, {"tostring", F, 1, "."},
  {"getfuncinfos", F, 1, "x"}, {"getmetamethod", F, 2, "xs"}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_weakref_default_delegate_funcz[] = {{"ref", F, 1, "r"}, {"weakref", F, 1, nullptr},
  {"tostring", F, 1, "."}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_userdata_default_delegate_funcz[] = {{"getfuncinfos", F, 1, "u"},
  {nullptr, nullptr, 0, nullptr}};

#undef F

// Both _roottable and _consts must already hold tables when this runs, because _table is applied
// to them with no type test.
void sd_base_register(HSDORADIVVM v)
{
  SDSharedState *ss = v->_sharedstate;
  SDTable *root = _table(v->_roottable);
  root->NewSlot(SDObjectPtr(SDString::Create(ss, "_version_")), SDObjectPtr(SDString::Create(ss, "4.2.0")));
  // The three sizes are in bytes and written as literals. They have to change together with the
  // character, integer and float types; the blob casts, for example, copy exactly 4 bytes to and
  // from an SDFloat.
  root->NewSlot(SDObjectPtr(SDString::Create(ss, "_charsize_")), SDObjectPtr(SDInteger(1)));
  root->NewSlot(SDObjectPtr(SDString::Create(ss, "_intsize_")), SDObjectPtr(SDInteger(8)));
  root->NewSlot(SDObjectPtr(SDString::Create(ss, "_floatsize_")), SDObjectPtr(SDInteger(4)));
  // This name goes into the shared constants table and not into the root table like the four slots
  // above.
  _table(ss->_consts)->NewSlot(SDObjectPtr(SDString::Create(ss, "SDOBJ_FLAG_IMMUTABLE")), SDObjectPtr(SDInteger(SDOBJ_FLAG_IMMUTABLE)));
}
