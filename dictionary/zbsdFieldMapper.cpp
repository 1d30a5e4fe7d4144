/*
 * Keeps a table of mapper classes indexed by source and target field type, fills it with the
 * built-in conversions during static initialisation, and picks from it the routine that converts
 * one field into another. Registration appends to a cell; selection walks the cell backwards until
 * a class binds a routine. Both reach the table through one range check, so a type outside it
 * raises instead of indexing past the arrays. Selection by name resolves the names in a mapper
 * descriptor to field descriptors and then continues as selection by field.
 */
#include "dictionary/zbsdFieldMapper.h"

#include <array>
#include <string>

#include "dictionary/zbsdByteArrayMapper.h"
#include "dictionary/zbsdCharMapper.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDateTimeMapper.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFloatMapper.h"
#include "dictionary/zbsdIntegerMapper.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdStringMapper.h"
#include "dictionary/zbsdStringToOtherMapper.h"
#include "foundation/zbllErrorCodes.h"

namespace {

using TCell = std::vector<const TzbBaseFieldMapperClass*>;
using TRegistry = std::array<std::array<TCell, zbFieldTypeCount>, zbFieldTypeCount>;

// Lives as long as the process; cell [source][target] in registration order.
TRegistry& zbFieldMapperRegistry() {
  // Built on the first call, so a registration made from another unit's static initialiser finds a
  // constructed table whichever unit starts first.
  static TRegistry sRegistry;
  return sRegistry;
}

// The check comes first because operator[] on std::array tests nothing. The reference stays good,
// since the arrays never move, but iterators into the cell may die when a class is appended.
TCell& Cell(TzbFieldType aSourceType, TzbFieldType aTargetType) {
  if (aSourceType >= zbFieldTypeCount || aTargetType >= zbFieldTypeCount)
    throw EzbBaseFieldMapperException(zbErr::InvalidParameter, "No field type: %d, %d",
                                      {static_cast<int>(aSourceType), static_cast<int>(aTargetType)});
  return zbFieldMapperRegistry()[aSourceType][aTargetType];
}

// The two recurring target sets.
constexpr TzbFieldType kSetA[] = {zbtBoolean,   zbtChar,        zbtWideChar,    zbtByte,       zbtWord16,
                                  zbtWord32,    zbtInt8,        zbtInt16,       zbtInt32,      zbtInt64,
                                  zbtAutoInc,   zbtSingle,      zbtDouble,      zbtExtended,   zbtCurrency,
                                  zbtByteArray, zbtShortString, zbtNullString,  zbtWideString, zbtRecRev,
                                  zbtBCD};

// Set A without the text types, with the date, time and GUID types.
constexpr TzbFieldType kSetB[] = {zbtBoolean,  zbtChar,     zbtWideChar,  zbtByte,     zbtWord16,   zbtWord32,
                                  zbtInt8,     zbtInt16,    zbtInt32,     zbtInt64,    zbtAutoInc,  zbtSingle,
                                  zbtDouble,   zbtExtended, zbtCurrency,  zbtByteArray, zbtRecRev,  zbtBCD,
                                  zbtDate,     zbtTime,     zbtDateTime,  zbtGuid};

template <class T>
void RegisterSetB(TzbFieldType aSourceType) {
  // Set B leaves out the three string types because the text-to-text pairs have classes of their
  // own; registering them here too would put a second class in those cells.
  for (TzbFieldType target : kSetB) zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), aSourceType, target);
}

template <class T>
void RegisterDateTargets(TzbFieldType aSourceType) {
  for (TzbFieldType target :
       {zbtDateTime, zbtDate, zbtTime, zbtByteArray, zbtNullString, zbtShortString, zbtWideString})
    zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), aSourceType, target);
}

template <class T>
void RegisterSetA(TzbFieldType aSourceType) {
  for (TzbFieldType target : kSetA) zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), aSourceType, target);
}

template <class T>
void Register(TzbFieldType aSourceType, TzbFieldType aTargetType) {
  zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), aSourceType, aTargetType);
}

