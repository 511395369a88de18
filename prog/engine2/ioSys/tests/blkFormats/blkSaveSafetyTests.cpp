// Saving over a good file: a full disk, a failed close or an exception half-way must leave the old
// file byte for byte, remove the temporary file and report the failure.

#include "blkFmtTestUtil.h"
#include <vestaTest/fileSizeLimit.h>

#include <dirent.h>
#include <functional>
#include <sys/stat.h>

// Gives the save tests a known old file, a tree too big for the size limit, and a listing of the
// test folder. Together they show whether a failed save touched the old bytes or left a second
// file behind.
class BlkSaveSafety : public BlkFmtTest
{
protected:
  std::string oldBytes;

  // A good old file bigger than any limit set later.
  std::string plantOld(const std::string &name)
  {
    oldBytes.clear();
    // The letters repeat with a period of 23, so a cut or partly overwritten file does not compare
    // equal.
    for (int i = 0; i < 20000; i++)
      oldBytes += char('A' + i % 23);
    return writeFile(name, oldBytes);
  }
  static DataBlock bigTree()
  {
    DataBlock b;
    // Each value has 41 characters, so the text form alone is over 160000 bytes, far past the
    // limit of 4096.
    for (int i = 0; i < 4000; i++)
      b.addStr("key", "a value long enough to run past the limit");
    return b;
  }
  // Names come in the order readdir gives them, which is not sorted; the callers expect a single
  // entry.
  std::vector<std::string> entries() const
  {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str()))
    {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
          names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
};

TEST_F(BlkSaveSafety, FullDiskKeepsTheOldFile)
{
  struct Case
  {
    const char *what;
    std::function<bool(const DataBlock &, const char *)> save;
  } cases[] = {
    {"text", [](const DataBlock &b, const char *p) { return b.saveToTextFile(p); }},
    {"binary", [](const DataBlock &b, const char *p) { return b.saveToBinaryFile(p); }},
    {"stream", [](const DataBlock &b, const char *p) {
       // Failure can show in three places: no handle after opening, an exception from a write, or
       // one from close. The explicit close inside the try makes the last flush count as part of
       // the save.
       FullFileSaveCB cwr(p);
       if (!cwr.fileHandle)
         return false;
       try
       {
         b.saveToStream(cwr, true);
         cwr.close();
       }
       catch (const IGenSave::SaveException &)
       {
         return false;
       }
       return true;
     }},
  };
  DataBlock big = bigTree();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string p = plantOld("cfg.blk");
    bool saved;
    {
      // The inner scope ends the limit before the old file is read back and the folder listed.
      vesta_test::FileSizeLimit full(4096);
      // If the limit were not in force the save would simply succeed, and the checks below would
      // fail for a misleading reason.
      ASSERT_TRUE(full.active);
      saved = c.save(big, p.c_str());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(p), oldBytes);
    EXPECT_EQ(entries(), std::vector<std::string>{"cfg.blk"}) << "the temporary file is removed";
  }
}

TEST_F(BlkSaveSafety, SuccessReplacesAndKeepsMode)
{
  std::string p = plantOld("cfg.blk");
  // A replacement file created afresh would get default rights, so the old mode has to be carried
  // over to it.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  DataBlock b;
  b.addInt("x", 1);
  ASSERT_TRUE(b.saveToTextFile(p.c_str()));
  EXPECT_EQ(readFile(p), "x:i=1\r\n");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"cfg.blk"});
}

TEST_F(BlkSaveSafety, LinkTheUserMadeKeepsWorking)
{
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  std::string real = plantOld("real/cfg.blk");
  std::string link = path("cfg.blk");
  // The target is relative to the folder of the link. Saving through the link must replace
  // real/cfg.blk; renaming a new file over the link's own path would turn the link into a plain
  // file.
  ASSERT_EQ(symlink("real/cfg.blk", link.c_str()), 0);
  DataBlock b;
  b.addInt("y", 2);
  ASSERT_TRUE(b.saveToBinaryFile(link.c_str()));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and hide its loss.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  DataBlock r;
  ASSERT_TRUE(r.load(real.c_str()));
  EXPECT_EQ(r.getInt("y", 0), 2);
}

TEST_F(BlkSaveSafety, StreamDroppedByAnExceptionKeepsTheOldFile)
{
  std::string p = plantOld("state.bin");
  try
  {
    FullFileSaveCB cwr(p.c_str());
    ASSERT_NE(cwr.fileHandle, nullptr);
    // The exception leaves the scope before close is called, so the destructor of cwr has to
    // discard these four bytes rather than put them in place of the old file.
    cwr.write("half", 4);
    throw std::runtime_error("serialiser failed");
  }
  catch (const std::runtime_error &)
  {
  }
  EXPECT_EQ(readFile(p), oldBytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"state.bin"});
}

TEST_F(BlkSaveSafety, FailedCloseIsReported)
{
  // Fits in the stdio buffer, so only the flush at close can meet the full disk.
  std::string p = plantOld("small.bin");
  vesta_test::FileSizeLimit full(16);
  ASSERT_TRUE(full.active);
  FullFileSaveCB cwr(p.c_str());
  ASSERT_NE(cwr.fileHandle, nullptr);
  // The 36 bytes exceed the limit of 16, but this call is expected to pass without an exception.
  cwr.write("0123456789abcdefghijklmnopqrstuvwxyz", 36);
  std::string msg;
  try
  {
    cwr.close();
  }
  catch (const IGenSave::SaveException &e)
  {
    msg = e.excDesc;
  }
  EXPECT_EQ(msg, "write error");
  EXPECT_EQ(readFile(p), oldBytes);
}

TEST_F(BlkSaveSafety, AppendWritesTheFileItself)
{
  std::string p = writeFile("log.txt", "abc");
  {
    FullFileSaveCB cwr;
    // Append mode has to keep the bytes already there, so nothing is replaced: "def" lands behind
    // "abc".
    ASSERT_TRUE(cwr.open(p.c_str(), VF_WRITE | VF_APPEND));
    cwr.write("def", 3);
    cwr.close();
  }
  EXPECT_EQ(readFile(p), "abcdef");
}
