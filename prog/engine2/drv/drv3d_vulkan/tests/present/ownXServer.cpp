// For the programs that read their window's pixels back from the X server: on a server of their own,
// the windows of the test programs running beside them can never cover theirs.
#include <vestaTest/privateXServer.h>

namespace
{
testing::Environment *const ownXServer =
  testing::AddGlobalTestEnvironment(new vesta_test::PrivateXServerForProgram("1280x1024x24"));
} // namespace
