#pragma once

#include <cstdint>
#include <vector>

#include <libtorrent/torrent_info.hpp>

#include <nyvora2/nyPath.h>

#include "nydFileReader.h"

// Verifies pieces of a torrent against the files already on disk under one folder. A torrent
// file lies at folder / its in-torrent path without the torrent's root name. Pad files are never
// read: their bytes hash as zeros.
class NydPieceChecker
{
public:
  // Both must outlive the checker.
  NydPieceChecker(const lt::torrent_info &info, const NyPath &folder);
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
  std::vector<uint8_t> pieceHashes; // 20 bytes per piece, in piece order
};
