#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include <nyvora2/nyPath.h>

#include "nydFileRecord.h"

class NyEvent;

// Owning handles of an open archive and of one open entry.
struct NyZipFClose
{
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};
struct NyZipClose
{
  void operator()(zip_t *z) const { zip_close(z); }
};
typedef std::unique_ptr<zip_file_t, NyZipFClose> NydZipEntry;
typedef std::unique_ptr<zip_t, NyZipClose> NydZipArchive;

// An entry is unpacked whole in memory: nothing larger is ever reserved for one.
const uint64_t NYD_UNZIP_MAX_ENTRY_SIZE = uint64_t(1) << 30;
// Deflate cannot expand beyond about 1032:1; a declared size past that is a lie.
const uint64_t NYD_UNZIP_MAX_RATIO = 1032;

// Whether the entry's declared size may be believed: within the limit and, where the archive
// records the compressed size, backed by that much real data in an archive of archiveSize bytes.
bool nyd_zip_entry_size_ok(const zip_stat_t &st, int64_t archiveSize, std::string &why);
// The name as a relative path inside the archive's folder: false for an absolute name, an empty,
// "." or ".." component.
bool nyd_zip_entry_name_ok(const char *name);

// What unpacks leave for their caller to make durable in one go: the entries found identical (kept, so not
// synced by the unpack) and the folders whose entries changed. A written entry is synced as it is written,
// and listed in written.
// Each entry in place goes to stamps as the disk has it once its time is set.
struct NydUnzipDurable
{
  std::vector<NyPath> files, written;
  std::set<NyPath> folders;
  std::vector<std::pair<NyPath, NydStamp>> stamps;
};

// Writes the entry's content to target unless it holds it already (then only its time is set);
// a replaced file goes to obsoleteBase/.obsolete first. The target lies below obsoleteBase, the install
// folder, and stays there: its folders are opened and made without leaving it, and a link in the file's
// own place is replaced, never followed. A folder link that leads out refuses the entry before anything is
// written: false, and linkOut (when given) names the link. With durable, what is left to sync goes there.
// Why an entry could not be put in place: the part of its path that stood in the way and the errno (ENOTDIR
// for a file or a pipe where a folder belongs, ELOOP for a link that loops or leads nowhere), or the entry's
// own path and the errno of its write (ENAMETOOLONG, ENOSPC, EDQUOT, EROFS, EIO ...).
struct NydUnzipCause
{
  std::string where;
  int err = 0;
};
bool nyd_unzip_file(const NydZipEntry &entry, const NyPath &obsoleteBase, const NyPath &target, uint64_t size, int64_t time, bool executable,
  const NyEvent &stop, std::string *linkOut = nullptr, NydUnzipCause *cause = nullptr, NydUnzipDurable *durable = nullptr);
