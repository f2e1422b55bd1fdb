// The pak hash table's placement rules, growth, removal, Optimize and
// iterators, on tables of pak files that belong to no archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "BrindleFile/pak/PakHashTable.h"
#include "PakTestSupport.h"

namespace {

using bw::internal::File;
using bw::internal::PakDirectory;
using bw::internal::PakFile;
using FileTable = bw::internal::PakHashTable<File, PakFile>;
namespace pakhash = bw::internal::pakhash;

// Drives the pak hash table directly, with files and directories that have no archive behind them.
// A name's home slot is its hash modulo the capacity, plus one; names that share a home are linked
// through PrevSlot and NextSlot, with the chain's head in the home slot. The tests pin exact slots
// for small tables, then run long random edits and compare the table with a std::set after them.
// The table owns what it has accepted, while a refused or removed object belongs to the test,
// which must delete it.
PakFile* NewFile(const std::string& name) { return new PakFile(nullptr, name.c_str()); }

// Inserts the names in order; the table owns the files.
void InsertAll(FileTable& table, const std::vector<std::string>& names) {
  // The assertion leaves only this helper on failure, so the calling test goes on with whatever
  // was inserted before.
  for (const std::string& name : names) ASSERT_TRUE(table.Insert(NewFile(name))) << name;
}

// Scans the slots instead of calling Find, so placement is checked without relying on the lookup.
// Slots count from 1, and 0 means not found, just as 0 in a link means no neighbour.
std::uint32_t SlotOf(const FileTable& table, const std::string& name) {
  for (std::uint32_t slot = 1; slot <= table.GetCapacity(); ++slot) {
    const auto& entry = table.GetSlots()[slot];
    if (!entry.Empty && std::string(entry.Name, entry.NameLength) == name) return slot;
  }
  return 0;
}

// What every table must satisfy after any sequence of operations.
void ExpectConsistent(FileTable& table, const std::set<std::string>& names) {
  const auto* slots = table.GetSlots();
  std::uint32_t occupied = 0;
  for (std::uint32_t slot = 1; slot <= table.GetCapacity(); ++slot) {
    const auto& entry = slots[slot];
    if (entry.Empty) continue;
    ++occupied;
    std::string name(entry.Name, entry.NameLength);
    if (entry.PrevSlot == 0) {
      // An entry without a predecessor is a chain's head and must sit in its home slot, since that
      // is where the chain begins.
      EXPECT_EQ(paktest::ReferenceHomeSlot(name, table.GetCapacity()), slot) << name;
    } else {
      // Links must agree in both directions: the predecessor has to name this slot as its
      // successor, and the successor below has to point back.
      EXPECT_EQ(slots[entry.PrevSlot].NextSlot, slot);
    }
    if (entry.NextSlot != 0) {
      EXPECT_EQ(slots[entry.NextSlot].PrevSlot, slot);
    }
  }
  // Counted from the slots themselves, so a stored count that drifted from the contents shows up
  // in the next check.
  EXPECT_EQ(occupied, names.size());
  EXPECT_EQ(table.GetCount(), static_cast<int>(names.size()));
  for (const std::string& name : names) EXPECT_NE(table.Find(name.c_str()), nullptr) << name;
}

TEST(PakHash, WeighsEachSignedByteByItsIndex) {
  // 0 * 97 + 1 * 98 + 2 * 99 = 296. The first byte has weight 0, so every one-character name
  // hashes to 0.
  EXPECT_EQ(pakhash::HashName("abc", 3), 296u);
  EXPECT_EQ(pakhash::HashName("a", 1), 0u);
  // Bytes above 127 count negatively: 1 * -1.
  EXPECT_EQ(pakhash::HashName("a\xff", 2), 0xFFFFFFFFu);
  // 296 % 7 = 2 and 296 % 17 = 7; adding one gives slots 3 and 8.
  EXPECT_EQ(paktest::ReferenceHomeSlot("abc", 7), 3u);
  EXPECT_EQ(paktest::ReferenceHomeSlot("abc", 17), 8u);
}

// The hash taken many bytes at a time against the byte loop: every length a
// stored name can have and some longer, bytes of every sign and size (each
// byte value in every position of the first sixteen), names at every
// alignment.
TEST(PakHash, ManyBytesAtATimeAgreesWithTheByteLoop) {
  std::mt19937 random(7);
  // The names are up to 255 bytes long and start up to 7 bytes into the buffer, so the last byte
  // read is at index 261.
  std::vector<char> bytes(256 + 8);
  for (int round = 0; round < 64; ++round) {
    for (char& byte : bytes) byte = static_cast<char>(random());
    // The first two rounds replace the random bytes with 0x80 and 0xFF, that is -128 and -1. The
    // first gives the largest negative sums a name of each length can reach.
    if (round < 2) std::fill(bytes.begin(), bytes.end(), static_cast<char>(round ? 0xFF : 0x80));
    for (std::uint32_t length = 0; length <= 255; ++length) {
      const char* name = bytes.data() + round % 8;
      ASSERT_EQ(pakhash::HashName(name, length), pakhash::HashNameBytewise(name, length))
          << "length " << length << " round " << round;
    }
  }
  std::vector<char> longName(40000);
  for (char& byte : longName) byte = static_cast<char>(random());
  // The long lengths lie around 32768, where a byte's index stops fitting in a signed 16-bit
  // number. 256 and 300 are just past the longest name a table takes.
  for (std::uint32_t length : {256u, 300u, 32767u, 32768u, 40000u})
    EXPECT_EQ(pakhash::HashName(longName.data(), length),
              pakhash::HashNameBytewise(longName.data(), length))
        << length;
  for (int value = 0; value < 256; ++value) {
    for (std::uint32_t position = 0; position < 16; ++position) {
      // One nonzero byte among zeros makes the hash that byte times its position, so a wrong
      // weight or sign cannot be hidden by other bytes. The shorter call then makes the same byte
      // the last of the name.
      char name[16] = {};
      name[position] = static_cast<char>(value);
      ASSERT_EQ(pakhash::HashName(name, 16), pakhash::HashNameBytewise(name, 16)) << value;
      ASSERT_EQ(pakhash::HashName(name, position + 1),
                pakhash::HashNameBytewise(name, position + 1))
          << value;
    }
  }
}

TEST(PakHash, NextSizeFollowsThePrimesThenDoubles) {
  // The next size is strictly greater than the argument: 16 gives 17, but 17 gives 31. Past 8191
  // the sizes roughly double instead of following the primes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows = {
      {0, 7}, {7, 17}, {16, 17}, {17, 31}, {4099, 8191}, {8191, 16385}, {16385, 32771}};
  for (auto [size, next] : rows) EXPECT_EQ(pakhash::NextSize(size), next) << size;
}

