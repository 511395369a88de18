// This program runs over the stand-in libudev.
#include "stubUdevEnv.h"

static const bool stub_udev_first = hid_test::use_library_dir(STUB_UDEV_DIR);
