#include "storage/zbseBlockHeapEngineNonfragmenting.h"

#include <algorithm>
#include <cstring>

#include "platform/zbFormat.h"

#define ZB_CHECK(aCondition) \
  ((aCondition) ? (void)0 : zbAssertionFailure("zbseBlockHeapEngineNonfragmenting", __LINE__))


namespace {


constexpr uint16_t kLive = 0;
constexpr uint16_t kDeleted = 1;
constexpr uint16_t kFree = 2;

const TzbSubEngineRegistration<TzbNonfragmentingBlockHeapEngine> sBlockHeapEngineNonfragmentingRegistration({"zb1xDefault"});

uint16_t Get16(const uint8_t* aP) noexcept {
  uint16_t v;
  std::memcpy(&v, aP, 2);
  return v;
}

void Set16(uint8_t* aP, uint32_t aValue) noexcept {
  const auto v = static_cast<uint16_t>(aValue);
  std::memcpy(aP, &v, 2);
}

constexpr uint32_t Extent(uint32_t aLength) noexcept { return (aLength + 2 + 3) & ~3u; }

[[noreturn]] void RaiseDamaged(const char* aWhat) {
  throw EzbNonfragmentingBlockHeapEngineException(zbErr::CorruptFile, "Heap block is damaged (%s)", {aWhat});
}

}  // namespace

// The words of one block, checked once when the view is made.
struct TzbNonfragmentingBlockHeapEngine::TView {
  PzbBlock Block;
  uint32_t B;
  uint32_t H;

  TView(PzbBlock aBlock, uint32_t aB, uint32_t aH, bool aCheck) : Block(aBlock), B(aB), H(aH) {
    if (aCheck) Check();
  }

  uint32_t Count() const noexcept { return Get16(Block + B - 2); }
  void SetCount(uint32_t aValue) noexcept { Set16(Block + B - 2, aValue); }
  uint32_t FirstFreeSlot() const noexcept { return Get16(Block + B - 4); }
  void SetFirstFreeSlot(uint32_t aValue) noexcept { Set16(Block + B - 4, aValue); }
  uint32_t RecoverableSpace() const noexcept { return Get16(Block + B - 6); }
  void SetRecoverableSpace(uint32_t aValue) noexcept { Set16(Block + B - 6, aValue); }
  uint32_t LiveSegmentCount() const noexcept { return Get16(Block + H - 4); }
  void SetLiveSegmentCount(uint32_t aValue) noexcept { Set16(Block + H - 4, aValue); }
  uint8_t* EntryAt(uint32_t aNumber) const noexcept { return Block + B - 6 - 2 * aNumber; }
  uint32_t Entry(uint32_t aNumber) const noexcept { return Get16(EntryAt(aNumber)); }
  void SetEntry(uint32_t aNumber, uint32_t aValue) noexcept { Set16(EntryAt(aNumber), aValue); }
  // The free area offset's slot, just below the last entry.
  uint32_t E() const noexcept { return B - 8 - 2 * Count(); }
  uint32_t FreeOffset() const noexcept { return Get16(Block + E()); }
  void SetFreeOffset(uint32_t aValue) noexcept { Set16(Block + E(), aValue); }
  uint32_t FreeLength() const noexcept {
    const uint32_t f = FreeOffset();
    return f == 0 ? 0 : Get16(Block + f);
  }

  void Check() const {
    const uint32_t count = Count();
    if (B < H + 12 || count > (B - 8 - H) / 2) RaiseDamaged("directory size");
    const uint32_t e = E();
    if (FirstFreeSlot() > count || LiveSegmentCount() > count) RaiseDamaged("directory");
    if (RecoverableSpace() > e - H) RaiseDamaged("recoverable space");
    const uint32_t f = FreeOffset();
    if (f != 0 && (f % 4 != 0 || f < H || f + 2 > e || f + 2 + Get16(Block + f) > e)) RaiseDamaged("free area");
  }

  // The offset of live segment aNumber; 15492 / 15493 for others.
  uint32_t LiveOffset(uint32_t aNumber, const char* aDeletedText) const {
    if (aNumber == 0 || aNumber > Count())
      throw EzbNonfragmentingBlockHeapEngineException(zbErr::InvalidSegment, "invalid segment number (%d)", {aNumber});
    const uint32_t entry = Entry(aNumber);
    if ((entry & 3) == kDeleted)
      throw EzbNonfragmentingBlockHeapEngineException(zbErr::SegmentDeleted, aDeletedText, {aNumber});
    if ((entry & 3) != kLive)
      throw EzbNonfragmentingBlockHeapEngineException(zbErr::InvalidSegment, "invalid segment number (%d)", {aNumber});
    CheckSegment(entry);
    return entry;
  }

