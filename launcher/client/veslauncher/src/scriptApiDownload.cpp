// Download control natives of the launcher's script API. Each driver value is copied under its own lock
// and nothing else is held meanwhile; formatting happens after the lock is released.
#include "scriptApiDownload.h"

#include "app.h"
#include "downloaderProject.h"
#include "scriptApi.h"
#include "windowText.h"

#include <baseUtil/vestaString.h>
#include <kernel/vestaLog.h>
#include <nyload/nydLoader.h>
#include <nyvora2/nyvora2Session.h>

#include <stdint.h>
#include <stdio.h>
#include <string>

namespace script_api_download
{
// A copy of the whole snapshot, so that its texts and counts belong to one moment.
bool net_stats(DownloaderProject::NetStats &out)
{
  DownloaderProject *d = app::downloader_project;
  if (!d)
    return false;
  out = d->netStats.get();
  return true;
}

const char *count_text(bool have, uint32_t n)
{
  if (!have)
    return ret_text("");
  char buf[16];
  snprintf(buf, sizeof(buf), "%d", int(n));
  return ret_text(buf);
}

const char *string_value(CritHolder<std::string> DownloaderProject::*field)
{
  DownloaderProject *d = app::downloader_project;
  if (!d)
    return ret_text("");
  std::string copy = (d->*field).get();
  return ret_text(copy.c_str());
}

bool bool_value(CritHolder<bool> DownloaderProject::*field)
{
  DownloaderProject *d = app::downloader_project;
  return d && (d->*field).get();
}

void set_bool_value(CritHolder<bool> DownloaderProject::*field, bool on)
{
  if (DownloaderProject *d = app::downloader_project)
    d->*field = on;
}
} // namespace script_api_download

using script_api_download::bool_value;
using script_api_download::set_bool_value;
using script_api_download::string_value;

bool startDownloaderProject()
{
  // a driver made here is owned and freed by app::shutdown like the start-up one
  if (!app::downloader_project)
    app::downloader_project = new DownloaderProject;
  if (app::downloader_project->project.get().empty())
  {
    debug("start_downloader_project: no project set");
    return false;
  }
  // A refused start (a sequence still runs or seeds) is told to the script, which decides what to do.
  return app::downloader_project->run();
}

void checkFiles()
{
  if (DownloaderProject *d = app::downloader_project)
    d->checkFiles();
}

void setProject(const char *name)
{
  if (DownloaderProject *d = app::downloader_project)
    d->setProject(std::string(name ? name : ""));
}

const char *getProject() { return string_value(&DownloaderProject::project); }

void setTag(const char *tag)
{
  if (DownloaderProject *d = app::downloader_project)
    d->tag = std::string(tag ? tag : "");
}

const char *getTag() { return string_value(&DownloaderProject::tag); }
void setUseReleaseCandidate(bool on) { set_bool_value(&DownloaderProject::useReleaseCandidate, on); }
bool getUseReleaseCandidate() { return bool_value(&DownloaderProject::useReleaseCandidate); }
void setCheckGameUpdate(bool on) { set_bool_value(&DownloaderProject::checkGameUpdate, on); }
bool getCheckGameUpdate() { return bool_value(&DownloaderProject::checkGameUpdate); }
const char *getVersion() { return string_value(&DownloaderProject::version); }
const char *getStatus() { return string_value(&DownloaderProject::status); }

void setError(const char *text)
{
  if (DownloaderProject *d = app::downloader_project)
    d->error = std::string(text ? text : "");
}

// The text the window shows: a deep path in it is shortened, so that the cause and the remedy after it show
// too; the driver and the log keep the whole text.
const char *getError()
{
  DownloaderProject *d = app::downloader_project;
  if (!d)
    return ret_text("");
  const std::string whole = d->error.get(), shown = d->shownError();
  // Not every error reaches the log on its way here; a shortened one is logged whole, once.
  static std::string logged;
  if (shown != whole && whole != logged)
  {
    logged = whole;
    debug("Error, shown with its paths shortened: %s", whole.c_str());
  }
  return ret_text(shown.c_str());
}

