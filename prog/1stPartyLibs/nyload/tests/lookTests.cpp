#include <gtest/gtest.h>

#include <nyload/nydLook.h>
#include <nyvora2/nyFs.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/nyTestSupport.h"

namespace
{
const char *kindName(NydKind k)
{
  switch (k)
  {
    case NydKind::Nothing: return "Nothing";
    case NydKind::File: return "File";
    case NydKind::Folder: return "Folder";
    case NydKind::Special: return "Special";
    case NydKind::LinkOut: return "LinkOut";
    case NydKind::LinkBroken: return "LinkBroken";
    case NydKind::FileOnWay: return "FileOnWay";
    case NydKind::NetworkGone: return "NetworkGone";
    case NydKind::NameTooLong: return "NameTooLong";
    case NydKind::PathTooLong: return "PathTooLong";
    case NydKind::Error: return "Error";
  }
  return "?";
}
} // namespace

// One look answers what stands at a name, whatever it is and wherever on the path it stands.
TEST(NydLook, TellsEachKindOfThingAtAName)
{
  struct Case
  {
    const char *what;
    std::string path;  // below the game folder
    NydKind kind;
    std::string where; // below the game folder: the part that decided
    bool viaLink = false;
  };
  const Case cases[] = {
    {"a file", "bin/game", NydKind::File, "bin/game"},
    {"a folder", "data", NydKind::Folder, "data"},
    {"nothing", "bin/none", NydKind::Nothing, "bin/none"},
    {"a missing folder on the way", "gone/x/y", NydKind::Nothing, "gone"},
    {"a FIFO", "fifo", NydKind::Special, "fifo"},
    {"a socket", "sock", NydKind::Special, "sock"},
    {"a link inside to a file", "tofile", NydKind::File, "tofile", true},
    {"a link inside to a FIFO", "tofifo", NydKind::Special, "tofifo", true},
    {"a folder link inside on the way", "todata/f.txt", NydKind::File, "todata/f.txt"},
    {"a link to itself", "self", NydKind::LinkBroken, "self"},
    {"a link to nothing inside", "dangling", NydKind::LinkBroken, "dangling"},
    {"a link to nothing outside", "danglingout", NydKind::LinkOut, "danglingout"},
    {"a link out", "out", NydKind::LinkOut, "out"},
    {"a folder link out on the way", "outdir/notes.txt", NydKind::LinkOut, "outdir"},
    {"a file on the way", "bin/game/x", NydKind::FileOnWay, "bin/game"},
    {"a FIFO on the way", "fifo/x", NydKind::FileOnWay, "fifo"},
    {"a name too long", std::string(300, 'n'), NydKind::NameTooLong, std::string(300, 'n')},
  };
  TempDir tmp;
  const std::string game = tmp.path("game"), outside = tmp.path("outside");
  std::filesystem::create_directories(game + "/bin");
  std::filesystem::create_directories(game + "/data");
  std::filesystem::create_directories(outside);
  tmp.write("game/bin/game", "run");
  tmp.write("game/data/f.txt", "data");
  tmp.write("outside/notes.txt", "mine");
  ASSERT_EQ(0, mkfifo((game + "/fifo").c_str(), 0600));
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = game + "/sock";
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(0, bind(s, (sockaddr *)&addr, sizeof(addr)));
  ASSERT_EQ(0, symlink("/dev/null", (game + "/devlink").c_str()));
  ASSERT_EQ(0, symlink("bin/game", (game + "/tofile").c_str()));
  ASSERT_EQ(0, symlink("fifo", (game + "/tofifo").c_str()));
  ASSERT_EQ(0, symlink("data", (game + "/todata").c_str()));
  ASSERT_EQ(0, symlink("self", (game + "/self").c_str()));
  ASSERT_EQ(0, symlink("data/none", (game + "/dangling").c_str()));
  ASSERT_EQ(0, symlink((outside + "/none").c_str(), (game + "/danglingout").c_str()));
  ASSERT_EQ(0, symlink((outside + "/notes.txt").c_str(), (game + "/out").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (game + "/outdir").c_str()));
  // One look a name, and the same names in one pass of a looker, which keeps the folder of a name for the next.
  NydLooker looker{NyPath(game)};
  for (int pass = 0; pass < 2; pass++)
    for (const Case &c : cases)
    {
      SCOPED_TRACE(std::string(c.what) + (pass ? " (a looker's pass)" : ""));
      const NyPath path(game + "/" + c.path);
      const NydLook look = pass ? looker.at(path) : nyd_look_at(NyPath(game), path);
      EXPECT_STREQ(kindName(look.kind), kindName(c.kind));
      EXPECT_EQ(look.where, game + "/" + c.where);
      EXPECT_EQ(look.viaLink, c.viaLink);
    }
  // A path longer than the system takes is told by its length before any part is looked at.
  std::string longPath = game;
  while (longPath.size() < PATH_MAX)
    longPath += "/" + std::string(200, 'z');
  const NydLook tooLong = nyd_look_at(NyPath(game), NyPath(longPath, NyPath::keepTilde));
  EXPECT_STREQ(kindName(tooLong.kind), kindName(NydKind::PathTooLong));
  EXPECT_EQ(nyd_look_errno(tooLong), ENAMETOOLONG);
  // A device reached through a link at the name is the special thing it leads to, wherever it lies.
  const NydLook dev = nyd_look_at(NyPath(game), NyPath(game + "/devlink"));
  EXPECT_STREQ(kindName(dev.kind), kindName(NydKind::Special));
  EXPECT_TRUE(dev.viaLink);
  EXPECT_EQ(dev.where, game + "/devlink");
  EXPECT_EQ(dev.target, "/dev/null");
  EXPECT_STREQ(kindName(nyd_look_at(NyPath("/dev"), NyPath("/dev/null")).kind), kindName(NydKind::Special));
  close(s);
}

