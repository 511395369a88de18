#include <gtest/gtest.h>

#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyLocks.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "nydTestFolders.h"
#include "tests/nyTestSupport.h"

namespace
{
int64_t sizeOf(const std::string &p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}
std::string sha1sum(const std::string &file)
{
  std::string out = runCommand("sha1sum '" + file + "'");
  return out.substr(0, 40);
}
} // namespace

TEST(NydUtils, SideFilePaths)
{
  struct Case
  {
    const char *nyp, *resume, *update, *old;
  };
  const Case cases[] = {
    {"/games/sv/game.nyp", "/games/sv/game.nyp.resume", "/games/sv/game.nyp.update", "/games/sv/game_old.nyp"},
    {"/games/sv/game", "/games/sv/game.resume", "/games/sv/game.update", "/games/sv/game_old.nyp"},
    {"rel/a.nyp", "rel/a.nyp.resume", "rel/a.nyp.update", "rel/a_old.nyp"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.nyp);
    EXPECT_EQ(nyd_get_resume_file_path(NyPath(c.nyp)).str(), c.resume);
    EXPECT_EQ(nyd_get_update_file_path(NyPath(c.nyp)).str(), c.update);
    EXPECT_EQ(nyd_get_old_nyp_path(NyPath(c.nyp)).str(), c.old);
  }
}

TEST(NydUtils, UpdateListIsExactBencode)
{
  TempDir tmp;
  NyPath nyp(tmp.path("game.nyp"));
  ASSERT_TRUE(nyd_save_file_list(nyp, NydStrings({"a", "bc/d"})));
  EXPECT_EQ(tmp.read("game.nyp.update"), "l1:a4:bc/de");

  // The same list as a reference bencoder writes it, with names that are not plain ASCII.
  const std::vector<std::string> names = {"data/\xc3\xa9t\xc3\xa9.bin", "x y/z", "pack s/01.rofs.bin"};
  ASSERT_TRUE(nyd_save_file_list(nyp, NydStrings(names)));
  int st = 0;
  std::string ref = runPython(tmp,
    "import libtorrent as lt, sys\n"
    "sys.stdout.buffer.write(lt.bencode([b'data/\\xc3\\xa9t\\xc3\\xa9.bin', b'x y/z', b'pack s/01.rofs.bin']))\n",
    &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(tmp.read("game.nyp.update"), ref);

  std::unique_ptr<NydStrings, void (*)(NydStrings *)> back(nyd_load_file_list(nyp), [](NydStrings *s) { s->free(); });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->strings, names);
}

TEST(NydUtils, EmptyUpdateListWritesNothing)
{
  TempDir tmp;
  NyPath nyp(tmp.path("game.nyp"));
  EXPECT_TRUE(nyd_save_file_list(nyp, NydStrings()));
  EXPECT_FALSE(NyFs::fileExists(nyp.str() + ".update"));
  tmp.write("game.nyp.update", "l1:ae");
  EXPECT_TRUE(nyd_save_file_list(nyp, NydStrings()));
  EXPECT_EQ(tmp.read("game.nyp.update"), "l1:ae");
}

TEST(NydUtils, LoadAndRemoveUpdateList)
{
  TempDir tmp;
  NyPath nyp(tmp.path("game.nyp"));
  EXPECT_EQ(nyd_load_file_list(nyp), nullptr); // missing
  EXPECT_TRUE(nyd_remove_file_list(nyp));      // nothing to remove

  tmp.write("game.nyp.update", "l1:a4:bc/d"); // truncated
  EXPECT_EQ(nyd_load_file_list(nyp), nullptr);

  tmp.write("game.nyp.update", "l1:ai42ee"); // a non-string element gives its text
  NydStrings *list = nyd_load_file_list(nyp);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->strings, (std::vector<std::string>{"a", "42"}));
  list->free();

  EXPECT_TRUE(nyd_remove_file_list(nyp));
  EXPECT_FALSE(NyFs::fileExists(nyp.str() + ".update"));
}

