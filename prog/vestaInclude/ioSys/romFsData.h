#pragma once

// Loaders of read-only file system images ("ROFs"/"ROFx" files, stored or packed with zlib or
// Zstandard, followed by an MD5 digest of the unpacked body and an optional signature block).
// Mount the records with <osApiWrappers/romFsMount.h>.

#include <osApiWrappers/romFsMount.h>
#include <baseUtil/genSlice.h>
#include <stdint.h>

namespace rofs_format
{
constexpr uint32_t MAGIC_ROFS = 0x73464F52; // "ROFs"
constexpr uint32_t MAGIC_ROFX = 0x78464F52; // "ROFx"
constexpr uint32_t TARGET_PC = 0x43500000;
constexpr uint32_t TARGET_IOS = 0x534F6900;
constexpr uint32_t TARGET_AND = 0x646E6100;
constexpr uint32_t PACKED_SZ_MASK = 0x03FFFFFF;
constexpr uint32_t PACK_ZSTD = 0x40000000;
constexpr uint32_t SIGN_VARIANT_B = 0x80000000;
constexpr int MAX_SIGNATURE_SZ = 1024;
constexpr int PACK_HDR_SZ = 48;

// XOR masks of the first and last 16 bytes of a Zstandard body.
extern const uint8_t ZSTD_HEAD_MASK[16];
extern const uint8_t ZSTD_TAIL_MASK[16];
// Applies (or removes: the same XOR) both masks to a packed body of packed_sz bytes.
void xor_zstd_body_masks(void *body, uint32_t packed_sz);
inline bool is_known_target(uint32_t t) { return t == TARGET_PC || t == TARGET_IOS || t == TARGET_AND; }
} // namespace rofs_format

// The caller's data-file check: parallel arrays of pieces (null-terminated) and their sizes,
// then the signature. True accepts the image.
typedef bool (*rofs_signature_check_cb)(const void **piece, const unsigned *piece_sz, const unsigned char *sig, int sig_sz);

// Loads and checks a whole image file; the record is one block of mem. Null on any failure.
VirtualRomFsData *load_rofs_dump(const char *fname, IMemAlloc *mem, rofs_signature_check_cb sign_check = nullptr,
  const GenSlice<const unsigned char> *extra = nullptr, int open_flags = 0);
// Loads an image held in memory (no digest check). Null when the slice does not hold a whole image.
VirtualRomFsData *load_rofs_dump_from_mem(GenSlice<const char> data, IMemAlloc *mem);
// No enciphered form is supported: always null.
VirtualRomFsData *load_crypted_rofs_dump(const char *fname, IMemAlloc *mem);
// Copies the stored digest of an image file into out.
bool get_rofs_dump_digest(const char *fname, unsigned char out[16]);
// Version of a "ROFx" image file, 0 for anything else.
uint32_t get_rofs_dump_version(const char *fname);
// Reads only the index of a stored image; its files are read from the pack's file on demand.
VirtualRomFsPack *open_rofs_pack(const char *fname, IMemAlloc *mem, int open_flags = 0);
void close_rofs_pack(VirtualRomFsPack *pack, IMemAlloc *mem);

// What a backed pack (tag "DKCB") points at through its backing word: the pack it overlays and
// the single files added over it. Both are owned by the backing record.
struct VirtualRomFsPackBacking
{
  VirtualRomFsPack *basePack;
  VirtualRomFsSingleFile *files;
};
