/*
 * Checks path handling mostly through tables of input text and expected text, covering
 * normalising, splitting, joining, simplifying, relating and mask matching. Text turned into a
 * path is normalised first, so the operations under test start from that form and not from the
 * literal in the table. A leading "~" is expanded to the home directory unless the path is built
 * with NyPath::keepTilde, which many tables use to keep results independent of the machine. The
 * last test compares several operations with Python's posixpath on generated paths, through
 * temporary files.
 */
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

static std::string home() { return NyFs::getHomeDir().str(); }

// Turns paths into plain strings so that a whole list can be compared, and printed on failure, as
// text.
static std::vector<std::string> texts(const std::vector<NyPath> &v)
{
  std::vector<std::string> r;
  for (auto &p : v)
    r.push_back(p.str());
  return r;
}

TEST(NyPath, NormalisesFromText)
{
  // Backslashes become slashes, then one trailing slash and one leading "./" are dropped; a lone
  // "/" stays. "a\b\c\" becomes "a/b/c/" and then "a/b/c". Only one of each is removed, so "././a"
  // keeps "./a" and "a//" keeps "a/", and inner "//" or "/./" is left alone. "./" ends as ".", not
  // as empty text.
  struct Case
  {
    std::string in, want;
  } cases[] = {
    {"a\\b\\c\\", "a/b/c"}, {"/", "/"},     {"./", "."},      {"", ""},         {"./a", "a"},   {"././a", "./a"},
    {"a//", "a/"},          {"a//b", "a//b"}, {"a/./b", "a/./b"}, {"A/B", "A/B"}, {"x/~", "x/~"}, {"\\", "/"},
    {"./.", "."},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(NyPath(c.in).str(), c.want) << c.in;
    // Assigning a string must normalise in the same way as constructing from it.
    NyPath assigned;
    assigned = c.in;
    EXPECT_EQ(assigned.str(), c.want) << c.in;
  }
}

TEST(NyPath, ExpandsLeadingTilde)
{
  const std::string h = home();
  ASSERT_FALSE(h.empty());
  // Avoids expecting a second slash when the home directory itself ends in one, as "/" does.
  const std::string sep = h.back() == '/' ? "" : "/";
  EXPECT_EQ(NyPath("~").str(), NyPath(h).str());
  // The slash after "~" is kept behind the separator, so with a home of "/home/u" the result is
  // "/home/u//x".
  EXPECT_EQ(NyPath("~/x").str(), h + sep + "/x");
  // "~user" is not looked up as another account: the "~" alone is replaced, giving
  // "/home/u/user/x" for a home of "/home/u".
  EXPECT_EQ(NyPath("~user/x").str(), h + sep + "user/x");
  NyPath assigned;
  assigned = "~x";
  EXPECT_EQ(assigned.str(), h + sep + "x");
  // keepTilde applies to this construction only. The string assigned afterwards is expanded again.
  NyPath corrected("a", NyPath::keepTilde);
  corrected = std::string("~y");
  EXPECT_EQ(corrected.str(), h + sep + "y");
}