// A pass over the names of one folder looks at each through the folder it keeps: whatever stands at a name,
// the pass tells it as a look of its own does, and the names around it ("." and "..", a deeper name) as well.
TEST(NydLook, ALookersPassAgreesWithALookEachName)
{
  TempDir tmp;
  const std::string game = tmp.path("game"), outside = tmp.path("outside");
  std::filesystem::create_directories(game + "/data/sub");
  std::filesystem::create_directories(outside);
  tmp.write("game/data/f.txt", "data");
  tmp.write("game/data/sub/g.txt", "deep");
  tmp.write("outside/notes.txt", "mine");
  ASSERT_EQ(0, mkfifo((game + "/data/fifo").c_str(), 0600));
  ASSERT_EQ(0, symlink("f.txt", (game + "/data/tofile").c_str()));
  ASSERT_EQ(0, symlink("sub", (game + "/data/todir").c_str()));
  ASSERT_EQ(0, symlink("self", (game + "/data/self").c_str()));
  ASSERT_EQ(0, symlink((outside + "/notes.txt").c_str(), (game + "/data/out").c_str()));
  const char *names[] = {"data/f.txt", "data/none", "data/tofile", "data/todir", "data/self", "data/out", "data/fifo", "data/sub",
    "data/sub/g.txt", "data/f.txt", "data/./f.txt", "data/..", "data/f.txt/x", "data/todir/g.txt", "data/f.txt"};
  NydLooker looker{NyPath(game)};
  for (const char *name : names)
  {
    SCOPED_TRACE(name);
    const NyPath path(game + "/" + name, NyPath::keepTilde);
    const NydLook one = nyd_look_at(NyPath(game), path), pass = looker.at(path);
    EXPECT_STREQ(kindName(pass.kind), kindName(one.kind));
    EXPECT_EQ(pass.where, one.where);
    EXPECT_EQ(pass.target, one.target);
    EXPECT_EQ(pass.viaLink, one.viaLink);
    EXPECT_EQ(pass.err, one.err);
    EXPECT_EQ(pass.st.st_ino, one.st.st_ino);
  }
}

