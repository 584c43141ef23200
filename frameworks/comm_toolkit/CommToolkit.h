#pragma once

// The CommToolkit framework: its version symbols and one class without
// properties or operations of its own. The application and the metadata
// service link it.

extern "C" {
extern const double CommToolkitVersionNumber;
extern const unsigned char CommToolkitVersionString[];
}

class CommToolkit {
 public:
  CommToolkit() = default;
  virtual ~CommToolkit() = default;
};
