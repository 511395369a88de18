/*
 * Checks the log writer by starting it in its various forms inside a fresh temporary folder,
 * sending lines through the public calls and comparing the files, console or in-memory sinks with
 * the expected text. The writer's settings are global to the process, so the fixture resets them
 * before a test and stops file logging after it. Output is buffered, which is why tests read the
 * main log through helpers that flush first. Failed checks are collected by a temporary handler
 * where a test provokes them or must prove there were none. The error that ends the process runs
 * in a child.
 */
#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

#include <vestaTest/textFiles.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <dirent.h>
#include <utility>
#include <vector>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

namespace
{
// The conditions of the checks that fail while it lives; the program goes on after each.
class FailedChecks
{
public:
  // Swaps the global handler and clears the shared list. The list is static because the handler is
  // a plain function pointer without an object, so two living instances would share it.
  FailedChecks() : prev(vgs_assertion_handler)
  {
    conds().clear();
    vgs_assertion_handler = record;
  }
  ~FailedChecks() { stop(); }
  // May be called early and again by the destructor: both put back the same saved handler. Tests
  // stop before their own comparisons so that later failures reach the usual handler.
  void stop() { vgs_assertion_handler = prev; }
  const std::vector<std::string> &list() const { return conds(); }

private:
  static std::vector<std::string> &conds()
  {
    static std::vector<std::string> c;
    return c;
  }
  static bool record(bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
  {
    conds().push_back(cond);
    return false;
  }
  vgs_assertion_handler_t prev;
};

// A missing file reads as "<missing>", so a test can tell it from a file that exists but is empty.
std::string read_file(const std::string &path)
{
  std::string s;
  return read_whole_file(path, s) ? s : "<missing>";
}
bool exists(const std::string &p)
{
  struct stat st;
  // lstat looks at the link itself, so a link counts as existing even if its target does not.
  return lstat(p.c_str(), &st) == 0;
}
// Splits at line breaks. Empty lines inside are kept, but a final line break adds no empty entry:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &s)
{
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1)
    out.push_back(s.substr(b, e - b));
  if (b < s.size())
    out.push_back(s.substr(b));
  return out;
}
// Skips names that start with a dot, and with them "." and "..". A folder that cannot be opened
// gives an empty list. The order is the file system's, so callers must not rely on it.
std::vector<std::string> list_dir(const std::string &d)
{
  std::vector<std::string> r;
  if (DIR *dir = opendir(d.c_str()))
  {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.')
        r.push_back(e->d_name);
    closedir(dir);
  }
  return r;
}

class LogTest : public testing::Test
{
protected:
  std::string dir, log;
  char old_cwd[4096] = "";
  void SetUp() override
  {
    init_main_thread_id();
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/vesta_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Starting without a file deletes "fatalerr" of the current folder: keep that inside the fixture.
    ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    log = dir + "/main.txt";
    debug_setup_tags(nullptr, nullptr, nullptr);
    debug_set_log_callback(nullptr);
    debug_override_log_timestamp_format(nullptr);
    crypt_debug_setup(nullptr, 0);
    set_debug_console_handle(-1);
    debug_allow_level_files(true);
    vgs_on_promoted_log_tag = nullptr;
  }
  void TearDown() override
  {
    // Runs while the temporary folder is still the current one, because starting without a file
    // deletes "fatalerr" there. It also lets go of the test's log before the folder is removed.
    start_classic_debug_system(nullptr);
    set_debug_console_handle(-1);
    debug_set_log_callback(nullptr);
    debug_setup_tags(nullptr, nullptr, nullptr);
    crypt_debug_setup(nullptr, 0);
    ASSERT_EQ(chdir(old_cwd), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The last argument, false, asks for a fresh file instead of appending to an old one.
  void start(bool ts = true) { start_classic_debug_system(log.c_str(), ts, false, 0, false); }
  std::string contents(const std::string &p)
  {
    // Without the flush, lines still in the stream's buffer would be missing from what is read.
    flush_debug_file();
    return read_file(p);
  }
  // Log lines after the build header.
  std::vector<std::string> body(const std::string &p)
  {
    // The header is two lines, the build stamp and an empty one. Both are dropped if the first
    // line is a stamp; other content is returned unchanged.
    std::vector<std::string> l = lines_of(contents(p));
    if (l.size() >= 2 && l[0].rfind("BUILD TIMESTAMP:   ", 0) == 0)
      l.erase(l.begin(), l.begin() + 2);
    return l;
  }
};
} // namespace

// The name is taken at start (a link planted before the first line cannot take its place); the
// header comes with the first message.
TEST_F(LogTest, FileIsTakenAtStartAndWrittenAtTheFirstMessage)
{
  start();
  EXPECT_TRUE(exists(log));
  EXPECT_EQ(read_file(log), "");
  debug("first");
  std::string s = contents(log);
  EXPECT_THAT(s, StartsWith(std::string("BUILD TIMESTAMP:   ") + vesta_exe_build_date + " " + vesta_exe_build_time + "\n\n"));
}

TEST_F(LogTest, LinePrefixPerLevelAndTag)
{
  start();
  // Tags fill four characters. A custom tag shorter than that is padded, so "AB" with two zero
  // bytes prints as "AB" and two spaces.
  struct Case
  {
    int level;
    const char *tag;
  } cases[] = {{LOGLEVEL_FATAL, "[F] "}, {LOGLEVEL_ERR, "[E] "}, {LOGLEVEL_WARN, "[W] "}, {LOGLEVEL_DEBUG, "[D] "},
    {LOGLEVEL_REMARK, "[R] "}, {vesta_log_tag("SDRL"), "SDRL"}, {vesta_log_tag("AB\0\0"), "AB  "}};
  for (const Case &c : cases)
    logmessage(c.level, "msg %d", c.level);
  std::vector<std::string> l = body(log);
  ASSERT_EQ(l.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < l.size(); i++)
  {
    std::string expect_tail = std::string(cases[i].tag) + " msg " + std::to_string(cases[i].level);
    EXPECT_THAT(l[i], MatchesRegex("^ *[0-9]+\\.[0-9][0-9] .*")) << l[i];
    // The time takes seven characters with its trailing space, as in "  0.01 ", so the tag starts
    // at index 7. This holds while the seconds have at most three digits.
    EXPECT_EQ(l[i].substr(7), expect_tail) << l[i];
  }
}

TEST_F(LogTest, NoTimeStamps)
{
  start(false);
  debug("plain");
  logerr("bad %s", "thing");
  logwarn("w");
  // With times off a debug line loses its tag as well, while errors and warnings keep theirs.
  EXPECT_THAT(body(log), testing::ElementsAre("plain", "[E]  bad thing", "[W]  w"));
}

TEST_F(LogTest, ContinuedLineKeepsTagButNoTime)
{
  start();
  // The calls ending in an underscore leave the line open. A message of the same level joins it
  // without a new tag; the error joining the second line brings its tag but no time.
  cdebug_("part %d;", 1);
  debug("more");
  debug_("a");
  logerr("b");
  debug("last");
  std::vector<std::string> l = body(log);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(7), "[D]  part 1;more");
  EXPECT_EQ(l[1].substr(7), "[D]  a[E]  b");
  EXPECT_EQ(l[2].substr(7), "[D]  last");
}

TEST_F(LogTest, SourcePositionAndCheckpoint)
{
  start(false);
  // The position serves one message and is then spent, so the second error prints without it.
  // Leading dots and slashes are cut from the path, here and in the checkpoint line.
  __log_set_ctx("./.\\src/file.cpp", 12, LOGLEVEL_ERR, true);
  logerr("with ctx");
  logerr("without");
  __debug_cp("../dir/x.cpp", 7);
  EXPECT_THAT(body(log), testing::ElementsAre("[E]  . src/file.cpp,12: with ctx", "[E]  without", "cp: dir/x.cpp,7"));
}

TEST_F(LogTest, ThreadNumbersAndHeaders)
{
  start();
  debug("main");
  std::thread t([] {
    debug_set_thread_name("worker");
    debug("one");
    logwarn("two");
  });
  t.join();
  std::thread t2([] { debug("anon"); });
  t2.join();
  std::vector<std::string> l = body(log);
  // The main thread's line, then a header and two lines for the named thread, then a header and
  // one line for the unnamed one, whose name prints as "(null)".
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].substr(7), "[D]  main");
  EXPECT_THAT(l[1], MatchesRegex("^---\\$[0-9A-F]{2} worker ---$"));
  // Two hex digits follow the four characters "---$". The number is read from the output and not
  // fixed, because threads of earlier tests may have used up some; the next new thread must get
  // the number after it.
  std::string no = l[1].substr(4, 2);
  EXPECT_EQ(l[2].substr(7), "[D]  $" + no + " one");
  EXPECT_EQ(l[3].substr(7), "[W]  $" + no + " two");
  EXPECT_THAT(l[4], MatchesRegex("^---\\$[0-9A-F]{2} \\(null\\) ---$"));
  EXPECT_EQ(std::stoi(l[4].substr(4, 2), nullptr, 16), std::stoi(no, nullptr, 16) + 1);

  debug_enable_thread_ids(false);
  std::thread t3([] { debug("quiet"); });
  t3.join();
  EXPECT_EQ(body(log).back().substr(7), "[D]  quiet");
}

