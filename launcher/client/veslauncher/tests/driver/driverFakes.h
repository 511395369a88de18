/*
 * Takes the downloader's place in tests of the project driver. registerProject hands out the one
 * ScriptedProject inside RecordingDownloader and stores the driver's callback in it; commands such
 * as download then note their name and run the test's script with that callback. Settings given to
 * the downloader are kept in members for the test to compare. HeldSequenceStart acts on the driver
 * instead and stops its thread at the start of a sequence.
 */
#pragma once
// A recording downloader and a scripted downloader project: each command runs its script on a thread of
// its own and calls the registered callback, as the downloader's action thread does.

#include "downloaderProject.h"
#include "tests/nullDownloaderProject.h"

#include <nyload/nydNyp.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedProject final : public NullDownloaderProject
{
public:
  using Script = std::function<void(INyvora2DownloaderProjectCB *cb, ScriptedProject &self)>;

  // The scripts use this object's members, so their threads must end before those go; destroying a
  // std::thread that is still joinable would also end the program.
  ~ScriptedProject() { join(); }
  // The lock covers commands, not threads, so join must not run at the same time as a command that
  // starts a script.
  void join()
  {
    for (std::thread &t : threads)
      if (t.joinable())
        t.join();
    threads.clear();
  }
  void runScript(const char *command, const Script &s)
  {
    {
      // Released before the script runs, so an inline script can call commandList or another
      // command without a deadlock.
      std::lock_guard<std::mutex> g(lock);
      commands.push_back(command);
    }
    // A command without a script is only recorded and reports nothing. A thread works on its own
    // copy of the script, so the test may replace the member meanwhile.
    if (s && runInline)
      s(cb, *this);
    else if (s)
      threads.emplace_back([this, s] { s(cb, *this); });
  }
  std::vector<std::string> commandList()
  {
    std::lock_guard<std::mutex> g(lock);
    return commands;
  }

  int32_t getState() const override { return state; }
  // Makes a new object at each call and keeps no pointer to it.
  INyvora2Nyp *getNyp() override
  {
    if (!withNyp)
      return nullptr;
    auto *n = new NydNypStatus;
    n->project = "game";
    n->files.resize(2);
    n->files[0].path = "bin\\game.exe";
    // Too large for 32 bits, so a size cut short on the way shows.
    n->files[0].size = 1234567890123;
    n->files[0].status = 1;
    n->files[1].path = "content/pack_a/data.bin";
    n->files[1].size = 5;
    n->files[1].status = 3;
    n->files[1].tags.insert("pack_a");
    n->files[1].tags.insert("bin");
    // The pointers refer to the strings inside the set, so they are taken only once both tags are
    // in.
    for (const std::string &t : n->files[1].tags)
      n->files[1].tagPtrs.push_back(t.c_str());
    return n;
  }
  void shutdown() override { runScript("shutdown", onShutdown); }
  bool pause() override
  {
    paused = true;
    return true;
  }
  bool resume() override
  {
    paused = false;
    return true;
  }
  bool isPaused() const override { return paused; }
  void checkFilesFast() override { runScript("checkFilesFast", onCheck); }
  void download() override { runScript("download", onDownload); }
  // Shares onDownload with download; the recorded name tells the two apart.
  void update() override { runScript("update", onDownload); }
  void uninstall() override { runScript("uninstall", onUninstall); }
  void setPacksFolder(const char *f) override { packsFolder = f; }
  bool getNetStatus(Nyvora2DownloaderNetStatus *s) const override
  {
    std::lock_guard<std::mutex> g(netLock);
    if (s)
      *s = net;
    return true;
  }
  void setNet(const Nyvora2DownloaderNetStatus &n)
  {
    std::lock_guard<std::mutex> g(netLock);
    net = n;
  }
  // The pointer holds only until errorDesc is changed.
  const char *getErrorDesc() override { return errorDesc.c_str(); }
  int getErrorErrno() override { return errorErrno; }

  INyvora2DownloaderProjectCB *cb = nullptr;
  Script onCheck, onDownload, onShutdown, onUninstall;
  // Atomic, because scripts on their own threads may set it while the driver reads it.
  std::atomic<int32_t> state{0};
  std::atomic<bool> paused{false};
  bool withNyp = true;
  std::string packsFolder;
  std::string errorDesc;
  int errorErrno = 0;
  // The scripts run inside the command's call, before it returns: all they report reaches the running action.
  bool runInline = false;

private:
  // Mutable, so that the const getNetStatus can lock it.
  mutable std::mutex netLock;
  Nyvora2DownloaderNetStatus net;
  std::mutex lock;
  std::vector<std::string> commands;
  std::vector<std::thread> threads;
};

