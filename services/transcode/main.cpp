// ORVTranscodeDaemon: one process per transcode, started by the application.
#include "services/transcode/AppDelegate.h"
#include "services/transcode/ORVConversionTranscodeEngine.h"
#include "services/transcode/ORVMediaListConversionRoad.h"

int main() {
  ORVMediaListConversionRoad::returnFreedPictureMemoryToTheSystem();
  // Registration comes before ORVTranscodeDaemonMain, so the classes are already known when the
  // daemon starts to work with the engine and the road.
  ORVMediaListConversionRoad::registerArchivableClasses();
  return ORVTranscodeDaemonMain(std::make_shared<ORVConversionTranscodeEngine>(),
                                std::make_shared<ORVMediaListConversionRoad>());
}
