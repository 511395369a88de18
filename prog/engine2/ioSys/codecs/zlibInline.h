#pragma once

// Deflate packers behind ZlibSaveCB and zlib_compress_data.

#include <ioSys/genIo.h>
#include <baseUtil/tab.h>
#include <kernel/vestaFatal.h>
#include <zlib.h>
#include <string.h>

class ZLibPacker
{
public:
  ZLibPacker(int level, bool raw)
  {
    memset(&strm, 0, sizeof(strm));
    int r = raw ? deflateInit2(&strm, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) : deflateInit(&strm, level);
    if (r != Z_OK)
      VES_FATAL("zlib error %d in %s", r, "deflateInit");
  }
  ~ZLibPacker()
  {
    int r = deflateEnd(&strm);
    if (r != Z_OK)
      VES_FATAL("zlib error %d in %s", r, "deflateEnd");
  }
  ZLibPacker(const ZLibPacker &) = delete;
  ZLibPacker &operator=(const ZLibPacker &) = delete;

protected:
  z_stream strm;
};

class ZLibGeneralWriter : public ZLibPacker
{
public:
  static constexpr int BUF_SZ = 65536;

  Tab<char> buf;
  IGenSave *target;
  uint32_t totalIn = 0;
  uint32_t totalOut = 0;

  ZLibGeneralWriter(IGenSave &dest, int level, bool raw) : ZLibPacker(level, raw), buf(tmpmem), target(&dest) { buf.resize(BUF_SZ); }

  void pack(const void *data, unsigned size, bool finish)
  {
    totalIn += size;
    strm.next_in = (Bytef *)data;
    strm.avail_in = size;
    int r = Z_OK;
    for (;;)
    {
      if (strm.avail_in == 0 && !finish)
        return;
      int flush = finish ? Z_FINISH : Z_NO_FLUSH;
      for (;;)
      {
        strm.next_out = (Bytef *)buf.data();
        strm.avail_out = BUF_SZ;
        r = deflate(&strm, flush);
        if (r != Z_OK && r != Z_STREAM_END)
          VES_FATAL("zlib error %d in %s", r, "deflate");
        int produced = BUF_SZ - int(strm.avail_out);
        if (produced > 0)
        {
          target->write(buf.data(), produced);
          totalOut += unsigned(produced);
        }
        if (r != Z_OK)
          goto done;
        if (strm.avail_out != 0)
          break;
      }
    }
  done:
    if (r == Z_STREAM_END)
      return;
    VES_FATAL("pack error %d", r);
  }
};
