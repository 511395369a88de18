/*
 * Runs the io, blob and system libraries against real files, pipes and environment variables.
 * IoFixture registers the libraries in the root table and publishes a temporary directory to
 * scripts as DIR; a test then prepares files from C++, evaluates a script that works on them, and
 * compares the shown result or error text and often the bytes left on disk. Tests that call the
 * native functions directly also check the stack height, because those functions take their
 * environment or object from the stack.
 */
#include "sdFacadeEnv.h"

#include <vestaTest/tempDir.h>

#include <sdstdlib/sdstdio.h>
#include <sdstdlib/sdstdsystem.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace dravik_test;

namespace
{
struct IoFixture : public FacadeFixture
{
  // Outlives the machine: TearDown shuts the machine down first, and fixture members are destroyed
  // after that.
  vesta_test::TempDir dir{"dravik_io_"};

  void SetUp() override
  {
    FacadeFixture::SetUp();
    ASSERT_FALSE(dir.root.empty());
    // The register functions add their names to the table on top of the stack and must leave it
    // there, so a single pop brings the height back to 0.
    sd_pushroottable(vm());
    EXPECT_EQ(sdstd_register_iolib(vm()), 0);
    sdstd_register_bloblib(vm());
    EXPECT_EQ(sdstd_register_systemlib(vm()), 0);
    sd_pop(vm(), 1);
    EXPECT_EQ(sd_gettop(vm()), 0);
    SdoradivVM::GetRootTable()->SetValue("DIR", dir.root.c_str());
  }
  // loadfile(path) then call it; the result or "error: ...".
  std::string loadAndRun(const std::string &rel)
  {
    // rel is pasted into a script literal without escaping, so it must not contain quotes or
    // backslashes.
    std::string src = "return loadfile(DIR + \"/" + rel + "\")()";
    return eval(src.c_str());
  }
  std::vector<std::string> listDir()
  {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.root.c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
          names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
};

// Widens each ASCII character to two bytes: 'A' becomes 00 41 in big-endian order and 41 00 in
// little-endian. The explicit lengths keep the zero bytes, at which a plain C string would end.
std::string utf16(const std::string &ascii, bool big, bool mark = true)
{
  std::string out;
  if (mark)
    out += big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char c : ascii)
  {
    if (big)
      out += std::string(1, '\0') + c;
    else
      out += std::string(1, c) + '\0';
  }
  return out;
}
} // namespace