// A "~" inside a path is a name: the parts cut from the path keep it as plain text, and so does
// text that names a place (a manifest entry), which is made a path without the expansion.
TEST(NyPath, PartsNeverExpandATildeAgain)
{
  struct Case
  {
    NyPath path;
    std::string file, base, shift, noExt;
  } cases[] = {
    {NyPath("/a/~b"), "~b", "/a", "a/~b", "/a/~b"},
    {NyPath("~x/y", NyPath::keepTilde), "y", "~x", "y", "~x/y"},
    {NyPath("a/~b/c"), "c", "a/~b", "~b/c", "a/~b/c"},
    {NyPath("~game/~data/x.bin", NyPath::keepTilde), "x.bin", "~game/~data", "~data/x.bin", "~game/~data/x"},
    {NyPath("/d/~a.tar"), "~a.tar", "/d", "d/~a.tar", "/d/~a"},
    {NyPath("~", NyPath::keepTilde), "~", "", "", "~"},
    {NyPath("x/~"), "~", "x", "~", "x/~"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path.str());
    EXPECT_EQ(c.path.file().str(), c.file);
    EXPECT_EQ(c.path.base().str(), c.base);
    EXPECT_EQ(c.path.shift().str(), c.shift);
    EXPECT_EQ(c.path.noExt().str(), c.noExt);
    // The root is "/" even for a relative path.
    EXPECT_EQ(c.path.root().str(), "/");
  }
  // Parts of parts, and joining a name that begins with "~".
  EXPECT_EQ(NyPath("/g/~game/~data/x").base().base().file().str(), "~game");
  EXPECT_EQ(NyPath::combine(NyPath("/g/~game").file(), "~data/x.bin").str(), "~game/~data/x.bin");
  // With an empty left side the name becomes the start of the result, and it still must not be
  // expanded.
  EXPECT_EQ(NyPath::combine(NyPath(), "~data").str(), "~data");
  EXPECT_EQ(NyPath("/g").append("~b\\c\\").str(), "/g/~b/c");
  EXPECT_EQ(NyPath::relative(NyPath("/g/~data/x"), NyPath("/g")).str(), "~data/x");
  EXPECT_EQ(texts(NyPath("~x/y", NyPath::keepTilde).tree()), (std::vector<std::string>{"~x", "~x/y"}));
  NyPath withExt = NyPath("~a.bin", NyPath::keepTilde);
  withExt.setExt("txt");
  EXPECT_EQ(withExt.str(), "~a.txt");

  // Without the expansion the rest of the normal form still holds.
  const std::pair<std::string, std::string> kept[] = {{"~a\\b\\", "~a/b"}, {"./~a", "~a"}, {"~/x", "~/x"}, {"", ""}, {"a\\b", "a/b"}};
  for (const auto &[in, want] : kept)
    EXPECT_EQ(NyPath(in, NyPath::keepTilde).str(), want) << in;
}