TEST(PakHashTable, NewTableHasSevenEmptySlots) {
  FileTable table;
  EXPECT_EQ(table.GetCapacity(), 7u);
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.Find("x"), nullptr);
}

TEST(PakHashTable, AbcLandsInItsHomeSlot) {
  FileTable table;
  InsertAll(table, {"abc"});
  EXPECT_EQ(SlotOf(table, "abc"), 3u);
}

// Both names hash to 0 and have home 1. The second finds it taken and goes to the free slot 2,
// linked behind the first.
TEST(PakHashTable, OneCharacterNamesShareSlotOne) {
  FileTable table;
  InsertAll(table, {"a", "b"});
  EXPECT_EQ(SlotOf(table, "a"), 1u);
  EXPECT_EQ(SlotOf(table, "b"), 2u);
  EXPECT_NE(table.Find("a"), nullptr);
  EXPECT_NE(table.Find("b"), nullptr);
}

TEST(PakHashTable, ChainOrderLinksGreaterNamesRightAfterTheHead) {
  FileTable table;
  InsertAll(table, {"a", "b", "c"});
  EXPECT_EQ(SlotOf(table, "a"), 1u);
  EXPECT_EQ(SlotOf(table, "b"), 2u);
  EXPECT_EQ(SlotOf(table, "c"), 3u);
  const auto* slots = table.GetSlots();
  EXPECT_EQ(slots[1].PrevSlot, 0u);
  // The links read 1, 3, 2, so the chain is "a", "c", "b". "c" compares greater than "b" and is
  // linked in before it, while "a" stays the head although it is the smallest: the head keeps its
  // place and only the followers are in descending order.
  EXPECT_EQ(slots[1].NextSlot, 3u);
  EXPECT_EQ(slots[3].PrevSlot, 1u);
  EXPECT_EQ(slots[3].NextSlot, 2u);
  EXPECT_EQ(slots[2].PrevSlot, 3u);
  EXPECT_EQ(slots[2].NextSlot, 0u);
  for (const char* name : {"a", "b", "c"}) EXPECT_NE(table.Find(name), nullptr);
}

TEST(PakHashTable, SmallerNamesWalkToTheChainsEnd) {
  FileTable table;
  InsertAll(table, {"c", "b", "a"});
  // "b" and "a" compare smaller than every member, so each goes to the end.
  const auto* slots = table.GetSlots();
  EXPECT_EQ(SlotOf(table, "c"), 1u);
  EXPECT_EQ(slots[1].NextSlot, SlotOf(table, "b"));
  EXPECT_EQ(slots[SlotOf(table, "b")].NextSlot, SlotOf(table, "a"));
  // "a" is two links away from the head "c", and that is the longest walk in this table.
  EXPECT_EQ(table.GetLongestProbe(), 2u);
}

