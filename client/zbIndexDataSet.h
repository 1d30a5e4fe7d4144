#pragma once
// The dataset that reads a table through one of its indices: it picks the
// active index by name or by field list, builds search keys and range limits
// in key buffers through its own fields (the set-key state), finds records
// by key, restricts the visible records to a key range and follows a master
// dataset. Its index definitions mirror the table's dictionary, and Locate
// searches through an index whose leading fields are the located ones.
//
// Key buffer: a TzbKeyBuffer header, then the key data: for an index that
// takes keys directly (reference number, token) a zeroed area of the key's
// length, otherwise a record (all fields null, then the insert defaults).
// A token key is a 16-bit character count followed by the UTF-16 units.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/zbDataset.h"

class TzbMainIndicesDescriptor;

enum TzbKeyBufferKind : uint8_t {
  kbkSearch,
  kbkRangeStart,
  kbkRangeEnd,
  kbkAppliedRangeStart,
  kbkAppliedRangeEnd,
  kbkSaved,
};
inline constexpr int kzbKeyBufferKinds = 6;

struct TzbKeyBuffer {
  bool kbModified;
  bool kbExclusive;
  uint8_t kbPad[2];
  int32_t kbFieldCount;  // 0: all fields of the index
  int32_t kbPartialLen;  // 0: no partial last field
};
using PzbKeyBuffer = TzbKeyBuffer*;

enum TzbSetKeyOption : uint8_t { skoExclusive, skoPartialMatch };
using TzbSetKeyOptions = TzbEnumSet<TzbSetKeyOption, uint8_t>;

// The partial length that makes the last text key field compare as a prefix.
inline constexpr int32_t kzbPartialKeyLength = 0x7FFFFFFE;

// The UTF-16 units a token key of aKeySize bytes keeps of aText: half the
// key less one for the count, and one fewer when the last kept unit is a
// high surrogate, so that no pair is split.
int32_t zbTokenKeyLength(const std::u16string& aText, int32_t aKeySize) noexcept;

// An index definition with the filter of a filtered index.
class TzbIndexDef : public TIndexDef {
  ZB_CLASS(TzbIndexDef, TIndexDef)

 public:
  TzbFilterType FilterType = ftSimple;
  std::string FilterExpression;
  void AssignIndexDef(const TIndexDef& aSource) override;
};

class TzbIndexDefs : public TIndexDefs {
 public:
  TzbIndexDefs() : TIndexDefs([] { return new TzbIndexDef(); }) {}
};

// The name of the reference-number index every table has.
inline constexpr const char* SzbSequentialAccessIndex = "Sequential Access Index";

class TzbIndexDataSet : public TzbDataset {
  ZB_CLASS(TzbIndexDataSet, TzbDataset)

 public:
  using TzbKeyValues = std::vector<Variant>;

  explicit TzbIndexDataSet(TComponent* aOwner = nullptr);
  ~TzbIndexDataSet() override;