TEST_F(IoFixture, EncodingCorpus)
{
  const std::string script = "return 40 + 2";
  // A unit must fit in 8 bits: unit100 ends in the bytes 00 01, which read little-endian as
  // 0x0100, the first value too large, and unit100be spells the same unit the other way round. In
  // oddtail a single byte follows the last full unit and is ignored. shortbom ends inside its
  // mark, while badbom has a wrong third byte.
  struct Case
  {
    const char *name;
    std::string bytes;
    std::string want;
  } cases[] = {
    {"plain.nut", script, "42"},
    {"bom8.nut", "\xEF\xBB\xBF" + script, "42"},
    {"le.nut", utf16(script, false), "42"},
    {"be.nut", utf16(script, true), "42"},
    {"empty.nut", "", "null"},
    {"one.nut", " ", "null"},
    {"badbom.nut", "\xEF\xBB\x41" + script, "error: Unrecognized encoding"},
    {"shortbom.nut", "\xEF\xBB", "error: io error"},
    {"wide.nut", utf16("return 1", false) + std::string("\x01\x01", 2), "error: Invalid character"},
    {"unit100.nut", utf16("return 7", false) + std::string("\x00\x01", 2), "error: Invalid character"},
    {"unit100be.nut", utf16("return 7", true) + std::string("\x01\x00", 2), "error: Invalid character"},
    {"oddtail.nut", utf16(script, false) + "x", "42"},
  };
  for (const Case &c : cases)
  {
    dir.write(c.name, c.bytes);
    std::string got = loadAndRun(c.name);
    // An expected error is matched as a substring, so the message may carry more text around it;
    // substr(7) drops the "error: " prefix. Other results must match exactly.
    if (c.want.rfind("error: ", 0) == 0)
      EXPECT_NE(got.find(c.want.substr(7)), std::string::npos) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(eval("return loadfile(DIR + \"/nothere.nut\")"), "error: cannot open the file");
}

TEST_F(IoFixture, LongSourcesCrossTheReadBuffer)
{
  // more than one 2048-byte refill, in both byte forms
  std::string src = "local s = 0\n";
  // The text comes to 3510 bytes, and to 7022 as UTF-16 with its mark. The sum of 0 to 399 is 399
  // * 400 / 2 = 79800, so a byte lost or doubled at a refill would show as a wrong sum or a syntax
  // error.
  for (int i = 0; i < 400; i++)
    src += "s += " + std::to_string(i) + "\n";
  src += "return s";
  dir.write("long.nut", src);
  dir.write("long16.nut", utf16(src, true));
  EXPECT_EQ(loadAndRun("long.nut"), "79800");
  EXPECT_EQ(loadAndRun("long16.nut"), "79800");
}

TEST_F(IoFixture, CompiledRoundTrip)
{
  dir.write("src.nut", "local t = {a = 3}\nreturn t.a * 5");
  EXPECT_EQ(eval("return typeof writeclosuretofile(DIR + \"/out.cnut\", loadfile(DIR + \"/src.nut\"))"), "'function'");
  std::string bytes = dir.read("out.cnut");
  ASSERT_GE(bytes.size(), 2u);
  // The same loadfile call takes source and compiled files, so the leading bytes have to tell them
  // apart.
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFA\xFA", 2));
  EXPECT_EQ(loadAndRun("out.cnut"), "15");
  // a truncated compiled file is an error, not a crash
  dir.write("cut.cnut", bytes.substr(0, bytes.size() / 2));
  // Only the prefix is checked, as the wording depends on where the cut falls.
  EXPECT_EQ(loadAndRun("cut.cnut").rfind("error: ", 0), 0u);
  // The three are src.nut, out.cnut and cut.cnut.
  EXPECT_EQ(listDir().size(), 3u); // no temporary files left behind
}

TEST_F(IoFixture, FailedWriteKeepsTheOldFile)
{
  dir.write("keep.cnut", "old contents");
  // a native closure cannot be written: the old file stays whole and no temporary file is left
  EXPECT_EQ(eval("return writeclosuretofile(DIR + \"/keep.cnut\", print)").rfind("error: ", 0), 0u);
  EXPECT_EQ(dir.read("keep.cnut"), "old contents");
  EXPECT_EQ(listDir().size(), 1u);
  // This closure could be written, so the missing directory is the only reason to fail.
  EXPECT_EQ(eval("return writeclosuretofile(DIR + \"/no/such/dir.cnut\", function() {})"), "error: cannot open the file");
}

TEST_F(IoFixture, DoFile)
{
  dir.write("do.nut", "return this.bias + 1");
  EXPECT_EQ(eval("::bias <- 10\nreturn dofile(DIR + \"/do.nut\")"), "11");
  // dofile is found through the delegate but called on the outer table, which becomes the file's
  // `this`: 100 + 1.
  EXPECT_EQ(eval("return {bias = 100}.setdelegate({f = dofile}).f(DIR + \"/do.nut\")"), "101");
  dir.write("throws.nut", "throw \"inside\"");
  EXPECT_EQ(eval("return dofile(DIR + \"/throws.nut\")"), "error: inside");
  EXPECT_EQ(eval("return dofile(DIR + \"/missing.nut\")"), "error: cannot open the file");
  // the native form keeps or drops the result
  dir.write("val.nut", "return 7");
  std::string path = dir.path("val.nut");
  sd_pushroottable(vm());
  // With the result kept, 7 lies above the root table, hence a height of 2.
  EXPECT_EQ(sdstd_dofile(vm(), path.c_str(), SDTrue, SDFalse), 1);
  EXPECT_EQ(sd_gettop(vm()), 2);
  SDInteger n = 0;
  sd_getinteger(vm(), -1, &n);
  EXPECT_EQ(n, 7);
  sd_pop(vm(), 1);
  // Success is still 1 when the result is dropped, so the return value does not tell whether
  // something was pushed.
  EXPECT_EQ(sdstd_dofile(vm(), path.c_str(), SDFalse, SDFalse), 1);
  EXPECT_EQ(sd_gettop(vm()), 1);
  sd_pop(vm(), 1);
  // The stack is empty by now, so there is no table to serve as `this`.
  EXPECT_TRUE(SD_FAILED(sdstd_dofile(vm(), path.c_str(), SDTrue, SDFalse)));
  EXPECT_EQ(lastError(), "environment table expected");
}

TEST_F(IoFixture, FileStreams)
{
  // Five text bytes and a two-byte 'w' make a length of 7. Reading them all back gives 513 and an
  // eos of 1, and seeking to -2 from the end lands on 5. The parts join as hello, 7, 513, 1, 5,
  // file.
  EXPECT_EQ(eval("local f = file(DIR + \"/data.bin\", \"wb+\")\n"
                 "f.writestring(\"hello\")\nf.writen(513, 'w')\n"
                 "local l = f.len()\nf.seek(0)\nlocal s = f.readblob(5).tostring()\n"
                 "local w = f.readn('w')\nlocal e = f.eos()\nf.seek(-2, 'e')\nlocal t = f.tell()\n"
                 "f.close()\nreturn s + l + w + e + t + typeof f"),
    "'hello75131" "5file'");
  // 513 is 0x0201, stored low byte first.
  EXPECT_EQ(dir.read("data.bin"), std::string("hello\x01\x02", 7));
  EXPECT_EQ(eval("return file(DIR + \"/none/x\", \"rb\")"), "error: cannot open file");
  EXPECT_EQ(eval("return file(1, \"r\")"), "error: wrong parameter");
  EXPECT_EQ(eval("return file(\"a\")").rfind("error: wrong number of parameters", 0), 0u);
  EXPECT_EQ(eval("local f = file(DIR + \"/data.bin\", \"rb\")\nf.close()\nreturn f.tell()"), "error: the stream is invalid");
  // A second close does nothing, whereas other calls on a closed stream, such as tell above, raise
  // an error.
  EXPECT_EQ(eval("local f = file(DIR + \"/data.bin\", \"rb\")\nf.close()\nf.close()\nreturn 1"), "1");
  EXPECT_EQ(eval("return clone file(DIR + \"/data.bin\", \"rb\")"), "error: this object cannot be cloned");
  EXPECT_EQ(eval("local f = file(DIR + \"/data.bin\", \"rb\")\nreturn f.seek(0, 'x')"), "error: invalid origin");
  EXPECT_EQ(eval("local f = file(DIR + \"/data.bin\", \"rb\")\nf.seek(0, 'e')\nreturn f.readblob(4)"),
    "error: no data left to read");
}

TEST_F(IoFixture, StandardStreamsAreNotOwned)
{
  EXPECT_EQ(eval("return typeof stdout + typeof stdin + typeof stderr"), "'filefilefile'");
  // Closing the script object must leave the C stream open, so the flush afterwards still
  // succeeds.
  EXPECT_EQ(eval("stdout.close()\nreturn stdout.flush()"), "1");
  FILE *f = nullptr;
  sd_pushroottable(vm());
  sd_pushstring(vm(), "stderr", -1);
  // The value replaces the key on the stack, so popping it leaves the root table at -1 for the
  // failing call below.
  sd_get(vm(), -2);
  EXPECT_EQ(sdstd_getfile(vm(), -1, &f), SD_OK);
  EXPECT_EQ(f, stderr);
  sd_pop(vm(), 1);
  EXPECT_TRUE(SD_FAILED(sdstd_getfile(vm(), -1, &f))); // the root table
  EXPECT_EQ(lastError(), "not a file");
  sd_pop(vm(), 1);
}

TEST_F(IoFixture, ScriptsCannotAdoptPointers)
{
  int notAFile = 0;
  // p points at a plain int. If file() took it for a FILE*, the C library would work on that int
  // as a stream; from scripts, only a path may open a file.
  SdoradivVM::GetRootTable()->SetUserPointer("p", &notAFile);
  EXPECT_EQ(eval("return file(p, 1)"), "error: wrong parameter");
  EXPECT_EQ(eval("return file(p, null)"), "error: wrong parameter");
}

TEST_F(IoFixture, NativeFilesAndPipes)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *reader = fdopen(fds[0], "rb");
  ASSERT_NE(reader, nullptr);
  // Eight bytes fit in the pipe's buffer, so the write doesn't block although nobody is reading
  // yet.
  ASSERT_EQ(write(fds[1], "abcdefgh", 8), 8);
  // With the write end closed, a read past the last byte reports the end; otherwise readblob(100)
  // would wait for more data.
  close(fds[1]);
  sd_pushroottable(vm());
  sd_pushstring(vm(), "p", -1);
  // SDTrue gives the stream to the script object, so p.close() ends it and the test makes no
  // fclose call of its own.
  ASSERT_EQ(sdstd_createfile(vm(), reader, SDTrue), SD_OK);
  // The stack holds root table, key and file, so -3 is the table; the call takes the key and the
  // file off.
  sd_newslot(vm(), -3, SDFalse);
  sd_pop(vm(), 1);
  // a pipe has no length: readblob still reads what was asked, never a negative size
  EXPECT_EQ(eval("return p.len()"), "-1");
  EXPECT_EQ(eval("return p.readblob(5).tostring()"), "'abcde'");
  EXPECT_EQ(eval("return p.readblob(100).tostring()"), "'fgh'");
  EXPECT_EQ(eval("return p.readblob(1)"), "error: no data left to read");
  EXPECT_EQ(eval("p.close()\ndelete ::p\nreturn 0"), "0");
}

