// Blobs: growable byte buffers with the stream methods, byte access and the cast helpers.

#include "sdstdstream.h"

#include <sdoradiv/sdbaselib.h>
#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>

#include <string.h>

using namespace sdlib;

bool sdstd_has_tag(const SDObject &o, SDUserPointer tag);

// A constructor cannot report a failed allocation, so the blob is then left with length 0. Callers
// that care compare Len() with the size they asked for, as _blob_constructor does.
SDBlob::SDBlob(SDAllocContextT *ctx, SDInteger size) : _alloc(ctx), _size(0), _allocated(0), _ptr(0), _buf(nullptr), _owns(true)
{
  if (size > 0 && Resize(size))
    _size = size;
}

SDBlob::~SDBlob()
{
  if (_buf)
    sd_vm_free(_alloc, _buf, size_t(_allocated));
}

// Overwrites from the cursor and extends the blob when the data runs past its end. With 4 bytes
// held and the cursor at 2, writing 5 needs 7: capacity becomes 8, length 7 and cursor 7. If
// growing fails, nothing is written and the result is 0.
SDInteger SDBlob::Write(const void *buffer, SDInteger size)
{
  if (!GrowBufOf(_ptr + size))
    return 0;
  // The address is taken after growing, because Resize may have replaced the buffer.
  memcpy(&_buf[_ptr], buffer, size_t(size));
  _ptr += size;
  return size;
}

// Reads what is left when less than size remains: with the cursor at 6 of 8 bytes, a request for
// 10 returns 2. At the end it returns 0 and the cursor stays.
SDInteger SDBlob::Read(void *buffer, SDInteger size)
{
  SDInteger n = size;
  if (_ptr + size > _size)
    n = _size - _ptr;
  if (n <= 0)
    return 0;
  memcpy(buffer, &_buf[_ptr], size_t(n));
  _ptr += n;
  return n;
}

// Sets the capacity, not the length: growing leaves _size alone, while shrinking cuts both _size
// and the cursor down to n. A size of 0 drops the buffer altogether. Any pointer taken from GetBuf
// earlier is stale once the capacity has changed.
bool SDBlob::Resize(SDInteger n)
{
  if (!_owns)
    return false;
  if (n == _allocated)
    return true;
  unsigned char *newbuf = nullptr;
  if (n > 0)
  {
    // the size comes from the script: a size the heap cannot give fails here, leaving the blob as it was
    newbuf = (unsigned char *)sd_vm_try_malloc(_alloc, size_t(n));
    if (!newbuf)
      return false;
    // The constructor raises _size over these bytes without writing them, so they have to start as
    // zero.
    memset(newbuf, 0, size_t(n));
    if (_buf && _size > 0)
      memcpy(newbuf, _buf, size_t(_size < n ? _size : n));
  }
  if (_buf)
    sd_vm_free(_alloc, _buf, size_t(_allocated));
  _buf = newbuf;
  _allocated = n;
  if (_size > n)
    _size = n;
  if (_ptr > n)
    _ptr = n;
  return true;
}

// Makes the length at least n and never shortens it. Doubling the current length keeps a run of
// small writes from reallocating each time; a single large write gets exactly n if that is more.
bool SDBlob::GrowBufOf(SDInteger n)
{
  if (n <= _size)
    return true;
  if (n > _allocated)
  {
    if (!Resize(_size * 2 > n ? _size * 2 : n))
      return false;
  }
  _size = n;
  return true;
}

SDInteger SDBlob::Seek(SDInteger offset, SDInteger origin)
{
  SDInteger target;
  switch (origin)
  {
    case SD_SEEK_SET: target = offset; break;
    case SD_SEEK_END: target = _size + offset; break;
    case SD_SEEK_CUR: target = _ptr + offset; break;
    default: return -1;
  }
  // The position just past the last byte is allowed, so that a write can append. Anything further
  // is refused, which keeps 0 <= _ptr <= _size and means a write never leaves a gap.
  if (target < 0 || target > _size)
    return -1;
  _ptr = target;
  return 0;
}

