// The stream class: read, write, seek and query methods shared by every stream class.

#include "sdstdstream.h"

#include <sdoradiv/sdbaselib.h>
#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdclosure.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>

#include <string.h>

using namespace sdlib;

// Walks up the base classes, so an instance of any class derived from the stream class carries the
// stream tag too.
bool sdstd_has_tag(const SDObject &o, SDUserPointer tag)
{
  if (sd_type(o) != OT_INSTANCE)
    return false;
  for (SDClass *c = _instance(o)->_class; c; c = c->_base)
    if (c->_typetag == tag)
      return true;
  return false;
}

namespace
{
// The tag is checked before the user pointer is cast, since another kind of instance could hold
// anything there. On null the error has already been raised, and the caller only has to return
// SD_ERROR.
SDStream *get_stream(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!sdstd_has_tag(self, SDSTD_STREAM_TYPE_TAG))
  {
    throwerror(v, "invalid type tag");
    return nullptr;
  }
  SDStream *s = (SDStream *)_instance(self)->_userpointer;
  if (!s || !s->IsValid())
  {
    throwerror(v, "the stream is invalid");
    return nullptr;
  }
  return s;
}

// Declares self and may return from the method, so it has to come before anything that would need
// releasing.
#define SETUP_STREAM(v)          \
  SDStream *self = get_stream(v); \
  if (!self)                      \
    return SD_ERROR;

SDInteger _stream_readblob(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  SDInteger size = 0;
  toint(arg(v, 2), size);
  if (size < 0)
    return throwerror(v, "cannot read a negative number of bytes");
  // a stream without a length (a pipe) reports -1: read what the caller asked for
  SDInteger len = self->Len();
  // The limit is the stream's full length, not what remains after the position, so the read may
  // still come up short; the blob is made from the bytes actually read.
  if (len >= 0 && size > len)
    size = len;
  SDChar *data = v->_sharedstate->TryGetScratchPad(size > 0 ? size : 1);
  if (!data)
    return nomem(v, "a blob", size, "bytes");
  SDInteger res = self->Read(data, size);
  // A request for zero bytes ends here as well, because an empty read counts as no data.
  if (res <= 0)
    return throwerror(v, "no data left to read");
  // the scratch pad may move while the blob is made: copy through a temporary buffer
  void *tmp = sd_vm_malloc(v->_sharedstate->_alloc_ctx, size_t(res));
  memcpy(tmp, data, size_t(res));
  SDUserPointer blobp = sdstd_createblob(v, res);
  if (blobp)
    memcpy(blobp, tmp, size_t(res));
  // The copy is released whether or not the blob could be made.
  sd_vm_free(v->_sharedstate->_alloc_ctx, tmp, size_t(res));
  return blobp ? 1 : SD_ERROR;
}

// Reads the value in the machine's own byte order. A short read raises an error and leaves out
// unusable, so callers push it only on success.
template <class T>
SDInteger read_value(HSDORADIVVM v, SDStream *s, T &out)
{
  return s->Read(&out, SDInteger(sizeof(T))) == SDInteger(sizeof(T)) ? 1 : throwerror(v, "io error");
}

