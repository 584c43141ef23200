// ORVTranscodeDaemon: one process per transcode, started by the application.
#include "services/transcode/AppDelegate.h"

int main() { return ORVTranscodeDaemonMain(nullptr, nullptr); }
