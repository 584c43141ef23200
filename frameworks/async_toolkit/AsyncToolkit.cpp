#include "frameworks/async_toolkit/AsyncToolkit.h"

extern "C" {
const double AsyncToolkitVersionNumber = 1.0;
// The build tools' identification string: program and project name with
// project version 1.
const unsigned char AsyncToolkitVersionString[] = "@(#)PROGRAM:AsyncToolkit  PROJECT:AsyncToolkit-1\n";
}