// What the callback answers: 1 lets the line through, 0 drops it. It is a plain function, so its
// answer and its record live in file statics.
static int cb_result = 1;
static std::vector<std::string> cb_seen;
static int test_callback(int tag, const char *fmt, const void *, int, const char *, int)
{
  cb_seen.push_back(std::to_string(tag) + ":" + fmt);
  return cb_result;
}
static std::vector<int> promoted_seen;

TEST_F(LogTest, TagFiltersCallbackAndPromotion)
{
  start(false);
  const int allowed[] = {LOGLEVEL_ERR};
  GenSlice<const int> a(allowed, 1);
  // Just errors are allowed from here on, so "w1" and "d1" do not reach the file.
  debug_setup_tags(&a, nullptr, nullptr);
  logerr("e1");
  logwarn("w1");
  debug("d1");

  cb_seen.clear();
  cb_result = 1;
  debug_set_log_callback(test_callback);
  // Gets through although debug is not on the allowed list: while a callback is set, its answer
  // decides. In the same way "e2" is dropped although errors are allowed.
  debug("d2 passes");
  logmessage(-1, "never");
  cb_result = 0;
  logerr("e2 dropped");
  EXPECT_EQ(cb_seen.size(), 2u); // level -1 never reaches the callback
  debug_set_log_callback(nullptr);

  const int ignored[] = {LOGLEVEL_DEBUG};
  const int promoted[] = {LOGLEVEL_WARN};
  GenSlice<const int> ig(ignored, 1), pr(promoted, 1);
  // An ignored level is dropped. A promoted one calls the hook and is still written, so "w3"
  // appears both in promoted_seen and in the file.
  debug_setup_tags(nullptr, &ig, &pr);
  promoted_seen.clear();
  vgs_on_promoted_log_tag = [](int tag, const char *, const void *, int) { promoted_seen.push_back(tag); };
  debug("d3");
  logwarn("w3");
  logerr("e3");
  EXPECT_THAT(promoted_seen, testing::ElementsAre(LOGLEVEL_WARN));
  EXPECT_THAT(body(log), testing::ElementsAre("[E]  e1", "d2 passes", "[W]  w3", "[E]  e3"));
}

