#include "gameResPatch.h"

#include <3d/texMetaData.h>
#include <ioSys/romFsData.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyload/nydUtils.h>
#include <osApiWrappers/fileReplace.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int COPY_CHUNK = 32768;
constexpr int64_t MAX_PATCH_FILE_SZ = 134217728; // 128 MiB
constexpr const char *TEMP_SUFFIX = ".1";

enum Stage
{
  STAGE_PREPARING = 0,
  STAGE_GAMERES = 1,
  STAGE_TEX = 2,
  STAGE_FINISHING = 3,
};

// The two images of a run: unmounted and freed however the run ends, a stream exception included.
struct Images
{
  VirtualRomFsData *newFs = nullptr, *oldFs = nullptr, *mounted = nullptr;

  void mount(VirtualRomFsData *fs, const char *mount_point)
  {
    unmount();
    add_rofs(fs, false, mount_point);
    mounted = fs;
  }
  void unmount()
  {
    if (mounted)
      remove_rofs(mounted);
    mounted = nullptr;
  }
  void release()
  {
    unmount();
    if (newFs)
      tmpmem->free(newFs);
    if (oldFs)
      tmpmem->free(oldFs);
    newFs = oldFs = nullptr;
  }
  ~Images() { release(); }
};

struct Counters
{
  int64_t total = 0, reused = 0, ident = 0;
};

struct Progress
{
  IGameResPatchProgressBar *pb;
  int64_t done = 0, total = 0;

  bool cancelled() const { return pb && pb->isCancelled(); }
  void add(int64_t n)
  {
    done += n;
    if (pb && total > 0)
      pb->setPromilleDone(int(std::min<int64_t>(1000, done * 1000 / total)));
  }
};

bool seek(file_ptr_t fp, int64_t ofs) { return vf_seek_to(fp, ofs) == 0; }

bool write_zeros(file_ptr_t fp, int64_t n)
{
  static const char zeros[COPY_CHUNK] = {};
  while (n > 0)
  {
    int part = int(std::min<int64_t>(n, COPY_CHUNK));
    if (vf_write(fp, zeros, part) != part)
      return false;
    n -= part;
  }
  return true;
}

// Readers of the installed packs that serve as sources, opened on first use and kept for the stage.
template <class Entry>
struct Sources
{
  DynTab<Entry> &packs;
  std::vector<file_ptr_t> readers;

  explicit Sources(DynTab<Entry> &p) : packs(p), readers(size_t(p.size()), nullptr) {}
  ~Sources() { closeAll(); }

  file_ptr_t get(int i)
  {
    if (!readers[size_t(i)] && res_not_special(packs[i].fname.str()))
      readers[size_t(i)] = vf_open(packs[i].fname.str(), VF_READ | VF_QUIET_MISSING);
    return readers[size_t(i)];
  }
  void close(int i)
  {
    if (readers[size_t(i)])
      vf_close(readers[size_t(i)]);
    readers[size_t(i)] = nullptr;
  }
  // Drops a source from the list; the preferred index follows the shift.
  void forget(int i, int &preferred)
  {
    close(i);
    packs.erase(i);
    readers.erase(readers.begin() + i);
    if (preferred == i)
      preferred = -1;
    else if (preferred > i)
      preferred--;
  }
  void closeAll()
  {
    for (size_t i = 0; i < readers.size(); i++)
      close(int(i));
  }
};

// A new pack built as "<pack>.1" beside the old one; install() renames it over the old pack only
// once all of it has reached the disk, so the old pack stays whole until then.
struct TempPack
{
  std::string tmp, target;
  file_ptr_t fp = nullptr;

  ~TempPack() { discard(); }

  bool create(const char *path, int64_t size, const std::vector<uint8_t> &hdr)
  {
    target = path;
    tmp = target + TEMP_SUFFIX;
    unlink(tmp.c_str()); // a leftover of an interrupted run, or anything planted there
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
      tmp.clear();
      return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      fchmod(fd, st.st_mode & 0777);
    FILE *f = fdopen(fd, "w+b");
    if (!f)
    {
      close(fd);
      discard();
      return false;
    }
    fp = (file_ptr_t)f; // a disk handle of the file API is its C stream
    // The full size first (the rest stays a hole until written), then the header area.
    bool ok = size < 4 || (seek(fp, size - 4) && write_zeros(fp, 4));
    ok = ok && seek(fp, 0) && vf_write(fp, hdr.data(), int(hdr.size())) == int(hdr.size());
    if (!ok)
      discard();
    return ok;
  }

