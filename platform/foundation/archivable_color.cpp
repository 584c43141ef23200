/*
 * Equality holds only between ArchivableColor objects whose four components match exactly, with no
 * tolerance for rounding.
 */
#include "platform/foundation/archivable_color.h"

namespace platform {

bool ArchivableColor::isEqual(const Archivable& other) const {
  const auto* color = dynamic_cast<const ArchivableColor*>(&other);
  return color != nullptr && color->red_ == red_ && color->green_ == green_ && color->blue_ == blue_ &&
         color->alpha_ == alpha_;
}

}  // namespace platform
