#pragma once

// In-memory records of read-only file system images and the process-wide table of mounted
// images that vf_open searches before the disk. Loaders live in <ioSys/romFsData.h>.

#include <baseUtil/genSlice.h>
#include <stddef.h>
#include <stdint.h>

class IMemAlloc;

// A loaded image: a 16-byte head, then the body whose first 32 bytes became the two tables.
struct VirtualRomFsData
{
  static constexpr int FS_OFFS = 16; // the body starts this many bytes after the record

  int64_t mtime;         // image file's modification time in seconds, -1 when unknown
  uint32_t version;      // from the extended header, else 0
  uint16_t flags;        // from the extended header, else 0
  uint8_t firstPriority; // image files take precedence over disk files
  uint8_t _resv;
  // Sorted names (lower case, simplified), null entries allowed.
  GenSlice<const char *> files;
  // One slice per name: bytes in memory (in a pack: an absolute file offset) and size.
  GenSlice<GenSlice<const char>> data;
};

// An image opened as a pack: only the index is in memory, file bytes stay in its file.
struct VirtualRomFsPack : VirtualRomFsData
{
  static constexpr uint32_t TAG_BACKED = 0x42434B44; // "DKCB"

  int32_t hdrSz;
  uint32_t tag;
  uintptr_t backing;

  bool isValid() const { return (uintptr_t)files.ptr >= (uintptr_t)this + 64 && backing != 0; }
  const char *getFilePath() const { return isValid() ? (const char *)this + FS_OFFS + hdrSz : nullptr; }

  // Resolves an entry of a backed pack (tag "DKCB"); null unless a program sets it.
  static VirtualRomFsData *(*resolve_backed_entry)(VirtualRomFsPack *fs, int *entry_idx, int a, int b, const char *mnt_path);
};

// A one-file pack (a link to bytes of a disk file) or a one-file in-memory image.
struct VirtualRomFsSingleFile : VirtualRomFsPack
{
  VirtualRomFsSingleFile *next;
  IMemAlloc *mem;
  GenSlice<const char> dataEntry;
  const char *nameEntry;

  static VirtualRomFsSingleFile *make_file_link(IMemAlloc *mem, const char *real_fname, int base_ofs, int size,
    const char *name = nullptr);
  static VirtualRomFsSingleFile *make_mem_data(IMemAlloc *mem, const void *data, int size, const char *name, bool copy_data);
  void release();
};

static_assert(sizeof(VirtualRomFsData) == 48, "record head and tables");
static_assert(sizeof(VirtualRomFsPack) == 64, "pack header in place");
static_assert(sizeof(VirtualRomFsSingleFile) == 104, "single-file text starts 88 bytes into the body");

#define VESTA_MAX_ROFS 48

// Mounts at the end of the table, or at slot 0 when first. A writable mount path is normalised
// (simplified, lower case) in place and its pointer kept; the caller owns the text.
void add_rofs(VirtualRomFsData *fs, bool first = false, char *mount_path = nullptr);
// A constant mount path is never written: the table keeps its own normalised copy when needed,
// and hands back the caller's pointer.
void add_rofs(VirtualRomFsData *fs, bool first, const char *mount_path);
void add_rofs(VirtualRomFsData *fs, bool first, decltype(nullptr));
// Unmounts; returns the image's mount path (as given by the caller), or null.
const char *remove_rofs(VirtualRomFsData *fs);
// Puts fs in a used slot with that slot's mount path; returns the previous image or null.
VirtualRomFsData *replace_rofs(uint32_t index, VirtualRomFsData *fs);
const char *get_rofs_mount_path(VirtualRomFsData *fs);
// Stores a new mount path (null allowed); returns the previous one, null when fs is not mounted.
const char *set_rofs_mount_path(VirtualRomFsData *fs, char *mount_path);
const char *set_rofs_mount_path(VirtualRomFsData *fs, const char *mount_path);
const char *set_rofs_mount_path(VirtualRomFsData *fs, decltype(nullptr));
// Finds a file across the mounted images (through the base paths that lead into them).
// out receives the record holding the entry; pack entries are only found when out is given.
GenSlice<const char> rofs_get_file_data(const char *fname, VirtualRomFsData **out_vrom = nullptr);
// The mounted images in slot order.
GenSlice<VirtualRomFsData *> rofs_get_entries();