  bool install()
  {
    FILE *f = (FILE *)fp;
    bool ok = vf_flush(fp) == 0 && fsync(fileno(f)) == 0;
    int err = errno;
    if (vf_close(fp) != 0 && ok)
    {
      ok = false;
      err = errno;
    }
    fp = nullptr;
    if (ok && rename(tmp.c_str(), target.c_str()) != 0)
    {
      ok = false;
      err = errno;
    }
    if (!ok)
    {
      logerr("couldn't replace %s: %s", target.c_str(), strerror(err));
      discard();
      return false;
    }
    tmp.clear();
    const size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
    {
      fsync(dfd);
      close(dfd);
    }
    return true;
  }

  void discard()
  {
    if (fp)
      vf_close(fp);
    fp = nullptr;
    if (!tmp.empty())
      unlink(tmp.c_str());
    tmp.clear();
  }
};

// Steps common to both kinds of pack: the identical-header skip, the temporary file, the installed
// pack of the same name as the preferred source, and the replacement. body fills the temporary file
// and returns false when the run was cancelled.
template <class Entry, class Body>
bool patch_packs(const DynTab<Entry> &fresh, DynTab<Entry> &installed, Counters &c, Progress &prog, bool dry_run,
  Body body)
{
  Sources<Entry> src(installed);
  std::vector<uint8_t> scratch;
  for (const Entry &np : fresh)
  {
    if (prog.cancelled())
      return false;
    c.total += np.packSize;
    const char *path = np.fname.str();
    const int hdrLen = int(np.hdr.size());
    if (file_ptr_t fp = res_not_special(path) ? vf_open(path, VF_READ | VF_QUIET_MISSING) : nullptr)
    {
      scratch.resize(np.hdr.size());
      int n = vf_read(fp, scratch.data(), hdrLen);
      vf_close(fp);
      if (n == hdrLen && memcmp(scratch.data(), np.hdr.data(), np.hdr.size()) == 0)
      {
        debug("skipping identical %s", path);
        vd_erase((std::string(path) + TEMP_SUFFIX).c_str());
        c.ident += np.packSize;
        prog.add(np.packSize);
        continue;
      }
      if (n < hdrLen)
        debug("damaged %s", path);
    }
    int preferred = -1;
    for (int i = 0; i < int(installed.size()) && preferred < 0; i++)
      if (vd_stricmp(installed[i].fname.str(), path) == 0)
        preferred = i;

    TempPack tp;
    if (!dry_run && !tp.create(path, np.packSize, np.hdr))
    {
      logerr("failed to create temp: %s%s", path, TEMP_SUFFIX);
      continue;
    }
    c.reused += hdrLen;
    prog.add(hdrLen);
    if (!body(np, src, preferred, tp.fp))
      return false;
    // The old pack is about to be replaced: its data is no longer offered to later packs.
    if (preferred >= 0)
    {
      src.close(preferred);
      installed.erase(preferred);
      src.readers.erase(src.readers.begin() + preferred);
    }
    if (!dry_run)
      tp.install();
  }
  return true;
}

int reuse_pct(int64_t part, int64_t total) { return total ? int(part * 100 / total) : 100; }
} // namespace

bool safe_copy_file_to_file(file_ptr_t src, file_ptr_t dst, int64_t len)
{
  char buf[COPY_CHUNK];
  while (len > 0)
  {
    int part = int(std::min<int64_t>(len, COPY_CHUNK));
    if (vf_read(src, buf, part) != part || vf_write(dst, buf, part) != part)
      return false;
    len -= part;
  }
  return true;
}