TEST_F(LogTest, TagListsKeepEntriesBeyondANewShorterList)
{
  const int two[] = {5, 6};
  const int one[] = {7};
  GenSlice<const int> s2(two, 2), s1(one, 1);
  debug_setup_tags(&s2, nullptr, nullptr);
  // The new list overwrites from the start of the table and leaves the rest: {5, 6} followed by
  // {7} gives 7, 6 and then the end mark -1. An empty list puts the end mark first.
  debug_setup_tags(&s1, nullptr, nullptr);
  EXPECT_EQ(debug_internal::allowed_tags[0], 7);
  EXPECT_EQ(debug_internal::allowed_tags[1], 6);
  EXPECT_EQ(debug_internal::allowed_tags[2], -1);
  GenSlice<const int> empty;
  debug_setup_tags(&empty, nullptr, nullptr);
  EXPECT_EQ(debug_internal::allowed_tags[0], -1);
}

TEST_F(LogTest, DatedFileInFolderAndFatalCopy)
{
  std::string folder = dir + "/logs/";
  start_classic_debug_system(folder.c_str(), true, false, 0, false);
  // With a folder path, the folder is created at start but the dated file is not there yet, unlike
  // a full file name, which is taken at once.
  EXPECT_TRUE(list_dir(dir + "/logs").empty());
  std::string fname = get_log_filename();
  EXPECT_THAT(fname, MatchesRegex("^" + dir + "/logs/[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}__" +
                                  std::to_string(getpid()) + "\\.txt$"));
  EXPECT_EQ(std::string(get_log_directory()), dir + "/logs/");
  EXPECT_EQ(std::string(debug_internal::fatalerrFilepath), fname + ".fatal");

  debug("hello");
  logmessage(LOGLEVEL_FATAL, "boom %d", 1);
  logerr("not fatal");
  std::vector<std::string> files = list_dir(dir + "/logs");
  EXPECT_EQ(files.size(), 2u);
  EXPECT_THAT(body(fname), testing::ElementsAre(HasSubstr("[D]  hello"), HasSubstr("[F]  boom 1"), HasSubstr("[E]  not fatal")));
  std::vector<std::string> fatal = lines_of(read_file(fname + ".fatal"));
  // The fatal copy holds the fatal line alone, without a build header or the other levels.
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].substr(7), "[F]  boom 1");
  struct stat st;
  ASSERT_EQ(stat((fname + ".fatal").c_str(), &st), 0);
  // The fatal copy is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LogDirectoryIsTheNormalisedFolderOfTheMainPath)
{
  struct Case
  {
    // Relative names are resolved against the current folder, which the fixture has set to dir.
    // Dot parts are folded away: "a/../b/./y.txt" gives "/b/".
    const char *name, *folder;
  } cases[] = {{"./logs/x.txt", "/logs/"}, {"a/../b/./y.txt", "/b/"}, {"z.txt", "/"}};
  for (const Case &c : cases)
  {
    start_classic_debug_system(c.name, false, false, 0, false);
    EXPECT_EQ(std::string(get_log_directory()), dir + c.folder) << c.name;
  }
  start_classic_debug_system("*", false, false, 0, false);
  EXPECT_STREQ(get_log_directory(), "");
}

