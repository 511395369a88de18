#pragma once

// Download control natives of the launcher's script API: the project driver's values, read and written
// under each value's own lock, its commands, and the downloader's network settings and statistics. Main
// thread only. String results come through retBuf and are never null.

bool startDownloaderProject();
void checkFiles();
void setProject(const char *name);
const char *getProject();
void setTag(const char *tag);
const char *getTag();
void setUseReleaseCandidate(bool on);
bool getUseReleaseCandidate();
void setCheckGameUpdate(bool on);
bool getCheckGameUpdate();
const char *getVersion();
const char *getStatus();
void setError(const char *text);
const char *getError();
int getProgress();
bool getComplete();
const char *getLocalGameVersion();
void setSeedingOn(bool on);
bool pauseDownload(bool pause);

void setUTP(bool on);
void setDHT(bool on);
void setPeerExchange(bool on);
void setTrackerExchange(bool on);
void setUploadLimit(unsigned int bytesPerSecond);
void setDownloadLimit(unsigned int bytesPerSecond);
const char *getDownSpeedTotal();
const char *getDownSpeedP2p();
const char *getDownSpeedHttp();
const char *getUpSpeedTotal();
const char *getP2pSeeds();
const char *getHttpSeeds();
const char *getSeedsTotal();
