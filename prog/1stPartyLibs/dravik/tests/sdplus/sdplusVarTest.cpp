/*
 * Checks how scripts reach native variables through the records that createVarRef makes, both as
 * members of class instances and as variables bound to a table whose delegate has _get and _set. A
 * test fills native storage, puts the object into a root slot, runs script text with eval, and
 * compares the returned text or the native value itself. The fixture's records hold member
 * offsets, while those of the bound table hold addresses or constants. Tests that push objects on
 * the machine's stack by hand pop them again, and several check the stack height.
 */
#include "sdFacadeEnv.h"

#include <sdplus/sdplus.h>

#include <stddef.h>
#include <string.h>

using namespace dravik_test;
using namespace SdPlus;

namespace
{
struct Vec
{
  float x, y;
};
// Offers one member for each kind of record the fixture binds. The C++ types must agree with the
// VAR_TYPE given in SetUp, since a record carries only an untyped offset.
struct Body
{
  int32_t count;
  float weight;
  bool alive;
  // Room for four characters: a script that stores "abcdef" reads back "abcd".
  ScriptStringVar<4> label;
  SDUserPointer handle;
  Vec pos;
};

// Only the addresses count: they are the type tags that tell the two classes apart.
int vecTag, bodyTag;

// Serves as copyFunc of the pos record, so assigning a Vec in script copies both floats into the
// Body instead of sharing the source.
void copyVec(void *dst, const void *src) { *(Vec *)dst = *(const Vec *)src; }

// Release hook for an instance that owns its Body. The cast restores the real type, and the delete
// pairs with the new in newBody.
SDInteger freeBody(SDUserPointer p, SDInteger)
{
  delete (Body *)p;
  return 1;
}
SDInteger freeVec(SDUserPointer p, SDInteger)
{
  delete (Vec *)p;
  return 1;
}

// Fills a record for a plain member. The offset travels in a pointer-sized field and means nothing
// until the native pointer of an instance is added to it.
void bindMember(SdoradivObject &cls, const char *name, int32_t type, size_t offset, int16_t access = VAR_ACCESS_READ_WRITE)
{
  VarRef *vr = createVarRef(cls, name);
  vr->offsetOrAddrOrConst = (void *)offset;
  vr->type = type;
  vr->access = access;
}

// A table whose delegate reads and writes its bound variables.
struct BoundTable
{
  // t is the table scripts see. It holds the records, while d supplies the metamethods that look
  // them up, so t must have d as its delegate before a script touches a variable.
  SdoradivObject t, d;
  BoundTable()
  {
    t = SdoradivVM::CreateTable();
    d = SdoradivVM::CreateTable();
    SdoradivVM::CreateFunction(d, getVarFunc, "_get", "*");
    SdoradivVM::CreateFunction(d, setVarFunc, "_set", "*");
    t.SetDelegate(d);
  }
  // addr is the address of the variable, which must outlive its use by scripts; with
  // VAR_ACCESS_CONSTANT it is the value itself, packed into the pointer.
  VarRef *bind(const char *name, int32_t type, void *addr, int16_t access = VAR_ACCESS_READ_WRITE)
  {
    VarRef *vr = createVarRef(t, name);
    vr->offsetOrAddrOrConst = addr;
    vr->type = type;
    vr->access = access;
    return vr;
  }
};

struct SdPlusFixture : public FacadeFixture
{
  SdoradivObject vecCls, bodyCls;