// Reverses each byte pair in place. An odd last byte stays as it is: of 5 bytes, 0-1 and 2-3 are
// swapped and 4 is untouched.
void SDBlob::Swap2()
{
  for (SDInteger i = 0; i + 1 < _size; i += 2)
    std::swap(_buf[i], _buf[i + 1]);
}

// Reverses each group of four; one to three bytes left over at the end are not changed.
void SDBlob::Swap4()
{
  for (SDInteger i = 0; i + 3 < _size; i += 4)
  {
    std::swap(_buf[i], _buf[i + 3]);
    std::swap(_buf[i + 1], _buf[i + 2]);
  }
}

namespace
{
// The tag is checked before the user pointer is cast, as only a tagged instance is known to carry
// an SDBlob. On null the error has already been raised, so SETUP_BLOB just returns SD_ERROR.
SDBlob *get_blob(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!sdstd_has_tag(self, SDSTD_BLOB_TYPE_TAG))
  {
    throwerror(v, "invalid type tag");
    return nullptr;
  }
  SDBlob *b = (SDBlob *)_instance(self)->_userpointer;
  if (!b || !b->IsValid())
  {
    throwerror(v, "the blob is invalid");
    return nullptr;
  }
  return b;
}

#define SETUP_BLOB(v)         \
  SDBlob *self = get_blob(v); \
  if (!self)                  \
    return SD_ERROR;

SDInteger blob_release_hook(SDUserPointer p, SDInteger)
{
  SDBlob *b = (SDBlob *)p;
  // Read out first, because the context is stored in the object that the next call destroys.
  SDAllocContextT *ctx = b->_alloc;
  sd_delete(ctx, b, sizeof(SDBlob));
  return 1;
}

// Sets the pointer and the hook together, so that the instance releases the blob it now owns. The
// instance must not hold another blob at this point, since the old pointer is simply overwritten.
void attach_blob(HSDORADIVVM v, const SDObjectPtr &inst, SDInteger size)
{
  // The first context is for sd_new itself, the second is the blob's constructor argument.
  SDBlob *b = sd_new<SDBlob>(v->_sharedstate->_alloc_ctx, v->_sharedstate->_alloc_ctx, size);
  _instance(inst)->_userpointer = b;
  _instance(inst)->_hook = blob_release_hook;
}

SDInteger _blob_constructor(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!sdstd_has_tag(self, SDSTD_BLOB_TYPE_TAG))
    return throwerror(v, "invalid type tag");
  SDInteger size = 0;
  if (gettop(v) == 2)
    toint(arg(v, 2), size);
  if (size < 0)
    return throwerror(v, "cannot create blob with negative size");
  // A second call of the constructor from a script would otherwise lose the blob already attached.
  if (_instance(self)->_userpointer)
    return throwerror(v, "the blob is already initialized");
  attach_blob(v, self, size);
  // Detects a failed allocation, which leaves Len() at 0. The empty blob remains attached and goes
  // away through the release hook.
  if (((SDBlob *)_instance(self)->_userpointer)->Len() != size)
    return nomem(v, "a blob", size, "bytes");
  return 0;
}

SDInteger _blob__cloned(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1), &src = arg(v, 2);
  if (!sdstd_has_tag(src, SDSTD_BLOB_TYPE_TAG) || !_instance(src)->_userpointer)
    return throwerror(v, "invalid type tag");
  SDBlob *other = (SDBlob *)_instance(src)->_userpointer;
  // the clone shares the source's user pointer until it gets its own blob
  _instance(self)->_userpointer = nullptr;
  _instance(self)->_hook = nullptr;
  // The clone gets the source's length and bytes, but not its spare capacity, and its cursor
  // starts at 0.
  attach_blob(v, self, other->Len());
  SDBlob *b = (SDBlob *)_instance(self)->_userpointer;
  if (other->Len())
    memcpy(b->GetBuf(), other->GetBuf(), size_t(other->Len()));
  return 0;
}

SDInteger _blob_resize(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  SDInteger size = 0;
  toint(arg(v, 2), size);
  if (size < 0)
    return throwerror(v, "cannot resize blob to a negative size");
  if (!self->Resize(size))
    return self->_owns ? nomem(v, "a blob", size, "bytes") : throwerror(v, "resize failed");
  return 0;
}

