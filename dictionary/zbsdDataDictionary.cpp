#include "dictionary/zbsdDataDictionary.h"

#include <atomic>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"

namespace {

constexpr int32_t kTableSectionVersion = 1;
constexpr const char* kStreamMarker = "ZorbeDB";
constexpr const char* kCurrentSignature = "ZB!2";
constexpr const char* kLegacySignature = "ZB!1";

// -1 until first asked, then 0 or 1.
std::atomic<int> gDisable30900LocaleFixes{-1};

}  // namespace

bool zbDisable30900LocaleFixes() {
  int value = gDisable30900LocaleFixes.load();
  if (value < 0) {
    int expected = -1;
    value = zbFindSwitch("Disable30900LocaleFixes") ? 1 : 0;
    if (!gDisable30900LocaleFixes.compare_exchange_strong(expected, value)) value = expected;
  }
  return value != 0;
}

void zbSetDisable30900LocaleFixes(bool aValue) { gDisable30900LocaleFixes.store(aValue ? 1 : 0); }

// ---------------------------------------------------------------------------
// TzbBaseTableDescriptor

TzbBaseTableDescriptor::TzbBaseTableDescriptor(TPersistent* aParent)
    : TzbBaseTableDescriptor(aParent, false) {}

TzbBaseTableDescriptor::TzbBaseTableDescriptor(TPersistent* aParent, bool aDeferChildren)
    : TzbLocalizedDictionaryItem(aParent) {
  if (!aDeferChildren) CreateTableChildren();
}

void TzbBaseTableDescriptor::CreateTableChildren() {
  tdFieldsDescriptor = std::make_unique<TzbFieldsDescriptor>(this);
  tdCustomDescsDescriptor = std::make_unique<TzbCustomDescsDescriptor>(this);
  tdTablesDescriptor = std::make_unique<TzbTablesDescriptor>(this);
}

TzbBaseTableDescriptor::~TzbBaseTableDescriptor() { FreeTableChildren(); }

void TzbBaseTableDescriptor::FreeTableChildren() noexcept {
  // Without the read-only checks of the reset: destruction cannot be
  // refused. What listens to the fields goes before them.
  tdConstraints.reset();
  tdCustomDescsDescriptor.reset();
  tdIndicesDescriptor.reset();
  tdRecordDescriptor.reset();
  tdBlobDescriptor.reset();
  tdAutoIncDescriptor.reset();
  tdTablesDescriptor.reset();
  tdFieldsDescriptor.reset();
}

void TzbBaseTableDescriptor::Clear() {
  CheckReadOnly();
  InternalClear(false);
}

void TzbBaseTableDescriptor::InternalClear(bool) {
  // Whatever keeps a field number goes before the fields do.
  if (tdCustomDescsDescriptor) tdCustomDescsDescriptor->Clear();
  if (tdIndicesDescriptor) {
    tdIndicesDescriptor->Clear(true);
    tdIndicesDescriptor.reset();
  }
  if (tdFieldsDescriptor) tdFieldsDescriptor->Clear(false);
  tdRecordDescriptor.reset();
  tdBlobDescriptor.reset();
  RemoveLocaleDescriptor();
  tdAutoIncDescriptor.reset();
  if (tdTablesDescriptor) tdTablesDescriptor->Clear();
}

TzbBaseRecordDescriptor* TzbBaseTableDescriptor::AddRecordDescriptor(const TzbRecordClass* aRecordClass) {
  CheckReadOnly();
  tdRecordDescriptor.reset();
  if (!aRecordClass) aRecordClass = TzbRecordClass::For<TzbBaseRecordDescriptor>();
  tdRecordDescriptor = aRecordClass->Create(this, "Record");
  return tdRecordDescriptor.get();
}

TzbBaseBlobDescriptor* TzbBaseTableDescriptor::AddBlobDescriptor(const TzbBlobClass* aBlobClass) {
  CheckReadOnly();
  tdBlobDescriptor.reset();
  if (!aBlobClass) aBlobClass = TzbBlobClass::For<TzbHeapBlobDescriptor>();
  tdBlobDescriptor = aBlobClass->Create(this, "Blob");
  return tdBlobDescriptor.get();
}

TzbMainIndicesDescriptor* TzbBaseTableDescriptor::AddIndicesDescriptor(
    const TzbIndicesClass* aIndicesClass) {
  CheckReadOnly();
  RemoveIndicesDescriptor();
  if (!aIndicesClass) aIndicesClass = TzbIndicesClass::For<TzbMainIndicesDescriptor>();
  tdIndicesDescriptor = aIndicesClass->Create(this, "Indices");
  return tdIndicesDescriptor.get();
}

