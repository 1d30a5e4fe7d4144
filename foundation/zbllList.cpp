#include "foundation/zbllList.h"

#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/zbllSync.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbFormat.h"

namespace {

constexpr const char* kIndexError = "List index out of bounds (%d)";
constexpr const char* kCapacityError = "List capacity out of bounds (%d)";
constexpr const char* kCountError = "List count out of bounds (%d)";

void MoveEntries(PzbPointerArray aArray, int32_t aFrom, int32_t aTo, int32_t aCount) noexcept {
  if (aCount > 0) std::memmove(aArray + aTo, aArray + aFrom, static_cast<size_t>(aCount) * sizeof(void*));
}

// Quicksort with the pivot followed through exchanges; the data array moves
// along. Recursing into the smaller part keeps the depth logarithmic. True
// when any exchange was made (one of an entry with itself included).
template <class TCompare>
bool QuickSort(PzbPointerArray aItems, PzbPointerArray aData, int32_t aLeft, int32_t aRight,
               TCompare& aCompare) {
  bool exchanged = false;
  while (aLeft < aRight) {
    int32_t i = aLeft;
    int32_t j = aRight;
    int32_t pivot = static_cast<int32_t>((static_cast<int64_t>(aLeft) + aRight) >> 1);
    do {
      // The bounds only matter for a comparison that is not a consistent order.
      while (i < aRight && aCompare(aItems[i], aItems[pivot]) < 0) ++i;
      while (j > aLeft && aCompare(aItems[j], aItems[pivot]) > 0) --j;
      if (i <= j) {
        std::swap(aItems[i], aItems[j]);
        if (aData) std::swap(aData[i], aData[j]);
        if (pivot == i)
          pivot = j;
        else if (pivot == j)
          pivot = i;
        exchanged = true;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - aLeft < aRight - i) {
      if (aLeft < j) exchanged |= QuickSort(aItems, aData, aLeft, j, aCompare);
      aLeft = i;
    } else {
      if (i < aRight) exchanged |= QuickSort(aItems, aData, i, aRight, aCompare);
      aRight = j;
    }
  }
  return exchanged;
}

// Runs an operation on the list under the write access, ending it also when
// the operation raises.
template <class TOperation>
auto UnderWrite(TzbListSyncAccess& aAccess, TOperation aOperation) {
  struct TEnd {
    TzbListSyncAccess& Access;
    ~TEnd() { Access.EndWrite(); }
  };
  TzbWriteableList* list = aAccess.BeginWrite();
  TEnd end{aAccess};
  return aOperation(*list);
}

}  // namespace

// --- TzbBaseList -------------------------------------------------------------

void TzbBaseList::Error(const std::string& aMsg, int64_t aData) { throw EListError(Format(aMsg, {aData})); }

void TzbBaseList::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= blCount) Error(kIndexError, aIndex);
}

void* TzbBaseList::blGet(int32_t aIndex) const {
  CheckIndex(aIndex);
  return blList[aIndex];
}

// --- TzbWriteableList --------------------------------------------------------

TzbWriteableList::TzbWriteableList(int32_t aInitCapacity, bool aUseData, bool aFreeDataObjects)
    : wlInitCapacity(aInitCapacity > 0 ? aInitCapacity : 0) {
  blUseData = aUseData;
  blFreeDataObjects = aUseData && aFreeDataObjects;
  if (wlInitCapacity > 0) SetCapacity(wlInitCapacity);
}

TzbWriteableList::~TzbWriteableList() {
  wlInitCapacity = 0;
  Clear();
}

void TzbWriteableList::SetCapacity(int32_t aValue) {
  if (aValue < blCount || aValue > zbMaxListSize) Error(kCapacityError, aValue);
  if (aValue == blCapacity) return;
  const int64_t bytes = int64_t{aValue} * static_cast<int64_t>(sizeof(void*));
  zbReallocMem(blList, bytes);
  if (blUseData) {
    try {
      zbReallocMem(blData, bytes);
    } catch (...) {
      // Both arrays hold at least the smaller of the two sizes.
      if (aValue < blCapacity) blCapacity = aValue;
      throw;
    }
  }
  blCapacity = aValue;
}

void TzbWriteableList::FreeData(void* aData) {
  if (blFreeDataObjects && aData) static_cast<TObject*>(aData)->Free();
}

void TzbWriteableList::Clear() {
  if (blCount > 0) {
    const int32_t count = std::exchange(blCount, 0);
    ++blGeneration;
    if (blFreeDataObjects)
      for (int32_t i = 0; i < count; ++i) FreeData(std::exchange(blData[i], nullptr));
  }
  SetCapacity(wlInitCapacity);
}

