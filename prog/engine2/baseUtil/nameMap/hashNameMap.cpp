/*
 * Stores names in hash buckets and streams them in a plain form, with lengths ahead of all
 * characters, or a compact form, with a prefix before each name. A name's id is bucket + position
 * * bucket count, so it changes with the bucket count. If the stream was written with another
 * count, the loaders rehash the names and fill a HashNameMapBucketsConv from old ids to new; with
 * an equal count ids carry over and the table stays empty. Loading starts by clearing both map and
 * table, and a refused load can leave the names read so far.
 */
#include <baseUtil/hashNameMap.h>
#include "nameMapStreamUtil.h"

using namespace namemap_detail;

// Consulted only by the plain load with an equal bucket count; the other loaders place names by
// their hash anyway.
bool HashNameMap::hashValueCheckingOnLoad = false;

void HashNameMapBucketsConv::reset()
{
  for (Tab<int> &e : *this)
    e.clear_and_shrink();
  clear_and_shrink();
}

void HashNameMapBucketsConv::setBucketCount(int cnt)
{
  // Slots from old up to cnt are constructed in place on midmem; when shrinking, the inner tables
  // being cut off release their memory before the resize.
  intptr_t old = size();
  for (intptr_t i = cnt; i < old; i++)
    (*this)[i].clear_and_shrink();
  resize(cnt);
  for (intptr_t i = old; i < cnt; i++)
    new (&(*this)[i]) Tab<int>(midmem);
}

template <int N>
bool HashNameMapT<N>::isEmpty() const
{
  NAMEMAP_CHECK(num >= 0, "num >= 0");
  return num < 1;
}

template <int N>
void HashNameMapT<N>::clear()
{
  for (Tab<char *> &b : buckets)
  {
    for (char *s : b)
      namesMem->free(s);
    // Counting down per bucket instead of just zeroing lets the check below catch a num that had
    // drifted from the real bucket contents.
    num -= (int)b.size();
    b.clear_and_shrink();
  }
  NAMEMAP_CHECK(0 == num, "0 == num");
  num = 0;
}

// The template members are defined in this source file, so another N needs its own instantiation
// line here to link elsewhere.
template class HashNameMapT<8>;

