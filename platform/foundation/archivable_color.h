#pragma once

#include <memory>

#include "platform/foundation/value.h"

namespace platform {

// An RGBA colour object with components from 0 to 1, archived as the
// platform's colour class (RGB colour space). Drawing code uses the plain
// record platform::Color of platform/graphics/text.h; this is the object that
// records (presets) hold and archive.
class ArchivableColor : public Archivable {
 public:
  ArchivableColor(double red, double green, double blue, double alpha)
      : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  static std::shared_ptr<ArchivableColor> colorWithRed(double red, double green, double blue, double alpha) {
    return std::make_shared<ArchivableColor>(red, green, blue, alpha);
  }
  static std::shared_ptr<ArchivableColor> colorWithWhite(double white, double alpha) {
    return std::make_shared<ArchivableColor>(white, white, white, alpha);
  }
  static std::shared_ptr<ArchivableColor> blackColor() { return colorWithWhite(0, 1); }
  static std::shared_ptr<ArchivableColor> whiteColor() { return colorWithWhite(1, 1); }
  static std::shared_ptr<ArchivableColor> clearColor() { return colorWithWhite(0, 0); }

  double redComponent() const noexcept { return red_; }
  double greenComponent() const noexcept { return green_; }
  double blueComponent() const noexcept { return blue_; }
  double alphaComponent() const noexcept { return alpha_; }

  std::vector<std::string> archiveClassNames() const override { return {"NSColor", "NSObject"}; }
  bool isEqual(const Archivable& other) const override;

 private:
  double red_, green_, blue_, alpha_;
};

}  // namespace platform