TEST(NyPath, CopyKeepsTextAndAppendNormalises)
{
  NyPath p("a\\b");
  EXPECT_EQ(p.str(), "a/b");
  NyPath q(p);
  EXPECT_EQ(q, p);
  NyPath &self = q;
  q = self; // assigning a path to itself changes nothing
  EXPECT_EQ(q.str(), "a/b");
  q.append("");
  EXPECT_EQ(q.str(), "a/b");

  // A slash is inserted unless the left side is empty or already ends in one. A leading slash in
  // the appended part is kept, so "a" + "/b" gives "a//b". The start "a/" is already "a" after
  // construction, which is why it gives "a/b".
  struct Case
  {
    std::string start, part, want;
  } cases[] = {
    {"/", "b", "/b"}, {"a", "b", "a/b"}, {"", "b", "b"}, {"a", "/b", "a//b"}, {"a", "b\\c\\", "a/b/c"}, {"a/", "b", "a/b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NyPath(c.start).append(c.part).str(), c.want) << c.start << " + " << c.part;

  EXPECT_EQ(NyPath::combine("/d", "").str(), "/d");
  EXPECT_EQ(NyPath::combine("", "x").str(), "x");
  // An absolute second argument replaces the first. A relative one is joined as it stands, with
  // ".." left unresolved.
  EXPECT_EQ(NyPath::makeFullPath("/d", "/e/f").str(), "/e/f");
  EXPECT_EQ(NyPath::makeFullPath("/d", "e/../f").str(), "/d/e/../f");
  EXPECT_EQ(NyPath::makeFullPath("/d", "").str(), "/d");
  EXPECT_EQ(NyPath("b/c").prepend("/a/").str(), "/a/b/c");
  EXPECT_EQ(NyPath().prepend("x\\").str(), "x");
}

TEST(NyPath, Parts)
{
  // shift() drops the first component, and for an absolute path that is the root: "/a/b.txt" gives
  // "a/b.txt" while "a/b/c" gives "b/c". The extension is what follows the last dot of the last
  // component, so "/d.x/a" has none and "a.tar.gz" has "gz". "a." has an empty extension, but
  // noExt() still drops the dot.
  struct Case
  {
    std::string in, file, base, shift, ext, noExt;
  } cases[] = {
    {"/a/b.txt", "b.txt", "/a", "a/b.txt", "txt", "/a/b"},
    {"name", "name", "", "", "", "name"},
    {"/", "", "/", "", "", "/"},
    {"/a", "a", "/", "a", "", "/a"},
    {"/a/b/c", "c", "/a/b", "a/b/c", "", "/a/b/c"},
    {"a/b/c", "c", "a/b", "b/c", "", "a/b/c"},
    {"/d/a.tar.gz", "a.tar.gz", "/d", "d/a.tar.gz", "gz", "/d/a.tar"},
    {"/d.x/a", "a", "/d.x", "d.x/a", "", "/d.x/a"},
    {"a.txt", "a.txt", "", "", "txt", "a"},
    {"a.", "a.", "", "", "", "a"},
    {".profile", ".profile", "", "", "", ".profile"},
    {"/home/u/.profile", ".profile", "/home/u", "home/u/.profile", "profile", "/home/u"},
  };
  for (const Case &c : cases)
  {
    NyPath p(c.in);
    EXPECT_EQ(p.file().str(), c.file) << c.in;
    EXPECT_EQ(p.base().str(), c.base) << c.in;
    EXPECT_EQ(p.shift().str(), c.shift) << c.in;
    EXPECT_EQ(p.ext(), c.ext) << c.in;
    EXPECT_EQ(p.noExt().str(), c.noExt) << c.in;
    EXPECT_EQ(p.root().str(), "/");
    EXPECT_EQ(p.str(), NyPath(c.in).str()) << "queries change nothing";
  }
  EXPECT_EQ(NyPath("x\\y").unify(), "x/y");
}

TEST(NyPath, SetExtAndPopSlash)
{
  // The dot in the argument is optional, and an existing extension is replaced. An empty extension
  // keeps the dot, so "a.txt" becomes "a.".
  EXPECT_EQ(NyPath("/d/a.bin").setExt("txt").str(), "/d/a.txt");
  EXPECT_EQ(NyPath("/d/a.bin").setExt(".txt").str(), "/d/a.txt");
  EXPECT_EQ(NyPath("/d/a").setExt("txt").str(), "/d/a.txt");
  EXPECT_EQ(NyPath("a.txt").setExt("").str(), "a.");

  NyPath root("/");
  // Unlike normalisation, popSlash() removes the slash of the root too and leaves an empty path.
  root.popSlash();
  EXPECT_EQ(root.str(), "");
  NyPath a("a");
  a.popSlash();
  EXPECT_EQ(a.str(), "a");
  // Construction has already cut this to "a/", so popSlash() finds one slash to remove.
  NyPath two("a//");
  two.popSlash();
  EXPECT_EQ(two.str(), "a");
  NyPath empty;
  empty.popSlash();
  EXPECT_TRUE(empty.empty());
}

TEST(NyPath, ComparesBytes)
{
  EXPECT_TRUE(NyPath("/a/B") < NyPath("/a/b"));
  EXPECT_TRUE(NyPath("/a") < NyPath("/a/b"));
  // Bytes have to compare as unsigned: 0xE9 sorts after "z" (0x7A), whereas as a signed char it
  // would be negative and sort first.
  EXPECT_TRUE(NyPath("/a/z") < NyPath("/a/\xe9"));
  EXPECT_FALSE(NyPath("a") == NyPath("A"));
  EXPECT_TRUE(NyPath("a\\b") == NyPath("a/b"));
  // "a\" normalises to "a" and is a duplicate, so two entries remain.
  std::set<NyPath> s{"b", "a", "a\\"};
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(NyPath("/x").full());
  EXPECT_FALSE(NyPath("x").full());
  EXPECT_FALSE(NyPath().full());
}

TEST(NyPath, SimplifyTreeAndRelative)
{
  // A ".." cancels the component before it. In "a/../../b" the first cancels "a" and the second
  // has nothing left to cancel, so it stays: "../b". An absolute path cannot climb above its root,
  // so "/../etc" becomes "/etc". An inner empty component survives, as in "/a//b".
  struct Simple
  {
    std::string in, want;
  } simple[] = {
    {"/a/./b/../c", "/a/c"}, {"/a/..", "/"}, {"/..", "/"},         {"a/b/../c", "a/c"}, {"/a//b/.", "/a//b"},
    {"/../..", "/"},         {"../a", "../a"}, {"a/../../b", "../b"}, {"../../a", "../../a"}, {"", ""},
    {"/../etc", "/etc"},     {".", ""},
  };
  for (const Simple &c : simple)
  {
    NyPath p(c.in);
    EXPECT_EQ(p.simplify().str(), c.want) << c.in;
  }

  // The list runs from the shortest prefix to the path itself, starting with "/" for absolute
  // paths. A doubled slash repeats a prefix, so a caller can meet the same directory twice.
  EXPECT_EQ(texts(NyPath("/a/b").tree()), (std::vector<std::string>{"/", "/a", "/a/b"}));
  EXPECT_EQ(texts(NyPath("a/b").tree()), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(texts(NyPath("a//b").tree()), (std::vector<std::string>{"a", "a", "a/b"}));
  EXPECT_EQ(texts(NyPath().tree()), (std::vector<std::string>{""}));
  EXPECT_EQ(texts(NyPath("/").tree()), (std::vector<std::string>{"/"}));
  EXPECT_EQ(texts(NyPath("/a//b").tree()), (std::vector<std::string>{"/", "/a", "/a", "/a/b"}));

  // Shared leading components are dropped, then each component left in the base costs one "..".
  // From "/a/x" to "/a/b/c", "/a" is shared, "x" becomes ".." and "b/c" follows. An absolute and a
  // relative path share nothing, and the root counts as a component: "/a" to "a/b" needs two "..".
  struct Rel
  {
    std::string path, base, want;
  } rel[] = {
    {"/a/b/c", "/a/x", "../b/c"}, {"/a", "/a/b/c", "../.."}, {"a/b", "/a", "../../a/b"}, {"/a/b", "/a/b", ""}, {"/a/b", "", "a/b"},
  };
  for (const Rel &c : rel)
  {
    EXPECT_EQ(NyPath::relative(c.path, c.base).str(), c.want) << c.path << " from " << c.base;
    NyPath p(c.path);
    EXPECT_EQ(p.relative(c.base).str(), c.want);
  }
}

TEST(NyPath, IsRootOfWorksOnSimplifiedPaths)
{
  // Both sides are simplified before comparing, so "/g/../etc" is tested as "/etc" and is not
  // under "/g". The match is by whole components: "/a" covers "/a" and "/a/b" but not "/ab". An
  // empty path on either side gives false in these cases.
  struct Case
  {
    std::string root, other;
    bool want;
  } cases[] = {
    {"/a", "/a/b", true},      {"/a", "/a", true},          {"/a", "/ab", false},       {"/", "/x/y", true},
    {"", "/a", false},         {"/a", "", false},           {"/a/b", "/a", false},      {"a", "a/b", true},
    {"/g", "/g/../etc", false}, {"/g", "/g/./x", true},      {"/g/x/..", "/g/y", true},  {"/g", "/g/x/../../etc/passwd", false},
    {"/g/sub", "/g/sub/../sub/f", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NyPath(c.root).isRootOf(NyPath(c.other)), c.want) << c.root << " of " << c.other;
}

// The passes over a game's files take a short way for paths that are already simple; near its edges the
// answers are those of the component-wise rules.
TEST(NyPath, ShortWayForSimplePathsGivesTheSameAnswers)
{
  // Names that merely start with dots, such as "..x" and "...", are ordinary components and must
  // not be taken for "..". A doubled slash at the start collapses, while the one inside "a//b"
  // stays.
  struct Simple
  {
    std::string in, want;
  } simple[] = {
    {"/g/a/b", "/g/a/b"}, {"//g/a", "/g/a"}, {"/", "/"}, {"/g/..x/.y", "/g/..x/.y"}, {"/g/.../a", "/g/.../a"}, {"/g/x/.", "/g/x"},
    {"/g/x/..", "/g"},    {"a//b", "a//b"},  {"./", ""},  {"..", ".."},
  };
  for (const Simple &c : simple)
  {
    NyPath p(c.in, NyPath::keepTilde);
    EXPECT_EQ(p.simplify().str(), c.want) << c.in;
  }
  // Here the path is not simplified first: "/g/../a" from "/g" gives "../a", and a "." deeper in
  // the remainder survives as "a/./b". One right after the base is dropped, as are doubled
  // slashes. "/ga/b" shares text with "/g" but no component, so it needs a "..".
  struct Rel
  {
    std::string path, base, want;
  } rel[] = {
    {"/g/a/b.bin", "/g", "a/b.bin"}, {"/g/a", "/g/", "a"},   {"/g//a", "/g", "a"},       {"/g/a//b", "/g", "a/b"},   {"/g/./a", "/g", "a"},
    {"/g/a/./b", "/g", "a/./b"},     {"/g/../a", "/g", "../a"}, {"/ga/b", "/g", "../ga/b"}, {"/g", "/g", ""},          {"/g/", "/g", ""},
    {"/x", "/", "x"},                {"/g/.a", "/g", ".a"},   {"/g/..a/b", "/g", "..a/b"}, {"g/a", "g", "a"},
  };
  for (const Rel &c : rel)
    EXPECT_EQ(NyPath::relative(NyPath(c.path, NyPath::keepTilde), NyPath(c.base, NyPath::keepTilde)).str(), c.want) << c.path << " from " << c.base;
  // "/g/a/.." simplifies to "/g", which counts as under itself, while "/g/.." becomes "/" and does
  // not. Absolute and relative paths never match, not even "/" with "x".
  struct Root
  {
    std::string root, other;
    bool want;
  } roots[] = {
    {"/g", "/g/a/b", true}, {"/g", "/ga", false}, {"//g", "/g/a", true}, {"/g", "//g/a", true}, {"/g/", "/g/a", true}, {"/g", "/g/a/..", true},
    {"/g", "/g/..", false}, {"/", "/", true},     {"/", "x", false},     {"a", "/a", false},    {"/g/a", "/g", false}, {"/g", "/g//a", true},
  };
  for (const Root &c : roots)
    EXPECT_EQ(NyPath(c.root, NyPath::keepTilde).isRootOf(NyPath(c.other, NyPath::keepTilde)), c.want) << c.root << " of " << c.other;
}

TEST(NyPath, Masks)
{
  // Both "*" and "?" match across slashes, and a leading dot needs no explicit match. fileMatch()
  // applies the mask to the last component only, and letter case counts.
  EXPECT_TRUE(NyPath("/d/x/y").match("/d/*"));
  EXPECT_FALSE(NyPath("/d/a.txt").fileMatch("*.TXT"));
  EXPECT_TRUE(NyPath("/d/a.txt").fileMatch("*.txt"));
  EXPECT_TRUE(NyPath("/d/.hidden").match("/d/*"));
  EXPECT_TRUE(NyPath("/d/a/b").match("/d?a/b"));
  EXPECT_TRUE(NyPath("f1").match("f[0-9]"));
  EXPECT_TRUE(NyPath("a/b").match("a\\b")); // a string mask is normalised: "\" becomes "/"
  // An empty mask matches only an empty path.
  EXPECT_FALSE(NyPath("x").match(NyPath()));
  EXPECT_TRUE(NyPath().match(NyPath()));
  EXPECT_TRUE(NyPath("name").fileMatch(std::string("n*e")));
  EXPECT_TRUE(NyPath("/d/a.txt").fileMatch(NyPath("a.*")));
}

// Python's posixpath agrees with these operations on a shared subset: paths of single slashes,
// no trailing slash, absolute for simplify and relative.
TEST(NyPath, AgreesWithPosixpath)
{
  if (access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/python3";
  // The fixed seed yields the same 300 paths on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  const char *names[] = {"a", "b", "cc", "d.txt", ".", "..", "e.tar.gz", "f"};
  std::vector<std::string> cases;
  for (int i = 0; i < 300; i++)
  {
    std::string s = (rng() % 2) ? "/" : "";
    int n = 1 + int(rng() % 5);
    for (int k = 0; k < n; k++)
    {
      // Slashes go between components only, which keeps doubled and trailing slashes out of the
      // input.
      if (k)
        s += "/";
      s += names[rng() % 8];
    }
    cases.push_back(s);
  }
  // mkdtemp() overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/nypathXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string in = std::string(dir) + "/in.txt", script = std::string(dir) + "/o.py", out = std::string(dir) + "/out.txt";
  {
    // The enclosing block closes both streams, and so flushes them, before Python opens the files.
    std::ofstream f(in);
    for (auto &c : cases)
      f << c << "\n";
    std::ofstream py(script);
    // Each output line holds the base name, directory, normalised path and path relative to
    // "/a/b". A "-" marks a field outside the shared subset. The relative field is computed only
    // for absolute paths with no dot left once ".txt" and ".tar.gz" are removed, which rules out
    // "." and ".." components.
    py << "import posixpath, sys\n"
          "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
          "    b = posixpath.basename(line); d = posixpath.dirname(line)\n"
          "    n = posixpath.normpath(line) if line.startswith('/') else '-'\n"
          "    r = posixpath.relpath(line, '/a/b') if line.startswith('/') and '.' not in line.replace('.txt','').replace('.tar.gz','') else '-'\n"
          "    print('%s|%s|%s|%s' % (b, d, n, r))\n";
  }
  ASSERT_EQ(system(("/usr/bin/python3 " + script + " " + in + " > " + out).c_str()), 0);
  std::ifstream res(out);
  std::string line;
  size_t idx = 0;
  while (std::getline(res, line))
  {
    // Stops before indexing past the end if the script printed more lines than there were inputs.
    ASSERT_LT(idx, cases.size());
    const std::string &c = cases[idx++];
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');)
      f.push_back(part);
    // Guarantees four fields, so the accesses below stay in range even for a short line.
    f.resize(4);
    NyPath p(c);
    if (p.str() != c)
      continue; // normalisation (a leading "./") is outside the shared subset
    EXPECT_EQ(p.file().str(), NyPath(f[0]).str()) << c;
    EXPECT_EQ(p.base().str(), f[1]) << c;
    if (f[2] != "-")
    {
      NyPath s(c);
      EXPECT_EQ(s.simplify().str(), f[2]) << c;
    }
    // Python answers "." when the path equals the base, where relative() gives empty text, so that
    // case is left out.
    if (f[3] != "-" && f[3] != ".")
    {
      EXPECT_EQ(NyPath::relative(p, "/a/b").str(), f[3]) << c;
    }
  }
  // Without this count, output that ended early would pass with the remaining cases unchecked.
  EXPECT_EQ(idx, cases.size());
  // rmdir() removes only an empty directory, so the files have to go first.
  std::remove(in.c_str());
  std::remove(script.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}