TEST_F(LogTest, FatalCopyDoesNotFollowAPlantedLink)
{
  start_classic_debug_system("rel.txt", false, false, 0, false);
  EXPECT_EQ(std::string(get_log_filename()), dir + "/rel.txt");
  // For a bare file name the fatal copy is "fatalerr" in the same folder, not the log's name with
  // ".fatal" added.
  EXPECT_EQ(std::string(debug_internal::fatalerrFilepath), dir + "/fatalerr");
  std::string victim = dir + "/victim";
  FILE *fp = fopen(victim.c_str(), "w");
  fputs("keep", fp);
  fclose(fp);
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/fatalerr").c_str()), 0);
  logmessage(LOGLEVEL_FATAL, "planted");
  EXPECT_EQ(read_file(victim), "keep");
  // Refusing the link costs just the copy: the fatal line still reaches the main log.
  EXPECT_THAT(body(dir + "/rel.txt"), testing::ElementsAre("[F]  planted"));
}

TEST_F(LogTest, LongMessages)
{
  start(false);
  std::string big(20000, 'a');
  debug("%s", big.c_str());
  std::string huge(2000000, 'b');
  debug("%s", huge.c_str());
  cdebug("%s", big.c_str());
  std::vector<std::string> l = body(log);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], big);
  // The 2,000,000 characters are cut to the first 1,048,583, while 20,000 pass whole. The third
  // message shows that logging goes on normally after a cut.
  EXPECT_EQ(l[1].size(), 1048583u);
  EXPECT_EQ(l[1], huge.substr(0, 1048583));
  EXPECT_EQ(l[2], big);
}

TEST_F(LogTest, SizeCapStopsFileButNotFatalCopy)
{
  unsigned char zero_key[128] = {};
  start(false);
  // The second argument limits the main log to about 200 bytes. The line that crosses the limit
  // may still be written, and with lines of 19 bytes the file stays below 260.
  crypt_debug_setup(zero_key, 200);
  for (int i = 0; i < 50; i++)
    debug("line %02d 0123456789", i);
  std::string s = contents(log);
  EXPECT_LT(s.size(), 260u);
  EXPECT_GE(s.size(), 200u);
  // The main file is already past its limit, yet the 30 fatal lines must all be in the copy.
  for (int i = 0; i < 30; i++)
    logmessage(LOGLEVEL_FATAL, "fatal line %02d", i);
  EXPECT_EQ(lines_of(read_file(std::string(debug_internal::fatalerrFilepath))).size(), 30u);
}

TEST_F(LogTest, TailOfPlainLog)
{
  start(false);
  for (int i = 0; i < 100; i++)
    debug("tail line %03d", i);
  std::string s = contents(log);
  char buf[1000];
  // The tail comes in whole blocks of 128 bytes: 1000 bytes hold seven of them, 896. A buffer of
  // 100 holds none, so the result is 0.
  EXPECT_EQ(tail_debug_file(buf, sizeof(buf)), 896);
  EXPECT_EQ(std::string(buf, 896), s.substr(s.size() - 896));
  EXPECT_EQ(get_nearest_crypted_len(100, debug_internal::FILE_IDX_DEBUG), 0);
  EXPECT_EQ(tail_debug_file(buf, 100), 0);
}

TEST_F(LogTest, EncipheredLogAndTail)
{
  // The "#" at the end of the path selects the enciphered form, which shows in the ".clog" ending.
  std::string folder = dir + "/#";
  start_classic_debug_system(folder.c_str(), false, false, 0, false);
  std::string fname = get_log_filename();
  EXPECT_THAT(fname, testing::EndsWith(".clog"));
  for (int i = 0; i < 40; i++)
    debug("secret %03d", i);
  std::string raw = contents(fname);
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(raw.find("BUILD TIMESTAMP"), std::string::npos);
  char buf[300];
  int n = tail_debug_file(buf, sizeof(buf));
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 300);
  EXPECT_EQ(std::string(buf + n - 11, 11), "secret 039\n");
  // The tail must start on a block boundary of the file. With 500 bytes in the file and a buffer
  // of 300, the start would be 256 and the length 244.
  EXPECT_EQ(((int)raw.size() - n) % 128, 0);
}

TEST_F(LogTest, CloseAndReopenAppends)
{
  start(false);
  debug("before");
  close_debug_files();
  // The message after a close reopens the file for appending and puts a separator before itself;
  // the build header is not repeated.
  debug("after");
  std::string s = contents(log);
  EXPECT_EQ(s, std::string("BUILD TIMESTAMP:   ") + vesta_exe_build_date + " " + vesta_exe_build_time +
                 "\n\nbefore\n\n-------\n\nafter\n");
}

