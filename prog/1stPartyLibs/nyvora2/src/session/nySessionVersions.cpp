// Installed and published game versions and the current nyp manifest.
#include "nySession.h"
#include "nySessionArgs.h"

#include "nySessionResults.h"

#include <nyvora2/nyBencode.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyStr.h>

#include <ctime>
#include <map>
#include <mutex>
#include <sys/stat.h>

typedef std::lock_guard<NyCriticalSection> Guard;

namespace
{
const char *const versionFailbackPath = "/nyitem/get_version.php";
// Marks a body that matches no row of the text-answer table: it is data.
const Nyvora2Status dataAnswer = Nyvora2Status(0x10000);
// The master's answers and the manifest it leads to: a manifest lists a game's files and the digest of
// each piece, which for the largest game stays far below this; a body that never ends stops here.
const uint64_t MAX_NYPMASTER_ANSWER = uint64_t(256) << 20;

using nysession::given;
using nysession::text;
} // namespace

Nyvora2Status NySession::checkServerAnswer(const std::vector<uint8_t> &data, Nyvora2Status noMatch)
{
  static const struct
  {
    const char *prefix;
    Nyvora2Status status;
  } rows[] = {
    {"DONE", NYVORA2_OK},
    {"ERROR", NYVORA2_ERROR},
    {"LOGINERROR", NYVORA2_LOGIN_ERROR},
    {"WRONG", NYVORA2_WRONG_ARGS},
    {"EMPTY", NYVORA2_NO_ITEM},
    {"ALREADY", NYVORA2_ALREADY},
    {"FORBIDDEN", NYVORA2_FORBIDDEN},
    {"FROZEN", NYVORA2_FROZEN},
    {"NOITEM", NYVORA2_NO_ITEM},
  };
  for (const auto &r : rows)
    if (NyStr::begins(data, r.prefix))
      return r.status;
  return noMatch;
}

bool NySession::getDescFilePath(const std::string &folder, const std::string &project, NyPath &path) const
{
  NyPath p(folder);
  p.append(project);
  p.setExt("nyp");
  path = p;
  return NyFs::fileExists(path);
}

namespace
{
// What marks a file as the one read before: a file rewritten or replaced changes one of these.
struct FileMark
{
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  bool operator==(const FileMark &o) const
  {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool markOf(const NyPath &path, FileMark &m)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return false;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.size = st.st_size;
  m.mtime = st.st_mtim;
  m.ctime = st.st_ctim;
  return true;
}

std::string readNypVersion(const NyPath &manifest)
{
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(manifest, data))
    return std::string();
  NyBencode b;
  if (!b.decode(data))
    return std::string();
  const NyParserVal &root = b.root;
  return root.at("nyp").at("version").s();
}
} // namespace

std::string NySession::getNypVersion(const NyPath &manifest)
{
  // The window asks every second; a manifest of many files is decoded again only once it changed.
  static std::mutex lock;
  static std::map<std::string, std::pair<FileMark, std::string>> known;
  FileMark before;
  if (!markOf(manifest, before))
    return readNypVersion(manifest);
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find(manifest.str());
    if (it != known.end() && it->second.first == before)
      return it->second.second;
  }
  const std::string version = readNypVersion(manifest);
  // Kept only when the file stayed the same while it was read, and not while its last change is so
  // recent that a rewrite within the file system's time step could leave the same mark.
  FileMark after;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (markOf(manifest, after) && after == before && now.tv_sec - before.ctime.tv_sec >= 2)
  {
    std::lock_guard<std::mutex> g(lock);
    known[manifest.str()] = {before, version};
  }
  return version;
}

Nyvora2Status NySession::CommonVersionAction::parseServerAnswer(const std::vector<uint8_t> &data,
  std::string &version)
{
  Nyvora2Status st = checkServerAnswer(data, dataAnswer);
  if (st != dataAnswer)
    return st;
  version.assign(data.begin(), data.end());
  return NYVORA2_OK;
}

Nyvora2Status NySession::CheckVersionAction::compareVersions(const std::vector<uint8_t> &data, const NyPath &manifest,
  bool &newer)
{
  std::string remote;
  Nyvora2Status st = parseServerAnswer(data, remote);
  if (st != NYVORA2_OK)
    return st;
  // "DONE" or nothing at all publishes no version: that is no reason to fetch the manifest again.
  if (data.empty() || NyStr::begins(data, "DONE"))
  {
    newer = false;
    return NYVORA2_OK;
  }
  newer = remote != getNypVersion(manifest);
  return NYVORA2_OK;
}

