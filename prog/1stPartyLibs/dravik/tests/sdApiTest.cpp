/*
 * Calls the embedding API directly on a live VM and pins what a host relies on: return codes,
 * stack height after success and after failure, and the text of the last error. Positive stack
 * indices count from 1 at the bottom and negative ones from -1 at the top, so the pushes before a
 * call decide what its index means. The last error persists between calls, which lets a test plant
 * a text and see whether a later call leaves it alone. Failed internal checks are captured and
 * read back as data. Steps within a test build on the stack left by earlier ones, so their order
 * matters.
 */
#include "sdAsm.h"

#include <sdoradiv/sdcompilerentry.h>
#include <sdoradiv/sduserdata.h>

#include <cstring>
#include <string>

using namespace dravik_test;

namespace
{
struct ApiFixture : public VmFixture
{
  std::string err() const { return lastError(); }
  // Writes the type and raw bits directly and takes no reference, which suits the integers it is
  // used for here.
  SDObject plain(SDObjectType t, SDInteger raw)
  {
    SDObject o;
    o._type = t;
    o._flags = 0;
    o._unVal.raw = uint64_t(raw);
    return o;
  }
};

// Starts at -1 and is set back to it before each use, so a hook called with size 0 can be told
// from a hook that never ran.
SDInteger released_with = -1;
SDInteger record_release(SDUserPointer, SDInteger size)
{
  released_with = size;
  return 0;
}
} // namespace

TEST(SdOpen, OpensAndClosesAFamily)
{
  // Capture is installed before the VM is opened and restored after it is closed, so failed checks
  // during startup and teardown are reported as well.
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  HSDORADIVVM v = sd_open(1024);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->_stack.size(), 1024u);
  EXPECT_EQ(sd_gettop(v), 0);
  EXPECT_EQ(sd_getvmstate(v), 0);
  HSDORADIVVM t = sd_newthread(v, 32);
  ASSERT_NE(t, nullptr);
  // The new thread is pushed on its parent's stack, while its own stack starts empty. The two
  // share one root table.
  EXPECT_EQ(sd_gettop(v), 1);
  EXPECT_EQ(sd_gettop(t), 0);
  EXPECT_EQ(t->_roottable._unVal.raw, v->_roottable._unVal.raw);
  EXPECT_EQ(sd_getforeignptr(t), nullptr);
  released_with = -1;
  sd_setsharedreleasehook(v, record_release);
  sd_close(t); // any VM of the family closes all of it
  EXPECT_EQ(released_with, 0);
  hooks.restore();
  for (auto &a : vesta_test::CheckCapture::asserts)
    ADD_FAILURE() << "check failed: " << a.cond << " " << a.msg;
}

TEST_F(ApiFixture, HooksAndSwitches)
{
  sd_pushinteger(v, 5);
  sd_seterrorhandler(v);
  EXPECT_EQ(sd_gettop(v), 1) << "a wrong type stays";
  // Null is accepted where the integer was not: it is popped and leaves the debug hook off.
  sd_pushnull(v);
  sd_setdebughook(v);
  EXPECT_FALSE(v->_debughook);
  EXPECT_EQ(sd_gettop(v), 1);
  sd_pop(v, 1);
  char buf[10];
  EXPECT_EQ(sd_tracevar(v, nullptr, nullptr, buf, 10), 0);
  // Nine characters and the terminator fill the ten-byte buffer exactly.
  EXPECT_STREQ(buf, "vartrace ");
  EXPECT_EQ(sd_isvatracesupported(), 0u);
  EXPECT_EQ(sd_getscratchpad(v, 0), ss->_scratchpad);
  sd_enabledebuginfo(v, 1);
  EXPECT_TRUE(ss->_debuginfo);
}