  void SetUp() override
  {
    // The base comes first because the classes need its machine, and the classes must exist before
    // records are added to them.
    FacadeFixture::SetUp();
    ASSERT_TRUE(CreateClass(vm(), vecCls, &vecTag, "Vec"));
    ASSERT_TRUE(CreateClass(vm(), bodyCls, &bodyTag, "Body"));
    for (SdoradivObject *c : {&vecCls, &bodyCls})
    {
      // The mask admits a string key and then a number, bool, string or instance, so a wrong value
      // of those kinds gets as far as setVar and is refused there.
      SdoradivVM::CreateFunction(*c, setInstanceVarFunc, "_set", "sn|b|s|x");
      SdoradivVM::CreateFunction(*c, getInstanceVarFunc, "_get", "s");
    }
    bindMember(vecCls, "x", VAR_TYPE_FLOAT, offsetof(Vec, x));
    bindMember(vecCls, "y", VAR_TYPE_FLOAT, offsetof(Vec, y));
    bindMember(bodyCls, "count", VAR_TYPE_INT, offsetof(Body, count));
    bindMember(bodyCls, "weight", VAR_TYPE_FLOAT, offsetof(Body, weight));
    bindMember(bodyCls, "alive", VAR_TYPE_BOOL, offsetof(Body, alive));
    bindMember(bodyCls, "label", VAR_TYPE_STRING, offsetof(Body, label));
    bindMember(bodyCls, "handle", VAR_TYPE_USER_POINTER, offsetof(Body, handle));
    // A second name for the storage of count. WriteErrors uses it to show that a refused write
    // leaves the number alone.
    bindMember(bodyCls, "frozen", VAR_TYPE_INT, offsetof(Body, count), VAR_ACCESS_READ_ONLY);
    // An instance member needs more than bindMember sets: the class name and tag of the member,
    // the function that copies into it, and the tag of the class that holds it.
    VarRef *pos = createVarRef(bodyCls, "pos");
    pos->offsetOrAddrOrConst = (void *)offsetof(Body, pos);
    pos->type = VAR_TYPE_INSTANCE;
    pos->typeName = "Vec";
    pos->varType = &vecTag;
    pos->copyFunc = copyVec;
    pos->instanceType = &bodyTag;
  }

  // A new Body instance in the root slot "b", owning its native object.
  Body *newBody(const char *slot = "b")
  {
    // The braces zero the plain members. The script instance owns the object through freeBody, so
    // the returned pointer is good only while a script reference keeps that instance alive.
    Body *body = new Body{};
    EXPECT_TRUE(CreateNativeClassInstance(vm(), "Body", body, freeBody));
    sd_pushroottable(vm());
    sd_pushstring(vm(), slot, -1);
    // With instance, root table and slot name on the stack, -3 is the instance. Once its copy is
    // pushed, -3 is the root table, which sd_newslot needs. That call takes the name and the copy,
    // and the final pop removes the other two.
    sd_push(vm(), -3);
    sd_newslot(vm(), -3, SDFalse);
    sd_pop(vm(), 2);
    return body;
  }
};
} // namespace

TEST_F(SdPlusFixture, InstanceMembersReadAndWrite)
{
  Body *body = newBody();
  EXPECT_EQ(sd_gettop(vm()), 0);
  EXPECT_EQ(eval("b.weight = 3\nreturn b.weight"), "3f"); // an integer into a float member
  EXPECT_EQ(body->weight, 3.0f);
  EXPECT_EQ(eval("return b.weight"), "3f");
  EXPECT_EQ(eval("b.count = (1 << 32) + 5\nreturn b.count"), "5"); // the low 32 bits
  EXPECT_EQ(body->count, 5);
  // Conversion cuts toward zero; rounding down would give -8.
  EXPECT_EQ(eval("b.count = -7.9\nreturn b.count"), "-7");
  // Setting true first shows that the integer 1 really stores false and is not merely ignored.
  EXPECT_EQ(eval("b.alive = true\nb.alive = 1\nreturn b.alive"), "false"); // only a bool sets a bool
  EXPECT_EQ(eval("b.alive = true\nreturn b.alive"), "true");
  EXPECT_TRUE(body->alive);
  EXPECT_EQ(eval("b.label = \"abcdef\"\nreturn b.label"), "'abcd'");
  EXPECT_STREQ(body->label.s, "abcd");
  EXPECT_EQ(eval("return b.label"), "'abcd'");
}

