#pragma once
// The engine's pointer lists: a list of pointers with an optional parallel
// array of data pointers that the list may own, a sorted variant with binary
// search and suspendable sorting, wrappers that guard a list with a
// reader/writer portal or a padlock, and string lists that compare by UTF-16
// code unit instead of by locale.
//
// Every change of items, data or order increments Generation, so a caller can
// tell that a list changed under it. The lists are not thread-safe; shared
// ones are wrapped in TzbListPortal or TzbListPadlock.
//
// Owned data objects are TObject instances stored as `TObject*` converted to
// `void*`; the list frees them with delete.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"

class TzbInternalReadWritePortal;
class TzbPadlock;

// The runtime's list error: bad index, capacity or count.
ZB_DECLARE_EXCEPTION(EListError, Exception);

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseListException);
ZB_DECLARE_EXCEPTION(EzbWriteableListException, EzbBaseListException);
ZB_DECLARE_EXCEPTION(EzbSortedListException, EzbWriteableListException);

using PzbPointerArray = void**;

// Largest capacity and count a list accepts.
inline constexpr int32_t zbMaxListSize = 0x7FFFFFF;

// Intrusive doubly linked lists: the links live in the items, head and tail
// in the owner; the caller guards the list.
template <class T>
void zbListAppend(T*& aHead, T*& aTail, T* aItem, T* T::*aPrev, T* T::*aNext) noexcept {
  aItem->*aPrev = aTail;
  aItem->*aNext = nullptr;
  if (aTail) aTail->*aNext = aItem;
  else aHead = aItem;
  aTail = aItem;
}

template <class T>
void zbListRemove(T*& aHead, T*& aTail, T* aItem, T* T::*aPrev, T* T::*aNext) noexcept {
  if (aItem->*aPrev) (aItem->*aPrev)->*aNext = aItem->*aNext;
  else aHead = aItem->*aNext;
  if (aItem->*aNext) (aItem->*aNext)->*aPrev = aItem->*aPrev;
  else aTail = aItem->*aPrev;
  aItem->*aPrev = nullptr;
  aItem->*aNext = nullptr;
}

class TzbBaseList : public TzbObject {
 public:
  // Raises EListError with aMsg formatted with aData.
  [[noreturn]] static void Error(const std::string& aMsg, int64_t aData);

  virtual int32_t IndexOf(void* aItem) = 0;  // -1 when absent

  // Raises the index error outside 0..Count-1.
  void* blGet(int32_t aIndex) const;
  void* First() const noexcept { return blCount > 0 ? blList[0] : nullptr; }
  void* Last() const noexcept { return blCount > 0 ? blList[blCount - 1] : nullptr; }

  PzbPointerArray List() const noexcept { return blList; }
  PzbPointerArray Data() const noexcept { return blData; }  // nil without a data array
  int32_t Count() const noexcept { return blCount; }
  int32_t Capacity() const noexcept { return blCapacity; }
  uint32_t Generation() const noexcept { return blGeneration; }
  bool UseData() const noexcept { return blUseData; }
  bool FreeDataObjects() const noexcept { return blFreeDataObjects; }

 protected:
  TzbBaseList() noexcept = default;
  void CheckIndex(int32_t aIndex) const;

  PzbPointerArray blList = nullptr;
  bool blUseData = false;
  bool blFreeDataObjects = false;
  PzbPointerArray blData = nullptr;
  int32_t blCount = 0;
  int32_t blCapacity = 0;
  uint32_t blGeneration = 0;
};

class TzbWriteableList : public TzbBaseList {
 public:
  // aFreeDataObjects counts only with aUseData; a negative capacity is 0.
  explicit TzbWriteableList(int32_t aInitCapacity = 0, bool aUseData = false, bool aFreeDataObjects = false);
  // Frees owned data objects and both arrays.
  ~TzbWriteableList() override;

  virtual int32_t Add(void* aItem) = 0;
  virtual int32_t AddData(void* aItem, void* aData) = 0;

  // Between Count and zbMaxListSize, else the capacity error.
  void SetCapacity(int32_t aValue);
  // Frees owned data objects; the capacity goes back to the initial one.
  void Clear();
  void Delete(int32_t aIndex);
  // Removes the entry without freeing anything; its data pointer (nil
  // without data).
  void* Release(int32_t aIndex);
  void* Release(void* aItem);   // nil when absent
  int32_t Remove(void* aItem);  // the former index, -1 when absent
  // With data on both sides and aList not owning its data, the data comes
  // along; otherwise the items alone.
  void AddList(TzbBaseList* aList);

 protected:
  // Room for one more entry (growth: +4 up to 8, +16 up to 64, then +1/4).
  void Grow();
  // Opens slot aIndex (0..Count) and stores the entry there.
  void InsertAt(int32_t aIndex, void* aItem, void* aData);
  // Takes entry aIndex out; its data pointer.
  void* Extract(int32_t aIndex);
  void FreeData(void* aData);

  int32_t wlInitCapacity = 0;
};

using TzbListSortCompare = int32_t (*)(void* aItem1, void* aItem2);

// The unsorted list.
class TzbList : public TzbWriteableList {
 public:
  using TzbWriteableList::Release;
  using TzbWriteableList::TzbWriteableList;

  int32_t Add(void* aItem) override;
  int32_t AddData(void* aItem, void* aData) override;
  int32_t IndexOf(void* aItem) override;
  int32_t IndexOfData(void* aData) const noexcept;  // -1 without a data array