TEST_F(ApiFixture, StackShapeAndPushes)
{
  // Raising the top fills the new slots with null.
  sd_settop(v, 3);
  EXPECT_EQ(sd_gettop(v), 3);
  EXPECT_EQ(sd_gettype(v, -1), OT_NULL);
  sd_settop(v, 0);
  EXPECT_EQ(sd_gettop(v), 0);

  // A null pointer with length 0 gives an empty string, but with a nonzero length it gives null.
  sd_pushstring(v, nullptr, 0);
  sd_pushstring(v, nullptr, 5);
  // Length -1 means up to the first zero byte, so this is "ab", and equal strings are interned as
  // one object.
  sd_pushstring(v, "ab\0cd", -1);
  sd_pushstring(v, "ab", 2);
  const SDChar *s;
  ASSERT_EQ(sd_getstring(v, 1, &s), SD_OK);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(sd_gettype(v, 2), OT_NULL);
  EXPECT_EQ(v->GetUp(-1)._unVal.raw, v->GetUp(-2)._unVal.raw) << "one string object";
  sd_remove(v, 1);
  EXPECT_EQ(sd_gettop(v), 3);
  EXPECT_EQ(sd_gettype(v, 1), OT_NULL);
  sd_settop(v, 0);
}

TEST_F(ApiFixture, NumberGetters)
{
  SDInteger i = 0;
  SDFloat f = 0;
  sd_pushfloat(v, 3.9f);
  sd_pushfloat(v, -3.9f);
  sd_pushbool(v, 1);
  sd_pushstring(v, "x", -1);
  // This is 2^24 + 1, which a 32-bit float cannot hold, so reading it as a float below gives
  // 16777216.
  sd_pushinteger(v, 16777217);
  ASSERT_EQ(sd_getinteger(v, 1, &i), SD_OK);
  // Floats are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
  EXPECT_EQ(i, 3);
  sd_getinteger(v, 2, &i);
  EXPECT_EQ(i, -3);
  sd_getinteger(v, 3, &i);
  EXPECT_EQ(i, 1);
  sd_throwerror(v, "before");
  EXPECT_EQ(sd_getinteger(v, 4, &i), SD_ERROR);
  EXPECT_EQ(err(), "before") << "number getters leave the last error alone";
  sd_getfloat(v, 5, &f);
  EXPECT_EQ(f, 16777216.0f);
  SDObject one = plain(OT_INTEGER, 1);
  // An integer 1 gives 0 here, so this is not a test of truthiness.
  EXPECT_EQ(sd_objtobool(&one), 0u);
  sd_settop(v, 0);
}

TEST_F(ApiFixture, TypedArgumentAndSizeErrors)
{
  SDUserPointer p;
  const SDChar *s;
  sd_pushinteger(v, 5);
  EXPECT_EQ(sd_getuserpointer(v, -1, &p), SD_ERROR);
  EXPECT_EQ(err(), "wrong argument type, expected 'userdata' got '5'");
  EXPECT_EQ(sd_getsize(v, -1), -1);
  EXPECT_EQ(err(), "unexpected type integer");
  sd_newtable(v);
  EXPECT_EQ(sd_getstring(v, -1, &s), SD_ERROR);
  EXPECT_EQ(err(), "wrong argument type, expected 'string' got 'table'");
  sd_newuserdata(v, 16);
  // The reported size is 8 more than the 16 bytes asked for; the release hook gets this same
  // figure.
  EXPECT_EQ(sd_getsize(v, -1), 24);
  EXPECT_EQ(sd_gethash(v, 1), 5u);
  sd_pushfloat(v, 2.5f);
  // An integer hashes to its own value, and the float 2.5 hashes to its whole part.
  EXPECT_EQ(sd_gethash(v, -1), 2u);
  sd_newarray(v, 0);
  EXPECT_EQ(sd_setroottable(v), SD_ERROR);
  EXPECT_EQ(err(), "invalid type");
  // A rejected root table stays on the stack, so the caller still has to pop it.
  EXPECT_EQ(sd_gettype(v, -1), OT_ARRAY);
  sd_settop(v, 0);
}