TzbBaseAutoIncDescriptor* TzbBaseTableDescriptor::AddAutoIncDescriptor(
    const TzbAutoIncClass* aAutoIncClass) {
  CheckReadOnly();
  tdAutoIncDescriptor.reset();
  if (!aAutoIncClass) aAutoIncClass = TzbAutoIncClass::For<TzbBaseAutoIncDescriptor>();
  tdAutoIncDescriptor = aAutoIncClass->Create(this, "AutoInc");
  return tdAutoIncDescriptor.get();
}

void TzbBaseTableDescriptor::RemoveRecordDescriptor() {
  CheckReadOnly();
  tdRecordDescriptor.reset();
}

void TzbBaseTableDescriptor::RemoveBlobDescriptor() {
  CheckReadOnly();
  tdBlobDescriptor.reset();
}

void TzbBaseTableDescriptor::RemoveIndicesDescriptor() {
  CheckReadOnly();
  if (!tdIndicesDescriptor) return;
  tdIndicesDescriptor->Clear(true);
  tdIndicesDescriptor.reset();
}

void TzbBaseTableDescriptor::RemoveAutoIncDescriptor() {
  CheckReadOnly();
  tdAutoIncDescriptor.reset();
}

TzbMainIndicesDescriptor* TzbBaseTableDescriptor::EnsureIndicesDescriptor() {
  return tdIndicesDescriptor ? tdIndicesDescriptor.get() : AddIndicesDescriptor(nullptr);
}

int32_t TzbBaseTableDescriptor::GetFieldFromName(const std::string& aFieldName) {
  return tdFieldsDescriptor ? tdFieldsDescriptor->GetFieldFromName(aFieldName) : -1;
}

int32_t TzbBaseTableDescriptor::GetIndexFromName(const std::string& aIndexName) {
  return tdIndicesDescriptor ? tdIndicesDescriptor->GetIndexFromName(aIndexName) : -1;
}

TzbBaseTableDescriptor* TzbBaseTableDescriptor::GetChild(const std::string& aChildName) {
  TzbBaseTableDescriptor* table = this;
  std::string rest = aChildName;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string head = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (head == ".") continue;
    if (head == "..") {
      TPersistent* parent;
      if (!table->FindParentOfType(TzbBaseTableDescriptor::StaticClass(), parent))
        table->RaiseError(zbErr::TableDoesNotExist, "Table not found: \"%s\"", {aChildName});
      table = static_cast<TzbBaseTableDescriptor*>(parent);
      continue;
    }
    table = table->tdTablesDescriptor->GetTableDescriptorFromName(head);
  }
  return table;
}

void TzbBaseTableDescriptor::ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName) {
  if (GetConstraintByName(aName))
    RaiseError(zbErr::NameNotUnique, "Constraint name already in use: \"%s\"", {aName});
  if (!tdConstraints) tdConstraints = std::make_unique<TzbFastStringList>(dupError);
  tdConstraints->AddObject(aName, aItem);
}

void TzbBaseTableDescriptor::ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName) {
  if (!tdConstraints) return;
  int index;
  if (tdConstraints->Find(aName, index) && tdConstraints->Objects(index) == aItem)
    tdConstraints->Delete(index);
  if (tdConstraints->Count() == 0) tdConstraints.reset();
}

TzbDictionaryItem* TzbBaseTableDescriptor::GetConstraintByName(const std::string& aName) const {
  int index;
  if (!tdConstraints || !tdConstraints->Find(aName, index)) return nullptr;
  return static_cast<TzbDictionaryItem*>(tdConstraints->Objects(index));
}

void TzbBaseTableDescriptor::GetConstraints(TStringList& aStrings) const {
  aStrings.BeginUpdate();
  try {
    aStrings.Clear();
    if (tdConstraints)
      for (int i = 0; i < tdConstraints->Count(); ++i)
        aStrings.AddObject(tdConstraints->Strings(i), tdConstraints->Objects(i));
  } catch (...) {
    aStrings.EndUpdate();
    throw;
  }
  aStrings.EndUpdate();
}

bool TzbBaseTableDescriptor::IsIndexDescValid(TzbIndexDescriptor* aIndexDesc) {
  if (!aIndexDesc->ConstraintName().empty() && GetConstraintByName(aIndexDesc->ConstraintName()))
    return false;
  return aIndexDesc->IsValidForTable(this);
}