  void CheckSegment(uint32_t aOffset) const {
    const uint32_t e = E();
    if (aOffset < H || aOffset + 2 > e || aOffset + 2 + Get16(Block + aOffset) > e) RaiseDamaged("segment offset");
  }

  // The bytes a segment at aOffset may give back: its extent, less what
  // lies beyond the directory for the segment placed against it.
  uint32_t Room(uint32_t aOffset) const noexcept {
    const uint32_t extent = Extent(Get16(Block + aOffset));
    return aOffset + extent > E() ? E() - aOffset : extent;
  }
};

TzbNonfragmentingBlockHeapEngine::TzbNonfragmentingBlockHeapEngine(TzbBaseBlockHeapDescriptor* aDescriptor,
                                                                   uint32_t aBlockSize, uint16_t aHeaderSize,
                                                                   int32_t aTableVersion)
    : TzbBaseBlockHeapEngine(aDescriptor, aBlockSize, aHeaderSize, aTableVersion),
      bheHeaderSize(static_cast<uint16_t>(((aHeaderSize + 7) / 4) * 4)) {
  // The directory words are 16-bit: a block of 64 KiB or more cannot be addressed.
  if (aBlockSize > 0xFFFF || aBlockSize < bheHeaderSize + 64u) RaiseDamaged("block size");
  bbheMaxSegmentSize = aBlockSize - bheHeaderSize - 12;
}

void TzbNonfragmentingBlockHeapEngine::DoChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength,
                                                 uint16_t aRecoverable) {
  TzbBaseBlockHeapEngine::DoChanged(aBlock, aLiveSegments, aFreeAreaLength,
                                    static_cast<uint16_t>(aRecoverable - std::min<uint16_t>(8, aRecoverable)));
}

void TzbNonfragmentingBlockHeapEngine::Notify(const TView& aView) {
  DoChanged(aView.Block, static_cast<uint16_t>(aView.LiveSegmentCount()), static_cast<uint16_t>(aView.FreeLength()),
            static_cast<uint16_t>(aView.RecoverableSpace()));
}

void TzbNonfragmentingBlockHeapEngine::InitBlock(PzbBlock aBlock) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, false);
  v.SetCount(0);
  v.SetFirstFreeSlot(0);
  v.SetRecoverableSpace(0);
  v.SetFreeOffset(bheHeaderSize);
  Set16(aBlock + bheHeaderSize, bbheBlockSize - bheHeaderSize - 12);
  v.SetLiveSegmentCount(0);
}

PzbByteArray TzbNonfragmentingBlockHeapEngine::AllocSegment(PzbBlock aBlock, uint16_t aSegmentSize,
                                                            uint32_t& aSegment) {
  aSegment = 0;
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t a = aSegmentSize;
  const uint32_t c = Extent(a);
  if (v.FreeOffset() == 0) {
    if (v.RecoverableSpace() < c) return nullptr;
    CompactBlock(aBlock, 0, 0);
    ZB_CHECK(v.FreeOffset() != 0);
  }
  if (v.FreeLength() < a) {
    if (v.FreeLength() + v.RecoverableSpace() < a) return nullptr;
    CompactBlock(aBlock, 0, 0);
    ZB_CHECK(v.FreeOffset() != 0 && v.FreeLength() >= a);
  }
  const uint32_t f = v.FreeOffset();
  const uint32_t l = v.FreeLength();
  uint32_t rest = 0;
  uint32_t restLength = 0;
  if (c < l) {
    rest = f + c;
    restLength = l - c;
  }
  if (v.FirstFreeSlot() != 0) {
    const uint32_t slot = v.FirstFreeSlot();
    const uint32_t entry = v.Entry(slot);
    if ((entry & 3) != kFree || (entry >> 2) > v.Count()) RaiseDamaged("free slot chain");
    v.SetFirstFreeSlot(entry >> 2);
    v.SetEntry(slot, f);
    Set16(aBlock + f, a);
    if (rest != 0 && restLength != 0) {
      Set16(aBlock + rest, restLength);
      v.SetFreeOffset(rest);
    } else {
      v.SetFreeOffset(0);
    }
    aSegment = slot;
  } else {
    // The free area offset's slot becomes the new entry (it holds f); the
    // slot below it takes the free area offset.
    v.SetCount(v.Count() + 1);
    aSegment = v.Count();
    v.SetEntry(aSegment, f);
    Set16(aBlock + f, a);
    if (rest != 0 && restLength >= 2 && restLength - 2 >= 3) {
      Set16(aBlock + rest, restLength - 2);
      v.SetFreeOffset(rest);
    } else {
      if (rest != 0) Set16(aBlock + rest, 0);
      v.SetFreeOffset(0);
    }
  }
  v.SetLiveSegmentCount(v.LiveSegmentCount() + 1);
  Notify(v);
  return aBlock + f + 2;
}