void TzbWriteableList::Grow() {
  const int32_t delta = blCapacity > 64 ? blCapacity / 4 : (blCapacity > 8 ? 16 : 4);
  SetCapacity(
      static_cast<int32_t>(std::min<int64_t>(int64_t{blCapacity} + delta, int64_t{zbMaxListSize} + 1)));
}

void TzbWriteableList::InsertAt(int32_t aIndex, void* aItem, void* aData) {
  if (blCount == blCapacity) Grow();
  MoveEntries(blList, aIndex, aIndex + 1, blCount - aIndex);
  blList[aIndex] = aItem;
  if (blUseData) {
    MoveEntries(blData, aIndex, aIndex + 1, blCount - aIndex);
    blData[aIndex] = aData;
  }
  ++blCount;
  ++blGeneration;
}

void* TzbWriteableList::Extract(int32_t aIndex) {
  void* data = blUseData ? blData[aIndex] : nullptr;
  --blCount;
  ++blGeneration;
  MoveEntries(blList, aIndex + 1, aIndex, blCount - aIndex);
  if (blUseData) MoveEntries(blData, aIndex + 1, aIndex, blCount - aIndex);
  return data;
}

void TzbWriteableList::Delete(int32_t aIndex) {
  CheckIndex(aIndex);
  FreeData(Extract(aIndex));
}

void* TzbWriteableList::Release(int32_t aIndex) {
  CheckIndex(aIndex);
  return Extract(aIndex);
}

void* TzbWriteableList::Release(void* aItem) {
  const int32_t index = IndexOf(aItem);
  return index < 0 ? nullptr : Release(index);
}

int32_t TzbWriteableList::Remove(void* aItem) {
  const int32_t index = IndexOf(aItem);
  if (index >= 0) Delete(index);
  return index;
}

void TzbWriteableList::AddList(TzbBaseList* aList) {
  const int32_t count = aList->Count();  // adding a list to itself adds each entry once
  const bool withData = blUseData && aList->UseData() && !aList->FreeDataObjects();
  for (int32_t i = 0; i < count; ++i) {
    if (withData)
      AddData(aList->List()[i], aList->Data()[i]);
    else
      Add(aList->List()[i]);
  }
}

// --- TzbList -----------------------------------------------------------------

int32_t TzbList::Add(void* aItem) {
  InsertAt(blCount, aItem, nullptr);
  return blCount - 1;
}

int32_t TzbList::AddData(void* aItem, void* aData) {
  InsertAt(blCount, aItem, aData);
  return blCount - 1;
}

int32_t TzbList::IndexOf(void* aItem) {
  for (int32_t i = 0; i < blCount; ++i)
    if (blList[i] == aItem) return i;
  return -1;
}

int32_t TzbList::IndexOfData(void* aData) const noexcept {
  if (!blUseData) return -1;
  for (int32_t i = 0; i < blCount; ++i)
    if (blData[i] == aData) return i;
  return -1;
}

void TzbList::Insert(int32_t aIndex, void* aItem) { InsertData(aIndex, aItem, nullptr); }

void TzbList::InsertData(int32_t aIndex, void* aItem, void* aData) {
  if (aIndex < 0 || aIndex > blCount) Error(kIndexError, aIndex);
  InsertAt(aIndex, aItem, aData);
}

void TzbList::liPut(int32_t aIndex, void* aItem) {
  CheckIndex(aIndex);
  if (blList[aIndex] == aItem) return;
  blList[aIndex] = aItem;
  ++blGeneration;
}

bool TzbList::Exchange(int32_t aIndex1, int32_t aIndex2) {
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  if (aIndex1 == aIndex2) return false;
  bool changed = false;
  if (blList[aIndex1] != blList[aIndex2]) {
    std::swap(blList[aIndex1], blList[aIndex2]);
    changed = true;
  }
  if (blUseData && blData[aIndex1] != blData[aIndex2]) {
    std::swap(blData[aIndex1], blData[aIndex2]);
    changed = true;
  }
  if (changed) ++blGeneration;
  return changed;
}

void TzbList::SetCount(int32_t aValue) {
  if (aValue == blCount) return;
  if (aValue < 0 || aValue > zbMaxListSize) Error(kCountError, aValue);
  if (aValue > blCount) {
    if (aValue > blCapacity) SetCapacity(aValue);
    std::memset(blList + blCount, 0, static_cast<size_t>(aValue - blCount) * sizeof(void*));
    if (blUseData) std::memset(blData + blCount, 0, static_cast<size_t>(aValue - blCount) * sizeof(void*));
  } else if (blFreeDataObjects) {
    for (int32_t i = blCount - 1; i >= aValue; --i) FreeData(std::exchange(blData[i], nullptr));
  }
  blCount = aValue;
  ++blGeneration;
}

