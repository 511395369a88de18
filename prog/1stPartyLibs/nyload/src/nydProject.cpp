/*
 * Runs a project's commands as queued actions on one thread of its own and passes their states,
 * errors and results to the callback. A command builds an action and gives it to the manager,
 * which holds at most one running and one pending action: a newer command replaces the pending one
 * and signals the running one to stop. The thread runs an action's init, which loads the manifest
 * and picks the files of interest, then its body, and turns an exception into an error and an end.
 * Settings live in the project and are read by the actions, so they belong before the command they
 * should affect.
 */
#include "nydProject.h"

#include "nydActions.h"
#include "nydLoader.h"
#include "nydRemoveActions.h"
#include "nydUpdate.h"

#include <kernel/vestaAssert.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

// One flag for the whole process: forceWin32Platform() on one project changes it for every other
// project too.
bool treat_win64_as_win32 = false;

// ---- Action ----

NydProject::Action::~Action() { NyDebug::out("%s destructor", name.c_str()); }

bool NydProject::Action::init()
{
  // Loads with a status reset: per-file statuses left in a reused manifest by an earlier action go
  // back to 0.
  if (!project.initNyp(true))
    return false;
  return initFilesOfInterest();
}

bool NydProject::Action::initFilesOfInterest()
{
  const std::vector<NydNyp::File> &files = project.manifest.files;
  // Bit i stands for manifest.files[i], so the set is sized anew for each action, as the manifest
  // may have been reloaded since the last one.
  filesOfInterest.resize(files.size());
  filesOfInterest.clear();
  if (project.onlyChangedFiles)
  {
    // Without a readable old manifest there is no diff, and the init fails here instead of taking
    // all enabled files.
    if (!diffFromOldNyp(filesOfInterest, nullptr) || stopEvent.check())
      return false;
  }
  else
    for (size_t i = 0; i < files.size(); i++)
      filesOfInterest.set(i, project.isFileEnabled(files[i]));
  // Logged once per selection: the setters that change packs or tags, and a fresh parse of the
  // manifest, clear the flag again.
  if (!project.skippedFilesLogged)
    for (size_t i = 0; i < files.size(); i++)
      if (!filesOfInterest[i])
        NyDebug::out("Skipped file %s", files[i].path.c_str());
  project.skippedFilesLogged = true;
  return true;
}

bool NydProject::Action::loadOldNyp(NydNyp &old) const
{
  // A path given through setOldNypPath() wins over the one derived from the current manifest's
  // path.
  const NyPath path = project.oldNypPath.empty() ? nyd_get_old_nyp_path(project.nypPath) : project.oldNypPath;
  if (!NyFs::fileExists(path))
  {
    NyDebug::out("File %s doesn't exist", path.c_str());
    return false;
  }
  if (stopEvent.check())
    return false;
  if (!nyd_parse_nyp(path, old, 0))
  {
    NyDebug::out("Couldn't load %s", path.c_str());
    return false;
  }
  return true;
}

// Sets the bits of enabled files that are new or have another hash than in the old manifest. With
// a(h1), b(h2), c(h3) now and a(h1), b(h9) before, b and c are set. Files found only in the old
// manifest leave no trace in the bits; a caller that needs them passes old and gets the parsed
// manifest. On false no bit is set.
bool NydProject::Action::diffFromOldNyp(NydBitset &files, NydNyp *old) const
{
  const std::vector<NydNyp::File> &cur = project.manifest.files;
  files.resize(cur.size());
  files.clear();
  NydNyp local;
  NydNyp &prev = old ? *old : local;
  if (!loadOldNyp(prev) || stopEvent.check())
    return false;
  std::map<NyPath, size_t> enabled;
  for (size_t i = 0; i < cur.size(); i++)
    if (project.isFileEnabled(cur[i]))
      enabled[cur[i].path] = i;
  if (stopEvent.check())
    return false;
  for (const NydNyp::File &f : prev.files)
  {
    auto it = enabled.find(f.path);
    // Same path and same hash means unchanged; what is left in the map after the loop is the
    // result.
    if (it != enabled.end() && cur[it->second].hash == f.hash)
      enabled.erase(it);
  }
  for (const auto &[path, idx] : enabled)
    files.set(idx, true);
  return true;
}

