#pragma once
// The field types of table columns and the small enumerations and records
// that the dictionary, the engines, the SQL layer and the clients share.
// Ordinals pass between processes and into files: members must keep their
// order.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Sets of enumeration members, one bit per ordinal (bit n for ordinal n).

template <class E, class TBits>
class TzbEnumSet {
 public:
  constexpr TzbEnumSet() noexcept = default;
  constexpr TzbEnumSet(std::initializer_list<E> aMembers) noexcept {
    for (E member : aMembers) fBits |= Bit(member);
  }
  static constexpr TzbEnumSet FromBits(TBits aBits) noexcept {
    TzbEnumSet s;
    s.fBits = aBits;
    return s;
  }

  constexpr TBits Bits() const noexcept { return fBits; }
  constexpr bool Contains(E aMember) const noexcept { return (fBits & Bit(aMember)) != 0; }
  constexpr bool IsEmpty() const noexcept { return fBits == 0; }
  constexpr TzbEnumSet& Include(E aMember) noexcept {
    fBits |= Bit(aMember);
    return *this;
  }
  constexpr TzbEnumSet& Exclude(E aMember) noexcept {
    fBits &= static_cast<TBits>(~Bit(aMember));
    return *this;
  }

  friend constexpr TzbEnumSet operator|(TzbEnumSet a, TzbEnumSet b) noexcept {
    return FromBits(static_cast<TBits>(a.fBits | b.fBits));
  }
  friend constexpr TzbEnumSet operator&(TzbEnumSet a, TzbEnumSet b) noexcept {
    return FromBits(static_cast<TBits>(a.fBits & b.fBits));
  }
  friend constexpr TzbEnumSet operator-(TzbEnumSet a, TzbEnumSet b) noexcept {
    return FromBits(static_cast<TBits>(a.fBits & ~b.fBits));
  }
  friend constexpr bool operator==(TzbEnumSet, TzbEnumSet) noexcept = default;

 private:
  static constexpr TBits Bit(E aMember) noexcept {
    return static_cast<TBits>(TBits{1} << static_cast<unsigned>(aMember));
  }
  TBits fBits = 0;
};

// ---------------------------------------------------------------------------
// Field types

enum TzbFieldType : uint8_t {
  zbtBoolean,
  zbtChar,
  zbtWideChar,
  zbtByte,
  zbtWord16,
  zbtWord32,
  zbtInt8,
  zbtInt16,
  zbtInt32,
  zbtInt64,
  zbtAutoInc,
  zbtSingle,
  zbtDouble,
  zbtExtended,
  zbtCurrency,
  zbtDate,
  zbtTime,
  zbtDateTime,
  zbtInterval,
  zbtBlob,
  zbtBlobMemo,
  zbtBlobGraphic,
  zbtByteArray,
  zbtShortString,
  zbtNullString,
  zbtWideString,
  zbtRecRev,
  zbtGuid,
  zbtBCD,
  zbtBlobWideMemo,
  zbtFmtBCD,
};
inline constexpr int zbFieldTypeCount = 31;

using TzbFieldTypes = TzbEnumSet<TzbFieldType, uint32_t>;

// Data kept by the table's BLOB engine; the record holds an 8-byte handle.
inline constexpr TzbFieldTypes zbcBlobTypes{zbtBlob, zbtBlobMemo, zbtBlobGraphic,
                                            zbtBlobWideMemo};
// Types whose stored length follows from the units.
inline constexpr TzbFieldTypes zbcStringTypes{zbtByteArray, zbtShortString, zbtNullString,
                                              zbtWideString};

// The member names as the dictionary stream writes them ("zbtInt32").
extern const std::array<const char*, zbFieldTypeCount> zbFieldTypeMemberNames;
extern const std::array<const char*, zbFieldTypeCount> zbFieldTypeDisplayNames;

struct TzbFieldTypeSqlName {
  const char* Identifier;  // the member name, five of them spelled "zbtBLOB..." / "zbtGUID"
  const char* SqlName;     // empty for zbtInterval
  const char* AltSqlName;  // equal to SqlName for all but two types
};
extern const std::array<TzbFieldTypeSqlName, zbFieldTypeCount> zbFieldTypeSqlNames;

// Relation tables, indexed [row type][column type].
template <class T>
using TzbFieldTypeTable = std::array<std::array<T, zbFieldTypeCount>, zbFieldTypeCount>;
// Same stored type: symmetric.
extern const TzbFieldTypeTable<bool> zbFieldTypesEquivalent;
// A column-type value may meet the row type in an SQL expression: not symmetric.
extern const TzbFieldTypeTable<bool> zbFieldTypesCompatible;
// The result type when the column type meets the row type.
extern const TzbFieldTypeTable<TzbFieldType> zbFieldTypeCombined;

// Normalises a field's units, decimals and required flag by its type and
// gives its stored length in a record buffer. Units that are negative stay
// as given (the field check refuses them later) and count as 0 for the
// length. Raises 10000 for a value that is no field type and 10001 when the
// units make a length beyond the 32-bit range.
void zbSetupFieldType(TzbFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                      int32_t& aLength);

// The type whose SQL name or alternate SQL name is aName, ignoring case. When
// two types carry a name, the lower ordinal has it ("DECIMAL" is zbtBCD).
// Raises 8712 when no type carries aName (the empty name included).
TzbFieldType zbSqlTypeNameToFieldType(std::string_view aName);