TEST_F(SdPlusFixture, WriteErrors)
{
  Body *body = newBody();
  // A value other than the initial 0 and the 1 being written, so either kind of change would show.
  body->count = 4;
  EXPECT_EQ(eval("b.frozen = 1"), "error: setVar(): Cannot write to constant: frozen");
  EXPECT_EQ(body->count, 4);
  EXPECT_EQ(eval("b.handle = 1"), "error: setVar(): Cannot write to an SDUserPointer: handle");
  // the mask lets an instance through; one of the wrong class is refused
  EXPECT_EQ(eval("b.pos = b"), "error: INSTANCE type assignment mismatch");
  // a missing key is the machine's ordinary missing slot
  EXPECT_EQ(eval("return b.nothere"), "error: the index 'nothere' does not exist");
}

TEST_F(SdPlusFixture, UserPointerReadsTheHeldPointer)
{
  Body *body = newBody();
  int target = 0;
  body->handle = &target;
  SdoradivObject res;
  // Uses run, not eval, because the raw object is needed to compare the pointer.
  ASSERT_TRUE(run("return b.handle", res));
  ASSERT_EQ(res.GetType(), OT_USERPOINTER);
  SDObject o = res.GetObjectHandle();
  EXPECT_EQ(o._unVal.pUserPointer, &target); // never the member's own address
}

TEST_F(SdPlusFixture, InstanceValuedMembers)
{
  Body *body = newBody();
  body->pos = {1.5f, 2.5f};
  EXPECT_EQ(eval("return b.pos.y"), "2.5f");
  EXPECT_EQ(eval("b.pos.x = 7\nreturn b.pos.x"), "7f"); // a view writes through
  EXPECT_EQ(body->pos.x, 7.0f);
  // The script instance takes ownership of this Vec; freeVec deletes it.
  Vec *src = new Vec{-1.0f, -2.0f};
  ASSERT_TRUE(CreateNativeClassInstance(vm(), "Vec", src, freeVec));
  sd_pushroottable(vm());
  sd_pushstring(vm(), "v", -1);
  sd_push(vm(), -3);
  sd_newslot(vm(), -3, SDFalse);
  sd_pop(vm(), 2);
  EXPECT_EQ(eval("b.pos = v\nreturn b.pos.y"), "-2f"); // copied in
  EXPECT_EQ(body->pos.y, -2.0f);
}

TEST_F(SdPlusFixture, ViewKeepsItsOwnerAlive)
{
  Body *body = newBody();
  body->pos = {4.0f, 5.0f};
  // the only reference to the owner goes away; the view must still point at live memory
  EXPECT_EQ(eval("::view <- b.pos\ndelete ::b\ncollectgarbage()\nreturn view.x + view.y"), "9f");
  // The view was what kept the Body alive, so body must not be used from here on.
  EXPECT_EQ(eval("delete ::view\nreturn 0"), "0");
}

TEST_F(SdPlusFixture, NullNativePointerFails)
{
  // An instance made this way has no native object. Applying the offset of count to a null pointer
  // would be a bad access, so both directions must give an error; rfind at position 0 tests just
  // the prefix.
  SdoradivObject inst = SdoradivVM::CreateInstance(bodyCls);
  SdoradivVM::GetRootTable()->SetValue("e", inst);
  EXPECT_EQ(eval("return e.count").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval("e.count = 1").rfind("error: ", 0), 0u);
}

