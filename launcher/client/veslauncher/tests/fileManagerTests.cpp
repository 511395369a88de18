/*
 * Runs FileManager against a scratch folder that is made the working directory, so the short names
 * given to it resolve there. The manager is built over a plain folder, over an image made by the
 * external packing tool, or over a name that does not exist; file contents, null handles and log
 * lines then show which source answered. The last test mounts further images and counts the
 * process-wide mount entries before and after.
 */
#include "fileManager.h"
#include "launcherTestSupport.h"

#include <vestaTest/logCapture.h>

#include <ioSys/memIo.h>
#include <osApiWrappers/romFsMount.h>

#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

namespace
{
// Reads from the stream's current position and trims the result to the count tryRead reports, so a
// failed read (zero or negative) gives an empty string instead of a run of zero bytes.
std::string read_all(MemGeneralLoadCB *s)
{
  std::string out(s->size(), '\0');
  int n = s->tryRead(out.data(), (int)out.size());
  out.resize(n > 0 ? n : 0);
  return out;
}

class FileManagerTest : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    // The old directory must be saved before chdir, as TearDown has no other way back to it.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
  }
  void TearDown() override
  {
    // Steps out of the scratch folder before the base class finishes with it.
    ASSERT_EQ(chdir(cwd), 0);
    LauncherFolderTest::TearDown();
  }
  // An image of the folder, as the build makes the launcher's pack.
  bool make_pack(const std::string &folder, const std::string &out, const char *opts = "")
  {
    // Appended in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
    std::string cmd = MKROFS_EXE " ";
    cmd.append(opts).append(" -o ").append(dir.path(out)).append(" ").append(dir.path(folder)).append(" >/dev/null 2>&1");
    return system(cmd.c_str()) == 0;
  }
  char cwd[4096];
};
} // namespace

TEST_F(FileManagerTest, AssetsFolderIsReadWholeUnderRelativeNames)
{
  std::filesystem::create_directories(dir.path("pack.bin/gui/css"));
  dir.write("pack.bin/app_properties.blk", "appId:t=\"x\"\n");
  dir.write("pack.bin/gui/css/style.css", "body{}");
  LogCapture log;
  FileManager fm("pack.bin");
  // The name is tried as an image first; that failure is logged, and only then is it used as a
  // folder.
  EXPECT_EQ(log.count("failed to load rofs: pack.bin"), 1);
  EXPECT_EQ(log.count("Using assets directory: " + dir.path("pack.bin")), 1);

  MemGeneralLoadCB *a = fm.getFileHandle("app_properties.blk");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(read_all(a), "appId:t=\"x\"\n");
  // read_all left the stream at its end, so the second full read succeeds only if getFileHandle
  // rewinds it.
  MemGeneralLoadCB *again = fm.getFileHandle("app_properties.blk");
  EXPECT_EQ(again, a) << "one shared stream per name";
  EXPECT_EQ(read_all(again), "appId:t=\"x\"\n") << "rewound for the next user";

  MemGeneralLoadCB *css = fm.getFileHandle("gui/css/style.css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(read_all(css), "body{}");
  EXPECT_EQ(fm.getFileHandle("APP_PROPERTIES.BLK"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(fm.getFileHandle("missing.txt"), nullptr);
  EXPECT_EQ(fm.getFileHandle(""), nullptr);
  EXPECT_EQ(fm.getFileHandle(nullptr), nullptr);
}

TEST_F(FileManagerTest, NeitherPackNorFolderGivesAnEmptyManager)
{
  LogCapture log;
  FileManager fm("absent.rofs.bin");
  EXPECT_EQ(log.count("failed to open directory: " + dir.path("absent.rofs.bin")), 1);
  EXPECT_EQ(fm.getFileHandle("app_properties.blk"), nullptr);
}

TEST_F(FileManagerTest, PackFilesAreFoundUnderTheirFolderInThePack)
{
  std::filesystem::create_directories(dir.path("src/rovuza/sub"));
  dir.write("src/rovuza/fm_test_file.txt", "from the pack");
  dir.write("src/rovuza/sub/fm_test_inner.txt", "inner");
  ASSERT_TRUE(make_pack("src", "fm_test.rofs.bin"));
  FileManager fm("fm_test.rofs.bin");
  MemGeneralLoadCB *s = fm.getFileHandle("fm_test_file.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(s), "from the pack");
  EXPECT_EQ(fm.getFileHandle("fm_test_file.txt"), s);
  MemGeneralLoadCB *inner = fm.getFileHandle("sub/fm_test_inner.txt");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(read_all(inner), "inner");
  // The folder inside the image is not part of the name: "sub/fm_test_inner.txt" is found, while a
  // name starting with "rovuza/" is not.
  EXPECT_EQ(fm.getFileHandle("rovuza/fm_test_file.txt"), nullptr);
  EXPECT_EQ(fm.getFileHandle("fm_test_missing.txt"), nullptr);
}

TEST_F(FileManagerTest, MountVromReplacesAMountOfTheSamePack)
{
  std::filesystem::create_directories(dir.path("mnt_src"));
  dir.write("mnt_src/mnt_test.txt", "mounted");
  ASSERT_TRUE(make_pack("mnt_src", "mnt_test.pack", "-pack:none")); // a pack is read in place
  dir.write("not_a_pack.bin", "just bytes, no image");
  FileManager fm("absent.rofs.bin");
  LogCapture log;
  size_t before = rofs_get_entries().size();
  EXPECT_TRUE(fm.mountVrom("mnt_test.pack", "mnt"));
  // The second mount also reports success but adds no entry, so the count stays at before + 1.
  EXPECT_TRUE(fm.mountVrom("mnt_test.pack", "mnt"));
  EXPECT_EQ(rofs_get_entries().size(), before + 1);
  EXPECT_FALSE(fm.mountVrom("missing.pack", nullptr));
  EXPECT_EQ(log.count("Vfsrom file not found: missing.pack"), 1);
  EXPECT_FALSE(fm.mountVrom("not_a_pack.bin", nullptr));
  EXPECT_EQ(log.count("Could not open vfsrom pack not_a_pack.bin"), 1);
  EXPECT_EQ(rofs_get_entries().size(), before + 1);
  // Unmounting ignores case here, unlike the file lookup above: "mnt_test.PACK" releases
  // "mnt_test.pack".
  fm.unmountVrom("mnt_test.PACK");
  EXPECT_EQ(rofs_get_entries().size(), before);
}
