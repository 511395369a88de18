#include <ioSys/cfgReader.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <gtest/gtest.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
// Start-up fills the case tables; the comparisons of the reader depend on them.
const bool local_conv_ready = (vd_init_local_conv(), true);

struct TempDir
{
  std::string path;
  TempDir()
  {
    char tmpl[] = "/tmp/cfgreader_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string &name, const std::string &text) const
  {
    std::string f = path + "/" + name;
    std::ofstream(f, std::ios::binary) << text;
    return f;
  }
};

// readtext takes a writable buffer.
bool read_text(CfgReader &r, std::string text, bool clear = true) { return r.readtext(text.data(), clear); }
} // namespace

TEST(CfgReader, HeadersAndDivisionSelection)
{
  CfgReader r;
  ASSERT_TRUE(read_text(r, "dropped=1\n[  first  ]\na=1\n[second\nb=2\n[FIRST]\nc=3\n[   \nlost=1\n[]\nd=4\n"));
  EXPECT_EQ(r.divCount(), 3);
  EXPECT_EQ(r.curDivIndex(), -1);
  ASSERT_TRUE(r.getdiv("First"));
  EXPECT_EQ(r.getint("a", 0), 1);
  EXPECT_EQ(r.getint("c", 0), 3);
  EXPECT_EQ(r.getint("dropped", -1), -1);
  EXPECT_EQ(r.getint("lost", -1), -1);
  ASSERT_TRUE(r.getdiv("second"));
  EXPECT_EQ(r.getint("b", 0), 2);
  ASSERT_TRUE(r.getdiv(""));
  EXPECT_EQ(r.getint("d", 0), 4);
  EXPECT_FALSE(r.getdiv("third"));
  EXPECT_EQ(r.getint("a", -7), -7);
  EXPECT_FALSE(r.getdiv(nullptr));
  EXPECT_EQ(r.getcurdiv().vars.size(), 0);
}

TEST(CfgReader, KeyAndValueForms)
{
  CfgReader r;
  std::string text = "[d]\n"
                     "k1 v\n"
                     "k2=v\n"
                     "k3 = =  v  \n"
                     "alone\n"
                     "empty=\n"
                     "q1 \"a b\"  \n"
                     "q2 \"a b\";comment\n"
                     "q3 'x'\n"
                     "q4 'mixed\"\n"
                     "q5 v\"\n"
                     "# comment=1\n"
                     "; comment2=1\n"
                     "// comment3=1\n"
                     "' comment4=1\n"
                     "   \t indented = yes  \r\n"
                     "tail = value ; not a comment\n"
                     "Case=first\n"
                     "CASE=second\n";
  ASSERT_TRUE(r.getdiv_text(text.data(), "d"));
  struct
  {
    const char *key, *value;
  } cases[] = {{"k1", "v"}, {"k2", "v"}, {"k3", "v"}, {"empty", ""}, {"q1", "a b"}, {"q2", "a b\";comment"},
    {"q3", "x"}, {"q4", "mixed\""}, {"q5", "v\""}, {"indented", "yes"}, {"tail", "value ; not a comment"},
    {"case", "second"}};
  for (auto &c : cases)
    EXPECT_STREQ(r.getstr(c.key, "<absent>"), c.value) << c.key;
  for (const char *absent : {"alone", "#", "comment", "comment2", "//", "'"})
    EXPECT_STREQ(r.getstr(absent, "<absent>"), "<absent>") << absent;
  const CfgDiv &d = r.div(0);
  int caseVars = 0;
  for (const CfgVar &v : d.vars)
    if (strcasecmp(v.id, "case") == 0)
    {
      caseVars++;
      EXPECT_STREQ(v.id, "Case"); // the key keeps its first spelling
    }
  EXPECT_EQ(caseVars, 1);
}

TEST(CfgReader, LineBreaksAndLongLines)
{
  CfgReader r;
  std::string longLine = "[d]\r\n\r\n\rk" + std::string(505, ' ') + "vvvvvvvvvvvvvvv" + std::string(100, 'x') + "\nnext=1\r";
  ASSERT_TRUE(r.getdiv_text(longLine.data(), "d"));
  // 511 characters kept: key, 505 blanks, then the first 5 of the value.
  EXPECT_STREQ(r.getstr("k", ""), "vvvvv");
  EXPECT_EQ(r.getint("next", 0), 1);
}