TEST_F(IoFixture, CFunctionWrappers)
{
  std::string path = dir.path("c.bin");
  FILE *f = sdstd_fopen(path.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sdstd_fwrite("0123456789", 1, 10, f), 10);
  EXPECT_EQ(sdstd_fflush(f), 0);
  // The origin codes differ from C's SEEK_ values: 2 is the start, 0 the current position and 1
  // the end. The position goes 2, then 2 + 3 = 5, then 10 - 1 = 9.
  EXPECT_EQ(sdstd_fseek(f, 2, 2), 0); // from the start
  EXPECT_EQ(sdstd_ftell(f), 2);
  EXPECT_EQ(sdstd_fseek(f, 3, 0), 0); // from here
  EXPECT_EQ(sdstd_ftell(f), 5);
  EXPECT_EQ(sdstd_fseek(f, -1, 1), 0); // from the end
  EXPECT_EQ(sdstd_ftell(f), 9);
  // An unknown origin fails without moving the position: the next read still gets '9'.
  EXPECT_EQ(sdstd_fseek(f, 0, 7), -1);
  char c = 0;
  EXPECT_EQ(sdstd_fread(&c, 1, 1, f), 1);
  EXPECT_EQ(c, '9');
  // The end flag is set only when a read tries to go past the last byte, so this failing read has
  // to come before feof.
  EXPECT_EQ(sdstd_fread(&c, 1, 1, f), 0);
  EXPECT_NE(sdstd_feof(f), 0);
  EXPECT_EQ(sdstd_fclose(f), 0);
}