namespace
{
// Reads the characters of one name of len bytes into a fresh block of the names allocator.
char *alloc_name(IMemAlloc *mem, int len)
{
  char *s = (char *)mem->alloc(len + 1);
  // The terminator is set before any characters arrive, so a name whose read throws is still a
  // terminated string. For len 0 both writes hit the same byte.
  s[0] = s[len] = 0;
  return s;
}

// The top bits of the first byte give the prefix size: 0 for one byte, 10 for two, 11 for three.
// Example: 300 is 0x12C and is written as 0x81 0x2C. The bytes are always high to low, whatever le
// says.
void write_len_prefix(IGenSave &cwr, unsigned v, int &size)
{
  unsigned char b[3];
  int n;
  if (v < 0x80)
    b[0] = (unsigned char)v, n = 1;
  else if (v < 0x4000)
    b[0] = (unsigned char)(0x80 | (v >> 8)), b[1] = (unsigned char)(v & 0xFF), n = 2;
  else
    b[0] = (unsigned char)(0xC0 | (v >> 16)), b[1] = (unsigned char)((v >> 8) & 0xFF), b[2] = (unsigned char)(v & 0xFF), n = 3;
  cwr.write(b, n);
  size += n;
}

// Reverses write_len_prefix: 0x81 0x2C gives (1 << 8) | 0x2C = 300. consumed grows by the prefix
// size, since the compact loaders work out their padding from it and not from tell().
int read_len_prefix(IGenLoad &crd, int &consumed)
{
  unsigned char b[3];
  crd.read(b, 1);
  if (b[0] < 0x80)
  {
    consumed += 1;
    return b[0];
  }
  if ((b[0] & 0xC0) == 0x80)
  {
    crd.read(b + 1, 1);
    consumed += 2;
    return ((b[0] & 0x3F) << 8) | b[1];
  }
  crd.read(b + 1, 2);
  consumed += 3;
  return ((b[0] & 0x3F) << 16) | (b[1] << 8) | b[2];
}

// One compact-form name: prefix and characters; null on a short read of the characters.
char *read_compact_name(IGenLoad &crd, IMemAlloc *mem, int &consumed)
{
  int len = read_len_prefix(crd, consumed);
  char *s = alloc_name(mem, len);
  if (len && crd.tryRead(s, len) != len)
  {
    mem->free(s);
    return nullptr;
  }
  consumed += len;
  return s;
}

inline bool is_pow2(unsigned v) { return v && !(v & (v - 1)); }

// A plain load that stops early has sized its buckets before reading the names: the entries not
// read yet (always the tail of a bucket) are dropped so that lookups never meet a null name.
void drop_unread_names(HashNameMap &m)
{
  // num was raised by whole buckets while the lengths were read, so it is rebuilt from the names
  // really present.
  m.num = 0;
  for (Tab<char *> &b : m.buckets)
  {
    // Names are filled in order, so the first null marks the end of what was read.
    intptr_t n = 0;
    while (n < b.size() && b[n])
      n++;
    b.resize(n);
    m.num += (int)n;
  }
}

// The names of a plain form written with the map's own bucket count: every name keeps its id.
bool load_same_buckets(HashNameMap &m, IGenLoad &crd, bool le, int total)
{
  int bc = m.bucketCount();
  // The lengths of all buckets precede all characters, so they are held here until the second
  // pass.
  Tab<uint16_t> lens(tmpmem);
  lens.resize(total > 32 ? total : 32);
  int counted = 0;
  for (Tab<char *> &b : m.buckets)
  {
    int n = read_u16(crd, le);
    // Keeps counted + p inside lens whatever bucket sizes the stream claims.
    if (counted + n > total)
      return false;
    b.resize(n);
    for (int p = 0; p < n; p++)
      b[p] = nullptr;
    m.num += n;
    for (int p = 0; p < n; p++)
    {
      lens[counted + p] = read_u16(crd, le);
      if (lens[counted + p] > 32766)
      {
        m.num -= n;
        b.clear_and_shrink();
        return false;
      }
    }
    counted += n;
  }

  counted = 0;
  for (int bi = 0; bi < bc; bi++)
  {
    Tab<char *> &b = m.buckets[bi];
    for (int p = 0, n = (int)b.size(); p < n; p++)
    {
      int len = lens[counted++];
      char *s = alloc_name(m.namesMem, len);
      // Stored in the bucket before the read, so the map already owns the block if the read
      // throws.
      b[p] = s;
      if (len)
        crd.read(s, len);
      if (HashNameMap::hashValueCheckingOnLoad && int(HashNameMap::string_hash(s) % uint32_t(bc)) != bi)
        return false;
    }
  }
  return true;
}
} // namespace

void HashNameMap::save(IGenSave &cwr, bool le) const
{
  int count = 0;
  for (const Tab<char *> &b : buckets)
    count += (int)b.size();
  NAMEMAP_CHECK(count <= MAX_STRING_COUNT, "count <= MAX_STRING_COUNT");
  write_u32(cwr, uint32_t(count), le);
  // Taken after the count, so the padding covers only what follows it; load measures from the same
  // point.
  int start = cwr.tell();

  write_u16(cwr, unsigned(buckets.size()), le);
  for (const Tab<char *> &b : buckets)
  {
    write_u16(cwr, unsigned(b.size()), le);
    for (const char *s : b)
    {
      int len32 = (int)strlen(s);
      NAMEMAP_CHECK(len32 >= 0 && len32 < MAX_STRING_SIZE, "len32 >= 0 && len32 < MAX_STRING_SIZE");
      write_u16(cwr, unsigned(len32), le);
    }
  }
  for (const Tab<char *> &b : buckets)
    for (const char *s : b)
    {
      int len32 = (int)strlen(s);
      NAMEMAP_CHECK(len32 >= 0 && len32 < MAX_STRING_SIZE, "len32 >= 0 && len32 < MAX_STRING_SIZE");
      len32 &= 0xFFFF; // as many characters as the length written
      if (len32)
        cwr.write(s, len32);
    }
  write_pad(cwr, cwr.tell() - start);
}