int getProgress()
{
  DownloaderProject *d = app::downloader_project;
  return d ? int(d->progress.get()) : 0;
}

bool getComplete() { return bool_value(&DownloaderProject::complete); }

const char *getLocalGameVersion()
{
  DownloaderProject *d = app::downloader_project;
  INyvora2ItemProc *item = app::nyvora2 ? app::nyvora2->item() : nullptr;
  if (!d || !item)
    return ret_text("");
  // one value, then the other: never both locks at once
  std::string project = d->project.get();
  std::string folder = d->downloadFolder.get().str();
  INyvora2Binary *bin = nullptr;
  if (item->getLocalVersionSync(folder.c_str(), project.c_str(), &bin) != NYVORA2_OK)
  {
    if (bin)
      bin->free();
    return ret_text("");
  }
  const char *data = bin ? (const char *)bin->data() : nullptr;
  int32_t size = bin ? bin->size() : 0;
  if (size > 0 && data && data[0] != 0)
    retBuf = String(data, int(size));
  else
    retBuf.clear();
  if (bin)
    bin->free();
  return retBuf.length() > 0 ? retBuf.str() : "";
}

void setSeedingOn(bool on)
{
  if (DownloaderProject *d = app::downloader_project)
    d->seedingOn = on;
}

bool pauseDownload(bool pause)
{
  DownloaderProject *d = app::downloader_project;
  INyvora2DownloaderProject *p = d ? d->nyloadProject.load() : nullptr;
  if (!p)
  {
    debug("pause_download: no downloader project yet");
    return false;
  }
  return pause ? p->pause() : p->resume();
}

void setUTP(bool on)
{
  if (app::nyload)
    app::nyload->setUTP(on);
}

void setDHT(bool on)
{
  if (app::nyload)
    app::nyload->setDHT(on);
}

void setPeerExchange(bool on)
{
  if (app::nyload)
    app::nyload->setPeerExchange(on);
}

void setTrackerExchange(bool on)
{
  if (app::nyload)
    app::nyload->setTrackerExchange(on);
}

void setUploadLimit(unsigned int bytesPerSecond)
{
  if (app::nyload)
    app::nyload->setUploadLimit(bytesPerSecond);
}

void setDownloadLimit(unsigned int bytesPerSecond)
{
  if (app::nyload)
    app::nyload->setDownloadLimit(bytesPerSecond);
}

const char *getDownSpeedTotal()
{
  DownloaderProject::NetStats s;
  return ret_text(script_api_download::net_stats(s) ? s.downTotal.c_str() : "");
}

const char *getDownSpeedP2p()
{
  DownloaderProject::NetStats s;
  return ret_text(script_api_download::net_stats(s) ? s.downP2p.c_str() : "");
}

const char *getDownSpeedHttp()
{
  DownloaderProject::NetStats s;
  return ret_text(script_api_download::net_stats(s) ? s.downHttp.c_str() : "");
}

const char *getUpSpeedTotal()
{
  DownloaderProject::NetStats s;
  return ret_text(script_api_download::net_stats(s) ? s.upTotal.c_str() : "");
}

const char *getP2pSeeds()
{
  DownloaderProject::NetStats s;
  bool have = script_api_download::net_stats(s);
  return script_api_download::count_text(have, uint32_t(s.p2pSeeds));
}

const char *getHttpSeeds()
{
  DownloaderProject::NetStats s;
  bool have = script_api_download::net_stats(s);
  return script_api_download::count_text(have, uint32_t(s.httpSeeds));
}

const char *getSeedsTotal()
{
  // both counts from one snapshot, added as unsigned 32-bit values
  DownloaderProject::NetStats s;
  bool have = script_api_download::net_stats(s);
  return script_api_download::count_text(have, uint32_t(s.p2pSeeds) + uint32_t(s.httpSeeds));
}
