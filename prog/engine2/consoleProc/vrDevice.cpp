#include <consoleProc/vrDevice.h>

void VRDevice::create(RenderingAPI, void *) {}
VRDevice *VRDevice::getInstance() { return nullptr; }
void VRDevice::deleteInstance() {}