SDInteger _stream_readn(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  SDInteger format = 0;
  toint(arg(v, 2), format);
  // The format is a character code passed as an integer, and it sets both width and sign: the byte
  // 0xFF reads as -1 with 'c' and as 255 with 'b'. A 'd' takes eight bytes from the stream but is
  // narrowed to SDFloat for the script.
  switch (format)
  {
    case 'l':
    {
      int64_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 'i':
    {
      int32_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 's':
    {
      int16_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 'w':
    {
      uint16_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 'c':
    {
      int8_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 'b':
    {
      uint8_t i;
      return read_value(v, self, i) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDInteger(i)));
    }
    case 'f':
    {
      float f;
      return read_value(v, self, f) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDFloat(f)));
    }
    case 'd':
    {
      double d;
      return read_value(v, self, d) < 0 ? SD_ERROR : push(v, SDObjectPtr(SDFloat(d)));
    }
    default: return throwerror(v, "invalid format");
  }
}

SDInteger _stream_writeblob(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  SDUserPointer data;
  // This also establishes that the argument is a blob instance, which the comparison of user
  // pointers below relies on.
  if (SD_FAILED(sdstd_getblob(v, 2, &data)))
    return throwerror(v, "invalid parameter");
  SDInteger size = sdstd_getblobsize(v, 2);
  SDInteger written;
  if ((SDStream *)_instance(arg(v, 2))->_userpointer == self && size > 0)
  {
    // writing a blob into itself may grow and replace the very buffer being written
    void *copy = sd_vm_malloc(v->_sharedstate->_alloc_ctx, size_t(size));
    memcpy(copy, data, size_t(size));
    written = self->Write(copy, size);
    sd_vm_free(v->_sharedstate->_alloc_ctx, copy, size_t(size));
  }
  else
    written = self->Write(data, size);
  if (written != size)
    return throwerror(v, "io error");
  return push(v, SDObjectPtr(size));
}

SDInteger _stream_writestring(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  if (sd_type(arg(v, 2)) != OT_STRING)
    return throwerror(v, "invalid parameter");
  SDObjectPtr s(arg(v, 2));
  // The length is stored with the string, so embedded zero bytes are written too, and no
  // terminator is added.
  SDInteger len = _string(s)->_len;
  if (self->Write(_stringval(s), len) != len)
    return throwerror(v, "io error");
  return push(v, SDObjectPtr(len));
}

SDInteger _stream_writen(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  SDInteger format = 0, ti = 0;
  toint(arg(v, 3), format);
  const SDObjectPtr &val = arg(v, 2);
  // The value comes before the format in the argument list. Both a float and an integer form are
  // prepared, so a number of either type can be written in any format. Narrow formats keep the low
  // bits: 300 written as 'b' stores 44.
  SDFloat tf = sd_type(val) == OT_FLOAT ? _float(val) : SDFloat(_integer(val));
  toint(val, ti);
  switch (format)
  {
    case 'l':
    {
      int64_t i = ti;
      self->Write(&i, 8);
      break;
    }
    case 'i':
    {
      int32_t i = int32_t(ti);
      self->Write(&i, 4);
      break;
    }
    case 's':
    {
      int16_t i = int16_t(ti);
      self->Write(&i, 2);
      break;
    }
    case 'w':
    {
      uint16_t i = uint16_t(ti);
      self->Write(&i, 2);
      break;
    }
    case 'c':
    {
      int8_t i = int8_t(ti);
      self->Write(&i, 1);
      break;
    }
    case 'b':
    {
      uint8_t i = uint8_t(ti);
      self->Write(&i, 1);
      break;
    }
    case 'f':
    {
      float f = tf;
      self->Write(&f, 4);
      break;
    }
    case 'd':
    {
      double d = tf;
      self->Write(&d, 8);
      break;
    }
    default: return throwerror(v, "invalid format");
  }
  return 0;
}

SDInteger _stream_seek(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  SDInteger offset = 0, origin = SD_SEEK_SET;
  toint(arg(v, 2), offset);
  // The count includes `this`, so more than 2 means that an origin was passed; without one the
  // offset is taken from the start.
  if (gettop(v) > 2)
  {
    SDInteger code = 0;
    toint(arg(v, 3), code);
    switch (code)
    {
      case 'b': origin = SD_SEEK_SET; break;
      case 'c': origin = SD_SEEK_CUR; break;
      case 'e': origin = SD_SEEK_END; break;
      default: return throwerror(v, "invalid origin");
    }
  }
  return push(v, SDObjectPtr(self->Seek(offset, origin)));
}

SDInteger _stream_tell(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  return push(v, SDObjectPtr(self->Tell()));
}

SDInteger _stream_len(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  return push(v, SDObjectPtr(self->Len()));
}

SDInteger _stream_flush(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  // Success gives the script 1; on failure no value is returned. The eos method answers in the
  // same way.
  return self->Flush() == 0 ? push(v, SDObjectPtr(SDInteger(1))) : 0;
}

SDInteger _stream_eos(HSDORADIVVM v)
{
  SETUP_STREAM(v);
  return self->EOS() ? push(v, SDObjectPtr(SDInteger(1))) : 0;
}

SDInteger _stream__cloned(HSDORADIVVM v) { return throwerror(v, "this object cannot be cloned"); }

// A negative count is a minimum, which leaves room for optional arguments such as the origin of
// seek. The counts and type masks include `this` as the first entry.
const SDRegFunction _stream_methods[] = {{"readblob", _stream_readblob, 2, "xn"}, {"readn", _stream_readn, 2, "xn"},
  {"writeblob", _stream_writeblob, -2, "xx"}, {"writestring", _stream_writestring, -2, "xs"},
  {"writen", _stream_writen, 3, "xnn"}, {"seek", _stream_seek, -2, "xnn"}, {"tell", _stream_tell, 1, "x"},
  {"len", _stream_len, 1, "x"}, {"eos", _stream_eos, 1, "x"}, {"flush", _stream_flush, 1, "x"},
  {"_cloned", _stream__cloned, 0, nullptr}, {nullptr, nullptr, 0, nullptr}};

SDObjectPtr regkey(HSDORADIVVM v, const SDChar *name) { return SDObjectPtr(newstr(v, name)); }
} // namespace

