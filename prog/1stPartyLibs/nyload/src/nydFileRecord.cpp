#include "nydFileRecord.h"

#include "nydFd.h"
#include "nydFileWrite.h"

#include <nyvora2/nyDebug.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
// The layout, all integers little-endian: the magic; the write time (i64 seconds, u32 nanoseconds: the
// change time of the record's own bytes); the entry count (u32); each entry: its name's length (u16), the
// name, device and inode (u64 each), size, modification time (i64, u32 ns) and change time (i64, u32 ns);
// last the CRC-32 of all before it.
const char MAGIC[8] = {'N', 'Y', 'D', 'S', 'T', 'M', 'P', 2};
const size_t HEADER_BYTES = sizeof(MAGIC) + 8 + 4 + 4;
const size_t ENTRY_FIXED_BYTES = 2 + 8 + 8 + 8 + 8 + 4 + 8 + 4;
const size_t CRC_BYTES = 4;
const size_t MAX_NAME = 4096;
// Far beyond any game's: a larger file is no record of ours.
const size_t MAX_ENTRIES = size_t(1) << 22;
const size_t MAX_BYTES = size_t(256) << 20;
const uint32_t NSEC_PER_SEC = 1000000000u;

void putU(std::vector<uint8_t> &out, uint64_t v, int bytes)
{
  for (int i = 0; i < bytes; i++)
    out.push_back(uint8_t(v >> (8 * i)));
}

// A reader that never reads past its end: every take checks the length left first.
struct Reader
{
  const uint8_t *p;
  size_t left;
  bool take(uint64_t &v, int bytes)
  {
    if (left < size_t(bytes))
      return false;
    v = 0;
    for (int i = 0; i < bytes; i++)
      v |= uint64_t(p[i]) << (8 * i);
    p += bytes;
    left -= size_t(bytes);
    return true;
  }
  bool takeS(int64_t &v)
  {
    uint64_t u;
    if (!take(u, 8))
      return false;
    v = int64_t(u);
    return true;
  }
  bool takeNs(uint32_t &v)
  {
    uint64_t u;
    if (!take(u, 4) || u >= NSEC_PER_SEC)
      return false;
    v = uint32_t(u);
    return true;
  }
};

uint32_t crcOf(const uint8_t *data, size_t len)
{
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t pos = 0; pos < len;)
  {
    const size_t n = std::min<size_t>(len - pos, 1u << 30);
    crc = crc32(crc, data + pos, uInt(n));
    pos += n;
  }
  return uint32_t(crc);
}

bool before(const struct timespec &a, const struct timespec &b)
{
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The settle's look at the file system's clock: often enough to lose no more than a tick of it, for as long
// as a file system of two-second times needs.
const struct timespec NYD_SETTLE_PAUSE = {0, 2000000};
const int NYD_SETTLE_WAITS = 1100;
} // namespace

