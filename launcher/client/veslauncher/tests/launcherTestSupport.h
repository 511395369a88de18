#pragma once
// Shared set-up of the launcher's in-process tests: a scratch launcher folder that the application layer
// treats as the executable's folder, with the configuration loader's fatal reactions off as at start-up.

#include "app.h"
#include "os.h"

#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>

class LauncherFolderTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(dir.root.empty());
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
    DataBlock::fatalOnBadVarType = false;
    DataBlock::fatalOnMissingVar = false;
    DataBlock::allowVarTypeChange = true;
    vd_init_local_conv(); // as start-up does: case tables for file names,
    vd_add_base_path("");  // and relative names resolve against the working folder: relative names resolve against the working folder
    app::current_dir = NyPath(dir.root);
    os_internal::reset_registry();
  }
  void TearDown() override
  {
    os_internal::reset_registry();
    app::current_dir = NyPath();
  }

  vesta_test::TempDir dir{"veslauncher_test_"};
};