TEST_F(ApiFixture, BadIndicesAndOverfullPushesAreCheckedFailures)
{
  EXPECT_EQ(sd_gettype(v, 7), OT_NULL);
  EXPECT_EQ(sd_gettype(v, -3), OT_NULL);
  for (int i = 0; i < 300; i++)
    sd_pushinteger(v, i);
  EXPECT_EQ(sd_gettop(v), 256) << "the stack never grows by itself";
  // Popping more than the stack holds is recorded as a failed check and empties the stack.
  sd_pop(v, 400);
  EXPECT_EQ(sd_gettop(v), 0);
  auto a = takeAsserts();
  // Two bad indices, 300 - 256 = 44 refused pushes and one oversized pop.
  EXPECT_EQ(a.size(), 2u + 44u + 1u);
  EXPECT_EQ(a.back().cond, "v->_top >= nelemstopop");
  // Growth has to be asked for; a host that pushes many values must reserve room first.
  EXPECT_EQ(sd_reservestack(v, 300), SD_OK);
  EXPECT_EQ(v->_stack.size(), 300u);
}

TEST_F(ApiFixture, Arrays)
{
  sd_newarray(v, 1);
  // The last argument asks for the removed element to be pushed; with 0 below it is just dropped.
  ASSERT_EQ(sd_arraypop(v, 1, 1), SD_OK);
  EXPECT_EQ(sd_gettype(v, -1), OT_NULL);
  sd_pop(v, 1);
  EXPECT_EQ(sd_arraypop(v, 1, 0), SD_ERROR);
  EXPECT_EQ(err(), "empty array");
  for (int i = 0; i < 5; i++)
  {
    sd_pushinteger(v, i);
    sd_arrayappend(v, 1);
  }
  sd_pushinteger(v, 9);
  // Five elements make 5 the end position. The array then has six, so position 7 below is out of
  // range.
  EXPECT_EQ(sd_arrayinsert(v, 1, 5), SD_OK) << "at the size appends";
  sd_pushinteger(v, 9);
  EXPECT_EQ(sd_arrayinsert(v, 1, 7), SD_ERROR);
  EXPECT_EQ(err(), "index out of range");
  EXPECT_EQ(sd_gettop(v), 1) << "the value is popped on failure too";
  EXPECT_EQ(sd_arrayremove(v, 1, 5), SD_OK);
  // With the appended 9 removed, 0 1 2 3 4 becomes 4 3 2 1 0.
  sd_arrayreverse(v, 1);
  EXPECT_EQ(_integer(_array(v->GetUp(-1))->_values[2]), 2) << "the middle stays";
  EXPECT_EQ(_integer(_array(v->GetUp(-1))->_values[0]), 4);
  EXPECT_EQ(sd_arrayresize(v, 1, -1), SD_ERROR);
  EXPECT_EQ(err(), "negative size");
  ASSERT_EQ(sd_arrayresize(v, 1, 64), SD_OK);
  EXPECT_EQ(_array(v->GetUp(-1))->_values.capacity(), 64u);
  // Capacity is kept until the size falls to a quarter of it: 17 of 64 keeps the block, 16 shrinks
  // it to 16. Going on to 0 does not shrink it again.
  sd_arrayresize(v, 1, 17);
  EXPECT_EQ(_array(v->GetUp(-1))->_values.capacity(), 64u);
  sd_arrayresize(v, 1, 16);
  EXPECT_EQ(_array(v->GetUp(-1))->_values.capacity(), 16u);
  sd_arrayresize(v, 1, 0);
  EXPECT_EQ(_array(v->GetUp(-1))->_values.capacity(), 16u);

  // The frozen reference is pushed as a new value, so index 2 below means that one and index 1 the
  // original.
  ASSERT_EQ(sd_freeze(v, 1), SD_OK);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_arrayappend(v, 2), SD_OK) << "arrays ignore the immutable bit";
  sd_pushinteger(v, 0);
  sd_pushinteger(v, 5);
  EXPECT_EQ(sd_rawset(v, 2), SD_ERROR);
  EXPECT_EQ(err(), "trying to modify immutable 'array'");
  sd_settop(v, 0);
}