// Looks for programs running from the game folder and logs them; it ends none. True means that
// none was found, false that one was, or that /proc couldn't be read.
bool NydProject::Action::killExecutedFromTargetFolder() const
{
  char *real = realpath(project.folder.c_str(), nullptr);
  if (!real)
    return true; // no folder, so nothing can run from it
  // The trailing slash keeps a neighbour out: with root "/games/foo/" a program
  // "/games/foobar/run" doesn't match.
  const std::string root = std::string(real) + "/";
  ::free(real);
  DIR *proc = opendir("/proc");
  if (!proc)
  {
    NyDebug::out("Couldn't look for programs running from %s", project.folder.c_str());
    return false;
  }
  // The launcher is no program of the game, though a game folder may hold it (the folder ".", or one above the
  // launcher's own): its own process and every process of its program file (a child between fork and exec).
  struct stat self;
  const bool selfKnown = stat("/proc/self/exe", &self) == 0;
  const long ownPid = long(getpid());
  bool none = true;
  while (dirent *e = readdir(proc))
  {
    char *end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    // Names in /proc that aren't plain numbers, such as "self" or ".", leave text at end and are
    // skipped.
    if (!end || *end || pid <= 0 || pid == ownPid)
      continue;
    char link[64], exe[4096];
    snprintf(link, sizeof(link), "/proc/%ld/exe", pid);
    const ssize_t n = readlink(link, exe, sizeof(exe) - 1);
    if (n <= 0)
      continue; // gone, or another user's: not one we could have started or could end
    // readlink() writes no terminator; the size passed above leaves one byte for it.
    exe[n] = 0;
    if (strncmp(exe, root.c_str(), root.size()) != 0)
      continue;
    struct stat st;
    // Compared by device and inode, not by name, so the launcher's file is recognised under
    // another path as well.
    if (selfKnown && stat(link, &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
      continue;
    bool ignored = false;
    for (const NyPath &p : project.ignoredProcesses)
    {
      char *r = realpath(p.c_str(), nullptr);
      // Compared resolved, because the link in /proc gives a resolved path, and also as given, for
      // when realpath() fails and returns null.
      ignored = ignored || (r && strcmp(r, exe) == 0) || p.str() == exe;
      ::free(r);
    }
    if (ignored)
      continue;
    NyDebug::out("Program %s (pid %ld) runs from %s", exe, pid, project.folder.c_str());
    none = false;
  }
  closedir(proc);
  return none;
}

int nyd_errno_of(const boost::system::error_code &ec)
{
  if (!ec)
    return 0;
  // Only these two categories hold errno values. A number from another one, such as a library's
  // own, would be read as an unrelated system error, so it becomes 0.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return ec.value();
  return 0;
}

int nyd_errno_of(const std::error_code &ec)
{
  if (!ec)
    return 0;
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return ec.value();
  return 0;
}

namespace
{
// A replacement target offered by the callback stays inside the archive's folder as well.
bool insideFolder(const NyPath &folder, NyPath &target)
{
  // Rewrites target in place: a relative one is taken from the archive's folder, and the caller
  // goes on with the simplified full path. The folder itself doesn't count as inside.
  if (!target.full())
    target = NyPath::combine(folder, target.str());
  target.simplify();
  NyPath root(folder);
  root.simplify();
  return root.isRootOf(target) && !(root == target);
}
} // namespace

// Hands the archive's entries to onZipFile() in index order and stops at the first one refused or
// failed, leaving the path concerned in errorDesc. Entries handled before that aren't undone here.
// An archive without entries counts as done. A stop returns false with errorDesc empty.
bool NydProject::Action::processZip(const NyPath &archive, UnpackType type)
{
  if (stopEvent.check())
    return false;
  project.errorDesc.clear();
  project.errorErrno = 0;
  NyDebug::out("Processing %s...", archive.c_str());
  int err = 0;
  // A pipe or device at the archive's name would hold the open for good: it is no archive.
  struct stat st;
  // A stat() that fails falls through to zip_open(), which then reports the error.
  if (stat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
  {
    NyDebug::out("Couldn't open %s: it is no regular file", archive.c_str());
    return false;
  }
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so an inconsistent
  // archive already fails at the open.
  NydZipArchive zip(zip_open(archive.c_str(), ZIP_CHECKCONS, &err));
  if (!zip)
  {
    NyDebug::out("Couldn't open %s, error %d", archive.c_str(), err);
    return false;
  }
  if (stopEvent.check())
    return false;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  NyDebug::out("%lld files in %s", (long long)count, archive.file().c_str());
  const int64_t archiveSize = NyFs::getFileSize(archive);
  const NyPath folder = archive.base();
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), (zip_uint64_t)i, 0, &st) != 0)
    {
      NyDebug::out("Couldn't read %s due to: %s", archive.c_str(), zip_strerror(zip.get()));
      return false;
    }
    // The checks below need both the name and the size, so an entry without either is passed over,
    // not treated as an error.
    if ((st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
      continue;
    const size_t nameLen = strlen(st.name);
    if (nameLen && st.name[nameLen - 1] == '/' && st.size == 0)
      continue; // a folder entry: folders come with the files inside them
    NyPath target = NyPath::combine(folder, st.name);
    std::string why;
    // A refused entry isn't skipped: it is neither opened nor offered to the callback, but goes to
    // the stop path below and ends the whole archive.
    bool refuse = false;
    if (!nyd_zip_entry_name_ok(st.name))
    {
      NyDebug::out("Entry %s of %s would land outside %s", st.name, archive.c_str(), folder.c_str());
      refuse = true;
    }
    else if (!nyd_zip_entry_size_ok(st, archiveSize, why))
    {
      NyDebug::out("Entry %s of %s refused: %s", st.name, archive.c_str(), why.c_str());
      refuse = true;
    }
    if (stopEvent.check())
      return false;
    NydZipEntry entry;
    if (!refuse)
    {
      entry.reset(zip_fopen_index(zip.get(), (zip_uint64_t)i, 0));
      if (!entry)
      {
        NyDebug::out("Couldn't open file %s in %s. Error %d (%s)", st.name, archive.c_str(), zip_error_code_zip(zip_get_error(zip.get())),
          zip_strerror(zip.get()));
        return false;
      }
      // The callback may send the file elsewhere; null keeps the target. The name check above
      // covered only the archive's own name, hence the separate check of the replacement.
      if (INyvora2String *repl = project.onFileUnpack(target, st.name, type))
      {
        NyPath to(repl->string() ? repl->string() : "");
        repl->free();
        if (!insideFolder(folder, to))
        {
          NyDebug::out("Replacement %s of %s lies outside %s", to.c_str(), target.c_str(), folder.c_str());
          refuse = true;
        }
        else
        {
          NyDebug::out("%s translated to %s", target.c_str(), to.c_str());
          target = to;
        }
      }
    }
    if (stopEvent.check())
      return false;
    // Reset before each entry, so that a failure found after onZipFile() belongs to this entry and
    // not to an earlier one.
    nyd_obsolete_failure() = NydObsoleteFailure();
    if (!refuse && onZipFile(entry, target, st, type))
      continue;
    NyDebug::out("Stop processing %s", archive.c_str());
    const NydObsoleteFailure &obsolete = nyd_obsolete_failure();
    if (!refuse && !obsolete.path.empty())
    {
      // The old file could not be kept aside: what stood in the way is named, not the good file.
      project.errorDesc = obsolete.path.str();
      project.errorErrno = obsolete.err;
      return false;
    }
    // Appended, so that a reason already put into errorDesc while the entry was handled stays in
    // front of the path.
    project.errorDesc += "\n" + target.str();
    return false;
  }
  NyDebug::out("%s done", archive.c_str());
  return true;
}

void NydProject::Action::onStop()
{
  NyDebug::out("Action \"%s\" stopped", name.c_str());
  project.onTerminated();
}

// ---- ActionManager ----

NydProject::ActionManager::ActionManager(NydProject &project, const std::string &projectName)
  : NyBetterThread(projectName + " action manager"), project(project)
{}

NydProject::ActionManager::~ActionManager()
{
  // This event ends the manager's loop, not a running action, which watches its own stopEvent.
  // Whoever deletes the manager calls stopAll() first, or the wait below lasts until the action
  // ends by itself.
  stopEvent.set();
  wait(0xFFFFFFFFu);
  std::lock_guard<NyCriticalSection> g(actionsLock);
  pendingAction.reset();
  currentAction.reset();
}

void NydProject::ActionManager::action()
{
  for (;;)
  {
    const NyEvent *events[] = {&stopEvent, &newActionEvent};
    NyEvent::waitMultiple(events, 2, -1);
    // Checked before the new action, so a manager being destroyed starts nothing more, even with
    // an action pending.
    if (stopEvent.check())
      return;
    // Reset before the pending action is taken. The other way round, an add() between the two
    // steps would have its signal wiped and its action would stay pending with nobody woken.
    newActionEvent.reset();
    std::shared_ptr<Action> run;
    {
      std::lock_guard<NyCriticalSection> g(actionsLock);
      // Takes actionsLock again on the same thread, as add() does through cancelPendingAction(),
      // so the lock has to stay a recursive one.
      switchActions();
      // A second owner for the time of the run: the lock is released while the action works, so
      // that other threads can pause, stop or query it.
      run = currentAction;
    }
    // Woken with nothing to run: the action was cancelled meanwhile, or the previous round had
    // already taken it after resetting the event.
    if (!run)
      continue;
    project.errorDesc.clear(); // an init that fails leaves its reason here
    project.errorErrno = 0;
    // Cleared for each run, unlike the error code, which stays until clearError().
    project.runErrorTold = false;
    try
    {
      // Runs on this thread as well, so a command returns to its caller before its action has
      // loaded the manifest.
      if (run->init())
      {
        // The manifest's parse is over; a seeding action idles from here on.
        nyd_release_idle_memory();
        run->action();
        NyDebug::out("Delete complete action \"%s\"", run->name.c_str());
      }
      else
      {
        // The reason that the init gave goes with the error.
        if (project.errorDesc.empty())
          project.errorDesc = "The manifest " + project.nypPath.str() + " cannot be used";
        project.onError(NYD_ERR_NYP);
        // The error is told once until cleared; the end is told every time, so a caller waiting for
        // this action's end never waits in vain.
        project.onTerminated();
        NyDebug::out("Delete uninited action \"%s\"", run->name.c_str());
      }
    }
    catch (const std::bad_alloc &)
    {
      // The specific handlers stand before the one for std::exception, which would otherwise catch
      // these too and lose their errno.
      endFailedRun(*run, ENOMEM, "out of memory");
    }
    catch (const std::system_error &e)
    {
      endFailedRun(*run, nyd_errno_of(e.code()), e.what());
    }
    catch (const boost::system::system_error &e)
    {
      endFailedRun(*run, nyd_errno_of(e.code()), e.what());
    }
    catch (const std::exception &e)
    {
      endFailedRun(*run, 0, e.what());
    }
    bool idle;
    {
      std::lock_guard<NyCriticalSection> g(actionsLock);
      // Dropped under the lock, so that running() and the forwarding calls see either a live
      // action or none.
      currentAction.reset();
      run.reset(); // last owner unless a caller still uses it; then it goes when that caller is done
      idle = !pendingAction;
    }
    if (idle)
      nyd_release_idle_memory();
  }
}

void NydProject::ActionManager::endFailedRun(Action &run, int err, const char *what)
{
  // Memory or threads that ran short inside libtorrent or ours: the run ends at that error, the
  // launcher goes on.
  NyDebug::out("Action \"%s\" failed: %s", run.name.c_str(), what);
  run.stopEvent.set(); // the waits of the stop below are bounded
  // A run that has told its own error keeps that code and description; the general one would
  // overwrite them.
  if (!project.runErrorTold)
  {
    project.errorDesc = project.folder.str();
    project.errorErrno = err;
    project.onError(NYD_ERR_UNKNOWN);
  }
  try
  {
    // Reached on the thread that ran the action, after the exception has left it. The stop can
    // throw as well, and then the end is told directly, so that a caller waiting for it still gets
    // it.
    run.onStop();
  }
  catch (const std::exception &e)
  {
    NyDebug::out("Action \"%s\" couldn't stop: %s", run.name.c_str(), e.what());
    project.onTerminated();
  }
}

// Returns a share in the action: it outlives the lock, so the action can't be deleted while the
// caller uses it.
std::shared_ptr<NydProject::Action> NydProject::ActionManager::running()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  return currentAction;
}