TEST(PakHashTable, NewHeadDisplacesAMemberOfAnotherChain) {
  FileTable table;
  // "a" and "b" hash to slot 1; "b" goes to slot 2. "ba" hashes to 97 -> 97 % 7 + 1 = 7;
  // find a name whose home is 2: "ab" = 98 -> 98 % 7 + 1 = 1; "ac" = 99 -> 2.
  ASSERT_EQ(paktest::ReferenceHomeSlot("ac", 7), 2u);
  InsertAll(table, {"a", "b", "ac"});
  EXPECT_EQ(SlotOf(table, "ac"), 2u);
  // "b" sat in slot 2 only as a follower of "a", so it has to make way for a name that is at home
  // there. It moves to the free slot 3.
  std::uint32_t moved = SlotOf(table, "b");
  EXPECT_EQ(moved, 3u);
  const auto* slots = table.GetSlots();
  // After the move the neighbour's link must follow: slot 1 would otherwise still lead to slot 2,
  // which now belongs to another chain.
  EXPECT_EQ(slots[1].NextSlot, moved);
  EXPECT_EQ(slots[moved].PrevSlot, 1u);
  EXPECT_EQ(slots[2].PrevSlot, 0u);
  EXPECT_EQ(slots[2].NextSlot, 0u);
  ExpectConsistent(table, {"a", "b", "ac"});
}

TEST(PakHashTable, EighthInsertionGrowsToSeventeenSlots) {
  FileTable table;
  // In 7 slots the hashes 49 to 55 give the homes 1 to 7, one for each name, so the table fills up
  // completely without a chain. Growth comes only with the insertion that finds no free slot.
  std::vector<std::string> names = {"f1", "f2", "f3", "f4", "f5", "f6", "f7"};
  InsertAll(table, names);
  EXPECT_EQ(table.GetCapacity(), 7u);
  EXPECT_EQ(table.GetCount(), 7);
  InsertAll(table, {"f8"});
  EXPECT_EQ(table.GetCapacity(), 17u);
  names.push_back("f8");
  ExpectConsistent(table, std::set<std::string>(names.begin(), names.end()));
  // "fN" hashes to N + 48 (1 * digit): homes in 17 slots are distinct here.
  for (const std::string& name : names)
    EXPECT_EQ(SlotOf(table, name), paktest::ReferenceHomeSlot(name, 17)) << name;
}

TEST(PakHashTable, DuplicateInsertionChangesNothing) {
  FileTable table;
  InsertAll(table, {"x", "y"});
  PakFile* duplicate = NewFile("x");
  EXPECT_FALSE(table.Insert(duplicate));
  // A refused object was not taken over by the table, so the test has to free it.
  delete duplicate;
  EXPECT_EQ(table.GetCount(), 2);
}

TEST(PakHashTable, NamesLongerThan255BytesAreRefused) {
  FileTable table;
  // 255 is the largest length that fits the single name-length byte of a file block on disk.
  PakFile* longest = NewFile(std::string(255, 'n'));
  EXPECT_TRUE(table.Insert(longest));
  PakFile* tooLong = NewFile(std::string(256, 'n'));
  EXPECT_FALSE(table.Insert(tooLong));
  delete tooLong;
  EXPECT_EQ(table.GetCount(), 1);
}

TEST(PakHashTable, RemoveOnEmptyIsTrueAndMissingIsFalse) {
  FileTable table;
  // An empty table reports success for a name it does not hold, while a table with entries reports
  // failure. Callers cannot read true as proof that something was removed.
  EXPECT_TRUE(table.Remove("x"));
  InsertAll(table, {"y"});
  EXPECT_FALSE(table.Remove("x"));
  EXPECT_EQ(table.GetCount(), 1);
}

struct RemovalCase {
  const char* Name;
  std::vector<std::string> Inserted;
  std::vector<std::string> Removed;
};