TEST_F(LogTest, AppendModeKeepsEarlierContent)
{
  FILE *fp = fopen(log.c_str(), "w");
  fputs("old\n", fp);
  fclose(fp);
  // Unlike a reopening after a close, a start in append mode writes the separator and then a new
  // build header, which is why the stamp is expected at index 4.
  start_classic_debug_system(log.c_str(), false, false, 0, true);
  debug("new");
  std::vector<std::string> l = lines_of(contents(log));
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "old");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "-------");
  EXPECT_THAT(l[4], StartsWith("BUILD TIMESTAMP:"));
  EXPECT_EQ(l.back(), "new");

  start_classic_debug_system(log.c_str(), false, false, 0, false);
  EXPECT_EQ(read_file(log), "") << "a fresh start replaces the old log";
}

TEST_F(LogTest, ConsoleCopyAndConsoleOnly)
{
  char *mem = nullptr;
  size_t len = 0;
  // mem and len are brought up to date by a flush or close of this stream, so each comparison is
  // preceded by fflush.
  FILE *con = open_memstream(&mem, &len);
  set_debug_console_handle((intptr_t)con);
  start_classic_debug_system(nullptr);
  debug("bare");
  logerr("err %d", 1);
  logmessage(LOGLEVEL_REMARK, "rem");
  logmessage(vesta_log_tag("SDRL"), "tagged");
  fflush(con);
  // Without a log file the console gets a short form: one space after the tag, and no prefix for
  // debug lines or custom tags. With a file it gets the file's text, header included.
  EXPECT_EQ(std::string(mem, len), "bare\n[E] err 1\n[R] rem\ntagged\n");

  start(false);
  logwarn("to file");
  fflush(con);
  std::string all(mem, len);
  EXPECT_THAT(all, HasSubstr("BUILD TIMESTAMP:"));
  EXPECT_THAT(all, testing::EndsWith("[W]  to file\n"));
  out_debug_str_fmt("x=%d\n", 5);
  fflush(con);
  EXPECT_THAT(std::string(mem, len), testing::EndsWith("x=5\n"));
  // The writer has to let go of the stream before it is closed, and the buffer can be freed only
  // after the close.
  set_debug_console_handle(-1);
  fclose(con);
  free(mem);
}

// A negative t marks a message that continues an open line. The result is the number of characters
// written, and the writer adds a space after them.
static int fixed_ts(char *buf, int size, int t) { return snprintf(buf, size, "<%d>", t < 0 ? -1 : 0); }

TEST_F(LogTest, TimeStampForms)
{
  start(true);
  debug_override_log_timestamp_format(fixed_ts);
  debug("a");
  debug_("b");
  debug("c");
  debug_override_log_timestamp_format(nullptr);
  // The second argument selects the clock time and the third the digits after the second; with 0
  // the point goes too. Turning the second off brings back the plain count of seconds.
  debug_enable_timestamps(true, true, 2);
  debug("wall");
  debug_enable_timestamps(true, true, 0);
  debug("wall0");
  debug_enable_timestamps(true, false, 0);
  debug("mono");
  std::vector<std::string> l = body(log);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "<0> [D]  a");
  EXPECT_EQ(l[1], "<0> [D]  b<-1> [D]  c");
  EXPECT_THAT(l[2], MatchesRegex("^[ 12][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{2} \\[D\\]  wall$"));
  EXPECT_THAT(l[3], MatchesRegex("^[ 12][0-9]:[0-5][0-9]:[0-5][0-9] \\[D\\]  wall0$"));
  EXPECT_THAT(l[4], MatchesRegex("^ *[0-9]+\\.[0-9]{2} \\[D\\]  mono$"));
}

TEST_F(LogTest, LevelFilesOfTheFolderForm)
{
  std::string prefix = dir + "/dbg";
  start_debug_system("/some/where/prog", prefix.c_str(), false);
  // The folder is the prefix plus the last part of the program path. With true as the last
  // argument of the start call, the name gets a date and time as well.
  std::string folder = prefix + "/prog";
  EXPECT_EQ(std::string(get_log_filename()), folder + "/debug");
  EXPECT_EQ(std::string(get_log_directory()), folder + "/");
  debug("d");
  logerr("e");
  logwarn("w");
  logmessage(LOGLEVEL_FATAL, "f");
  // "last_debug" lies beside the program's folder and holds the path of the newest main log.
  EXPECT_EQ(read_file(prefix + "/last_debug"), folder + "/debug");
  EXPECT_EQ(body(folder + "/debug").size(), 4u);
  EXPECT_THAT(body(folder + "/logerr"), testing::ElementsAre(HasSubstr("[E]  e")));
  EXPECT_THAT(body(folder + "/logwarn"), testing::ElementsAre(HasSubstr("[W]  w")));
  EXPECT_THAT(lines_of(read_file(folder + "/fatalerr")), testing::ElementsAre(HasSubstr("[F]  f")));

  debug_allow_level_files(false);
  logerr("e2");
  // The file still has one line: with level files off, the second error is not added to it.
  EXPECT_EQ(body(folder + "/logerr").size(), 1u);
}