PzbByteArray TzbNonfragmentingBlockHeapEngine::ReAllocSegment(PzbBlock aBlock, uint16_t aNewSegmentSize,
                                                              uint32_t aSegment) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t offset = v.LiveOffset(aSegment, "segment deleted (%d)");
  const uint32_t oldLength = Get16(aBlock + offset);
  const uint32_t a = aNewSegmentSize;
  const uint32_t e = v.E();
  const bool pastEnd = offset + Extent(oldLength) > e;
  const uint32_t g = v.Room(offset);
  const uint32_t h = Extent(a);
  uint32_t at = offset;
  if (a < oldLength) {
    const uint32_t gDown = g & ~3u;
    if (h < gDown) v.SetRecoverableSpace(v.RecoverableSpace() + gDown - h);
    Set16(aBlock + offset, a);
  } else if (a > oldLength) {
    const uint32_t f = v.FreeOffset();
    const uint32_t l = v.FreeLength();
    if (h == g || (pastEnd && offset + a + 2 <= e)) {
      Set16(aBlock + offset, a);
    } else if (f == 0 ? v.RecoverableSpace() + g < h : v.RecoverableSpace() + l + g + 2 < h) {
      return nullptr;
    } else if (f != 0 && f == offset + g && h <= l + g + 2) {
      Set16(aBlock + offset, a);
      if (h - g < l) {
        Set16(aBlock + f + (h - g), l - (h - g));
        v.SetFreeOffset(f + (h - g));
      } else {
        v.SetFreeOffset(0);
      }
    } else if (f != 0 && l >= h) {
      v.SetRecoverableSpace(v.RecoverableSpace() + g);
      std::memmove(aBlock + f, aBlock + offset, oldLength + 2);
      Set16(aBlock + f, a);
      v.SetEntry(aSegment, f);
      Set16(aBlock + f + h, l - h);
      v.SetFreeOffset(f + h);
      at = f;
    } else {
      CompactBlock(aBlock, aSegment, aNewSegmentSize);
      at = v.Entry(aSegment);
    }
  }
  Notify(v);
  return aBlock + at + 2;
}

void TzbNonfragmentingBlockHeapEngine::FreeSegment(PzbBlock aBlock, uint32_t aSegment) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t offset = v.LiveOffset(aSegment, "segment already deleted (%d)");
  uint32_t c = Extent(Get16(aBlock + offset));
  if (offset + c > v.E()) c -= 4;
  v.SetRecoverableSpace(v.RecoverableSpace() + c);
  v.SetEntry(aSegment, offset | kDeleted);
  v.SetLiveSegmentCount(v.LiveSegmentCount() - 1);
  Notify(v);
}

PzbByteArray TzbNonfragmentingBlockHeapEngine::GetSegment(PzbBlock aBlock, uint32_t aSegment,
                                                          uint16_t& aSegmentSize) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t offset = v.LiveOffset(aSegment, "segment deleted (%d)");
  aSegmentSize = Get16(aBlock + offset);
  return aBlock + offset + 2;
}

PzbByteArray TzbNonfragmentingBlockHeapEngine::GetNextSegment(PzbBlock aBlock, uint32_t& aSegment,
                                                              uint16_t& aSegmentSize) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t count = v.Count();
  while (aSegment < count) {
    ++aSegment;
    const uint32_t entry = v.Entry(aSegment);
    if ((entry & 3) == kLive) {
      v.CheckSegment(entry);
      aSegmentSize = Get16(aBlock + entry);
      return aBlock + entry + 2;
    }
  }
  aSegment = count + 1;
  return nullptr;
}

PzbByteArray TzbNonfragmentingBlockHeapEngine::GetPrevSegment(PzbBlock aBlock, uint32_t& aSegment,
                                                              uint16_t& aSegmentSize) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  if (aSegment > v.Count() + 1) aSegment = v.Count() + 1;
  while (aSegment > 1) {
    --aSegment;
    const uint32_t entry = v.Entry(aSegment);
    if ((entry & 3) == kLive) {
      v.CheckSegment(entry);
      aSegmentSize = Get16(aBlock + entry);
      return aBlock + entry + 2;
    }
  }
  aSegment = 0;
  return nullptr;
}

uint16_t TzbNonfragmentingBlockHeapEngine::GetFreespace(PzbBlock aBlock) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t r = v.RecoverableSpace();
  return static_cast<uint16_t>(v.FreeLength() + r - std::min<uint32_t>(8, r));
}

