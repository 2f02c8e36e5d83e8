// The answer records a query's readers encoded, each reader's run in identifier order, and the
// runs merged into one stream in that order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace reminders::vdir {

// The records one reader encoded, in blocks that are never reallocated (a growing buffer would
// for a moment hold its bytes twice), with an entry per record for the merge.
class EncodedRun {
 public:
  struct Entry {
    // The first eight bytes of the item's name, the first of them highest (zeros past a shorter
    // name's end): two names compare as their keys do unless the keys are equal, since no name
    // holds a NUL. Most comparisons of the sort and the merge end there.
    uint64_t key;
    uint32_t block, offset, size;  // the record
    uint32_t list;
    uint32_t nameOffset, nameSize;  // the item's name, in the same block
  };

  static uint64_t keyOf(std::string_view name) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) {
      key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return key;
  }

  // Whether `a` comes before `b` in identifier order, the one comparison of the sort and the
  // merge; `nameA()` and `nameB()` give their names, asked for only when the keys tie.
  template <class NameA, class NameB>
  static bool before(const Entry& a, const Entry& b, NameA nameA, NameB nameB) {
    if (a.list != b.list) return a.list < b.list;
    if (a.key != b.key) return a.key < b.key;
    return nameA() < nameB();
  }

  // Adds the record in `scratch`, for the item `name` of list `list`; `nameAt` is where the
  // name stands in the record when the record holds it unescaped, else npos.
  void add(uint32_t list, std::string_view name, const std::string& scratch, size_t nameAt) {
    const bool nameInRecord =
        nameAt != std::string::npos && scratch.compare(nameAt, name.size(), name) == 0;
    const size_t size = scratch.size() + (nameInRecord ? 0 : name.size());
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockSize, size));
    }
    std::string& block = blocks_.back();
    const auto offset = static_cast<uint32_t>(block.size());
    block.append(scratch);
    if (!nameInRecord) block.append(name);
    const uint32_t nameOffset = nameInRecord ? offset + static_cast<uint32_t>(nameAt)
                                             : offset + static_cast<uint32_t>(scratch.size());
    entries_.push_back({keyOf(name), static_cast<uint32_t>(blocks_.size() - 1), offset,
                        static_cast<uint32_t>(scratch.size()), list, nameOffset,
                        static_cast<uint32_t>(name.size())});
  }

  // Puts the records in identifier order.
  void sort() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      return before(
          a, b, [&] { return name(a); }, [&] { return name(b); });
    });
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view name(const Entry& e) const {
    return std::string_view(blocks_[e.block]).substr(e.nameOffset, e.nameSize);
  }
  std::string_view record(const Entry& e) const {
    return std::string_view(blocks_[e.block]).substr(e.offset, e.size);
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::deque<std::string> blocks_;
  std::vector<Entry> entries_;
};

// The runs of the readers merged in identifier order.
class MergedRecords final : public RecordStream {
 public:
  explicit MergedRecords(std::vector<EncodedRun> runs) : runs_(std::move(runs)) {
    heads_.reserve(runs_.size());
    for (size_t r = 0; r < runs_.size(); ++r) {
      heads_.push_back({});
      advance(r, 0);
    }
  }

  bool next(std::string_view& record) override {
    size_t best = heads_.size();
    for (size_t r = 0; r < heads_.size(); ++r) {
      if (heads_[r].entry == nullptr) continue;
      if (best == heads_.size() || before(heads_[r], heads_[best])) best = r;
    }
    if (best == heads_.size()) return false;
    record = runs_[best].record(*heads_[best].entry);
    advance(best, heads_[best].index + 1);
    return true;
  }

 private:
  // The next record of a run, with its name at hand for the comparisons; no entry at its end.
  struct Head {
    const EncodedRun::Entry* entry = nullptr;
    size_t index = 0;
    std::string_view name;
  };

  void advance(size_t run, size_t index) {
    const auto& entries = runs_[run].entries();
    Head& h = heads_[run];
    h.index = index;
    h.entry = index < entries.size() ? &entries[index] : nullptr;
    if (h.entry) h.name = runs_[run].name(*h.entry);
  }

  static bool before(const Head& a, const Head& b) {
    return EncodedRun::before(
        *a.entry, *b.entry, [&] { return a.name; }, [&] { return b.name; });
  }

  std::vector<EncodedRun> runs_;
  std::vector<Head> heads_;
};

}  // namespace reminders::vdir