TEST_F(LogTest, DatedFolderBelowTheCurrentFolder)
{
  start_debug_system("/bin/prog", "pre_", true);
  std::string folder_re = dir + "/pre_prog-[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}";
  EXPECT_THAT(std::string(get_log_filename()), MatchesRegex("^" + folder_re + "/debug$"));
  EXPECT_THAT(std::string(debug_internal::dbgCrashDumpPath), MatchesRegex("^" + folder_re + "/crashDump$"));
  EXPECT_EQ(std::string(debug_internal::lastDbgPath), dir + "/pre_last_debug");
  debug("x");
  EXPECT_EQ(read_file(dir + "/pre_last_debug"), std::string(get_log_filename()));
}

TEST_F(LogTest, OverlongFolderIsAnAssertionNotAnOverrun)
{
  FailedChecks checks;
  const std::vector<std::string> &conds = checks.list();
  std::string prefix = "/" + std::string(debug_internal::LOG_PATH_SIZE + 100, 'p');
  start_debug_system("prog", prefix.c_str(), true);
  checks.stop();
  EXPECT_FALSE(conds.empty());
  // The name must stay shorter than the buffer even though the failed check let the program go on.
  EXPECT_LT(strlen(get_log_filename()), (size_t)debug_internal::LOG_PATH_SIZE);
}

// A program in a deep folder (Linux allows 4,095 characters) keeps its log there, with no failed check.
TEST_F(LogTest, ALogInADeepFolderKeepsItsWholePath)
{
  FailedChecks checks;
  const std::vector<std::string> &conds = checks.list();
  std::string deep = dir;
  for (int i = 0; i < 4; i++)
  {
    // Folders are made one by one, since mkdir needs the parent to exist. Names of 200 characters
    // stay below the usual limit of 255 for a single name, and four of them bring the path past
    // 800.
    deep += "/" + std::string(200, char('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string name = deep + "/.halden_launcher_logs/2026_01_02_03_04_05_77.txt";
  ASSERT_GT(name.size(), 800u);
  // The last folder of the name has not been made by the test, so the writer has to create it.
  start_classic_debug_system(name.c_str(), false);
  debug("deep line");
  checks.stop();
  // conds[0] is evaluated only when the expectation fails, that is, when the list has an entry.
  EXPECT_TRUE(conds.empty()) << conds[0];
  EXPECT_EQ(std::string(get_log_filename()), name);
  EXPECT_EQ(std::string(debug_internal::fatalerrFilepath), name + ".fatal");
  EXPECT_EQ(body(name), std::vector<std::string>{"deep line"});
  start_classic_debug_system(nullptr);
}

TEST_F(LogTest, ZeroByteInALineFailsTheCheck)
{
  FailedChecks checks;
  const std::vector<std::string> &conds = checks.list();
  start(false);
  // The zero lands between "a" and "b", so strlen stops there and falls short of the formatted
  // length. The line after it must be written as usual.
  debug("a%cb", 0);
  debug("clean");
  checks.stop();
  ASSERT_EQ(conds.size(), 1u);
  EXPECT_EQ(conds[0], "strlen(final_sbuf) == sz");
  EXPECT_THAT(contents(log), testing::EndsWith("\nclean\n"));
}

TEST_F(LogTest, OtherThreadWithoutTimeStampsGetsHeaderButNoNumberInPrefix)
{
  start(false);
  std::thread t([] {
    debug_set_thread_name("nots");
    logwarn("w");
    debug("d");
  });
  t.join();
  std::vector<std::string> l = body(log);
  ASSERT_EQ(l.size(), 3u);
  // The header comes once, before the thread's first line. The number that stands in the prefix
  // when times are on is left out here.
  EXPECT_THAT(l[0], MatchesRegex("^---\\$[0-9A-F]{2} nots ---$"));
  EXPECT_EQ(l[1], "[W]  w");
  EXPECT_EQ(l[2], "d");
}

TEST_F(LogTest, CrashDumpName)
{
  start(false);
  debug_internal::setupCrashDumpFileName();
  std::string name = debug_internal::dbgCrashDumpPath;
  // The name is the main log's path with the time of day and ".dmp" added, and setting it up logs
  // a line at fatal level.
  EXPECT_THAT(name, MatchesRegex("^" + log + "-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.dmp$"));
  EXPECT_THAT(body(log), testing::ElementsAre("[F]  setupCrashDumpFileName dbgCrashDumpPath = '" + name + "'"));
}

TEST_F(LogTest, ManyThreadsWriteWholeLines)
{
  start(false);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; i++)
        logmessage(LOGLEVEL_WARN, "thread %d line %d end", t, i);
    });
  for (auto &t : ts)
    t.join();
  int n = 0;
  // Thread headers are skipped. Pieces of two messages mixed in one line would fail the pattern,
  // and a lost line would bring the count below 4 * 200.
  for (const std::string &l : body(log))
    if (l.rfind("---$", 0) != 0)
    {
      EXPECT_THAT(l, MatchesRegex("^\\[W\\]  thread [0-3] line [0-9]+ end$"));
      n++;
    }
  EXPECT_EQ(n, 800);
}

