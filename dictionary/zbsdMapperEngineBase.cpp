/*
 * Turns mapper descriptors into the engines that carry them out, by two separate lookups.
 * CreateFor derives an engine class name from the descriptor's class name and asks the family's
 * registry for it, raising an exception when nothing is found. The special mappers bypass names: a
 * process-wide table with one slot per field type holds the class, which registration fills and
 * CreateSpecialMapper reads. Registration must therefore come before the first lookup that relies
 * on it.
 */
#include "dictionary/zbsdMapperEngineBase.h"

#include <array>
#include <string>

#include "dictionary/zbsdMapperDescriptor.h"
#include "foundation/zbllErrorCodes.h"

namespace {

using TSpecialClass = TzbBaseFieldMapperEngine::TzbFamilyClass;

// The table is a function-local static, so it is built on first use and a registration made during
// static initialization of another source file already finds it. The empty braces start every slot
// as null, meaning no special mapper.
std::array<const TSpecialClass*, zbFieldTypeCount>& SpecialMappers() {
  static std::array<const TSpecialClass*, zbFieldTypeCount> sTable{};
  return sTable;
}

template <class E>
void CheckFieldType(TzbFieldType aFieldType) {
  // Runs before each table access because the array's operator[] does no range check;
  // zbFieldTypeCount itself is already one past the last slot.
  if (aFieldType >= zbFieldTypeCount)
    throw E(zbErr::InvalidParameter, "No field type: %d", {static_cast<int>(aFieldType)});
}

// The registered engine class for a descriptor; 15503 when there is none.
template <class Root, class E>
const typename Root::TzbFamilyClass* EngineClassFor(const TzbBaseRegisterableDescriptor* aDescriptor,
                                                    const char* aFamily) {
  // Must precede the ClassName call, which dereferences the pointer.
  if (!aDescriptor) throw E(zbErr::InvalidParameter, "No %s descriptor", {aFamily});
  const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
  const auto* cls = Root::FindEngineClass(name);
  if (!cls) throw E(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {aFamily, name});
  return cls;
}

}  // namespace

TzbBaseRecordMapperEngine::TzbBaseRecordMapperEngine(const TzbBaseRecordMapperDescriptor*, TzbAbstractCursor*,
                                                     TzbAbstractCursor*) noexcept {}

std::unique_ptr<TzbBaseRecordMapperEngine> TzbBaseRecordMapperEngine::CreateFor(
    const TzbBaseRecordMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
    TzbAbstractCursor* aTargetCursor) {
  return EngineClassFor<TzbBaseRecordMapperEngine, EzbBaseRecordMapperEngineException>(aDescriptor, "RecordMapper")
      ->Create(aDescriptor, aSourceCursor, aTargetCursor);
}

TzbBaseFieldMapperEngine::TzbBaseFieldMapperEngine(const TzbFieldMapperDescriptor*, TzbAbstractCursor*,
                                                   TzbAbstractCursor*) noexcept {}

std::unique_ptr<TzbBaseFieldMapperEngine> TzbBaseFieldMapperEngine::CreateFor(
    const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor, TzbAbstractCursor* aTargetCursor) {
  return EngineClassFor<TzbBaseFieldMapperEngine, EzbBaseFieldMapperEngineException>(aDescriptor, "FieldMapper")
      ->Create(aDescriptor, aSourceCursor, aTargetCursor);
}

bool TzbBaseFieldMapperEngine::HasSpecialMapper(TzbFieldType aFieldType) {
  CheckFieldType<EzbBaseFieldMapperEngineException>(aFieldType);
  return SpecialMappers()[aFieldType] != nullptr;
}

// An empty slot is an ordinary result here, unlike in CreateFor. The field type alone selects the
// class; the descriptor is just passed on.
std::unique_ptr<TzbBaseFieldMapperEngine> TzbBaseFieldMapperEngine::CreateSpecialMapper(
    TzbFieldType aFieldType, const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
    TzbAbstractCursor* aTargetCursor) {
  CheckFieldType<EzbBaseFieldMapperEngineException>(aFieldType);
  const TSpecialClass* cls = SpecialMappers()[aFieldType];
  return cls ? cls->Create(aDescriptor, aSourceCursor, aTargetCursor) : nullptr;
}

void TzbBaseFieldMapperEngine::RegisterSpecial(TzbFieldType aFieldType, const TzbFamilyClass* aClass) {
  CheckFieldType<EzbBaseFieldMapperEngineException>(aFieldType);
  // Bound by reference, so the assignment below changes the table itself.
  const TSpecialClass*& entry = SpecialMappers()[aFieldType];
  if (entry && entry != aClass)
    throw EzbBaseFieldMapperEngineException("A special Field Mapper has already been registered for this FieldType");
  entry = aClass;
}

void TzbBaseFieldMapperEngine::UnregisterSpecial(TzbFieldType aFieldType, const TzbFamilyClass* aClass) {
  CheckFieldType<EzbBaseFieldMapperEngineException>(aFieldType);
  const TSpecialClass*& entry = SpecialMappers()[aFieldType];
  // With another class in the slot, or none, nothing changes.
  if (entry == aClass) entry = nullptr;
}
