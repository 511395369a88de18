/*
 * Exercises the blob library on top of the base library fixture: growth, seeking, typed reads and
 * writes, strings, metamethods, casts and access from native code. SetUp registers the library
 * into the root table, and the tests then create blobs by calling the `blob` class found there.
 * Most results are read through the methods a script would use, while impl() and bytes() reach the
 * native object behind an instance to check its storage directly.
 */
#include "sdLibEnv.h"

#include <sdstdlib/sdstdstream.h>

#include <string.h>

using namespace dravik_test;

struct BlobLib : public LibFixture
{
  void SetUp() override
  {
    LibFixture::SetUp();
    // Registration expects the target table on top of the stack; the last test on the shared
    // stream class shows it failing on an integer.
    v->Push(v->_roottable);
    EXPECT_EQ(sdstd_register_bloblib(v), 0);
    v->Pop();
  }
  SDObjectPtr blob(std::vector<SDObjectPtr> args = {})
  {
    SDObjectPtr r;
    EXPECT_TRUE(call(rootGet("blob"), std::move(args), r)) << lastError();
    return r;
  }
  // Meant for instances made by calling the class. One made with CreateInstance alone has no
  // usable stream behind it.
  SDBlob *impl(const SDObjectPtr &b) { return (SDBlob *)_instance(b)->_userpointer; }
  // Calls a metamethod of the blob class with `this` = b.
  std::string mm(const SDObjectPtr &b, SDMetaMethod which, std::vector<SDObjectPtr> args)
  {
    // Takes the metamethod straight from the class, so its own return value and error are seen
    // rather than what the VM makes of them.
    SDObjectPtr fn(_instance(b)->_class->_metamethods[which]), r;
    args.insert(args.begin(), b);
    if (!call(fn, std::move(args), r, false, true))
      return "error: " + lastError();
    return show(r);
  }
  std::string bytes(const SDObjectPtr &b)
  {
    std::string s;
    // Room for two hex digits and the terminator.
    char buf[4];
    for (SDInteger i = 0; i < impl(b)->Len(); i++)
    {
      snprintf(buf, sizeof(buf), "%02x", impl(b)->GetBuf()[i]);
      s += (i ? " " : "") + std::string(buf);
    }
    return s;
  }
};

TEST_F(BlobLib, StorageGrowthAndResize)
{
  SDObjectPtr b = blob({I64(4)});
  EXPECT_EQ(m(b, "len"), "4");
  EXPECT_EQ(m(b, "tell"), "0");
  EXPECT_EQ(bytes(b), "00 00 00 00");
  EXPECT_EQ(m(b, "seek", {I64(3)}), "0");
  // Two bytes written at position 3 of 4 end at 5, so the length grows by one, while the
  // allocation is 8.
  EXPECT_EQ(m(b, "writen", {I64(0x0201), I64('w')}), "null");
  EXPECT_EQ(m(b, "len"), "5");
  EXPECT_EQ(impl(b)->_allocated, 8);
  SDObjectPtr e = blob();
  // Growing changes only the capacity; the length still follows what has been written.
  EXPECT_EQ(m(e, "resize", {I64(16)}), "null");
  EXPECT_EQ(m(e, "len"), "0");
  SDObjectPtr c = blob({I64(4)});
  m(c, "seek", {I64(3)});
  // Shrinking below the position pulls it back to the new end, here from 3 to 2.
  m(c, "resize", {I64(2)});
  EXPECT_EQ(m(c, "len"), "2");
  EXPECT_EQ(m(c, "tell"), "2");
  EXPECT_EQ(m(c, "resize", {I64(-1)}), "error: cannot resize blob to a negative size");
  EXPECT_EQ(g("blob", {I64(-1)}), "error: cannot create blob with negative size");
}

TEST_F(BlobLib, SeekOrigins)
{
  SDObjectPtr b = blob({I64(4)});
  // The end itself is a valid position, so 4 works in a blob of 4 bytes and 5 does not.
  EXPECT_EQ(m(b, "seek", {I64(4), I64('b')}), "0");
  EXPECT_EQ(m(b, "seek", {I64(5), I64('b')}), "-1");
  EXPECT_EQ(m(b, "tell"), "4") << "a failed seek leaves the position";
  EXPECT_EQ(m(b, "seek", {I64(-1), I64('e')}), "0");
  EXPECT_EQ(m(b, "tell"), "3");
  EXPECT_EQ(m(b, "seek", {I64(-2), I64('c')}), "0");
  EXPECT_EQ(m(b, "tell"), "1");
  EXPECT_EQ(m(b, "seek", {I64(0), I64('x')}), "error: invalid origin");
  // At the native level an unknown origin gives -1; it is the script method that turns one into an
  // error.
  EXPECT_EQ(impl(b)->Seek(0, 7), -1);
}

