#pragma once

#include <string>
#include <vector>
#include <sys/stat.h>

#include <nyvora2/nyPath.h>

// What stands at a name below a root folder (the game folder), looked at without following anything that
// could lead elsewhere: every reader, writer, check and Play asks this before it opens a name, so that one
// kind of thing is told one way wherever it is met. The root itself may be a link (a game moved to another
// disk): only what lies below it counts.
enum class NydKind
{
  Nothing,     // nothing at the name; the folders above it are there (or are missing themselves: where says)
  File,        // a regular file
  Folder,      // a folder
  Special,     // a FIFO, socket or device
  LinkOut,     // a link, at the name or on the way, that leads out of the root
  LinkBroken,  // a link that loops, or leads to nothing inside the root
  FileOnWay,   // a part on the way is no folder (a file, a FIFO, ...)
  NetworkGone, // the network folder the name lies on lost its connection
  NameTooLong, // one name longer than the file system takes
  PathTooLong, // the whole path longer than the system takes
  Error,       // anything else; err says what
};

struct NydLook
{
  NydKind kind = NydKind::Nothing;
  // The part of the path that decided: the link, the part on the way, or the path itself.
  std::string where;
  // For a link: the real place it leads to ("" where it leads nowhere); for LinkBroken the text it holds.
  std::string target;
  // The name itself is a link inside the root, and kind is what it leads to.
  bool viaLink = false;
  // The errno behind Nothing (ENOENT), NetworkGone, NameTooLong, PathTooLong and Error; 0 otherwise.
  int err = 0;
  // Of what the name leads to, for File, Folder and Special.
  struct stat st {};

  bool isFile() const { return kind == NydKind::File; }
  bool isFolder() const { return kind == NydKind::Folder; }
  // Something stands in the way of using the name as a file or a folder of the game (not Nothing, File or
  // Folder).
  bool inTheWay() const { return kind != NydKind::Nothing && kind != NydKind::File && kind != NydKind::Folder; }
};

// Looks at path below root, each part without following a link unless it resolves inside root. A path that
// does not lie below root is LinkOut with where = path. Costs one fstatat a part (and a realpath a link).
NydLook nyd_look_at(const NyPath &root, const NyPath &path);

// The same look at many names below one root, for one pass over a game's files: the root is opened once, and
// the folder of the last name is kept for the next name in it. Short-lived: a folder replaced after the pass
// began is seen by the next pass.
class NydLooker
{
public:
  explicit NydLooker(const NyPath &root);
  ~NydLooker();
  NydLooker(const NydLooker &) = delete;
  NydLooker &operator=(const NydLooker &) = delete;
  NydLook at(const NyPath &path);

private:
  // The real place of the root, asked of the kernel only when a link is met.
  const std::string &realRootNow();
  // The last name of p in the kept folder: one fstatat, and the link's look where it is one.
  NydLook lastName(int dir, const std::string &name, const std::string &prefix, const std::string &p);

  NyPath root;
  std::string rootPrefix, realRoot;
  bool realRootKnown = false;
  int rootFd = -1, rootErr = 0;
  struct stat rootSt {};
  std::string folderName; // below the root, of folderFd
  int folderFd = -1;
};

// The names of path below root, in order; false when it does not lie below root or climbs out of it with
// "..".
bool nyd_names_below(const std::string &path, const std::string &root, std::vector<std::string> &names);

// The errno that stands for the kind in the downloader's errors (errorErrno), so that the launcher tells it
// by its own text: EISDIR for a folder, ENOTDIR for a part on the way, ELOOP for a broken link, ENOTCONN for a
// dropped network folder, ENAMETOOLONG for a name or path too long, the look's own errno otherwise. 0 for
// Nothing, File, and for Special and LinkOut, which the downloader tells in their sentences.
int nyd_look_errno(const NydLook &look);

// The one gate before anything writes into a name below root, asked by the disk layer before every write
// and by every other writer: what stands there, and whether it is the game's alone. Write: nothing there, or
// a regular file with no other name (through a link inside, the file it leads to). OwnFirst: a regular file
// that shares its inode with other names (a backup made of links, a user's ln); it gets an inode of its own
// before the first byte goes in (where says which name). Refuse: a link out, a special file, a broken link,
// a folder or another kind in the way; nothing may be written through it.
enum class NydGate
{
  Write,
  OwnFirst,
  Refuse,
};
NydGate nyd_write_gate(const NyPath &root, const NyPath &path, NydLook &look);
// The same gate, looked at through a looker of root (many names in a row: one fstatat a name in its kept folder).
NydGate nyd_write_gate(NydLooker &looker, const NyPath &path, NydLook &look);
// The gate for a writer that writes in place at once: a file with other names is given an inode of its own
// here. False when the name is refused (look says why) or the copy failed (kind File, errno set).
bool nyd_gate_write(const NyPath &root, const NyPath &path, NydLook *look = nullptr);

// Whether the path (or its nearest existing part) lies on a network or user-space file system, or cannot
// even be looked at because such a connection dropped.
bool nyd_on_network_folder(const std::string &path);

// A reader's open that never blocks on a FIFO: NyFs::openRegular.
