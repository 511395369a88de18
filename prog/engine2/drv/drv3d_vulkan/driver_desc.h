#pragma once
#include <drv3d/driverDesc.h>