TEST_F(SdPlusFixture, RecordOfAnotherClassIsRefused)
{
  // a script can copy a record into a class whose objects have another layout: the offset must not be used there
  Vec *v = new Vec{1.0f, 2.0f};
  ASSERT_TRUE(CreateNativeClassInstance(vm(), "Vec", v, freeVec));
  sd_pushroottable(vm());
  sd_pushstring(vm(), "v", -1);
  sd_push(vm(), -3);
  sd_newslot(vm(), -3, SDFalse);
  sd_pop(vm(), 2);
  SdoradivObject tmp;
  // The record of member pos sits in the class under "_vpos", which is how a script can copy it.
  ASSERT_TRUE(run("class Thief extends Vec {}\nThief._vpos <- Body._vpos\nreturn 0", tmp));
  SdoradivObject thiefCls = SdoradivVM::GetRootTable()->GetValue("Thief");
  SdoradivObject thief = SdoradivVM::CreateInstance(thiefCls);
  // Thief borrows the Vec that the instance in "v" owns. The offset of pos in Body lies beyond the
  // two floats of a Vec, so using it would read outside the object.
  thief.SetInstanceUP(v);
  SdoradivVM::GetRootTable()->SetValue("t", thief);
  EXPECT_EQ(eval("return t.pos.x").rfind("error: ", 0), 0u);
  // Drops the borrowed pointer, leaving the instance in "v" as the one holder of the Vec.
  thief.SetInstanceUP(nullptr);
}

TEST_F(FacadeFixture, TableVariables)
{
  BoundTable bt;
  // The records point at these locals, so T must not be used after the test returns.
  int32_t n = 2;
  float f = 0.5f;
  bool flag = false;
  ScriptStringVar<4> text;
  bt.bind("n", VAR_TYPE_INT, &n);
  bt.bind("f", VAR_TYPE_FLOAT, &f);
  bt.bind("flag", VAR_TYPE_BOOL, &flag);
  bt.bind("text", VAR_TYPE_STRING, &text);
  bt.bind("ro", VAR_TYPE_FLOAT, &f, VAR_ACCESS_READ_ONLY);
  float cf = 2.25f;
  uint32_t cfBits;
  // Copies the bits of the float; a plain cast to an integer would turn 2.25 into 2.
  memcpy(&cfBits, &cf, 4);
  // The low 32 bits are read as signed: 0xFFFFFFFE gives -2, not 4294967294.
  bt.bind("kint", VAR_TYPE_INT, (void *)(uintptr_t)0xFFFFFFFEu, VAR_ACCESS_CONSTANT);
  bt.bind("kfloat", VAR_TYPE_FLOAT, (void *)(uintptr_t)cfBits, VAR_ACCESS_CONSTANT);
  bt.bind("kbool", VAR_TYPE_BOOL, (void *)(uintptr_t)0x101, VAR_ACCESS_CONSTANT);
  bt.bind("kstr", VAR_TYPE_CONST_STRING, (void *)"constant", VAR_ACCESS_CONSTANT);
  // The next two pair a type with the access it does not allow: a constant string without constant
  // access, and a string buffer with it. Binding succeeds; the error comes on reading.
  bt.bind("badstr", VAR_TYPE_CONST_STRING, (void *)"x");
  bt.bind("badbuf", VAR_TYPE_STRING, &text, VAR_ACCESS_CONSTANT);
  bt.bind("badtype", 9, &n);
  SdoradivVM::GetRootTable()->SetValue("T", bt.t);
  // 4294967301 is 2^32 + 5, so 5 remains in the 32-bit variable.
  EXPECT_EQ(eval("T.n = 4294967301\nreturn T.n"), "5");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(eval("T.f = 3\nreturn T.f"), "3f");
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(eval("T.flag = true\nT.flag = 1\nreturn T.flag"), "false");
  EXPECT_EQ(eval("T.text = \"abcdef\"\nreturn T.text"), "'abcd'");
  EXPECT_EQ(eval("T.ro = 1"), "error: setVar(): Cannot write to constant: ro");
  EXPECT_EQ(eval("return T.kint"), "-2");
  EXPECT_EQ(eval("return T.kfloat"), "2.25f");
  EXPECT_EQ(eval("return T.kbool"), "true");
  EXPECT_EQ(eval("return T.kstr"), "'constant'");
  EXPECT_EQ(eval("T.kstr = \"y\""), "error: setVar(): Cannot write to constant: kstr");
  EXPECT_EQ(eval("return T.badstr"), "error: getVar(): Invalid type+access: 'const SDChar *' without VAR_ACCESS_CONSTANT");
  EXPECT_EQ(eval("return T.badbuf"),
    "error: getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use VAR_ACCESS_READ_ONLY instead)");
  EXPECT_EQ(eval("return T.badtype").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval("return T.missing"), "error: the index 'missing' does not exist");
  EXPECT_EQ(eval("T.text = 5").rfind("error: ", 0), 0u);
  // The refused integer left the earlier text in place.
  EXPECT_STREQ(text.s, "abcd");
}

