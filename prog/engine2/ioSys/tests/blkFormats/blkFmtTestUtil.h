/*
 * Moves trees to and from text and bytes through memory streams, so format tests can compare whole
 * strings. BlkFmtTest brackets a test: SetUp copies DataBlock's static settings and installs the
 * pipe, and TearDown puts the settings back and deletes the folder, so a test may change them
 * freely. Messages are checked along two routes, the reports held in pipe and the log lines held
 * in BlkHarness::logs.
 */
#pragma once

// Fixtures for the text and binary forms: a per-test temporary folder, a reporter pipe, restored
// process-wide settings, and helpers that turn trees into text or bytes.

#include "../dataBlock/blkTestUtil.h"
#include <ioSys/memIo.h>
#include <ioSys/fileIo.h>
#include <baseUtil/vestaString.h>
#include <osApiWrappers/vestaFiles.h>
#include <memory/vestaMem.h>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string blk_text(const DataBlock &b)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 4096);
  b.saveText(cwr, 0);
  // An empty tree may leave nothing in the stream, so the size is checked before the buffer
  // pointer goes to std::string.
  return cwr.size() ? std::string((const char *)cwr.data(), size_t(cwr.size())) : std::string();
}

inline std::vector<unsigned char> blk_bytes(const DataBlock &b, bool le = true)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 4096);
  b.saveToStream(cwr, le);
  return std::vector<unsigned char>(cwr.data(), cwr.data() + cwr.size());
}

inline bool blk_from_bytes(DataBlock &b, const std::vector<unsigned char> &bytes, const char *fn = "mem.bin")
{
  InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
  return b.loadFromStream(crd, fn, unsigned(bytes.size()));
}

// fn is the name that error reports quote; the report texts expected by the edge tests rely on the
// default.
inline bool blk_parse(DataBlock &b, const std::string &t, const char *fn = "test.blk")
{
  return b.loadText(t.data(), int(t.size()), fn);
}

// The text of one param line or of a whole tree with CR LF turned into LF, for readable expectations.
inline std::string lf_only(const std::string &s)
{
  // A CR is dropped when an LF directly follows it; a lone CR, also one at the very end, stays in
  // the result.
  std::string r;
  for (size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
      r += s[i];
  return r;
}

class BlkFmtTest : public BlkTest
{
protected:
  CapturePipe pipe;
  // Owned: created in SetUp and deleted in TearDown, while pipe, whose address it was given, is
  // still alive.
  DataBlock::InstallReporterRAII *rep = nullptr;
  std::string dir;
  bool s_fatalOnLoadFailed, s_fatalOnMissingFile, s_allowSimpleString, s_allowMultiLineStr, s_parseIncludesAsParams;
  DataBlock::IIncludeFileResolver *s_fresolve;
  DataBlock::IFileNotify *s_fnotify;
  DataBlock::UnpackHandler s_unpack;

  void SetUp() override
  {
    BlkTest::SetUp();
    s_fatalOnLoadFailed = DataBlock::fatalOnLoadFailed;
    s_fatalOnMissingFile = DataBlock::fatalOnMissingFile;
    s_allowSimpleString = DataBlock::allowSimpleString;
    s_allowMultiLineStr = DataBlock::allowMultiLineStr;
    s_parseIncludesAsParams = DataBlock::parseIncludesAsParams;
    s_fresolve = DataBlock::fresolve;
    s_fnotify = DataBlock::fnotify;
    s_unpack = DataBlock::unpackHandler;
    rep = new DataBlock::InstallReporterRAII(&pipe);
    // mkdtemp writes the generated name over the X's, so this has to be a writable array. If it
    // fails, the ASSERT leaves SetUp with dir still empty, and TearDown then skips the removal.
    char tmpl[] = "/tmp/blkfmt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    delete rep;
    DataBlock::fatalOnLoadFailed = s_fatalOnLoadFailed;
    DataBlock::fatalOnMissingFile = s_fatalOnMissingFile;
    DataBlock::allowSimpleString = s_allowSimpleString;
    DataBlock::allowMultiLineStr = s_allowMultiLineStr;
    DataBlock::parseIncludesAsParams = s_parseIncludesAsParams;
    DataBlock::fresolve = s_fresolve;
    DataBlock::fnotify = s_fnotify;
    DataBlock::unpackHandler = s_unpack;
    if (!dir.empty())
    {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << dir;
    }
    BlkTest::TearDown();
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }
  // Binary mode and the explicit size keep CR, LF and zero bytes as given. An existing file of
  // that name is replaced.
  std::string writeFile(const std::string &name, const std::string &data) const
  {
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
    return p;
  }
  // A file that can't be opened reads as an empty string, just like an empty file.
  std::string readFile(const std::string &p) const
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool reported(const std::string &s) const
  {
    for (auto &r : pipe.reps)
      if (r.text.find(s) != std::string::npos)
        return true;
    return false;
  }
  std::string reports() const
  {
    std::string all;
    for (auto &r : pipe.reps)
      all += r.text + "|";
    return all;
  }
  // The level must be equal, while the text may be any part of the line. The log list is static,
  // so a test that expects a line to be absent has to clear it first.
  static bool logged(int level, const std::string &s)
  {
    for (auto &l : BlkHarness::logs)
      if (l.first == level && l.second.find(s) != std::string::npos)
        return true;
    return false;
  }
};