// Each removal is followed by a full consistency check, so a link left pointing at the freed slot
// is caught at the step that caused it.
class PakHashTableRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(PakHashTableRemoval, KeepsTheOthersFindable) {
  FileTable table;
  InsertAll(table, GetParam().Inserted);
  std::set<std::string> left(GetParam().Inserted.begin(), GetParam().Inserted.end());
  for (const std::string& name : GetParam().Removed) {
    // Remove returns only a bool, so the object has to be looked up first or the test would lose
    // its pointer and could not delete it.
    File* file = table.Find(name.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(table.Remove(name.c_str()));
    delete file;  // Remove hands the object back
    left.erase(name);
    EXPECT_EQ(table.Find(name.c_str()), nullptr);
    ExpectConsistent(table, left);
  }
}

// With "a", "b", "c" the chain runs "a", "c", "b". Removing "a" empties the home slot, so a
// follower must become head there. In HeadTwice "d" is linked right after "a" and is next in line.
// In DisplacedMember "ac" has already pushed "b" from slot 2 to 3 before "b" is removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PakHashTableRemoval,
    ::testing::Values(RemovalCase{"HeadWithFollowers", {"a", "b", "c"}, {"a"}},
                      RemovalCase{"MiddleMember", {"a", "b", "c"}, {"c"}},
                      RemovalCase{"LastMember", {"a", "b", "c"}, {"b"}},
                      RemovalCase{"HeadTwice", {"a", "b", "c", "d"}, {"a", "d"}},
                      RemovalCase{"Everything", {"a", "b", "c"}, {"a", "b", "c"}},
                      RemovalCase{"DisplacedMember", {"a", "b", "ac"}, {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PakHashTable, RandomEditsKeepEveryInvariant) {
  std::mt19937 random(1234);
  FileTable table;
  std::set<std::string> present;
  for (int step = 0; step < 2000; ++step) {
    // 300 possible names and two inserts for each removal on average give many duplicates and
    // misses as well as growth. The fixed seed makes a failing run repeatable.
    std::string name = "n" + std::to_string(random() % 300);
    if (random() % 3 != 0) {
      PakFile* file = NewFile(name);
      bool inserted = table.Insert(file);
      EXPECT_EQ(inserted, present.count(name) == 0);
      if (inserted)
        present.insert(name);
      else
        delete file;
    } else {
      File* file = table.Find(name.c_str());
      EXPECT_EQ(file != nullptr, present.count(name) == 1);
      if (file != nullptr) {
        EXPECT_TRUE(table.Remove(name.c_str()));
        delete file;
        present.erase(name);
      }
    }
  }
  ExpectConsistent(table, present);
  // The rebuild places the entries anew in a table of another size, so the same invariants are
  // checked once more.
  table.Optimize(0.9);
  ExpectConsistent(table, present);
}

// Find answers from an index that inserts, removals, growth and rebuilds all
// have to keep up to date: after every edit, every name is found exactly
// when it is present.
TEST(PakHashTable, LookupsFollowEveryEdit) {
  std::mt19937 random(99);
  FileTable table;
  std::set<std::string> present;
  // Probes the whole range of 120 names, present or not, so both a forgotten entry and a stale one
  // are noticed. Comparing the found object's name also catches an answer that leads to the wrong
  // entry.
  auto expectLookupsAgree = [&](int step) {
    for (int probe = 0; probe < 120; ++probe) {
      std::string name = "f" + std::to_string(probe);
      File* file = table.Find(name.c_str());
      ASSERT_EQ(file != nullptr, present.count(name) == 1) << name << " at step " << step;
      if (file != nullptr) {
        EXPECT_EQ(std::string(file->GetName()), name);
      }
    }
  };
  for (int step = 0; step < 1500; ++step) {
    std::string name = "f" + std::to_string(random() % 120);
    if (random() % 2 == 0) {
      PakFile* file = NewFile(name);
      if (table.Insert(file))
        present.insert(name);
      else
        delete file;
    } else if (present.count(name) == 1) {
      File* file = table.Find(name.c_str());
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(table.Remove(name.c_str()));
      delete file;
      present.erase(name);
    }
    // Step 0 counts too, so the rebuild also runs on a table that holds one name at most; later it
    // alternates with growth and removal.
    if (step % 97 == 0) table.Optimize(0.9);
    expectLookupsAgree(step);
  }
}

struct OptimizeCase {
  std::vector<std::string> Names;
  // The exact capacity expected after Optimize(0.9).
  std::uint32_t Capacity;
};

class PakHashTableOptimize : public ::testing::TestWithParam<OptimizeCase> {};

TEST_P(PakHashTableOptimize, RebuildsForALoadOfNineTenths) {
  FileTable table;
  InsertAll(table, GetParam().Names);
  table.Optimize(0.9);
  EXPECT_EQ(table.GetCapacity(), GetParam().Capacity);
  ExpectConsistent(table, std::set<std::string>(GetParam().Names.begin(), GetParam().Names.end()));
}

// An empty table shrinks to one slot, not to none. The one-letter names share a single home and
// form one long chain, yet the sizes stay at 5 and 7: at these counts no widening for chain length
// is expected. "f0" to "f7" hash to 48 to 55, which have eight different remainders modulo 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, PakHashTableOptimize,
    ::testing::Values(OptimizeCase{{}, 1}, OptimizeCase{{"x", "y", "z"}, 5},
                      OptimizeCase{{"a", "b", "c", "d", "e", "f", "g"}, 7},
                      // Eight names of distinct homes in 11 slots: no chain, no widening.
                      OptimizeCase{{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"}, 11}));

TEST(PakHashTableOptimize, WidensByTwoWhileChainsAreTooLong) {
  // 20 names give 23 slots first; the limit there is 0.1 * 23 = 2.3, so a
  // walk of 3 or more calls for widening until it fits or 11 tries are spent.
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("same" + std::string(1, 'a' + i));
  FileTable table;
  InsertAll(table, names);
  table.Optimize(0.9);
  std::uint32_t capacity = table.GetCapacity();
  EXPECT_GE(capacity, 23u);
  // Eleven steps of two slots lead from 23 to 45 at most, and each result keeps the parity of 23.
  EXPECT_LE(capacity, 23u + 2 * 11);
  EXPECT_EQ((capacity - 23) % 2, 0u);
  // Below 45 the widening stopped before its tries ran out, so the longest walk must be within the
  // limit. At 45 it may have given up, and nothing can be promised about the walk.
  if (capacity < 23u + 22) {
    EXPECT_LE(table.GetLongestProbe(), 0.1 * capacity);
  }
  ExpectConsistent(table, std::set<std::string>(names.begin(), names.end()));
}

// Optimize may leave no free slot at all: seven names in seven slots. The next insertion must then
// grow the table as usual.
TEST(PakHashTableOptimize, InsertingIntoAFullOptimisedTableGrowsIt) {
  FileTable table;
  InsertAll(table, {"a", "b", "c", "d", "e", "f", "g"});
  table.Optimize(0.9);
  ASSERT_EQ(table.GetCapacity(), 7u);
  InsertAll(table, {"h"});
  EXPECT_EQ(table.GetCapacity(), 17u);
}

TEST(PakHashTableIterator, VisitsEveryEntryInSlotOrder) {
  FileTable table;
  InsertAll(table, {"a", "b", "c", "abc"});
  // The caller owns the iterator. It is declared after the table and is therefore destroyed before
  // it.
  std::unique_ptr<bw::Iterator<File>> iterator(table.NewIterator());
  std::vector<std::string> seen;
  for (iterator->Reset(); !iterator->AtEnd(); iterator->Next())
    seen.push_back(iterator->Get()->GetName());
  // "abc" is at home in slot 3 and pushed "c" (a follower of "a") to slot 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "abc", "c"}));
}

TEST(PakHashTableIterator, ResetStartsOverAfterTheEnd) {
  FileTable table;
  InsertAll(table, {"a", "b"});
  std::unique_ptr<bw::Iterator<File>> iterator(table.NewConstIterator());
  for (int round = 0; round < 2; ++round) {
    int count = 0;
    for (iterator->Reset(); !iterator->AtEnd(); iterator->Next()) ++count;
    EXPECT_EQ(count, 2) << round;
  }
}

TEST(PakHashTableIterator, EmptyTableIsAtEndAfterReset) {
  FileTable table;
  std::unique_ptr<bw::Iterator<File>> iterator(table.NewIterator());
  iterator->Reset();
  EXPECT_TRUE(iterator->AtEnd());
  // At the end Get gives null, so a caller that skips the AtEnd check gets no object instead of an
  // old one.
  EXPECT_EQ(iterator->Get(), nullptr);
}

TEST(PakHashTable, DirectoryTablesUseTheSameRules) {
  bw::internal::PakHashTable<bw::internal::Directory, PakDirectory> table;
  // The cast gives the null pointer a type, which selects the constructor that takes an archive.
  auto* a = new PakDirectory(static_cast<bw::internal::PakArchive*>(nullptr), "a", 1);
  auto* b = new PakDirectory(static_cast<bw::internal::PakArchive*>(nullptr), "b", 1);
  ASSERT_TRUE(table.Insert(a));
  ASSERT_TRUE(table.Insert(b));
  EXPECT_EQ(table.Find("a"), a);
  // The overload with a length finds the same entry as the one that takes a terminated string.
  EXPECT_EQ(table.Find("b", 1), b);
  EXPECT_EQ(table.GetSlots()[1].Object, a);
  EXPECT_EQ(table.GetSlots()[2].Object, b);
}

}  // namespace