SDInteger _blob_swap2(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  self->Swap2();
  return 0;
}

SDInteger _blob_swap4(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  self->Swap4();
  return 0;
}

SDInteger _blob_tostring(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  return push(v, SDObjectPtr(newstr(v, (const SDChar *)self->GetBuf(), self->Len())));
}

// The byte index of a key; false (throwing null, a missing slot) for a key that is not a number.
bool blob_index(HSDORADIVVM v, SDBlob *b, SDInteger &idx, SDInteger &err)
{
  const SDObjectPtr &key = arg(v, 2);
  if (sd_type(key) != OT_INTEGER && sd_type(key) != OT_FLOAT)
  {
    v->_lasterror.Null();
    err = SD_ERROR;
    return false;
  }
  toint(key, idx);
  if (idx < 0 || idx >= b->Len())
  {
    err = throwerror(v, "index out of range");
    return false;
  }
  return true;
}

// Stores the low 8 bits only, so 300 is stored as 44, yet the value pushed as the result is the
// one that was passed in.
SDInteger _blob__set(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  SDInteger idx, err, val = 0;
  if (!blob_index(v, self, idx, err))
    return err;
  toint(arg(v, 3), val);
  self->GetBuf()[idx] = (unsigned char)val;
  return push(v, arg(v, 3));
}

SDInteger _blob__get(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  SDInteger idx, err;
  if (!blob_index(v, self, idx, err))
    return err;
  return push(v, SDObjectPtr(SDInteger(self->GetBuf()[idx])));
}

// Iteration step: a null key asks for the first index and an integer key for the one after it.
// Returning 0 with nothing pushed ends the loop. For a blob of 3 bytes the keys run null, 0, 1, 2
// and stop.
SDInteger _blob__nexti(HSDORADIVVM v)
{
  SETUP_BLOB(v);
  const SDObjectPtr &key = arg(v, 2);
  if (sd_type(key) == OT_NULL)
    return self->Len() > 0 ? push(v, SDObjectPtr(SDInteger(0))) : 0;
  if (sd_type(key) == OT_INTEGER)
  {
    SDInteger n = _integer(key) + 1;
    return n < self->Len() ? push(v, SDObjectPtr(n)) : 0;
  }
  return throwerror(v, "internal error (_nexti) wrong argument type");
}

SDInteger _blob__typeof(HSDORADIVVM v) { return push(v, SDObjectPtr(newstr(v, "blob"))); }

// _get accepts a key of any type so that blob_index can answer a non-number as a missing slot;
// _set already demands numbers in its mask.
const SDRegFunction _blob_methods[] = {{"constructor", _blob_constructor, -1, "xn"}, {"resize", _blob_resize, 2, "xn"},
  {"swap2", _blob_swap2, 1, "x"}, {"swap4", _blob_swap4, 1, "x"}, {"tostring", _blob_tostring, 1, "x"},
  {"_set", _blob__set, 3, "xnn"}, {"_get", _blob__get, 2, "x."}, {"_typeof", _blob__typeof, 1, "x"},
  {"_nexti", _blob__nexti, 2, "x"}, {"_cloned", _blob__cloned, 2, "xx"}, {nullptr, nullptr, 0, nullptr}};

// Reinterprets the low 32 bits as a float without converting the number: 1065353216 (0x3F800000)
// gives 1.0. memcpy does this without breaking the aliasing rules.
SDInteger _g_blob_casti2f(HSDORADIVVM v)
{
  SDInteger i = 0;
  toint(arg(v, 2), i);
  uint32_t bits = uint32_t(uint64_t(i));
  SDFloat f;
  memcpy(&f, &bits, 4);
  return push(v, SDObjectPtr(f));
}

// Relies on the ".n" mask of the callers: whatever is not a float is read as an integer.
SDFloat float_arg(HSDORADIVVM v, SDInteger n)
{
  const SDObjectPtr &o = arg(v, n);
  return sd_type(o) == OT_FLOAT ? _float(o) : SDFloat(_integer(o));
}

