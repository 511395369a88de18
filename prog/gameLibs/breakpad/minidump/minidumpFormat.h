/*
 * Defines the byte layout of a minidump file: a header, a directory of streams and the records
 * inside those streams. The header says where the directory starts and how many entries count; an
 * entry gives a stream's type, size and file offset. Records point to further data, such as
 * registers, stack bytes or names, in the same way. The writer fills these structs in memory and
 * writes them out as raw bytes, so field order, width and packing are the file format itself.
 */
#pragma once

// On-disk records of the minidump format as its readers expect them (little-endian, 4-byte packing).

#include <stdint.h>

namespace minidump
{
constexpr uint32_t MD_HEADER_SIGNATURE = 0x504d444d; // "MDMP"
constexpr uint32_t MD_HEADER_VERSION = 0x0000a793;

enum : uint32_t
{
  MD_THREAD_LIST_STREAM = 3,
  MD_MODULE_LIST_STREAM = 4,
  MD_MEMORY_LIST_STREAM = 5,
  MD_EXCEPTION_STREAM = 6,
  MD_SYSTEM_INFO_STREAM = 7,
  MD_ASSERTION_INFO_STREAM = 0x47670002,
};

constexpr uint16_t MD_CPU_ARCHITECTURE_AMD64 = 9;
constexpr uint32_t MD_OS_LINUX = 0x8201;
constexpr uint32_t MD_CONTEXT_AMD64 = 0x00100000;
constexpr uint32_t MD_CONTEXT_AMD64_FULL = MD_CONTEXT_AMD64 | 0x1 | 0x2 | 0x8; // control, integer, floating point
constexpr uint32_t MD_CVINFOELF_SIGNATURE = 0x4270454c;                       // "BpEL"
// Exception code of a dump written on request rather than for a signal.
constexpr uint32_t MD_EXCEPTION_CODE_LIN_DUMP_REQUESTED = 0xFFFFFFFF;

#pragma pack(push, 4)
// rva counts bytes from the start of the file, not from the record that holds it. Size and offset
// both 0 mean that there is no data.
struct MDLocationDescriptor
{
  uint32_t data_size;
  uint32_t rva;
};

struct MDMemoryDescriptor
{
  uint64_t start_of_memory_range;
  MDLocationDescriptor memory;
};

struct MDRawHeader
{
  uint32_t signature;
  uint32_t version;
  uint32_t stream_count;
  uint32_t stream_directory_rva;
  uint32_t checksum;
  uint32_t time_date_stamp;
  uint64_t flags;
};

struct MDRawDirectory
{
  uint32_t stream_type;
  MDLocationDescriptor location;
};

struct MDRawThread
{
  uint32_t thread_id;
  uint32_t suspend_count;
  uint32_t priority_class;
  uint32_t priority;
  uint64_t teb;
  // The writer puts the same descriptor into the memory list, so the stack bytes are stored once
  // and referred to twice.
  MDMemoryDescriptor stack;
  MDLocationDescriptor thread_context;
};

struct MDUint128
{
  uint64_t low, high;
};

struct MDRawContextAMD64
{
  uint64_t p1_home, p2_home, p3_home, p4_home, p5_home, p6_home;
  // Tells a reader which register groups below hold real values; the writer leaves the others
  // zero.
  uint32_t context_flags;
  uint32_t mx_csr;
  uint16_t cs, ds, es, fs, gs, ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t flt_save[512]; // FXSAVE layout
  MDUint128 vector_register[26];
  uint64_t vector_control;
  uint64_t debug_control, last_branch_to_rip, last_branch_from_rip, last_exception_to_rip, last_exception_from_rip;
};

struct MDVSFixedFileInfo
{
  uint32_t signature, struct_version, file_version_hi, file_version_lo, product_version_hi, product_version_lo,
    file_flags_mask, file_flags, file_os, file_type, file_subtype, file_date_hi, file_date_lo;
};

// The packing matters here: reserved0 lies at offset 92, which natural alignment would move to 96,
// and an array of modules would no longer match the 108-byte step.
struct MDRawModule
{
  uint64_t base_of_image;
  uint32_t size_of_image;
  uint32_t checksum;
  uint32_t time_date_stamp;
  // Offset of a string stored as a byte length followed by UTF-16 text.
  uint32_t module_name_rva;
  MDVSFixedFileInfo version_info;
  // Refers to the "BpEL" signature followed by the raw build id.
  MDLocationDescriptor cv_record;
  MDLocationDescriptor misc_record;
  uint64_t reserved0;
  uint64_t reserved1;
};

struct MDRawSystemInfo
{
  uint16_t processor_architecture;
  uint16_t processor_level;
  uint16_t processor_revision;
  uint8_t number_of_processors;
  uint8_t product_type;
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id;
  uint32_t csd_version_rva;
  uint16_t suite_mask;
  uint16_t reserved2;
  uint32_t cpu[6];
};

// For a dump on request the code is MD_EXCEPTION_CODE_LIN_DUMP_REQUESTED and the address stays 0.
struct MDException
{
  uint32_t exception_code; // signal number
  uint32_t exception_flags; // si_code
  uint64_t exception_record;
  uint64_t exception_address;
  uint32_t number_parameters;
  uint32_t align;
  uint64_t exception_information[15];
};

struct MDRawExceptionStream
{
  uint32_t thread_id;
  uint32_t align;
  MDException exception_record;
  MDLocationDescriptor thread_context;
};

// The texts are stored in place, 128 UTF-16 units each: 3 * 256 bytes and two 4-byte numbers make
// the 776 checked below.
struct MDRawAssertionInfo
{
  uint16_t expression[128];
  uint16_t function[128];
  uint16_t file[128];
  uint32_t line;
  uint32_t type;
};
#pragma pack(pop)

// These checks stop the build when a changed field or packing would shift the layout.
static_assert(sizeof(MDRawHeader) == 32);
static_assert(sizeof(MDRawDirectory) == 12);
static_assert(sizeof(MDRawThread) == 48);
static_assert(sizeof(MDRawContextAMD64) == 1232);
static_assert(sizeof(MDRawModule) == 108);
static_assert(sizeof(MDRawSystemInfo) == 56);
static_assert(sizeof(MDRawExceptionStream) == 168);
static_assert(sizeof(MDRawAssertionInfo) == 776);
} // namespace minidump