TEST_F(ApiFixture, RawAccess)
{
  sd_newarray(v, 3);
  // The key is pushed by a function because rawget takes it off the stack; on success the value
  // found takes its place.
  struct Case
  {
    std::function<void()> key;
    SDRESULT res;
    const char *error;
  };
  std::vector<Case> cases = {
    {[&] { sd_pushfloat(v, 1.9f); }, SD_OK, nullptr},
    {[&] { sd_pushstring(v, "a", -1); }, SD_ERROR, "invalid index type for an array"},
    {[&] { sd_pushinteger(v, 10); }, SD_ERROR, "the index doesn't exist"},
  };
  for (auto &c : cases)
  {
    c.key();
    EXPECT_EQ(sd_rawget(v, 1), c.res);
    if (c.error)
    {
      EXPECT_EQ(err(), c.error);
      EXPECT_EQ(sd_gettop(v), 1) << "the key is gone";
    }
    else
      sd_pop(v, 1);
  }
  sd_newtable(v);
  sd_throwerror(v, "kept");
  sd_pushstring(v, "missing", -1);
  // The miss is reported only by the return code, so the planted error text survives.
  EXPECT_EQ(sd_rawget_noerr(v, 2), SD_ERROR);
  EXPECT_EQ(err(), "kept");
  sd_pushstring(v, "missing", -1);
  // Deleting a missing slot succeeds, and since the value was asked for, null is pushed.
  EXPECT_EQ(sd_rawdeleteslot(v, 2, 1), SD_OK);
  EXPECT_EQ(sd_gettype(v, -1), OT_NULL);
  sd_pop(v, 1);
  sd_pushnull(v);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_rawset(v, 2), SD_ERROR);
  EXPECT_EQ(err(), "null key");
  // Key and value are popped even though the store failed, leaving the array and the table.
  EXPECT_EQ(sd_gettop(v), 2);
  sd_pushinteger(v, 4);
  sd_pushinteger(v, 1);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_rawset(v, 3), SD_ERROR);
  EXPECT_EQ(err(), "rawset works only on array/table/class and instance");
  EXPECT_EQ(sd_gettop(v), 3);
  sd_pop(v, 1);
  sd_newarray(v, 0);
  sd_pushstring(v, "k", -1);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_newslot(v, 3, 0), SD_ERROR);
  EXPECT_EQ(err(), "cannot add slot to 'array'");
  // Sets the height outright, so the test does not depend on what a failed sd_newslot leaves
  // behind.
  sd_settop(v, 2);
  sd_pushnull(v);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_newslot(v, 2, 0), SD_ERROR);
  EXPECT_EQ(err(), "null is not a valid key");
  sd_settop(v, 2);
  for (const char *k : {"a", "b"})
  {
    sd_pushstring(v, k, -1);
    sd_pushinteger(v, 1);
    ASSERT_EQ(sd_newslot(v, 2, 0), SD_OK);
  }
  // Null is the starting iterator. Each step pushes a key and a value above it, and popping just
  // those two leaves the iterator on top for the next call.
  sd_pushnull(v);
  int steps = 0;
  sd_reseterror(v);
  while (SD_SUCCEEDED(sd_next(v, 2)))
  {
    steps++;
    sd_pop(v, 2);
  }
  // Just the two good slots are seen, so the failed stores above added nothing. The end of the
  // walk also returns a failure code, but sets no error.
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(sd_type(v->_lasterror), OT_NULL);
  sd_settop(v, 0);
}

TEST_F(ApiFixture, DelegatesWeakrefsAndFreeze)
{
  sd_newtable(v);
  sd_push(v, 1);
  // The table is offered as its own delegate. It stays on the stack after the refusal, hence the
  // pop.
  EXPECT_EQ(sd_setdelegate(v, 1), SD_ERROR);
  EXPECT_EQ(err(), "delagate cycle");
  sd_pop(v, 1);
  sd_pushinteger(v, 3);
  EXPECT_EQ(sd_setdelegate(v, 1), SD_ERROR);
  EXPECT_EQ(err(), "unexpected type table");
  sd_pop(v, 1);
  EXPECT_EQ(sd_getdefaultdelegate(v, OT_USERDATA), SD_ERROR);
  EXPECT_EQ(err(), "the type doesn't have a default delegate");
  sd_pushinteger(v, 7);
  // An integer is not reference counted, so asking for a weak reference gives back the value
  // itself.
  sd_weakref(v, -1);
  EXPECT_EQ(sd_gettype(v, -1), OT_INTEGER);
  sd_pop(v, 2);
  sd_freeze(v, 1);
  // The order matters: this weak reference is made through the frozen reference, and the next
  // call, through the plain one at index 1, gets the same weak reference and its flags.
  sd_weakref(v, -1);
  sd_weakref(v, 1);
  ASSERT_EQ(sd_getweakrefval(v, -1), SD_OK);
  EXPECT_TRUE(v->GetUp(-1)._flags & SDOBJ_FLAG_IMMUTABLE) << "the first weak reference fixed the flags";
  sd_pushstring(v, "s", -1);
  EXPECT_EQ(sd_freeze(v, -1), SD_ERROR);
  EXPECT_EQ(err(), "Cannot freeze string");
  sd_settop(v, 0);
}