SDInteger _g_blob_castf2i(HSDORADIVVM v)
{
  SDFloat f = float_arg(v, 2);
  uint32_t bits;
  memcpy(&bits, &f, 4);
  // Widening from an unsigned type keeps the result positive: -1.0 gives 3212836864, not a
  // negative number.
  return push(v, SDObjectPtr(SDInteger(bits)));
}

SDInteger _g_blob_swap2(HSDORADIVVM v)
{
  SDInteger i = 0;
  toint(arg(v, 2), i);
  uint16_t s = uint16_t(i);
  // The shift is done in int, so the outer cast is needed to drop the bits above 16: 0x1234
  // becomes 0x3412.
  return push(v, SDObjectPtr(SDInteger(uint16_t((s << 8) | (s >> 8)))));
}

SDInteger _g_blob_swap4(HSDORADIVVM v)
{
  SDInteger i = 0;
  toint(arg(v, 2), i);
  return push(v, SDObjectPtr(SDInteger(__builtin_bswap32(uint32_t(uint64_t(i))))));
}

SDInteger _g_blob_swapfloat(HSDORADIVVM v)
{
  SDFloat f = float_arg(v, 2);
  uint32_t bits;
  memcpy(&bits, &f, 4);
  bits = __builtin_bswap32(bits);
  memcpy(&f, &bits, 4);
  return push(v, SDObjectPtr(f));
}

const SDRegFunction bloblib_funcs[] = {{"casti2f", _g_blob_casti2f, 2, ".n"}, {"castf2i", _g_blob_castf2i, 2, ".n"},
  {"swap2", _g_blob_swap2, 2, ".n"}, {"swap4", _g_blob_swap4, 2, ".n"}, {"swapfloat", _g_blob_swapfloat, 2, ".n"},
  {nullptr, nullptr, 0, nullptr}};
} // namespace

// Hands out the blob's own buffer, not a copy. The pointer holds only until a write or resize
// reallocates the buffer, or the blob is released.
SDRESULT sdstd_getblob(HSDORADIVVM v, SDInteger idx, SDUserPointer *ptr)
{
  const SDObjectPtr &o = arg(v, idx);
  if (!sdstd_has_tag(o, SDSTD_BLOB_TYPE_TAG) || !_instance(o)->_userpointer)
    return throwerror(v, "invalid type tag");
  *ptr = ((SDBlob *)_instance(o)->_userpointer)->GetBuf();
  return SD_OK;
}

SDInteger sdstd_getblobsize(HSDORADIVVM v, SDInteger idx)
{
  const SDObjectPtr &o = arg(v, idx);
  if (!sdstd_has_tag(o, SDSTD_BLOB_TYPE_TAG) || !_instance(o)->_userpointer)
    return -1;
  return ((SDBlob *)_instance(o)->_userpointer)->Len();
}

// Needs sdstd_register_bloblib to have run, as the class is looked up in the registry, and a value
// in slot 1, which is passed as the receiver. On success the new blob is left on the stack and
// keeps the returned buffer alive. On failure the stack is cut back to its old height.
SDUserPointer sdstd_createblob(HSDORADIVVM v, SDInteger size)
{
  SDInteger top = v->_top;
  SDObjectPtr cls;
  if (!_table(v->_sharedstate->_registry)->Get(SDObjectPtr(newstr(v, "std_blob")), cls))
    return nullptr;
  SDObject args[2] = {arg(v, 1), SDObjectPtr(size)};
  SDObjectPtr res;
  if (!callv(v, cls, args, 2, res, false) || !sdstd_has_tag(res, SDSTD_BLOB_TYPE_TAG) || !_instance(res)->_userpointer)
  {
    while (v->_top > top)
      v->Pop();
    return nullptr;
  }
  v->Push(res);
  return ((SDBlob *)_instance(res)->_userpointer)->GetBuf();
}

SDInteger sdstd_register_bloblib(HSDORADIVVM v)
{
  return declare_stream(v, "blob", SDSTD_BLOB_TYPE_TAG, "std_blob", _blob_methods, bloblib_funcs);
}