int patch_update_game_resources_mem(const char *root, const void *data, int size, const char *mount,
  IGameResPatchProgressBar *pb, bool dry_run, const char *cache_fn, const char *list_fn)
{
  root = root ? root : "";
  mount = mount ? mount : "";
  cache_fn = cache_fn ? cache_fn : "";
  list_fn = list_fn ? list_fn : "";
  if (pb)
    pb->setStage(STAGE_PREPARING);
  debug("patch_update_game_resources%s\n    root=<%s>\n    new_vfomfs_sz=%d\n    mount=<%s>\n"
        "    cache_fn=<%s> res_list_fn=<%s>\n",
    dry_run ? " [DRY RUN]" : "", root, size, mount, cache_fn, list_fn);

  const std::string resFolder = std::string(root) + "/" + mount;
  const std::string cachePath = resFolder + "/" + cache_fn;
  const std::string listPath = resFolder + "/" + list_fn;
  const std::string mountPoint = std::string(root) + "/" + (strcmp(mount, "res") == 0 ? std::string() : std::string(mount) + "/");

  Images img;
  if (data && size > 0)
    img.newFs = load_rofs_dump_from_mem(GenSlice<const char>((const char *)data, size), tmpmem);
  if (!img.newFs)
  {
    logerr("failed to load new ROFS ptr=%p sz=%d", data, size);
    return -1;
  }
  // A cache of the installed packs' headers, which the download brings again: one that does not load means no
  // patch, and the download fetches the packs whole.
  img.oldFs = res_not_special(cachePath.c_str()) ? load_rofs_dump(cachePath.c_str(), tmpmem) : nullptr;
  if (!img.oldFs)
  {
    logwarn("failed to load old ROFS %s", cachePath.c_str());
    return 0;
  }

  DynTab<GrpBinData> oldGrp, newGrp;
  DynTab<DxpBinData> oldDxp, newDxp;
  img.mount(img.oldFs, mountPoint.c_str());
  if (!load_packs(listPath.c_str(), resFolder.c_str(), oldGrp, oldDxp, false, pb, root))
  {
    logerr("can't load old packs");
    return -1;
  }
  img.mount(img.newFs, mountPoint.c_str());
  if (!load_packs(listPath.c_str(), resFolder.c_str(), newGrp, newDxp, true, pb, root))
  {
    logerr("can't load new pack headers");
    return -1;
  }
  img.unmount();
  // Every pack is written in its folder and the header cache in the resource folder: none of them may lead
  // out of the game folder through a link, or the patch would write into the user's files. Nothing is
  // written when one does.
  {
    NydLinkCheck links(NyPath(std::string(root), NyPath::keepTilde));
    std::vector<std::string> written{cachePath};
    for (const GrpBinData &p : newGrp)
      written.push_back(p.fname.str());
    for (const DxpBinData &p : newDxp)
      written.push_back(p.fname.str());
    for (const std::string &w : written)
    {
      std::string link, target;
      if (!links.staysInside(NyPath(w, NyPath::keepTilde).base(), link, target))
      {
        logerr("link %s leads out of %s%s%s: nothing is patched", link.c_str(), root, target.empty() ? "" : " to ", target.c_str());
        return -1;
      }
    }
  }

  Counters grp, dxp;
  Progress prog{pb};

  // Game resource packs: a resource is reused when one of the same name and size is installed.
  if (pb)
    pb->setStage(STAGE_GAMERES);
  for (const GrpBinData &p : newGrp)
    prog.total += p.packSize;
  bool done = patch_packs(newGrp, oldGrp, grp, prog, dry_run,
    [&](const GrpBinData &np, Sources<GrpBinData> &src, int &preferred, file_ptr_t out) {
      for (int r = 0; r < int(np.res.size()); r++)
      {
        if (prog.cancelled())
          return false;
        const GrpBinData::Res &res = np.res[size_t(r)];
        int fp = -1, fr = -1;
        if (GrpBinData::findRes(src.packs, preferred, np.resName(r), res.size, fp, fr))
        {
          const int64_t from = src.packs[fp].res[size_t(fr)].ofs;
          if (file_ptr_t in = src.get(fp))
          {
            if (dry_run)
              grp.reused += res.size;
            else if (seek(in, from) && seek(out, res.ofs) && safe_copy_file_to_file(in, out, res.size))
              grp.reused += res.size;
          }
          else
            src.forget(fp, preferred);
        }
        prog.add(res.size);
      }
      return true;
    });
  if (!done)
    return -1;

  // Texture packs: a texture is reused when one of the same base name, format and dimensions is
  // installed; what it lacks of the new size stays zero.
  if (pb)
    pb->setStage(STAGE_TEX);
  prog.done = prog.total = 0;
  for (const DxpBinData &p : newDxp)
    prog.total += p.packSize;
  done = patch_packs(newDxp, oldDxp, dxp, prog, dry_run,
    [&](const DxpBinData &np, Sources<DxpBinData> &src, int &preferred, file_ptr_t out) {
      const int count = int(np.tex.size());
      for (int t = 0; t < count; t++)
      {
        const DxpBinData::Tex &tex = np.tex[size_t(t)];
        const int64_t end = tex.ofs + tex.size;
        const int64_t pad = t + 1 < count ? (8 - end % 8) % 8 : 0;
        if (prog.cancelled())
          return false;
        TextureMetaData tmd;
        String baseName;
        const char *base = tmd.decode(np.name(t), &baseName);
        int fp = -1, ft = -1;
        if (base && DxpBinData::findTex(src.packs, preferred, base, np.texHeader(t), tex.size, fp, ft))
        {
          const DxpBinData::Tex old = src.packs[fp].tex[size_t(ft)];
          file_ptr_t in = src.get(fp);
          if (!in)
          {
            src.forget(fp, preferred);
            continue;
          }
          if (dry_run)
            dxp.reused += tex.size + pad;
          else
          {
            const int64_t copy = std::min(old.size, tex.size);
            // Zeros for what the old texture lacks and the padding, never past the pack's end.
            const int64_t zeros = std::min((old.size < tex.size ? tex.size - old.size : 0) + pad, np.packSize - tex.ofs - copy);
            if (seek(in, old.ofs) && seek(out, tex.ofs) && safe_copy_file_to_file(in, out, copy) && write_zeros(out, zeros))
              dxp.reused += tex.size + pad;
            else if (seek(out, tex.ofs))
              write_zeros(out, copy + zeros);
          }
        }
        prog.add(tex.size + pad);
      }
      return true;
    });
  if (!done)
    return -1;

  if (pb)
    pb->setStage(STAGE_FINISHING);
  if (!dry_run)
  {
    // The header cache is replaced last, so an interrupted run makes the next one read the packs.
    FileReplacer out;
    if (!out.prepare(cachePath.c_str(), false, false) || !out.writeAll(data, size_t(size)) || !out.commit())
      logerr("couldn't write %s: %s", cachePath.c_str(), strerror(errno));
  }
  const int64_t grpDl = grp.total - grp.reused - grp.ident, dxpDl = dxp.total - dxp.reused - dxp.ident;
  const int64_t pctGrp = reuse_pct(grp.reused + grp.ident, grp.total);
  const int64_t pctDxp = reuse_pct(dxp.reused + dxp.ident, dxp.total);
  const int64_t pctAll = reuse_pct(grp.reused + grp.ident + dxp.reused + dxp.ident, grp.total + dxp.total);
  debug("patch_update_game_resources results:\n"
        "    GRP (total/reused/ident)  %11lld / %11lld / %11lld\n"
        "    DxP (total/reused/ident)  %11lld / %11lld / %11lld\n"
        "    Reuse    (GRP/DxP/total)  %3lld%% / %3lld%% / %3lld%%\n"
        "    Download (GRP+DxP=total)  %11lld + %11lld = %11lld\n"
        "    %s\n",
    grp.total, grp.reused, grp.ident, dxp.total, dxp.reused, dxp.ident, pctGrp, pctDxp, pctAll, grpDl, dxpDl,
    grpDl + dxpDl, dry_run ? "NO DATA CHANGED" : "FILES UPDATED");
  return int(pctAll);
}

int patch_update_game_resources(const char *root, const char *patch_fn, const char *mount,
  IGameResPatchProgressBar *pb, bool dry_run, const char *cache_fn, const char *list_fn)
{
  file_ptr_t fp = patch_fn ? vf_open(patch_fn, VF_READ) : nullptr;
  int64_t len = fp ? vf_length(fp) : -1;
  debug("new_rofs_fn=%s handle=%d  sz=%d\n", patch_fn ? patch_fn : "", fp ? 1 : 0, len);
  if (!fp || len < 0 || len > MAX_PATCH_FILE_SZ)
  {
    if (fp)
      vf_close(fp);
    return -1;
  }
  std::vector<char> buf(static_cast<size_t>(len));
  bool ok = vf_read(fp, buf.data(), int(len)) == int(len);
  vf_close(fp);
  if (!ok)
    return -1;
  return patch_update_game_resources_mem(root, buf.data(), int(len), mount, pb, dry_run, cache_fn, list_fn);
}