void init_streamclass(HSDORADIVVM v)
{
  SDTable *reg = _table(v->_sharedstate->_registry);
  SDObjectPtr cls;
  // The registry entry makes repeated calls harmless: the class is built once, and every stream
  // class declared later derives from the same one.
  if (reg->Get(regkey(v, "std_stream"), cls))
    return;
  cls = SDObjectPtr(SDClass::Create(v->_sharedstate, nullptr));
  _class(cls)->_typetag = SDSTD_STREAM_TYPE_TAG;
  for (const SDRegFunction *r = _stream_methods; r->name; r++)
  {
    // the stream methods carry no closure names
    SDObjectPtr nc(SDNativeClosure::Create(v->_sharedstate, r->f, 0));
    _nativeclosure(nc)->_nparamscheck = r->nparamscheck;
    if (r->typemask)
      CompileTypemask(_nativeclosure(nc)->_typecheck, r->typemask);
    v->NewSlot(cls, regkey(v, r->name), nc, false);
  }
  reg->NewSlot(regkey(v, "std_stream"), cls);
  // Scripts see the class under a root table name, while native code looks it up in the registry
  // and so doesn't depend on the root table.
  if (sd_type(v->_roottable) == OT_TABLE)
    _table(v->_roottable)->NewSlot(regkey(v, "stream"), cls);
}

// Needs the target table on top of the stack and leaves it there. It derives a class from the
// shared stream class, adds its methods, then fills the table with the globals and the class.
SDRESULT declare_stream(HSDORADIVVM v, const SDChar *name, SDUserPointer typetag, const SDChar *reg_name,
  const SDRegFunction *methods, const SDRegFunction *globals)
{
  if (gettop(v) < 1 || sd_type(v->Top()) != OT_TABLE)
    return throwerror(v, "table expected");
  SDObjectPtr table(v->Top());
  init_streamclass(v);
  SDObjectPtr base;
  if (!_table(v->_sharedstate->_registry)->Get(regkey(v, "std_stream"), base) || sd_type(base) != OT_CLASS)
    return SD_ERROR;
  SDObjectPtr cls(SDClass::Create(v->_sharedstate, _class(base)));
  // The derived class has its own tag, while the stream tag remains reachable through its base, so
  // the inherited methods accept its instances.
  _class(cls)->_typetag = typetag;
  if (!sdlib_register(v, cls, methods))
    return SD_ERROR;
  _table(v->_sharedstate->_registry)->NewSlot(regkey(v, reg_name), cls);
  if (!sdlib_register(v, table, globals))
    return SD_ERROR;
  // The class name is added last, so if registering the globals fails the table doesn't receive
  // the class.
  v->NewSlot(table, regkey(v, name), cls, false);
  return SD_OK;
}
