// The project driver's version checks and the manifest update with its resource pack patches.
#include "downloaderProject.h"

#include "app.h"
#include "gameResPatch.h"
#include "nypSwap.h"

#include <kernel/vestaException.h>
#include <kernel/vestaLog.h>
#include <nyload/nydLook.h>
#include <nyload/nydNyp.h>
#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyvora2Session.h>

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <set>
#include <vector>

namespace
{
constexpr const char *RC_TAG = "production-rc";
constexpr const char *RES_FOLDER = "res";
constexpr const char *HEADER_CACHE = "grp_hdr.rofs.bin";
constexpr const char *PACK_LIST = "resPacks.blk";

bool stopping() { return app::stop_evt.check(); }

INyvora2ItemProc *items() { return app::nyvora2 ? app::nyvora2->item() : nullptr; }
} // namespace

// The localized text with its "%s" places taken by the arguments in order; the table's text is never
// used as a format.
std::string loc_text_with_args(const char *key, std::initializer_list<const char *> args)
{
  std::string text = loc_text(key), out;
  size_t pos = 0;
  for (const char *a : args)
  {
    size_t p = text.find("%s", pos);
    if (p == std::string::npos)
      break;
    out += text.substr(pos, p - pos) + (a ? a : "");
    pos = p + 2;
  }
  return out + text.substr(pos);
}

window_text::ShownText loc_text_with_paths(const char *key, std::initializer_list<std::string> paths, const std::string &gameFolder)
{
  const std::string text = loc_text(key);
  return {window_text::fill_places(text, paths), window_text::fill_shortened(text, paths, gameFolder)};
}

namespace
{
std::vector<int32_t> version_parts(const char *text)
{
  std::vector<int32_t> parts;
  for (const char *p = text ? text : ""; *p;)
  {
    const char *end = p;
    while (*end && *end != '.')
      end++;
    const char *d = p;
    while (d < end && !isdigit((unsigned char)*d))
      d++;
    if (d < end)
    {
      int64_t v = 0;
      for (; d < end && isdigit((unsigned char)*d); d++)
        v = v < INT32_MAX ? v * 10 + (*d - '0') : v; // an absurdly long run saturates
      parts.push_back(int32_t(v > INT32_MAX ? INT32_MAX : v));
    }
    p = *end ? end + 1 : end;
  }
  return parts;
}

struct RemoteVersion
{
  INyvora2String *res = nullptr;
  ~RemoteVersion()
  {
    if (res)
      res->free();
  }
  std::string text() const { return res && res->string() ? std::string(res->string(), res->length()) : std::string(); }
};
} // namespace

// ---- progress of the resource patch ----

void DownloadNyp::setStage(int stage)
{
  static const char *const keys[] = {"nyvora/patch_preparing", "nyvora/patch_gameres", "nyvora/patch_tex",
    "nyvora/patch_finishing"};
  owner->setStatusLoc(stage >= 1 && stage <= 3 ? keys[stage] : keys[0]);
  owner->setProgress(0);
}

void DownloadNyp::setPromilleDone(int promille) { owner->setProgress(promille / 10); }

bool DownloadNyp::isCancelled() { return stopping(); }

// ---- versions ----

