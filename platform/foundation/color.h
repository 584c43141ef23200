/*
 * Holds four colour components and offers readers but no setters. The named colours go through the
 * white factory, which like the RGBA one makes a new shared object on each call, so comparing
 * pointers does not tell whether two colours match.
 */
#pragma once

#include <memory>

#include "platform/foundation/value.h"

namespace platform {

// An RGBA colour with components from 0 to 1, archived as the platform's
// colour class (RGB colour space).
class Color : public Archivable {
 public:
  Color(double red, double green, double blue, double alpha)
      : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  static std::shared_ptr<Color> colorWithRed(double red, double green, double blue, double alpha) {
    return std::make_shared<Color>(red, green, blue, alpha);
  }
  // A grey is three equal components: white 0.5 reads back as red, green and blue 0.5.
  static std::shared_ptr<Color> colorWithWhite(double white, double alpha) {
    return std::make_shared<Color>(white, white, white, alpha);
  }
  static std::shared_ptr<Color> blackColor() { return colorWithWhite(0, 1); }
  static std::shared_ptr<Color> whiteColor() { return colorWithWhite(1, 1); }
  // Black at zero alpha, so its colour components read as 0 too.
  static std::shared_ptr<Color> clearColor() { return colorWithWhite(0, 0); }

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
