/*
 * Checks opening, reading, seeking, writing, stat and name lookup through the vf_ functions, for
 * real files and for entries of mounted images. Disk cases write a file with the fixture's
 * helpers, open it by full path or through base paths, and compare the result with what the disk
 * holds. Image cases put an entry in a static table and install a lookup function that the library
 * calls by name. Hooks are plain function pointers, so the lambdas capture nothing and report
 * through static variables, which tests set again before use where an old value would matter.
 */
#include "filesTestUtil.h"
#include "files/romFsSeam.h"

#include <kernel/vestaLog.h>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <thread>
#include <string.h>

// Adds a fake image table to the disk fixture. A test fills it through mountMem, or by storing an
// entry and installing findImage itself.
class SyncFileIoTest : public FilesTest
{
protected:
  void TearDown() override
  {
    // The lookup function is removed and the table emptied here because both are static and would
    // otherwise carry entries into the next test.
    ves_rofs_find_entry = nullptr;
    images().clear();
    FilesTest::TearDown();
  }
  // A stand-in for the mounted-image table: name -> entry.
  static std::map<std::string, VfRomEntry> &images()
  {
    // One table shared by the static helpers; findImage has to be static to serve as a hook, so it
    // cannot reach fixture members.
    static std::map<std::string, VfRomEntry> m;
    return m;
  }
  static bool findImage(const char *name, VfRomEntry *out)
  {
    auto it = images().find(name);
    if (it == images().end())
      return false;
    *out = it->second;
    return true;
  }
  // Keeps the data pointer without copying the bytes, so the buffer must outlive the mount;
  // callers pass static data. Mounting a name again replaces its entry, which tests use to change
  // the priority.
  static void mountMem(const char *name, const char *data, int size, bool first_priority = true, int64_t mtime = 1234)
  {
    VfRomEntry e;
    e.data = data;
    e.size = size;
    e.firstPriority = first_priority;
    e.mtime = mtime;
    images()[name] = e;
    ves_rofs_find_entry = &findImage;
  }
  std::string readAll(file_ptr_t fp)
  {
    std::string s;
    // A small buffer makes longer contents take several reads: the 11 bytes of "line1\nline2"
    // arrive as 7 and then 4. The loop ends on 0 at the end and also on -1, so an error looks like
    // a short result.
    char buf[7];
    for (int n; (n = vf_read(fp, buf, sizeof(buf))) > 0;)
      s.append(buf, n);
    return s;
  }
  // Opens name, reads it to the end and closes it again.
  std::string openAndRead(const char *name, int flags)
  {
    file_ptr_t fp = vf_open(name, flags);
    std::string s = readAll(fp);
    vf_close(fp);
    return s;
  }
};

TEST_F(SyncFileIoTest, OpenNullOrEmptyCallsNoHook)
{
  static int notFound;
  notFound = 0;
  // The lambda captures nothing so that it converts to a function pointer, and the static counter
  // is zeroed by hand because it keeps its value if the test runs again.
  ves_on_file_not_found = [](const char *) { notFound++; };
  EXPECT_EQ(vf_open(nullptr, VF_READ), nullptr);
  EXPECT_EQ(vf_open("", VF_READ), nullptr);
  EXPECT_EQ(notFound, 0);
  vd_add_base_path("");
  EXPECT_EQ(vf_open(path("missing").c_str(), VF_READ), nullptr);
  EXPECT_EQ(notFound, 1);
  // VF_QUIET_MISSING still gives a null handle but leaves the hook uncalled, so the count stays at
  // 1.
  EXPECT_EQ(vf_open(path("missing").c_str(), VF_READ | VF_QUIET_MISSING), nullptr);
  EXPECT_EQ(notFound, 1);
}

TEST_F(SyncFileIoTest, BadFlagsAreRefused)
{
  writeFile("f", "x");
  static int notFound;
  notFound = 0;
  ves_on_file_not_found = [](const char *) { notFound++; };
  static std::vector<std::string> logged;
  logged.clear();
  // Keeps error lines with exactly one argument and stores format and argument joined by "|", so
  // one comparison covers both the message and the name in it.
  debug_log_callback_t prev = debug_set_log_callback([](int tag, const char *fmt, const void *arg, int anum, const char *, int) {
    if (tag == LOGLEVEL_ERR && anum == 1)
      logged.push_back(std::string(fmt) + "|" + ((const VestaSafeArg *)arg)[0].value.s);
    return 0;
  });
  EXPECT_EQ(vf_open(path("f").c_str(), 0), nullptr);
  // VF_TRUNCATE alone names no access mode, so it is refused just like 0, although the file
  // exists.
  EXPECT_EQ(vf_open(path("f").c_str(), VF_TRUNCATE), nullptr);
  // The callback is put back before the first ASSERT, which could leave the test early with it
  // still installed.
  debug_set_log_callback(prev);
  EXPECT_EQ(notFound, 0);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "cannot open '%s', expected VF_READ or VF_WRITE or VF_RDWR or VF_APPEND in flags|" + path("f"));
}

