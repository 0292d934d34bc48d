/*
 * Keeps the largest room of page ranges in an array-held binary tree, where node i has children 2i
 * and 2i+1, beside an ordered set of free pages. Start empties and sizes both, Set updates one
 * leaf and then its ancestors, and FirstWithRoom descends from the root. Before Start, Set does
 * nothing and the search returns -1.
 */
#include "engine/storage/page_choice.h"

#include <algorithm>

namespace orb {

void TPageChoiceIndex::Clear() {
  FBuilt = false;
  FCapacity = 0;
  FTree.clear();
  FFree.clear();
}

void TPageChoiceIndex::Start(int32_t pages) {
  Clear();
  FBuilt = true;
  Grow(pages);
}

void TPageChoiceIndex::Grow(int32_t pages) {
  int32_t capacity = std::max(FCapacity, 64);
  while (capacity < pages) capacity *= 2;
  if (capacity == FCapacity) return;
  std::vector<int16_t> tree(2 * static_cast<size_t>(capacity), kNoRoom);
  for (int32_t i = 0; i < FCapacity; ++i)
    tree[static_cast<size_t>(capacity + i)] = FTree[static_cast<size_t>(FCapacity + i)];
  // Runs from high index to low, so both children are final before their parent reads them.
  for (int32_t i = capacity - 1; i >= 1; --i)
    tree[static_cast<size_t>(i)] =
        std::max(tree[2 * static_cast<size_t>(i)], tree[2 * static_cast<size_t>(i) + 1]);
  FTree.swap(tree);
  FCapacity = capacity;
}

void TPageChoiceIndex::Set(int32_t page, int32_t room, bool isFree) {
  if (!FBuilt || page < 0) return;
  if (page >= FCapacity) Grow(page + 1);
  auto i = static_cast<size_t>(FCapacity + page);
  FTree[i] = static_cast<int16_t>(std::clamp<int32_t>(room, kNoRoom, 8192));
  for (i /= 2; i >= 1; i /= 2) FTree[i] = std::max(FTree[2 * i], FTree[2 * i + 1]);
  if (isFree)
    FFree.insert(page);
  else
    FFree.erase(page);
}

int32_t TPageChoiceIndex::FirstWithRoom(int32_t size) const {
  if (!FBuilt || FTree.size() < 2 || FTree[1] < size) return -1;
  // Node 1 is the root. Going left whenever that side has enough room yields the lowest page; with
  // capacity 64, ending at node 67 means page 3.
  size_t i = 1;
  while (i < static_cast<size_t>(FCapacity)) i = FTree[2 * i] >= size ? 2 * i : 2 * i + 1;
  return static_cast<int32_t>(i) - FCapacity;
}

}  // namespace orb
