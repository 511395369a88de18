#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyPath.h>

// File-system functions of the client library. Failures are reported by the result and a debug-log line.
namespace NyFs
{
// Only a regular file is read; a pipe, socket or device at the name fails at once.
bool loadFile(const NyPath &path, std::vector<uint8_t> &out);
// What a read-only open met at a name that is no regular file.
enum class NotRegular
{
  None,
  Folder,
  Special, // a FIFO, socket or device
};
// Opens a file for reading without ever blocking on what stands at the name (a FIFO opened for reading waits
// for a writer): non-blocking, then fstat, and only a regular file is kept, blocking again. -1 with errno set
// otherwise: the open's own errno, or EISDIR for a folder and EINVAL for a FIFO, socket or device (what says
// which). noFollow: a link at the name is not followed (ELOOP).
int openRegular(const char *path, bool noFollow = false, NotRegular *what = nullptr);
// Writes a temporary file beside the target and renames it over the target. A link of the user's at the
// target is followed: the file it names is replaced and the link keeps working.
bool saveFile(const NyPath &path, const std::vector<uint8_t> &data);
bool saveFile(const NyPath &path, const std::string &data);
// The same for a file of the program's own (in a game folder): whatever stands at the name, a link, a
// pipe or a device, is replaced by the new file, never followed or written into. The caller sees to it
// that the folders on the way stay where they should.
bool saveOwnFile(const NyPath &path, const std::vector<uint8_t> &data);
bool saveOwnFile(const NyPath &path, const std::string &data);

NyPath getTempDir();
NyPath getTempFilePath(const std::string &name);
// Creates a new empty file (owner read/write only) under a random name in the temporary folder.
NyPath getRandomTempFilePath();
NyPath getCurrentDir();
bool setCurrentDir(const NyPath &path);
NyPath getHomeDir();
NyPath getCurrentExePath();

bool fileExists(const NyPath &path);
bool dirExists(const NyPath &path);
bool isDir(const NyPath &path);
bool isWritable(const NyPath &path);
int64_t getFileSize(const NyPath &path);
int64_t getFileTime(const NyPath &path);
bool setFileTime(const NyPath &path, int64_t seconds);
uint64_t getFreeDiskSpace(const NyPath &path);
bool isEmptyDir(const NyPath &path);

bool removeFile(const NyPath &path);
bool removeDir(const NyPath &path);
bool createDir(const NyPath &path);
bool createTree(const NyPath &path);
bool copyFile(const NyPath &from, const NyPath &to, bool createFolders);
bool moveFile(const NyPath &from, const NyPath &to, bool createFolders);
bool removeTree(const NyPath &path, bool keepFolder);
NyPath getInexistentFilename(const NyPath &path);

std::set<NyPath> findFiles(const NyPath &folder, const std::string &mask, const std::set<std::string> &exclude, bool recurse);
std::set<NyPath> findFiles(const NyPath &folder, const std::string &mask, bool recurse);
std::set<NyPath> findDirs(const NyPath &folder, const std::string &mask, const std::set<std::string> &exclude, bool recurse);
std::set<NyPath> findDirs(const NyPath &folder, const std::string &mask, bool recurse);

// The files and the folders of one folder (not below it) that match the mask, from one listing and one look
// at each: as findFiles and findDirs would give them.
void findFilesAndDirs(const NyPath &folder, const std::string &mask, std::set<NyPath> &files, std::set<NyPath> &dirs);

// Core of the searches: adds matches whose mode has none of excludeBits and some of includeBits.
void findFilesOrDirs(std::set<NyPath> &result, const NyPath &folder, const std::string &mask,
  const std::set<std::string> &exclude, int includeBits, int excludeBits, bool recurse, std::set<NyPath> *visited);
} // namespace NyFs