TEST_F(SyncFileIoTest, SkipsFolderAndOpensFileBelowLaterBasePath)
{
  // The wanted name is a folder below the first base path, so the search must pass over it and go
  // on to b2 instead of stopping at the first match.
  mkdirs("b1/data.bin");
  mkdirs("b2");
  writeFile("b2/data.bin", "payload");
  addBase("b1/");
  addBase("b2/");
  static std::string openedPath;
  static int openedFlags;
  ves_on_file_open = [](const char *p, void *, int fl) { openedPath = p, openedFlags = fl; };
  file_ptr_t fp = vf_open("data.bin", VF_READ);
  ASSERT_NE(fp, nullptr);
  // The hook sees the full path with the base path that matched, not the name given by the caller.
  EXPECT_EQ(openedPath, path("b2/data.bin"));
  EXPECT_EQ(openedFlags, VF_READ);
  EXPECT_EQ(readAll(fp), "payload");
  EXPECT_EQ(vf_close(fp), 0);
}

// Each row opens a file with the given flags, writes if there is text, and compares the whole
// content afterwards. VF_WRITE creates or empties the file, while VF_RDWR needs an existing one
// unless VF_TRUNCATE is added. Without truncation writing starts at 0 and leaves the tail: "XY"
// over "abcdef" gives "XYcdef".
TEST_F(SyncFileIoTest, ModesTable)
{
  addBase("");
  struct Case
  {
    int flags;
    const char *initial; // null: no file before
    const char *write;
    bool opens;
    const char *after;
  } cases[] = {
    {VF_READ, nullptr, nullptr, false, nullptr},
    {VF_WRITE, nullptr, "new", true, "new"},
    {VF_WRITE, "old-content", "w", true, "w"},
    {VF_RDWR, nullptr, nullptr, false, nullptr},
    {VF_RDWR, "abcdef", "XY", true, "XYcdef"},
    {VF_RDWR | VF_TRUNCATE, "abcdef", "XY", true, "XY"},
    {VF_RDWR | VF_TRUNCATE, nullptr, "made", true, "made"},
    {VF_APPEND, "abc", "def", true, "abcdef"},
    {VF_APPEND | VF_READ, "abc", "Z", true, "abcZ"},
  };
  int i = 0;
  for (const Case &c : cases)
  {
    // A new name per row, m0, m1 and so on, keeps the rows apart; a null initial really means that
    // no file exists.
    std::string name = "m" + std::to_string(i++);
    if (c.initial)
      writeFile(name, c.initial);
    file_ptr_t fp = vf_open(path(name).c_str(), c.flags);
    EXPECT_EQ(fp != nullptr, c.opens) << name;
    // A row that must not open ends here, so its null write and after fields are never used.
    if (!fp)
      continue;
    if (c.write)
    {
      EXPECT_EQ(vf_write(fp, c.write, (int)strlen(c.write)), (int)strlen(c.write));
    }
    vf_close(fp);
    EXPECT_EQ(readFile(name), c.after) << name;
  }
}

