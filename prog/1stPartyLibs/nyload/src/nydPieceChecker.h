#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <libtorrent/torrent_info.hpp>

#include <nyvora2/nyPath.h>

#include "nydFileReader.h"

// Verifies pieces of a torrent against the files already on disk under one folder. A torrent
// file lies at folder / its in-torrent path without the torrent's root name. Pad files are never
// read: their bytes hash as zeros. The bytes of a file not wanted (partFileFiles) that is not at its
// path are taken from libtorrent's part file in the folder where it holds that piece, as the download
// itself reads them.
class NydPieceChecker
{
public:
  // Both must outlive the checker.
  NydPieceChecker(const lt::torrent_info &info, const NyPath &folder);
  // One more checker of the same torrent and folder that reads the piece digests of the first, which
  // must outlive it: the digests of a large game are kept once, not once a thread.
  NydPieceChecker(const NydPieceChecker &digestsOf, const NyPath &folder);
  ~NydPieceChecker();
  NydPieceChecker(const NydPieceChecker &) = delete;
  NydPieceChecker &operator=(const NydPieceChecker &) = delete;

  bool checkPiece(unsigned piece);
  bool checkPieceWithManyFiles(unsigned piece);
  // data is dataLen bytes of a pieceLen-long piece whose rest is zeros.
  static bool checkPiece(const std::vector<uint8_t> &hashes, unsigned piece, const uint8_t *data, size_t dataLen, size_t pieceLen);
  bool openFileToCheck(int fileIndex);
  bool readFilePiece(int fileIndex, int64_t fileOffset, int64_t len, size_t bufOffset);
  NyPath getInTorrentPath(int fileIndex) const;
  int64_t getFileSize(int fileIndex) const;

  const lt::torrent_info &info;
  const NyPath &folder;
  NydFileReader reader;
  int openFileIndex = -1;
  std::vector<uint8_t> pieceBuffer;
  std::vector<uint8_t> pieceHashes; // 20 bytes per piece, in piece order; empty where they are shared
  const std::vector<uint8_t> *hashes = &pieceHashes; // the digests this checker compares with
  // By torrent file index: the files whose share of a piece libtorrent keeps in its part file (those not
  // wanted); empty for none.
  std::vector<bool> partFileFiles;

private:
  // Reads one slice of the piece into pieceBuffer at bufOffset (its offset in the piece).
  bool readSlice(unsigned piece, const lt::file_slice &s, size_t bufOffset);
  bool readFromPartFile(unsigned piece, size_t bufOffset, int64_t len);
  void loadPartFile();

  int partFd = -1;
  bool partLoaded = false;
  int64_t partHeaderSize = 0;
  std::vector<uint32_t> partSlots; // slot of each piece in the part file, or none
};

// Checks a known ascending list of pieces on worker threads ahead of the one caller, each worker with
// its own checker, so that hashing uses several cores while the caller still takes the verdicts piece
// by piece in its own order. Memory stays at one piece buffer per worker.
class NydParallelPieceChecker
{
public:
  // pieces: ascending, no duplicates. threads 0 picks from the cores and the piece length.
  // partFileFiles as the checker's.
  NydParallelPieceChecker(const lt::torrent_info &info, const NyPath &folder, std::vector<unsigned> pieces, unsigned threads = 0,
    std::vector<bool> partFileFiles = {});
  // Stops the workers after the piece each is hashing.
  ~NydParallelPieceChecker();
  NydParallelPieceChecker(const NydParallelPieceChecker &) = delete;
  NydParallelPieceChecker &operator=(const NydParallelPieceChecker &) = delete;

  // The verdict on a piece: a worker's for a listed piece (waiting for it), else checked here.
  bool checkPiece(unsigned piece);
  unsigned threadCount() const { return (unsigned)workers.size(); }

  NydPieceChecker checker; // the caller's own, for unlisted pieces; callers close its file through it

private:
  void work();

  const lt::torrent_info &info;
  const NyPath &folder;
  const std::vector<unsigned> pieces;
  std::vector<uint8_t> verdicts; // per listed piece: 0 pending, 1 bad, 2 good
  size_t next = 0;               // next listed piece a worker takes
  bool cancelled = false;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> workers;
};
