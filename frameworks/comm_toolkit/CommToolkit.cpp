#include "frameworks/comm_toolkit/CommToolkit.h"

extern "C" {
const double CommToolkitVersionNumber = 1.0;
// The build tools' identification string: program and project name with
// project version 1.
const unsigned char CommToolkitVersionString[] = "@(#)PROGRAM:CommToolkit  PROJECT:CommToolkit-1\n";
}
