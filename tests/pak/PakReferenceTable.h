// A second, deliberately plain model of the pak table's placement rules
// (home slot, the three placement cases, chain order, growth by the prime
// list, the chain check, and Optimize with its try loop), kept apart from
// the library so a written archive's tables can be compared slot by slot.
#ifndef BW_TESTS_PAK_PAKREFERENCETABLE_H
#define BW_TESTS_PAK_PAKREFERENCETABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PakTestSupport.h"

namespace paktest {

// Models a chained hash table kept in one slot array, where slot 0 stays unused so that a link of
// 0 can mean no neighbour. Insert grows a full table, places the name, and rebuilds once if the
// longest chain walk passed a limit; Optimize derives a size from the count and tries larger ones.
// Both use Rebuild, which reinserts names in slot order, so a layout can depend on the earlier
// operations and not just on the names.
class ReferenceTable {
 public:
  struct Slot {
    bool Used = false;
    std::string Name;
    std::uint32_t Prev = 0, Next = 0;
  };

  ReferenceTable() : slots_(8) {}

  std::uint32_t Size() const { return static_cast<std::uint32_t>(slots_.size() - 1); }
  const std::vector<Slot>& Slots() const { return slots_; }

  void Insert(const std::string& name) {
    if (count_ >= Size()) Rebuild(NextPrime(Size()));
    Place(name);
    ++count_;
    double limit = Size() <= 10 ? 1.0 : Size() <= 50 ? 0.2 : Size() <= 250 ? 0.04 : 0.02;
    // At size 17 the limit is 3.4, so a walk of four entries causes one rebuild at size 19.
    if (!rebuilding_ && probe_ > limit * Size()) Rebuild(Size() + 2);
  }

  void Optimize() {
    std::uint32_t size = static_cast<std::uint32_t>(count_ / 0.9);
    // 100 names give 111, which is odd but a multiple of 3, so the size becomes 113.
    if (size % 2 == 0) ++size;
    if (size % 3 == 0) size += 2;
    Rebuild(size);
    double limit = Size() <= 10 ? 1.0 : Size() <= 50 ? 0.1 : Size() <= 250 ? 0.02 : 0.01;
    std::uint32_t bestProbe = probe_, bestSize = Size();
    for (int tries = 0;; ++tries) {
      if (probe_ <= limit * Size()) return;
      Rebuild(Size() + 2);
      // The eleventh larger size ends the search; the best earlier size comes back only if its
      // longest walk was strictly shorter.
      if (tries == 10) {
        if (probe_ > bestProbe) Rebuild(bestSize);
        return;
      }
      if (probe_ < bestProbe) {
        bestProbe = probe_;
        bestSize = Size();
      }
    }
  }

 private:
  static std::uint32_t NextPrime(std::uint32_t size) {
    for (std::uint32_t prime : {7u, 17u, 31u, 67u, 127u, 257u, 509u, 1031u, 2053u, 4099u, 8191u})
      if (prime > size) return prime;
    // From 8191 this gives 16383, a multiple of 3, so 16385 is used; past the list a size need not
    // be prime.
    std::uint32_t next = 2 * size + 1;
    return next % 3 == 0 ? next + 2 : next;
  }

  std::uint32_t FreeFrom(std::uint32_t start) const {
    for (std::uint32_t i = start; i <= Size(); ++i)
      if (!slots_[i].Used) return i;
    for (std::uint32_t i = 1; i < start; ++i)
      if (!slots_[i].Used) return i;
    return 0;
  }

  // Compares just the common prefix, as unsigned bytes, so "ab" and "abc" each count as greater or
  // equal to the other.
  static bool GreaterOrEqualOverShorter(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x > y;
    }
    return true;
  }

  void Place(const std::string& name) {
    std::uint32_t home = ReferenceHomeSlot(name, Size());
    Slot& at = slots_[home];
    // Chain heads stay in their home slot, so an occupant with a Prev belongs to another chain. It
    // is copied out and its neighbours relinked before the new head overwrites it, since at refers
    // to that same slot.
    if (at.Used && at.Prev != 0) {
      std::uint32_t free = FreeFrom(home);
      slots_[free] = at;
      slots_[at.Prev].Next = free;
      if (at.Next) slots_[at.Next].Prev = free;
      slots_[home] = Slot{true, name, 0, 0};
      if (probe_ == 0) probe_ = 1;
    } else if (!at.Used) {
      slots_[home] = Slot{true, name, 0, 0};
      if (probe_ == 0) probe_ = 1;
    } else {
      std::uint32_t free = FreeFrom(home), current = home, visited = 0;
      for (;;) {
        ++visited;
        if (GreaterOrEqualOverShorter(name, slots_[current].Name) || slots_[current].Next == 0)
          break;
        current = slots_[current].Next;
      }
      std::uint32_t after = slots_[current].Next;
      slots_[free] = Slot{true, name, current, after};
      slots_[current].Next = free;
      if (after) slots_[after].Prev = free;
      if (visited > probe_) probe_ = visited;
    }
  }

  void Rebuild(std::uint32_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size + 1, Slot());
    count_ = 0;
    probe_ = 0;
    // Keeps the Insert calls below from starting a probe rebuild while old names are still being
    // moved over.
    rebuilding_ = true;
    for (std::size_t i = 1; i < old.size(); ++i)
      if (old[i].Used) Insert(old[i].Name);
    rebuilding_ = false;
  }

  std::vector<Slot> slots_;
  std::uint32_t count_ = 0, probe_ = 0;
  bool rebuilding_ = false;
};

}  // namespace paktest

#endif
