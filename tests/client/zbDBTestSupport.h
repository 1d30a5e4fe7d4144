/*
 * Backs a TDataSet with a sorted vector and adds a data link that logs its notifications. The base
 * class drives the overrides: InternalOpen sets up the fields, GetRecord moves fPos and copies a
 * row into a record buffer, and GetFieldData and SetFieldData work on such a buffer, not on Rows.
 * Edits made through the dataset reach Rows in InternalPost and InternalDelete. Seeks and inserts
 * use a binary search, so a test must fill Rows in ascending key order.
 */
#pragma once
// A dataset over an in-memory list of records (a key and a name, in key
// order) standing in for a server cursor, with a read that can be made to
// fail. Fields made by the program before Open (calculated and lookup ones
// among them) replace the default ID and Name fields.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/zbDB.h"

struct TFakeRow {
  int32_t Key = 0;
  std::string Name;
};

class TFakeDataSet : public TDataSet {
  ZB_CLASS(TFakeDataSet, TDataSet)

 public:
  // Record buffer: key (4), name (16, zero-terminated), bookmark flag (1),
  // then the calculated area.
  static constexpr int32_t kRecordSize = 21;

  explicit TFakeDataSet(TComponent* aOwner = nullptr) : TDataSet(aOwner) {}

  std::vector<TFakeRow> Rows;
  int FailReadAfter = -1;  // reads left before one raises; -1 never
  // Counts the GetRecord calls that got past the injected failure, including those that end in
  // grBOF, grEOF or grError.
  int Reads = 0;

  // Serves record buffers and bookmarks alike, as both begin with the key. The memcpy avoids any
  // demand on the alignment of the bytes.
  static int32_t KeyOf(const uint8_t* aBuffer) {
    int32_t k;
    std::memcpy(&k, aBuffer, 4);
    return k;
  }
  int32_t ActiveKey() const { return KeyOf(ActiveBuffer()); }

