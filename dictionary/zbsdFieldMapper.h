#pragma once
// Field mappers: conversions of one stored field value into the stored value
// of another field, of the same or another type, used wherever records of one
// layout are copied into another (restructure, SQL copies, referential
// sources).
//
// How to convert is decided once per pair of fields: CreateMapper asks the
// mapper classes registered for the pair of field types, newest first, and
// the first that serves the pair binds one routine (a TzbMappingMethod).
// Per record the caller makes one call with the addresses of the two values
// (record address plus the field's offset); the routine reads the source in
// its type's stored layout, writes the target in its own and never touches
// null flags. Results: 0 written; 1 store null (or the default) whatever the
// data-loss action; anything else an error code, 10002 for a value that does
// not fit. Null source values never reach a routine.
//
// The registry is filled while the process starts (this unit registers the
// 466 pairs of its classes, in a fixed order; the server engine adds its BLOB
// mappers later, and a later class in a cell is asked first) and only read
// afterwards, without a lock. Routines take no lock: an instance serves its
// one owner.

#include <cstdint>
#include <memory>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"

class TzbAbstractCursor;
class TzbFieldDescriptor;
class TzbFieldMapperDescriptor;

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseFieldMapperException);

inline constexpr uint32_t zbMapStoreNull = 1;

// What a conversion does with a value that does not fit its target. Any
// other value (from a stream with an unknown name) counts as dlaFail.
enum TzbDataLossAction : uint8_t { dlaFail, dlaNull, dlaBestFit };

// A bound routine: the code and the object it runs on, a mapper instance or,
// for routines that need no state, the mapper class (then Data is nil).
using TzbMappingRoutine = uint32_t (*)(const void* aData, const void* aSource, void* aTarget);
struct TzbMappingMethod {
  TzbMappingRoutine Code = nullptr;
  const void* Data = nullptr;

  bool Assigned() const noexcept { return Code != nullptr; }
  uint32_t operator()(const void* aSource, void* aTarget) const { return Code(Data, aSource, aTarget); }
};

class TzbBaseFieldMapper;

// Everything TryCreateMapper is asked with. The cursors and the descriptor
// may be nil; a nil descriptor means dlaFail.
struct TzbFieldMapperRequest {
  TzbFieldDescriptor* SourceField;
  TzbAbstractCursor* SourceCursor;
  TzbFieldDescriptor* TargetField;
  TzbAbstractCursor* TargetCursor;
  const TzbFieldMapperDescriptor* MapperDesc;

  // True only for a descriptor whose action is dlaBestFit.
  bool BestFit() const noexcept;
};

// A mapper class as the registry holds it: its name and its class-level
// TryCreateMapper. Such a function first empties aMapper; a class that
// serves the pair binds its routine and returns the instance it made (nil
// when the routine runs on the class); one that does not leaves aMapper
// empty and returns nil.
using TzbTryCreateMapper = std::unique_ptr<TzbBaseFieldMapper> (*)(const TzbFieldMapperRequest& aRequest,
                                                                   TzbMappingMethod& aMapper);
struct TzbBaseFieldMapperClass {
  const char* Name;
  TzbTryCreateMapper TryCreateMapper;
};

// The base of every mapper: serves nothing.
class TzbBaseFieldMapper : public TzbObject {
  ZB_CLASS(TzbBaseFieldMapper, TzbObject)

 public:
  TzbBaseFieldMapper() noexcept = default;

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  // Asks the classes of the cell [source type][target type], newest first,
  // until one binds a routine; returns that class's instance (nil when the
  // routine runs on the class or nobody answered; aMapper then stays
  // empty). The caller owns the instance and keeps it while it calls the
  // routine. Raises nothing of its own; a class's failure passes through.
  static std::unique_ptr<TzbBaseFieldMapper> CreateMapper(TzbFieldDescriptor* aSourceField,
                                                          TzbAbstractCursor* aSourceCursor,
                                                          TzbFieldDescriptor* aTargetField,
                                                          TzbAbstractCursor* aTargetCursor,
                                                          const TzbFieldMapperDescriptor* aMapperDesc,
                                                          TzbMappingMethod& aMapper);
  // By name: the fields named by aMapperDesc's source and target names in
  // the cursors' table descriptors (ignoring case). 10038 when either is not
  // there, 9986 for a missing descriptor, cursor or table descriptor.
  static std::unique_ptr<TzbBaseFieldMapper> CreateMapper(TzbAbstractCursor* aSourceCursor,
                                                          TzbAbstractCursor* aTargetCursor,
                                                          const TzbFieldMapperDescriptor* aMapperDesc,
                                                          TzbMappingMethod& aMapper);
};

// The descriptor of mapper class T, which declares ZB_CLASS and a static
// TryCreateMapper.
template <class T>
const TzbBaseFieldMapperClass* zbFieldMapperClassOf() {
  static const TzbBaseFieldMapperClass sClass{T::StaticClass()->ClassName(), &T::TryCreateMapper};
  return &sClass;
}

// Runs this unit's own registrations once. A unit that registers further
// classes calls it first, whatever the order in which units start, so that
// its classes come later in a shared cell and are asked first.
void zbEnsureFieldMapperRegistrations();
// Appends aMapperClass to the cell; no duplicate test, no removal. Only
// while the process starts.
void zbRegisterFieldMapper(const TzbBaseFieldMapperClass* aMapperClass, TzbFieldType aSourceType,
                           TzbFieldType aTargetType);
// The classes of a cell in registration order.
const std::vector<const TzbBaseFieldMapperClass*>& zbFieldMapperRegistryCell(TzbFieldType aSourceType,
                                                                              TzbFieldType aTargetType);
