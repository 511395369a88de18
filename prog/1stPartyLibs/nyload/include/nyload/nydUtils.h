#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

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
bool nyd_remove_file_list(const NyPath &nypPath);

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

// The ".obsolete" folder of a root folder: files moved out of the way, named "%s.%d". Only a real
// folder of that name in the root is used; files move there only from folders inside the root.
bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root, NyPath &movedTo);
bool nyd_move_to_obsolete(const NyPath &file, const NyPath &root);
bool nyd_clear_obsolete(const NyPath &root, const NyEvent *stop);
// Why this thread's last nyd_move_to_obsolete failed: what stood in the way (".obsolete" itself when it is
// a link, ELOOP, or no folder, ENOTDIR) and the errno; an empty path after a move that worked.
struct NydObsoleteFailure
{
  NyPath path;
  int err = 0;
};
NydObsoleteFailure &nyd_obsolete_failure();
