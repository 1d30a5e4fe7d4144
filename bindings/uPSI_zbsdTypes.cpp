/*
 * Describes engine types to scripts as one constexpr table, each row pairing a script name with
 * the text of its Pascal-style declaration. The rows build on one another: TzbFieldTypes is a set
 * of the TzbFieldType declared before it, and TzbSqlParamList is an array of the record
 * TzbSqlParamDesc, which itself uses TzbParamType and TzbFieldType, so a row belongs after the
 * ones it names. TzbBaseID and TzbDynByteArray are used but not declared in the table, so the
 * script compiler must know them from elsewhere. No row carries a function, and the table leaves
 * through the unit object at the end.
 */
#include "bindings/uPSI_zbsdTypes.h"

namespace {

// The values follow dictionary/zbsdTypes.h in its order: a field type or a
// lock kind passed between a script and the engine keeps its meaning.
constexpr TzbBindingRow kRows[] = {
    zbbType("TzbCursorID", "TzbBaseID"),
    zbbType("TzbDatabaseID", "TzbBaseID"),
    zbbType("TzbTransContextID", "TzbBaseID"),
    zbbType("TzbTaskID", "TzbBaseID"),
    zbbType("TzbFilterID", "TzbBaseID"),
    zbbType("TzbKeyFilterID", "TzbBaseID"),
    zbbType("TzbStatementID", "TzbBaseID"),
    zbbType("TzbTransID", "TzbBaseID"),
    zbbType("TzbGrowSize", "Integer"),
    zbbType("TzbRecordGetBatchExOption", "( gboBlobs, gboBookmarks, gboBackwards )"),
    zbbType("TzbRecordGetBatchExOptions", "set of TzbRecordGetBatchExOption"),
    zbbType("TzbFieldType",
            "( zbtBoolean, zbtChar, zbtWideChar, zbtByte, zbtWord16, zbtWord32, zbtInt8, zbtInt16, zbtInt32, "
            "zbtInt64, zbtAutoInc, zbtSingle, zbtDouble, zbtExtended, zbtCurrency, zbtDate, zbtTime, zbtDateTime, "
            "zbtInterval, zbtBlob, zbtBlobMemo, zbtBlobGraphic, zbtByteArray, zbtShortString, zbtNullString, "
            "zbtWideString, zbtRecRev, zbtGuid, zbtBCD, zbtBlobWideMemo, zbtFmtBCD )"),
    zbbType("TzbFieldTypes", "set of TzbFieldType"),
    // Plain numbers, not sets of field types.
    zbbConst("zbcStringTypes", "LongInt", 31),
    zbbConst("zbcVariableLengthTypes", "LongInt", 31),
    zbbType("TzbOpenMode", "( omReadOnly, omWriteOnly, omReadWrite )"),
    zbbType("TzbShareMode", "( smExclusive, smShared, smShareRead )"),
    zbbType("TzbLockType", "( zbltNoLock, zbltReadLock, zbltWriteLock )"),
    zbbType("TzbLockPresent", "( lpNotAtAll, lpYesByUs, lpYesByAnother )"),
    zbbType("TzbSearchKeyAction",
            "( skaEqualFirst, skaGreaterEqual, skaGreater, skaEqualLast, skaSmallerEqual, skaSmaller, skaAnyEqual, "
            "skaAnyGreaterEqual, skaAnyGreater, skaAnySmallerEqual, skaAnySmaller )"),
    zbbType("TzbBlobCopyMode", "( zbbcmNoCopy, zbbcmCopyFull, zbbcmCreateLink )"),
    zbbType("TzbParamType", "( zbptUnknown, zbptInput, zbptOutput, zbptInputOutput, zbptResult )"),
    zbbType("TzbSqlParamDesc",
            "record piParamName : string; piParamType : TzbParamType; piDataType : TzbFieldType; piData : "
            "TzbDynByteArray; end"),
    zbbType("TzbSqlParamList", "array of TzbSqlParamDesc"),
    zbbType("TzbStatementType", "( stQuery, stStoredProcedure )"),
    zbbType("TzbRecordCountOption",
            "( rcoTotalRecordCount, rcoTotalKeyCount, rcoRangedKeyCount, rcoServerFilteredKeyCount, "
            "rcoClientFilteredKeyCount )"),
    zbbType("TzbIndexPathPosition", "( ippUnknown, ippBof, ippOnCrackBefore, ippOnCrackAfter, ippOnKey, ippEof )"),
    zbbType("TzbClassListType",
            "( setAutoIncEngines, setBlobEngines, setIndicesEngines, setEncryptionEngines, setDefaultDescriptors, "
            "setValidationDescriptors, setRecordDescriptors, setRIActionDescriptors )"),
    zbbType("TzbLockResult",
            "( lrGrantedNew, lrGrantedExisting, lrConflictUnknown, lrConflictCursorWriteLock, "
            "lrConflictCursorReadLockSingle, lrConflictCursorReadLockMultiple, lrConflictCursorRecordLockSingle, "
            "lrConflictCursorRecordLockMultiple, lrConflictTransaction )"),
    zbbType("TzbLockRequestType", "( lrtRecordLock, lrtReadLock, lrtWriteLock )"),
    zbbType("TzbLockConflictType", "( lctUnknown, lctRecordLock, lctReadLock, lctWriteLock, lctTransaction )"),
};

}  // namespace

// The unit name and the row table travel together in this object. The included header declares it
// extern, and that matters: a const object at namespace scope would otherwise have internal
// linkage and could not be linked from other sources. An element's place in an enumeration text is
// its value: zbtBoolean is 0, zbtChar 1 and zbtFmtBCD, the last of 31, is 30, so an element put in
// the middle shifts those after it.
const TzbBindingUnit kuPSI_zbsdTypesUnit{"uPSI_zbsdTypes", kRows};
