#pragma once
// Moving rows between table proxies, and remembering which combinations of
// source rows were produced.
//
// A record copier is set up once with pairs of source and target columns
// and then executed for every row: it copies the current record of the
// source tables into the current record buffer of the target table. Per
// pair it takes the cheapest correct way (convert through a field mapper,
// copy the bytes, copy a BLOB by value, link a BLOB, go through Variants);
// when the pairs map every source column in order onto an identical target
// column of one target table, the whole record buffer moves in one block.
//
// The record-ID hash is a set of record-ID combinations over several source
// tables (one 64-bit record reference per table), with which the row
// builder recognises a combination it has already produced.
//
// Both belong to one statement and are used by the thread that runs it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"

class TzbFieldsDescriptor;
class TzbSqlFieldProxy;
class TzbSqlTableProxy;

// A conversion the field mapper refused, with the mapper's code.
ZB_DECLARE_EXCEPTION(EzbSqlMapFieldCopierException, EzbBaseException);

// Copies the current value of its source field into its target field.
class TzbSqlAbstractFieldCopier : public TzbObject {
  ZB_CLASS(TzbSqlAbstractFieldCopier, TzbObject)

 public:
  TzbSqlAbstractFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField) noexcept
      : FSourceField(aSourceField), FTargetField(aTargetField) {}
  virtual void Execute() = 0;

  TzbSqlFieldProxy* SourceField() const noexcept { return FSourceField; }
  TzbSqlFieldProxy* TargetField() const noexcept { return FTargetField; }

 protected:
  TzbSqlFieldProxy* FSourceField;  // not owned
  TzbSqlFieldProxy* FTargetField;  // not owned
};

// The value converted to the target's type by a field mapper; a null source
// sets the target null, as does a mapping result of 1, any other non-zero
// result raises EzbSqlMapFieldCopierException with it. Creation raises
// EzbSqlMapFieldCopierException (10002) when no mapper serves the pair.
//
// Offsets, null-bit places and the conversion are resolved once, here: the
// target record buffer is the one the target proxy has at creation and
// must stay its buffer while the copier is used; the source row is read
// from the source proxy's current buffer on every call.
class TzbSqlMapFieldCopier : public TzbSqlAbstractFieldCopier {
  ZB_CLASS(TzbSqlMapFieldCopier, TzbSqlAbstractFieldCopier)

 public:
  TzbSqlMapFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField);
  ~TzbSqlMapFieldCopier() override;
  void Execute() override;

 protected:
  // Converts the source bytes at aSource into the target; true when the
  // target is to be null.
  bool MapValue(const uint8_t* aSource);

  TzbMappingMethod Mapper;
  int32_t FSIx;
  int32_t FTIx;
  TzbSqlTableProxy* FSourceTable;  // not owned
  uint8_t* FTRecBuf;               // the target record buffer; not owned
  uint8_t* FTNullArea;             // its null flags; not owned
  uint8_t* FTRecBufData;           // the target field in it; not owned
  int32_t FSBaseRecordLength;      // where the source's null flags begin
  TzbFieldsDescriptor* FSourceDesc;  // not owned
  TzbFieldsDescriptor* FTargetDesc;  // not owned
  int32_t FSOffset;
  int32_t FTLength;
  std::unique_ptr<TzbBaseFieldMapper> FBaseFieldMapper;
  std::unique_ptr<TzbFieldMapperDescriptor> FMapperDesc;
};

// The same for field numbers below 256, with the null flags tested and set
// inline.
class TzbSqlNarrowMapFieldCopier : public TzbSqlMapFieldCopier {
  ZB_CLASS(TzbSqlNarrowMapFieldCopier, TzbSqlMapFieldCopier)

 public:
  TzbSqlNarrowMapFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField);
  void Execute() override;
};

// The null flag and the stored bytes unchanged: both fields of one type,
// asserted at creation with the length the type's copy needs.
class TzbSqlBlitFieldCopier : public TzbSqlAbstractFieldCopier {
  ZB_CLASS(TzbSqlBlitFieldCopier, TzbSqlAbstractFieldCopier)

 public:
  TzbSqlBlitFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField);
  void Execute() override;

  // 0 to 3: one, two, four or eight bytes; 4: the ten-byte float; 5: a
  // block move of FMoveSize bytes.
  int32_t CopyType() const noexcept { return FCopyType; }

 protected:
  int32_t FSIx;
  int32_t FTIx;
  TzbSqlTableProxy* FSourceTable;  // not owned
  uint8_t* FTRecBuf;               // not owned
  uint8_t* FTNullArea;             // not owned
  uint8_t* FTRecBufData;           // not owned
  int32_t FSBaseRecordLength;
  TzbFieldsDescriptor* FSourceDesc;  // not owned
  TzbFieldsDescriptor* FTargetDesc;  // not owned
  void* (*FMove)(void*, const void*, size_t);
  int32_t FMoveSize;
  int32_t FSOffset;
  int32_t FCopyType;
};

// For field numbers below 256: inline null flags and always a byte copy of
// the field length.
class TzbSqlNarrowBlitFieldCopier : public TzbSqlBlitFieldCopier {
  ZB_CLASS(TzbSqlNarrowBlitFieldCopier, TzbSqlBlitFieldCopier)

