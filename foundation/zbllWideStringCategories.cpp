/*
 * Tells whether a UTF-16 code unit belongs to any of a set of categories, using a two-level table
 * of 64-bit masks. The first lookup makes Table call BuildTable, which parses the linked resource
 * through zbReadCategoryRecords and sets one bit per category for each character in a range. The
 * finished table is published through an atomic pointer, and later lookups only index it. If the
 * resource is malformed, the exception leaves nothing published and the next lookup builds again.
 */
#include "foundation/zbllWideStringCategories.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"

// Defined by the generated source.
extern const uint8_t zbCategoriesResourceBytes[];
extern const size_t zbCategoriesResourceSize;

namespace {

using TzbCategoryPage = std::array<TzbCharacterCategories, 256>;

// The high byte of a code unit selects the page and the low byte the entry. A null page means that
// none of its 256 characters has a category.
struct TzbCategoryTable {
  std::array<std::unique_ptr<TzbCategoryPage>, 256> Pages;
};

class TzbRecordReader {
 public:
  explicit TzbRecordReader(std::span<const uint8_t> aData) noexcept : fData(aData) {}

  bool AtEnd() const noexcept { return fPos == fData.size(); }
  size_t Left() const noexcept { return fData.size() - fPos; }

  uint8_t Byte() {
    Need(1);
    return fData[fPos++];
  }
  int32_t Int32() {
    Need(4);
    uint32_t v = 0;
    // Reads from the last byte down, as the data is little-endian: 10 04 00 00 gives 0x0410.
    for (int i = 3; i >= 0; --i) v = v << 8 | fData[fPos + static_cast<size_t>(i)];
    fPos += 4;
    return static_cast<int32_t>(v);
  }

 private:
  // Called before each read, so fPos never passes the end and Left cannot wrap around.
  void Need(size_t aBytes) const {
    if (Left() < aBytes) Malformed("the resource ends inside a record");
  }

 public:
  [[noreturn]] static void Malformed(const char* aWhat) {
    throw EzbBaseException(zbErr::IncompatibleStream, "Invalid character-category resource: %s",
                           {aWhat});
  }

 private:
  std::span<const uint8_t> fData;
  size_t fPos = 0;
};

TzbCategoryTable* BuildTable() {
  auto table = std::make_unique<TzbCategoryTable>();
  for (const TzbCategoryRecord& record : zbReadCategoryRecords(zbCategoriesResource())) {
    // The mask has 64 bits, and a shift by 64 or more would be undefined, so such records are
    // skipped.
    if (record.Category >= 64) continue;
    const TzbCharacterCategories bit = TzbCharacterCategories{1} << record.Category;
    for (const TzbCategoryRange& range : record.Ranges) {
      // Only code units are looked up, so ranges are cut at 0xFFFF; one that starts above it adds
      // nothing.
      const int32_t last = range.Last < 0xFFFF ? range.Last : 0xFFFF;
      for (int32_t c = range.First; c <= last; ++c) {
        std::unique_ptr<TzbCategoryPage>& page = table->Pages[static_cast<size_t>(c >> 8)];
        if (!page) page = std::make_unique<TzbCategoryPage>(TzbCategoryPage{});
        (*page)[static_cast<size_t>(c & 0xFF)] |= bit;
      }
    }
  }
  return table.release();
}

// Lives until the process ends; readers after the first see it through the
// acquire load without locking.
std::atomic<TzbCategoryTable*> gTable{nullptr};
std::mutex gTableLock;

struct TzbTableOwner {
  // Frees the table during static destruction and leaves null behind instead of a dangling
  // pointer.
  ~TzbTableOwner() { delete gTable.exchange(nullptr); }
} gTableOwner;

const TzbCategoryTable& Table() {
  if (TzbCategoryTable* table = gTable.load(std::memory_order_acquire)) return *table;
  std::lock_guard guard(gTableLock);
  // Another thread may have built the table while this one waited. The mutex already orders the
  // two, so a relaxed load is enough.
  if (TzbCategoryTable* table = gTable.load(std::memory_order_relaxed)) return *table;
  TzbCategoryTable* table = BuildTable();
  // Stored only once complete; the release pairs with the acquire load above, so readers see
  // filled pages.
  gTable.store(table, std::memory_order_release);
  return *table;
}

}  // namespace

std::span<const uint8_t> zbCategoriesResource() noexcept {
  return {zbCategoriesResourceBytes, zbCategoriesResourceSize};
}

std::vector<TzbCategoryRecord> zbReadCategoryRecords(std::span<const uint8_t> aData) {
  std::vector<TzbCategoryRecord> records;
  TzbRecordReader reader(aData);
  while (!reader.AtEnd()) {
    TzbCategoryRecord record;
    record.Category = reader.Byte();
    const int32_t count = reader.Int32();
    // Each range takes 8 bytes. The product is formed in 64 bits so it cannot overflow, and is
    // tested before reserve so that a corrupt count cannot request a huge allocation.
    if (count < 0 || static_cast<uint64_t>(count) * 8 > reader.Left())
      TzbRecordReader::Malformed("a range count does not fit the resource");
    record.Ranges.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      TzbCategoryRange range;
      range.First = reader.Int32();
      range.Last = reader.Int32();
      if (range.First < 0 || range.First > range.Last)
        TzbRecordReader::Malformed("a range is not in order");
      record.Ranges.push_back(range);
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool zbCharInCategories(char16_t aChar, TzbCharacterCategories aCategories) {
  // U+0416 is entry 0x16 of page 4.
  const TzbCategoryPage* page = Table().Pages[aChar >> 8].get();
  return page && ((*page)[aChar & 0xFF] & aCategories) != 0;
}