int32_t TzbBaseTableDescriptor::KeyLen(int32_t aInx) {
  if (!tdIndicesDescriptor || aInx < 0 || aInx >= tdIndicesDescriptor->IndexCount())
    RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
  return static_cast<int32_t>(tdIndicesDescriptor->IndexDescriptor(aInx)->KeyDescriptor()->KeyLen());
}

int32_t TzbBaseTableDescriptor::BookmarkSize(int32_t aInx) {
  if (!tdIndicesDescriptor) return 24;
  return 24 + KeyLen(aInx);
}

void TzbBaseTableDescriptor::AssignOnlyFields(TzbBaseTableDescriptor* aSource) {
  CheckReadOnly();
  InternalClear(false);
  if (TzbLocaleDescriptor* locale = aSource->LocaleDescriptor())
    AddLocaleDescriptor(TzbLocaleDescriptor::FindDescriptorClass(locale->ClassName()))->Assign(locale);
  TzbFieldsDescriptor* sourceFields = aSource->tdFieldsDescriptor.get();
  for (int32_t i = 0; i < sourceFields->FieldCount(); ++i) {
    TzbFieldDescriptor* source = sourceFields->FieldDescriptor(i);
    TzbFieldDescriptor* field = tdFieldsDescriptor->AddField(
        source->Name(), source->Desc(), source->FieldType(), source->Units(), source->DecPl(), false,
        TzbFieldDescriptor::FindDescriptorClass(source->ClassName()));
    if (TzbLocaleDescriptor* locale = source->LocaleDescriptor())
      field->AddLocaleDescriptor(TzbLocaleDescriptor::FindDescriptorClass(locale->ClassName()))
          ->Assign(locale);
  }
  TzbTablesDescriptor* sourceTables = aSource->tdTablesDescriptor.get();
  for (int32_t i = 0; i < sourceTables->TableCount(); ++i) {
    TzbNestedTableDescriptor* source = sourceTables->TableDescriptor(i);
    tdTablesDescriptor
        ->AddTable(source->Name(), TzbNestedTableDescriptor::FindDescriptorClass(source->ClassName()))
        ->AssignOnlyFields(source);
  }
  auto* record = static_cast<TzbHeapRecordDescriptor*>(
      AddRecordDescriptor(TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  record->SetRecordEngine("Variable");
  record->AddRecordCompressionDescriptor(nullptr)->SetRecordCompressionEngine("Smart");
}

bool TzbBaseTableDescriptor::FindRelatedDescriptorOfType(const TMetaClass* aType,
                                                         TzbDictionaryItem*& aDescriptor,
                                                         TzbDictionaryItem* aFrom) {
  const std::pair<const TMetaClass*, TzbDictionaryItem*> held[] = {
      {TzbTablesDescriptor::StaticClass(), tdTablesDescriptor.get()},
      {TzbCustomDescsDescriptor::StaticClass(), tdCustomDescsDescriptor.get()},
      {TzbFieldsDescriptor::StaticClass(), tdFieldsDescriptor.get()},
      {TzbMainIndicesDescriptor::StaticClass(), tdIndicesDescriptor.get()},
      {TzbBaseBlobDescriptor::StaticClass(), tdBlobDescriptor.get()},
      {TzbBaseRecordDescriptor::StaticClass(), tdRecordDescriptor.get()},
      {TzbBaseAutoIncDescriptor::StaticClass(), tdAutoIncDescriptor.get()},
  };
  for (const auto& [cls, descriptor] : held)
    if (aType->InheritsFrom(cls)) {
      aDescriptor = descriptor;
      return true;
    }
  return TzbLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

namespace {

// Writes "<aIdent>", whether aItem is there and, when it is, its class name
// and section.
void WriteOptionalSection(TzbWriter& aWriter, int32_t aClientVersion, const char* aIdent,
                          TzbDictionaryItem* aItem) {
  aWriter.WriteIdent(aIdent);
  aWriter.WriteBoolean(aItem != nullptr);
  if (!aItem) return;
  aWriter.WriteString(aItem->ClassName());
  aItem->SaveToWriter(aWriter, aClientVersion);
}

}  // namespace

void TzbBaseTableDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  aWriter.WriteInteger(kTableSectionVersion);
  aWriter.WriteIdent("LocaleDescriptor");
  SaveLocaleToWriter(aWriter, aClientVersion);
  WriteOptionalSection(aWriter, aClientVersion, "RecordDescriptor", tdRecordDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "BlobDescriptor", tdBlobDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "FieldsDescriptor", tdFieldsDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "IndicesDescriptor", tdIndicesDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "AutoIncDescriptor", tdAutoIncDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "CustomDescsDescriptor", tdCustomDescsDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "TablesDescriptor", tdTablesDescriptor.get());
}

void TzbBaseTableDescriptor::LoadFromReader(TzbReader& aReader) {
  const auto expect = [&](const char* aIdent) {
    if (aReader.ReadIdent() != aIdent) RaiseError(zbErr::IncompatibleStream);
  };
  // A section that must be there and is read into the descriptor this
  // table already holds, which must be of the stored class.
  const auto expectOwn = [&](TzbDictionaryItem* aOwn, const TzbRegisteredClass* aClass) {
    if (aClass->MetaClass() != aOwn->ClassType()) RaiseError(zbErr::IncompatibleStream);
  };

  TzbLocalizedDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kTableSectionVersion) RaiseError(zbErr::IncompatibleStream);

  RemoveLocaleDescriptor();
  expect("LocaleDescriptor");
  LoadLocaleFromReader(aReader);

  RemoveRecordDescriptor();
  expect("RecordDescriptor");
  if (aReader.ReadBoolean())
    AddRecordDescriptor(ReadDescriptorClass<TzbBaseRecordDescriptor>(aReader, "RecordDescriptor"))
        ->LoadFromReader(aReader);

  RemoveBlobDescriptor();
  expect("BlobDescriptor");
  if (aReader.ReadBoolean())
    AddBlobDescriptor(ReadDescriptorClass<TzbBaseBlobDescriptor>(aReader, "BlobDescriptor"))
        ->LoadFromReader(aReader);

  expect("FieldsDescriptor");
  if (!aReader.ReadBoolean()) RaiseError(zbErr::IncompatibleStream);
  expectOwn(tdFieldsDescriptor.get(),
            ReadDescriptorClass<TzbFieldsDescriptor>(aReader, "FieldsDescriptor"));
  tdFieldsDescriptor->LoadFromReader(aReader);

  RemoveIndicesDescriptor();
  expect("IndicesDescriptor");
  if (aReader.ReadBoolean())
    AddIndicesDescriptor(ReadDescriptorClass<TzbMainIndicesDescriptor>(aReader, "IndicesDescriptor"))
        ->LoadFromReader(aReader);

  RemoveAutoIncDescriptor();
  expect("AutoIncDescriptor");
  if (aReader.ReadBoolean())
    AddAutoIncDescriptor(ReadDescriptorClass<TzbBaseAutoIncDescriptor>(aReader, "AutoIncDescriptor"))
        ->LoadFromReader(aReader);

  expect("CustomDescsDescriptor");
  if (!aReader.ReadBoolean()) RaiseError(zbErr::IncompatibleStream);
  expectOwn(tdCustomDescsDescriptor.get(),
            ReadDescriptorClass<TzbCustomDescsDescriptor>(aReader, "CustomDescsDescriptor"));
  tdCustomDescsDescriptor->LoadFromReader(aReader);

  expect("TablesDescriptor");
  if (!aReader.ReadBoolean()) RaiseError(zbErr::IncompatibleStream);
  expectOwn(tdTablesDescriptor.get(),
            ReadDescriptorClass<TzbTablesDescriptor>(aReader, "TablesDescriptor"));
  tdTablesDescriptor->LoadFromReader(aReader);
}

void TzbBaseTableDescriptor::CheckValid(bool aForBuild) {
  TzbLocalizedDictionaryItem::CheckValid(aForBuild);
  if (!tdFieldsDescriptor)
    RaiseError(zbErr::InvalidRecordStructure, "FieldsDescriptor requires a minimum of one field");
  if (!tdRecordDescriptor) RaiseError(zbErr::InvalidDescriptor, "A record descriptor is required");
  tdFieldsDescriptor->CheckValid(aForBuild);
  tdRecordDescriptor->CheckValid(aForBuild);
  if (tdBlobDescriptor) tdBlobDescriptor->CheckValid(aForBuild);
  if (tdIndicesDescriptor) tdIndicesDescriptor->CheckValid(aForBuild);
  if (tdAutoIncDescriptor) tdAutoIncDescriptor->CheckValid(aForBuild);
  tdCustomDescsDescriptor->CheckValid(aForBuild);
  tdTablesDescriptor->CheckValid(aForBuild);
}

bool TzbBaseTableDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbLocalizedDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseTableDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseTableDescriptor*>(aItem);
  return zbEqualOrBothNil(LocaleDescriptor(), other->LocaleDescriptor()) &&
         zbEqualOrBothNil(tdFieldsDescriptor.get(), other->tdFieldsDescriptor.get()) &&
         zbEqualOrBothNil(tdRecordDescriptor.get(), other->tdRecordDescriptor.get()) &&
         zbEqualOrBothNil(tdBlobDescriptor.get(), other->tdBlobDescriptor.get()) &&
         zbEqualOrBothNil(tdAutoIncDescriptor.get(), other->tdAutoIncDescriptor.get()) &&
         zbEqualOrBothNil(tdIndicesDescriptor.get(), other->tdIndicesDescriptor.get()) &&
         zbEqualOrBothNil(tdCustomDescsDescriptor.get(), other->tdCustomDescsDescriptor.get()) &&
         zbEqualOrBothNil(tdTablesDescriptor.get(), other->tdTablesDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzbDataDictionary

TzbDataDictionary::TzbDataDictionary() : TzbBaseTableDescriptor(nullptr, true) {
  // Created here, not in the table's constructor, so that they take their
  // IDs from this dictionary.
  CreateTableChildren();
  ddFilesDescriptor = std::make_unique<TzbFilesDescriptor>(this);
  InternalClear(false);
}

TzbDataDictionary::TzbDataDictionary(TzbForReading) : TzbBaseTableDescriptor(nullptr, true) {
  CreateTableChildren();
  ddFilesDescriptor = std::make_unique<TzbFilesDescriptor>(this);
  InternalClear(true);
  // The IDs go on from where the default items leave them: a stream
  // without a current ID (the legacy layout) numbers its items as it would
  // in a default dictionary.
  static const int32_t sDefaultCurrentID = TzbDataDictionary().CurrentID();
  ddCurrentID = sDefaultCurrentID;
}

TzbDataDictionary::~TzbDataDictionary() {
  ddReadOnly = false;
  // Everything that keeps a file number goes before the files.
  FreeTableChildren();
  ddStreamDescriptor.reset();
  ddFilesDescriptor.reset();
}

int32_t TzbDataDictionary::NextID() noexcept {
  // Wraps instead of overflowing: a stream may have set any value.
  ddCurrentID = static_cast<int32_t>(static_cast<uint32_t>(ddCurrentID) + 1u);
  return ddCurrentID;
}

void TzbDataDictionary::CheckReadOnly() {
  if (ddReadOnly) RaiseError(zbErr::DictionaryReadOnly);
}

void TzbDataDictionary::MakeReadOnly() {
  ddReadOnly = true;
  ActivateCachedValues();
}

TzbBaseStreamDescriptor* TzbDataDictionary::AddStreamDescriptor(const TzbStreamClass* aStreamClass) {
  CheckReadOnly();
  ddStreamDescriptor.reset();
  if (!aStreamClass) aStreamClass = TzbStreamClass::For<TzbBaseStreamDescriptor>();
  ddStreamDescriptor = aStreamClass->Create(this, "Stream");
  return ddStreamDescriptor.get();
}

void TzbDataDictionary::RemoveStreamDescriptor() {
  CheckReadOnly();
  ddStreamDescriptor.reset();
}

int32_t TzbDataDictionary::GetFileFromExt(const std::string& aFileExt) const {
  return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

uint32_t TzbDataDictionary::UsableBlockSize(TzbBlockSize aBlockSize) { return 4096u << aBlockSize; }

void TzbDataDictionary::InternalClear(bool aLeaveEmpty) {
  ddUseByteOrderForWideString = !zbDisable30900LocaleFixes();
  ddReadOnly = false;
  ddBaseName.clear();
  TzbBaseTableDescriptor::InternalClear(aLeaveEmpty);
  DeactivateCachedValues();
  if (ddFilesDescriptor) ddFilesDescriptor->Clear(false);
  ddVersion = 3;
  ddStreamDescriptor.reset();
  HeaderSignature = kCurrentSignature;
  EncryptionEngine.clear();
  if (aLeaveEmpty) return;
  AddStreamDescriptor(nullptr);
  AddRecordDescriptor(nullptr);
  ddFilesDescriptor->AddFile("", zbbs4k, "")->SetDesc("Data/DataDict File");
  EnsureIndicesDescriptor()->AddIndex("Sequential Access Index", 0, idNone, "Sequential Access Index",
                                      TzbMainIndicesDescriptor::TzbKeyClass::For<TzbRefKeyDescriptor>());
}

void TzbDataDictionary::Assign(TPersistent* aSource) {
  CheckReadOnly();
  if (!aSource || !aSource->InheritsFrom(TzbDataDictionary::StaticClass())) {
    TzbBaseTableDescriptor::Assign(aSource);
    return;
  }
  auto* source = static_cast<TzbDataDictionary*>(aSource);
  if (source == this) return;
  TzbBytesStream stream;
  source->WriteToStream(stream, zbVersionNumber);
  stream.SetPosition(0);
  ReadFromStream(stream, source->ddBaseName);
}

void TzbDataDictionary::AssignUnchecked(TzbDataDictionary* aSource) {
  CheckReadOnly();
  if (aSource == this) return;
  if (aSource->ddOffered && !aSource->ddReadOnly && !aSource->CacheActive() && !CacheActive()) {
    // Both roots, neither frozen: the items change hands with their IDs, and
    // the constraint registries with them.
    aSource->ddOffered = false;
    SwapLocalizedItemWith(*aSource);
    std::swap(tdFieldsDescriptor, aSource->tdFieldsDescriptor);
    std::swap(tdBlobDescriptor, aSource->tdBlobDescriptor);
    std::swap(tdRecordDescriptor, aSource->tdRecordDescriptor);
    std::swap(tdIndicesDescriptor, aSource->tdIndicesDescriptor);
    std::swap(tdAutoIncDescriptor, aSource->tdAutoIncDescriptor);
    std::swap(tdCustomDescsDescriptor, aSource->tdCustomDescsDescriptor);
    std::swap(tdTablesDescriptor, aSource->tdTablesDescriptor);
    std::swap(tdConstraints, aSource->tdConstraints);
    std::swap(ddVersion, aSource->ddVersion);
    std::swap(ddCurrentID, aSource->ddCurrentID);
    std::swap(ddBaseName, aSource->ddBaseName);
    std::swap(ddUseByteOrderForWideString, aSource->ddUseByteOrderForWideString);
    std::swap(ddFilesDescriptor, aSource->ddFilesDescriptor);
    std::swap(ddStreamDescriptor, aSource->ddStreamDescriptor);
    std::swap(HeaderSignature, aSource->HeaderSignature);
    std::swap(EncryptionEngine, aSource->EncryptionEngine);
    return;
  }
  TzbBytesStream stream;
  aSource->WriteToStream(stream, zbVersionNumber);
  stream.SetPosition(0);
  InternalClear(true);
  try {
    ddBaseName = aSource->ddBaseName;
    TzbReader reader(stream);
    ReadFromReader(reader);
  } catch (...) {
    InternalClear(false);
    throw;
  }
}

void TzbDataDictionary::AssignOnlyFields(TzbBaseTableDescriptor* aSource) {
  TzbBaseTableDescriptor::AssignOnlyFields(aSource);
  RemoveIndicesDescriptor();
}

bool TzbDataDictionary::ItemRequiresPack() {
  return ddVersion < 2 || TzbBaseTableDescriptor::ItemRequiresPack();
}

bool TzbDataDictionary::FindRelatedDescriptorOfType(const TMetaClass* aType,
                                                    TzbDictionaryItem*& aDescriptor,
                                                    TzbDictionaryItem* aFrom) {
  if (aType->InheritsFrom(TzbFilesDescriptor::StaticClass())) {
    aDescriptor = ddFilesDescriptor.get();
    return true;
  }
  if (aType->InheritsFrom(TzbBaseStreamDescriptor::StaticClass())) {
    aDescriptor = ddStreamDescriptor.get();
    return true;
  }
  return TzbBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzbDataDictionary::CheckValid(bool aForBuild) {
  if (aForBuild) {
    if (ddVersion == 1) {
      CheckReadOnly();
      ddVersion = 2;
      FieldsDescriptor()->UpdateLogRecLenAlign();
    }
    if (ddVersion == 2) {
      CheckReadOnly();
      ddVersion = 3;
    }
    if (zbDisable30900LocaleFixes()) {
      if (ddVersion == 4) {
        CheckReadOnly();
        ddVersion = 3;
      }
      ddUseByteOrderForWideString = false;
    } else {
      if (ddVersion == 3) {
        CheckReadOnly();
        ddVersion = 4;
      }
      ddUseByteOrderForWideString = true;
    }
    if (HeaderSignature == kLegacySignature) {
      CheckReadOnly();
      HeaderSignature = kCurrentSignature;
    }
  }
  if (!ddStreamDescriptor) RaiseError(zbErr::InvalidDescriptor, "A stream descriptor is required");
  ddStreamDescriptor->CheckValid(aForBuild);
  ddFilesDescriptor->CheckValid(aForBuild);
  TzbBaseTableDescriptor::CheckValid(aForBuild);
}

bool TzbDataDictionary::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseTableDescriptor::IsEqual(aItem) || !aItem->InheritsFrom(TzbDataDictionary::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbDataDictionary*>(aItem);
  return zbCompareTextLocale(EncryptionEngine, other->EncryptionEngine) == 0 &&
         zbEqualOrBothNil(ddStreamDescriptor.get(), other->ddStreamDescriptor.get()) &&
         zbEqualOrBothNil(ddFilesDescriptor.get(), other->ddFilesDescriptor.get());
}

// ---------------------------------------------------------------------------
// The dictionary stream

void TzbDataDictionary::WriteToStream(TStream& aStream, int32_t aClientVersion, bool aForClient) {
  TzbWriter writer(aStream);
  writer.SetOmitSecrets(aForClient);
  WriteToWriter(writer, aClientVersion);
}

void TzbDataDictionary::WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  int32_t version = ddVersion;
  if (aClientVersion < zbVersionThresholds::DataDictionary && version >= 2) version = 2;
  if (aClientVersion < zbVersionThresholds::Locale && version >= 3) version = 3;
  // What the peer's form cannot say is refused before anything is written.
  FieldsDescriptor()->CheckWritableFor(aClientVersion);
  if (version < 3) FieldsDescriptor()->CheckLegacyWritable();
  if (version < 3) {
    WriteLegacy(aWriter, aClientVersion, version);
    return;
  }
  aWriter.WriteIdent(kStreamMarker);
  aWriter.WriteInteger(version);
  aWriter.Write(HeaderSignature.data(), 4);
  aWriter.WriteString(EncryptionEngine);
  if (version == 4) aWriter.WriteBoolean(ddUseByteOrderForWideString);
  WriteOptionalSection(aWriter, aClientVersion, "StreamDescriptor", ddStreamDescriptor.get());
  WriteOptionalSection(aWriter, aClientVersion, "FilesDescriptor", ddFilesDescriptor.get());
  SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteIdent("CurrentID");
  aWriter.WriteInteger(ddCurrentID);
  aWriter.WriteIdent(kStreamMarker);
}

void TzbDataDictionary::WriteLegacy(TzbWriter& aWriter, int32_t aClientVersion, int32_t aVersion) {
  // Refused before anything is written.
  if (LocaleDescriptor()) RaiseError(zbErr::IncompatibleStream, "Higher dictionary version required");
  aWriter.WriteIdent(kStreamMarker);
  aWriter.WriteInteger(aVersion);
  aWriter.Write(HeaderSignature.data(), 4);
  aWriter.WriteString(EncryptionEngine);
  aWriter.WriteString(ddStreamDescriptor ? ddStreamDescriptor->StreamEngine() : zbDefaultSubEngine);
  TzbBaseAutoIncDescriptor* autoInc = AutoIncDescriptor();
  aWriter.WriteString(autoInc ? autoInc->AutoIncEngine() : zbDefaultSubEngine);
  TzbMainIndicesDescriptor* indices = IndicesDescriptor();
  aWriter.WriteString(indices ? indices->IndicesEngine() : zbDefaultSubEngine);
  WriteOptionalSection(aWriter, aClientVersion, "RecordDescriptor", RecordDescriptor());
  WriteOptionalSection(aWriter, aClientVersion, "BlobDescriptor", BlobDescriptor());
  aWriter.WriteIdent("FileDescriptor");
  ddFilesDescriptor->SaveLegacyToWriter(aWriter, aClientVersion,
                                        BlobDescriptor() ? BlobDescriptor()->FileNumber() : -1);
  aWriter.WriteIdent("FieldDescriptor");
  FieldsDescriptor()->SaveLegacyToWriter(aWriter, aClientVersion);
  aWriter.WriteIdent("IndexDescriptor");
  if (indices) {
    indices->SaveLegacyToWriter(aWriter, aClientVersion);
  } else {
    aWriter.WriteInteger(0);
    aWriter.WriteInteger(-1);
  }
  aWriter.WriteInteger(FieldsDescriptor()->LogRecLen());
  if (aVersion == 2) aWriter.WriteInteger(FieldsDescriptor()->LogicalRecordLength());
  aWriter.WriteIdent("CustomDescriptor");
  CustomDescsDescriptor()->SaveLegacyToWriter(aWriter, aClientVersion);
  aWriter.WriteIdent(kStreamMarker);
}

void TzbDataDictionary::ReadFromStream(TStream& aStream, const std::string& aBaseName) {
  InternalClear(true);
  try {
    ddBaseName = aBaseName;
    {
      TzbReader reader(aStream);
      ReadFromReader(reader);
    }
    CheckValid(false);
  } catch (...) {
    // Never half-read: the default dictionary instead.
    InternalClear(false);
    throw;
  }
}

void TzbDataDictionary::ReadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  if (aReader.ReadIdent() != kStreamMarker) RaiseError(zbErr::IncompatibleStream);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 4) RaiseError(zbErr::IncompatibleStream);
  ddVersion = version;
  char signature[4];
  aReader.Read(signature, 4);
  HeaderSignature.assign(signature, 4);
  EncryptionEngine = aReader.ReadString();
  RemoveStreamDescriptor();
  ddUseByteOrderForWideString = false;
  if (version >= 3) {
    if (version == 4) ddUseByteOrderForWideString = aReader.ReadBoolean();
    if (aReader.ReadIdent() != "StreamDescriptor") RaiseError(zbErr::IncompatibleStream);
    if (aReader.ReadBoolean())
      AddStreamDescriptor(ReadDescriptorClass<TzbBaseStreamDescriptor>(aReader, "StreamDescriptor"))
          ->LoadFromReader(aReader);
    if (aReader.ReadIdent() != "FilesDescriptor" || !aReader.ReadBoolean())
      RaiseError(zbErr::IncompatibleStream);
    const auto* filesClass = ReadDescriptorClass<TzbFilesDescriptor>(aReader, "FilesDescriptor");
    if (filesClass->MetaClass() != ddFilesDescriptor->ClassType()) RaiseError(zbErr::IncompatibleStream);
    ddFilesDescriptor->LoadFromReader(aReader);
    LoadFromReader(aReader);
    if (aReader.ReadIdent() != "CurrentID") RaiseError(zbErr::IncompatibleStream);
    ddCurrentID = aReader.ReadInteger();
  } else {
    ReadLegacy(aReader);
  }
  if (aReader.ReadIdent() != kStreamMarker) RaiseError(zbErr::IncompatibleStream);
}

void TzbDataDictionary::ReadLegacy(TzbReader& aReader) {
  AddStreamDescriptor(nullptr)->SetStreamEngine(aReader.ReadString());
  RemoveAutoIncDescriptor();
  AddAutoIncDescriptor(nullptr)->SetAutoIncEngine(aReader.ReadString());
  RemoveIndicesDescriptor();
  TzbMainIndicesDescriptor* indices = AddIndicesDescriptor(nullptr);
  indices->SetIndicesEngine(aReader.ReadString());

  RemoveRecordDescriptor();
  if (aReader.ReadIdent() != "RecordDescriptor") RaiseError(zbErr::IncompatibleStream);
  if (aReader.ReadBoolean())
    AddRecordDescriptor(ReadDescriptorClass<TzbBaseRecordDescriptor>(aReader, "RecordDescriptor"))
        ->LoadFromReader(aReader);
  else
    AddRecordDescriptor(nullptr);

  RemoveBlobDescriptor();
  if (aReader.ReadIdent() != "BlobDescriptor") RaiseError(zbErr::IncompatibleStream);
  TzbBaseBlobDescriptor* blob;
  if (aReader.ReadBoolean()) {
    blob = AddBlobDescriptor(ReadDescriptorClass<TzbBaseBlobDescriptor>(aReader, "BlobDescriptor"));
    blob->LoadFromReader(aReader);
  } else {
    blob = AddBlobDescriptor(nullptr);
  }

  if (aReader.ReadIdent() != "FileDescriptor") RaiseError(zbErr::IncompatibleStream);
  int32_t blobFile = blob->FileNumber();
  ddFilesDescriptor->LoadLegacyFromReader(aReader, blobFile);
  if (blobFile != blob->FileNumber()) blob->SetFileNumber(blobFile);

  if (aReader.ReadIdent() != "FieldDescriptor") RaiseError(zbErr::IncompatibleStream);
  FieldsDescriptor()->LoadLegacyFromReader(aReader);

  if (aReader.ReadIdent() != "IndexDescriptor") RaiseError(zbErr::IncompatibleStream);
  indices->LoadLegacyFromReader(aReader);
  if (indices->IndexCount() < 1) RemoveIndicesDescriptor();

  const int32_t logRecLen = aReader.ReadInteger();
  const int32_t logRecLenAlign = ddVersion == 2 ? aReader.ReadInteger() : logRecLen;
  FieldsDescriptor()->LoadLegacyRecordLengths(logRecLen, logRecLenAlign);

  if (aReader.ReadIdent() != "CustomDescriptor") RaiseError(zbErr::IncompatibleStream);
  CustomDescsDescriptor()->LoadLegacyFromReader(aReader);
}