void TzbNonfragmentingBlockHeapEngine::CompactBlock(PzbBlock aBlock, uint32_t aResizeSegment,
                                                    uint16_t aNewSegmentSize) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, true);
  const uint32_t oldRecoverable = v.RecoverableSpace();
  uint32_t count = v.Count();
  while (count > 0 && (v.Entry(count) & 3) != kLive) --count;
  if (count == 0) {
    InitBlock(aBlock);
    return;
  }
  if (bheTempBlock.size() < bbheBlockSize) bheTempBlock.resize(bbheBlockSize);
  uint8_t* scratch = bheTempBlock.data();
  std::memset(scratch, 0, bbheBlockSize);
  std::memcpy(scratch, aBlock, bheHeaderSize);
  TView s(scratch, bbheBlockSize, bheHeaderSize, false);
  s.SetCount(count);
  s.SetRecoverableSpace(0);
  const uint32_t e = s.E();
  uint32_t pos = bheHeaderSize;
  for (uint32_t i = 1; i <= count; ++i) {
    const uint32_t entry = v.Entry(i);
    if ((entry & 3) != kLive) {
      s.SetEntry(i, kFree);
      continue;
    }
    v.CheckSegment(entry);
    const uint32_t length = Get16(aBlock + entry);
    const uint32_t newLength = i == aResizeSegment ? aNewSegmentSize : length;
    // Overlapping segments would add up to more than the block holds.
    if (pos + 2 + newLength > e) RaiseDamaged("segments overlap");
    std::memcpy(scratch + pos, aBlock + entry, 2 + std::min(length, newLength));
    Set16(scratch + pos, newLength);
    s.SetEntry(i, pos);
    pos += Extent(newLength);
  }
  if (pos + 6 < e) {
    Set16(scratch + pos, e - pos - 4);
    s.SetFreeOffset(pos);
  } else {
    s.SetFreeOffset(0);
  }
  if (aResizeSegment == 0 && s.FreeLength() < oldRecoverable - std::min<uint32_t>(8, oldRecoverable))
    RaiseDamaged("recoverable space");
  uint32_t previous = 0;
  for (uint32_t i = count; i >= 1; --i) {
    if (s.Entry(i) == kFree) {
      s.SetEntry(i, (previous << 2) | kFree);
      previous = i;
    }
  }
  s.SetFirstFreeSlot(previous);
  std::memcpy(aBlock, scratch, bbheBlockSize);
}

void TzbNonfragmentingBlockHeapEngine::VerifyBlock(PzbBlock aBlock, bool /*aBefore*/) {
  TView v(aBlock, bbheBlockSize, bheHeaderSize, false);
  const uint32_t e = v.E();
  struct TRange {
    uint32_t From, To;
  };
  std::vector<TRange> ranges;
  uint32_t live = 0;
  auto fail = [](const std::string& aText) { throw EAssertionFailed(aText); };
  for (uint32_t i = 1; i <= v.Count(); ++i) {
    const uint32_t entry = v.Entry(i);
    ZB_CHECK((entry & 3) != 3);
    if ((entry & 3) != kLive) continue;
    ++live;
    const uint32_t length = Get16(aBlock + entry);
    if (entry < bheHeaderSize || entry >= e || entry + length + 2 > e)
      fail(Format("Count: %d; SegmentOffset^: %d; SegmentLength^: %d; @FreeSpaceOffset: %d", {i, entry, length, e}));
    ranges.push_back({entry, entry + Extent(length)});
  }
  const uint32_t f = v.FreeOffset();
  if (f != 0) {
    const uint32_t length = Get16(aBlock + f);
    if (f % 4 != 0 || f < bheHeaderSize || f >= e || f + length + 2 > e)
      fail(Format("FreeSpaceOffset^: %d; SegmentLength^: %d; @FreeSpaceOffset: %d", {f, length, e}));
    ranges.push_back({f, e});
  }
  ZB_CHECK(live == v.LiveSegmentCount());
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.From < b.From; });
  uint32_t at = bheHeaderSize;
  uint32_t actual = 0;
  for (const TRange& r : ranges) {
    ZB_CHECK(r.From >= at);
    actual += r.From - at;
    at = r.To;
  }
  if (at > e) {
    ZB_CHECK(at - e <= 2);
  } else {
    actual += (e - at) & ~3u;
  }
  if (actual < v.RecoverableSpace())
    fail("ActualRecoverableSpace = " + std::to_string(actual) + "\r\nRecoverableSpace^ = " +
         std::to_string(v.RecoverableSpace()));
}