// The game folder itself may be a link, or missing, or a file: the look starts where the user put it.
TEST(NydLook, TheRootAsTheUserNamedIt)
{
  TempDir tmp;
  std::filesystem::create_directories(tmp.path("disk/game/data"));
  tmp.write("disk/game/data/f.txt", "x");
  tmp.write("file", "x");
  ASSERT_EQ(0, symlink(tmp.path("disk/game").c_str(), tmp.path("moved").c_str()));
  ASSERT_EQ(0, symlink("looped", tmp.path("looped").c_str()));

  EXPECT_EQ(nyd_look_at(NyPath(tmp.path("moved")), NyPath(tmp.path("moved/data/f.txt"))).kind, NydKind::File);
  const NydLook root = nyd_look_at(NyPath(tmp.path("moved")), NyPath(tmp.path("moved")));
  EXPECT_EQ(root.kind, NydKind::Folder);
  EXPECT_TRUE(root.viaLink);
  const NydLook missing = nyd_look_at(NyPath(tmp.path("none")), NyPath(tmp.path("none/data/f.txt")));
  EXPECT_EQ(missing.kind, NydKind::Nothing);
  EXPECT_EQ(missing.where, tmp.path("none"));
  const NydLook file = nyd_look_at(NyPath(tmp.path("file")), NyPath(tmp.path("file/data/f.txt")));
  EXPECT_EQ(file.kind, NydKind::FileOnWay);
  EXPECT_EQ(file.where, tmp.path("file"));
  EXPECT_EQ(nyd_look_errno(file), ENOTDIR);
  const NydLook loop = nyd_look_at(NyPath(tmp.path("looped")), NyPath(tmp.path("looped/f.txt")));
  EXPECT_EQ(loop.kind, NydKind::LinkBroken);
  EXPECT_EQ(nyd_look_errno(loop), ELOOP);
  // Not below the root at all, or climbing out of it.
  EXPECT_EQ(nyd_look_at(NyPath(tmp.path("disk/game")), NyPath(tmp.path("file"))).kind, NydKind::LinkOut);
  EXPECT_EQ(nyd_look_at(NyPath(tmp.path("disk/game")), NyPath(tmp.path("disk/game") + "/../file", NyPath::keepTilde)).kind, NydKind::LinkOut);
}

// A reader's open never waits on a FIFO and tells what it met instead of a file.
TEST(NydLook, OpenRegularNeverBlocks)
{
  TempDir tmp;
  tmp.write("f", "x");
  ASSERT_EQ(0, mkfifo(tmp.path("fifo").c_str(), 0600));
  std::filesystem::create_directories(tmp.path("dir"));
  ASSERT_EQ(0, symlink(tmp.path("fifo").c_str(), tmp.path("tofifo").c_str()));
  ASSERT_EQ(0, symlink(tmp.path("f").c_str(), tmp.path("tof").c_str()));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(tmp.path("sock").size(), sizeof(addr.sun_path));
  strcpy(addr.sun_path, tmp.path("sock").c_str());
  ASSERT_EQ(0, bind(sock, (sockaddr *)&addr, sizeof(addr)));
  close(sock);
  ASSERT_EQ(0, symlink(tmp.path("sock").c_str(), tmp.path("tosock").c_str()));
  struct Case
  {
    const char *name;
    bool noFollow;
    bool opens;
    NyFs::NotRegular what;
    int err;
  };
  const Case cases[] = {
    {"f", false, true, NyFs::NotRegular::None, 0},
    {"fifo", false, false, NyFs::NotRegular::Special, EINVAL},
    {"tofifo", false, false, NyFs::NotRegular::Special, EINVAL},
    {"dir", false, false, NyFs::NotRegular::Folder, EISDIR},
    {"sock", false, false, NyFs::NotRegular::Special, EINVAL},
    {"tosock", false, false, NyFs::NotRegular::Special, EINVAL},
    {"tof", false, true, NyFs::NotRegular::None, 0},
    {"tof", true, false, NyFs::NotRegular::None, ELOOP},
    {"none", false, false, NyFs::NotRegular::None, ENOENT},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + (c.noFollow ? " (no follow)" : ""));
    NyFs::NotRegular what;
    const int fd = NyFs::openRegular(tmp.path(c.name).c_str(), c.noFollow, &what);
    const int err = errno;
    EXPECT_EQ(fd >= 0, c.opens);
    EXPECT_EQ(int(what), int(c.what));
    if (fd >= 0)
    {
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      close(fd);
    }
    else
      EXPECT_EQ(err, c.err);
  }
}