TEST_F(BlobLib, TypedReadsAndWrites)
{
  SDObjectPtr b = blob();
  // The codes take 1, 1, 2, 2, 4, 8, 4, 8 and 4 bytes in this order, 34 in all. A value too wide
  // for its code loses its upper bits, so 65537 written as 'w' reads back as 1, and 7.9 written as
  // 'i' becomes 7.
  struct W
  {
    SDObjectPtr val;
    char code;
  } writes[] = {{I64(-1), 'c'}, {I64(255), 'b'}, {I64(-2), 's'}, {I64(65537), 'w'}, {I64(-3), 'i'},
    {I64(1LL << 40), 'l'}, {F(1.5f), 'f'}, {F(2.25f), 'd'}, {F(7.9f), 'i'}};
  for (auto &w : writes)
    ASSERT_EQ(m(b, "writen", {w.val, I64(w.code)}), "null") << w.code;
  EXPECT_EQ(m(b, "len"), "34");
  // Reading and writing share one position, so it must go back to the start first.
  m(b, "seek", {I64(0)});
  const char *want[] = {"-1", "255", "-2", "1", "-3", "1099511627776", "1.5f", "2.25f", "7"};
  for (size_t i = 0; i < 9; i++)
    EXPECT_EQ(m(b, "readn", {I64(writes[i].code)}), want[i]) << writes[i].code;
  EXPECT_EQ(m(b, "eos"), "1");
  EXPECT_EQ(m(b, "readn", {I64('q')}), "error: invalid format");
  EXPECT_EQ(m(b, "writen", {I64(1), I64('q')}), "error: invalid format");
  SDObjectPtr three = blob({I64(3)});
  EXPECT_EQ(m(three, "readn", {I64('i')}), "error: io error");
  EXPECT_EQ(m(three, "tell"), "3") << "the partial bytes are consumed";
  SDObjectPtr ff = blob({I64(1)});
  // The same byte reads as -1 with the signed code 'c' and as 255 with 'b'.
  impl(ff)->GetBuf()[0] = 0xFF;
  EXPECT_EQ(m(ff, "readn", {I64('c')}), "-1");
  m(ff, "seek", {I64(0)});
  EXPECT_EQ(m(ff, "readn", {I64('b')}), "255");
  SDObjectPtr w = blob();
  m(w, "writen", {I64(65537), I64('w')});
  EXPECT_EQ(bytes(w), "01 00");
}

TEST_F(BlobLib, BlobsAndStrings)
{
  SDObjectPtr b = blob();
  EXPECT_EQ(m(b, "writestring", {str("abc")}), "3");
  EXPECT_EQ(m(b, "tostring"), "'abc'");
  SDObjectPtr c = blob();
  EXPECT_EQ(m(c, "writeblob", {b}), "3");
  EXPECT_EQ(m(c, "writeblob", {c}), "3") << "a blob written into itself is copied first";
  EXPECT_EQ(m(c, "tostring"), "'abcabc'");
  EXPECT_EQ(m(c, "writeblob", {tab({})}).rfind("error: ", 0), 0u);
  // From position 1 of "abcabc", two bytes give "bc" and leave the position at 3. The request for
  // 100 then returns just the three that remain, and only a read at the very end is an error.
  m(c, "seek", {I64(1)});
  SDObjectPtr part;
  ASSERT_TRUE(method(c, "readblob", {I64(2)}, part)) << lastError();
  EXPECT_EQ(m(part, "tostring"), "'bc'");
  ASSERT_TRUE(method(c, "readblob", {I64(100)}, part));
  EXPECT_EQ(m(part, "tostring"), "'abc'");
  EXPECT_EQ(m(c, "readblob", {I64(1)}), "error: no data left to read");
  EXPECT_EQ(m(c, "readblob", {I64(-1)}), "error: cannot read a negative number of bytes");
}