// The pointer carries no ownership. Once the lock is released the action thread may drop the
// action, so a caller that goes on using it holds running() as well.
void *NydProject::ActionManager::cast(NydTypeId id)
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  return currentAction ? currentAction->cast(id) : nullptr;
}

void NydProject::ActionManager::cancelPendingAction()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  if (!pendingAction)
    return;
  NyDebug::out("Pending action \"%s\" cancelled before run", pendingAction->name.c_str());
  pendingAction.reset();
}

void NydProject::ActionManager::switchActions()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  if (!pendingAction)
    return;
  NyDebug::out("Going to action \"%s\"", pendingAction->name.c_str());
  // The move leaves pendingAction empty, which the loop later reads as having nothing more to do.
  currentAction = std::move(pendingAction);
}

// Takes ownership of a. With A running, add(B) and then add(C) drops B before it ever runs,
// signals A to stop, and C runs once A has ended.
void NydProject::ActionManager::add(Action *a)
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  cancelPendingAction();
  pendingAction.reset(a);
  if (currentAction)
    currentAction->stopEvent.set();
  newActionEvent.set();
}

// Only signals and returns at once; the running action ends later on its own thread.
void NydProject::ActionManager::stopAll()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  cancelPendingAction();
  if (currentAction)
    currentAction->stopEvent.set();
}

