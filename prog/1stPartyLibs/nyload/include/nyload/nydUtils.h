#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nyload/nydLook.h>
#include <nyvora2/nyPath.h>

class NyEvent;
class NydStrings;

// Owning handle of a C stdio stream: the stream is closed when replaced or destroyed.
class NySysHandle
{
public:
  NySysHandle() = default;
  explicit NySysHandle(FILE *f) : file(f) {}
  ~NySysHandle() { close(); }
  NySysHandle(const NySysHandle &) = delete;
  NySysHandle &operator=(const NySysHandle &) = delete;

  FILE *get() const { return file; }
  explicit operator bool() const { return file != nullptr; }
  void reset(FILE *f = nullptr);
  // Flushes and closes; false when buffered data could not be written or the close failed.
  bool close();

private:
  FILE *file = nullptr;
};

// Side files next to a manifest.
NyPath nyd_get_resume_file_path(const NyPath &nypPath);
NyPath nyd_get_update_file_path(const NyPath &nypPath);
NyPath nyd_get_old_nyp_path(const NyPath &nypPath);

// The update list: a bencoded list of relative paths. An empty list writes nothing.
bool nyd_save_file_list(const NyPath &nypPath, const NydStrings &files);
// Null when the file is missing or does not decode; the caller frees the list.
NydStrings *nyd_load_file_list(const NyPath &nypPath);
// Removes the list and syncs its folder, so that the removal is on the disk when this returns. The caller
// makes what the list guards durable first.
bool nyd_remove_file_list(const NyPath &nypPath);
// The list an update writes before it swaps the manifests: no file is known to be broken yet, only the
// removals of the previous version are pending. A start that finds it (or a previous manifest that differs
// from the current one) finishes those removals.
extern const char NYD_UPDATE_MARK[];
// Whether the update list exists and names files (a list that does not decode counts as naming some).
bool nyd_update_list_names_files(const NyPath &nypPath);

// Every file of the folder's file system written to the disk: one call for a whole batch of files, however
// many. False, logged, with the errno in err, when the file system reports an error.
bool nyd_sync_files(const NyPath &folder, int *err = nullptr);
// The given files' data and the given folders' entries written to the disk, and nothing of other programs:
// a file or folder that is not there (or is not a regular file) is skipped; a file's name that is a link
// inside the folder has the file it leads to synced (one that leads out is skipped). synced, when given,
// tells for each file whether its data reached the disk. Many files are synced from a few
// threads at once, their write-back awaited together first, so that the journal commits them in groups.
// Where the file system gives no sync of one file, the folder's whole file system is synced instead. False,
// logged, with the errno in err, when the file system reports an error. When the syncs take longer than
// waitMs, waiting is called with true on the caller's thread, and with false once they ended.
bool nyd_sync_own_files(const NyPath &folder, const std::vector<NyPath> &files, const std::vector<NyPath> &folders, int *err = nullptr,
  const std::function<void(bool)> *waiting = nullptr, uint32_t waitMs = 1000, std::vector<bool> *synced = nullptr);
// Starts writing a file's data (length 0: from offset to its end) to the disk without waiting for it,
// so that little is left for its sync.
void nyd_start_write_back(const NyPath &file, int64_t offset = 0, int64_t length = 0);
// What the completion makes durable, stamps and marks, in order, for a test to watch. Null in the program.
enum class NydDiskEvent
{
  Sync,        // path: the folder whose files were synced
  Stamp,       // path: a file given its manifest time
  ListRemoved, // path: the update list
  FileSynced,  // path: a file whose data a sync of its own wrote to the disk
  WholeSync,   // path: the folder whose whole file system was synced (with Sync after it)
};
extern void (*nyd_disk_event_hook)(NydDiskEvent event, const NyPath &path);
void nyd_disk_event_stamp(const NyPath &path);
void nyd_disk_event_synced(const NyPath &path); // FileSynced, for a sync made elsewhere

// Hashes and text.
std::string nyd_hex_string(const std::vector<uint8_t> &data);
std::vector<uint8_t> nyd_sha1(const void *data, size_t len);
std::string nyd_sha1_string(const void *data, size_t len);
// SHA-1 of the data followed by zeros up to totalLen: a piece whose tail lies in padding.
std::vector<uint8_t> nyd_zero_filled_sha1(const void *data, size_t dataLen, size_t totalLen);
void nyd_clear_zero_filled_sha1_buf();

// With fat set and an odd first time, the second must lie exactly one second off (FAT keeps even seconds).
bool nyd_compare_file_time(int64_t first, int64_t second, bool fat);
bool nyd_is_fat32(const NyPath &path);
bool nyd_mask_match(const NyPath &path, const std::set<std::string> &masks);
bool nyd_supported_platform(const char *name);

