#include "client/zbTable.h"

#include <chrono>
#include <thread>
#include <vector>

#include "client/zbdbConversion.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"

namespace {

bool IsTextFieldType(TFieldType aType) noexcept {
  return aType == ftString || aType == ftFixedChar || aType == ftWideString;
}

bool ContainsName(const std::vector<std::string>& aNames, std::string_view aName) {
  for (const std::string& n : aNames)
    if (n.size() == aName.size() && std::equal(n.begin(), n.end(), aName.begin(), [](char x, char y) {
          return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        }))
      return true;
  return false;
}

}  // namespace

TzbTable::~TzbTable() { Close(); }

template <typename F>
auto TzbTable::WithCursor(F&& aCall) -> decltype(aCall()) {
  const bool wasActive = Cursor().Active();
  Cursor().SetActive(true);
  try {
    if constexpr (std::is_void_v<decltype(aCall())>) {
      aCall();
      if (!wasActive) Cursor().SetActive(false);
    } else {
      auto result = aCall();
      if (!wasActive) Cursor().SetActive(false);
      return result;
    }
  } catch (...) {
    if (!wasActive) Cursor().SetActive(false);
    throw;
  }
}

TzbDatabase& TzbTable::CheckedDatabase() {
  Cursor().CheckHasDatabase();
  return *Cursor().Database();
}

void TzbTable::SetTableName(const std::string& aValue) {
  if (aValue.size() == tbTableName.size() &&
      std::equal(aValue.begin(), aValue.end(), tbTableName.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
      })) {
    tbTableName = aValue;  // a change of case alone keeps the table open
    return;
  }
  CheckInactive();
  tbTableName = aValue;
  DataEvent(dePropertyChange, 0);
}

void TzbTable::SetPassword(const std::string& aValue) {
  CheckInactive();
  tbPassword = aValue;
  DataEvent(dePropertyChange, 0);
}

void TzbTable::SetReadOnly(bool aValue) {
  CheckInactive();
  tbReadOnly = aValue;
}

void TzbTable::SetExclusive(bool aValue) {
  CheckInactive();
  tbExclusive = aValue;
}

void TzbTable::SetWriteOnly(bool aValue) {
  CheckInactive();
  tbWriteOnly = aValue;
  TzbDataset::SetWriteOnly(aValue);
}

bool TzbTable::GetCanModify() {
  return Active() && !tbReadOnly && Cursor().Database() && !Cursor().Database()->ReadOnly();
}

void TzbTable::OpenServerCursor() {
  TzbDatabase& database = CheckedDatabase();
  for (;;) {
    // A read-only database opens its tables read-only, and says so.
    if (database.ReadOnly()) tbReadOnly = true;
    const bool readOnly = tbReadOnly;
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = database.AbstractDatabase()->CursorOpen(
        cursor, tbTableName, tbPassword, readOnly ? omReadOnly : omReadWrite, tbExclusive ? smExclusive : smShared,
        GetEffectiveTimeout(), database.AbstractDatabase()->ExplicitAllowSystem());
    if (cursor) {
      dsAbstractCursor = cursor;
      ds_Dictionary = cursor->_Dictionary();
      dsTableDescriptor = cursor->TableDescriptor();
      dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
      int32_t field;
      dsRecRevField = dsFieldsDescriptor->HasRecRevField(field);
    }
    if (result == 0) break;
    if (cursor) FreeServerCursor();
    if ((result == zbErr::DatabaseReadOnly || result == zbErr::TableReadOnly) && !tbReadOnly) {
      tbReadOnly = true;
      continue;
    }
    RaiseError(result);
  }
  const bool byFields = !IndexFieldNames().empty();
  idIndexName = ResolveIndexName(idDefaultIndex ? std::string() : byFields ? IndexFieldNames() : idIndexName,
                                 !idDefaultIndex && byFields);
  InternalState().Include(disIndexInvalid);
}

// ---------------------------------------------------------------------------
// Maintenance

