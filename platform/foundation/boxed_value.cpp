/*
 * Builds boxes that hold one kind of value each and reads them back by kind. The factories fill
 * the field that belongs to their type and leave the others empty, and the type tag then decides
 * which field the accessors and isEqual look at. Asking for the wrong kind is no error: it gives a
 * zero value, or false from getValue.
 */
#include "platform/foundation/boxed_value.h"

#include <cstring>

namespace platform {

std::shared_ptr<BoxedValue> BoxedValue::valueWithPoint(Point point) {
  return std::make_shared<BoxedValue>(Type::Point, Rect{point, {}}, Range{}, Data{}, "", nullptr);
}

std::shared_ptr<BoxedValue> BoxedValue::valueWithSize(Size size) {
  return std::make_shared<BoxedValue>(Type::Size, Rect{{}, size}, Range{}, Data{}, "", nullptr);
}

std::shared_ptr<BoxedValue> BoxedValue::valueWithRect(Rect rect) {
  return std::make_shared<BoxedValue>(Type::Rect, rect, Range{}, Data{}, "", nullptr);
}

std::shared_ptr<BoxedValue> BoxedValue::valueWithRange(Range range) {
  return std::make_shared<BoxedValue>(Type::Range, Rect{}, range, Data{}, "", nullptr);
}

std::shared_ptr<BoxedValue> BoxedValue::valueWithBytes(const void* bytes, size_t length, std::string objCType) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  // The box owns a copy, so the caller's buffer may go afterwards. Null bytes give an empty record
  // whatever the length says, which also avoids arithmetic on a null pointer.
  Data copy = begin ? Data(begin, begin + length) : Data();
  return std::make_shared<BoxedValue>(Type::Bytes, Rect{}, Range{}, std::move(copy), std::move(objCType), nullptr);
}

std::shared_ptr<BoxedValue> BoxedValue::valueWithPointer(const void* pointer) {
  return std::make_shared<BoxedValue>(Type::Pointer, Rect{}, Range{}, Data{}, "", pointer);
}

Point BoxedValue::pointValue() const noexcept { return type_ == Type::Point ? geometry_.origin : Point{}; }

Size BoxedValue::sizeValue() const noexcept { return type_ == Type::Size ? geometry_.size : Size{}; }

Rect BoxedValue::rectValue() const noexcept { return type_ == Type::Rect ? geometry_ : Rect{}; }

Range BoxedValue::rangeValue() const noexcept { return type_ == Type::Range ? range_ : Range{}; }

bool BoxedValue::getValue(void* out, size_t length) const {
  // The length must match exactly: a 16-byte record asked for as 8 or 24 bytes leaves `out`
  // untouched.
  if (type_ != Type::Bytes || out == nullptr || length != bytes_.size()) return false;
  if (length > 0) std::memcpy(out, bytes_.data(), length);
  return true;
}

bool BoxedValue::isEqual(const Archivable& other) const {
  const auto* box = dynamic_cast<const BoxedValue*>(&other);
  if (box == nullptr || box->type_ != type_) return false;
  switch (type_) {
    case Type::Point:
      return box->geometry_.origin == geometry_.origin;
    case Type::Size:
      return box->geometry_.size == geometry_.size;
    case Type::Rect:
      return box->geometry_ == geometry_;
    case Type::Range:
      return box->range_ == range_;
    case Type::Bytes:
      // Equal bytes under different type encodings are different records.
      return box->bytes_ == bytes_ && box->objCType_ == objCType_;
    case Type::Pointer:
      return box->pointer_ == pointer_;
  }
  return false;
}

}  // namespace platform