  bool GetFieldData(TField* aField, void* aBuffer) override {
    // While fields are calculated or a filter runs, the record being worked on is not the active
    // one, so the state picks the buffer.
    const uint8_t* b = State() == dsCalcFields ? CalcBuffer() : State() == dsFilter ? SpareBuffer() : ActiveBuffer();
    if (!b) return false;
    if (aField->Calculated()) {
      const TDataSetState s = State();
      // In other states, dsFilter among them, a calculated field reports no value.
      if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields) return false;
      return GetCalcSlot(b + kRecordSize, aField, aBuffer);
    }
    // A null aBuffer only asks whether there is a value, and a stored field always has one. For
    // the name the caller must provide 16 bytes: 15 characters and the terminator.
    if (aBuffer) {
      if (aField->FieldNo == 1) std::memcpy(aBuffer, b, 4);
      else std::memcpy(aBuffer, b + 4, 16);
    }
    return true;
  }
  void SetFieldData(TField* aField, const void* aBuffer) override {
    if (State() == dsCalcFields) {
      if (!aField->Calculated()) DatabaseErrorFmt(SFieldReadOnly, {aField->FieldName}, this);
      SetCalcSlot(CalcBuffer() + kRecordSize, aField, aBuffer);
      return;
    }
    if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
    // Validation comes before the buffer is touched, so a value it refuses by raising leaves the
    // record unchanged.
    aField->Validate(aBuffer);
    uint8_t* b = ActiveBuffer();
    if (aField->Calculated()) {
      SetCalcSlot(b + kRecordSize, aField, aBuffer);
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(aField));
      return;
    }
    if (!aBuffer) return;
    if (aField->FieldNo == 1) std::memcpy(b, aBuffer, 4);
    else std::memcpy(b + 4, aBuffer, 16);
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(aField));
  }

  int fPos = -1;  // -1 before the first row, Rows.size() after the last

 protected:
  // The trailing () zeroes the memory. The size includes the calculated area as CalcFieldsSize()
  // gives it at the time of allocation.
  uint8_t* AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(kRecordSize + CalcFieldsSize())](); }
  void FreeRecordBuffer(uint8_t*& aBuffer) override {
    delete[] aBuffer;
    aBuffer = nullptr;
  }
  int32_t GetRecordSize() override { return kRecordSize; }
  bool IsCursorOpen() override { return fOpen; }
  void InternalOpen() override {
    fOpen = true;
    SetBookmarkSize(4);
    // Definitions from an earlier Open would otherwise be added a second time.
    FieldDefs().Clear();
    FieldDefs().Add("ID", ftInteger, 0, true);
    FieldDefs().Add("Name", ftString, 15);
    if (FieldCount() == 0) CreateFields();
    try {
      BindFields(true);
    } catch (...) {
      // IsCursorOpen reports this flag, so a failed bind must reset it or the cursor would still
      // count as open.
      fOpen = false;
      throw;
    }
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    fOpen = false;
  }
  // Stands before the first row, not on it, so that the next gmNext read delivers row 0.
  // InternalLast mirrors this for gmPrior.
  void InternalFirst() override { fPos = -1; }
  void InternalLast() override { fPos = static_cast<int>(Rows.size()); }
  TGetResult GetRecord(uint8_t* aBuffer, TGetMode aMode, bool aDoCheck) override {
    // With FailReadAfter at 2, two reads pass and the third raises, leaving -1, so later reads
    // work again. The raise comes before the count and any move, so fPos stays put.
    if (FailReadAfter >= 0 && FailReadAfter-- == 0) throw EDatabaseError("Injected read failure", 9999);
    ++Reads;
    const int n = static_cast<int>(Rows.size());
    if (aMode == gmNext) {
      // With three rows, a read from row 2 sets fPos to 3 and returns grEOF; a gmPrior read then
      // gives row 2 again. An empty list ends at once.
      if (fPos >= n - 1) {
        fPos = n;
        return grEOF;
      }
      ++fPos;
    } else if (aMode == gmPrior) {
      if (fPos <= 0) {
        fPos = -1;
        return grBOF;
      }
      --fPos;
    } else if (fPos < 0 || fPos >= n) {
      if (aDoCheck) DatabaseError(SRecordNotFound, this);
      return grError;
    }
    const TFakeRow& row = Rows[static_cast<size_t>(fPos)];
    std::memcpy(aBuffer, &row.Key, 4);
    // The zeroed bytes supply the terminator InternalPost relies on: a name of 20 bytes is cut to
    // 15 and byte 16 stays zero.
    std::memset(aBuffer + 4, 0, 16);
    std::memcpy(aBuffer + 4, row.Name.data(), std::min<size_t>(row.Name.size(), 15));
    aBuffer[20] = bfCurrent;
    // Must follow the copying above, since calculations may read the stored fields from this
    // buffer.
    CalculateFields(aBuffer);
    return grOK;
  }
  void InternalInitRecord(uint8_t* aBuffer) override {
    std::memset(aBuffer, 0, static_cast<size_t>(kRecordSize + CalcFieldsSize()));
  }
  void ClearCalcFields(uint8_t* aBuffer) override {
    std::memset(aBuffer + kRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }

 public:
  // Lookup by ID only, which is all the tests ask of it.
  Variant Lookup(const std::string& aKeyFields, const Variant& aKeyValues, const std::string& aResultFields) override {
    if (zbCompareTextAscii(aKeyFields, "ID") != 0) return Variant::Null();
    const int32_t key = aKeyValues.AsInteger();
    // A result field other than ID yields the name. An unknown key gives Null, just as a key field
    // other than ID does.
    for (const TFakeRow& r : Rows)
      if (r.Key == key) return zbCompareTextAscii(aResultFields, "ID") == 0 ? Variant(r.Key) : Variant(r.Name);
    return Variant::Null();
  }

 protected:
  // A bookmark is the row's key, not its position, so it stays valid when other rows are inserted
  // or deleted.
  void InternalGotoBookmark(const uint8_t* aBookmark) override { SeekKey(KeyOf(aBookmark)); }
  void InternalSetToRecord(uint8_t* aBuffer) override { SeekKey(KeyOf(aBuffer)); }
  void GetBookmarkData(const uint8_t* aBuffer, uint8_t* aData) override { std::memcpy(aData, aBuffer, 4); }
  void SetBookmarkData(uint8_t* aBuffer, const uint8_t* aData) override { std::memcpy(aBuffer, aData, 4); }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* aBuffer) override { return static_cast<TBookmarkFlag>(aBuffer[20]); }
  void SetBookmarkFlag(uint8_t* aBuffer, TBookmarkFlag aValue) override { aBuffer[20] = aValue; }
  void InternalPost() override {
    TFakeRow row{KeyOf(ActiveBuffer()), std::string(reinterpret_cast<const char*>(ActiveBuffer() + 4))};
    auto at = std::lower_bound(Rows.begin(), Rows.end(), row.Key,
                               [](const TFakeRow& r, int32_t k) { return r.Key < k; });
    if (State() == dsEdit) {
      SeekKey(row.Key);
      if (at != Rows.end() && at->Key == row.Key) *at = row;
      return;
    }
    // A duplicate key is refused before Rows changes. Otherwise the row goes in at its sorted
    // place: 20 between 10 and 30 gets index 1, which becomes fPos.
    if (at != Rows.end() && at->Key == row.Key) throw EDatabaseError("Key violation", 9729);
    // The insertion may move the rows: measure from the new storage.
    const auto inserted = Rows.insert(at, row);
    fPos = static_cast<int>(inserted - Rows.begin());
  }
  void InternalDelete() override {
    if (fPos >= 0 && fPos < static_cast<int>(Rows.size())) Rows.erase(Rows.begin() + fPos);
    // After a delete fPos names the row that followed. Deleting the last of three moves it from 2
    // to 1, and deleting the sole row leaves -1.
    if (fPos >= static_cast<int>(Rows.size())) fPos = static_cast<int>(Rows.size()) - 1;
  }

 private:
  void SeekKey(int32_t aKey) {
    auto at = std::lower_bound(Rows.begin(), Rows.end(), aKey, [](const TFakeRow& r, int32_t k) { return r.Key < k; });
    // lower_bound returns the first key not below aKey, so equality needs its own test. A failed
    // seek raises before fPos is changed.
    if (at == Rows.end() || at->Key != aKey) DatabaseError(SRecordNotFound, this);
    fPos = static_cast<int>(at - Rows.begin());
  }
  bool fOpen = false;
};

// A link that asks for a window of aCount buffers and records what it saw.
class TCountingLink : public TDataLink {
 public:
  // Kept in order of arrival and never cleared here, so entries build up over a test's steps.
  std::vector<std::string> Events;

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int) override { Events.push_back("scrolled"); }
  // A null field stands for a change of the whole record.
  void RecordChanged(TField* aField) override { Events.push_back(aField ? "field " + aField->FieldName : "record"); }
};