TEST(NydUtils, Hashes)
{
  TempDir tmp;
  const std::string data = "The quick brown fox jumps over the lazy dog";
  tmp.write("fox", data);
  EXPECT_EQ(nyd_sha1_string(data.data(), data.size()), sha1sum(tmp.path("fox")));
  EXPECT_EQ(nyd_sha1(data.data(), data.size()).size(), 20u);
  EXPECT_EQ(nyd_hex_string({}), "");
  EXPECT_EQ(nyd_hex_string({0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");

  // Zero-filled: the data followed by zeros, growing the buffer across calls.
  EXPECT_EQ(nyd_zero_filled_sha1(data.data(), data.size(), data.size()), nyd_sha1(data.data(), data.size()));
  for (size_t total : {size_t(100), size_t(5000), size_t(70000), size_t(300)})
  {
    std::string padded = data + std::string(total - data.size(), '\0');
    EXPECT_EQ(nyd_zero_filled_sha1(data.data(), data.size(), total), nyd_sha1(padded.data(), padded.size())) << total;
  }
  ASSERT_EQ(0, system(("head -c 65536 /dev/zero > '" + tmp.path("zeros") + "'").c_str()));
  EXPECT_EQ(nyd_hex_string(nyd_zero_filled_sha1(nullptr, 0, 65536)), sha1sum(tmp.path("zeros")));
  nyd_clear_zero_filled_sha1_buf();
  EXPECT_EQ(nyd_hex_string(nyd_zero_filled_sha1(nullptr, 0, 65536)), sha1sum(tmp.path("zeros")));
  // A total below the data length hashes the data alone.
  EXPECT_EQ(nyd_zero_filled_sha1(data.data(), data.size(), 3), nyd_sha1(data.data(), data.size()));
  nyd_clear_zero_filled_sha1_buf();
}

TEST(NydUtils, FileTimeComparison)
{
  struct Case
  {
    int64_t a, b;
    bool fat, same;
  };
  const Case cases[] = {
    {100, 100, false, true}, {100, 101, false, false}, {101, 101, false, true},
    {101, 100, true, true},  {101, 102, true, true},   {101, 101, true, false},
    {101, 103, true, false}, {100, 100, true, true},   {100, 101, true, false},
    {100, 99, true, false},  {-1, -2, true, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(nyd_compare_file_time(c.a, c.b, c.fat), c.same) << c.a << " " << c.b << " " << c.fat;
  EXPECT_FALSE(nyd_is_fat32(NyPath("/")));
}

TEST(NydUtils, MasksAndPlatforms)
{
  EXPECT_FALSE(nyd_mask_match(NyPath("a/b.txt"), {}));
  EXPECT_TRUE(nyd_mask_match(NyPath("a/b.txt"), {"*.txt"}));   // last component; "*" also crosses "/" without FNM_PATHNAME
  EXPECT_TRUE(nyd_mask_match(NyPath("a/b.txt"), {"b.*"}));     // last component only
  EXPECT_TRUE(nyd_mask_match(NyPath("a/b.txt"), {"a/b.txt"})); // whole path
  EXPECT_FALSE(nyd_mask_match(NyPath("a/b.txt"), {"a", "c/*", "B.TXT"}));
  EXPECT_TRUE(nyd_mask_match(NyPath("a/[x].txt"), {"a/[[]x].txt"}));
  // A mask is the text it is: a leading "~" is a name, never the home folder.
  const NyPath saved("~saves/slot.tmp", NyPath::keepTilde);
  EXPECT_TRUE(nyd_mask_match(saved, {"~saves/*"}));
  EXPECT_TRUE(nyd_mask_match(NyPath("sub/~y.tmp"), {"~*.tmp"}));
  EXPECT_TRUE(nyd_mask_match(NyPath("sub/~"), {"~"}));
  EXPECT_FALSE(nyd_mask_match(saved, {"~/*", "~", NyFs::getHomeDir().str() + "/saves/*"}));

  for (const char *p : {"pc", "mac", "ps4", "ps5", "win64", "linux", "xbone", "android", "nswitch", "scarlett"})
    EXPECT_TRUE(nyd_supported_platform(p)) << p;
  for (const char *p : {"", "Linux", "linux ", "win32", "ps"})
    EXPECT_FALSE(nyd_supported_platform(p)) << p;
  EXPECT_FALSE(nyd_supported_platform(nullptr));
}

TEST(NydUtils, OpenFileWritesWithoutTruncating)
{
  TempDir tmp;
  LogCapture log;
  NySysHandle h;
  // Missing folders are made, a missing file is created.
  ASSERT_TRUE(nyd_open_file(h, NyPath(tmp.path("deep/er/file.bin")), true, 0));
  ASSERT_TRUE(nyd_write_file(h, bytesOf("0123456789")));
  ASSERT_TRUE(h.close());
  EXPECT_EQ(tmp.read("deep/er/file.bin"), "0123456789");

  // An existing file keeps its bytes; writing at an offset replaces only those.
  ASSERT_TRUE(nyd_open_file(h, NyPath(tmp.path("deep/er/file.bin")), true, 4));
  ASSERT_TRUE(nyd_write_file(h, bytesOf("ab")));
  ASSERT_TRUE(nyd_set_file_pos(h, 9));
  ASSERT_TRUE(nyd_write_file(h, bytesOf("Z!")));
  ASSERT_TRUE(h.close());
  EXPECT_EQ(tmp.read("deep/er/file.bin"), "0123ab678Z!");

  ASSERT_TRUE(nyd_open_file(h, NyPath(tmp.path("deep/er/file.bin")), true, 0));
  ASSERT_TRUE(nyd_set_file_size(h, 3));
  ASSERT_TRUE(h.close());
  EXPECT_EQ(tmp.read("deep/er/file.bin"), "012");

  // A file that can only be written is not emptied by the fallback open.
  tmp.write("wo.bin", "keep");
  chmod(tmp.path("wo.bin").c_str(), 0200);
  if (geteuid() != 0)
  {
    ASSERT_TRUE(nyd_open_file(h, NyPath(tmp.path("wo.bin")), true, 0));
    ASSERT_TRUE(h.close());
    chmod(tmp.path("wo.bin").c_str(), 0600);
    EXPECT_EQ(tmp.read("wo.bin"), "keep");
  }

  // Read-only opens of a missing file fail with the library's message.
  EXPECT_FALSE(nyd_open_file(h, NyPath(tmp.path("missing.bin")), false, 0));
  EXPECT_FALSE(h);
  EXPECT_FALSE(nyd_set_file_pos(h, 0));
  EXPECT_FALSE(nyd_set_file_size(h, 0));
  EXPECT_FALSE(nyd_write_file(h, bytesOf("x")));
  EXPECT_TRUE(log.has("Couldn't save file " + tmp.path("missing.bin") + ", errno 2"));
}

TEST(NydUtils, WritableOpenDoesNotFollowAPlantedLink)
{
  TempDir tmp;
  tmp.write("victim", "precious");
  ASSERT_EQ(0, symlink(tmp.path("victim").c_str(), tmp.path("game.bin").c_str()));
  NySysHandle h;
  EXPECT_FALSE(nyd_open_file(h, NyPath(tmp.path("game.bin")), true, 0));
  EXPECT_FALSE(nyd_force_file_size(NyPath(tmp.path("game.bin")), 2));
  EXPECT_EQ(tmp.read("victim"), "precious");
}

TEST(NydUtils, ForceFileSize)
{
  TempDir tmp;
  LogCapture log;
  const std::string p = tmp.path("sub/f.bin");
  ASSERT_TRUE(nyd_force_file_size(NyPath(p), 4096)); // created, zero-filled
  EXPECT_EQ(sizeOf(p), 4096);
  EXPECT_EQ(tmp.read("sub/f.bin"), std::string(4096, '\0'));
  EXPECT_TRUE(log.has("Truncated file " + p + " to size 4096"));

  log.clear();
  EXPECT_TRUE(nyd_force_file_size(NyPath(p), 4096)); // already right: nothing done
  EXPECT_TRUE(log.lines().empty());

  tmp.write("sub/g.bin", "abcdef");
  ASSERT_TRUE(nyd_force_file_size(NyPath(tmp.path("sub/g.bin")), 2));
  EXPECT_EQ(tmp.read("sub/g.bin"), "ab");

  // A folder in the way of the file.
  ASSERT_EQ(0, mkdir(tmp.path("dir.bin").c_str(), 0777));
  EXPECT_FALSE(nyd_force_file_size(NyPath(tmp.path("dir.bin")), 5));
  EXPECT_TRUE(log.has("Couldn't open file " + tmp.path("dir.bin") + " for truncate"));
}

TEST(NydUtils, ObsoleteFolder)
{
  TempDir tmp;
  LogCapture log;
  const NyPath root(tmp.root);
  tmp.write("a.bin", "A");
  ASSERT_EQ(0, mkdir(tmp.path("sub").c_str(), 0777));
  tmp.write("sub/a.bin", "B");
  NyPath moved1, moved2;
  ASSERT_TRUE(nyd_move_to_obsolete(NyPath(tmp.path("a.bin")), root, moved1));
  ASSERT_TRUE(nyd_move_to_obsolete(NyPath(tmp.path("sub/a.bin")), root, moved2));
  EXPECT_NE(moved1, moved2);
  EXPECT_EQ(moved1.base().str(), tmp.path(".obsolete"));
  EXPECT_EQ(moved1.file().str().rfind("a.bin.", 0), 0u);
  EXPECT_FALSE(NyFs::fileExists(NyPath(tmp.path("a.bin"))));
  EXPECT_EQ(tmp.read(moved1.str().substr(tmp.root.size() + 1)), "A");
  EXPECT_TRUE(log.has(tmp.path("a.bin") + " renamed to " + moved1.str()));

  // A move that fails leaves nothing behind and says so.
  EXPECT_FALSE(nyd_move_to_obsolete(NyPath(tmp.path("nothing.bin")), root));

  // A stop that is already set removes nothing.
  NyEvent stop;
  stop.set();
  EXPECT_FALSE(nyd_clear_obsolete(root, &stop));
  EXPECT_TRUE(NyFs::fileExists(moved1));

  // Files behind a link to a folder outside are not deleted.
  ASSERT_EQ(0, mkdir(tmp.path("outside").c_str(), 0777));
  tmp.write("outside/keep.bin", "K");
  ASSERT_EQ(0, symlink(tmp.path("outside").c_str(), tmp.path(".obsolete/link").c_str()));
  ASSERT_EQ(0, mkdir(tmp.path(".obsolete/nested").c_str(), 0777));
  tmp.write(".obsolete/nested/x.1", "X");

  log.clear();
  EXPECT_FALSE(nyd_clear_obsolete(root, nullptr)); // the file behind the link counts as not removed
  EXPECT_FALSE(NyFs::fileExists(moved1));
  EXPECT_FALSE(NyFs::fileExists(moved2));
  EXPECT_FALSE(NyFs::fileExists(NyPath(tmp.path(".obsolete/nested/x.1"))));
  EXPECT_EQ(tmp.read("outside/keep.bin"), "K");
  EXPECT_TRUE(log.has("Obsolete " + moved1.str() + " removed"));

  ASSERT_EQ(0, unlink(tmp.path(".obsolete/link").c_str()));
  EXPECT_TRUE(nyd_clear_obsolete(root, nullptr)); // empty now
  NyEvent idle;
  EXPECT_TRUE(nyd_clear_obsolete(NyPath(tmp.path("no-such-root")), &idle));
  EXPECT_TRUE(NyFs::dirExists(NyPath(tmp.path(".obsolete/nested")))); // folders stay
}

// A ".obsolete" that is not a real folder of the root is never emptied nor moved into, wherever it leads;
// a real one is (the control).
TEST(NydUtils, ObsoleteThatIsNoFolderOfTheRootIsLeftAlone)
{
  struct Case
  {
    const char *what;
    std::string linkText; // empty: a real folder; "-": a plain file named ".obsolete"
    bool usable;
  };
  const Case cases[] = {
    {"a real folder", "", true},
    {"an absolute link to the user's documents", "@docs", false},
    {"a relative link to the user's documents", "../docs", false},
    {"a link to the root's parent", "..", false},
    {"a link to a folder inside the root", "old", false},
    {"a file", "-", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.path("game").c_str(), 0777));
    ASSERT_EQ(0, mkdir(tmp.path("docs").c_str(), 0777));
    ASSERT_EQ(0, mkdir(tmp.path("game/old").c_str(), 0777));
    ASSERT_EQ(0, mkdir(tmp.path("docs/sub").c_str(), 0777));
    tmp.write("docs/letter.txt", "dear user");
    tmp.write("docs/sub/photo.jpg", "jpeg bytes");
    tmp.write("game/old/kept.bin", "old");
    tmp.write("game/a.bin", "game a");
    const std::string obsolete = tmp.path("game/.obsolete");
    if (c.linkText.empty())
    {
      ASSERT_EQ(0, mkdir(obsolete.c_str(), 0777));
      tmp.write("game/.obsolete/x.bin.1", "X");
    }
    else if (c.linkText == "-")
      tmp.write("game/.obsolete", "a file");
    else
      ASSERT_EQ(0, symlink(c.linkText == "@docs" ? tmp.path("docs").c_str() : c.linkText.c_str(), obsolete.c_str()));
    const NyPath root(tmp.path("game"));
    const std::string before = runCommand("cd '" + tmp.root + "' && find . -path ./game/.obsolete -prune -o -type f -print0 | sort -z | xargs -0 sha1sum");
    LogCapture log;

    EXPECT_EQ(nyd_clear_obsolete(root, nullptr), c.usable);
    NyPath moved;
    nyd_obsolete_failure() = NydObsoleteFailure{NyPath("/stale"), EIO};
    EXPECT_EQ(nyd_move_to_obsolete(NyPath(tmp.path("game/a.bin")), root, moved), c.usable);
    // The caller learns what stood in the way and its kind: a link (ELOOP) or no folder (ENOTDIR).
    const NydObsoleteFailure failure = nyd_obsolete_failure();
    EXPECT_EQ(failure.path.str(), c.usable ? std::string() : obsolete);
    EXPECT_EQ(failure.err, c.usable ? 0 : c.linkText == "-" ? ENOTDIR : ELOOP);
    if (c.usable)
    {
      EXPECT_FALSE(NyFs::fileExists(NyPath(tmp.path("game/.obsolete/x.bin.1"))));
      EXPECT_EQ(moved.base().str(), obsolete);
      EXPECT_TRUE(NyFs::fileExists(moved));
      continue;
    }
    EXPECT_EQ(tmp.read("game/a.bin"), "game a"); // stays where it is
    EXPECT_EQ(runCommand("cd '" + tmp.root + "' && find . -path ./game/.obsolete -prune -o -type f -print0 | sort -z | xargs -0 sha1sum"), before);
    EXPECT_EQ(tmp.read("docs/letter.txt"), "dear user");
    EXPECT_EQ(tmp.read("docs/sub/photo.jpg"), "jpeg bytes");
    EXPECT_EQ(tmp.read("game/old/kept.bin"), "old");
    const std::string why = c.linkText == "-" ? "Obsolete folder " + obsolete + " isn't a folder"
                                              : "Obsolete folder " + obsolete + " is a link: nothing is moved into it or deleted behind it";
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(why, 0) == 0; }))
      << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.has(tmp.path("game/a.bin") + " stays where it is"));
  }
}

