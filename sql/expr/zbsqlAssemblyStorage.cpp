#include "sql/expr/zbsqlAssemblyStorage.h"

#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "sql/expr/zbsqlMakerSlot.h"

namespace {

// Made on first use: other units install theirs while the program starts.
TzbMakerSlot<TzbAssemblyStorageMaker>& Maker() {
  static TzbMakerSlot<TzbAssemblyStorageMaker> sMaker;
  return sMaker;
}

}  // namespace

TzbAssemblyStorageMaker zbSetAssemblyStorageMaker(TzbAssemblyStorageMaker aMaker) {
  return Maker().Swap(std::move(aMaker));
}

std::unique_ptr<TzbAssemblyStorage> zbOpenAssemblyStorage() {
  const TzbAssemblyStorageMaker maker = Maker().Get();
  return maker ? maker() : nullptr;
}

void zbBuildAssembliesDictionary(TzbDataDictionary& aDict) {
  auto* record = static_cast<TzbHeapRecordDescriptor*>(
      aDict.AddRecordDescriptor(TzbBaseTableDescriptor::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  record->SetRecordEngine("Variable");
  aDict.AddBlobDescriptor();
  TzbFieldsDescriptor& fields = *aDict.FieldsDescriptor();
  fields.AddField("Assembly", "", zbtWideString, 100, 0, true);
  fields.AddField("SQLName", "", zbtWideString, 100, 0, true);
  fields.AddField("Load", "", zbtBoolean, 0, 0, true);
  fields.AddField("Functions", "", zbtBlobMemo, 0, 0, true);
}