bool NySession::CheckVersionAction::run(const NyPath &manifest, const std::string &project, const std::string &tag)
{
  doneEvent.reset();
  path = versionFailbackPath;
  nypPath = manifest;
  fields = {{"proj", project}, {"tag", tag}};
  usePost = false;
  if (started(NyHttp::self()->get(session.field(&NySession::gameVersionUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::CheckVersionAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  bool newer = false;
  Nyvora2Status st = compareVersions(data, nypPath, newer);
  done(st, st == NYVORA2_OK && newer ? &newerValue : nullptr);
}

bool NySession::GetVersionAction::run(const std::string &project, const std::string &tag)
{
  doneEvent.reset();
  path = versionFailbackPath;
  fields = {{"proj", project}};
  if (!tag.empty())
    fields["tag"] = tag;
  usePost = false;
  if (started(NyHttp::self()->get(session.field(&NySession::gameVersionUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::GetVersionAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  std::string version;
  Nyvora2Status st = parseServerAnswer(data, version);
  done(st, st == NYVORA2_OK ? static_cast<INyvora2String *>(new NySessionString(version)) : nullptr);
}

void NySession::GetVersionAction::dropResult(const void *r)
{
  const_cast<INyvora2String *>(static_cast<const INyvora2String *>(r))->free();
}

// ---- through the manifest master

bool NySession::NypmasterAction::getFromNypmaster(const std::string &url, const NyHttp::StrMap &fields)
{
  // The session's settings first: free() takes the session's lock and then, stopping us, fetchLock.
  const std::string address = session.field(&NySession::nypmasterFailbackAddress);
  const bool failback = session.flag(&NySession::nypmasterFailbackEnabled) && !address.empty();
  Guard g(fetchLock);
  if (masterFetch)
    return false;
  NypmasterGetFile *f = failback ? new NypmasterGetFile(5, address) : new NypmasterGetFile(5);
  f->maxAnswer = MAX_NYPMASTER_ANSWER;
  // Held across get: the fetch may end on its own thread before get returns, and its end
  // must find masterFetch set so that it clears it.
  masterFetch = f;
  if (f->get(url, fields, this))
    return true;
  masterFetch = nullptr;
  delete f;
  return false;
}

void NySession::NypmasterAction::stop()
{
  stopped = true;
  Guard g(fetchLock);
  if (masterFetch)
    masterFetch->stop();
  else if (void *h = request.load())
    NyHttp::self()->cancel(h);
}

void NySession::NypmasterAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  Nyvora2Status st = checkServerAnswer(data, dataAnswer);
  if (st != dataAnswer)
    done(st, nullptr);
  else if (data.empty())
    done(NYVORA2_ERROR, nullptr);
  else
    done(NYVORA2_OK, static_cast<INyvora2Binary *>(new NyBinary(data)));
}

void NySession::NypmasterAction::onHttpEnd(const std::string &url)
{
  {
    Guard g(fetchLock);
    masterFetch = nullptr; // it frees itself once we return
  }
  AsyncHttpAction::onHttpEnd(url);
}

void NySession::NypmasterAction::dropResult(const void *r)
{
  const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(r))->free();
}

bool NySession::GetNypAction::run(const std::string &project, const std::string &tag)
{
  doneEvent.reset();
  NyHttp::StrMap fields{{"proj", project}, {"tag", tag}, {"consist", "1"}};
  if (getFromNypmaster(session.field(&NySession::nypDownloadUrl), fields))
    return true;
  doneEvent.set();
  return false;
}

bool NySession::CheckNewerNypAction::run(const NyPath &manifest, const std::string &project, const std::string &tag)
{
  doneEvent.reset();
  const std::string ver = NyFs::fileExists(manifest) ? getNypVersion(manifest) : std::string();
  NyHttp::StrMap fields{{"proj", project}, {"tag", tag}, {"ver", ver}};
  if (getFromNypmaster(session.field(&NySession::nypVersionCheckUrl), fields))
    return true;
  doneEvent.set();
  return false;
}

bool NySession::GetNypVersionAction::run(const NyPath &manifest)
{
  doneEvent.reset();
  const std::string version = getNypVersion(manifest);
  if (!version.empty())
    done(NYVORA2_OK, static_cast<INyvora2Binary *>(new NyBinary(version.data(), version.size())));
  else
    done(NYVORA2_NOT_FOUND, nullptr);
  finish();
  return true;
}

void NySession::GetNypVersionAction::dropResult(const void *r)
{
  const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(r))->free();
}

// ---- entry points

Nyvora2Status NySession::checkVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call)
{
  if (!given(folder) || !given(project) || !call)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  return doAction<false, CheckVersionAction, CHECK_VERSION>(call, nullptr, p, text(project), text(""));
}

Nyvora2Status NySession::checkVersionSync(const char *folder, const char *project, bool *newer)
{
  if (!given(folder) || !given(project) || !newer)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, CheckVersionAction, CHECK_VERSION>(nullptr, &res, p, text(project), text(""));
  if (st == NYVORA2_OK)
    *newer = res != nullptr;
  return st;
}

Nyvora2Status NySession::checkTagVersionAsync(const char *folder, const char *project, const char *tag,
  Nyvora2AsyncCall *call)
{
  if (!given(folder) || !given(project) || !given(tag) || !call)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  return doAction<false, CheckVersionAction, CHECK_VERSION>(call, nullptr, p, text(project), text(tag));
}

Nyvora2Status NySession::checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer)
{
  if (!given(folder) || !given(project) || !given(tag) || !newer)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, CheckVersionAction, CHECK_VERSION>(nullptr, &res, p, text(project), text(tag));
  if (st == NYVORA2_OK)
    *newer = res != nullptr;
  return st;
}

Nyvora2Status NySession::getLocalVersionAsync(const char *folder, const char *project, Nyvora2AsyncCall *call)
{
  if (!given(folder) || !given(project) || !call)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  return doAction<false, GetNypVersionAction, GET_NYP_VERSION>(call, nullptr, p);
}

Nyvora2Status NySession::getLocalVersionSync(const char *folder, const char *project, INyvora2Binary **version)
{
  if (!given(folder) || !given(project) || !version)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  if (!getDescFilePath(folder, project, p))
    return NYVORA2_NOT_FOUND;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, GetNypVersionAction, GET_NYP_VERSION>(nullptr, &res, p);
  if (st == NYVORA2_OK)
    *version = const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(res));
  return st;
}

Nyvora2Status NySession::getCurrentNypAsync(const char *project, Nyvora2AsyncCall *call)
{
  if (!given(project) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, GetNypAction, GET_NYP>(call, nullptr, text(project), text(""));
}

Nyvora2Status NySession::getCurrentNypSync(const char *project, INyvora2Binary **nyp)
{
  if (!given(project) || !nyp)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, GetNypAction, GET_NYP>(nullptr, &res, text(project), text(""));
  if (st == NYVORA2_OK)
    *nyp = const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(res));
  return st;
}

Nyvora2Status NySession::getTagCurrentNypAsync(const char *project, const char *tag, Nyvora2AsyncCall *call)
{
  if (!given(project) || !given(tag) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, GetNypAction, GET_NYP>(call, nullptr, text(project), text(tag));
}

Nyvora2Status NySession::getTagCurrentNypSync(const char *project, const char *tag, INyvora2Binary **nyp)
{
  if (!given(project) || !given(tag) || !nyp)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, GetNypAction, GET_NYP>(nullptr, &res, text(project), text(tag));
  if (st == NYVORA2_OK)
    *nyp = const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(res));
  return st;
}

Nyvora2Status NySession::checkNewerNypAsync(const char *folder, const char *project, const char *tag,
  Nyvora2AsyncCall *call)
{
  if (!given(folder) || !given(project))
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  getDescFilePath(folder, project, p);
  // Without a descriptor the call runs to its end and the result is dropped.
  return doAction<false, CheckNewerNypAction, CHECK_NEWER_NYP>(call, nullptr, p, text(project), text(tag));
}

Nyvora2Status NySession::checkNewerNypNypSync(const char *folder, const char *project, const char *tag,
  INyvora2Binary **nyp)
{
  if (!given(folder) || !given(project) || !nyp)
    return NYVORA2_WRONG_ARGS;
  NyPath p;
  getDescFilePath(folder, project, p);
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, CheckNewerNypAction, CHECK_NEWER_NYP>(nullptr, &res, p, text(project), text(tag));
  if (st == NYVORA2_OK && res)
    *nyp = const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(res));
  return st;
}

Nyvora2Status NySession::getRemoteVersionAsync(const char *project, const char *tag, Nyvora2AsyncCall *call)
{
  if (!given(project) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, GetVersionAction, GET_VERSION>(call, nullptr, text(project), text(tag));
}

Nyvora2Status NySession::getRemoteVersionSync(const char *project, const char *tag, INyvora2String **version)
{
  if (!given(project) || !version)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, GetVersionAction, GET_VERSION>(nullptr, &res, text(project), text(tag));
  if (st == NYVORA2_OK)
    *version = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res));
  return st;
}
