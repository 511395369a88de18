/*
 * Copies the dump into data, then validates it from the front: header first, then each directory
 * entry, whose stream range must lie inside the bytes. The first failed check ends load with its
 * reason in error. Later look-ups read from that same copy, so load has to succeed before stream
 * or str give useful answers.
 */
#pragma once
// Reads a minidump back for the tests: header, stream directory, strings and records, every offset checked.

#include "../minidump/minidumpFormat.h"

#include <string.h>
#include <string>
#include <vector>

struct MinidumpReader
{
  std::string data;
  std::string error;
  minidump::MDRawHeader header{};
  std::vector<minidump::MDRawDirectory> dir;

  bool load(const std::string &bytes)
  {
    data = bytes;
    if (data.size() < sizeof(header))
      return fail("short header");
    memcpy(&header, data.data(), sizeof(header));
    if (header.signature != minidump::MD_HEADER_SIGNATURE)
      return fail("bad signature");
    if ((header.version & 0xffff) != minidump::MD_HEADER_VERSION)
      return fail("bad version");
    for (uint32_t i = 0; i < header.stream_count; i++)
    {
      minidump::MDRawDirectory d;
      if (!get(header.stream_directory_rva + i * sizeof(d), d))
        return fail("directory outside the file");
      // Added in 64 bits because two 32-bit values can wrap: 0xFFFFFFF0 + 0x20 would become 0x10
      // and pass.
      if (uint64_t(d.location.rva) + d.location.data_size > data.size())
        return fail("stream outside the file");
      dir.push_back(d);
    }
    return true;
  }
  bool fail(const char *e)
  {
    error = e;
    return false;
  }
  template <class T>
  bool get(uint64_t rva, T &out) const
  {
    if (rva + sizeof(T) > data.size())
      return false;
    memcpy(&out, data.data() + rva, sizeof(T));
    return true;
  }
  // Gives the first entry of that type; the pointer goes into dir and is good only until dir
  // changes.
  const minidump::MDRawDirectory *stream(uint32_t type) const
  {
    for (const auto &d : dir)
      if (d.stream_type == type)
        return &d;
    return nullptr;
  }
  // An MDString as UTF-8 (the tests only meet ASCII).
  std::string str(uint32_t rva) const
  {
    // The prefix counts bytes, not characters: 6 means three UTF-16 units.
    uint32_t bytes = 0;
    if (!get(rva, bytes) || uint64_t(rva) + 4 + bytes > data.size())
      return "<bad string>";
    std::string s;
    for (uint32_t i = 0; i < bytes / 2; i++)
    {
      uint16_t c;
      if (!get(rva + 4 + i * 2, c))
        return "<bad string>";
      s.push_back(c < 128 ? char(c) : '?');
    }
    return s;
  }
  static std::string utf16(const uint16_t *p, int max)
  {
    std::string s;
    for (int i = 0; i < max && p[i]; i++)
      s.push_back(p[i] < 128 ? char(p[i]) : '?');
    return s;
  }
  bool inFile(const minidump::MDLocationDescriptor &l) const { return uint64_t(l.rva) + l.data_size <= data.size(); }
};