// The type whose member name is aName, ignoring case; false when none is.
bool zbTryFieldTypeFromMemberName(std::string_view aName, TzbFieldType& aType) noexcept;

// Equal ignoring the case of A to Z: for identifiers and class names, whose
// characters are ASCII.
bool zbSameTextAscii(std::string_view a, std::string_view b) noexcept;

// The name of the engine class that serves a descriptor class: every
// "Descriptor" in it, ignoring case, becomes "Engine".
std::string zbEngineClassNameFor(std::string_view aDescriptorClassName);

// ---------------------------------------------------------------------------
// Other shared enumerations

enum TzbParamType : uint8_t { zbptUnknown, zbptInput, zbptOutput, zbptInputOutput, zbptResult };
// "", "IN", "OUT", "INOUT", "RESULT".
extern const std::array<const char*, 5> zbParamTypeNames;
// The direction named aName ignoring case; zbptUnknown for any other text.
TzbParamType zbParamTypeFromName(std::string_view aName);

enum TzbOpenMode : uint8_t { omReadOnly, omWriteOnly, omReadWrite };
enum TzbShareMode : uint8_t { smExclusive, smShared, smShareRead };
enum TzbLockType : uint8_t { zbltNoLock, zbltReadLock, zbltWriteLock };
enum TzbLockPresent : uint8_t { lpNotAtAll, lpYesByUs, lpYesByAnother };
enum TzbSearchKeyAction : uint8_t {
  skaEqualFirst,
  skaGreaterEqual,
  skaGreater,
  skaEqualLast,
  skaSmallerEqual,
  skaSmaller,
  skaAnyEqual,
  skaAnyGreaterEqual,
  skaAnyGreater,
  skaAnySmallerEqual,
  skaAnySmaller,
};
enum TzbBlobCopyMode : uint8_t { zbbcmNoCopy, zbbcmCopyFull, zbbcmCreateLink };
enum TzbStatementType : uint8_t { stQuery, stStoredProcedure };
enum TzbRecordCountOption : uint8_t {
  rcoTotalRecordCount,
  rcoTotalKeyCount,
  rcoRangedKeyCount,
  rcoServerFilteredKeyCount,
  rcoClientFilteredKeyCount,
};
enum TzbIndexPathPosition : uint8_t {
  ippUnknown,
  ippBof,
  ippOnCrackBefore,
  ippOnCrackAfter,
  ippOnKey,
  ippEof,
};
enum TzbClassListType : uint8_t {
  setAutoIncEngines,
  setBlobEngines,
  setIndicesEngines,
  setEncryptionEngines,
  setDefaultDescriptors,
  setValidationDescriptors,
  setRecordDescriptors,
  setRIActionDescriptors,
};
enum TzbLockResult : uint8_t {
  lrGrantedNew,
  lrGrantedExisting,
  lrConflictUnknown,
  lrConflictCursorWriteLock,
  lrConflictCursorReadLockSingle,
  lrConflictCursorReadLockMultiple,
  lrConflictCursorRecordLockSingle,
  lrConflictCursorRecordLockMultiple,
  lrConflictTransaction,
};
enum TzbLockRequestType : uint8_t { lrtRecordLock, lrtReadLock, lrtWriteLock };
enum TzbInsertOption : uint8_t { ioSetDefault, ioSetAutoInc, ioValidate };
using TzbInsertOptions = TzbEnumSet<TzbInsertOption, uint8_t>;
enum TzbRecordIteratorResult : uint8_t { rirContinue, rirStop };
enum TzbKeyIteratorResult : uint8_t { kirContinue, kirSkipKey, kirStop };
enum TzbRecordGetBatchExOption : uint8_t { gboBlobs, gboBookmarks, gboBackwards };
using TzbRecordGetBatchExOptions = TzbEnumSet<TzbRecordGetBatchExOption, uint8_t>;

// Lock vocabulary of lock-conflict messages: "unknown", "record lock",
// "read lock", "write lock", "transaction".
extern const std::array<const char*, 5> zbLockConflictNames;
// Per TzbLockResult, the index into zbLockConflictNames of the conflicting lock.
extern const std::array<uint8_t, 9> zbLockResultConflictIndex;
// Per TzbLockRequestType: "record lock", "read lock", "write lock".
extern const std::array<const char*, 3> zbLockRequestTypeNames;

// ---------------------------------------------------------------------------
// Small shared records

struct TzbSqlParamDesc {
  std::string piParamName;
  TzbParamType piParamType = zbptUnknown;
  TzbFieldType piDataType = zbtBoolean;
  std::vector<uint8_t> piData;  // the value in its stored form
};
using TzbSqlParamList = std::vector<TzbSqlParamDesc>;

struct TzbTaskStatus {
  uint32_t tsStartTime = 0;
  uint32_t tsSnapshotTime = 0;
  uint32_t tsTotalRecs = 0;
  uint32_t tsRecsRead = 0;
  uint32_t tsRecsWritten = 0;
  uint32_t tsErrorCode = 0;
  uint8_t tsPercentDone = 0;
  bool tsFinished = false;
  std::string tsErrorMessage;
};