TEST_F(ApiFixture, ClassesInstancesAndTags)
{
  // Only the addresses are used, as unique tags; the values are never read.
  int tagBase, tagOther;
  ASSERT_EQ(sd_newclass(v, 0), SD_OK);
  sd_settypetag(v, 1, &tagBase);
  sd_push(v, 1);
  // The base class pushed above is consumed, so the new class sits at index 2.
  ASSERT_EQ(sd_newclass(v, 1), SD_OK);
  EXPECT_EQ(sd_gettop(v), 2);
  sd_pushstring(v, "field", -1);
  sd_pushinteger(v, 4);
  ASSERT_EQ(sd_newmember(v, 2, 0), SD_OK);
  ASSERT_EQ(sd_createinstance(v, 2), SD_OK);
  // Creating an instance locked the class, so its userdata size can no longer change.
  EXPECT_EQ(sd_setclassudsize(v, 2, 8), SD_ERROR);
  EXPECT_EQ(err(), "the class is locked");
  SDUserPointer up = (SDUserPointer)1, tag = nullptr;
  sd_setinstanceup(v, 3, &tagOther);
  // The tag was set on the base class, so the test follows the inheritance chain. sd_gettypetag
  // below looks at the class alone.
  EXPECT_EQ(sd_getinstanceup(v, 3, &up, &tagBase), SD_OK);
  EXPECT_EQ(sd_getinstanceup(v, 3, &up, &tagOther), SD_ERROR);
  EXPECT_EQ(err(), "invalid type tag");
  EXPECT_EQ(up, &tagOther) << "stored before the tag test";
  EXPECT_EQ(sd_gettypetag(v, 3, &tag), SD_OK);
  EXPECT_EQ(tag, nullptr) << "the derived class has no tag of its own";
  sd_newtable(v);
  sd_throwerror(v, "prev");
  // Fails without touching the last error, so only the return code tells.
  EXPECT_EQ(sd_gettypetag(v, -1, &tag), SD_ERROR);
  EXPECT_EQ(err(), "prev");
  sd_pop(v, 1);
  sd_push(v, 2); // class at -2, instance at -1
  sd_push(v, 3);
  EXPECT_EQ(sd_instanceof(v), SDTrue);
  sd_push(v, 2);
  // The top value must be an instance. The failure comes back as SD_ERROR converted to SDBool,
  // which differs from SDTrue.
  EXPECT_EQ(sd_instanceof(v), SDBool(SD_ERROR));
  EXPECT_EQ(err(), "invalid param type");
  sd_settop(v, 3);

  SDMemberHandle h;
  sd_pushstring(v, "field", -1);
  // The handle is taken from the class and then works on its instances without another lookup by
  // name.
  ASSERT_EQ(sd_getmemberhandle(v, 2, &h), SD_OK);
  EXPECT_EQ(h._static, 0u);
  sd_pushinteger(v, 11);
  ASSERT_EQ(sd_setbyhandle(v, 3, &h), SD_OK);
  ASSERT_EQ(sd_getbyhandle(v, 3, &h), SD_OK);
  EXPECT_EQ(_integer(v->Top()), 11);
  sd_pop(v, 1);
  SDMemberHandle bad{0, 40};
  EXPECT_EQ(sd_getbyhandle(v, 3, &bad), SD_ERROR) << "a handle from another class is a failed check";
  takeAsserts();
  sd_settop(v, 0);
}

