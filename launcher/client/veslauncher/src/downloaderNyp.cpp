// The project driver's version checks and the manifest update with its resource pack patches.
#include "downloaderProject.h"

#include "app.h"
#include "gameResPatch.h"

#include <kernel/vestaException.h>
#include <kernel/vestaLog.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyvora2Session.h>

#include <ctype.h>
#include <limits.h>
#include <stdint.h>

#include <initializer_list>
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

  const NyPath oldNyp = nyd_get_old_nyp_path(nyp);
  if (NyFs::fileExists(oldNyp) && !NyFs::removeFile(oldNyp))
  {
    setStatusLoc("nyvora/error");
    error = loc_text_with_arg("nyvora/err_remove_file", oldNyp.c_str());
    return false;
  }
  if (NyFs::fileExists(nyp))
  {
    if (!NyFs::moveFile(nyp, oldNyp, true))
    {
      setStatusLoc("nyvora/error");
      error = loc_text_with_args("nyvora/err_rename_file", {nyp.c_str(), oldNyp.c_str()});
      return false;
    }
  }
  else
    debug("No previous .nyp file found, assuming it is a clean install");
  if (!NyFs::saveFile(nyp, bytes))
  {
    setStatusLoc("nyvora/error");
    setErrorLoc("nyvora/err_write_nyp");
    return false;
  }

  const NyPath game = downloadFolder.get();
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
  return !stopping();
}