TEST_F(FacadeFixture, LongKeysUseTheFirst255Characters)
{
  BoundTable bt;
  int32_t n = 9;
  std::string name(300, 'k');
  bt.bind(name.c_str(), VAR_TYPE_INT, &n);
  SdoradivVM::GetRootTable()->SetValue("T", bt.t);
  // The bound name has 300 characters and this one 259, but their first 255 agree, so both find
  // the same record. A key of 254 is a different key and fails.
  std::string other = name.substr(0, 255) + "zzzz";
  EXPECT_EQ(eval(("return T[\"" + other + "\"]").c_str()), "9");
  EXPECT_EQ(eval(("return T[\"" + name.substr(0, 254) + "\"]").c_str()).rfind("error: ", 0), 0u);
}

TEST_F(FacadeFixture, CreateClassWithBase)
{
  static int baseTag, derivedTag;
  SdoradivObject base, derived, none;
  ASSERT_TRUE(CreateClass(vm(), base, &baseTag, "BaseK"));
  ASSERT_TRUE(CreateClass(vm(), derived, &derivedTag, "DerivedK", "BaseK"));
  SDUserPointer tag = nullptr;
  ASSERT_TRUE(derived.GetTypeTag(&tag));
  EXPECT_EQ(tag, (SDUserPointer)&derivedTag);
  EXPECT_EQ(eval("return DerivedK() instanceof BaseK"), "true");
  EXPECT_EQ(sd_gettop(vm()), 0);
  // A marker on the stack: the failing calls below must leave exactly this one value.
  sd_pushinteger(vm(), 77);
  EXPECT_FALSE(CreateClass(vm(), none, &baseTag, "Orphan", "NoSuchBase"));
  EXPECT_EQ(sd_gettop(vm()), 1);
  EXPECT_TRUE(none.IsNull());
  EXPECT_FALSE(CreateNativeClassInstance(vm(), "NoSuchClass", nullptr, nullptr));
  EXPECT_EQ(sd_gettop(vm()), 1);
  sd_pop(vm(), 1);
  sd_reseterror(vm());
  // replacing an existing class of that name
  ASSERT_TRUE(CreateClass(vm(), base, &baseTag, "BaseK"));
  // Lives on the C++ stack, so the instance gets no release hook.
  int native = 0;
  ASSERT_TRUE(CreateNativeClassInstance(vm(), "BaseK", &native, nullptr));
  EXPECT_EQ(sd_gettop(vm()), 1);
  EXPECT_EQ(sdplus_rawgetinstanceup(vm(), -1), &native);
  // Given a tag, the lookup returns the pointer only if the class matches; without one, as above,
  // it does not ask.
  EXPECT_EQ(sdplus_rawgetinstanceup(vm(), -1, &baseTag), &native);
  EXPECT_EQ(sdplus_rawgetinstanceup(vm(), -1, &derivedTag), nullptr);
  sd_pop(vm(), 1);
}

TEST_F(FacadeFixture, MetamethodsRefuseWrongThis)
{
  SdoradivVM::CreateFunctionGlobal(getVarFunc, "gv", "*");
  SdoradivVM::CreateFunctionGlobal(getInstanceVarFunc, "giv", "*");
  // `this` is the root table for gv, which has no record: a missing slot; giv refuses a table outright
  EXPECT_EQ(eval("return gv(\"x\")").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval("return giv(\"x\")").rfind("error: ", 0), 0u);
}