TEST(CfgReader, TypedGetters)
{
  CfgReader r;
  std::string text = "[d]\n"
                     "yes Yes\nno OFF\ntwo 2\nzero 0\nword maybe\nnothing=\n"
                     "hex 0x10\noct 010\nneg -5\nbig 4294967297\n"
                     "real 1.5e2\nbadreal abc\n"
                     "c3 255,128,0\nc4 300, -5, 0, 128\nblanks 1 2 3\ncshort 1,2\n"
                     "p2 1,2\np3 1.5 m, 2, 3\np3short 1,2\np3long 1,2,3,4\np3trail 1,2,\np3empty=\n"
                     "ip 0x10, 010, -3\ncol 0.5,2,3,4\n";
  ASSERT_TRUE(r.getdiv_text(text.data(), "d"));
  EXPECT_EQ(r.getbool("yes", 0), 1);
  EXPECT_EQ(r.getbool("no", 1), 0);
  EXPECT_EQ(r.getbool("two", 0), 1);
  EXPECT_EQ(r.getbool("zero", 1), 0);
  EXPECT_EQ(r.getbool("word", 1), 0);
  EXPECT_EQ(r.getbool("nothing", 1), 0);
  EXPECT_EQ(r.getbool("absent", 5), 5);
  EXPECT_EQ(r.getint("hex", 0), 16);
  EXPECT_EQ(r.getint("oct", 0), 8);
  EXPECT_EQ(r.getint("neg", 0), -5);
  EXPECT_EQ(r.getint("big", 0), 1); // truncated to 32 bits
  EXPECT_FLOAT_EQ(r.getreal("real", 0), 150.f);
  EXPECT_FLOAT_EQ(r.getreal("badreal", 9), 0.f);
  EXPECT_FLOAT_EQ(r.getreal("absent", 9), 9.f);

  E3DCOLOR def(1, 2, 3, 4);
  EXPECT_EQ(r.gete3dcolor("c3", def).u, E3DCOLOR(255, 128, 0, 255).u);
  EXPECT_EQ(r.gete3dcolor("c4", def).u, E3DCOLOR(255, 0, 0, 128).u);
  EXPECT_EQ(r.gete3dcolor("blanks", def).u, def.u);
  EXPECT_EQ(r.gete3dcolor("cshort", def).u, def.u);

  Point3 d3(9, 9, 9);
  EXPECT_EQ(r.getpoint2("p2", Point2(0, 0)), Point2(1, 2));
  EXPECT_EQ(r.getpoint3("p3", d3), Point3(1.5f, 2, 3));
  EXPECT_EQ(r.getpoint3("p3short", d3), d3);
  EXPECT_EQ(r.getpoint3("p3long", d3), Point3(1, 2, 3));
  EXPECT_EQ(r.getpoint3("p3trail", d3), Point3(1, 2, 0));
  EXPECT_EQ(r.getpoint3("p3empty", d3), d3);
  EXPECT_EQ(r.getpoint4("p3long", Point4(0, 0, 0, 0)), Point4(1, 2, 3, 4));
  EXPECT_EQ(r.getipoint3("ip", IPoint3(0, 0, 0)), IPoint3(16, 8, -3));
  EXPECT_EQ(r.getipoint2("ip", IPoint2(0, 0)), IPoint2(16, 8));
  EXPECT_EQ(r.getcolor4("col", Color4(0, 0, 0, 0)), Color4(0.5f, 2, 3, 4));
  EXPECT_EQ(r.getcolor3("col", Color3(0, 0, 0)), Color3(0.5f, 2, 3));
}

TEST(CfgReader, MergingTextsLastValueWins)
{
  CfgReader r;
  ASSERT_TRUE(read_text(r, "[a]\nx=1\ny=1\n"));
  ASSERT_TRUE(r.getdiv("a"));
  ASSERT_TRUE(read_text(r, "[A]\nX=2\nz=3\n[b]\nw=1\n", false));
  EXPECT_EQ(r.curDivIndex(), 0); // a merge keeps the selection
  EXPECT_EQ(r.getint("x", 0), 2);
  EXPECT_EQ(r.getint("y", 0), 1);
  EXPECT_EQ(r.getint("z", 0), 3);
  EXPECT_EQ(r.divCount(), 2);

  EXPECT_FALSE(r.readtext(nullptr, false));
  EXPECT_EQ(r.divCount(), 2);
  EXPECT_FALSE(r.readtext(nullptr, true)); // cleared first
  EXPECT_EQ(r.divCount(), 0);
  EXPECT_EQ(r.curDivIndex(), -1);
}

