#include "storage/zbsrAutoIncEngineBase.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

const TzbSubEngineKindRegistration sAutoIncKind(
    {TzbBaseAutoIncEngine::StaticClass(), skrAutoInc, &TzbBaseAutoIncEngine::CheckValidDictionary});

const TzbBaseAutoIncEngine::TzbKindClass* FindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseAutoIncEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseAutoIncEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"autoinc", aName});
  return cls;
}

}  // namespace

TzbBaseAutoIncEngine::TzbBaseAutoIncEngine(TzbBaseAutoIncDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                           TzbBaseTransaction* /*aTrans*/)
    : TzbBaseSubEngine(aDescriptor->ID(), VersionOf(aFiles)),
      baieDataFile(FileOf(aFiles, aDescriptor->FileNumber())) {
  if (!baieDataFile)
    throw EzbBaseAutoIncEngineException(zbErr::InvalidDescriptorNumber, "Invalid file number: %d",
                                        {aDescriptor->FileNumber()});
}

void TzbBaseAutoIncEngine::CheckValidDictionary(TzbBaseTableDescriptor& aTable) {
  CheckValidFromDescriptor(aTable.AutoIncDescriptor());
}

void TzbBaseAutoIncEngine::CheckValidFromDescriptor(TzbBaseAutoIncDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  FindOrRaise(aDescriptor->AutoIncEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseAutoIncEngine> TzbBaseAutoIncEngine::CreateEngine(TzbBaseAutoIncDescriptor* aDescriptor,
                                                                         const TzbBlockAccessList& aFiles,
                                                                         TzbBaseTransaction* aTrans) {
  if (!aDescriptor) return nullptr;
  return FindOrRaise(aDescriptor->AutoIncEngine())->Create(aDescriptor, aFiles, aTrans);
}

std::unique_ptr<TzbBaseAutoIncEngine> TzbBaseAutoIncEngine::CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                                         const TzbBlockAccessList& aFiles,
                                                                         TzbBaseTransaction* aTrans) {
  return CreateEngine(aDataDict.AutoIncDescriptor(), aFiles, aTrans);
}