TEST_F(SyncFileIoTest, ReadSeekTellLength)
{
  writeFile("f", "0123456789");
  vd_add_base_path((root + "/").c_str());
  file_ptr_t fp = vf_open("./f", VF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(vf_length(fp), 10);
  EXPECT_EQ(vf_tell(fp), 0);
  char buf[16] = {};
  EXPECT_EQ(vf_read(fp, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Relative to the position after the read: 4 + 2 gives 6.
  EXPECT_EQ(vf_seek_rel(fp, 2), 0);
  EXPECT_EQ(vf_tell(fp), 6);
  EXPECT_EQ(vf_seek_end(fp, -1), 0);
  // One byte is left after the seek to 9, so a request for 16 returns 1, and the next one returns
  // 0 for end of file.
  EXPECT_EQ(vf_read(fp, buf, 16), 1);
  EXPECT_EQ(buf[0], '9');
  EXPECT_EQ(vf_read(fp, buf, 16), 0);
  EXPECT_EQ(vf_seek_to(fp, 3), 0);
  EXPECT_EQ(vf_length(fp), 10);
  EXPECT_EQ(vf_tell(fp), 3); // length keeps the position
  EXPECT_EQ(vf_seek_to(fp, -5), -1);
  EXPECT_EQ(vf_read(fp, buf, 0), 0);
  // A zero or negative count reads nothing and returns 0, unlike a null handle, which returns -1.
  EXPECT_EQ(vf_read(fp, buf, -3), 0);
  EXPECT_EQ(vf_write(fp, "x", 1), 0); // stream is read-only
  EXPECT_EQ(vf_close(fp), 0);

  // null handle
  EXPECT_EQ(vf_read(nullptr, buf, 1), -1);
  EXPECT_EQ(vf_write(nullptr, buf, 1), -1);
  EXPECT_EQ(vf_tell(nullptr), -1);
  EXPECT_EQ(vf_length(nullptr), -1);
  EXPECT_EQ(vf_seek_to(nullptr, 0), -1);
  EXPECT_EQ(vf_close(nullptr), -1);
  EXPECT_EQ(vf_gets(buf, 4, nullptr), nullptr);
  vf_flush(nullptr);
  VfStat st;
  EXPECT_EQ(vf_fstat(nullptr, &st), -1);
}

TEST_F(SyncFileIoTest, LargeFilePositionsAre64Bit)
{
  // 3 GiB is 3221225472, above the signed 32-bit limit of 2147483647, so a length or position cut
  // to 32 bits would show up as a wrong value.
  const int64_t big = 3LL << 30; // 3 GiB, sparse
  std::string p = path("big.bin");
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Growing the file this way sets its length without writing the data; where the file system
  // refuses, the test is skipped rather than failed.
  if (ftruncate(fd, big) != 0)
  {
    ::close(fd);
    GTEST_SKIP() << "file system cannot hold a sparse 3 GiB file";
  }
  ASSERT_EQ(pwrite(fd, "Z", 1, big - 10), 1);
  ::close(fd);

  file_ptr_t fp = vf_open(p.c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(vf_length(fp), big);
  EXPECT_EQ(vf_seek_to(fp, big - 10), 0);
  EXPECT_EQ(vf_tell(fp), big - 10);
  char c = 0;
  EXPECT_EQ(vf_read(fp, &c, 1), 1);
  EXPECT_EQ(c, 'Z');
  // Here the offset itself does not fit in 32 bits: big - (big - 1) leaves position 1.
  EXPECT_EQ(vf_seek_end(fp, -(big - 1)), 0);
  EXPECT_EQ(vf_tell(fp), 1);
  VfStat st;
  EXPECT_EQ(vf_fstat(fp, &st), 0);
  EXPECT_EQ(st.size, big);
  vf_close(fp);
  EXPECT_EQ(vf_stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.size, big);
}

// The newline stays in the buffer, the last line comes back without one, and null follows once
// nothing is left. Entries held in memory drop the newline instead, see ImageGetsTable.
TEST_F(SyncFileIoTest, GetsOnRealFileKeepsNewline)
{
  writeFile("t", "ab\ncd");
  file_ptr_t fp = vf_open(path("t").c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);
  char buf[16];
  EXPECT_STREQ(vf_gets(buf, sizeof(buf), fp), "ab\n");
  EXPECT_STREQ(vf_gets(buf, sizeof(buf), fp), "cd");
  EXPECT_EQ(vf_gets(buf, sizeof(buf), fp), nullptr);
  vf_close(fp);
}

TEST_F(SyncFileIoTest, StatMatchesSystemStat)
{
  mkdirs("b1");
  writeFile("b1/s", "12345");
  addBase("b1/");
  VfStat vs;
  struct stat st;
  // The system's own stat supplies the expected times, so the test needs no fixed clock values.
  ASSERT_EQ(stat(path("b1/s").c_str(), &st), 0);
  ASSERT_EQ(vf_stat("s", &vs), 0);
  EXPECT_EQ(vs.size, 5);
  EXPECT_EQ(vs.mtime, (int64_t)st.st_mtime);
  EXPECT_EQ(vs.atime, (int64_t)st.st_atime);
  EXPECT_EQ(vs.ctime, (int64_t)st.st_ctime);
  EXPECT_EQ(vf_stat("nothing", &vs), -1);
  EXPECT_EQ(vf_stat(nullptr, &vs), -1);
  EXPECT_EQ(vf_stat("s", nullptr), -1);

  file_ptr_t fp = vf_open("s", VF_READ);
  VfStat fs;
  ASSERT_EQ(vf_fstat(fp, &fs), 0);
  EXPECT_EQ(fs.size, 5);
  EXPECT_EQ(fs.mtime, vs.mtime);
  vf_close(fp);

  // A 600 character name does not fit the path buffer: the call must fail with -1 and also raise
  // the assertion, whose condition text is compared word for word.
  std::string longName(600, 'q');
  EXPECT_EQ(vf_stat(longName.c_str(), &vs), -1);
  ASSERT_FALSE(asserts.empty());
  EXPECT_EQ(asserts[0].cond, "(unsigned)sprintf_result_len_ < (unsigned)sizeof(fn)");
}

TEST_F(SyncFileIoTest, ReadHooksRetry)
{
  writeFile("r", "abc");
  file_ptr_t fp = vf_open(path("r").c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);

  // Static so that the hook, which cannot capture, can find the file to extend.
  static std::string fileToGrow;
  static int calls;
  static int64_t seenPos;
  fileToGrow = path("r");
  calls = 0;
  // Called when a read comes up short, with the position where the read began, the bytes asked for
  // and the bytes obtained. Returning true asks for another try.
  ves_on_read_beyond_eof_cb = [](void *, int64_t pos, int req, int rd) {
    calls++;
    seenPos = pos;
    EXPECT_EQ(req, 5);
    EXPECT_EQ(rd, 3);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the new bytes are in the file before the retry.
    std::ofstream(fileToGrow, std::ios::app) << "de"; // the data arrives late
    return true;
  };
  char buf[8] = {};
  // The first try yields "abc", the hook appends "de", and the retry adds those 2 bytes, so the
  // caller sees one full read of 5.
  EXPECT_EQ(vf_read(fp, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenPos, 0);

  // Returning false ends the read with what it has, here 0 bytes since the position is already at
  // the end.
  ves_on_read_beyond_eof_cb = [](void *, int64_t, int, int) { return false; };
  EXPECT_EQ(vf_read(fp, buf, 5), 0);
  vf_close(fp);

  // a read from a write-only stream fails without end of file
  fp = vf_open(path("w").c_str(), VF_WRITE);
  ASSERT_NE(fp, nullptr);
  static int errCalls;
  errCalls = 0;
  ves_on_read_error_cb = [](void *, int64_t, int) {
    errCalls++;
    return false;
  };
  EXPECT_EQ(vf_read(fp, buf, 4), 0);
  EXPECT_EQ(errCalls, 1);
  vf_close(fp);
}

TEST_F(SyncFileIoTest, PrintfForms)
{
  file_ptr_t fp = vf_open(path("p").c_str(), VF_WRITE);
  ASSERT_NE(fp, nullptr);
  VestaSafeArg args[] = {42, "str"};
  EXPECT_GT(vf_printf(fp, "%d-%s;", args, 2), 0);
  // vf_cprintf takes ordinary variadic arguments and returns the number of characters written, 3
  // for "007"; vf_printf takes an array with its length.
  EXPECT_EQ(vf_cprintf(fp, "%03d", 7), 3);
  vf_close(fp);
  EXPECT_EQ(readFile("p"), "42-str;007");
  EXPECT_EQ(vf_cprintf(nullptr, "x"), -1);
}

TEST_F(SyncFileIoTest, MkstempAndCloseHook)
{
  std::string t = path("tmpXXXXXX");
  // The template must be writable and zero-terminated, because the call replaces the X characters
  // with the name it picked.
  std::vector<char> tmpl(t.begin(), t.end());
  tmpl.push_back(0);
  static std::string openedName;
  static void *closedStream;
  ves_on_file_open = [](const char *p, void *, int fl) {
    openedName = p;
    EXPECT_EQ(fl, VF_WRITE);
  };
  ves_on_file_close = [](void *s) { closedStream = s; };
  file_ptr_t fp = vf_mkstemp(tmpl.data());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(std::string(tmpl.data()).find("XXXXXX"), std::string::npos);
  EXPECT_EQ(openedName, tmpl.data());
  EXPECT_EQ(vf_write(fp, "hi", 2), 2);
  vf_close(fp);
  EXPECT_EQ(closedStream, fp);
  EXPECT_EQ(readAbs(tmpl.data()), "hi");

  // The parent folder does not exist, so no file can be made and the result is null.
  char bad[] = "/nonexistent-dir-xyz/tXXXXXX";
  EXPECT_EQ(vf_mkstemp(bad), nullptr);
}

// A name resolves to the first base path that has it, as a file or as a folder. The folder variant
// accepts folders alone and gives null for a file. Doubled slashes are collapsed: "b2//file" comes
// back as "b2/file".
TEST_F(SyncFileIoTest, RealNames)
{
  mkdirs("b1/folder");
  mkdirs("b2");
  writeFile("b2/file", "1");
  addBase("b1/");
  addBase("b2/");
  const char *r = vf_get_real_name("file");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, path("b2/file").c_str());
  EXPECT_STREQ(vf_get_real_name("folder"), path("b1/folder").c_str());
  EXPECT_EQ(vf_get_real_name("none"), nullptr);
  EXPECT_STREQ(vf_get_real_name(path("b2//file").c_str()), path("b2/file").c_str());
  EXPECT_STREQ(vf_get_real_folder_name("folder"), path("b1/folder").c_str());
  EXPECT_EQ(vf_get_real_folder_name(path("b2/file").c_str()), nullptr);

  vd_clear_base_paths();
  vd_add_base_path("");
  std::string abs = path("b2/file");
  // Comparing with a std::string compares the text, not the pointers, so a copy passes here.
  EXPECT_EQ(vf_get_real_name(abs.c_str()), std::string(abs)); // absolute: normalised copy
  EXPECT_EQ(vf_get_real_folder_name("definitely-not-here"), nullptr);
}

// ---- entries of mounted images (through the image-table hooks)

TEST_F(SyncFileIoTest, ImageEntryReadSeekAndLimits)
{
  static const char data[] = "0123456789";
  mountMem("img/a.txt", data, 10);
  file_ptr_t fp = vf_open("img/a.txt", VF_READ);
  ASSERT_NE(fp, nullptr);
  // Image handles carry a set lowest bit, which tells them apart from the stream pointers of real
  // files.
  EXPECT_TRUE(uintptr_t(fp) & 1);
  EXPECT_EQ(vf_length(fp), 10);
  EXPECT_EQ(vf_write(fp, "x", 1), 0);
  EXPECT_EQ(vf_cprintf(fp, "x"), 0);
  // Positions must stay within 0 and the size, 10 here. A seek outside that range returns -1 and
  // leaves the position alone: from 7, a step of -8 would give -1, so vf_tell still reports 7.
  EXPECT_EQ(vf_seek_end(fp, 1), -1);
  EXPECT_EQ(vf_tell(fp), 0);
  EXPECT_EQ(vf_seek_end(fp, -3), 0);
  EXPECT_EQ(vf_tell(fp), 7);
  EXPECT_EQ(vf_seek_rel(fp, -8), -1);
  EXPECT_EQ(vf_tell(fp), 7);
  EXPECT_EQ(readAll(fp), "789");
  // Seeking exactly to the end is allowed and the next read gives 0; one further, 11, is refused.
  EXPECT_EQ(vf_seek_to(fp, 10), 0);
  char c;
  EXPECT_EQ(vf_read(fp, &c, 1), 0);
  EXPECT_EQ(vf_seek_to(fp, 11), -1);
  VfStat st;
  EXPECT_EQ(vf_fstat(fp, &st), 0);
  EXPECT_EQ(st.size, 10);
  // Through an open handle the time is unknown and reported as -1, while vf_stat by name below
  // returns the entry's own 1234.
  EXPECT_EQ(st.mtime, -1);
  EXPECT_EQ(vf_close(fp), 0);
  EXPECT_EQ(vf_close(fp), 0); // second close is harmless

  ASSERT_EQ(vf_stat("img/a.txt", &st), 0);
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(st.atime, -1);
  EXPECT_EQ(st.ctime, -1);
  EXPECT_EQ(st.mtime, 1234);
}

// Image handles come from a fixed pool, so the 129th open at the same time fails. Closing one
// frees its place, and the next open returns that same handle.
TEST_F(SyncFileIoTest, ReaderPoolHolds128Entries)
{
  static const char data[] = "x";
  mountMem("e", data, 1);
  std::vector<file_ptr_t> h;
  for (int i = 0; i < 128; i++)
  {
    file_ptr_t fp = vf_open("e", VF_READ);
    ASSERT_NE(fp, nullptr) << i;
    h.push_back(fp);
  }
  EXPECT_EQ(vf_open("e", VF_READ), nullptr);
  vf_close(h[5]);
  file_ptr_t again = vf_open("e", VF_READ);
  EXPECT_EQ(again, h[5]);
  // h[5] and again are the same handle, so this loop closes the reopened entry too.
  for (file_ptr_t fp : h)
    vf_close(fp);
  // a bogus image handle outside the pool is ignored
  EXPECT_EQ(vf_close((file_ptr_t)(uintptr_t(&h) | 1)), 0);
}

// In-memory entries drop the newline, and a line longer than the buffer is split. With size 2
// there is room for one character and the terminator, so "ab\ncd" comes out as "a", "b", an empty
// string for the newline left behind b, "c" and "d". With size 1 no character fits and the result
// is null at once.
TEST_F(SyncFileIoTest, ImageGetsTable)
{
  static const char data[] = "ab\ncd";
  mountMem("g", data, 5);
  struct Case
  {
    int size;
    std::vector<const char *> lines;
  } cases[] = {
    {16, {"ab", "cd", nullptr}},
    {2, {"a", "b", "", "c", "d", nullptr}},
    {1, {nullptr}},
  };
  for (const Case &c : cases)
  {
    file_ptr_t fp = vf_open("g", VF_READ);
    ASSERT_NE(fp, nullptr);
    char buf[16];
    for (const char *expect : c.lines)
    {
      char *r = vf_gets(buf, c.size, fp);
      if (!expect)
        EXPECT_EQ(r, nullptr) << "size " << c.size;
      else
      {
        ASSERT_NE(r, nullptr) << "size " << c.size;
        EXPECT_STREQ(r, expect) << "size " << c.size;
      }
    }
    vf_close(fp);
  }
}

// The same name exists on disk and in an image with different contents, so the text that comes
// back shows which source won.
TEST_F(SyncFileIoTest, ImageLookupOrder)
{
  mkdirs("b1");
  writeFile("b1/same", "disk");
  vd_add_base_path((root + "/b1/").c_str());
  static const char img[] = "image";
  mountMem("same", img, 5, true);

  EXPECT_EQ(openAndRead("same", VF_READ), "image");
  // Opening for writing goes past the image to the disk file, even with the image first; the clear
  // lowest bit confirms a real stream.
  file_ptr_t fp = vf_open("same", VF_RDWR);
  EXPECT_FALSE(uintptr_t(fp) & 1);
  EXPECT_EQ(readAll(fp), "disk");
  vf_close(fp);

  // an image without first priority loses against the disk but is still found afterwards
  mountMem("same", img, 5, false);
  mountMem("only-img", img, 5, false);
  EXPECT_EQ(openAndRead("same", VF_READ), "disk");
  EXPECT_EQ(openAndRead("only-img", VF_READ), "image");
  // VF_IMAGE_ONLY reaches the entry although it lacks first priority and the disk has the same
  // name.
  EXPECT_EQ(openAndRead("same", VF_READ | VF_IMAGE_ONLY), "image");

  // images last
  rofs_first_priority = false;
  // The entry asks for first priority, yet the global switch overrules it and the disk file is
  // opened.
  mountMem("same", img, 5, true);
  EXPECT_EQ(openAndRead("same", VF_READ), "disk");
  EXPECT_EQ(openAndRead("same", VF_READ | VF_IMAGE_ONLY), "image");
  EXPECT_EQ(vf_open("b1-nothing", VF_READ | VF_IMAGE_ONLY), nullptr);

  // disk-only file never reached with images only
  writeFile("b1/diskonly", "d");
  rofs_first_priority = true;
  EXPECT_EQ(vf_open("diskonly", VF_READ | VF_IMAGE_ONLY), nullptr);
  EXPECT_TRUE(vd_file_exist("only-img"));
}

TEST_F(SyncFileIoTest, PackEntriesReadFromPackFile)
{
  // pack file: 5 bytes of other data, then the entry "line1\nline2" (11 bytes), then trailing junk
  writeFile("pack.bin", "HEAD-line1\nline2TRAILING");
  static std::string packPath;
  packPath = path("pack.bin");
  VfRomEntry e;
  e.isPack = true;
  e.packPath = packPath.c_str();
  // For a pack entry this field holds the byte offset inside the pack file, not an address: 5
  // skips "HEAD-".
  e.data = (const void *)(intptr_t)5;
  e.size = 11;
  images()["p"] = e;
  ves_rofs_find_entry = &findImage;

  static int closes;
  closes = 0;
  ves_on_file_close = [](void *) { closes++; };
  file_ptr_t fp = vf_open("p", VF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(vf_length(fp), 11);
  EXPECT_EQ(readAll(fp), "line1\nline2");
  // Positions count from the start of the entry, so the end is 11 and not 16, its place in the
  // pack file.
  EXPECT_EQ(vf_tell(fp), 11);
  EXPECT_EQ(vf_seek_to(fp, 0), 0);
  char buf[32];
  // Lines of a pack entry keep their newline as real files do, unlike entries in memory.
  EXPECT_STREQ(vf_gets(buf, sizeof(buf), fp), "line1\n");
  EXPECT_STREQ(vf_gets(buf, sizeof(buf), fp), "line2"); // cut at the entry's end
  EXPECT_EQ(vf_tell(fp), 11);
  EXPECT_EQ(vf_gets(buf, sizeof(buf), fp), nullptr);
  // Measured from the entry's end: 11 - 5 is 6, the start of "line2", so the trailing bytes of the
  // pack stay out of reach.
  EXPECT_EQ(vf_seek_end(fp, -5), 0);
  EXPECT_EQ(readAll(fp), "line2");
  vf_close(fp);
  EXPECT_EQ(closes, 1); // the pack stream is closed as a real file

  // a pack with a tag, or without a path, does not open
  images()["p"].packTag = 0x42434b44;
  EXPECT_EQ(vf_open("p", VF_READ), nullptr);
  images()["p"].packTag = 0;
  images()["p"].packPath = nullptr;
  EXPECT_EQ(vf_open("p", VF_READ), nullptr);
}

// Four threads open, read and close the same entry at once, so handles must not be shared between
// them. At most 4 are open together, well under the pool's 128, which means a failed open is an
// error. The table is filled before the threads start and is only read while they run.
TEST_F(SyncFileIoTest, ImageEntriesFromManyThreads)
{
  static std::string data = std::string(300, 'x') + "end";
  mountMem("t", data.data(), (int)data.size());
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < 4; t++)
    th.emplace_back([&] {
      for (int i = 0; i < 500; i++)
      {
        file_ptr_t fp = vf_open("t", VF_READ);
        if (!fp)
        {
          bad++;
          continue;
        }
        // Larger than the 303 bytes of data, so one read must return the whole entry.
        char buf[400];
        if (vf_read(fp, buf, sizeof(buf)) != (int)data.size() || memcmp(buf, data.data(), data.size()) != 0)
          bad++;
        vf_close(fp);
      }
    });
  for (auto &t : th)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The path does not exist from the file system root, so the open falls back to the base path and
// joins the two with a single slash.
TEST_F(SyncFileIoTest, AbsoluteNameMissingAsItIsIsTriedBelowBasePaths)
{
  mkdirs("b1/vesta-no-such-root-dir");
  writeFile("b1/vesta-no-such-root-dir/f", "below");
  addBase("b1/");
  static std::string openedPath;
  ves_on_file_open = [](const char *p, void *, int) { openedPath = p; };
  EXPECT_EQ(openAndRead("/vesta-no-such-root-dir/f", VF_READ), "below");
  EXPECT_EQ(openedPath, path("b1/vesta-no-such-root-dir/f"));
}

// A false from the pre-open hook hides an existing file, and the caller sees the same result as
// for a missing one, not-found hook included.
TEST_F(SyncFileIoTest, PreOpenRefusalIsNotFound)
{
  writeFile("f", "x");
  ASSERT_TRUE(vd_add_base_path(""));
  static int notFound, asked;
  notFound = asked = 0;
  ves_on_file_not_found = [](const char *) { notFound++; };
  ves_on_file_pre_open = [](const char *) {
    asked++;
    return false;
  };
  EXPECT_EQ(vf_open(path("f").c_str(), VF_READ), nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(notFound, 1);
  // the refusal comes before the flag check: no error line, just not found
  EXPECT_EQ(vf_open(path("f").c_str(), 0), nullptr);
  EXPECT_EQ(notFound, 2);
}

TEST_F(SyncFileIoTest, StatAndExistWithImagesLast)
{
  mkdirs("b1");
  // The disk text has 9 bytes and the image 5, so the size alone tells which source vf_stat used.
  writeFile("b1/same", "disk-data");
  addBase("b1/");
  static const char img[] = "image";
  mountMem("same", img, 5, true, 77);
  mountMem("imgonly", img, 5, false, 78);

  VfStat st;
  ASSERT_EQ(vf_stat("same", &st), 0);
  EXPECT_EQ(st.size, 5); // images first, whatever their firstPriority byte says
  ASSERT_EQ(vf_stat("imgonly", &st), 0);
  EXPECT_EQ(st.mtime, 78);

  rofs_first_priority = false;
  ASSERT_EQ(vf_stat("same", &st), 0);
  EXPECT_EQ(st.size, 9); // the disk wins, images come last
  ASSERT_EQ(vf_stat("imgonly", &st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.atime, -1);
  EXPECT_EQ(st.ctime, -1);
  // vd_file_exist always looks in the images first
  EXPECT_TRUE(vd_file_exist("imgonly"));
  // With a trailing slash the name no longer matches the image entry.
  EXPECT_FALSE(vd_file_exist("imgonly/"));
}

TEST_F(SyncFileIoTest, RealNamesThroughEmptyBasePathGiveCallersPointer)
{
  mkdirs("dir");
  writeFile("file", "1");
  ASSERT_TRUE(vd_add_base_path(""));
  std::string file = path("file"), dir = path("dir");
  // relative names reach the empty base path only; use names relative to the working folder
  char cwd[VESTA_MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The working folder belongs to the whole process. The checks up to the return are EXPECT, which
  // go on after a failure, so the folder is always put back.
  ASSERT_EQ(chdir(root.c_str()), 0);
  const char *fname = "file", *dname = "dir";
  // Both sides are char pointers, so this compares addresses: the caller's own pointer must come
  // back, not a copy.
  EXPECT_EQ(vf_get_real_name(fname), fname);
  EXPECT_EQ(vf_get_real_name(dname), dname); // readable folder
  EXPECT_EQ(vf_get_real_folder_name(dname), dname);
  EXPECT_EQ(vf_get_real_folder_name(fname), nullptr);
  ves_on_file_pre_open = [](const char *) { return false; };
  // The file lookup does ask the hook, so the refusal makes an existing file look missing.
  EXPECT_EQ(vf_get_real_name(fname), nullptr);
  EXPECT_EQ(vf_get_real_folder_name(dname), dname); // no hook for the folder walk of the empty base path
  ASSERT_EQ(chdir(cwd), 0);

  ves_on_file_pre_open = nullptr;
  // Here the name has to be normalised, "dir/./" to "dir/", so the text is compared instead of the
  // pointer.
  EXPECT_STREQ(vf_get_real_folder_name((dir + "/./").c_str()), (dir + "/").c_str());
  EXPECT_EQ(vf_get_real_folder_name(file.c_str()), nullptr);
}

TEST_F(SyncFileIoTest, PackStreamOpenHookGetsPackPath)
{
  writeFile("pack.bin", "xxABCyy");
  // The entry keeps a bare pointer into packPath, so the string must not change while the entry is
  // in use.
  static std::string packPath, openedPath;
  static int openedFlags;
  packPath = path("pack.bin");
  VfRomEntry e;
  e.isPack = true;
  e.packPath = packPath.c_str();
  e.data = (const void *)(intptr_t)2;
  e.size = 3;
  images()["p"] = e;
  ves_rofs_find_entry = &findImage;
  ves_on_file_open = [](const char *p, void *, int fl) { openedPath = p, openedFlags = fl; };
  EXPECT_EQ(openAndRead("p", VF_READ | VF_APPEND), "ABC"); // append does not matter for the image lookup
  EXPECT_EQ(openedPath, packPath);
  // The caller asked for read and append, but the pack is opened for reading and the hook is told
  // just that.
  EXPECT_EQ(openedFlags, VF_READ);

  // a negative base offset counts as 0
  images()["p"].data = (const void *)(intptr_t)-7;
  // The size of 3 still applies from the corrected offset, which gives the first three bytes,
  // "xxA".
  EXPECT_EQ(openAndRead("p", VF_READ), "xxA");
}