  // aIndex from 0 to Count.
  void Insert(int32_t aIndex, void* aItem);
  void InsertData(int32_t aIndex, void* aItem, void* aData);
  // The generation moves only when the stored item changes.
  void liPut(int32_t aIndex, void* aItem);
  // False for equal indexes or when nothing differed.
  bool Exchange(int32_t aIndex1, int32_t aIndex2);
  // New entries are nil; cut entries free their owned data objects.
  void SetCount(int32_t aValue);
  void Move(int32_t aCurIndex, int32_t aNewIndex);
  // Removes the nil items, keeping the order of the rest.
  void Pack();
  // Quicksort (not stable), data moved along.
  void Sort(TzbListSortCompare aCompare);
};

class TzbSortedList : public TzbWriteableList {
 public:
  using TzbWriteableList::Release;
  using TzbWriteableList::TzbWriteableList;

  // -1, 0 or 1; the default orders the pointers as unsigned numbers.
  virtual int8_t Compare(void* aItem1, void* aItem2);

  // An equal item already there is not added again: its index is returned.
  // While sorting is suspended entries are appended.
  int32_t Add(void* aItem) override;
  int32_t AddData(void* aItem, void* aData) override;
  // Raise EzbSortedListException while sorting is suspended.
  int32_t IndexOf(void* aItem) override;
  // Binary search; aIndex is the insertion position when not found.
  bool Find(void* aItem, int32_t& aIndex);

  void SuspendSorting() noexcept { ++slSuspendCount; }
  // The last resume sorts what was appended meanwhile.
  void ResumeSorting();
  bool SortingSuspended() const noexcept { return slSuspendCount > 0; }

 private:
  int32_t slSuspendCount = 0;
  bool slModified = false;
};

// Guarded access to an owned list. Between BeginRead or BeginWrite and the
// matching end the caller may use the list handed out, and not after.
class TzbListSyncAccess : public TzbObject {
 public:
  explicit TzbListSyncAccess(TzbWriteableList* aList) noexcept;
  ~TzbListSyncAccess() override;

  virtual TzbBaseList* BeginRead() { return BeginWrite(); }
  virtual void EndRead() { EndWrite(); }
  virtual TzbWriteableList* BeginWrite() = 0;
  virtual void EndWrite() = 0;

  int32_t Add(void* aItem);
  int32_t AddData(void* aItem, void* aData);
  void AddList(TzbBaseList* aList);
  // Holds aList's read access while adding under the own write access.
  void AddList(TzbListSyncAccess* aList);
  void Clear();
  void* Release(void* aItem);
  bool Remove(void* aItem);
  int32_t Count();

 protected:
  std::unique_ptr<TzbWriteableList> lsaList;
};

// Read access to a guarded list for one scope.
class TzbListReadHold {
 public:
  explicit TzbListReadHold(TzbListSyncAccess& aAccess) : fAccess(aAccess), fList(*aAccess.BeginRead()) {}
  ~TzbListReadHold() { fAccess.EndRead(); }
  TzbListReadHold(const TzbListReadHold&) = delete;
  TzbListReadHold& operator=(const TzbListReadHold&) = delete;
  TzbBaseList& List() const noexcept { return fList; }

 private:
  TzbListSyncAccess& fAccess;
  TzbBaseList& fList;
};

// Write access to a guarded list for one scope.
class TzbListWriteHold {
 public:
  explicit TzbListWriteHold(TzbListSyncAccess& aAccess) : fAccess(aAccess), fList(*aAccess.BeginWrite()) {}
  ~TzbListWriteHold() { fAccess.EndWrite(); }
  TzbListWriteHold(const TzbListWriteHold&) = delete;
  TzbListWriteHold& operator=(const TzbListWriteHold&) = delete;
  TzbWriteableList& List() const noexcept { return fList; }

 private:
  TzbListSyncAccess& fAccess;
  TzbWriteableList& fList;
};

// Readers run in parallel.
class TzbListPortal : public TzbListSyncAccess {
 public:
  explicit TzbListPortal(TzbWriteableList* aList);
  ~TzbListPortal() override;

  TzbBaseList* BeginRead() override;
  void EndRead() override;
  TzbWriteableList* BeginWrite() override;
  void EndWrite() override;

 private:
  std::unique_ptr<TzbInternalReadWritePortal> lptPortal;
};

// One thread at a time, re-entrant within it.
class TzbListPadlock : public TzbListSyncAccess {
 public:
  explicit TzbListPadlock(TzbWriteableList* aList);
  ~TzbListPadlock() override;

  TzbWriteableList* BeginWrite() override;
  void EndWrite() override;

 private:
  std::unique_ptr<TzbPadlock> lplPadlock;
};

// Strings compare by UTF-16 code unit (ordinal), folding only the ASCII
// letters a to z when the list is not case-sensitive. No locale rules, so
// order and look-up do not depend on the user's language settings.
class TzbFastStringList : public TStringList {
 public:
  TzbFastStringList() = default;
  // The sorted list with the given duplicates mode.
  explicit TzbFastStringList(TDuplicates aDuplicates);
  ~TzbFastStringList() override;

  using TStringList::Clear;
  // Frees every attached object first when asked.
  void Clear(bool aFreeObjects);

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const override;
};

// Case-sensitive from construction; always ordinal.
class TzbFastStringListCS : public TzbFastStringList {
 public:
  TzbFastStringListCS();
  explicit TzbFastStringListCS(TDuplicates aDuplicates);
  ~TzbFastStringListCS() override;

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const override;
};

// Always folds a to z.
class TzbFastStringListIC : public TzbFastStringList {
 public:
  using TzbFastStringList::TzbFastStringList;
  ~TzbFastStringListIC() override;

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const override;
};