void NydProject::ActionManager::pause()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  // Called under the lock, so the action can't be dropped midway, but on the caller's thread while
  // the action itself is working.
  if (currentAction)
    currentAction->pause();
}

void NydProject::ActionManager::resume()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  if (currentAction)
    currentAction->resume();
}

bool NydProject::ActionManager::isPaused()
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  return currentAction && currentAction->isPaused();
}

void NydProject::ActionManager::connectPeers(const std::set<lt::tcp::endpoint> &peers)
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  if (currentAction)
    currentAction->connectPeers(peers);
}

void NydProject::ActionManager::onPackPriorityChanged(const std::string &pack, unsigned priority)
{
  std::lock_guard<NyCriticalSection> g(actionsLock);
  if (currentAction)
    currentAction->onPackPriorityChanged(pack, priority);
}

// ---- ClearObsolete ----

NydProject::ClearObsolete::~ClearObsolete()
{
  // The cleaner gets this same event, and the thread has to be over before the folder path it
  // works on is destroyed.
  stopEvent.set();
  wait(0xFFFFFFFFu);
}

void NydProject::ClearObsolete::action() { nyd_clear_obsolete(folder, &stopEvent); }

// ---- NydProject ----

NydProject::NydProject(NydLoader &loader, const std::string &name, const NyPath &folder, INyvora2DownloaderProjectCB *cb)
  : callback(cb), loader(loader), name(name), folder(folder), obsoleteCleaner(folder)
{
  actionManager = new ActionManager(*this, name);
  // The thread may start before nypPath is set below: it sleeps until the first add().
  actionManager->start();
  nypPath = NyPath::combine(folder, name);
  nypPath.setExt(".nyp");
  obsoleteCleaner.start();
  const int32_t old = state;
  state = NYD_STATE_IDLE;
  // Called from within the constructor, so the callback has to be valid already and can't yet have
  // received this project from its creator.
  callback->onProjectState(NYD_STATE_IDLE, old);
}