int DownloaderProject::compareStrVersion(const char *first, const char *second)
{
  std::vector<int32_t> a = version_parts(first), b = version_parts(second);
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool DownloaderProject::newGameVersion()
{
  INyvora2ItemProc *ip = items();
  if (!ip)
    return false;
  std::string folder, proj;
  {
    // the folder and the project it holds: under the driver's lock, which stores them together
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    folder = downloadFolder.get().str();
    proj = project.get();
  }
  const std::string t = tag.get();
  bool newer = false;
  Nyvora2Status st = t.empty() ? ip->checkVersionSync(folder.c_str(), proj.c_str(), &newer)
                               : ip->checkTagVersionSync(folder.c_str(), proj.c_str(), t.c_str(), &newer);
  return st == NYVORA2_OK && newer;
}

int DownloaderProject::compareGameVersions(const std::string &tag1, const std::string &tag2)
{
  const std::string proj = project.get();
  if (proj.empty())
    return -1;
  if (tag1 == tag2)
  {
    debug("Tags are equal for project %s, nothing to compare", proj.c_str());
    return -1;
  }
  INyvora2ItemProc *ip = items();
  RemoteVersion v1, v2;
  if (!ip || ip->getRemoteVersionSync(proj.c_str(), tag1.c_str(), &v1.res) != NYVORA2_OK || v1.text().empty())
  {
    debug("Couldn't get version for project %s tag %s", proj.c_str(), tag1.c_str());
    return -1;
  }
  debug("Project %s tag %s version %s", proj.c_str(), tag1.c_str(), v1.text().c_str());
  if (ip->getRemoteVersionSync(proj.c_str(), tag2.c_str(), &v2.res) != NYVORA2_OK || v2.text().empty())
  {
    debug("Couldn't get version for project %s tag %s", proj.c_str(), tag2.c_str());
    return 0;
  }
  debug("Project %s tag %s version %s", proj.c_str(), tag2.c_str(), v2.text().c_str());
  return compareStrVersion(v1.text().c_str(), v2.text().c_str());
}


// ---- the manifest swap ----

namespace
{
// The temporary names of the launcher's whole-file writers: ".ny" and ten letters (the file replacer) or
// ".nyd" and ten letters (the downloader's), then ".tmp". The swap names its own files the same way.
bool ownTempName(const char *name)
{
  const size_t n = strlen(name);
  if (n < 3 + 10 + 4 || strncmp(name, ".ny", 3) != 0 || strcmp(name + n - 4, ".tmp") != 0)
    return false;
  size_t letters = n - 3 - 4, from = 3;
  if (letters == 11 && name[3] == 'd')
    from = 4, letters = 10;
  if (letters != 10)
    return false;
  for (size_t i = from; i < from + 10; i++)
    if (name[i] < 'a' || name[i] > 'z')
      return false;
  return true;
}

std::string tempName()
{
  std::string res = ".ny";
  while (res.size() < 13)
  {
    unsigned char b[16];
    const ssize_t n = getrandom(b, sizeof(b), 0);
    for (ssize_t i = 0; i < n && res.size() < 13; i++)
      if (b[i] < 234) // 9 * 26: the letters stay uniform
        res.push_back(char('a' + b[i] % 26));
    if (n <= 0)
      res.push_back(char('a' + rand() % 26));
  }
  return res + ".tmp";
}

// Whether the update's mark or list says removals are pending against a previous manifest of its own: one
// that is a manifest and differs from the installed one. Its files that the installed version dropped are
// known only through it.
bool previousManifestPending(NypFileOps &fs, const std::string &cur, const std::string &old, const std::string &mark)
{
  struct stat st;
  if (lstat(mark.c_str(), &st) != 0)
    return false;
  std::vector<uint8_t> was, now;
  NydNyp parsed;
  return fs.readFile(old, was) == 0 && fs.readFile(cur, now) == 0 && was != now && nyd_parse_nyp_from_buf(was, parsed, 0);
}

std::string folderOf(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

int readAll(const std::string &path, std::vector<uint8_t> &out)
{
  // A pipe or device at a manifest's name is no manifest: it is refused without waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    ::close(fd);
    return EINVAL;
  }
  out.clear();
  uint8_t block[65536];
  for (;;)
  {
    const ssize_t n = ::read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0)
      break;
    out.insert(out.end(), block, block + n);
  }
  ::close(fd);
  return 0;
}

NypFileOps realOps;

NypFileOps &ops() { return nyp_file_ops ? *nyp_file_ops : realOps; }

// Some file systems cannot sync a folder; that is no failure of ours.
bool folderSyncFailed(int err) { return err != 0 && err != EINVAL && err != ENOTSUP; }

// A copy of the file under a temporary name, for file systems without hard links.
int copyToTemp(const std::string &from, const std::string &folder, std::string &tmp)
{
  std::vector<uint8_t> data;
  const int err = readAll(from, data);
  return err ? err : ops().writeTemp(folder, data.data(), data.size(), tmp);
}
} // namespace

NypFileOps *nyp_file_ops = nullptr;

