/*
 * Holds the process-wide maker that opens assembly storage, guarded by a mutex, and describes the
 * table that stores assemblies: variable-length records with a BLOB descriptor and four fields. A
 * maker has to be installed before opening gives anything but null.
 */
#include "sql/zbsqlAssemblyStorage.h"

#include <mutex>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

std::mutex gMakerLock;

// Made on first use: other units install theirs while the program starts.
TzbAssemblyStorageMaker& Maker() {
  static TzbAssemblyStorageMaker sMaker;
  return sMaker;
}

}  // namespace

TzbAssemblyStorageMaker zbSetAssemblyStorageMaker(TzbAssemblyStorageMaker aMaker) {
  std::lock_guard guard(gMakerLock);
  // After the swap aMaker holds the previous maker, which the caller gets back and can reinstall
  // later.
  std::swap(Maker(), aMaker);
  return aMaker;
}

std::unique_ptr<TzbAssemblyStorage> zbOpenAssemblyStorage() {
  TzbAssemblyStorageMaker maker;
  {
    std::lock_guard guard(gMakerLock);
    // Copied under the lock and called outside it, so a maker that is slow or installs another
    // maker does not block or deadlock on the mutex.
    maker = Maker();
  }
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