NydProject::~NydProject()
{
  if (actionManager) // a polling project has stopped its actions already
  {
    // Needed before the delete, since the manager's destructor waits for its thread without
    // signalling the running action.
    actionManager->stopAll();
    delete actionManager;
    actionManager = nullptr;
  }
  error = NYD_ERR_NONE;
  errorDesc.clear();
  errorErrno = 0;
  obsoleteCleaner.stopEvent.set();
  obsoleteCleaner.wait(0xFFFFFFFFu);
}

bool NydProject::getNetStatus(Nyvora2DownloaderNetStatus *status) const
{
  if (!status)
    return false;
  // Held, so that the action thread cannot delete the download while it is read here.
  const std::shared_ptr<Action> a = actionManager->running();
  // Null for an action that is no download, and then there is no status to give.
  Download *d = a ? static_cast<Download *>(a->cast(NYD_TYPE_DOWNLOAD)) : nullptr;
  if (!d)
    return false;
  d->getNetStatus(*status);
  return true;
}

INyvora2DownloaderPeers *NydProject::getPeersInfo() const
{
  const std::shared_ptr<Action> a = actionManager->running();
  Download *d = a ? static_cast<Download *>(a->cast(NYD_TYPE_DOWNLOAD)) : nullptr;
  return d ? d->getPeersInfo() : nullptr;
}

