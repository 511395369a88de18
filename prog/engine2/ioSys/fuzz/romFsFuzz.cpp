// Feeds arbitrary bytes to the image loaders (from memory, from a file, as a pack), then walks
// and mounts whatever loads. Any read outside the record or the input is caught by ASan; a body size
// word the input cannot back shows up as an allocation over -malloc_limit_mb.

#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <memory/vestaMem.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile unsigned sink;
static void keep(unsigned v) { sink = sink + v; }

static void walk(VirtualRomFsData *fs, bool pack)
{
  for (intptr_t i = 0; i < fs->files.cnt; i++)
    if (const char *n = fs->files.ptr[i])
      keep(unsigned(strlen(n)));
  if (!pack)
    for (intptr_t i = 0; i < fs->data.cnt; i++)
    {
      GenSlice<const char> e = fs->data.ptr[i];
      if (e.cnt > 0)
        keep(unsigned((unsigned char)e.ptr[0] + (unsigned char)e.ptr[e.cnt - 1]));
    }
  add_rofs(fs);
  for (intptr_t i = 0; i < fs->files.cnt && i < 8; i++)
    if (const char *n = fs->files.ptr[i])
    {
      VirtualRomFsData *out = nullptr;
      GenSlice<const char> e = rofs_get_file_data(n, &out);
      if (file_ptr_t fp = vf_open(n, VF_READ | VF_QUIET_MISSING))
      {
        char buf[64];
        keep(unsigned(vf_read(fp, buf, sizeof(buf))));
        vf_close(fp);
      }
      keep(unsigned(e.cnt));
    }
  remove_rofs(fs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool inited = [] {
    vd_init_local_conv();
    // reported checks (a broken zlib body, an invalid pack) are expected here: go on after them
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) {
      return false;
    };
    vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
    return true;
  }();
  (void)inited;
  if (VirtualRomFsData *fs = load_rofs_dump_from_mem(GenSlice<const char>((const char *)data, intptr_t(size)), tmpmem))
  {
    walk(fs, false);
    tmpmem->free(fs);
  }

  static char path[64];
  if (!path[0])
    snprintf(path, sizeof(path), "/tmp/romfs_fuzz_%d.bin", int(getpid()));
  if (FILE *f = fopen(path, "wb"))
  {
    fwrite(data, 1, size, f);
    fclose(f);
    if (VirtualRomFsData *fs = load_rofs_dump(path, tmpmem))
    {
      walk(fs, false);
      tmpmem->free(fs);
    }
    if (VirtualRomFsPack *pack = open_rofs_pack(path, tmpmem, VF_QUIET_MISSING))
    {
      walk(pack, true);
      close_rofs_pack(pack, tmpmem);
    }
    unsigned char d[16];
    keep(get_rofs_dump_digest(path, d) ? 1u : 0u);
    keep(get_rofs_dump_version(path));
  }
  return 0;
}