// The gate before a write: a name is written only when what stands there is the game's alone; a file with
// another name gets an inode of its own first, and that other name keeps its bytes and time.
TEST(NydLook, TheWriteGateAsksWhoseTheFileIs)
{
  TempDir tmp;
  const std::string game = tmp.path("game"), outside = tmp.path("outside");
  std::filesystem::create_directories(game + "/data");
  std::filesystem::create_directories(outside);
  tmp.write("game/data/own.bin", "game");
  tmp.write("game/data/shared.bin", "shared");
  tmp.write("game/data/real.bin", "real");
  tmp.write("game/data/sharedreal.bin", "shared real");
  tmp.write("outside/notes.txt", "mine");
  ASSERT_EQ(0, link((game + "/data/shared.bin").c_str(), (outside + "/backup.bin").c_str()));
  ASSERT_EQ(0, link((game + "/data/sharedreal.bin").c_str(), (outside + "/backup2.bin").c_str()));
  ASSERT_EQ(0, link((outside + "/notes.txt").c_str(), (game + "/data/linked.bin").c_str()));
  ASSERT_EQ(0, symlink("real.bin", (game + "/data/toreal.bin").c_str()));
  ASSERT_EQ(0, symlink("sharedreal.bin", (game + "/data/tosharedreal.bin").c_str()));
  ASSERT_EQ(0, symlink((outside + "/notes.txt").c_str(), (game + "/data/out.bin").c_str()));
  ASSERT_EQ(0, symlink("gone", (game + "/data/dangling.bin").c_str()));
  ASSERT_EQ(0, mkfifo((game + "/data/fifo.bin").c_str(), 0600));
  struct stat notesBefore;
  ASSERT_EQ(0, stat((outside + "/notes.txt").c_str(), &notesBefore));
  struct Case
  {
    const char *what, *name;
    NydGate gate;
    const char *own; // below the game folder: the name that gets an inode of its own
  };
  const Case cases[] = {
    {"nothing", "data/none.bin", NydGate::Write, ""},
    {"a file of one name", "data/own.bin", NydGate::Write, ""},
    {"a file with a backup's name", "data/shared.bin", NydGate::OwnFirst, "data/shared.bin"},
    {"the user's file linked in", "data/linked.bin", NydGate::OwnFirst, "data/linked.bin"},
    {"a link inside to a file", "data/toreal.bin", NydGate::Write, ""},
    {"a link inside to a file with other names", "data/tosharedreal.bin", NydGate::OwnFirst, "data/sharedreal.bin"},
    {"a link out", "data/out.bin", NydGate::Refuse, ""},
    {"a broken link", "data/dangling.bin", NydGate::Refuse, ""},
    {"a FIFO", "data/fifo.bin", NydGate::Refuse, ""},
    {"a folder", "data", NydGate::Refuse, ""},
  };
  // One looker over all the names, as the disk layer keeps one over a run of writes: the names after the
  // first are looked at in its kept folder, and must be answered as a look from the root answers them.
  NydLooker looker{NyPath(game)};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const NyPath path(game + "/" + c.name);
    NydLook look;
    EXPECT_EQ(int(nyd_write_gate(looker, path, look)), int(c.gate)) << "through a kept looker";
    ASSERT_EQ(int(nyd_write_gate(NyPath(game), path, look)), int(c.gate));
    if (c.gate == NydGate::OwnFirst)
    {
      char *real = realpath((game + "/" + c.own).c_str(), nullptr);
      ASSERT_NE(real, nullptr);
      EXPECT_EQ(look.where, std::string(real));
      free(real);
    }
    EXPECT_EQ(nyd_gate_write(NyPath(game), path), c.gate != NydGate::Refuse);
    if (c.gate == NydGate::OwnFirst)
    {
      struct stat st;
      ASSERT_EQ(0, stat((game + "/" + c.own).c_str(), &st));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(int(nyd_write_gate(NyPath(game), path, look)), int(NydGate::Write)) << "the game's alone now";
    }
  }
  EXPECT_EQ(tmp.read("outside/backup.bin"), "shared");
  EXPECT_EQ(tmp.read("outside/backup2.bin"), "shared real");
  EXPECT_EQ(tmp.read("outside/notes.txt"), "mine");
  struct stat notesAfter;
  ASSERT_EQ(0, stat((outside + "/notes.txt").c_str(), &notesAfter));
  EXPECT_EQ(notesAfter.st_nlink, 1u);
  EXPECT_EQ(notesAfter.st_mtim.tv_nsec, notesBefore.st_mtim.tv_nsec);
  EXPECT_EQ(notesAfter.st_mtim.tv_sec, notesBefore.st_mtim.tv_sec);
}