TEST_F(LogTest, FatalErrorReachesLogAndFatalCopy)
{
  std::string folder = dir + "/";
  // The block runs in a child process, so the parent does not know the dated file name and finds
  // the files by listing the folder.
  EXPECT_EXIT(
    {
      start_classic_debug_system(folder.c_str(), true, false, 0, false);
      debug("about to fail");
      VES_FATAL("disk %s is gone", "D");
    },
    testing::ExitedWithCode(1), "");
  std::vector<std::string> files = list_dir(dir);
  std::string main_log, fatal;
  // The condition picks which of the two strings is assigned: names ending in the six characters
  // ".fatal" go to fatal, the others to main_log.
  for (const std::string &f : files)
    (f.size() > 6 && f.substr(f.size() - 6) == ".fatal" ? fatal : main_log) = dir + "/" + f;
  ASSERT_FALSE(fatal.empty());
  EXPECT_THAT(read_file(main_log), HasSubstr("[F]  FATAL ERROR:\n"));
  EXPECT_THAT(read_file(main_log), HasSubstr("disk D is gone"));
  EXPECT_THAT(read_file(fatal), HasSubstr("disk D is gone"));
}

// The asynchronous writer plugs in through this backend; C streams serve until it is installed.
namespace
{
struct MemSink
{
  std::string path, data;
  int flushes = 0;
  bool closed = false;
  int lost = 0;           // writes the sink says it dropped, told once
  bool failClose = false; // the sink's close fails
};
std::vector<MemSink *> sinks;
// The entries are, in order, open, write, flush, close and the count of lost writes. Each open
// adds a new sink, which stays in the list after its close so that a test can still inspect it.
// The last entry returns the count and sets it to 0, so a loss is told once.
const LogWriteStreamBackend mem_backend = {
  [](const char *path, int) -> void * {
    sinks.push_back(new MemSink{path, "", 0, false, 0, false});
    return sinks.back();
  },
  [](void *o, const void *d, int n) { ((MemSink *)o)->data.append((const char *)d, n); },
  [](void *o) { ((MemSink *)o)->flushes++; },
  [](void *o) {
    ((MemSink *)o)->closed = true;
    return !((MemSink *)o)->failClose;
  },
  [](void *o) { return std::exchange(((MemSink *)o)->lost, 0); },
};

// Back to C streams, the sinks of the test gone.
void drop_mem_backend()
{
  // The files are closed first, while the backend and its sinks still exist; otherwise the writer
  // would keep a pointer to a deleted sink.
  close_debug_files();
  vgs_log_write_stream_backend = nullptr;
  for (MemSink *s : sinks)
    delete s;
  sinks.clear();
}
} // namespace

TEST_F(LogTest, WriterBackendSeam)
{
  vgs_log_write_stream_backend = &mem_backend;
  start(false);
  debug("via backend");
  flush_debug_file();
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0]->path, log);
  EXPECT_THAT(sinks[0]->data, testing::EndsWith("\n\nvia backend\n"));
  EXPECT_GE(sinks[0]->flushes, 1);
  EXPECT_EQ(read_file(log), ""); // only the name taken at start is on the disk
  close_debug_files();
  EXPECT_TRUE(sinks[0]->closed);
  // Reopening for appending uses a C stream, so that the earlier content is kept.
  debug("appended");
  EXPECT_EQ(sinks.size(), 1u);
  // The file on disk has no build header: that went to the sink, so the separator comes first.
  EXPECT_EQ(contents(log), "\n-------\n\nappended\n");
  drop_mem_backend();
}

// Lines a full disk took from the file are told of once, in the log itself, when the file takes lines again; the
// note's own write never reports a loss from inside itself.
TEST_F(LogTest, LostLinesAreToldOnceTheFileTakesLinesAgain)
{
  vgs_log_write_stream_backend = &mem_backend;
  start(false);
  debug("before");
  // The first message opened the sink, so it can be changed from here on.
  ASSERT_EQ(sinks.size(), 1u);
  sinks[0]->lost = 7;
  debug("room again");
  debug("and on");
  // The note follows the line that got through, and "and on" brings no second note because the
  // count was cleared when it was read.
  EXPECT_THAT(sinks[0]->data, testing::EndsWith("\nbefore\nroom again\n"
                                                "[W]  7 lines of the log file were lost: its disk was full or failed\n"
                                                "and on\n"));
  drop_mem_backend();
}