bool nyd_record_name_ok(const std::string &rel)
{
  if (rel.empty() || rel.size() > MAX_NAME || rel[0] == '/' || rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
    return false;
  for (size_t pos = 0;;)
  {
    const size_t slash = rel.find('/', pos);
    const size_t len = (slash == std::string::npos ? rel.size() : slash) - pos;
    if (len == 0 || (len == 1 && rel[pos] == '.') || (len == 2 && rel[pos] == '.' && rel[pos + 1] == '.'))
      return false;
    if (slash == std::string::npos)
      return true;
    pos = slash + 1;
  }
}

NydStamp NydStamp::of(const struct stat &st)
{
  NydStamp s;
  s.dev = uint64_t(st.st_dev);
  s.ino = uint64_t(st.st_ino);
  s.size = int64_t(st.st_size);
  s.mtimeSec = int64_t(st.st_mtim.tv_sec);
  s.mtimeNsec = uint32_t(st.st_mtim.tv_nsec);
  s.ctimeSec = int64_t(st.st_ctim.tv_sec);
  s.ctimeNsec = uint32_t(st.st_ctim.tv_nsec);
  return s;
}

bool NydStamp::sameFile(const struct stat &st) const
{
  return dev == uint64_t(st.st_dev) && ino == uint64_t(st.st_ino) && ctimeSec == int64_t(st.st_ctim.tv_sec) &&
         ctimeNsec == uint32_t(st.st_ctim.tv_nsec);
}

bool NydStamp::operator==(const NydStamp &o) const
{
  return dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec &&
         ctimeNsec == o.ctimeNsec;
}

NyPath NydFileRecord::pathFor(const NyPath &nypPath) { return NyPath(nypPath.str() + ".stamps", NyPath::keepTilde); }

void NydFileRecord::clear()
{
  entries.clear();
  writtenSec = 0;
  writtenNsec = 0;
}

const NydStamp *NydFileRecord::find(const std::string &rel) const
{
  auto it = entries.find(rel);
  return it == entries.end() ? nullptr : &it->second.stamp;
}

const NydStamp *NydFileRecord::findOwn(const std::string &rel) const
{
  auto it = entries.find(rel);
  return it == entries.end() || !it->second.own ? nullptr : &it->second.stamp;
}

void NydFileRecord::disownAll()
{
  for (auto &e : entries)
    e.second.own = false;
}

void NydFileRecord::put(const std::string &rel, const struct stat &st) { put(rel, NydStamp::of(st)); }

void NydFileRecord::put(const std::string &rel, const NydStamp &s)
{
  if (nyd_record_name_ok(rel))
    entries[rel] = Entry{s, true};
}

NydFileRecord::Word NydFileRecord::word(const std::string &rel, const struct stat &st) const
{
  const NydStamp *s = find(rel);
  if (!s)
    return Word::None;
  if (!s->sameFile(st) || s->size != int64_t(st.st_size) || s->mtimeSec != int64_t(st.st_mtim.tv_sec))
    return Word::Changed;
  // Racily clean: a change as late as the record's own may have come after it and kept the time.
  if (!before(st.st_ctim, {time_t(writtenSec), long(writtenNsec)}))
    return Word::Changed;
  return Word::Same;
}

bool NydFileRecord::parse(const uint8_t *data, size_t len)
{
  clear();
  if (len < HEADER_BYTES + CRC_BYTES || len > MAX_BYTES || memcmp(data, MAGIC, sizeof(MAGIC)) != 0)
    return false;
  uint64_t crc = 0;
  Reader tail{data + len - CRC_BYTES, CRC_BYTES};
  if (!tail.take(crc, 4) || uint32_t(crc) != crcOf(data, len - CRC_BYTES))
    return false;
  Reader r{data + sizeof(MAGIC), len - CRC_BYTES - sizeof(MAGIC)};
  int64_t wsec = 0;
  uint32_t wnsec = 0;
  uint64_t count = 0;
  if (!r.takeS(wsec) || !r.takeNs(wnsec) || !r.take(count, 4) || count > MAX_ENTRIES || count > r.left / ENTRY_FIXED_BYTES)
    return false;
  std::unordered_map<std::string, Entry> read;
  read.reserve(size_t(count));
  for (uint64_t i = 0; i < count; i++)
  {
    uint64_t nameLen = 0;
    if (!r.take(nameLen, 2) || nameLen > r.left)
      return false;
    std::string name(reinterpret_cast<const char *>(r.p), size_t(nameLen));
    r.p += nameLen;
    r.left -= size_t(nameLen);
    NydStamp s;
    if (!r.take(s.dev, 8) || !r.take(s.ino, 8) || !r.takeS(s.size) || !r.takeS(s.mtimeSec) || !r.takeNs(s.mtimeNsec) || !r.takeS(s.ctimeSec) ||
        !r.takeNs(s.ctimeNsec))
      return false;
    // A name outside the game, or one given twice, is no record the launcher wrote.
    if (s.size < 0 || !nyd_record_name_ok(name) || !read.emplace(std::move(name), Entry{s, false}).second)
      return false;
  }
  if (r.left != 0)
    return false;
  entries = std::move(read);
  writtenSec = wsec;
  writtenNsec = wnsec;
  return true;
}

std::vector<uint8_t> NydFileRecord::bytes() const
{
  std::vector<uint8_t> out(std::begin(MAGIC), std::end(MAGIC));
  out.reserve(HEADER_BYTES + CRC_BYTES + entries.size() * (ENTRY_FIXED_BYTES + 48));
  putU(out, uint64_t(writtenSec), 8);
  putU(out, writtenNsec, 4);
  putU(out, entries.size(), 4);
  // In name order: the same record is the same bytes.
  std::vector<const std::pair<const std::string, Entry> *> order;
  order.reserve(entries.size());
  for (const auto &e : entries)
    order.push_back(&e);
  std::sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->first < b->first; });
  for (const auto *e : order)
  {
    const std::string &name = e->first;
    const NydStamp &s = e->second.stamp;
    putU(out, name.size(), 2);
    out.insert(out.end(), name.begin(), name.end());
    putU(out, s.dev, 8);
    putU(out, s.ino, 8);
    putU(out, uint64_t(s.size), 8);
    putU(out, uint64_t(s.mtimeSec), 8);
    putU(out, s.mtimeNsec, 4);
    putU(out, uint64_t(s.ctimeSec), 8);
    putU(out, s.ctimeNsec, 4);
  }
  putU(out, crcOf(out.data(), out.size()), 4);
  return out;
}