TEST_F(BlobLib, ByteAccessIterationAndSwaps)
{
  SDObjectPtr b = blob({I64(5)});
  // Only the low byte is stored: 0x101 to 0x105 become 01 to 05.
  for (SDInteger i = 0; i < 5; i++)
    EXPECT_TRUE(v->Set(b, I64(i), I64(0x100 + i + 1), DONT_FALL_BACK)) << lastError();
  EXPECT_EQ(mm(b, MT_SET, {I64(0), I64(0x101)}), "257") << "the value comes back unchanged";
  EXPECT_EQ(bytes(b), "01 02 03 04 05");
  EXPECT_EQ(mm(b, MT_GET, {F(1.7f)}), "2");
  EXPECT_EQ(mm(b, MT_GET, {I64(5)}), "error: index out of range");
  SDObjectPtr r;
  EXPECT_FALSE(v->Get(b, str("x"), r, 0, DONT_FALL_BACK));
  EXPECT_EQ(lastError(), "the index 'x' does not exist") << "a name the class lacks is a missing slot";
  EXPECT_TRUE(v->Get(b, I64(4), r, 0, DONT_FALL_BACK));
  EXPECT_EQ(show(r), "5");
  // Iteration starts from null, gives the next index each time and ends with null after the last
  // one, which for an empty blob is at once.
  EXPECT_EQ(mm(b, MT_NEXTI, {SDObjectPtr()}), "0");
  EXPECT_EQ(mm(b, MT_NEXTI, {I64(3)}), "4");
  EXPECT_EQ(mm(b, MT_NEXTI, {I64(4)}), "null");
  EXPECT_EQ(mm(b, MT_NEXTI, {str("k")}), "error: internal error (_nexti) wrong argument type");
  EXPECT_EQ(mm(blob(), MT_NEXTI, {SDObjectPtr()}), "null");
  // Whole groups are swapped and a remainder is left alone, so the fifth byte keeps its place in
  // both swaps.
  m(b, "swap2");
  EXPECT_EQ(bytes(b), "02 01 04 03 05");
  m(b, "swap4");
  EXPECT_EQ(bytes(b), "03 04 01 02 05");
  SDObjectPtr t;
  ASSERT_TRUE(v->TypeOf(b, t));
  EXPECT_EQ(show(t), "'blob'");
  SDObjectPtr copy;
  ASSERT_TRUE(v->Clone(b, copy)) << lastError();
  // The clone needs its own native object, or both instances would share one buffer. Its position
  // starts at 0.
  ASSERT_NE(impl(copy), impl(b));
  EXPECT_EQ(bytes(copy), "03 04 01 02 05");
  EXPECT_EQ(m(copy, "tell"), "0");
}

TEST_F(BlobLib, GlobalCasts)
{
  EXPECT_EQ(g("castf2i", {F(1.0f)}), std::to_string(0x3F800000));
  EXPECT_EQ(g("casti2f", {I64(0x3F800000)}), "1f");
  EXPECT_EQ(g("swap2", {I64(0x1234)}), std::to_string(0x3412));
  EXPECT_EQ(g("swap4", {I64(0x11223344)}), std::to_string(0x44332211));
  SDObjectPtr r;
  ASSERT_TRUE(global("swapfloat", {F(1.0f)}, r));
  uint32_t bits;
  // Compares the bits, since swapping the bytes of a float rarely leaves a number worth comparing.
  memcpy(&bits, &_float(r), 4);
  EXPECT_EQ(bits, 0x0000803Fu);
}

TEST_F(BlobLib, StreamClassIsSharedAndChecksItsThis)
{
  SDObjectPtr stream = rootGet("stream");
  ASSERT_EQ(sd_type(stream), OT_CLASS);
  SDObjectPtr blobcls = rootGet("blob");
  EXPECT_EQ(_class(blobcls)->_base, _class(stream));
  SDObjectPtr tell;
  ASSERT_TRUE(_class(stream)->Get(str("tell"), tell));
  SDObjectPtr plain(SDClass::Create(ss, nullptr)), r;
  SDObjectPtr inst(_class(plain)->CreateInstance());
  // An instance of an unrelated class fails the type tag check. The bare blob instance below
  // passes that check but has no stream yet, so it gets a different error.
  EXPECT_FALSE(call(tell, {inst}, r, false, true));
  EXPECT_EQ(lastError(), "invalid type tag");
  SDObjectPtr bare(_class(blobcls)->CreateInstance());
  EXPECT_FALSE(call(tell, {bare}, r, false, true));
  EXPECT_EQ(lastError(), "the stream is invalid");
  EXPECT_EQ(m(bare, "len"), "error: the stream is invalid");
  SDObjectPtr cloned;
  SDObjectPtr sinst(_class(stream)->CreateInstance());
  EXPECT_FALSE(v->Clone(sinst, cloned));
  EXPECT_EQ(lastError(), "this object cannot be cloned");
  v->Push(I64(1));
  EXPECT_EQ(sdstd_register_bloblib(v), SD_ERROR);
  EXPECT_EQ(lastError(), "table expected");
  v->Pop();
}

TEST_F(BlobLib, NativeBlobAccess)
{
  v->Push(v->_roottable);
  SDInteger top = v->_top;
  // Returns the blob's own storage and leaves the new instance on the stack, so the bytes copied
  // in below are the blob's content.
  SDUserPointer p = sdstd_createblob(v, 3);
  ASSERT_NE(p, nullptr) << lastError();
  EXPECT_EQ(v->_top, top + 1);
  memcpy(p, "xyz", 3);
  SDUserPointer q;
  EXPECT_EQ(sdstd_getblob(v, -1, &q), SD_OK);
  EXPECT_EQ(q, p);
  EXPECT_EQ(sdstd_getblobsize(v, -1), 3);
  EXPECT_EQ(m(v->Top(), "tostring"), "'xyz'");
  // The value at this index is not a blob, which is reported as -1.
  EXPECT_EQ(sdstd_getblobsize(v, 1), -1);
  // Removes both the blob and the root table pushed at the start.
  v->Pop(2);
}
