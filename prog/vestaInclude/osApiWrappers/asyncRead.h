#pragma once

// Non-blocking reads of file ranges over POSIX asynchronous IO, found complete by polling.
// A file handle is the descriptor with bit 30 set (0 means no file); a request is a record index
// 0..63 taken with vfa_alloc_asyncdata. One request index is used by one thread at a time.

#include <stdint.h>

typedef int vfa_handle_t;

enum
{
  VFA_HANDLE_BIT = 0x40000000,
  VFA_MAX_REQUESTS = 64,
};

// Opens the path as given (no base paths, no mounted images); 0 on failure.
vfa_handle_t vfa_open_for_read(const char *path);
void vfa_close(vfa_handle_t handle);
// Alignment unit of read offsets and sizes: 2048 for every file.
int vfa_chunk_size(const char *path);
// File size, 0 when it cannot be examined.
int vfa_file_length(vfa_handle_t handle);

// Request index, or -1 when all 64 are taken.
int vfa_alloc_asyncdata();
void vfa_free_asyncdata(int data_handle);

// Starts reading length bytes at offset into buffer, which must stay valid until the request completes.
bool vfa_read_async(vfa_handle_t handle, int asyncdata_handle, int offset, void *buffer, int length);
// True when the request is finished; *bytes_read is then the count read (short at the end of the
// file), 0 for a cancelled read or -1 for a failure. False while the read is in flight.
bool vfa_check_complete(int asyncdata_handle, int *bytes_read);
