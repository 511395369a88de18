// Picture manager stand-in: start-up can call it; no picture is ever loaded.
#include <lib3d/pictureStub.h>

#include <kernel/vestaLog.h>

static bool pictureManagerInited = false;

void PictureManager::init(const DataBlock *)
{
  pictureManagerInited = true;
  debug("picture manager stand-in: no pictures are loaded");
}

bool PictureManager::is_inited() { return pictureManagerInited; }