TEST_F(ApiFixture, NativeClosures)
{
  sd_pushstring(v, "A", -1);
  sd_pushstring(v, "B", -1);
  sd_newclosure(v, [](HSDORADIVVM) -> SDInteger { return 0; }, 2);
  EXPECT_EQ(sd_gettop(v), 1);
  // The value is pushed and the name returned. Free variables are numbered from the top of the
  // stack down, so number 0 is "B", pushed last.
  EXPECT_STREQ(sd_getfreevariable(v, 1, 0), "@NATIVE");
  EXPECT_STREQ(_stringval(v->Top()), "B");
  sd_pop(v, 1);
  // With two free variables, index 2 is out of range: null is returned and nothing is pushed.
  EXPECT_EQ(sd_getfreevariable(v, 1, 2), nullptr);
  EXPECT_EQ(sd_gettop(v), 1);
  SDInteger np = -1, nf = -1;
  sd_getclosureinfo(v, 1, &np, &nf);
  EXPECT_EQ(np, 0);
  EXPECT_EQ(nf, 2);
  // This special count takes the number of parameters from the mask, three for ".ss".
  ASSERT_EQ(sd_setparamscheck(v, -99999, ".ss"), SD_OK);
  EXPECT_EQ(_nativeclosure(v->Top())->_nparamscheck, 3);
  EXPECT_EQ(sd_setparamscheck(v, 2, "x|"), SD_ERROR);
  EXPECT_EQ(err(), "invalid typemask");
  // The count was stored before the mask was parsed, so it has changed although the call failed.
  EXPECT_EQ(_nativeclosure(v->Top())->_nparamscheck, 2);
  sd_setparamscheck(v, 2, nullptr);
  EXPECT_EQ(_nativeclosure(v->Top())->_typecheck.size(), 0u);
  sd_pushinteger(v, 1);
  EXPECT_EQ(sd_bindenv(v, 1), SD_ERROR);
  EXPECT_EQ(err(), "invalid environment");
  EXPECT_EQ(sd_gettype(v, -1), OT_INTEGER);
  sd_pop(v, 1);
  sd_newtable(v);
  // A native closure is refused here. The table stays on the stack and serves as the environment
  // for the next call.
  EXPECT_EQ(sd_setclosureroot(v, 1), SD_ERROR);
  EXPECT_EQ(err(), "closure expected");
  ASSERT_EQ(sd_bindenv(v, 1), SD_OK);
  EXPECT_NE(_nativeclosure(v->Top())->_env, nullptr);
  // Binding pushes a new closure, so the top is the bound copy and the original lies just under
  // it.
  EXPECT_EQ(_nativeclosure(v->GetUp(-2))->_env, nullptr) << "the original is unchanged";
  sd_settop(v, 0);
}

TEST_F(ApiFixture, CallsAndErrors)
{
  ProtoDesc failing;
  // Loads "boom" into register 1 and throws it, so the final return is never reached.
  failing.code = {I(OP_LOAD_LITERAL, 1, 0), I(OP_THROW, 1), I(OP_RETURN, 255, 0)};
  failing.literals = {str("boom")};
  sd_pushobject(v, closure(failing));
  // The root table is the call's one parameter, the function's "this".
  sd_pushroottable(v);
  EXPECT_EQ(sd_call(v, 1, 0, 0), SD_ERROR);
  EXPECT_EQ(sd_gettop(v), 1) << "the parameter is popped, the function stays";
  EXPECT_EQ(err(), "boom");
  sd_newtable(v);
  EXPECT_EQ(sd_resume(v, 0, 0), SD_ERROR);
  EXPECT_EQ(err(), "only generators can be resumed");
  EXPECT_EQ(sd_gettop(v), 2);
  // The table is popped and becomes the last error itself, so an error need not be a string.
  EXPECT_EQ(sd_throwobject(v), SD_ERROR);
  EXPECT_EQ(sd_type(v->_lasterror), OT_TABLE);
  EXPECT_EQ(sd_wakeupvm(v, 1, 0, 0, 0), SD_ERROR);
  EXPECT_EQ(err(), "cannot resume a vm that is not running any code");
  sd_settop(v, 0);

  SDObjectPtr nc = native([](HSDORADIVVM vm) -> SDInteger { return sd_suspendvm(vm); });
  sd_pushobject(v, nc);
  sd_pushroottable(v);
  EXPECT_EQ(sd_call(v, 1, 0, 0), SD_ERROR) << "a native called straight from native code cannot suspend";
  EXPECT_EQ(err(), "cannot suspend through native calls/metamethods");
  sd_settop(v, 0);
}