  // --- the active index ---
  std::string IndexName() const;
  void SetIndexName(const std::string& aValue) { SetIndex(aValue, false); }
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& aValue) { SetIndex(aValue, !aValue.empty()); }
  const std::string& ActiveIndexName() const noexcept { return idIndexName; }
  int32_t IndexFieldCount() const noexcept { return static_cast<int32_t>(idIndexFieldMap.size()); }
  TField* idGetIndexField(int32_t aInx);
  void idSetIndexField(int32_t aInx, TField* aValue);

  // --- index definitions ---
  TzbIndexDefs& IndexDefs() noexcept { return idIndexDefs; }
  void SetIndexDefs(const TIndexDefs& aValue);
  void UpdateIndexDefs() override;
  void GetIndexNames(std::vector<std::string>& aList);
  // Adds an index per definition to aIndicesDescriptor, skipping the
  // sequential index and definitions without fields (10038 for a field the
  // table lacks).
  static void AddIndexDefsToDictionary(const TIndexDefs& aIndexDefs, TzbFieldsDescriptor* aFields,
                                       TzbMainIndicesDescriptor* aIndicesDescriptor);
  bool GetIsIndexField(TField* aField) override;

  // --- keys ---
  void SetKey() { StartKeyEdit(kbkSearch, true); }
  void EditKey() { StartKeyEdit(kbkSearch, false); }
  bool GotoKey();
  void GotoNearest();
  void GotoNearestBackward();
  bool FindKey(const TzbKeyValues& aKeyValues, TzbSetKeyOptions aOptions = {});
  void FindNearest(const TzbKeyValues& aKeyValues, TzbSetKeyOptions aOptions = {});
  bool KeyExclusive() const;
  void SetKeyExclusive(bool aValue);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t aValue);
  int32_t KeyPartialLen() const;
  void SetKeyPartialLen(int32_t aValue);

  // --- ranges ---
  void SetRangeStart() { StartKeyEdit(kbkRangeStart, true); }
  void SetRangeEnd() { StartKeyEdit(kbkRangeEnd, true); }
  void EditRangeStart() { StartKeyEdit(kbkRangeStart, false); }
  void EditRangeEnd() { StartKeyEdit(kbkRangeEnd, false); }
  void ApplyRange();
  void CancelRange();
  void SetRange(const TzbKeyValues& aStartValues, const TzbKeyValues& aEndValues, TzbSetKeyOptions aOptions = {}) {
    SetRange(aStartValues, aEndValues, aOptions, aOptions);
  }
  void SetRange(const TzbKeyValues& aStartValues, const TzbKeyValues& aEndValues, TzbSetKeyOptions aStartOptions,
                TzbSetKeyOptions aEndOptions);
  void SetRangeSimple(const Variant& aValue, TzbSetKeyOptions aOptions = {});
  void SetRangeShared(const TzbKeyValues& aSharedValues, const TzbKeyValues& aStartValues,
                      const TzbKeyValues& aEndValues, TzbSetKeyOptions aStartOptions, TzbSetKeyOptions aEndOptions);
  // Whether a range is applied to the server cursor.
  bool RangeApplied() const noexcept;
  // The applied range limits as bytes, and putting such limits back as the
  // range (the same index, after a reopen).
  void SaveAppliedRange(std::vector<uint8_t>& aStart, std::vector<uint8_t>& aEnd) const;
  void RestoreRange(const std::vector<uint8_t>& aStart, const std::vector<uint8_t>& aEnd);

  // --- master and detail ---
  const std::string& MasterFields() const noexcept { return idMasterLink.FieldNames; }
  void SetMasterFields(const std::string& aValue);
  TDataSource* MasterSource() const noexcept { return idMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* aValue);
  TDataSource* GetDataSource() override { return idMasterLink.DataSource(); }

  // --- editing in the set-key state ---
  void Post() override;
  void Cancel() override;
  void SetFieldData(TField* aField, const void* aBuffer) override;

  // --- data-provider support ---
  std::string PSGetKeyFields();
  // A copy of the definition that gives the default order; nil when none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions aIndexTypes);
  void PSSetParams(const std::vector<TParam*>& aParams);

  // The cursor the last Locate searched with: its own, a duplicate on
  // another index, or the filter (nil cursor).
  enum class TzbLocatePath : uint8_t { None, OwnCursor, LookupCursor, Filter };
  TzbLocatePath LastLocatePath() const noexcept { return idLastLocatePath; }

 protected:
  virtual bool IsFieldDefsStored() { return false; }
  virtual bool IsIndexDefsStored() { return false; }
  virtual void SetKeyFields(TzbKeyBufferKind aKind, const TzbKeyValues& aValues1, const TzbKeyValues& aValues2,
                            TzbSetKeyOptions aOptions);
  virtual bool ResetCursorRange();
  virtual bool SetCursorRange();
  virtual void BeforeKeySearch() {}
  virtual void AfterKeySearch() {}

  void ChangeIndex(const std::string& aIndexName);
  // The name of the index for aValue: a field list (aFieldsFlag) or a name;
  // empty gives the default index. 9997 for an unknown name.
  std::string ResolveIndexName(const std::string& aValue, bool aFieldsFlag);

  void InitBookmarkSize() override;
  void AllocKeyBuffers() override;
  void FreeKeyBuffers() override;
  bool GetKeyRecBuf(uint8_t*& aBuffer) override;
  void AfterCursorOpened() override;
  void ResetLookupCursor() override;
  bool LocateRecord(const std::string& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions,
                    bool aPositionOnly) override;
  void DoOnNewRecord() override;
  void DataEvent(TDataEvent aEvent, intptr_t aInfo) override;
  void InternalClose() override;

  bool idDefaultIndex = true;
  std::string idIndexName;

 private:
  void SetIndex(const std::string& aValue, bool aFieldsFlag);
  TzbKeyBuffer* Buffer(TzbKeyBufferKind aKind) const noexcept { return idKeyBuffers[aKind]; }
  uint8_t* KeyData(TzbKeyBuffer* aBuffer) const noexcept { return reinterpret_cast<uint8_t*>(aBuffer + 1); }
  void InitKeyBuffer(TzbKeyBuffer* aBuffer);
  TzbKeyBuffer* EditedKeyBuffer() const;
  void StartKeyEdit(TzbKeyBufferKind aKind, bool aClear);
  void EndKeyEdit(bool aCommit);
  int32_t SearchFieldCount(const TzbKeyBuffer* aBuffer) const noexcept;
  void SetDirectKey(TzbKeyBuffer* aBuffer, const TzbKeyValues& aValues1, const TzbKeyValues& aValues2,
                    TzbSetKeyOptions aOptions);
  void SetLinkRange();
  void MasterChanged();
  void MasterDisabled();
  uint32_t IntegerPrefixSearch(TzbAbstractCursor* aCursor, const std::vector<TField*>& aFields,
                               const Variant& aKeyValues, bool aOwnCursor);
  bool FieldsOfDataSet(const std::string& aFields);

  TzbIndexDefs idIndexDefs;
  bool idFieldsIndex = false;
  std::string idIndexFieldNames;
  std::vector<int32_t> idIndexFieldMap;
  std::vector<bool> idIndexFieldMapNC;
  bool idIndexDirectKey = false;
  enum class TzbDirectKey : uint8_t { None, RefNr, Token } idDirectKey = TzbDirectKey::None;
  int32_t idIndexKeySize = 0;
  int32_t idKeyBufferSize = 0;
  std::array<TzbKeyBuffer*, kzbKeyBufferKinds> idKeyBuffers{};
  TzbKeyBuffer* idKeyBuffer = nullptr;
  std::string idLookupFieldNames;
  bool idLookupCaseIns = false;
  bool idLookupMade = false;  // a search for a fitting index ran
  TzbAbstractCursor* idLookupCursorID = nullptr;  // owned
  TMasterDataLink idMasterLink;
  TzbLocatePath idLastLocatePath = TzbLocatePath::None;
};