// Parses the manifest only if none with files is loaded or its size or time has changed. The flags
// concern a reused manifest alone: statuses are zeroed when resetStatus is set and keepStatus
// isn't; after a parse they are as the parser left them.
bool NydProject::loadManifest(bool resetStatus, bool keepStatus)
{
  // Taken before the parse: if the file changes during it, the stored values no longer match and
  // the next call parses again.
  const int64_t size = NyFs::getFileSize(nypPath);
  const int64_t time = NyFs::getFileTime(nypPath);
  if (!manifest.files.empty() && size == manifestSize && time == manifestTime)
  {
    NyDebug::out("Using previously loaded %s", nypPath.c_str());
    if (resetStatus && !keepStatus)
      for (NydNyp::File &f : manifest.files)
        f.status = 0;
    return true;
  }
  // Parsed aside: a manifest that cannot be read now (gone with the game folder) leaves the loaded one,
  // which a running download works from and writes back.
  NydNyp fresh;
  std::string why;
  if (!nyd_parse_nyp(nypPath, fresh, NYD_NYP_KEEP_PIECES, &why))
  {
    errorDesc = why; // what the caller shows beside the error of the refused command
    return false;
  }
  manifest = std::move(fresh);
  manifestSize = size;
  manifestTime = time;
  skippedFilesLogged = false;
  return true;
}

bool NydProject::initNyp(bool resetStatus) { return loadManifest(resetStatus, false); }

INyvora2Nyp *NydProject::getNyp()
{
  // Leaves the statuses alone, since they are what the caller wants to see. The object returned is
  // new and passes to the caller.
  if (!loadManifest(false, true))
    return nullptr;
  NydNypStatus *st = new NydNypStatus;
  st->init(manifest);
  return st;
}

// A file in a pack needs a matching tag. Any other file is on by default, and after
// downloadOnlyPackFiles() it needs a match too. With only "pack_hd" enabled, a file of pack "hd"
// is on, a file of another pack is off, and a plain file is on until then.
bool NydProject::isFileEnabled(const NydNyp::File &file) const
{
  const bool tagged = file.inPackTags(enabledTags);
  if (file.inPack)
    return tagged;
  return tagged || !onlyPackFiles;
}

void NydProject::doEnableAllPacks()
{
  if (!NyFs::fileExists(nypPath))
  {
    NyDebug::out("Couldn't enable all packs due to %s file is missing", nypPath.c_str());
    return;
  }
  if (!loadManifest(true, false))
  {
    NyDebug::out("Couldn't enable all packs due to %s file error", nypPath.c_str());
    return;
  }
  enabledPacks = manifest.packs;
  // Replaces the whole selection: tags set by enableTag() go as well, and this happens again at
  // each command while enableAll is set.
  enabledTags.clear();
  skippedFilesLogged = false;
  for (const std::string &p : enabledPacks)
  {
    enabledTags.insert("pack_" + p);
    NyDebug::out("Enable pack %s", p.c_str());
  }
}

void NydProject::queueAction(Action *a)
{
  // Before the add, which wakes the action thread: the init there picks the files by these tags.
  if (enableAll)
    doEnableAllPacks();
  actionManager->add(a);
}

// ---- control ----

void NydProject::stop()
{
  actionManager->stopAll();
  // onError() drops a code equal to the last one; clearing it lets the same error be told again.
  clearError();
}

void NydProject::stopCurrentAction() { actionManager->stopAll(); }

bool NydProject::pause()
{
  if (state != NYD_STATE_DOWNLOADING)
    return false;
  actionManager->pause();
  return true;
}

bool NydProject::resume()
{
  // Unlike pause(), this isn't tied to the state, and it returns true even with no action running.
  actionManager->resume();
  return true;
}

bool NydProject::isPaused() const { return actionManager->isPaused(); }

void NydProject::connectPeers(const std::set<lt::tcp::endpoint> &peers) { actionManager->connectPeers(peers); }

// ---- commands ----

void NydProject::checkFilesFast()
{
  // Besides signalling the running action, this clears the last error, which the commands below
  // leave in place.
  stop();
  queueAction(new CheckFast(*this));
}