TEST_F(IoFixture, SystemLibrary)
{
  EXPECT_EQ(eval("local d = date(0, 'u')\nreturn [d.sec, d.min, d.hour, d.day, d.month, d.year, d.wday, d.yday].len()"), "8");
  SdoradivObject d;
  ASSERT_TRUE(run("return date(0, 'u')", d));
  // Time 0 in UTC is Thursday, 1 January 1970. Month and yday count from 0, day counts from 1, and
  // wday 4 is Thursday with Sunday as 0.
  struct
  {
    const char *key;
    SDInteger want;
  } fields[] = {{"sec", 0}, {"min", 0}, {"hour", 0}, {"day", 1}, {"month", 0}, {"year", 1970}, {"wday", 4}, {"yday", 0}};
  for (auto &f : fields)
    EXPECT_EQ(d.GetInt(f.key, -1), f.want) << f.key;
  EXPECT_EQ(d.Len(), 8);
  // 1970 has 365 days, so this is 1 January 1971 at 01:01:01.
  ASSERT_TRUE(run("return date(86400 * 365 + 3661, 'u')", d));
  EXPECT_EQ(d.GetInt("year", 0), 1971);
  EXPECT_EQ(d.GetInt("hour", -1), 1);
  EXPECT_EQ(d.GetInt("sec", -1), 1);
  ASSERT_TRUE(run("return date(61.9, 'u')", d)); // a float time is truncated
  EXPECT_EQ(d.GetInt("min", -1), 1);
  EXPECT_EQ(d.GetInt("sec", -1), 1);
  ASSERT_TRUE(run("return date()", d));
  EXPECT_GE(d.GetInt("year", 0), 2024);
  // The year would not fit the C library's int field, so the conversion fails and must surface as
  // a script error.
  EXPECT_EQ(eval("return date(0x7FFFFFFFFFFFFFFF, 'u')"), "error: crt api failure");
  EXPECT_EQ(eval("return date(\"x\")").rfind("error: ", 0), 0u);

  // Cleared first, since the variable could be inherited from the environment the tests run in.
  unsetenv("DRAVIK_TEST_UNSET");
  setenv("DRAVIK_TEST_SET", "value", 1);
  EXPECT_EQ(eval("return getenv(\"DRAVIK_TEST_UNSET\")"), "null");
  EXPECT_EQ(eval("return getenv(\"DRAVIK_TEST_SET\")"), "'value'");
  unsetenv("DRAVIK_TEST_SET");

  // The script gets the raw status of the C call, which on POSIX systems is encoded and not simply
  // 3, so it is compared with a direct call.
  EXPECT_EQ(eval("return system(\"exit 3\")"), std::to_string(system("exit 3")));
  EXPECT_EQ(eval("return system(\"exit 0\")"), "0");

  SdoradivObject t;
  ASSERT_TRUE(run("return time()", t));
  // The two clocks are read at different moments, so a difference of up to two seconds is allowed.
  EXPECT_LE(std::llabs(t.ToInteger() - SDInteger(time(nullptr))), 2);
  ASSERT_TRUE(run("return clock()", t));
  EXPECT_EQ(t.GetType(), OT_FLOAT);
  EXPECT_GE(t.ToFloat(), 0.0f);
}