 public:
  TzbSqlNarrowBlitFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField);
  void Execute() override;
};

// A BLOB as a new BLOB of the target table with the same content.
class TzbSqlBLOBFieldCopier : public TzbSqlAbstractFieldCopier {
  ZB_CLASS(TzbSqlBLOBFieldCopier, TzbSqlAbstractFieldCopier)

 public:
  using TzbSqlAbstractFieldCopier::TzbSqlAbstractFieldCopier;
  void Execute() override;
};

// A BLOB as a link to the source BLOB where the target is a result table of
// the same database; a link of a link names the original, so links never
// chain. Where no link can be made the BLOB is copied by value.
class TzbSqlBLOBFieldRefCopier : public TzbSqlAbstractFieldCopier {
  ZB_CLASS(TzbSqlBLOBFieldRefCopier, TzbSqlAbstractFieldCopier)

 public:
  TzbSqlBLOBFieldRefCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField, bool aIsView) noexcept
      : TzbSqlAbstractFieldCopier(aSourceField, aTargetField), IsView(aIsView) {}
  void Execute() override;

  bool IsView;
};

// The value through a Variant: read padded, written without truncation and
// with trailing blanks trimmed.
class TzbSqlCalcFieldCopier : public TzbSqlAbstractFieldCopier {
  ZB_CLASS(TzbSqlCalcFieldCopier, TzbSqlAbstractFieldCopier)

 public:
  using TzbSqlAbstractFieldCopier::TzbSqlAbstractFieldCopier;
  void Execute() override;
};

class TzbSqlRecordCopier : public TzbObject {
  ZB_CLASS(TzbSqlRecordCopier, TzbObject)

 public:
  // aCopyBlobs: BLOBs are copied as values, never linked.
  TzbSqlRecordCopier(bool aCopyBlobs, bool aIsView) noexcept : FCopyBlobs(aCopyBlobs), IsView(aIsView) {}
  ~TzbSqlRecordCopier() override = default;

  // Appends the copier of one pair. All pairs are added before the first
  // Execute. With aCanonicalText a target text padded on reading gets the
  // value with its trailing blanks trimmed, so that values read alike are
  // stored alike (grouping and DISTINCT order the stored bytes).
  void Add(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField, bool aCanonicalText = false);
  // Copies the current source records into the target's record buffer; the
  // first call decides whether whole buffers move.
  void Execute();

  // Whether Execute moves whole record buffers (decided by the first call).
  bool BlockCopy() const noexcept { return CanBlit; }
  bool ContainsBLOBFields() const noexcept { return FContainsBLOBFields; }
  bool CopyBlobs() const noexcept { return FCopyBlobs; }
  int32_t Count() const noexcept { return static_cast<int32_t>(FFieldCopierList.size()); }
  TzbSqlAbstractFieldCopier* Copier(int32_t aIndex) const { return FFieldCopierList.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<std::unique_ptr<TzbSqlAbstractFieldCopier>> FFieldCopierList;
  int32_t RecLen = 0;
  // The block move, set when whole buffers move; the buffers of two proxies
  // may be one.
  void* (*Mover)(void*, const void*, size_t) = nullptr;
  bool FCopyBlobs;
  bool IsView;
  bool FInitialized = false;
  bool CanBlit = false;
  int32_t LastIndex = 0;
  TzbSqlTableProxy* FirstSource = nullptr;  // not owned
  TzbSqlTableProxy* FirstTarget = nullptr;  // not owned
  bool FContainsBLOBFields = false;
  bool CantBlit = false;
};

// A set of record-ID combinations of the registered source tables.
class TzbNRecordHash {
 public:
  TzbNRecordHash();
  ~TzbNRecordHash();
  TzbNRecordHash(const TzbNRecordHash&) = delete;
  TzbNRecordHash& operator=(const TzbNRecordHash&) = delete;

  // Its current record ID becomes the next part of every key; all tables
  // are registered before the first key is added.
  void AddTable(TzbSqlTableProxy* aSourceTable);
  // Stores the current combination; one already stored is kept once.
  void Add();
  bool Exists();

  int32_t Count() const noexcept { return bhtCount; }
  int32_t BucketCount() const noexcept { return static_cast<int32_t>(bhtTable.size()); }

 private:
  struct TzbNRecordHashNode {
    std::unique_ptr<int64_t[]> hnKey;
    TzbNRecordHashNode* hnNext = nullptr;
    int32_t hnValue = 0;  // key length in bytes
  };

  void BuildKey(int64_t* aKey);
  uint32_t HashOf(const int64_t* aKey) const noexcept;
  bool SameKey(const int64_t* a, const int64_t* b) const noexcept;
  TzbNRecordHashNode* Find(const int64_t* aKey) const noexcept;
  void Grow();

  std::vector<TzbSqlTableProxy*> FSourceTables;  // not owned
  int32_t EntrySlots = 0;
  bool bhtAtMin = true;
  int32_t bhtCount = 0;
  int32_t bhtHashSizeIndex = 8;
  int32_t bhtMinSizeIndex = 8;
  std::vector<TzbNRecordHashNode*> bhtTable;  // chains owned
};
