/*
 * Runs script code against the launcher's application globals, which SetUp points at the fixture's
 * members and TearDown clears again. A test calls start to write the script file, open the file
 * manager and start the script machine, then eval to run code and compare the answer as text. In
 * between, the working folder is the test's temporary one, so relative names resolve there.
 */
#pragma once
// The launcher's script machine in process with its API, a project driver over the recording downloader,
// and a way to run script text and read its result back as text.

#include "downloaderProject.h"
#include "fileManager.h"
#include "launcherScript.h"
#include "launcherTestSupport.h"
#include "driver/driverFakes.h"

#include <vestaTest/checkCapture.h>

#include <bindDravik/bindDravik.h>
#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

class ScriptApiTest : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    // A plain folder under the image's name: start writes script.nut into it and hands the same
    // relative name to FileManager.
    std::filesystem::create_directories(dir.path("launcher.rofs.bin"));
    vesta_test::CheckCapture::clear();
    hooks.install();
    props.launcherDir = dir.root.c_str();
    props.regKey = "Software\\Halden\\Launcher";
    app::properties = &props;
    app::nyload = &loader;
    app::downloader_project = new DownloaderProject;
    app::downloader_project->setDownloadFolder(NyPath("game"));
  }
  void TearDown() override
  {
    script::shutdown();
    script_internal::set_test_api(nullptr, 0);
    if (app::downloader_project)
    {
      // The project has to be idle before it is deleted, and app::nyload is cleared only after
      // that.
      app::downloader_project->wait(10000);
      delete app::downloader_project;
      app::downloader_project = nullptr;
    }
    app::nyload = nullptr;
    app::properties = nullptr;
    delete app::file_manager;
    app::file_manager = nullptr;
    hooks.restore();
    ASSERT_EQ(chdir(cwd), 0);
    LauncherFolderTest::TearDown();
  }
  bool start(const std::string &text = "")
  {
    dir.write("launcher.rofs.bin/script.nut", text);
    app::file_manager = new FileManager("launcher.rofs.bin");
    return script::init();
  }
  // The script's answer: null, true/false, an integer, a quoted string, or "error: " and the error text.
  static std::string eval(const std::string &code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code.c_str(), &res);
    if (err)
      return std::string("error: ") + err;
    switch (res.GetType())
    {
      case OT_NULL: return "null";
      case OT_BOOL: return res.ToBool() ? "true" : "false";
      case OT_INTEGER: return std::to_string(res.ToInteger());
      // The length is passed along, so a zero byte inside does not cut the string; the quotes tell
      // the string 'null' from null.
      case OT_STRING: return "'" + std::string(res.ToString(), size_t(res.Len())) + "'";
      default: return "other";
    }
  }
  static int logged(const std::string &text) { return vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, text); }

  AppProperties props;
  RecordingDownloader loader;
  vesta_test::CheckCaptureHooks hooks;
  char cwd[1024];
};
