#pragma once

// The manifest swap of an update, made so that a cut at any moment leaves the game folder with a manifest:
// the new one is written and synced under a temporary name, the update's mark and the previous manifest
// are put in place, and only then the new one is renamed over the installed one.

#include <nyvora2/nyPath.h>

#include "windowText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file calls of the swap, one seam so that a test can cut the sequence after any of them. Each
// returns 0, or the errno of its failure.
class NypFileOps
{
public:
  virtual ~NypFileOps() = default;
  // A new hidden file in folder holding the bytes, synced and closed; its path goes to tmp.
  virtual int writeTemp(const std::string &folder, const void *data, size_t len, std::string &tmp);
  // The whole file, for a copy where hard links are refused.
  virtual int readFile(const std::string &path, std::vector<uint8_t> &data);
  virtual int link(const std::string &from, const std::string &to);
  virtual int rename(const std::string &from, const std::string &to);
  virtual int unlink(const std::string &path);
  virtual int syncFolder(const std::string &folder);
};
// Null: the real file system.
extern NypFileOps *nyp_file_ops;

// Where a swap failed: the file or folder, and the errno.
struct NypSwapFailure
{
  std::string path;
  int err = 0;
  bool reading = false; // the file at path could not be read
};

// Installs the bytes as the manifest nyp. An installed manifest is kept as oldNyp, and the update's
// mark (an update list that names no file) is written first, so that a start after a cut finishes the
// update's removals; an oldNyp whose removals a cut left pending (the mark or list there, oldNyp a
// manifest differing from the installed one) stays as it is until they are done. False with the failure
// filled when nothing was swapped.
bool nyp_install_manifest(const NyPath &nyp, const NyPath &oldNyp, const std::vector<uint8_t> &bytes, NypSwapFailure &failure);

// A previous manifest without a current one is put back as the current one (and kept); true when it was.
// Cheap enough for the driver's start, before anything asks whether the game is there.
bool nyp_put_back_manifest(const NyPath &nyp);

// At a start: the put-back above, and the temporary files that the launcher's own writers left in the game
// folder and in every folder below it by a cut are removed, each only once its inode has not
// changed for this many seconds and no writer holds its lock.
void nyp_recover_at_start(const NyPath &nyp);
extern int nyp_stale_temp_seconds;

// The error text of a failed swap, naming the file or folder and the cause, whole and for the window.
window_text::ShownText nyp_failure_text(const NypSwapFailure &failure, const std::string &gameFolder);