bool NydFileRecord::load(const NyPath &file)
{
  clear();
  // Never through a link, never held by a pipe: what stands there must be a plain file of ours.
  NydFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) > MAX_BYTES)
    return false;
  std::vector<uint8_t> data(size_t(st.st_size));
  for (size_t done = 0; done < data.size();)
  {
    const ssize_t n = read(fd.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  if (parse(data.data(), data.size()))
    return true;
  NyDebug::out("Record %s of stamped files is damaged: it vouches for no file", file.c_str());
  return false;
}

bool NydFileRecord::save(const NyPath &file, bool settle)
{
  struct timespec last = {0, 0};
  for (const auto &e : entries)
    if (std::make_pair(e.second.stamp.ctimeSec, e.second.stamp.ctimeNsec) > std::make_pair(int64_t(last.tv_sec), uint32_t(last.tv_nsec)))
      last = {time_t(e.second.stamp.ctimeSec), long(e.second.stamp.ctimeNsec)};
  std::vector<uint8_t> out = bytes();
  // The write time is the change time the file system gave the record's own bytes: every change made to a
  // file after the record was written gets one at least as late, whatever the file system's clock and the
  // grain of its times. With settle, the record waits until that time has passed the last stamp's, so that
  // no entry is racily clean: a tick of the clock on most file systems, up to a second or two on those that
  // keep whole seconds. A change time further ahead (another machine's) is no stamp of this pass and waits
  // for nothing: that file is checked at the next start instead.
  const auto written = [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
      return false;
    const auto notPast = [&] { return !before(last, st.st_ctim) && last.tv_sec <= st.st_ctim.tv_sec + 1; };
    for (int waits = 0; settle && notPast() && waits < NYD_SETTLE_WAITS; waits++)
    {
      struct timespec pause = NYD_SETTLE_PAUSE;
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
        ;
      // Its header again: the write moves the change time on once the file system's clock has.
      if (pwrite(fd, out.data(), HEADER_BYTES, 0) != ssize_t(HEADER_BYTES) || fstat(fd, &st) != 0)
        return false;
    }
    writtenSec = int64_t(st.st_ctim.tv_sec);
    writtenNsec = uint32_t(st.st_ctim.tv_nsec);
    std::vector<uint8_t> head;
    putU(head, uint64_t(writtenSec), 8);
    putU(head, writtenNsec, 4);
    std::copy(head.begin(), head.end(), out.begin() + sizeof(MAGIC));
    std::vector<uint8_t> crc;
    putU(crc, crcOf(out.data(), out.size() - CRC_BYTES), 4);
    std::copy(crc.begin(), crc.end(), out.end() - CRC_BYTES);
    return pwrite(fd, out.data(), HEADER_BYTES, 0) == ssize_t(HEADER_BYTES) &&
           pwrite(fd, out.data() + out.size() - CRC_BYTES, CRC_BYTES, off_t(out.size() - CRC_BYTES)) == ssize_t(CRC_BYTES);
  };
  if (nyd_save_file_durably(file, out.data(), out.size(), false, written))
    return true;
  NyDebug::out("Couldn't save file %s: %s", file.c_str(), strerror(errno));
  return false;
}