TEST_F(IoFixture, SystemFileFunctions)
{
  dir.write("a.txt", "A");
  EXPECT_EQ(eval("return rename(DIR + \"/a.txt\", DIR + \"/b.txt\")"), "null");
  EXPECT_EQ(dir.read("b.txt"), "A");
  // The first rename moved a.txt away, so the source no longer exists and c.txt is never made; the
  // empty listing at the end confirms it.
  EXPECT_EQ(eval("return rename(DIR + \"/a.txt\", DIR + \"/c.txt\")"), "error: rename() failed");
  EXPECT_EQ(eval("return remove(DIR + \"/b.txt\")"), "null");
  EXPECT_EQ(eval("return remove(DIR + \"/b.txt\")"), "error: remove() failed");
  EXPECT_TRUE(listDir().empty());
}

TEST_F(IoFixture, CommandLineArguments)
{
  char a0[] = "launcher", a1[] = "-rootdir:x", a2[] = "";
  char *argv[] = {a0, a1, a2};
  // A marker value: the call must work without a root table on the stack and leave the height at
  // 1.
  sd_pushinteger(vm(), 1);
  EXPECT_EQ(sdstd_register_command_line_args(vm(), 3, argv), 0);
  EXPECT_EQ(sd_gettop(vm()), 1);
  sd_pop(vm(), 1);
  // The integer 3 comes first and is joined to the strings as text; the bars show where the last
  // argument begins and ends.
  EXPECT_EQ(eval("return __argv.len() + __argv[0] + __argv[1] + \"|\" + __argv[2] + \"|\""), "'3launcher-rootdir:x||'");
}
