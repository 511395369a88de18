/*
 * Gives each method of the downloader project interface an inert body: actions do nothing and
 * queries return zero, false, null or an empty string. No state is kept, so a call such as pause()
 * changes nothing that isPaused() reports later. A test double that needs a sequence of states has
 * to hold it itself.
 */
#pragma once
// A downloader project that does nothing: test doubles override only what their tests drive.

#include <nyload/nydLoader.h>

// A pure virtual method added to the interface needs a body here too, or the doubles that don't
// define it can no longer be created.
class NullDownloaderProject : public INyvora2DownloaderProject
{
public:
  int32_t getState() const override { return 0; }
  bool getNetStatus(Nyvora2DownloaderNetStatus *) const override { return false; }
  // Null here and in getNyp: a double whose test reads peers or the manifest object must override
  // them.
  INyvora2DownloaderPeers *getPeersInfo() const override { return nullptr; }
  INyvora2Nyp *getNyp() override { return nullptr; }
  // An empty literal, not null, so a caller can build a string from it; getErrorDesc does the
  // same.
  const char *getNypPath() const override { return ""; }
  bool poll() override { return false; }
  void stop() override {}
  void shutdown() override {}
  bool pause() override { return false; }
  bool resume() override { return false; }
  bool isPaused() const override { return false; }
  void checkFilesFast() override {}
  void download() override {}
  void update() override {}
  void seed() override {}
  void uninstall() override {}
  void purify(const char **, unsigned) override {}
  void purifyEx(const char **, unsigned, const char **, unsigned) override {}
  void setCacheFolder(const char *) override {}
  void setPacksFolder(const char *) override {}
  void enablePack(const char *) override {}
  void enableTag(const char *) override {}
  void enableAllPacks() override {}
  void setPackPriority(const char *, unsigned) override {}
  void downloadOnlyChangedFiles() override {}
  void downloadOnlyPackFiles() override {}
  void forceWin32Platform() override {}
  void setOldNypPath(const char *) override {}
  void ignoreRunningProcess(const char *) override {}
  void useSamePacks(INyvora2DownloaderProject *) override {}
  void addCleanupMask(const char *) override {}
  void addCleanupIgnoreMask(const char *) override {}
  const char *getErrorDesc() override { return ""; }
  int getErrorErrno() override { return 0; }
  void compareWithOldNyp() override {}
};
