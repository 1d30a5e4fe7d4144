#include "storage/zbsrRefIntEngineBase.h"

#include <string>

#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTypes.h"

namespace {

constexpr uint32_t kUnknownEngine = 15503;  // "Specified sub-engine is not supported"

}  // namespace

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
    throw EzbBaseRefIntegrityEngineException(kUnknownEngine, "Unknown %s engine: \"%s\"",
                                             {std::string("RefIntegrity"), name});
  return cls->Create(aDescriptor, aCursor);
}
