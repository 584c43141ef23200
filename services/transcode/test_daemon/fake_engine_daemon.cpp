// The transcode service over the fake conversion engine and list road.
#include "services/transcode/test_daemon/FakeConversionEngine.h"

int main() {
  return ORVTranscodeDaemonMain(std::make_shared<FakeConversionEngine>(), std::make_shared<FakeListConversionRoad>());
}
