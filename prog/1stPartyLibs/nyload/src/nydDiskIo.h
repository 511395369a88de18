#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>

namespace lt = libtorrent;

// The session's disk I/O: libtorrent's own, except for the hash of a piece just fetched.
// libtorrent 2.0's hash job reads a piece block by block and clears the error of one block's read
// before the next: a read of our own file that failed inside a piece was lost, the hash was taken over
// part of the piece, and the sources that sent it were banned for corrupt data. The piece is read here
// through the ordinary reads instead, which report their errors; a failed read fails the piece with
// the disk's error (libtorrent then stops the torrent at it and blames no source).
// The check of the files at the start keeps libtorrent's hash job: a piece whose read failed there
// counts as missing and is fetched again.
// A read that finds the file gone (removed, or cut short) is no disk fault: the piece is left unhashed
// and noted for its download (nyd_take_gone_reads), which checks the files again, so that what is
// missing is fetched again; only a piece that meets it time after time fails with the disk's error.
// So is a file that changed under the torrent since it was written (gone at its path, shorter than what
// was written to it, another inode there): a read or write of it that fails (EIO through a mapping past
// a cut), and a piece of it hashed, count as that file gone, and no source is blamed for the piece. A
// failed read of a file that is all there stays the disk's error.
struct NydGoneRead
{
  int piece = -1;
  std::string file; // its path in the torrent's storage
  std::string error;
};
// The pieces of the torrent whose check met a file gone since the last call.
std::vector<NydGoneRead> nyd_take_gone_reads(const lt::sha1_hash &infoHash);

// The file the download vouches for at a storage file's path: the inode libtorrent wrote into, or the one
// the check of the files found there, and its change time after the last write the download made to it
// (or the check's look). The first write after the check records the inode and later ones keep it, so a
// file replaced under the download shows as another inode until the files are checked again; one written
// into in place (a copy over it, a file made again at a freed inode number) shows a later change time.
// The change time is taken once every byte of the file was written in the run: a file written only in
// part keeps the time of an earlier write, and its bytes are checked at the end.
struct NydFileIdentity
{
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec ctime = {0, 0};
};
// False when nothing is recorded for the file (neither written nor found by the check).
bool nyd_file_identity(const lt::sha1_hash &infoHash, int fileIndex, NydFileIdentity &out);
// For tests: as a file system that hands a freed inode number to the next file made, the file recorded
// at the index takes the device and inode given and keeps its change time.
void nyd_file_identity_reused_for_test(const lt::sha1_hash &infoHash, int fileIndex, dev_t dev, ino_t ino);

// Whether the torrent wrote into the file (or gave it an inode of its own) since it was added: a file
// that neither happened to is as the check found it.
bool nyd_file_written(const lt::sha1_hash &infoHash, int fileIndex);

// What is written to a file starts on its way to the disk every few MiB, on a thread of its own, so that
// the sync before the file is called done waits only for its last stretch.
std::unique_ptr<lt::disk_interface> nyd_disk_io_constructor(lt::io_context &ios, const lt::settings_interface &sett, lt::counters &cnt);