bool HashNameMap::load(IGenLoad &crd, bool le, HashNameMapBucketsConv &conv)
{
  clear();
  conv.reset();

  uint32_t total = read_u32(crd, le);
  int start = crd.tell();
  if (total > 0xFFFF)
    return false;
  int storedBuckets = read_u16(crd, le);

  if (storedBuckets != bucketCount())
  {
    if (!loadDifferentBuckets(crd, le, int(total), storedBuckets, conv))
      return false;
    skip_pad(crd, crd.tell() - start);
    return true;
  }

  try
  {
    if (!load_same_buckets(*this, crd, le, int(total)))
    {
      drop_unread_names(*this);
      return false;
    }
  }
  catch (...)
  {
    // The reader may throw halfway through a bucket; the map must be free of null names before the
    // exception leaves.
    drop_unread_names(*this);
    throw;
  }
  skip_pad(crd, crd.tell() - start);
  return true;
}

bool HashNameMap::loadDifferentBuckets(IGenLoad &crd, bool le, int total, int stored_buckets, HashNameMapBucketsConv &conv)
{
  if (total < 0 || total > 0xFFFF || stored_buckets <= 0 || stored_buckets > 0xFFFF)
    return false;
  conv.setBucketCount(stored_buckets);
  Tab<uint16_t> lens(tmpmem);
  lens.resize(total > 32 ? total : 32);

  int counted = 0;
  for (int s = 0; s < stored_buckets; s++)
  {
    int n = read_u16(crd, le);
    if (counted + n > total)
      return false;
    conv[s].resize(n);
    // -1 marks an old id whose name has not been loaded; such entries remain if the load stops
    // early.
    for (int p = 0; p < n; p++)
      conv[s][p] = -1;
    for (int p = 0; p < n; p++)
    {
      lens[counted + p] = read_u16(crd, le);
      if (lens[counted + p] > 32766)
        return false;
    }
    counted += n;
  }

  int bc = bucketCount();
  counted = 0;
  for (int s = 0; s < stored_buckets; s++)
    for (int p = 0, n = (int)conv[s].size(); p < n; p++)
    {
      int len = lens[counted++];
      char *name = alloc_name(namesMem, len);
      if (len)
      {
        try
        {
          crd.read(name, len);
        }
        catch (...)
        {
          namesMem->free(name); // not in any bucket yet
          throw;
        }
      }
      int b = int(string_hash(name) % uint32_t(bc));
      int pos = (int)buckets[b].append(1, &name, 8);
      num++;
      // The table is indexed by old bucket and position and yields the new id. With bc = 8, a name
      // landing in bucket 3 at position 2 gets 3 + 2 * 8 = 19.
      conv[s][p] = b + pos * bc;
    }
  return true;
}

void HashNameMap::saveCompact(IGenSave &cwr, bool le) const
{
  uint32_t total = 0;
  for (const Tab<char *> &b : buckets)
    total += uint32_t(b.size());
  unsigned sizeCode = total == 0 ? 0 : total < 256 ? 1 : total < 65536 ? 2 : 3;
  // The bucket count and the width of the total share 16 bits, so the bucket count must stay below
  // 0x4000. Example: 16 buckets and 300 names give code 2 and header 0x8010.
  write_u16(cwr, unsigned(buckets.size()) | (sizeCode << 14), le);
  int size = 2;
  if (sizeCode == 1)
  {
    unsigned char t = (unsigned char)total;
    cwr.write(&t, 1);
    size += 1;
  }
  else if (sizeCode == 2)
  {
    write_u16(cwr, total, le);
    size += 2;
  }
  else if (sizeCode == 3)
  {
    write_u32(cwr, total, le);
    size += 4;
  }

  for (const Tab<char *> &b : buckets)
    for (const char *s : b)
    {
      size_t v = strlen(s);
      NAMEMAP_CHECK(v < 0x300000, "v < 0x300000");
      // The prefix cannot say more; a cut name keeps the rest of the stream readable.
      if (v >= 0x300000)
        v = 0x2FFFFF;
      write_len_prefix(cwr, unsigned(v), size);
      if (v)
        cwr.write(s, int(v));
      size += int(v);
    }
  write_pad(cwr, size);
}