void TzbList::Move(int32_t aCurIndex, int32_t aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  if (aNewIndex < 0 || aNewIndex >= blCount) Error(kIndexError, aNewIndex);
  CheckIndex(aCurIndex);
  void* item = blList[aCurIndex];
  void* data = Release(aCurIndex);
  InsertData(aNewIndex, item, data);
}

void TzbList::Pack() {
  // The owned data of every removed entry is freed, not only of those whose
  // slot a later entry takes: the others would be beyond Count and lost.
  std::vector<void*> removedData;
  int32_t kept = 0;
  for (int32_t i = 0; i < blCount; ++i) {
    if (blList[i]) {
      blList[kept] = blList[i];
      if (blUseData) blData[kept] = blData[i];
      ++kept;
    } else if (blFreeDataObjects && blData[i]) {
      removedData.push_back(blData[i]);
    }
  }
  if (kept == blCount) return;
  if (blUseData) std::memset(blData + kept, 0, static_cast<size_t>(blCount - kept) * sizeof(void*));
  blCount = kept;
  ++blGeneration;
  for (void* data : removedData) FreeData(data);
}

void TzbList::Sort(TzbListSortCompare aCompare) {
  if (blCount > 1 && QuickSort(blList, blUseData ? blData : nullptr, 0, blCount - 1, aCompare))
    ++blGeneration;
}

// --- TzbSortedList -----------------------------------------------------------