TEST_F(ApiFixture, CompileWithoutACompilerFails)
{
  // The entry is a process-wide variable. The checks before it is put back are EXPECT, which carry
  // on after a failure, so later tests get their compiler back.
  SDCompileEntry compiler = sd_compiler_entry;
  sd_compiler_entry = nullptr;
  EXPECT_EQ(sd_compilebuffer(v, "return 1", 8, "t", 0, nullptr), SD_ERROR);
  EXPECT_EQ(sd_gettop(v), 0);
  sd_compiler_entry = compiler;
}

TEST_F(ApiFixture, CompileBufferLeavesTheClosureOrNothing)
{
  EXPECT_EQ(sd_compilebuffer(v, "return 1", 8, "t", 0, nullptr), SD_OK);
  EXPECT_EQ(sd_gettop(v), 1);
  sd_settop(v, 0);
  EXPECT_EQ(sd_compilebuffer(v, "return (", 8, "t", 0, nullptr), SD_ERROR);
  EXPECT_EQ(sd_gettop(v), 0);
}

TEST_F(ApiFixture, BufferFeedReturnsSignedBytes)
{
  const char text[] = "\x41\xFF";
  // Passed by bare address, so the field order and types must match what buf_lexfeed reads.
  struct
  {
    const SDChar *buf;
    SDInteger ptr, size;
  } state{text, 0, 2};
  EXPECT_EQ(buf_lexfeed(&state), 65);
  // Byte 0xFF comes back as -1, while 0 marks the end of the buffer.
  EXPECT_EQ(buf_lexfeed(&state), -1);
  EXPECT_EQ(buf_lexfeed(&state), 0);
}

TEST_F(ApiFixture, DirectAccess)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(t)->NewSlot(str("k"), SDObjectPtr(SDInteger(3)));
  // A plain SDObject holds no reference, so these two keep the strings alive while key and missing
  // are used.
  SDObjectPtr keyhold = str("k"), misshold = str("zz");
  SDObject key = keyhold, out, missing = misshold;
  sd_throwerror(v, "kept");
  EXPECT_EQ(sd_direct_get(v, &t, &key, &out, true), SD_OK);
  EXPECT_EQ(_integer(out), 3);
  EXPECT_EQ(sd_direct_get(v, &t, &missing, &out, false), SD_ERROR);
  // A miss overwrites the earlier result with null, so the output can be read even after a
  // failure.
  EXPECT_EQ(sd_type(out), OT_NULL);
  EXPECT_EQ(err(), "kept");
  SDObject a = plain(OT_INTEGER, 1), b = plain(OT_INTEGER, 2);
  SDInteger r = 0;
  EXPECT_TRUE(sd_direct_cmp(v, &a, &b, &r));
  EXPECT_LT(r, 0);
  // An integer and a table have no order, which the return value reports; the result is meaningful
  // only when it is true.
  EXPECT_FALSE(sd_direct_cmp(v, &a, &t, &r));
  EXPECT_FALSE(sd_direct_tobool(&key) == false);
}

TEST_F(ApiFixture, UserdataReleaseHookGetsTheRecordedSize)
{
  released_with = -1;
  sd_newuserdata(v, 16);
  sd_setreleasehook(v, -1, record_release);
  EXPECT_EQ(sd_getreleasehook(v, -1), record_release);
  SDUserPointer p, tag = (SDUserPointer)1;
  // The tag output is optional, and an untagged userdata gives a null tag.
  ASSERT_EQ(sd_getuserdata(v, -1, &p, nullptr), SD_OK);
  ASSERT_EQ(sd_getuserdata(v, -1, &p, &tag), SD_OK);
  EXPECT_EQ(tag, nullptr);
  // This drops the last reference, so the hook runs inside the pop.
  sd_pop(v, 1);
  EXPECT_EQ(released_with, 24);
}