void TzbTable::CreateTableEx(TzbBlockSize aBlockSize, TzbTableScope aTableScope, bool aNoIndices, bool aOverWrite) {
  CheckInactive();
  if (tbTableName.empty()) RaiseError(zbErr::InvalidTableName);
  if (FieldCount() > 0) InitFieldDefsFromFields();
  WithCursor([&] {
    auto dictionary = std::make_unique<TzbDataDictionary>();
    dictionary->FilesDescriptor()->FileDescriptor(0)->SetBlockSize(aBlockSize);
    TzbFieldsDescriptor* fields = dictionary->FieldsDescriptor();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& def = *FieldDefs().Items(i);
      if (!TzbBaseVclFieldMapper::AddDescriptorForFieldDef(fields, def))
        RaiseError(zbErr::InvalidFieldType, "Field type \"ft" + FieldTypeName(def.DataType) +
                                                "\" specified for field \"" + def.Name + "\" is not supported");
    }
    bool hasBlob = false;
    for (int32_t i = 0; i < fields->FieldCount(); ++i)
      hasBlob = hasBlob || zbcBlobTypes.Contains(fields->FieldDescriptor(i)->FieldType());
    if (hasBlob && !dictionary->BlobDescriptor()) dictionary->AddBlobDescriptor();
    if (aNoIndices) {
      dictionary->RemoveIndicesDescriptor();
    } else if (IndexDefs().Count() > 0) {
      AddIndexDefsToDictionary(IndexDefs(), fields, dictionary->EnsureIndicesDescriptor());
    }
    if (OnCreateTable) OnCreateTable(this, dictionary.get());
    CheckedDatabase().CreateTable(aOverWrite, tbTableName, tbPassword, dictionary.get(), aTableScope);
  });
}

void TzbTable::DeleteTable() {
  CheckInactive();
  WithCursor([&] { CheckedDatabase().DeleteTable(tbTableName, tbPassword); });
}

void TzbTable::EmptyTable() {
  const bool wasOpen = Active();
  if (wasOpen) {
    CheckBrowseMode();
    Close();
  }
  try {
    WithCursor([&] { CheckedDatabase().EmptyTable(tbTableName, tbPassword); });
  } catch (...) {
    if (wasOpen) Open();
    throw;
  }
  if (wasOpen) Open();
}

void TzbTable::RenameTable(const std::string& aNewTableName) {
  CheckInactive();
  WithCursor([&] { CheckedDatabase().RenameTable(tbTableName, aNewTableName, tbPassword); });
  SetTableName(aNewTableName);
}

void TzbTable::ChangePassword(const std::string& aNewPassword) {
  CheckActive();
  CheckError(AbstractCursor()->ChangePassword(aNewPassword));
  tbPassword = aNewPassword;
}

uint32_t TzbTable::PackTableEx(TzbAbstractTaskInfo*& aTaskInfo) {
  CheckInactive();
  return WithCursor([&] { return CheckedDatabase().PackTableEx(tbTableName, tbPassword, aTaskInfo); });
}

TzbAbstractTaskInfo* TzbTable::PackTable() {
  TzbAbstractTaskInfo* task = nullptr;
  CheckError(PackTableEx(task));
  return task;
}

uint32_t TzbTable::ReIndexTableEx(int32_t aIndexNum, TzbAbstractTaskInfo*& aTaskInfo) {
  CheckInactive();
  return WithCursor([&] { return CheckedDatabase().ReIndexTableEx(tbTableName, tbPassword, aIndexNum, aTaskInfo); });
}

uint32_t TzbTable::ReIndexTableEx(const std::string& aIndexName, TzbAbstractTaskInfo*& aTaskInfo) {
  CheckInactive();
  return WithCursor([&] { return CheckedDatabase().ReIndexTableEx(tbTableName, tbPassword, aIndexName, aTaskInfo); });
}

TzbAbstractTaskInfo* TzbTable::ReIndexTable(int32_t aIndexNum) {
  TzbAbstractTaskInfo* task = nullptr;
  CheckError(ReIndexTableEx(aIndexNum, task));
  return task;
}

TzbAbstractTaskInfo* TzbTable::ReIndexTable(const std::string& aIndexName) {
  TzbAbstractTaskInfo* task = nullptr;
  CheckError(ReIndexTableEx(aIndexName, task));
  return task;
}

uint32_t TzbTable::RestructureTableEx(TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                                      TzbAbstractTaskInfo*& aTaskInfo) {
  CheckInactive();
  return WithCursor([&] {
    return CheckedDatabase().RestructureTableEx(tbTableName, tbPassword, aDictionary, aMapperDesc, aTaskInfo);
  });
}

TzbAbstractTaskInfo* TzbTable::RestructureTable(TzbDataDictionary* aDictionary,
                                                TzbBaseTableMapperDescriptor* aMapperDesc) {
  TzbAbstractTaskInfo* task = nullptr;
  CheckError(RestructureTableEx(aDictionary, aMapperDesc, task));
  return task;
}

void TzbTable::WaitForTask(TzbAbstractTaskInfo* aTaskInfo) {
  if (!aTaskInfo) return;
  struct TFree {
    TzbAbstractTaskInfo* Task;
    ~TFree() { TzbAbstractServerObject::FreeObject(Task); }
  } owner{aTaskInfo};
  bool completed = false;
  TzbTaskStatus status;
  CheckError(aTaskInfo->GetStatus(completed, status));
  while (!completed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    CheckError(aTaskInfo->GetStatus(completed, status));
  }
  if (status.tsErrorCode != 0) CheckError(status.tsErrorCode);
}