// File operations. A writable open never follows a link planted at the file's place.
bool nyd_open_file(NySysHandle &handle, const NyPath &path, bool writable, int64_t offset);
bool nyd_set_file_pos(NySysHandle &handle, int64_t offset);
bool nyd_set_file_size(NySysHandle &handle, int64_t size);
bool nyd_write_file(NySysHandle &handle, const std::vector<uint8_t> &data);
bool nyd_force_file_size(const NyPath &path, int64_t size);
// A file that shares its inode with other names (hard links) is replaced by a copy of its own, so that
// writing it leaves their bytes alone; false, logged, when that cannot be done. Other files stay as they are.
bool nyd_own_inode(const NyPath &path);
// The same for a file about to get a time or mode: only one with more than one name is copied.
bool nyd_own_inode_before_stamp(const NyPath &path);

// The ".obsolete" folder of a root folder: files moved out of the way, named "%s.%d". Only a real
// folder of that name in the root is used; files move there only from folders inside the root.
bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root, NyPath &movedTo);
bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root);
bool nyd_clear_obsolete(const NyPath &root, const NyEvent *stop);

// ---- links below an install folder ----
// Nothing the downloader writes may land outside the install folder through a link planted below it. The
// folder itself may be a link or lie below one (a game moved to another disk): only what lies below it counts.

// The sentence with which a download refuses such a link before it writes anything (the launcher shows it
// in its own words).
std::string nyd_link_out_text(const std::string &link, const NyPath &folder);
// The same after the download has written the game's files: what was refused leaves them incomplete. The
// sentence ends in NYD_LINK_OUT_INCOMPLETE.
extern const char NYD_LINK_OUT_INCOMPLETE[];
std::string nyd_link_out_incomplete_text(const std::string &link, const NyPath &folder);

// Removes the file (folder: the empty folder) only from a folder that lies inside the install folder:
// the folder is opened and checked first, and the name removed from it, so that a link swapped in
// between cannot lead the removal elsewhere. A link is removed itself.
bool nyd_remove_inside(const NyPath &path, const NyPath &installFolder, bool folder = false);

// The sentence with which a download refuses a pipe, socket or device at a game file's name.
std::string nyd_special_file_text(const NyPath &path);
extern const char NYD_SPECIAL_FILE[];

// A whole file of the launcher's own below an install folder (a status block, a pack's version file):
// refused, false with link and target set, when a folder on its way leads out of the install folder;
// whatever stands at its own name, a link or a pipe, is replaced, never followed or written into. A path
// that is not below the install folder is written in its folder as that folder stands.
bool nyd_save_own_file(const NyPath &installFolder, const NyPath &path, const std::string &data, std::string *link = nullptr,
  std::string *target = nullptr);

// Looks at the paths below a folder for links that lead out of it (through nyd_look_at).
class NydLinkCheck
{
public:
  explicit NydLinkCheck(const NyPath &folder);
  // False when a part of path below the folder, its own name included, is a link that leads out of the
  // folder once resolved, or a dangling link whose text names a place outside (a write would create there):
  // link names it and target where it leads ("" for nowhere). A link that loops or leads to nothing inside
  // stays inside (look says LinkBroken; what is written through it is made inside, or fails). A path that is
  // not below the folder is outside as well.
  bool staysInside(const NyPath &path, std::string &link, std::string &target);
  // What the last staysInside saw.
  NydLook look;

private:
  NyPath folder;
};

// A folder at or below a root folder, opened for writing files into it without leaving the root: each part
// below the root is opened without following a link, and a link on the way is taken only when the folder it
// leads to lies inside the root.
class NydFolderInside
{
public:
  NydFolderInside() = default;
  ~NydFolderInside();
  NydFolderInside(const NydFolderInside &) = delete;
  NydFolderInside &operator=(const NydFolderInside &) = delete;

  // With create, missing folders are made (the same way). False when the folder cannot be had: missing set
  // for a part that does not exist (without create), linkOut and linkTarget for a link that leads out
  // (target "" for a link that resolves nowhere), err for other failures (a file in the way, rights; EXDEV
  // for a folder that does not lie below the root).
  bool open(const NyPath &dir, const NyPath &root, bool create);
  int fd() const { return dirFd; }

  bool missing = false;
  std::string linkOut, linkTarget;
  int err = 0;
  std::string failedAt; // the part that failed, with err (a link that loops or leads nowhere: ELOOP)

private:
  void close();
  int dirFd = -1;
};
// Why this thread's last nyd_move_to_obsolete failed: what stood in the way (".obsolete" itself when it is
// a link, ELOOP, or no folder, ENOTDIR) and the errno; an empty path after a move that worked.
struct NydObsoleteFailure
{
  NyPath path;
  int err = 0;
};
NydObsoleteFailure &nyd_obsolete_failure();

// Gives back to the system what passes over a whole game left behind (the parse trees' pooled chunks,
// malloc's free pages): for a process about to idle.
void nyd_release_idle_memory();