// The unit's 466 registrations, in a fixed order; the server engine's BLOB
// mappers follow later.
struct TzbFieldMapperRegistrations {
  // Fills each cell at most once, so newest-first order only matters where another unit adds a
  // class. The count: 17 sources with the 21 targets of set A give 357, three with the 22 of set B
  // 66, three with the 7 date targets 21, and 22 single pairs make 466.
  TzbFieldMapperRegistrations() {
    RegisterSetA<TzbBooleanMapper>(zbtBoolean);
    RegisterSetA<TzbInt8Mapper>(zbtInt8);
    RegisterSetA<TzbInt16Mapper>(zbtInt16);
    RegisterSetA<TzbInt32Mapper>(zbtInt32);
    RegisterSetA<TzbInt64Mapper>(zbtInt64);
    RegisterSetA<TzbByte8Mapper>(zbtByte);
    RegisterSetA<TzbWord16Mapper>(zbtWord16);
    RegisterSetA<TzbWord32Mapper>(zbtWord32);
    RegisterSetA<TzbWord32Mapper>(zbtAutoInc);
    RegisterSetA<TzbWord32Mapper>(zbtRecRev);
    RegisterSetA<TzbSingleMapper>(zbtSingle);
    RegisterSetA<TzbDoubleMapper>(zbtDouble);
    // Set A has no date types, so this pair is added by itself; zbtDateTime to zbtDouble below is
    // its counterpart.
    Register<TzbDoubleMapper>(zbtDouble, zbtDateTime);
    RegisterSetA<TzbExtendedMapper>(zbtExtended);
    RegisterSetA<TzbCurrencyMapper>(zbtCurrency);
    RegisterSetA<TzbCurrencyMapper>(zbtBCD);
    // The one cell filled here for zbtFmtBCD: neither target set contains it, so no other source
    // type reaches it through these registrations.
    Register<TzbFmtBCDMapper>(zbtFmtBCD, zbtFmtBCD);
    RegisterDateTargets<TzbTimeMapper>(zbtTime);
    RegisterDateTargets<TzbDateMapper>(zbtDate);
    RegisterDateTargets<TzbDateTimeMapper>(zbtDateTime);
    Register<TzbDateTimeMapper>(zbtDateTime, zbtDouble);
    for (TzbFieldType target : {zbtGuid, zbtByteArray, zbtNullString, zbtShortString, zbtWideString})
      Register<TzbGuidMapper>(zbtGuid, target);
    // These nine lines cover every pairing of the three string types.
    Register<TzbShortStringToShortStringMapper>(zbtShortString, zbtShortString);
    Register<TzbShortStringToNullStringMapper>(zbtShortString, zbtNullString);
    Register<TzbNullStringToNullStringMapper>(zbtNullString, zbtNullString);
    Register<TzbNullStringToShortStringMapper>(zbtNullString, zbtShortString);
    Register<TzbWideStringToAnsiStringMapper>(zbtWideString, zbtNullString);
    Register<TzbWideStringToAnsiStringMapper>(zbtWideString, zbtShortString);
    Register<TzbAnsiStringToWideStringMapper>(zbtShortString, zbtWideString);
    Register<TzbAnsiStringToWideStringMapper>(zbtNullString, zbtWideString);
    Register<TzbWideStringToWideStringMapper>(zbtWideString, zbtWideString);
    RegisterSetA<TzbCharMapper>(zbtChar);
    RegisterSetA<TzbWideCharMapper>(zbtWideChar);
    RegisterSetB<TzbShortStringMapper>(zbtShortString);
    RegisterSetB<TzbNullStringMapper>(zbtNullString);
    RegisterSetB<TzbWideStringMapper>(zbtWideString);
    for (TzbFieldType target : {zbtByteArray, zbtGuid, zbtNullString, zbtShortString, zbtWideString})
      Register<TzbByteArrayMapper>(zbtByteArray, target);
  }
};
// The comma expression runs the registrations for their side effect when this unit is initialised,
// even if nobody else asks for them.
const bool sRegistered = (zbEnsureFieldMapperRegistrations(), true);

// A null cursor and a cursor without a table descriptor raise the same error; aSide only supplies
// the word for its message.
TzbFieldDescriptor* FieldByName(TzbAbstractCursor* aCursor, const std::string& aName, const char* aSide) {
  TzbBaseTableDescriptor* table = aCursor ? aCursor->TableDescriptor() : nullptr;
  if (!table)
    throw EzbBaseFieldMapperException(zbErr::InvalidParameter, "The %s cursor has no table descriptor", {aSide});
  const int32_t index = table->GetFieldFromName(aName);
  // A negative index means the name was not found, and must be caught before it is used to fetch a
  // descriptor.
  if (index < 0) throw EzbBaseFieldMapperException(zbErr::InvalidFieldName);
  return table->FieldsDescriptor()->FieldDescriptor(index);
}

}  // namespace

