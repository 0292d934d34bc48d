// An index over a container's directory entries that answers the page
// choice for a new packet in logarithmic time: the first shared page with
// room for a packet, and the first free page. It gives the same answer as a
// scan of the entries in page order.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace orb {

class TPageChoiceIndex {
 public:
  // Room of a page that takes no shared packets.
  static constexpr int16_t kNoRoom = -1;

  bool Built() const { return FBuilt; }
  void Clear();
  // Starts the index over `pages` pages, all without room and not free.
  void Start(int32_t pages);
  // Records one page: its room for shared packets (kNoRoom for none) and
  // whether it is free.
  void Set(int32_t page, int32_t room, bool isFree);
  // The first page with at least `size` bytes of room, or -1.
  int32_t FirstWithRoom(int32_t size) const;
  // The first free page, or -1.
  int32_t FirstFree() const { return FFree.empty() ? -1 : *FFree.begin(); }

 private:
  void Grow(int32_t pages);

  bool FBuilt = false;
  int32_t FCapacity = 0;       // leaves of the tree, a power of two
  std::vector<int16_t> FTree;  // max room per subtree; leaves at FCapacity + page
  std::set<int32_t> FFree;
};

}  // namespace orb