int8_t TzbSortedList::Compare(void* aItem1, void* aItem2) {
  const auto a = reinterpret_cast<uintptr_t>(aItem1);
  const auto b = reinterpret_cast<uintptr_t>(aItem2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool TzbSortedList::Find(void* aItem, int32_t& aIndex) {
  if (slSuspendCount > 0) throw EzbSortedListException("Find is not supported while sorting is suspended.");
  int32_t lo = 0;
  int32_t hi = blCount - 1;
  while (lo <= hi) {
    const int32_t mid = static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
    const int8_t c = Compare(blList[mid], aItem);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      aIndex = mid;
      return true;
    }
  }
  aIndex = lo;
  return false;
}

int32_t TzbSortedList::IndexOf(void* aItem) {
  int32_t index;
  return Find(aItem, index) ? index : -1;
}

int32_t TzbSortedList::Add(void* aItem) { return AddData(aItem, nullptr); }

int32_t TzbSortedList::AddData(void* aItem, void* aData) {
  int32_t index = blCount;
  if (slSuspendCount > 0)
    slModified = true;
  else if (Find(aItem, index))
    return index;
  InsertAt(index, aItem, aData);
  return index;
}

void TzbSortedList::ResumeSorting() {
  if (slSuspendCount <= 0) {
    assert(!"ResumeSorting without SuspendSorting");
    return;
  }
  if (--slSuspendCount > 0 || !slModified) return;
  slModified = false;
  auto compare = [this](void* a, void* b) { return Compare(a, b); };
  if (blCount > 1 && QuickSort(blList, blUseData ? blData : nullptr, 0, blCount - 1, compare)) ++blGeneration;
}

// --- TzbListSyncAccess -------------------------------------------------------

TzbListSyncAccess::TzbListSyncAccess(TzbWriteableList* aList) noexcept : lsaList(aList) {}

TzbListSyncAccess::~TzbListSyncAccess() = default;

int32_t TzbListSyncAccess::Add(void* aItem) {
  return UnderWrite(*this, [&](TzbWriteableList& aList) { return aList.Add(aItem); });
}

int32_t TzbListSyncAccess::AddData(void* aItem, void* aData) {
  return UnderWrite(*this, [&](TzbWriteableList& aList) { return aList.AddData(aItem, aData); });
}

void TzbListSyncAccess::AddList(TzbBaseList* aList) {
  UnderWrite(*this, [&](TzbWriteableList& aOwn) { aOwn.AddList(aList); });
}

void TzbListSyncAccess::AddList(TzbListSyncAccess* aList) {
  struct TEnd {
    TzbListSyncAccess* Access;
    ~TEnd() { Access->EndRead(); }
  };
  TzbBaseList* source = aList->BeginRead();
  TEnd end{aList};
  AddList(source);
}

void TzbListSyncAccess::Clear() {
  UnderWrite(*this, [](TzbWriteableList& aList) { aList.Clear(); });
}

void* TzbListSyncAccess::Release(void* aItem) {
  return UnderWrite(*this, [&](TzbWriteableList& aList) { return aList.Release(aItem); });
}

bool TzbListSyncAccess::Remove(void* aItem) {
  return UnderWrite(*this, [&](TzbWriteableList& aList) { return aList.Remove(aItem) >= 0; });
}

int32_t TzbListSyncAccess::Count() {
  TzbBaseList* list = BeginRead();
  const int32_t count = list->Count();
  EndRead();
  return count;
}

// --- TzbListPortal -----------------------------------------------------------

TzbListPortal::TzbListPortal(TzbWriteableList* aList)
    : TzbListSyncAccess(aList), lptPortal(zbNew<TzbInternalReadWritePortal>()) {}

TzbListPortal::~TzbListPortal() = default;

TzbBaseList* TzbListPortal::BeginRead() {
  lptPortal->BeginRead();
  return lsaList.get();
}

void TzbListPortal::EndRead() { lptPortal->EndRead(); }

TzbWriteableList* TzbListPortal::BeginWrite() {
  lptPortal->BeginWrite();
  return lsaList.get();
}

void TzbListPortal::EndWrite() { lptPortal->EndWrite(); }

// --- TzbListPadlock ----------------------------------------------------------

TzbListPadlock::TzbListPadlock(TzbWriteableList* aList)
    : TzbListSyncAccess(aList), lplPadlock(zbNew<TzbPadlock>(false)) {}

TzbListPadlock::~TzbListPadlock() = default;

TzbWriteableList* TzbListPadlock::BeginWrite() {
  lplPadlock->Lock();
  return lsaList.get();
}

void TzbListPadlock::EndWrite() { lplPadlock->Unlock(); }

// --- TzbFastStringList -------------------------------------------------------

namespace {

// Sort keys in UTF-16 code-unit order: supplementary characters (surrogate
// pairs, D800..DFFF) come before U+E000..U+FFFF. Bytes that are not
// well-formed UTF-8 get keys of their own above every character, so that
// different texts never compare equal.
constexpr uint32_t kSupplementaryBase = 0xD800;
constexpr uint32_t kHighBmpShift = 0x100000;
constexpr uint32_t kStrayByteBase = 0x110000;

inline uint32_t FoldAscii(uint32_t c, bool aFold) noexcept {
  return aFold && c >= 'a' && c <= 'z' ? c - 32 : c;
}

uint32_t NextKey(const std::string& s, size_t& i, bool aFold) noexcept {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return FoldAscii(b0, aFold);
  }
  auto continuation = [&](size_t k) { return k < s.size() && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80; };
  auto cont = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k]) & 0x3F); };
  uint32_t cp = 0;
  size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF && continuation(i + 1)) {
    cp = ((b0 & 0x1Fu) << 6) | cont(i + 1);
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
    cp = ((b0 & 0x0Fu) << 12) | (cont(i + 1) << 6) | cont(i + 2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
    cp = ((b0 & 0x07u) << 18) | (cont(i + 1) << 12) | (cont(i + 2) << 6) | cont(i + 3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) len = 4;
  }
  if (len == 0) {
    ++i;
    return kStrayByteBase + b0;
  }
  i += len;
  if (cp >= 0x10000) return kSupplementaryBase + (cp - 0x10000);
  if (cp >= 0xE000) return cp + kHighBmpShift;
  return cp;
}

int CompareKeys(const std::string& a, const std::string& b, bool aFold) noexcept {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t ka = NextKey(a, i, aFold);
    const uint32_t kb = NextKey(b, j, aFold);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

TzbFastStringList::TzbFastStringList(TDuplicates aDuplicates) {
  SetDuplicates(aDuplicates);
  SetSorted(true);
}

TzbFastStringList::~TzbFastStringList() = default;

void TzbFastStringList::Clear(bool aFreeObjects) {
  if (aFreeObjects)
    for (int i = 0; i < Count(); ++i) {
      TObject* object = Objects(i);
      SetObjects(i, nullptr);
      if (object) object->Free();
    }
  Clear();
}

int TzbFastStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareKeys(a, b, !CaseSensitive());
}

TzbFastStringListCS::TzbFastStringListCS() { SetCaseSensitive(true); }

TzbFastStringListCS::TzbFastStringListCS(TDuplicates aDuplicates) : TzbFastStringList(aDuplicates) {
  SetCaseSensitive(true);
}

TzbFastStringListCS::~TzbFastStringListCS() = default;

int TzbFastStringListCS::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareKeys(a, b, false);
}

TzbFastStringListIC::~TzbFastStringListIC() = default;

int TzbFastStringListIC::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareKeys(a, b, true);
}
