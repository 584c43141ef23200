#pragma once

#include <memory>
#include <string>

#include "platform/foundation/geometry.h"
#include "platform/foundation/value.h"

namespace platform {

// A value object boxing a point, size, rectangle, range, a record of bytes
// with its type encoding, or an in-process pointer. Archived as the
// platform's value class; a pointer box is never archived (it means
// nothing in another process) and archives as nil.
class BoxedValue : public Archivable {
 public:
  enum class Type { Point, Size, Rect, Range, Bytes, Pointer };

  static std::shared_ptr<BoxedValue> valueWithPoint(Point point);
  static std::shared_ptr<BoxedValue> valueWithSize(Size size);
  static std::shared_ptr<BoxedValue> valueWithRect(Rect rect);
  static std::shared_ptr<BoxedValue> valueWithRange(Range range);
  // `objCType` names the record, e.g. "{AVMTimeRange={AVMSecondsPerClockTicks=QQI}QQ}".
  static std::shared_ptr<BoxedValue> valueWithBytes(const void* bytes, size_t length, std::string objCType);
  static std::shared_ptr<BoxedValue> valueWithPointer(const void* pointer);

  Type type() const noexcept { return type_; }
  // Each answers zero when the box holds another type.
  Point pointValue() const noexcept;
  Size sizeValue() const noexcept;
  Rect rectValue() const noexcept;
  Range rangeValue() const noexcept;
  const void* pointerValue() const noexcept { return type_ == Type::Pointer ? pointer_ : nullptr; }
  const Data& bytes() const noexcept { return bytes_; }
  const std::string& objCType() const noexcept { return objCType_; }
  // Copies the boxed record into `out` when it has exactly `length` bytes.
  bool getValue(void* out, size_t length) const;

  std::vector<std::string> archiveClassNames() const override { return {"NSValue", "NSObject"}; }
  bool isEqual(const Archivable& other) const override;

  BoxedValue(Type type, Rect geometry, Range range, Data bytes, std::string objCType, const void* pointer)
      : type_(type),
        geometry_(geometry),
        range_(range),
        bytes_(std::move(bytes)),
        objCType_(std::move(objCType)),
        pointer_(pointer) {}

 private:
  Type type_;
  Rect geometry_;  // point in origin, size in size
  Range range_;
  Data bytes_;
  std::string objCType_;
  const void* pointer_ = nullptr;
};

}  // namespace platform