void TzbTable::AddIndex(const std::string& aName, const std::string& aFields, TIndexOptions aOptions,
                        const std::string& aCaseInsFields, const std::string& aDescFields, bool aNewPrimary) {
  UpdateIndexDefs();
  if (!Active()) {
    OpenCursor(true);
    CloseCursor();
  }
  auto descriptor = TzbIndexDescriptor::CreateStandalone(IndexDefs().Count(), aName, 0, nullptr);
  descriptor->SetDups((aOptions & ixUnique) ? idNone : idAll);
  auto* key = static_cast<TzbCompKeyDescriptor*>(descriptor->KeyDescriptor());
  const std::vector<std::string> caseIns = SplitFieldNames(aCaseInsFields);
  const std::vector<std::string> desc = SplitFieldNames(aDescFields);
  for (const std::string& name : SplitFieldNames(aFields)) {
    const TFieldDef* def = FieldDefs().Find(name);
    const bool text = IsTextFieldType(def->DataType);
    TzbKeyFieldDescriptor* keyField = key->Add(
        def->FieldNo - 1, text ? TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>() : nullptr);
    if (text)
      static_cast<TzbTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase((aOptions & ixCaseInsensitive) ||
                                                                       ContainsName(caseIns, name));
    keyField->SetAscend(!((aOptions & ixDescending) || ContainsName(desc, name)));
  }
  auto build = [&](TzbAbstractDatabase* aDatabase) {
    CheckError(aDatabase->TableAddIndex(tbTableName, tbPassword, descriptor.get(), aNewPrimary));
    try {
      TzbAbstractTaskInfo* task = nullptr;
      CheckError(aDatabase->TableRebuildIndex(tbTableName, tbPassword, aName, 0, task));
      WaitForTask(task);
    } catch (...) {
      aDatabase->TableDropIndex(tbTableName, tbPassword, aName, 0);
      throw;
    }
  };
  if (Active()) {
    const TBookmark bookmark = GetBookmark();
    // The applied range limits, put back on the reopened table.
    std::vector<uint8_t> range[2];
    if (RangeApplied()) SaveAppliedRange(range[0], range[1]);
    Close();
    auto reopen = [&] {
      Open();
      if (!range[0].empty()) RestoreRange(range[0], range[1]);
      if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    };
    try {
      build(CheckedDatabase().AbstractDatabase());
    } catch (...) {
      reopen();
      throw;
    }
    reopen();
  } else {
    WithCursor([&] { build(CheckedDatabase().AbstractDatabase()); });
  }
  IndexDefs().SetUpdated(false);
}

uint32_t TzbTable::AddIndexEx(TzbIndexDescriptor* aIndexDesc, bool aNewPrimary, TzbAbstractTaskInfo*& aTaskInfo) {
  CheckInactive();
  aTaskInfo = nullptr;
  return WithCursor([&] {
    TzbAbstractDatabase* database = CheckedDatabase().AbstractDatabase();
    const uint32_t added = database->TableAddIndex(tbTableName, tbPassword, aIndexDesc, aNewPrimary);
    // A refused add made no index; dropping by its name would take an
    // existing index of that name.
    if (added != 0) return added;
    const uint32_t result = database->TableRebuildIndex(tbTableName, tbPassword, aIndexDesc->Name(), 0, aTaskInfo);
    if (result != 0) {
      aTaskInfo = nullptr;
      database->TableDropIndex(tbTableName, tbPassword, aIndexDesc->Name(), 0);
    } else {
      // The index exists from here on, so that it can be chosen by name.
      IndexDefs().SetUpdated(false);
    }
    return result;
  });
}

void TzbTable::DeleteIndex(const std::string& aIndexName) {
  CheckInactive();
  WithCursor([&] {
    const std::string name = ResolveIndexName(aIndexName, false);
    CheckError(CheckedDatabase().AbstractDatabase()->TableDropIndex(tbTableName, tbPassword, name, 0));
  });
  IndexDefs().SetUpdated(false);
}

bool TzbTable::Exists() {
  if (Active()) return true;
  if (tbTableName.empty()) return false;
  try {
    TzbDatabase* database = Cursor().Database();
    if (!database || !database->Exists()) return false;
    return WithCursor([&] { return database->TableExists(tbTableName, tbPassword); });
  } catch (...) {
    return false;
  }
}
