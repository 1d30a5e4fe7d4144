#include "storage/zbsrRefIntEngineBase.h"

#include <string>

#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTypes.h"

std::unique_ptr<TzbBaseRefIntegrityEngine> TzbBaseRefIntegrityEngine::CreateFor(TzbBaseTableDescriptor* aTable,
                                                                                 TzbAbstractCursor* aCursor) {
  TzbRefIntegrityDescriptor* descriptor = aTable ? zbFindRefIntegrityDescriptor(aTable) : nullptr;
  if (!descriptor) return nullptr;
  return CreateFor(descriptor, aCursor);
}

std::unique_ptr<TzbBaseRefIntegrityEngine> TzbBaseRefIntegrityEngine::CreateFor(
    TzbRefIntegrityDescriptor* aDescriptor, TzbAbstractCursor* aCursor) {
  const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
  const TzbFamilyClass* cls = FindEngineClass(name);
  if (!cls)
    throw EzbBaseRefIntegrityEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                             {std::string("RefIntegrity"), name});
  return cls->Create(aDescriptor, aCursor);
}