class RecordingDownloader final : public INyvora2Downloader
{
public:
  // Does nothing, as the object belongs to the test that declares it and not to the heap.
  void free() override {}
  bool getStats(Nyvora2DownloaderStats *s) override
  {
    *s = stats;
    return statsOk;
  }
  void enableStatsd(const char *) override {}
  void addHttpSeed(const char *url, int tier) override
  {
    // Tier first, then the address: tier 2 with address u is kept as "2 u".
    seeds.push_back(std::to_string(tier) + " " + url);
    seedAdded.set();
  }
  void addHighbandHttpSeed(const char *url) override { highSeeds.push_back(url); }
  void forceHttpSeed(const char *) override {}
  void setLookupPorts(unsigned short, unsigned short) override {}
  void setTrackers(const char **urls, unsigned int count) override
  {
    trackerCalls++;
    // Copies the strings, so the caller's array need not outlive the call.
    trackers.assign(urls, urls + count);
  }
  void setLocalTrackers(const char **, unsigned int) override {}
  void setSeedTrackers(const char **, unsigned int) override {}
  void setBalancerSpeeds(unsigned int minimum, unsigned int good) override
  {
    speedCalls++;
    minSpeed = minimum;
    goodSpeed = good;
  }
  void setBalancerForeignCdnTimeout(unsigned int) override {}
  void setBalancerFirstForeignCheckTimeout(unsigned int) override {}
  void setSilentMode(bool) override {}
  void setSilentModeSettings(unsigned int, unsigned int) override {}
  void addPeer(const char *, int) override {}
  void setDHT(bool on) override { dht = on; }
  void setLSD(bool) override {}
  void setPeerExchange(bool on) override { peerExchange = on; }
  void setTorrentExchange(bool) override {}
  void setTrackerExchange(bool on) override { trackerExchange = on; }
  void setUTP(bool on) override { utp = on; }
  void setIncomingEncryption(bool) override {}
  void setOutcomingEncryption(bool) override {}
  void setEncryptionLevel(int) override {}
  void setPreferRc4(bool) override {}
  void setDownloadLimit(unsigned int bytes) override { downloadLimit = bytes; }
  void setUploadLimit(unsigned int bytes) override { uploadLimit = bytes; }
  INyvora2DownloaderProject *registerProject(const char *name, const char *folder, INyvora2DownloaderProjectCB *c) override
  {
    registered.push_back(std::string(name) + " " + folder);
    // A second registration gets the same project, and its callback replaces the first.
    project.cb = c;
    return &project;
  }

  // Resets the lists, counts, speeds and event; the network settings, limits, stats and project
  // stay as they are.
  void clearRecords()
  {
    trackers.clear();
    seeds.clear();
    highSeeds.clear();
    registered.clear();
    trackerCalls = speedCalls = 0;
    minSpeed = goodSpeed = 0;
    seedAdded.reset();
  }

  ScriptedProject project;
  NyEvent seedAdded; // set after a seed is recorded: its record may be read then
  Nyvora2DownloaderStats stats;
  bool statsOk = true;
  std::vector<std::string> trackers, seeds, highSeeds, registered;
  int trackerCalls = 0, speedCalls = 0;
  unsigned minSpeed = 0, goodSpeed = 0;
  // The network settings as last set (-1: never).
  int utp = -1, dht = -1, peerExchange = -1, trackerExchange = -1;
  // 64 bits wide, so -1 for never set differs from every unsigned int, 4294967295 included.
  int64_t downloadLimit = -1, uploadLimit = -1;
};

// The start of every sequence held on the driver thread while this lives or until released, as a loaded
// machine may hold it back.
struct HeldSequenceStart
{
  HeldSequenceStart()
  {
    // The events are static and keep their state from an earlier holder; a release left over could
    // let the sequence through, so both are reset before the hook goes in.
    begun().reset();
    released().reset();
    DownloaderProject::sequenceStartHook = &hold;
  }
  ~HeldSequenceStart()
  {
    // Lets a thread still in hold go on; it would otherwise wait there without end.
    release();
    DownloaderProject::sequenceStartHook = nullptr;
  }
  // Not copyable: the hook and events are shared, and the end of a copy would release the sequence
  // early.
  HeldSequenceStart(const HeldSequenceStart &) = delete;
  HeldSequenceStart &operator=(const HeldSequenceStart &) = delete;
  static void release() { released().set(); }
  // Set once a sequence's thread has begun and is held.
  static NyEvent &begun()
  {
    static NyEvent e;
    return e;
  }

private:
  static void hold()
  {
    // Set before the wait, so a test that has seen begun knows the sequence has not gone past this
    // point.
    begun().set();
    released().wait(-1);
  }
  static NyEvent &released()
  {
    static NyEvent e;
    return e;
  }
};