void NydProject::compareWithOldNyp() { queueAction(new NypCompare(*this)); }
void NydProject::download() { queueAction(new Download(*this, loader.storage)); }
void NydProject::update() { queueAction(new Update(*this, loader.storage)); }
void NydProject::seed() { queueAction(new Seed(*this, loader.storage)); }
void NydProject::uninstall() { queueAction(new Uninstall(*this, loader.storage)); }

namespace
{
// Paths and masks given to a purify name places inside the game folder: a leading "~" is part of a
// name there. (A "~/..." text would not have reached a home file anyway: its expansion keeps a double
// slash, which no listed file has.)
std::set<NyPath> path_set(const char **list, unsigned count)
{
  std::set<NyPath> res;
  // A null list gives an empty set, null entries are skipped and equal paths collapse into one.
  for (unsigned i = 0; list && i < count; i++)
    if (list[i])
      res.insert(NyPath(list[i], NyPath::keepTilde));
  return res;
}
} // namespace

void NydProject::purify(const char **keep, unsigned count) { queueAction(new Purify(*this, path_set(keep, count))); }

void NydProject::purifyEx(const char **masks, unsigned count, const char **keepMasks, unsigned keepCount)
{
  if (!masks)
  {
    if (vgs_assertion_handler)
      vgs_assertion_handler(false, __FILE__, __LINE__, __FUNCTION__, "purify_masks", nullptr, nullptr, 0);
    return;
  }
  if (!count)
  {
    if (vgs_assertion_handler)
      vgs_assertion_handler(false, __FILE__, __LINE__, __FUNCTION__, "pm_cnt", nullptr, nullptr, 0);
    return;
  }
  const std::set<NyPath> maskSet = path_set(masks, count);
  // Nothing but null entries: no action is queued, so no end is told either.
  if (maskSet.empty())
    return;
  queueAction(new Purify(*this, maskSet, path_set(keepMasks, keepCount)));
}

// ---- settings ----

void NydProject::setCacheFolder(const char *f)
{
  if (!f || !*f)
  {
    cacheFolder = NyPath();
    NyDebug::out(".nyp contents caching turned off");
    return;
  }
  // A relative path is taken from the game folder.
  cacheFolder = NyPath::makeFullPath(folder, NyPath(f));
  NyDebug::out("Using .nyp contents cache in %s", cacheFolder.c_str());
  if (!NyFs::dirExists(cacheFolder) && !NyFs::createTree(cacheFolder))
    NyDebug::out("Couldn't create folder %s", cacheFolder.c_str());
}

void NydProject::setPacksFolder(const char *f)
{
  if (!f || !*f)
  {
    packsFolder = NyPath();
    NyDebug::out("Content packs list clear");
    return;
  }
  packsFolder = NyPath(f);
  // With all packs enabled the selection comes from the manifest at each command, so the requests
  // aren't looked at.
  if (enableAll)
    return;
  // Drops earlier enablePack() and enableTag() choices as well, so those calls belong after this
  // one.
  enabledPacks.clear();
  enabledTags.clear();
  skippedFilesLogged = false;
  NyDebug::out("Looking for content pack requests in %s", packsFolder.c_str());
  for (const NyPath &req : NyFs::findFiles(packsFolder, "*.rq2", false))
  {
    NyDebug::out("Found pack request %s", req.c_str());
    // The file's name is the request: "hd.rq2" enables pack "hd".
    enablePack(req.file().noExt().c_str());
  }
}

void NydProject::enablePack(const char *pack)
{
  if (!pack || !*pack)
    return;
  enabledPacks.insert(pack);
  // Files are matched by tags alone, so the pack is entered there under its prefix: "hd" becomes
  // "pack_hd".
  enabledTags.insert(std::string("pack_") + pack);
  skippedFilesLogged = false;
  NyDebug::out("Enable pack %s", pack);
}

void NydProject::enableTag(const char *tag)
{
  if (!tag || !*tag)
    return;
  enabledTags.insert(tag);
  skippedFilesLogged = false;
  NyDebug::out("Enable tag %s", tag);
}

void NydProject::setPackPriority(const char *pack, unsigned priority)
{
  if (!pack || !*pack)
    return;
  // Kept for later actions and also passed to the one running now, if there is one.
  packPriorities[pack] = priority;
  actionManager->onPackPriorityChanged(pack, priority);
}

void NydProject::downloadOnlyPackFiles()
{
  onlyPackFiles = true;
  skippedFilesLogged = false;
}