bool HashNameMap::loadCompact(IGenLoad &crd, bool le, HashNameMapBucketsConv &conv)
{
  clear();
  conv.reset();

  unsigned header = read_u16(crd, le);
  unsigned sizeCode = header >> 14;
  if (sizeCode == 0)
  {
    // An empty map is just the two header bytes and two of padding; the stored bucket count is not
    // looked at.
    crd.seekrel(2);
    return true;
  }
  uint32_t total;
  if (sizeCode == 1)
  {
    unsigned char t;
    crd.read(&t, 1);
    total = t;
  }
  else if (sizeCode == 2)
    total = read_u16(crd, le);
  else
    total = read_u32(crd, le);

  unsigned storedBuckets = header & 0x3FFF;
  // is_pow2 also refuses zero, which keeps the later modulo by the stored count valid.
  if (total > 0x200000 || !is_pow2(storedBuckets))
    return false;
  // Header plus total field: codes 1, 2 and 3 give 3, 4 and 6 bytes.
  int consumed = 2 + (1 << (sizeCode - 1));
  int bc = bucketCount();

  if (int(storedBuckets) != bc)
  {
    // num only carries the total into the call, which resets it and counts real names again.
    num = int(total);
    return loadCompactRearranged(crd, conv, int(storedBuckets), consumed);
  }

  for (uint32_t i = 0; i < total; i++)
  {
    char *s = read_compact_name(crd, namesMem, consumed);
    if (!s)
      return false;
    // No bucket sizes are stored. Names were written bucket by bucket, so appending by hash
    // restores each position and thus each id.
    Tab<char *> &b = buckets[string_hash(s) % uint32_t(bc)];
    b.resize(b.size() + 1);
    b.back() = s;
    num++;
  }
  skip_pad(crd, consumed);
  return true;
}

bool HashNameMap::loadCompactRearranged(IGenLoad &crd, HashNameMapBucketsConv &conv, int stored_buckets, int consumed)
{
  if (stored_buckets <= 0)
    return false;
  conv.setBucketCount(stored_buckets);
  int total = num;
  num = 0;
  int bc = bucketCount();
  for (int i = 0; i < total; i++)
  {
    char *s = read_compact_name(crd, namesMem, consumed);
    if (!s)
      return false;
    uint32_t h = string_hash(s);
    Tab<char *> &b = buckets[h % uint32_t(bc)];
    b.resize(b.size() + 1);
    b.back() = s;
    num++;
    int id = int(h % uint32_t(bc)) + int(b.size() - 1) * bc;
    // The old bucket is recomputed from the hash, and arrival order gives the old position.
    // Example: hash 27 with 16 stored buckets was in bucket 11; with 8 buckets it is now in bucket
    // 3.
    Tab<int> &e = conv[h % uint32_t(stored_buckets)];
    e.resize(e.size() + 1);
    e.back() = id;
  }
  skip_pad(crd, consumed);
  for (Tab<char *> &b : buckets)
    b.shrink_to_fit();
  return true;
}

int HashNameMapLikeBaseMap::getNameIdLikeBaseMap(const char *name) const
{
  // The start indices come from saveAsBaseMapAndIndex, so that must run first, and again after
  // names change, or the ids returned here will not match the saved base map.
  NAMEMAP_CHECK(bucketStartIndices.size() == buckets.size(), "bucketStartIndices.count() == buckets.count()");
  if (!name)
    return -1;
  int bc = bucketCount();
  int b = int(string_hash(name) % uint32_t(bc));
  if (b >= (int)bucketStartIndices.size())
    return -1;
  const Tab<char *> &bk = buckets[b];
  for (int p = 0, n = (int)bk.size(); p < n; p++)
    if (strcmp(bk[p], name) == 0)
      return bucketStartIndices[b] + p;
  return -1;
}

void HashNameMapLikeBaseMap::saveAsBaseMapAndIndex(IGenSave &cwr, bool le)
{
  write_u32(cwr, uint32_t(num), le);
  int start = cwr.tell();
  int bc = bucketCount();
  bucketStartIndices.resize(bc);
  int written = 0;
  for (int b = 0; b < bc; b++)
  {
    // Base ids number the names in writing order, so each bucket records how many came before it:
    // sizes 2, 0, 3 give starts 0, 2, 2. The second name of the third bucket then has id 3.
    bucketStartIndices[b] = written;
    for (const char *s : buckets[b])
    {
      int len32 = (int)strlen(s);
      NAMEMAP_CHECK(len32 >= 0 && len32 < MAX_STRING_SIZE, "len32 >= 0 && len32 < MAX_STRING_SIZE");
      write_u16(cwr, unsigned(len32), le);
      written++;
    }
  }
  for (const Tab<char *> &b : buckets)
    for (const char *s : b)
    {
      // Masked to 16 bits so that the characters written agree with the length field above.
      int len = (int)(strlen(s) & 0xFFFF);
      if (len)
        cwr.write(s, len);
    }
  write_pad(cwr, cwr.tell() - start);
}