TEST(CfgReader, ReadFileOnceAndFailures)
{
  TempDir tmp;
  std::string f = tmp.write("main.cfg", "[sec]\nval=10\n");
  CfgReader r(f.c_str(), "sec");
  EXPECT_EQ(r.getint("val", 0), 10);
  EXPECT_STREQ(r.lastFileName(), f.c_str());

  std::ofstream(f, std::ios::binary) << "[sec]\nval=99\n"; // not read again
  std::string upper = f;
  for (char &c : upper)
    c = (char)toupper(c);
  EXPECT_TRUE(r.readfile(upper.c_str(), true));
  EXPECT_EQ(r.curDivIndex(), -1);
  EXPECT_EQ(r.divCount(), 1); // nothing cleared
  ASSERT_TRUE(r.getdiv("sec"));
  EXPECT_EQ(r.getint("val", 0), 10);

  EXPECT_FALSE(r.readfile((tmp.path + "/missing.cfg").c_str(), true));
  EXPECT_EQ(r.divCount(), 0);
  EXPECT_FALSE(r.getdiv((tmp.path + "/missing.cfg").c_str(), "sec"));

  std::string empty = tmp.write("empty.cfg", "");
  EXPECT_TRUE(r.readfile(empty.c_str(), false));
  EXPECT_TRUE(r.getdiv(f.c_str(), "sec"));
  EXPECT_EQ(r.getint("val", 0), 99);

  CfgReader none("", "sec");
  EXPECT_EQ(none.divCount(), 0);
  EXPECT_EQ(none.getint("val", -1), -1);
}

TEST(CfgReader, IncludesAreNumberedAndMerged)
{
  TempDir tmp;
  std::string inc2 = tmp.write("inc2.cfg", "[extra]\ndeep=1\n");
  std::string inc1 = tmp.write("inc1.cfg", "[main]\nv=2\nadded=1\nINCLUDE " + inc2 + "\n");
  std::string missing = tmp.path + "/missing.cfg";
  std::string f = tmp.write("root.cfg", "[main]\nv=1\nINCLUDE " + inc1 + "\ninclude=plain\n[other]\nINCLUDE " + missing +
                                          "\n");
  CfgReader r;
  ASSERT_TRUE(r.readfile(f.c_str(), true));
  ASSERT_TRUE(r.getdiv("main"));
  EXPECT_STREQ(r.getstr("INCLUDE0", ""), inc1.c_str());
  EXPECT_STREQ(r.getstr("include", ""), "plain");
  ASSERT_TRUE(r.getdiv("other"));
  EXPECT_STREQ(r.getstr("INCLUDE1", ""), missing.c_str());

  EXPECT_TRUE(r.resolve_includes());
  ASSERT_TRUE(r.getdiv("main"));
  EXPECT_EQ(r.getint("v", 0), 2);
  EXPECT_EQ(r.getint("added", 0), 1);
  EXPECT_STREQ(r.getstr("INCLUDE2", ""), inc2.c_str());
  ASSERT_TRUE(r.getdiv("extra"));
  EXPECT_EQ(r.getint("deep", 0), 1);
}

TEST(CfgReader, IncludeCyclesEnd)
{
  TempDir tmp;
  std::string a = tmp.path + "/a.cfg", b = tmp.path + "/b.cfg", c = tmp.path + "/c.cfg";
  tmp.write("a.cfg", "[s]\nfrom_a=1\nINCLUDE " + b + "\n");
  tmp.write("b.cfg", "[s]\nfrom_b=1\nINCLUDE " + c + "\n");
  tmp.write("c.cfg", "[s]\nfrom_c=1\nINCLUDE " + b + "\nINCLUDE " + a + "\n");
  CfgReader r;
  ASSERT_TRUE(r.readfile(a.c_str(), true));
  EXPECT_FALSE(r.resolve_includes()); // the cycle is cut and reported
  ASSERT_TRUE(r.getdiv("s"));
  EXPECT_EQ(r.getint("from_a", 0), 1);
  EXPECT_EQ(r.getint("from_b", 0), 1);
  EXPECT_EQ(r.getint("from_c", 0), 1);

  // A file that includes itself is the repeat of the file read last.
  std::string self = tmp.write("self.cfg", "[s]\nk=1\nINCLUDE " + tmp.path + "/self.cfg\n");
  CfgReader s;
  ASSERT_TRUE(s.readfile(self.c_str(), true));
  EXPECT_TRUE(s.resolve_includes());
  EXPECT_EQ(s.curDivIndex(), -1);

  // Also when the self-including file was itself reached through an include.
  std::string top = tmp.write("top.cfg", "[t]\nk=2\nINCLUDE " + self + "\n");
  CfgReader t;
  ASSERT_TRUE(t.readfile(top.c_str(), true));
  ASSERT_TRUE(t.getdiv("t"));
  EXPECT_TRUE(t.resolve_includes());
  EXPECT_EQ(t.curDivIndex(), -1);
  ASSERT_TRUE(t.getdiv("s"));
  EXPECT_EQ(t.getint("k", 0), 1);
}
