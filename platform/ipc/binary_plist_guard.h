#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ipc {

// Checks the object graph of a binary property list before it is parsed: the
// trailer and offset table lie inside the bytes, every reference names an
// object, there are no cycles, containers nest at most `maximumDepth` deep and
// the tree they spell out has at most `maximumNodes` values once shared
// objects are counted each time they are used. The property-list parser
// recurses without a limit and expands shared objects, so a small hostile
// input could otherwise exhaust its stack or memory.
bool IsSafeBinaryPlist(const uint8_t* bytes, size_t size, int maximumDepth,
                       uint64_t maximumNodes);

}  // namespace platform::ipc