void NydProject::forceWin32Platform() { treat_win64_as_win32 = true; }

void NydProject::setOldNypPath(const char *path)
{
  if (path)
    oldNypPath = NyPath(path);
}

void NydProject::ignoreRunningProcess(const char *exe)
{
  if (!exe || !*exe)
    return;
  NyPath p(exe);
  ignoredProcesses.insert(p.full() ? p : NyPath::combine(folder, p.str()));
}

void NydProject::useSamePacks(INyvora2DownloaderProject *other)
{
  if (!other)
    return;
  // Every project the loader hands out is a NydProject.
  NydProject *o = static_cast<NydProject *>(other);
  if (o != this)
  {
    // A copy made once: later changes in the other project don't follow, and its other settings,
    // such as the pack priorities, aren't taken.
    enabledPacks = o->enabledPacks;
    enabledTags = o->enabledTags;
  }
  skippedFilesLogged = false;
}

void NydProject::addCleanupMask(const char *mask)
{
  if (mask && *mask)
    cleanupMasks.insert(mask);
}

void NydProject::addCleanupIgnoreMask(const char *mask)
{
  if (mask && *mask)
    cleanupIgnoreMasks.insert(mask);
}

// ---- state, errors, notifications ----

void NydProject::onState(int32_t newState, bool force)
{
  if (!force && newState == state)
    return;
  // After the run's error only its end is told: a later state would cover the error.
  if (!force && runErrorTold && newState != NYD_STATE_IDLE)
  {
    NyDebug::out("State %d after the run's error isn't reported", newState);
    return;
  }
  const int32_t old = state;
  // Set before the callback, so that a query made from inside it sees the new state.
  state = newState;
  onStateChanged(newState, old);
}

void NydProject::onError(int32_t code)
{
  // Set even for a repeated code that isn't told again; otherwise endFailedRun() would put the
  // general error over it.
  runErrorTold = true;
  if (code == error)
    return;
  error = code;
  onNewError(code);
}

void NydProject::clearError()
{
  error = NYD_ERR_NONE;
  errorDesc.clear();
  errorErrno = 0;
}

void NydProject::onMainActionDone()
{
  // Idle is told first, so the error can still be read during that callback.
  if (state != NYD_STATE_IDLE)
    onState(NYD_STATE_IDLE, false);
  clearError();
}

INyvora2String *NydProject::onFileUnpack(const NyPath &target, const std::string &nameInArchive, UnpackType type)
{
  return callback->onFileUnpack(target.c_str(), nameInArchive.c_str(), type);
}

void NydProject::onStateChanged(int32_t newState, int32_t oldState) { callback->onProjectState(newState, oldState); }
void NydProject::onProgress(float percent) { callback->onProgress(percent); }
void NydProject::onNewError(int32_t code) { callback->onError(code); }
void NydProject::onNetStatus(const Nyvora2DownloaderNetStatus *status) { callback->onNetworkStatus(status); }

void NydProject::onTerminated()
{
  // The end comes before the idle state, which is forced so that it follows each end.
  callback->onActionTerminated();
  onState(NYD_STATE_IDLE, true);
}

void NydProject::onCheckDone(NydStrings *broken)
{
  // Null stands for a check with no broken files to list. A list is taken over and freed after the
  // callback, so the caller must not touch it again.
  if (!broken)
  {
    callback->onFilesCheckDone();
    return;
  }
  callback->onBrokenFiles(broken);
  broken->free();
}

void NydProject::onDownloadDone() { callback->onDownloadDone(); }
void NydProject::onUninstallDone() { callback->onUninstallDone(); }
void NydProject::onPurifyDone() { callback->onPurifyDone(); }

void NydProject::onFilesToDownload(NydStrings *files)
{
  if (!files)
    return;
  callback->onFilesToDownload(files);
  files->free();
}

void NydProject::onPackComplete(const std::string &pack) { callback->onPackComplete(pack.c_str()); }
void NydProject::onTorrentPause(bool paused) { callback->onTorrentPause(paused); }
void NydProject::onDiskWait(bool waiting) { callback->onDiskWait(waiting); }

void NydProject::onOldNypUpdateFiles(NydStrings *files)
{
  // Null is passed on here, whereas onFilesToDownload() makes no call for it.
  callback->onOldNypUpdateFiles(files);
  if (files)
    files->free();
}