int NypFileOps::writeTemp(const std::string &folder, const void *data, size_t len, std::string &tmp)
{
  int fd = -1, err = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++)
  {
    tmp = folder + "/" + tempName();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = errno;
    if (fd < 0 && err != EEXIST)
      break;
  }
  if (fd < 0)
  {
    tmp.clear();
    return err;
  }
  err = 0;
  for (const char *p = static_cast<const char *>(data); len && !err;)
  {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      p += n, len -= size_t(n);
  }
  if (!err && fsync(fd) != 0)
    err = errno;
  if (::close(fd) != 0 && !err)
    err = errno;
  if (err)
  {
    ::unlink(tmp.c_str());
    tmp.clear();
  }
  return err;
}

int NypFileOps::readFile(const std::string &path, std::vector<uint8_t> &data) { return readAll(path, data); }

int NypFileOps::link(const std::string &from, const std::string &to) { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

int NypFileOps::rename(const std::string &from, const std::string &to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

int NypFileOps::unlink(const std::string &path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int NypFileOps::syncFolder(const std::string &folder)
{
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  const int err = fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

bool nyp_install_manifest(const NyPath &nyp, const NyPath &oldNyp, const std::vector<uint8_t> &bytes, NypSwapFailure &failure)
{
  NypFileOps &fs = ops();
  const std::string cur = nyp.str(), old = oldNyp.str(), folder = folderOf(cur);
  const std::string mark = nyd_get_update_file_path(nyp).str();
  std::string tmpNew, tmpMark, tmpOld;
  bool madeMark = false;
  auto fail = [&](const std::string &path, int err) {
    for (const std::string *t : {&tmpNew, &tmpMark, &tmpOld})
      if (!t->empty())
        fs.unlink(*t);
    if (madeMark)
      fs.unlink(mark);
    failure.path = path;
    failure.err = err;
    debug("Couldn't install the manifest %s: %s failed, errno %d", cur.c_str(), path.c_str(), err);
    return false;
  };
  struct stat st;
  bool installed = lstat(cur.c_str(), &st) == 0;
  const NydLook look = nyd_look_at(NyPath(folder.c_str()), nyp);
  // A pipe, socket or device in the manifest's place holds no manifest, nor does a link that loops or leads
  // nowhere: like a damaged one it is replaced by the new one (the rename takes the link's own name, never
  // follows it), and not kept as the previous one (reading it could wait for good).
  if (installed && (look.kind == NydKind::Special || look.kind == NydKind::LinkBroken))
  {
    debug("%s is no regular file: replaced by the new manifest", cur.c_str());
    installed = false;
  }
  // Something else in the manifest's place is told as it is, before anything is written.
  else if (installed && (stat(cur.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return fail(cur, S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  // The new manifest on the disk under its temporary name before anything else changes.
  if (int err = fs.writeTemp(folder, bytes.data(), bytes.size(), tmpNew))
    return fail(cur, err);
  if (installed)
  {
    // The mark says the removals of this update are pending; a list already there (an update that died
    // half-way) says more and stays.
    if (lstat(mark.c_str(), &st) != 0)
    {
      // A side file of the folder: the folder is what a failure names.
      if (int err = fs.writeTemp(folder, NYD_UPDATE_MARK, strlen(NYD_UPDATE_MARK), tmpMark))
        return fail(folder, err);
      if (int err = fs.rename(tmpMark, mark))
        return fail(folder, err);
      tmpMark.clear();
      madeMark = true;
    }
    // The previous manifest from the installed one, which keeps its own name until the new one takes it.
    // A previous manifest that is already a second name of the installed one (a put-back left it so) is it.
    // One whose removals a cut left pending stays until they are done: the files of that version that the
    // installed one dropped are named nowhere else, and the next update removes them by it.
    struct stat was, now;
    const bool pending = !madeMark && previousManifestPending(fs, cur, old, mark);
    if (pending)
      debug("The removals of an earlier update are pending: %s stays the previous manifest", old.c_str());
    else if (lstat(old.c_str(), &was) != 0 || stat(cur.c_str(), &now) != 0 || was.st_dev != now.st_dev || was.st_ino != now.st_ino)
    {
      tmpOld = folder + "/" + tempName();
      int err = fs.link(cur, tmpOld);
      if (err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS)
      {
        tmpOld.clear();
        // A copy reads the installed manifest: a refused read is that file's, not the folder's.
        std::vector<uint8_t> data;
        if (int e = fs.readFile(cur, data))
        {
          failure.reading = true;
          return fail(cur, e);
        }
        err = fs.writeTemp(folder, data.data(), data.size(), tmpOld);
      }
      else if (err)
        tmpOld.clear();
      if (err)
        return fail(old, err);
      if (int e = fs.rename(tmpOld, old))
        return fail(old, e);
      // A rename between two names of one file does nothing: the temporary name would stay.
      if (lstat(tmpOld.c_str(), &was) == 0)
        fs.unlink(tmpOld);
      tmpOld.clear();
    }
    if (int e = fs.syncFolder(folder); folderSyncFailed(e))
      return fail(folder, e);
  }
  else
    debug("No previous .nyp file found, assuming it is a clean install");
  if (int err = fs.rename(tmpNew, cur))
    return fail(cur, err);
  tmpNew.clear();
  madeMark = false; // swapped: the mark is the update's now
  if (int err = fs.syncFolder(folder); folderSyncFailed(err))
  {
    failure.path = folder;
    failure.err = err;
    debug("Couldn't sync folder %s, errno %d", folder.c_str(), err);
    return false;
  }
  return true;
}

int nyp_stale_temp_seconds = 60;

namespace
{
// Whether a writer can still be busy with the file: changed lately (its inode's change time, which a write,
// a link, a rename or a time set all move, unlike the modification time a link shares with its file), or
// locked by the writer.
bool tempInUse(int dfd, const char *name, const struct stat &st, time_t now)
{
  if (now - st.st_ctime < nyp_stale_temp_seconds)
    return true;
  const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return true;
  struct stat now_st;
  const bool busy = fstat(fd, &now_st) != 0 || now_st.st_ino != st.st_ino || now_st.st_dev != st.st_dev || flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd); // a lock of ours goes with it; a writer that opens the name now is one that just made it
  return busy;
}

// The temporary files of the launcher's writers left in a folder of the game by a cut, in every folder of it:
// the file replacer writes beside whatever it replaces (a pack's header cache in res/, a file of content/), the
// downloader's unpack beside each entry. Links are never followed.
void removeStaleTemps(int dfd, const std::string &shown, int depth)
{
  DIR *d = fdopendir(dfd);
  if (!d)
  {
    ::close(dfd);
    return;
  }
  // The fine clock: a change time stamped a moment ago may lie past the coarse one's second.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t now = ts.tv_sec;
  std::vector<std::string> below;
  while (dirent *e = readdir(d))
  {
    const char *name = e->d_name;
    if (!strcmp(name, ".") || !strcmp(name, ".."))
      continue;
    // Only folders and the writers' names are looked at: a game's other files cost no call each.
    const bool ours = ownTempName(name);
    if (e->d_type == DT_DIR)
    {
      below.push_back(name);
      continue;
    }
    struct stat st;
    if ((!ours && e->d_type != DT_UNKNOWN) || fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
    {
      below.push_back(name);
      continue;
    }
    if (!ours || !S_ISREG(st.st_mode) || tempInUse(dfd, name, st, now))
      continue;
    if (unlinkat(dfd, name, 0) == 0)
      debug("Stale temporary file %s/%s removed", shown.c_str(), name);
  }
  if (depth < 64)
    for (const std::string &sub : below)
    {
      const int fd = openat(dfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0)
        removeStaleTemps(fd, shown + "/" + sub, depth + 1);
    }
  closedir(d);
}
} // namespace

bool nyp_put_back_manifest(const NyPath &nyp)
{
  const std::string cur = nyp.str(), old = nyd_get_old_nyp_path(nyp).str(), folder = folderOf(cur);
  // A link in the manifest's place that loops or leads nowhere holds no manifest, as nothing there holds none;
  // it is replaced, never followed.
  const NydLook look = nyd_look_at(NyPath(folder.c_str()), nyp);
  const bool broken = look.kind == NydKind::LinkBroken && look.where == cur;
  struct stat st;
  if ((!broken && (lstat(cur.c_str(), &st) == 0 || errno != ENOENT)) || lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // A cut between the two steps of an older swap left only the previous manifest: it describes the game
  // on the disk, so it is the current one again, and stays as the previous one too.
  NypFileOps &fs = ops();
  int err = broken ? 0 : fs.link(old, cur);
  if (broken || err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS)
  {
    std::string tmp;
    err = copyToTemp(old, folder, tmp);
    if (!err && (err = fs.rename(tmp, cur)) != 0)
      fs.unlink(tmp);
  }
  if (err)
  {
    debug("Couldn't put %s back from %s, errno %d", cur.c_str(), old.c_str(), err);
    return false;
  }
  fs.syncFolder(folder);
  debug("%s was %s: put back from %s", cur.c_str(), broken ? "a link to nothing" : "missing", old.c_str());
  return true;
}

void nyp_recover_at_start(const NyPath &nyp)
{
  const std::string folder = folderOf(nyp.str());
  // Only regular files under the writers' own names, and only those no writer can still be busy with.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
    removeStaleTemps(dfd, folder, 0);
  nyp_put_back_manifest(nyp);
}

window_text::ShownText nyp_failure_text(const NypSwapFailure &failure, const std::string &gameFolder)
{
  const int err = failure.err;
  // The installed manifest that may not be read names itself; a write refused is the folder's.
  if (failure.reading && (err == EACCES || err == EPERM))
    return loc_text_with_paths("nyvora/err_read_denied", {failure.path}, gameFolder);
  if (err == EACCES || err == EPERM || err == EROFS)
    return download_error(NYD_ERR_ACCESS, failure.path == gameFolder ? failure.path : folderOf(failure.path), gameFolder, err);
  if (err == ENOSPC || err == EDQUOT)
    return download_error(NYD_ERR_SPACE, failure.path, gameFolder, err);
  return download_error(NYD_ERR_DISK, failure.path, gameFolder, err);
}

// ---- manifest update ----

bool DownloaderProject::updateNyp()
{
  NyPath nyp;
  std::string proj;
  {
    // the manifest is stored under the path of the project it is fetched for: both under the driver's lock
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    nyp = nypPath.get();
    proj = project.get();
  }
  debug("Updating %s...", nyp.c_str());
  setStatusLoc("nyvora/downloading_nyp");
  const std::string t = tag.get();
  INyvora2ItemProc *ip = items();
  INyvora2Binary *bin = nullptr;
  Nyvora2Status st = NYVORA2_ERROR;
  if (ip)
    st = t.empty() ? ip->getCurrentNypSync(proj.c_str(), &bin) : ip->getTagCurrentNypSync(proj.c_str(), t.c_str(), &bin);
  std::vector<uint8_t> bytes;
  if (bin)
  {
    if (bin->data() && bin->size() > 0)
      bytes.assign((const uint8_t *)bin->data(), (const uint8_t *)bin->data() + bin->size());
    bin->free();
  }
  if (stopping())
    return false;
  if (st != NYVORA2_OK)
  {
    setStatusLoc("nyvora/error");
    setErrorLoc("nyvora/err_nyp_error");
    return false;
  }
  if (stopping())
    return false;

  // The installed manifest stays where it is until the new one is known to be good: read as the
  // download reads it (paths, names given twice, sizes), so that a refused one never replaces it.
  NyBencode dec;
  NydNyp parsed;
  std::string why;
  if (!dec.decode(bytes) || dec.root.at("nyp").at("project").s().empty() || dec.root.at("nyp").at("version").s().empty() ||
      !nyd_parse_nyp_from_buf(bytes, parsed, 0, &why))
  {
    debug("The new manifest of %s is refused%s%s; the installed one stays", proj.c_str(), why.empty() ? "" : ": ", why.c_str());
    setStatusLoc("nyvora/error");
    setErrorLoc("nyvora/err_nyp_format");
    return false;
  }
  std::vector<ResPatch> jobs;
  std::vector<uint8_t> single;
  const NyParserVal &rp = dec.root.at("nyp").at("respatch");
  if (dec.root.at("nyp").in("respatch"))
  {
    if (rp.isArray())
    {
      for (const NyParserVal &e : rp.a())
      {
        ResPatch job;
        for (const NyParserVal &f : e.at("folders").a())
          if (!f.s().empty())
            job.folders.insert(NyPath(f.s(), NyPath::keepTilde)); // a manifest name: "~" is no home folder
        const std::string patch = e.at("patch").s();
        job.patch.assign(patch.begin(), patch.end());
        if (!job.patch.empty() && !job.folders.empty())
          jobs.push_back(std::move(job));
      }
    }
    else
    {
      const std::string patch = rp.s();
      single.assign(patch.begin(), patch.end());
    }
  }

  const NyPath game = downloadFolder.get();
  NypSwapFailure failure;
  if (!nyp_install_manifest(nyp, nyd_get_old_nyp_path(nyp), bytes, failure))
  {
    setStatusLoc("nyvora/error");
    setErrorText(nyp_failure_text(failure, game.str()));
    return false;
  }

  // The download refuses a link on the manifest's paths that leads out of the game folder before it writes a
  // byte; the patch writes the same packs, and its own files beside them, before the download starts: the
  // same look comes first.
  if (!single.empty() || !jobs.empty())
  {
    std::vector<NyPath> written;
    for (const NydNyp::File &f : parsed.files)
      written.push_back(NyPath::combine(game, f.path.str()));
    std::set<NyPath> mounts;
    if (jobs.empty())
      mounts.insert(NyPath(RES_FOLDER));
    for (const ResPatch &job : jobs)
      mounts.insert(job.folders.begin(), job.folders.end());
    for (const NyPath &m : mounts)
    {
      NyPath target = NyPath::combine(game, m.str());
      target.simplify();
      if (m.full() || !res_path_inside(target.c_str(), game.c_str()))
        continue; // never patched, as the loop below says
      for (const char *name : {HEADER_CACHE, PACK_LIST})
        written.push_back(NyPath::combine(target, name));
    }
    // The patch replaces each name whole (a new file renamed over it), never writing into what stands
    // there: a file with other names keeps them as they are. What it may not write through is refused.
    for (const NyPath &w : written)
    {
      NydLook look;
      if (nyd_write_gate(game, w, look) != NydGate::Refuse)
        continue;
      setStatusLoc("nyvora/error");
      if (look.kind == NydKind::LinkOut)
      {
        debug("Link %s leads out of %s%s%s; the resources are not patched", look.where.c_str(), game.c_str(),
          look.target.empty() ? "" : " to ", look.target.c_str());
        error = download_error_text(NYD_ERR_DISK, nyd_link_out_text(look.where, game), game.str());
      }
      else if (look.kind == NydKind::Special)
      {
        debug("File %s is a pipe, socket or device; the resources are not patched", look.where.c_str());
        error = download_error_text(NYD_ERR_DISK, nyd_special_file_text(NyPath(look.where, NyPath::keepTilde)), game.str());
      }
      else
      {
        debug("What stands at %s is no file of the game (errno %d); the resources are not patched", look.where.c_str(),
          nyd_look_errno(look));
        error = download_error_text(NYD_ERR_DISK, look.where, game.str(), nyd_look_errno(look));
      }
      return false;
    }
  }

  DownloadNyp progressBar(this);
  auto patch = [&](const std::vector<uint8_t> &data, const char *mount) {
    if (data.size() > size_t(INT_MAX))
    {
      debug("Couldn't patch resources: patch of %s is too large", mount);
      return;
    }
    try
    {
      patch_update_game_resources_mem(game.c_str(), data.data(), int(data.size()), mount, &progressBar, false,
        HEADER_CACHE, PACK_LIST);
    }
    catch (const VestaException &e)
    {
      debug("Couldn't patch resources: %d %s", e.code(), e.desc());
    }
  };
  if (jobs.empty())
  {
    if (!single.empty())
      patch(single, RES_FOLDER);
  }
  for (const ResPatch &job : jobs)
  {
    for (const NyPath &folder : job.folders)
    {
      NyPath target = NyPath::combine(game, folder.str());
      target.simplify();
      // The manifest names folders inside the game; anything that leads elsewhere is not touched.
      if (folder.full() || !res_path_inside(target.c_str(), game.c_str()))
      {
        debug("Resource patch target %s is outside the game folder", target.c_str());
        continue;
      }
      if (!NyFs::dirExists(target))
      {
        debug("Resource patch target %s doesn't exist", target.c_str());
        continue;
      }
      patch(job.patch, folder.c_str());
    }
  }
  // Each pack a patch rewrote, and its header cache, was synced before it was renamed into place: nothing of
  // the file system beyond them is waited for.
  return !stopping();
}
