/*
 * Validates a binary property list's trailer and offset table, then walks its objects depth first
 * without recursion. Graph turns an object number into the range of its child references, with
 * bounds checks, and the walk moves each object from unseen to on the stack to done. Finished
 * objects keep their height and expanded size, so a shared object is walked once but counted at
 * each use. The trailer checks must come first, because Graph relies on the sizes they establish.
 */
#include "platform/ipc/binary_plist_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::ipc {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// The first byte is the most significant: 01 02 gives 258. A width above 8 would shift the leading
// bytes out, so callers limit it.
uint64_t ReadBigEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t index = 0; index < width; ++index) value = (value << 8) | bytes[index];
  return value;
}

struct Graph {
  const uint8_t* bytes;
  size_t objectsEnd;  // objects lie in [kHeaderSize, objectsEnd)
  size_t referenceSize;
  std::vector<uint64_t> offsets;

  // Child references of a container object: where they start and how many
  // there are. false when the object is malformed; count 0 for scalars.
  bool children(uint64_t object, size_t& start, uint64_t& count) const {
    // The object number must already be below offsets.size(); it is not checked here.
    const uint64_t offset = offsets[object];
    if (offset < kHeaderSize || offset >= objectsEnd) return false;
    const uint8_t marker = bytes[offset];
    const uint8_t type = marker >> 4;
    count = 0;
    start = 0;
    // Only arrays, sets and dictionaries hold references. Other objects count as leaves, and their
    // contents are not examined.
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    uint64_t items = marker & 0x0F;
    size_t position = static_cast<size_t>(offset) + 1;
    // A low nibble of 15 means the count follows as an integer object of 1, 2, 4 or 8 bytes: AF 11
    // 01 00 is an array of 256 items.
    if (items == 0x0F) {
      if (position >= objectsEnd) return false;
      const uint8_t sizeMarker = bytes[position];
      if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return false;
      const size_t width = size_t{1} << (sizeMarker & 0x0F);
      if (position + 1 + width > objectsEnd) return false;
      items = ReadBigEndian(bytes + position + 1, width);
      position += 1 + width;
    }
    // A dictionary stores a key and a value reference for each item. Doubling may wrap for a huge
    // count, which is why the next line also tests items itself.
    const uint64_t references = type == 0xD ? items * 2 : items;
    // Dividing the remaining space, instead of multiplying the count, avoids overflow.
    if (items > objectsEnd || references > (objectsEnd - position) / referenceSize) return false;
    start = position;
    count = references;
    return true;
  }

  uint64_t reference(size_t start, uint64_t index) const {
    return ReadBigEndian(bytes + start + index * referenceSize, referenceSize);
  }
};

}  // namespace

bool IsSafeBinaryPlist(const uint8_t* bytes, size_t size, int maximumDepth,
                       uint64_t maximumNodes) {
  // The smallest accepted input is 8 + 1 + 32 = 41 bytes. The size is tested first, so memcmp
  // never reads past a shorter buffer.
  if (size < kHeaderSize + 1 + kTrailerSize || std::memcmp(bytes, "bplist00", 8) != 0) {
    return false;
  }
  const uint8_t* trailer = bytes + size - kTrailerSize;
  const size_t offsetSize = trailer[6];
  const size_t referenceSize = trailer[7];
  const uint64_t objectCount = ReadBigEndian(trailer + 8, 8);
  const uint64_t topObject = ReadBigEndian(trailer + 16, 8);
  const uint64_t tableOffset = ReadBigEndian(trailer + 24, 8);
  const size_t tableEnd = size - kTrailerSize;
  if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 ||
      objectCount == 0 || topObject >= objectCount || tableOffset < kHeaderSize ||
      tableOffset > tableEnd || objectCount > (tableEnd - tableOffset) / offsetSize) {
    return false;
  }

  Graph graph{bytes, static_cast<size_t>(tableOffset), referenceSize, {}};
  // The table check above bounds objectCount by the input's own size, so a false count cannot
  // force a huge allocation here.
  graph.offsets.resize(static_cast<size_t>(objectCount));
  for (uint64_t index = 0; index < objectCount; ++index) {
    graph.offsets[index] = ReadBigEndian(bytes + tableOffset + index * offsetSize, offsetSize);
  }

  // Depth-first walk with an explicit stack; each object is finished once and
  // remembers its height and the size of the tree below it.
  enum : uint8_t { kUnseen, kOnStack, kDone };
  std::vector<uint8_t> state(static_cast<size_t>(objectCount), kUnseen);
  std::vector<int> height(static_cast<size_t>(objectCount), 0);
  std::vector<uint64_t> nodes(static_cast<size_t>(objectCount), 0);
  struct Frame {
    uint64_t object;
    size_t start;
    uint64_t count;
    uint64_t next;
  };
  std::vector<Frame> stack;

  auto push = [&](uint64_t object) {
    Frame frame{object, 0, 0, 0};
    if (!graph.children(object, frame.start, frame.count)) return false;
    state[object] = kOnStack;
    stack.push_back(frame);
    // The top object sits at depth 0, so a limit of 66 allows 67 frames.
    return static_cast<int>(stack.size()) <= maximumDepth + 1;
  };
  if (!push(topObject)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.count) {
      // next advances before push, because push may reallocate the stack and leave frame dangling;
      // after it the loop continues without touching frame.
      const uint64_t child = graph.reference(frame.start, frame.next++);
      // A child still on the stack is an ancestor of this object, or the object itself, so the
      // reference closes a cycle.
      if (child >= objectCount || state[child] == kOnStack) return false;
      if (state[child] == kUnseen && !push(child)) return false;
      continue;
    }
    int deepest = 0;
    uint64_t total = 1;
    for (uint64_t index = 0; index < frame.count; ++index) {
      const uint64_t child = graph.reference(frame.start, index);
      deepest = std::max(deepest, height[child] + 1);
      total += nodes[child];
      // Testing after each addition stops the sum from growing without bound when many references
      // share a large child.
      if (total > maximumNodes) return false;
    }
    // The stack alone misses depth reached through shared objects. With a limit of 3, if the top
    // holds X of height 2 and Y, which also holds X, the top gets height 4 although X was not
    // walked again.
    if (deepest > maximumDepth) return false;
    height[frame.object] = deepest;
    nodes[frame.object] = total;
    state[frame.object] = kDone;
    stack.pop_back();
  }
  return true;
}

}  // namespace platform::ipc
