// Driver state stand-in: set by the video start-up of the work-cycle stand-in.
#include <drv3d/d3dInitStub.h>

#include <atomic>

static std::atomic<bool> driverInited{false};

bool d3d::is_inited() { return driverInited.load(); }
void d3d_stub::set_inited(bool inited) { driverInited = inited; }