// A file reached through a link that leads out of the root is not moved, and what lies there keeps every byte.
TEST(NydUtils, MoveToObsoleteTakesNothingFromOutsideTheRoot)
{
  TempDir tmp;
  ASSERT_EQ(0, mkdir(tmp.path("game").c_str(), 0777));
  ASSERT_EQ(0, mkdir(tmp.path("docs").c_str(), 0777));
  tmp.write("docs/letter.txt", "dear user");
  ASSERT_EQ(0, symlink("../docs", tmp.path("game/data").c_str()));
  LogCapture log;
  EXPECT_FALSE(nyd_move_to_obsolete(NyPath(tmp.path("game/data/letter.txt")), NyPath(tmp.path("game"))));
  EXPECT_EQ(tmp.read("docs/letter.txt"), "dear user");
  EXPECT_TRUE(log.has(tmp.path("game/data/letter.txt") + " lies outside " + tmp.path("game") + " and stays"));
  EXPECT_TRUE(NyFs::findFiles(NyPath(tmp.path("game/.obsolete")), "*", true).empty());

  // A link of the root's own is a name of the root: it is moved, what it leads to is not.
  ASSERT_EQ(0, symlink("../docs/letter.txt", tmp.path("game/link.txt").c_str()));
  NyPath moved;
  ASSERT_TRUE(nyd_move_to_obsolete(NyPath(tmp.path("game/link.txt")), NyPath(tmp.path("game")), moved));
  struct stat st;
  ASSERT_EQ(0, lstat(moved.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(nyd_clear_obsolete(NyPath(tmp.path("game")), nullptr));
  EXPECT_EQ(tmp.read("docs/letter.txt"), "dear user");
}

// A file with other names is given an inode of its own, with its bytes, mode and time; the other names
// keep theirs. A file with one name, a link and a missing file are left as they are.
TEST(NydUtils, OwnInodeForAFileWithOtherNames)
{
  TempDir tmp;
  ASSERT_EQ(0, mkdir(tmp.path("game").c_str(), 0777));
  tmp.write("backup.bin", "the user's twenty b");
  ASSERT_EQ(0, link(tmp.path("backup.bin").c_str(), tmp.path("game/a.bin").c_str()));
  ASSERT_EQ(0, chmod(tmp.path("game/a.bin").c_str(), 0444));
  ASSERT_TRUE(NyFs::setFileTime(NyPath(tmp.path("game/a.bin")), 1500000000));
  struct stat before, after, other;
  ASSERT_EQ(0, stat(tmp.path("game/a.bin").c_str(), &before));
  LogCapture log;
  ASSERT_TRUE(nyd_own_inode(NyPath(tmp.path("game/a.bin"))));
  ASSERT_EQ(0, stat(tmp.path("game/a.bin").c_str(), &after));
  ASSERT_EQ(0, stat(tmp.path("backup.bin").c_str(), &other));
  EXPECT_NE(after.st_ino, other.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(other.st_nlink, 1u);
  EXPECT_EQ(other.st_ino, before.st_ino);
  EXPECT_EQ(other.st_mode & 07777, 0444u); // the other name's mode is its own
  EXPECT_EQ(after.st_mode & 07777, 0644u); // about to be written
  EXPECT_EQ(after.st_mtime, 1500000000);
  EXPECT_EQ(tmp.read("game/a.bin"), "the user's twenty b");
  EXPECT_TRUE(log.has("File " + tmp.path("game/a.bin") + " had 2 names: it was given an inode of its own"));
  EXPECT_EQ(NyFs::findFiles(NyPath(tmp.path("game")), "*", false).size(), 1u); // no copy left beside it

  // Nothing to do: the same inode stays.
  struct stat again;
  ASSERT_TRUE(nyd_own_inode(NyPath(tmp.path("game/a.bin"))));
  ASSERT_EQ(0, stat(tmp.path("game/a.bin").c_str(), &again));
  EXPECT_EQ(again.st_ino, after.st_ino);
  ASSERT_EQ(0, symlink(tmp.path("backup.bin").c_str(), tmp.path("game/l.bin").c_str()));
  EXPECT_TRUE(nyd_own_inode(NyPath(tmp.path("game/l.bin"))));
  EXPECT_TRUE(nyd_own_inode(NyPath(tmp.path("game/none.bin"))));

  // A truncation keeps the other name's size and bytes.
  tmp.write("long.bin", "0123456789");
  ASSERT_EQ(0, link(tmp.path("long.bin").c_str(), tmp.path("game/long.bin").c_str()));
  ASSERT_TRUE(nyd_force_file_size(NyPath(tmp.path("game/long.bin")), 4));
  EXPECT_EQ(tmp.read("game/long.bin"), "0123");
  EXPECT_EQ(tmp.read("long.bin"), "0123456789");

  // No room for the copy in a read-only folder: false, and both names as they were.
  if (geteuid() != 0)
  {
    ASSERT_EQ(0, link(tmp.path("long.bin").c_str(), tmp.path("game/ro.bin").c_str()));
    ASSERT_EQ(0, chmod(tmp.path("game").c_str(), 0555));
    EXPECT_FALSE(nyd_own_inode(NyPath(tmp.path("game/ro.bin"))));
    ASSERT_EQ(0, chmod(tmp.path("game").c_str(), 0755));
    ASSERT_EQ(0, stat(tmp.path("game/ro.bin").c_str(), &again));
    EXPECT_EQ(again.st_nlink, 2u);
  }
}

// A link below the install folder is taken only when it stays inside; the folder itself, or its parent, may be
// a link (a game moved to another disk). The check of a path and the opening of a folder agree, and the
// opening makes no folder where a link leads out.
TEST(NydUtils, LinksBelowTheFolderAreFollowedOnlyInsideIt)
{
  struct Case
  {
    const char *what;
    std::string link, text; // the link below the game folder ("" for none) and its text; "@out" for the outside folder
    std::string path;       // the file, below the game folder
    std::string root;       // the name the game folder is given: "game", or a link to it
    std::string leadsOut;   // the link that is refused, below the root; "" when the path stays inside
    bool fileLinkOnly = false; // only the file's own name is a link: its folder is fine
    bool broken = false;       // a link that leads to nothing inside: it stays inside, but no folder is behind it
  };
  const Case cases[] = {
    {"plain folders", "", "", "a/b/f.txt", "game", ""},
    {"a link to a folder inside", "data", "realdata", "data/x/f.txt", "game", ""},
    {"a link back to the folder itself", "self", ".", "self/f.txt", "game", ""},
    {"a link out", "data", "@out", "data/f.txt", "game", "data"},
    {"a link in the middle of the path", "a/b", "@out", "a/b/c/f.txt", "game", "a/b"},
    {"a link to the folder's parent", "up", "..", "up/f.txt", "game", "up"},
    {"a link that resolves nowhere inside", "data", "nowhere/at/all", "data/f.txt", "game", "", false, true},
    {"a link that resolves nowhere outside", "data", "@out/gone/away", "data/f.txt", "game", "data"},
    {"a link inside that leads to one out", "data", "hop", "data/f.txt", "game", "data"},
    {"a file name that is a link out", "f.txt", "@out/notes.txt", "f.txt", "game", "f.txt", true},
    {"the game folder is a link", "data", "realdata", "data/f.txt", "moved", ""},
    {"the game folder's parent is a link", "data", "realdata", "data/f.txt", "parent/game", ""},
    {"a link out below a game folder that is a link", "data", "@out", "data/f.txt", "moved", "data"},
    {"a link out below a parent that is a link", "data", "@out", "data/f.txt", "parent/game", "data"},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string disk = tmp.path("disk" + std::to_string(n++)), game = disk + "/game", outside = tmp.path("outside");
    std::filesystem::create_directories(game + "/realdata");
    std::filesystem::create_directories(outside);
    tmp.write("outside/notes.txt", "mine");
    ASSERT_EQ(0, symlink(game.c_str(), (disk + "/moved").c_str()));
    ASSERT_EQ(0, symlink(disk.c_str(), tmp.path("parent").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (game + "/hop").c_str())); // a way out for the links that take it
    if (!c.link.empty())
    {
      std::filesystem::create_directories(std::filesystem::path(game + "/" + c.link).parent_path());
      const std::string text = c.text.rfind("@out", 0) == 0 ? outside + c.text.substr(4) : c.text;
      ASSERT_EQ(0, symlink(text.c_str(), (game + "/" + c.link).c_str()));
    }
    const std::string root = c.root == "parent/game" ? tmp.path("parent/game") : disk + "/" + c.root;
    const NyPath file(root + "/" + c.path);
    const std::map<std::string, std::string> before = folderSnapshot(outside);

    std::string link, target;
    NydLinkCheck check{NyPath(root)};
    EXPECT_EQ(check.staysInside(file, link, target), c.leadsOut.empty());
    EXPECT_EQ(link, c.leadsOut.empty() ? "" : root + "/" + c.leadsOut);
    if (c.broken)
    {
      EXPECT_EQ(check.look.kind, NydKind::LinkBroken);
      EXPECT_EQ(check.look.where, root + "/" + c.link);
    }
    if ((c.text.rfind("@out", 0) == 0 && c.text.find("gone") == std::string::npos) || c.text == "hop")
    {
      EXPECT_EQ(target, std::filesystem::canonical(outside).string() + (c.fileLinkOnly ? "/notes.txt" : ""));
    }

    NydFolderInside dir;
    const bool folderInside = (c.leadsOut.empty() || c.fileLinkOnly) && !c.broken;
    EXPECT_EQ(dir.open(file.base(), NyPath(root), true), folderInside);
    EXPECT_EQ(dir.fd() >= 0, folderInside);
    EXPECT_EQ(dir.linkOut, folderInside || c.broken ? "" : root + "/" + c.leadsOut);
    if (c.broken)
    {
      EXPECT_EQ(dir.err, ELOOP);
      EXPECT_EQ(dir.failedAt, root + "/" + c.link);
    }
    if (folderInside)
    {
      // The opened folder is the one the path names, made where it was missing.
      struct stat opened, named;
      ASSERT_EQ(0, fstat(dir.fd(), &opened));
      ASSERT_EQ(0, stat(file.base().c_str(), &named));
      EXPECT_EQ(opened.st_ino, named.st_ino);
    }
    EXPECT_EQ(folderSnapshot(outside), before);
  }
}

// Without leave to make folders, a missing one is told apart from a link that leads out and from a file in
// the way; a folder that does not lie below the root is never opened.
TEST(NydUtils, FolderInsideTellsWhyItCannotBeOpened)
{
  TempDir tmp;
  std::filesystem::create_directories(tmp.path("game/a"));
  tmp.write("game/file", "x");
  const NyPath root(tmp.path("game"));
  NydFolderInside dir;
  EXPECT_FALSE(dir.open(NyPath(tmp.path("game/a/b/c")), root, false));
  EXPECT_TRUE(dir.missing);
  EXPECT_FALSE(std::filesystem::exists(tmp.path("game/a/b")));
  EXPECT_FALSE(dir.open(NyPath(tmp.path("game/file/b")), root, true));
  EXPECT_FALSE(dir.missing);
  EXPECT_EQ(dir.err, ENOTDIR);
  EXPECT_TRUE(dir.linkOut.empty());
  EXPECT_FALSE(dir.open(NyPath(tmp.path("other")), root, true));
  EXPECT_EQ(dir.err, EXDEV);
  EXPECT_FALSE(dir.open(NyPath(tmp.path("game/../other")), root, true));
  EXPECT_FALSE(std::filesystem::exists(tmp.path("other")));
  EXPECT_TRUE(dir.open(root, root, false));
  EXPECT_FALSE(dir.missing);
  EXPECT_EQ(nyd_link_out_text("/g/data", NyPath("/g")), "Link /g/data leads out of the install folder /g");
}

// The launcher's own files in a game folder (its status block, a pack's version file): whatever stands at the
// file's name is replaced; a folder on its way that leads out of the game is refused before anything is
// written, the link named. The user's files stay as they were.
TEST(NydUtils, OwnFilesStayInsideTheGameFolder)
{
  TempDir tmp;
  const std::string game = tmp.path("game"), mine = tmp.path("mine");
  std::filesystem::create_directories(mine);
  tmp.write("mine/game.blk", "17 bytes of mine!");
  tmp.write("mine/maps.ver", "17 bytes of mine!");
  struct Case
  {
    const char *what;
    std::string name;        // below the game folder
    std::string link, text;  // a link planted below the game folder, and its text
    bool refused;
  };
  const Case cases[] = {
    {"the block a link out", "content/game.blk", "content/game.blk", mine + "/game.blk", false},
    {"the block a relative link out", "content/game.blk", "content/game.blk", "../../mine/game.blk", false},
    {"a version file a relative link out", "content/maps.ver", "content/maps.ver", "../../mine/maps.ver", false},
    {"a version file a link that resolves nowhere", "content/maps.ver", "content/maps.ver", mine + "/new.ver", false},
    {"the content folder a link out", "content/game.blk", "content", mine, true},
    {"the content folder a relative link out", "content/maps.ver", "content", "../mine", true},
    {"the content folder a link inside", "content/game.blk", "content", "real", false},
    {"the manifest's side file a link out", "game.nyp.resume", "game.nyp.resume", mine + "/game.blk", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(game);
    std::filesystem::create_directories(game + "/real");
    if (c.link != "content")
      std::filesystem::create_directories(game + "/content");
    ASSERT_EQ(symlink(c.text.c_str(), (game + "/" + c.link).c_str()), 0);
    const std::map<std::string, std::string> before = folderSnapshot(mine);
    std::string link, target;
    EXPECT_EQ(nyd_save_own_file(NyPath(game), NyPath(game + "/" + c.name), "status", &link, &target), !c.refused);
    EXPECT_EQ(folderSnapshot(mine), before);
    if (c.refused)
    {
      EXPECT_EQ(link, game + "/content");
      EXPECT_EQ(target, std::filesystem::canonical(mine).string());
      continue;
    }
    struct stat st;
    ASSERT_EQ(lstat((game + "/" + c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(tmp.read("game/" + c.name), "status");
  }
  // A game folder that is itself a link (a game moved to another disk) takes its files as before.
  std::filesystem::remove_all(game);
  std::filesystem::create_directories(tmp.path("disk/game/content"));
  ASSERT_EQ(symlink(tmp.path("disk/game").c_str(), game.c_str()), 0);
  EXPECT_TRUE(nyd_save_own_file(NyPath(game), NyPath(game + "/content/game.blk"), "status"));
  EXPECT_EQ(tmp.read("disk/game/content/game.blk"), "status");
}