// The local static makes repeated calls harmless. Its constructor must not lead back here, so
// zbRegisterFieldMapper does not call this function: re-entering the initialisation of a local
// static is undefined.
void zbEnsureFieldMapperRegistrations() { static const TzbFieldMapperRegistrations sRegistrations; }

// False for dlaNull as well as dlaFail, so a false result does not tell those two apart.
bool TzbFieldMapperRequest::BestFit() const noexcept {
  return MapperDesc && MapperDesc->DataLossAction() == dlaBestFit;
}

// A derived class that declares no TryCreateMapper of its own inherits this one, and selection
// then passes it over.
std::unique_ptr<TzbBaseFieldMapper> TzbBaseFieldMapper::TryCreateMapper(const TzbFieldMapperRequest&,
                                                                        TzbMappingMethod& aMapper) {
  aMapper = {};
  return nullptr;
}

std::unique_ptr<TzbBaseFieldMapper> TzbBaseFieldMapper::CreateMapper(
    TzbFieldDescriptor* aSourceField, TzbAbstractCursor* aSourceCursor, TzbFieldDescriptor* aTargetField,
    TzbAbstractCursor* aTargetCursor, const TzbFieldMapperDescriptor* aMapperDesc, TzbMappingMethod& aMapper) {
  // Emptied before the checks, so a caller that catches the exception is not left with a routine
  // from an earlier selection.
  aMapper = {};
  if (!aSourceField || !aTargetField)
    throw EzbBaseFieldMapperException(zbErr::InvalidParameter, "A field mapper needs two fields");
  const TCell& cell = Cell(aSourceField->FieldType(), aTargetField->FieldType());
  // The request is a local that ends with this call; a mapper instance has to copy what its
  // routine needs instead of keeping a reference to it.
  const TzbFieldMapperRequest request{aSourceField, aSourceCursor, aTargetField, aTargetCursor, aMapperDesc};
  std::unique_ptr<TzbBaseFieldMapper> result;
  // With classes A and B registered in that order, B is asked first and A only if B binds nothing.
  // An empty cell skips the loop and yields null with aMapper empty.
  for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
    result = (*it)->TryCreateMapper(request, aMapper);
    // Tests the routine, not result: a class whose routine needs no instance returns null although
    // it serves the pair.
    if (aMapper.Assigned()) break;
  }
  return result;
}

std::unique_ptr<TzbBaseFieldMapper> TzbBaseFieldMapper::CreateMapper(TzbAbstractCursor* aSourceCursor,
                                                                     TzbAbstractCursor* aTargetCursor,
                                                                     const TzbFieldMapperDescriptor* aMapperDesc,
                                                                     TzbMappingMethod& aMapper) {
  aMapper = {};
  if (!aMapperDesc) throw EzbBaseFieldMapperException(zbErr::InvalidParameter, "No field mapper descriptor");
  // The source is resolved first, so when both names are unknown the error comes from the source
  // lookup.
  TzbFieldDescriptor* source = FieldByName(aSourceCursor, aMapperDesc->SourceName(), "source");
  TzbFieldDescriptor* target = FieldByName(aTargetCursor, aMapperDesc->TargetName(), "target");
  return CreateMapper(source, aSourceCursor, target, aTargetCursor, aMapperDesc, aMapper);
}

void zbRegisterFieldMapper(const TzbBaseFieldMapperClass* aMapperClass, TzbFieldType aSourceType,
                           TzbFieldType aTargetType) {
  // Rejected here because selection calls the function pointer without testing it.
  if (!aMapperClass || !aMapperClass->TryCreateMapper)
    throw EzbBaseFieldMapperException(zbErr::InvalidParameter, "No field mapper class");
  // Stores the pointer only, so the class descriptor must outlive the table; the static one from
  // zbFieldMapperClassOf does.
  Cell(aSourceType, aTargetType).push_back(aMapperClass);
}

// Hands out the live cell, not a copy, so later registrations show up in it. A valid pair without
// classes gives an empty vector.
const std::vector<const TzbBaseFieldMapperClass*>& zbFieldMapperRegistryCell(TzbFieldType aSourceType,
                                                                              TzbFieldType aTargetType) {
  return Cell(aSourceType, aTargetType);
}