// A close that fails at exit (NFS, FUSE) is said on stderr and, once the file opens again for appending, in the
// log; never a failed check.
TEST_F(LogTest, FailedCloseIsNotedNotAFailedCheck)
{
  FailedChecks checks;
  const std::vector<std::string> &conds = checks.list();
  vgs_log_write_stream_backend = &mem_backend;
  start(false);
  debug("last line");
  ASSERT_EQ(sinks.size(), 1u);
  sinks[0]->failClose = true;
  testing::internal::CaptureStderr();
  close_debug_files();
  std::string err = testing::internal::GetCapturedStderr();
  checks.stop();
  EXPECT_TRUE(conds.empty());
  EXPECT_TRUE(sinks[0]->closed);
  EXPECT_EQ(err, "[E] log file '" + log + "' could not be closed: its last lines may be missing\n");
  // No message is sent after the close, so the separator and the note come from the writer itself.
  // They are in the real file, since reopening uses a C stream and not the failing sink.
  EXPECT_EQ(contents(log), "\n-------\n\n[E]  the log file could not be closed: its last lines may be missing\n");
  drop_mem_backend();
}

TEST_F(LogTest, NearestCryptedLenChecksItsArgument)
{
  FailedChecks checks;
  const std::vector<std::string> &conds = checks.list();
  EXPECT_EQ(get_nearest_crypted_len(0, debug_internal::FILE_IDX_DEBUG), 0);
  checks.stop();
  ASSERT_EQ(conds.size(), 1u);
  EXPECT_EQ(conds[0], "max_len > 0");
  // Rounds down to a multiple of 128: 1000 is 7 * 128 + 104, which gives 896, and 128 stays as it
  // is.
  EXPECT_EQ(get_nearest_crypted_len(1000, debug_internal::FILE_IDX_DEBUG), 896);
  EXPECT_EQ(get_nearest_crypted_len(128, debug_internal::FILE_IDX_DEBUG), 128);
}

// A victim file that a link planted at a log path points to: its bytes must never change.
class PlantedLinkLogTest : public LogTest
{
protected:
  std::string victim;
  char *mem = nullptr;
  size_t len = 0;
  FILE *con = nullptr;
  void SetUp() override
  {
    // The base class goes first because it creates dir, and it resets the console handle that is
    // set further down.
    LogTest::SetUp();
    victim = dir + "/victim";
    FILE *fp = fopen(victim.c_str(), "w");
    fputs("precious", fp);
    fclose(fp);
    con = open_memstream(&mem, &len);
    set_debug_console_handle((intptr_t)con);
  }
  void TearDown() override
  {
    // The console is detached before its stream is closed, since the base class still uses the log
    // writer while it cleans up.
    set_debug_console_handle(-1);
    fclose(con);
    free(mem);
    LogTest::TearDown();
  }
  void plant(const std::string &at)
  {
    // symlink fails if the name is taken, so whatever is there is removed first. It does not
    // matter if there was nothing to remove.
    unlink(at.c_str());
    ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
  }
  std::string console()
  {
    // Without the flush, mem and len may not cover the latest text.
    fflush(con);
    return std::string(mem, len);
  }
};

TEST_F(PlantedLinkLogTest, ClassicLogPlantedBeforeTheFirstLine)
{
  start();
  plant(log); // needs write access to the folder: the name was already taken at start
  debug("secret");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_THAT(console(), HasSubstr("log file '" + log + "' is a symbolic link: not followed"));
}

TEST_F(PlantedLinkLogTest, AppendModeRefusesALink)
{
  plant(log);
  // Here the link is in place before the start. Append mode would otherwise add to an existing
  // file, so it has to refuse the link as well.
  start_classic_debug_system(log.c_str(), false, false, 0, true);
  debug("secret");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_THAT(console(), HasSubstr("is a symbolic link"));
}

TEST_F(PlantedLinkLogTest, LevelFilesAndLastDebugRefuseLinks)
{
  std::string prefix = dir + "/dbg";
  start_debug_system("/some/where/prog", prefix.c_str(), false);
  std::string folder = prefix + "/prog";
  // The folder has to exist before a link can be planted in it; -p makes this succeed even if the
  // start has already created it.
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  plant(prefix + "/last_debug");
  plant(folder + "/logerr");
  debug("d");
  logerr("e");
  EXPECT_EQ(read_file(victim), "precious");
  // The refused level file does not cost the message, which is still in the main log.
  EXPECT_THAT(body(folder + "/debug"), testing::Contains(HasSubstr("e")));
  std::string c = console();
  EXPECT_THAT(c, HasSubstr("'" + prefix + "/last_debug' is a symbolic link"));
  EXPECT_THAT(c, HasSubstr("'" + folder + "/logerr' is a symbolic link"));
}
