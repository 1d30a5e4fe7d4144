// The table proxy's indices, sorting and copies: indices added to the table
// and external ones kept aside, sorting a result, copies into new temporary
// tables (limited, sorted, without duplicates, renamed), clones, and the
// questions the planner asks about a table's indices.
#include <algorithm>
#include <memory>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTaskRebuildIndex.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"

namespace {

[[noreturn]] void ProxiesIndicesAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// The name is used in two ways. CloneTable creates the reference-key index of a persistent thin
// copy under it, and HasDefaultIndex compares with it, so an index of this name does not count as
// a primary key. The two uses must keep the same spelling, because that comparison is exact.
constexpr const char* kSequentialIndex = "Sequential Access Index";
constexpr int32_t kMaxSortColumns = 64;

// Unlike zbIsSortableFieldType, this set includes zbtByteArray. AddIndex by column names uses it
// to leave such columns out of the key.
bool IsLargeObject(TzbFieldType aType) {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtByteArray ||
         aType == zbtBlobWideMemo;
}

bool IsTextKeyType(TzbFieldType aType) {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString || aType == zbtNullString ||
         aType == zbtWideString;
}

// Null at any step, whether cursor, table descriptor or indices descriptor, gives null. Callers
// therefore need a single test, and they treat null as a table without indices.
TzbMainIndicesDescriptor* IndicesOf(TzbSqlAbstractCursor* aCursor) {
  TzbBaseTableDescriptor* table = aCursor ? aCursor->TableDescriptor() : nullptr;
  return table ? table->IndicesDescriptor() : nullptr;
}

// Gives null for an index whose key is of another class, such as the reference key of the
// sequential index. Code that walks all the indices of a table must test for it.
TzbCompKeyDescriptor* CompKeyOf(TzbIndexDescriptor* aIndex) {
  return dynamic_cast<TzbCompKeyDescriptor*>(aIndex->KeyDescriptor());
}

const TzbIndexDescriptor::TzbKeyClass* CompKeyClass() {
  return TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>();
}

bool SameName(const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; }

// A scratch dictionary with the fields of the proxy's table, in which index
// descriptors are made: their key lengths depend on the fields.
void FieldsOnly(TzbDataDictionary& aScratch, TzbSqlAbstractCursor* aCursor) {
  aScratch.AssignOnlyFields(aCursor->TableDescriptor());
  // The indices go too, so that EnsureIndicesDescriptor hands the callers an empty list and the
  // index they add there is the only one in the scratch dictionary.
  aScratch.RemoveIndicesDescriptor();
}

// The usable bytes of the table's main file.
uint32_t UsableBlockSize(TzbSqlAbstractCursor* aCursor) {
  auto* dictionary = dynamic_cast<TzbDataDictionary*>(aCursor->TableDescriptor());
  TzbFilesDescriptor* files = dictionary ? dictionary->FilesDescriptor() : nullptr;
  TzbFileDescriptor* file = files ? files->FileDescriptor(0) : nullptr;
  // Without a dictionary or a first file to ask, 4096 - 64 = 4032 bytes are assumed.
  return file ? file->GetUsableBlockSize() : 4096u - 64u;
}

// A shared table is held for the session's writes from adding an index to
// filling it: in between the index exists but is empty, and another
// session's change would miss the keys it should move. The hold writes
// nothing itself; the index change and its build commit levels of their
// own inside it, so it ends in a commit on every path.
class TIndexChangeHold {
 public:
  explicit TIndexChangeHold(TzbSqlTableProxy* aTable) {
    // For a temporary table, or one without a database, fDatabase stays null. Release and the
    // destructor then do nothing, so callers can declare a hold without asking what kind of table
    // they have.
    if (aTable->IsTemp() || !aTable->Database()) return;
    aTable->Database()->StartTransaction({aTable}, false, false, false, true);
    fDatabase = aTable->Database();
  }
  // Runs the commit when the scope is left without Release, by an early return or an exception.
  // Nothing may escape from here: the destructor can run while another exception is passing, and a
  // second one would end the program.
  ~TIndexChangeHold() {
    if (!fDatabase) return;
    try {
      fDatabase->Commit();
    } catch (...) {
      try {
        fDatabase->AbortTransaction();
      } catch (...) {
        // The index change's own error is the one that passes.
      }
    }
  }
  // The normal end of the hold. The member is cleared before the commit, so the destructor does
  // not commit a second time if this commit throws. Here the error of the commit reaches the
  // caller, while the destructor swallows it.
  void Release() {
    TzbSqlDatabaseProxy* database = fDatabase;
    fDatabase = nullptr;
    if (database) database->Commit();
  }
  TIndexChangeHold(const TIndexChangeHold&) = delete;
  TIndexChangeHold& operator=(const TIndexChangeHold&) = delete;

 private:
  TzbSqlDatabaseProxy* fDatabase = nullptr;
};

}  // namespace

// --- Index building -----------------------------------------------------------

bool TzbSqlTableProxy::zbIndexFits(uint32_t aKeyLen, bool aDups, bool aRecordRefKey, uint32_t aUsable) noexcept {
  // Keys longer than 32 bytes are rounded up to a multiple of 4, so 33 counts as 36, while 30
  // stays 30. The sum is done in 64 bits so that a huge key length cannot wrap round to a small
  // need.
  uint64_t k = aKeyLen;
  if (k > 32) k = (k + 3) / 4 * 4;
  const uint64_t d = aDups && !aRecordRefKey ? 1 : 0;
  const uint64_t r = aRecordRefKey ? 0 : 8;
  // The larger of two needs decides. A 100-byte key with duplicates takes max(4*100 + 32 + 60,
  // 3*108 + 40) = max(492, 364) = 492. The second term wins only for very short unique keys: 2
  // bytes give max(68, 70) = 70.
  const uint64_t need = std::max(4 * k + 32 * d + 60, 3 * (k + r) + 40);
  // The comparison is strict. With 4032 usable bytes the longest key that fits is 992 bytes when
  // unique (4028 needed) and 984 bytes with duplicates (also 4028).
  return need < aUsable;
}

// Measures the key and leaves the table as it is. The methods that add an index call it
// beforehand, so that a key too wide for a page is found while there is still nothing to undo.
bool TzbSqlTableProxy::IndexFitsBlockSize(TzbIndexDescriptor* aIndexDescriptor) {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor || !aIndexDescriptor) ProxiesIndicesAssertionFailure(__LINE__);
  // A descriptor of no dictionary is measured as a copy among the table's
  // fields.
  TzbDataDictionary scratch;
  // The scratch dictionary owns the copy made below, so it is declared at method level: the copy
  // and its key must stay valid up to the return.
  TzbIndexDescriptor* index = aIndexDescriptor;
  if (!aIndexDescriptor->GetOwner()) {
    FieldsOnly(scratch, cursor);
    index = scratch.EnsureIndicesDescriptor()->AddIndex(aIndexDescriptor);
  }
  TzbBaseKeyDescriptor* key = index->KeyDescriptor();
  const bool refKey = dynamic_cast<TzbRefKeyDescriptor*>(key) != nullptr;
  // An index that allows duplicates for Nulls only counts as one with duplicates just when its key
  // can hold a Null. Otherwise it is measured as unique, which saves 32 bytes in the first term of
  // zbIndexFits.
  const bool dups = index->Dups() == idAll || (index->Dups() == idNull && key->CanContainNulls());
  return zbIndexFits(key->KeyLen(), dups, refKey, UsableBlockSize(cursor));
}

// Adds the index and fills it by a rebuild task under one hold. The descriptor may belong to a
// scratch dictionary, but that dictionary must live until this method returns. The caller has
// already checked the width of the key and the name.
void TzbSqlTableProxy::BuildIndex(TzbIndexDescriptor* aIndex, bool aDefault, bool aDropOnFailure,
                                  const std::string& aName) {
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(Cursor());
  if (!cursor) ProxiesIndicesAssertionFailure(__LINE__);
  // Declared before the index is added, so that on an error the drop below still happens inside
  // the hold. The hold ends last, when the scope is unwound.
  TIndexChangeHold hold(this);
  if (const uint32_t code = cursor->stcAddIndex(aIndex, aDefault))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  // The rebuild task takes the index by number, and the number is known only once the index is in
  // the table. It is therefore looked up by name after the add and not before.
  const int32_t number = GetIndexIndex(aName);
  if (aName.empty() || number < 0) throw EAbort("Index does not exist.");
  auto* task = zbCreateServerObject<TzbBaseServerRebuildIndexTaskInfo>(cursor, static_cast<uint32_t>(number));
  uint32_t code = task->Execute();
  bool completed = false;
  TzbTaskStatus status;
  // The status is copied into a local before the task is freed, because the error code of the
  // build is read from it afterwards. Execute can return 0 while the status still carries an
  // error, so both codes are looked at.
  const uint32_t statusCode = task->GetStatus(completed, status);
  TzbAbstractServerObject::FreeObject(task);
  if (!completed || statusCode != 0) ProxiesIndicesAssertionFailure(__LINE__);
  if (code == 0) code = status.tsErrorCode;
  if (code != 0) {
    // Without the drop, a failed build would leave an index in the table that lacks some or all of
    // its keys. An error of the drop itself is swallowed so that the code of the build is the one
    // reported.
    if (aDropOnFailure) {
      try {
        DeleteIndex(aName);
      } catch (...) {
        // The build's code is the one the caller needs.
      }
    }
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  }
  hold.Release();
}

// Turns a list of column definitions into an index of the table. The tests on read-only state,
// constraint name, primary key, column numbers and key width all come before BuildIndex, so a
// refused definition leaves the table untouched. A failed build drops the index again.
void TzbSqlTableProxy::AddIndex(const std::string& aName, TzbIndexDups aDups, bool aDefault,
                                const std::vector<TzbIndexFieldDef>& aColumnList, const std::string& aIndexProperty) {
  if (FIsReadOnly) throw EzbSqlTableProxyException(static_cast<int64_t>(zbErr::TableReadOnly));
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesIndicesAssertionFailure(__LINE__);
  if (!aIndexProperty.empty()) {
    auto* dictionary = dynamic_cast<TzbDataDictionary*>(cursor->TableDescriptor());
    if (dictionary && dictionary->GetConstraintByName(aIndexProperty))
      throw EzbInternalSQLException("Constraint name already in use: \"" + aIndexProperty + "\"");
  }
  if (aDefault && HasDefaultIndex())
    throw EzbInternalSQLException(std::string("Table %s already has a primary key"), {FName});
  // Owns the new descriptor and must outlive the call of BuildIndex at the end, which still reads
  // it.
  TzbDataDictionary scratch;
  FieldsOnly(scratch, cursor);
  TzbIndexDescriptor* index = scratch.EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, "", CompKeyClass());
  TzbCompKeyDescriptor* key = CompKeyOf(index);
  for (const TzbIndexFieldDef& segment : aColumnList) {
    if (segment.ifdFieldIndex < 0 || segment.ifdFieldIndex >= FieldCount())
      throw EzbInternalSQLException("Error in AddIndex list. Unknown column:" + std::to_string(segment.ifdFieldIndex));
    // The definition itself decides which of the three key field classes it needs. The order of
    // the tests matters only in that whatever is neither plain nor simple text is taken as
    // extended text.
    const TzbSqlKeyFieldDescriptorType kind = segment.DescriptorTypeNeeded();
    TzbKeyFieldDescriptor* field = nullptr;
    if (kind == kfdtPlain)
      field = key->Add(segment.ifdFieldIndex, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
    else if (kind == kfdtSimpleText)
      field = key->Add(segment.ifdFieldIndex,
                       TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>());
    else
      field = key->Add(segment.ifdFieldIndex,
                       TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>());
    if (kind == kfdtExtendedText) {
      // The collation the segment asks for, on the key field itself.
      TzbLocaleDescriptor* locale = field->AddLocaleDescriptor();
      locale->SetLocale(segment.ifdLocale);
      locale->SetIgnoreKanaType(segment.ifdIgnoreKanaType);
      locale->SetIgnoreNonSpace(segment.ifdIgnoreNonSpace);
      locale->SetIgnoreSymbols(segment.ifdIgnoreSymbols);
      locale->SetIgnoreWidth(segment.ifdIgnoreWidth);
      locale->SetUseStringSort(segment.ifdUseStringSort);
    }
    field->SetAscend(!segment.ifdDescending);
    field->SetNullBehaviour(segment.ifdNullBehaviour);
    // The case option exists on text key fields only, so a segment that asks for it on a column
    // with a plain key field has it ignored.
    if (auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(field)) text->SetIgnoreCase(segment.ifdIgnoreCase);
  }
  if (!aIndexProperty.empty()) index->SetConstraintName(aIndexProperty);
  if (!IndexFitsBlockSize(index))
    throw EzbSqlProxyException("Failed to add index \"" + aName + "\" to table \"" + FName +
                               "\". The key definition is too wide to fit in the current table page size");
  BuildIndex(index, aDefault, true, aName);
}

// Replaces an index of the same name, if there is one, by an index on the named columns. Text
// columns take the case option, and large object columns are left out of the key. AddExternalIndex
// uses it to index its temporary table.
void TzbSqlTableProxy::AddIndex(const std::string& aName, const std::vector<std::string>& aColumnList,
                                TzbIndexDups aDups, bool aDefault, bool aCaseInsensitive) {
  if (aDefault && HasDefaultIndex())
    throw EzbInternalSQLException(std::string("Table %s already has a primary key"), {FName});
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesIndicesAssertionFailure(__LINE__);
  // All names are resolved before the hold starts and before an existing index is dropped, so an
  // unknown column raises an error with the table still as it was.
  std::vector<TzbSqlFieldProxy*> fields;
  for (const std::string& column : aColumnList) {
    TzbSqlFieldProxy* field = FieldByName(column);
    if (!field) throw EzbInternalSQLException("Error in AddIndex list. Unknown column:" + column);
    fields.push_back(field);
  }
  // Covers the drop as well as the add and the build, so that other sessions cannot write between
  // losing the old index and filling the new one. Every return and throw below lets the destructor
  // end it.
  TIndexChangeHold hold(this);
  if (const int32_t existing = GetIndexIndex(aName); existing >= 0) {
    if (auto* table = dynamic_cast<TzbServerTableCursor*>(cursor))
      if (const uint32_t code = table->stcDropIndex(aName, existing))
        throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  }
  TzbDataDictionary scratch;
  FieldsOnly(scratch, cursor);
  TzbIndexDescriptor* index = scratch.EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, "", CompKeyClass());
  TzbCompKeyDescriptor* key = CompKeyOf(index);
  for (TzbSqlFieldProxy* field : fields) {
    if (IsLargeObject(field->GetType())) continue;
    if (IsTextKeyType(field->GetType())) {
      // The cast relies on the line below, which asks Add for a key field of exactly this class.
      auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
          key->Add(field->Index(), TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
      text->SetIgnoreCase(aCaseInsensitive);
    } else {
      key->Add(field->Index(), TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
    }
  }
  // When all the columns were large objects no key field is left. That case, like a key that is
  // too wide, ends the call without an error, so a caller cannot take its return as proof that the
  // index exists.
  if (key->GetKeyFieldCount() == 0 || !IndexFitsBlockSize(index)) return;
  auto* table = dynamic_cast<TzbServerTableCursor*>(cursor);
  if (!table || table->stcAddIndex(index, false) != 0) return;
  const int32_t number = GetIndexIndex(aName);
  if (number < 0) return;
  // The index exists from here on; its build fills it.
  auto* task = zbCreateServerObject<TzbBaseServerRebuildIndexTaskInfo>(table, static_cast<uint32_t>(number));
  uint32_t code = task->Execute();
  bool completed = false;
  TzbTaskStatus status;
  const uint32_t statusCode = task->GetStatus(completed, status);
  TzbAbstractServerObject::FreeObject(task);
  if (!completed || statusCode != 0) ProxiesIndicesAssertionFailure(__LINE__);
  if (code == 0) code = status.tsErrorCode;
  if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  hold.Release();
}

// Makes sure an index of the descriptor's name exists, then makes it the current one. False means
// that the key is too wide and nothing was changed; other failures are thrown. Sort relies on this
// difference to fall back to sorting the records themselves.
bool TzbSqlTableProxy::AddAndSetIndex(TzbIndexDescriptor* aIndexDescriptor) {
  if (!aIndexDescriptor) ProxiesIndicesAssertionFailure(__LINE__);
  if (!IndexFitsBlockSize(aIndexDescriptor)) return false;
  const std::string name = aIndexDescriptor->Name();
  // An index already under this name is used as it stands, without comparing its key with the
  // descriptor. Only a missing one is added and built.
  if (GetIndexIndex(name) < 0) {
    auto* table = dynamic_cast<TzbServerTableCursor*>(Cursor());
    if (!table) ProxiesIndicesAssertionFailure(__LINE__);
    TIndexChangeHold hold(this);
    if (const uint32_t code = table->stcAddIndex(aIndexDescriptor, true))
      throw EzbSqlTableProxyException(static_cast<int64_t>(code));
    const int32_t number = GetIndexIndex(name);
    if (number < 0) throw EAbort("Index does not exist.");
    auto* task = zbCreateServerObject<TzbBaseServerRebuildIndexTaskInfo>(table, static_cast<uint32_t>(number));
    uint32_t code = task->Execute();
    bool completed = false;
    TzbTaskStatus status;
    const uint32_t statusCode = task->GetStatus(completed, status);
    TzbAbstractServerObject::FreeObject(task);
    if (!completed || statusCode != 0) ProxiesIndicesAssertionFailure(__LINE__);
    if (code == 0) code = status.tsErrorCode;
    if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
    hold.Release();
  }
  // Forgetting the current name makes SetIndex switch the cursor even if the proxy already had
  // this name as its current index.
  CurIndex = UnknownIndex;
  SetIndex(name);
  return true;
}

// Drops by name, with -1 in place of an index number. If the dropped index was the current one,
// the proxy forgets its name, so that the next SetIndex does not take it for still set.
void TzbSqlTableProxy::DeleteIndex(const std::string& aIndexName) {
  auto* table = dynamic_cast<TzbServerTableCursor*>(Cursor());
  if (!table) ProxiesIndicesAssertionFailure(__LINE__);
  if (const uint32_t code = table->stcDropIndex(aIndexName, -1))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  if (SameName(CurIndex, aIndexName)) CurIndex = UnknownIndex;
}

// --- External indices ---------------------------------------------------------

bool TzbSqlTableProxy::AddExternalIndex(const std::string& aName, const std::vector<std::string>& aColumnList) {
  if (IndexExists(aName))
    throw EzbInternalSQLException(std::string("An index named %s already exists on this table"), {aName});
  // One to three columns are accepted. HasKeyOn compares only the first two, so for (A, B, C) an
  // index on (A, B, D) is enough to refuse, but one on (A, B) is not, having fewer fields than the
  // list. A unique key on the first column alone also refuses, even if it allows several Nulls.
  if (aColumnList.empty() || aColumnList.size() >= 4 || HasKeyOn(aColumnList, 2) ||
      HasUniqueKeyOn({aColumnList.front()}, true))
    return false;
  std::vector<TzbSqlFieldProxy*> fields;
  for (const std::string& column : aColumnList) {
    TzbSqlFieldProxy* field = FieldByName(column);
    if (!field) throw EzbInternalSQLException("Error in AddIndex list. Unknown column:" + column);
    fields.push_back(field);
  }
  TzbSqlFieldDefList defs;
  for (TzbSqlFieldProxy* field : fields)
    defs.AddField(field->Name(), "", field->GetType(), field->GetSize(), field->GetDecimals(), 0, 0, false, dtNull,
                  Variant(), false, field->GetLocaleDesc(), nullptr);
  // This extra column comes after the key columns and takes the record number that leads from an
  // index row back to the row of this table. Its place, fields.size(), is used below to find it
  // again.
  defs.AddField("$$REC#", "", zbtInt64, 8, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
  TzbSqlTableProxy* indexTable = FDataBase->CreateTemporaryTableWithoutIndex(this, &defs);
  try {
    TzbSqlRecordCopier copier(false, false);
    for (size_t i = 0; i < fields.size(); ++i) copier.Add(fields[i], indexTable->FieldNC(static_cast<int32_t>(i)));
    TzbSqlFieldProxy* reference = indexTable->FieldNC(static_cast<int32_t>(fields.size()));
    // One transaction holds all the inserts, and batch posting is nested inside it. On an error
    // the batch is ended first and the transaction aborted after that, the reverse of the order in
    // which they were started.
    FDataBase->StartTransaction({}, false, true, false, false);
    try {
      indexTable->BeginBatchPostMode();
      try {
        for (bool more = First(); more; more = Next()) {
          indexTable->Insert();
          // The copier reads the current row of this table and writes into the row just inserted
          // in the index table, so it must run between Insert and Post. The record number, which
          // is no source column, is set by hand.
          copier.Execute();
          reference->SetValue(Variant(GetCurrentRecordID()), false, true);
          indexTable->Post();
        }
      } catch (...) {
        indexTable->EndBatchPostMode(false);
        throw;
      }
      indexTable->EndBatchPostMode(false);
      FDataBase->Commit();
    } catch (...) {
      FDataBase->AbortTransaction();
      throw;
    }
    // The index is added after the rows are in, so a single rebuild fills it. Duplicates are
    // allowed because many rows may share the same key values.
    indexTable->AddIndex(aName, aColumnList, idAll, false, false);
    indexTable->SetIndex(aName);
  } catch (...) {
    // The index table was created with this proxy as its owner. It is detached before it is
    // deleted, and it joins ExternalIndices only once everything has succeeded.
    indexTable->SetOwner(nullptr);
    delete indexTable;
    throw;
  }
  ExternalIndices.emplace_back(aName, indexTable);
  return true;
}

void TzbSqlTableProxy::RemoveExternalIndices() {
  // The cursor never left the index it had before: the next SetIndex
  // switches it whatever the name.
  if (ExternalIndexTable) CurIndex = UnknownIndex;
  // Cleared before the tables are deleted, so that it cannot be left pointing at one of them.
  ExternalIndexTable = nullptr;
  std::vector<std::pair<std::string, TzbSqlTableProxy*>> indices;
  // The list is moved out first, so the member is already empty while the tables are being
  // deleted, and nothing reached from a destructor finds a half-deleted entry there.
  indices.swap(ExternalIndices);
  for (auto& entry : indices) {
    entry.second->SetOwner(nullptr);
    delete entry.second;
  }
}

// --- Sorting ------------------------------------------------------------------

TzbIndexDescriptor* TzbSqlTableProxy::BuildIndexOnAllFields(TzbDataDictionary& aScratch, bool aCaseSensitive,
                                                            bool aIgnoreComposites) {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesIndicesAssertionFailure(__LINE__);
  FieldsOnly(aScratch, cursor);
  TzbIndexDescriptor* index =
      aScratch.EnsureIndicesDescriptor()->AddIndex("IndexOnAllFields", 0, idAll, "", CompKeyClass());
  TzbCompKeyDescriptor* key = CompKeyOf(index);
  TzbFieldsDescriptor* fields = aScratch.FieldsDescriptor();
  for (int32_t i = 0; i < fields->FieldCount(); ++i) {
    TzbFieldDescriptor* field = fields->FieldDescriptor(i);
    const TzbFieldType type = field->FieldType();
    // Byte arrays are tested separately because zbIsSortableFieldType accepts them. A column that
    // cannot be sorted is left out when aIgnoreComposites is set; otherwise it raises an error
    // naming the column.
    if (!zbIsSortableFieldType(type) || type == zbtByteArray) {
      if (aIgnoreComposites) continue;
      throw EzbSqlTableProxyException(
          "Columns of large object type are not allowed in contexts where ordering is required: " + field->Name() +
          ".");
    }
    TzbKeyFieldDescriptor* keyField = nullptr;
    if (IsTextKeyType(type)) {
      auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
          key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
      text->SetIgnoreCase(!aCaseSensitive);
      keyField = text;
    } else {
      keyField = key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
    }
    keyField->SetNullBehaviour(nbTop);
  }
  return index;
}

// Orders a temporary table by the index that aBuilder describes. An index is tried first, and if
// its key does not fit a page the records themselves are sorted. The result is 0 or an error code,
// but failures in adding the index are thrown, so callers must be ready for both.
uint32_t TzbSqlTableProxy::Sort(const TzbSqlIndexDescBuilder& aBuilder, bool aCaseSensitive, bool aIgnoreComposites) {
  if (!aBuilder) throw EzbInternalSQLException(std::string("IzbBuilder not specified."));
  // Passed to the builder as the home of the descriptor it returns. It lives until the sort is
  // done.
  TzbDataDictionary scratch;
  TzbIndexDescriptor* index = aBuilder(scratch, aCaseSensitive, aIgnoreComposites);
  if (!index) ProxiesIndicesAssertionFailure(__LINE__);
  if (FIsTemp) {
    // Duplicates are allowed whatever the builder asked for, since rows with equal sort keys must
    // not make the build of the index fail.
    index->SetDups(idAll);
    if (AddAndSetIndex(index)) return 0;
  }
  // Only temporary tables may be sorted, because both ways of sorting change the table itself, by
  // a new index or by a new order of its records.
  if (!FIsTemp) throw EzbInternalSQLException(std::string("Error setting sorting index"));
  auto* table = dynamic_cast<TzbServerTableCursor*>(Cursor());
  if (!table) ProxiesIndicesAssertionFailure(__LINE__);
  try {
    return table->stcSortRecords(index);
  } catch (...) {
    return zbConvertException(std::current_exception());
  }
}

// Byte arrays pass this test. Code that cannot use them in a key, such as BuildIndexOnAllFields,
// has to exclude them itself.
bool zbIsSortableFieldType(TzbFieldType aType) {
  return aType != zbtBlob && aType != zbtBlobMemo && aType != zbtBlobGraphic && aType != zbtBlobWideMemo;
}

// --- Copies -------------------------------------------------------------------

TzbSqlFieldDefList* TzbSqlTableProxy::ExtractFieldDef() {
  auto defs = std::make_unique<TzbSqlFieldDefList>();
  for (TzbSqlFieldProxy* field : FieldList)
    defs->AddField(field->Name(), field->Description(), field->GetType(), field->GetSize(), field->GetDecimals(), 1,
                   1, false, dtNull, Variant(), field->IsHidden(), field->GetLocaleDesc(), nullptr);
  return defs.release();
}

// The common frame of the copies. It creates the target, pairs the columns and runs aRows inside a
// transaction, so that the callers only choose which rows to pass on. aDefs must have a column for
// each field of this table, in the same order; names may differ, as in RenameColumns. The table
// returned has aOwner as its owner.
TzbSqlTableProxy* TzbSqlTableProxy::CopyInto(
    TObject* aOwner, TzbSqlFieldDefList* aDefs, bool aCopyBlobs, bool aIsView,
    const std::function<void(TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier)>& aRows) {
  TzbSqlTableProxy* target = FDataBase->CreateTemporaryTableWithoutIndex(aOwner, aDefs);
  try {
    TzbSqlRecordCopier copier(aCopyBlobs, aIsView);
    for (int32_t i = 0; i < FieldCount(); ++i) copier.Add(FieldList[static_cast<size_t>(i)], target->FieldNC(i));
    FDataBase->StartTransaction({}, false, true, false, false);
    try {
      // An exception from the callback, for instance from the deadline check, aborts the
      // transaction here and then has the target deleted by the outer handler before it reaches
      // the caller.
      aRows(target, copier);
      FDataBase->Commit();
    } catch (...) {
      FDataBase->AbortTransaction();
      throw;
    }
  } catch (...) {
    // A half-filled copy is nobody's: the caller gets the error instead.
    target->SetOwner(nullptr);
    delete target;
    throw;
  }
  return target;
}

namespace {

// The copier reads the row on which the source cursor stands at this moment, so the caller must
// have moved to the wanted row first.
void CopyRow(TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier) {
  aTarget->Insert();
  aCopier.Execute();
  aTarget->Post();
}

}  // namespace

// Copies at most aRecordCount rows, starting at position aLimitBegin, counted from 1. Zero or less
// for aLimitBegin means the first row, and zero or less for aRecordCount gives an empty table with
// the same columns.
TzbSqlTableProxy* TzbSqlTableProxy::CopyLimited(TObject* aOwner, int64_t aRecordCount, int64_t aLimitBegin,
                                                bool aCopyBlobs, bool aIsView) {
  std::unique_ptr<TzbSqlFieldDefList> defs(ExtractFieldDef());
  return CopyInto(aOwner, defs.get(), aCopyBlobs, aIsView, [&](TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier) {
    if (aRecordCount <= 0) return;
    bool more = false;
    // Next is counted from where the cursor stands, with no call of First. From a place before the
    // first row, aLimitBegin = 3 makes three moves and ends on the third row, which is the first
    // one copied. If the rows run out earlier, moved stays below aLimitBegin and nothing is
    // copied.
    if (aLimitBegin > 0) {
      int64_t moved = 0;
      while (moved < aLimitBegin && Next()) ++moved;
      more = moved == aLimitBegin;
    } else {
      more = First();
    }
    for (int64_t copied = 0; more && copied < aRecordCount; more = Next()) {
      CopyRow(aTarget, aCopier);
      if (++copied % 1024 == 0) zbCheckDeadline();
      // Leaves before the loop's own Next, so the source is not read one row further than needed.
      // The check of the deadline is made once every 1024 rows to keep its cost low.
      if (copied == aRecordCount) break;
    }
  });
}

TzbSqlTableProxy* TzbSqlTableProxy::RenameColumns(const std::vector<std::string>& aNewNameList, bool aIsView) {
  std::unique_ptr<TzbSqlFieldDefList> defs(ExtractFieldDef());
  // A list shorter than the table renames just the leading columns, and surplus names are ignored.
  // With two names for five columns, the last three keep theirs.
  for (size_t i = 0; i < aNewNameList.size() && static_cast<int32_t>(i) < defs->GetCount(); ++i)
    defs->GetField(static_cast<int32_t>(i))->Name = aNewNameList[i];
  return CopyInto(FOwner, defs.get(), false, aIsView, [&](TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier) {
    for (bool more = First(); more; more = Next()) CopyRow(aTarget, aCopier);
  });
}

// Creates the target with its sort index already in place, so the copied records are put in order
// as they arrive. All columns are copied, including those that take no part in the order.
TzbSqlTableProxy* TzbSqlTableProxy::CopySortedOnAllFields(TObject* aOwner) {
  std::unique_ptr<TzbSqlFieldDefList> defs(ExtractFieldDef());
  std::vector<int32_t> columns;
  // The sort array holds 64 columns: the first 64 sortable ones order the
  // copy.
  for (TzbSqlFieldProxy* field : FieldList)
    if (zbIsSortableFieldType(field->GetType()) && static_cast<int32_t>(columns.size()) < kMaxSortColumns)
      columns.push_back(field->Index());
  // The index is created under the same name that SetIndex uses below to make the copy read in
  // sorted order.
  TzbSqlTableProxy* target = FDataBase->CreateTemporaryTableWithIndex(
      aOwner, defs.get(), static_cast<int32_t>(columns.size()), columns, "#SORTINDEX");
  // The records go from cursor to cursor, without a TzbSqlRecordCopier or a row loop. Failure
  // comes back as a code, so the target is deleted here before the code is thrown.
  if (const uint32_t code = Cursor()->sbcCopyRecords(target->Cursor(), zbbcmCreateLink, 0, true)) {
    target->SetOwner(nullptr);
    delete target;
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  }
  target->SetIndex("#SORTINDEX");
  return target;
}

namespace {

// Two Nulls are equal; a Null and a value are not.
bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  // 1 is equal; 3 involves a Null, which the test above has ruled out.
  return zbSqlCompareVariants(a, b, 0, 0) == 1;
}

}  // namespace

// Copies one row out of each run of equal rows, which finds every duplicate only if equal rows are
// neighbours. With aIsPresorted the caller vouches for that; otherwise this table is sorted first,
// and since Sort refuses other tables it must then be a temporary one.
TzbSqlTableProxy* TzbSqlTableProxy::CopyUnique(TObject* aOwner, bool aCaseSensitive, bool aCopyBlobs,
                                               bool aIgnoreComposites, bool aIsView, bool aIsPresorted) {
  if (!aIsPresorted) {
    const uint32_t code = Sort([this](TzbDataDictionary& aScratch, bool aCase,
                                      bool aIgnore) { return BuildIndexOnAllFields(aScratch, aCase, aIgnore); },
                               aCaseSensitive, aIgnoreComposites);
    if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  }
  std::unique_ptr<TzbSqlFieldDefList> defs(ExtractFieldDef());
  return CopyInto(aOwner, defs.get(), aCopyBlobs, aIsView, [&](TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier) {
    aTarget->BeginBatchPostMode();
    try {
      std::vector<Variant> previous;
      int64_t rows = 0;
      for (bool more = First(); more; more = Next()) {
        std::vector<Variant> current;
        current.reserve(FieldList.size());
        // A blob column enters the comparison as Null on both sides, so it never makes two rows
        // differ. Of rows that are alike except in their blobs, only the first in sort order is
        // copied, with its own blob.
        for (TzbSqlFieldProxy* field : FieldList)
          current.push_back(field->IsBlob() ? Variant() : field->GetValue(true));
        // The first row has no predecessor and is copied at once. For the rows 1, 1, 2 the first
        // is copied, the second equals its predecessor and is passed over, and the third differs
        // and is copied, which leaves 1, 2.
        bool copy = previous.empty();
        for (size_t i = 0; !copy && i < current.size(); ++i) copy = !SameValue(previous[i], current[i]);
        if (copy) CopyRow(aTarget, aCopier);
        // The row is remembered whether it was copied or not. The swap also avoids copying the
        // values, since the old ones are no longer needed.
        previous.swap(current);
        if (++rows % 1024 == 0) zbCheckDeadline();
      }
    } catch (...) {
      // The batch is ended here, inside the callback, because CopyInto aborts the transaction and
      // deletes the target as soon as the exception reaches it.
      aTarget->EndBatchPostMode(true);
      throw;
    }
    aTarget->EndBatchPostMode(false);
  });
}

// Sorts the table on all its columns and looks for two equal neighbours. The table must be
// temporary and have no large object columns, or Sort raises an error. The order stays changed
// afterwards, and the cursor is left where the search ended.
bool TzbSqlTableProxy::HasDuplicates(bool aCaseSensitive) {
  const uint32_t code = Sort([this](TzbDataDictionary& aScratch, bool aCase,
                                    bool aIgnore) { return BuildIndexOnAllFields(aScratch, aCase, aIgnore); },
                             aCaseSensitive, false);
  if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  std::vector<Variant> previous;
  for (bool more = First(); more; more = Next()) {
    std::vector<Variant> current;
    for (TzbSqlFieldProxy* field : FieldList) current.push_back(field->GetValue(false));
    if (!previous.empty()) {
      bool equal = true;
      // A Null equals nothing here, not even another Null, unlike in CopyUnique. Two rows (1,
      // Null) are therefore no duplicates for this method, while CopyUnique would merge them.
      for (size_t i = 0; equal && i < current.size(); ++i)
        equal = !current[i].IsNull() && !previous[i].IsNull() && zbSqlCompareVariants(current[i], previous[i], 0, 0) == 1;
      if (equal) return true;
    }
    previous.swap(current);
  }
  return false;
}

// Makes a table with the structure of this one under a new name and fills it on request. A thin
// copy takes over the fields with their locales, and otherwise the whole dictionary is assigned.
// The name decides whether the result is a temporary or a persistent table.
void TzbSqlTableProxy::CloneTable(const std::string& aTargetDatabase, const std::string& aNewTableName,
                                  bool aCopyData, const std::vector<std::string>* aNewColumnNames, bool aThinCopy) {
  if (aNewTableName.empty()) ProxiesIndicesAssertionFailure(__LINE__);
  TzbSqlDatabaseProxy* target = FDataBase->GetDatabase(aTargetDatabase);
  // SELECT ... INTO refreshes a table of that name: the old one goes first.
  target->DeleteTableEx(aNewTableName);
  TzbSqlAbstractCursor* cursor = Cursor();
  TzbDataDictionary dictionary;
  const bool temporary = zbTableNameIsTempStatement(aNewTableName);
  if (aThinCopy || aNewColumnNames) {
    // The fields alone, renamed where asked and without descriptions.
    TzbFieldsDescriptor* source = cursor->TableDescriptor()->FieldsDescriptor();
    if (aNewColumnNames && static_cast<int32_t>(aNewColumnNames->size()) > source->FieldCount())
      ProxiesIndicesAssertionFailure(__LINE__);
    for (int32_t i = 0; i < source->FieldCount(); ++i) {
      TzbFieldDescriptor* field = source->FieldDescriptor(i);
      // Fewer names than columns are allowed. With three names for five columns, the fourth and
      // fifth keep their own, and the check above has excluded more names than columns.
      const std::string name =
          aNewColumnNames && i < static_cast<int32_t>(aNewColumnNames->size()) ? (*aNewColumnNames)[static_cast<size_t>(i)]
                                                                              : field->Name();
      TzbFieldDescriptor* copy =
          dictionary.FieldsDescriptor()->AddField(name, "", field->FieldType(), field->Units(), field->DecPl(),
                                                  field->Required());
      if (TzbLocaleDescriptor* locale = field->LocaleDescriptor()) copy->AddLocaleDescriptor()->Assign(locale);
      // Tables with blob or auto-increment fields need the matching descriptor in their
      // dictionary. It is added with the first such field and not repeated for the next.
      if (zbcBlobTypes.Contains(field->FieldType()) && !dictionary.BlobDescriptor()) dictionary.AddBlobDescriptor();
      if (field->FieldType() == zbtAutoInc && !dictionary.AutoIncDescriptor()) dictionary.AddAutoIncDescriptor();
    }
    dictionary.RemoveIndicesDescriptor();
    if (!aThinCopy) ProxiesIndicesAssertionFailure(__LINE__);
    // A persistent thin copy gets the sequential index as its only one, with a reference key in
    // place of column keys.
    if (!temporary)
      dictionary.EnsureIndicesDescriptor()->AddIndex(kSequentialIndex, 0, idNone, kSequentialIndex,
                                                     TzbMainIndicesDescriptor::TzbKeyClass::For<TzbRefKeyDescriptor>());
  } else {
    auto* source = dynamic_cast<TzbDataDictionary*>(cursor->TableDescriptor());
    if (!source) ProxiesIndicesAssertionFailure(__LINE__);
    dictionary.Assign(source);
  }
  if (temporary) {
    if (target->HasLocalTempTable(aNewTableName))
      throw EzbSqlProxyException(std::string("Temporary table \"%s\" already exists"), {aNewTableName});
    if (zbIsSystemCatalogTable(aNewTableName))
      throw EzbSqlProxyException("\"" + aNewTableName + "\" is a reserved table name");
    // The temporary table starts as a result set made from the dictionary, and MakeTempFromCursor
    // then enters it in the target database under the new name, where OpenLocalTempTable finds it.
    TzbSqlAbstractCursor* result = target->SqlDatabase()->sadCreateResultSet(&dictionary, zbGetRemainingTime());
    if (!result) ProxiesIndicesAssertionFailure(__LINE__);
    target->MakeTempFromCursor(aNewTableName, result);
  } else if (const uint32_t code =
                 target->ServerDatabase()->TableBuild(false, aNewTableName, "", &dictionary, tsPersistent, false)) {
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code),
                                       zbStandardTextMarker() + " (Tablename: " + aNewTableName + ")");
  }
  if (!aCopyData) return;
  TzbSqlTableProxy* opened = temporary ? target->OpenLocalTempTable(this, aNewTableName)
                                       : target->TableByName(this, "", aNewTableName, "", somWriteExclusive, false);
  if (!opened)
    throw EzbInternalSQLException("Internal error: Unable to open newly created table \"" + aNewTableName + "\"");
  // Closes the opened proxy on each way out of the method, including the throw below. The table
  // itself stays, as only the proxy is deleted.
  struct TFree {
    TzbSqlTableProxy* Table;
    ~TFree() {
      Table->SetOwner(nullptr);
      delete Table;
    }
  } free{opened};
  if (const uint32_t code = cursor->sbcCopyRecords(opened->Cursor(), zbbcmCopyFull, 0, true))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

// --- Index questions ----------------------------------------------------------

namespace {

// The column names of an index's key, in key order; empty for another key.
std::vector<std::string> SegmentNames(TzbSqlTableProxy& aTable, TzbIndexDescriptor* aIndex) {
  std::vector<std::string> names;
  TzbCompKeyDescriptor* key = CompKeyOf(aIndex);
  if (!key) return names;
  for (int32_t i = 0; i < key->GetKeyFieldCount(); ++i) {
    const int32_t number = key->KeyFields(i)->FieldNumber();
    // A field number out of range gives an empty name instead of being left out, so that position
    // p in the list still stands for key field p, as HasKeyOn needs.
    names.push_back(number >= 0 && number < aTable.FieldCount() ? aTable.FieldNC(number)->Name() : std::string());
  }
  return names;
}

// An index without a key descriptor counts as unfiltered. A filtered index leaves rows out, so it
// can prove nothing about the whole table.
bool Unfiltered(TzbIndexDescriptor* aIndex) { return !aIndex->KeyDescriptor() || !aIndex->KeyDescriptor()->Filter(); }

// The LCID of a text key field's effective locale; 0 for another key field.
uint32_t TextKeyLCID(TzbKeyFieldDescriptor* aKeyField) {
  if (!dynamic_cast<TzbTextKeyFieldDescriptor*>(aKeyField)) return 0;
  TzbLocaleDescriptor* locale = aKeyField->GetUsedLocaleDescriptor();
  return locale ? locale->Locale() : 0;
}

bool IgnoresCase(TzbKeyFieldDescriptor* aKeyField) {
  auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(aKeyField);
  return text && text->IgnoreCase();
}

// With aMustHaveNulls, an index that leaves out Nulls is refused; without it, one that leaves out
// everything but Nulls. Any other null behaviour passes in both cases.
bool NullsAsAsked(TzbKeyFieldDescriptor* aKeyField, bool aMustHaveNulls) {
  return aKeyField->NullBehaviour() != (aMustHaveNulls ? nbFilterNull : nbFilterNonNull);
}

// Text in the order of a locale with letter case cannot serve range
// intervals.
bool ServesRanges(TzbKeyFieldDescriptor* aKeyField) {
  // Only text with a locale other than 0 and with letter case is refused. Numbers, text under
  // locale 0 and text that ignores case all pass.
  return !(dynamic_cast<TzbTextKeyFieldDescriptor*>(aKeyField) && TextKeyLCID(aKeyField) != 0 &&
           !IgnoresCase(aKeyField));
}

// The index's composite key when it is unfiltered and has key fields.
TzbCompKeyDescriptor* UsableKey(TzbIndexDescriptor* aIndex) {
  TzbCompKeyDescriptor* key = CompKeyOf(aIndex);
  return key && !key->Filter() && key->GetKeyFieldCount() > 0 ? key : nullptr;
}

}  // namespace

// Collects the names of the indices whose first key field is the given column, those of external
// index tables first. The result is the number of names. The conditions look only at that first
// key field, apart from the search for Null filters further down.
int32_t TzbSqlTableProxy::IndexesOnField(TzbSqlFieldProxy* aField, bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                         bool aMustSupportRangeIntervals, TzbSqlStringArray& aIndexRefs) {
  aIndexRefs.clear();
  if (!aField) ProxiesIndicesAssertionFailure(__LINE__);
  for (const auto& [name, table] : ExternalIndices) {
    TzbSqlFieldProxy* column = table->FieldByName(aField->Name());
    if (!column) continue;
    // The inner call clears the list it is given, so it gets one of its own. Passing aIndexRefs
    // would lose the names already found.
    TzbSqlStringArray refs;
    table->IndexesOnField(column, aMustBeCaseInsensitive, aMustHaveNulls, aMustSupportRangeIntervals, refs);
    aIndexRefs.insert(aIndexRefs.end(), refs.begin(), refs.end());
  }
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  if (!indices) return static_cast<int32_t>(aIndexRefs.size());
  TzbLocaleDescriptor* fieldLocale = aField->GetLocaleDesc();
  const uint32_t fieldLCID = fieldLocale ? fieldLocale->Locale() : 0;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    TzbCompKeyDescriptor* key = UsableKey(index);
    if (!key) continue;
    TzbKeyFieldDescriptor* first = key->KeyFields(0);
    if (first->FieldNumber() != aField->Index()) continue;
    // Ignoring case is not enough, for the index must also use the locale of the column. Columns
    // that are not text fail here whenever a case-insensitive index is asked for.
    if (aMustBeCaseInsensitive && (!IgnoresCase(first) || TextKeyLCID(first) != fieldLCID)) continue;
    if (!NullsAsAsked(first, aMustHaveNulls)) continue;
    if (aMustSupportRangeIntervals && !ServesRanges(first)) continue;
    if (!aMustHaveNulls) {
      // An index that leaves out rows with a null key field cannot stand
      // for the column, nor can the indices after it.
      bool filtersNulls = false;
      for (int32_t k = 0; k < key->GetKeyFieldCount() && !filtersNulls; ++k)
        filtersNulls = key->KeyFields(k)->NullBehaviour() == nbFilterNull;
      if (filtersNulls) break;
    }
    aIndexRefs.push_back(index->Name());
  }
  return static_cast<int32_t>(aIndexRefs.size());
}

// Gives the name of the first index whose leading key fields are the listed columns in the listed
// order, or an empty string. An index on (A, B, C) serves the list (A, B) but not (B, A).
// aIndexRefs is only cleared, and external indices are not considered.
std::string TzbSqlTableProxy::IndexOnFields(const std::vector<TzbSqlFieldProxy*>& aFieldList,
                                            bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                            bool aMustSupportRangeIntervals, TzbSqlStringArray& aIndexRefs,
                                            bool aMustBeCaseSensitive) {
  aIndexRefs.clear();
  TzbMainIndicesDescriptor* indices = stpCursor ? IndicesOf(Cursor()) : nullptr;
  if (!indices || aFieldList.empty()) return {};
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    TzbCompKeyDescriptor* key = UsableKey(index);
    if (!key || key->GetKeyFieldCount() < static_cast<int32_t>(aFieldList.size())) continue;
    // Support for ranges is asked of the first key field only, whereas case and null behaviour are
    // tested on every listed column. Asking for both case-sensitive and case-insensitive can fit
    // no index.
    bool fits = !aMustSupportRangeIntervals || ServesRanges(key->KeyFields(0));
    for (size_t f = 0; fits && f < aFieldList.size(); ++f) {
      TzbKeyFieldDescriptor* keyField = key->KeyFields(static_cast<int32_t>(f));
      fits = aFieldList[f] && keyField->FieldNumber() == aFieldList[f]->Index() &&
             (!aMustBeCaseInsensitive || IgnoresCase(keyField)) && NullsAsAsked(keyField, aMustHaveNulls) &&
             (!aMustBeCaseSensitive || !IgnoresCase(keyField));
    }
    if (fits) return index->Name();
  }
  return {};
}

namespace {

// Called for each dictionary of the database. The inner lambda captures nothing, so that it can be
// passed as a plain function pointer, and the search state travels through the cookie instead.
TzbIteratorResult VisitDictionary(void* aCookie, TzbDataDictionary* aDictionary) {
  auto* def = static_cast<TzbSqlTableProxy::TzbSqlIndexRefDef*>(aCookie);
  aDictionary->IterateReferencing(
      [](TzbDictionaryItem* aItem, void* aItemCookie) {
        auto* found = static_cast<TzbSqlTableProxy::TzbSqlIndexRefDef*>(aItemCookie);
        TPersistent* table = nullptr;
        // A referencing item counts only if it lies within a table descriptor. The search always
        // goes on, so with several referencing tables the name of the last one visited remains.
        if (aItem->FindParentOfType(TzbBaseTableDescriptor::StaticClass(), table)) {
          found->Table = static_cast<TzbBaseTableDescriptor*>(table)->btdFullName();
          found->Found = true;
        }
        return irContinue;
      },
      def, def->IndexDesc, true);
  return irContinue;
}

}  // namespace

// Answers whether some dictionary of the database refers to the index, and names one of the tables
// that do. An unknown index name is an error and not a plain false.
bool TzbSqlTableProxy::IndexHasReferences(const std::string& aIndexName, std::string& aRefTableName) {
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  TzbIndexDescriptor* index = nullptr;
  for (int32_t i = 0; indices && !index && i < indices->IndexCount(); ++i)
    if (SameName(indices->IndexDescriptor(i)->Name(), aIndexName)) index = indices->IndexDescriptor(i);
  if (!index)
    throw EzbInternalSQLException(std::string("Index descriptor for index \"%s\" not found"), {aIndexName});
  TzbSqlTableProxy::TzbSqlIndexRefDef def;
  def.IndexDesc = index;
  TzbSqlAbstractDatabase* database = FDataBase ? FDataBase->SqlDatabase() : nullptr;
  if (!database) ProxiesIndicesAssertionFailure(__LINE__);
  // The search goes by the address of the index descriptor, not by its name, so indices of the
  // same name in other tables are not confused with it.
  database->sdIterateDictionaries(&VisitDictionary, false, false, &def);
  aRefTableName = def.Table;
  return def.Found;
}

// Tells whether the listed columns are bound to be unique together. It is enough that a unique
// index uses no column outside the list: one on (A) proves it for (A, B), but one on (A, B) proves
// nothing for (A). The order of the columns does not matter. aAcceptNulls also admits indices that
// allow duplicate Nulls.
bool TzbSqlTableProxy::HasUniqueKeyOn(const std::vector<std::string>& aFieldList, bool aAcceptNulls) {
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  if (!indices) return false;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    if (!Unfiltered(index)) continue;
    if (!(index->Dups() == idNone || (aAcceptNulls && index->Dups() == idNull))) continue;
    const std::vector<std::string> segments = SegmentNames(*this, index);
    // An index without a composite key has no segment names, and all_of is true for an empty
    // range. Without this test such an index would pass as covering any list.
    if (segments.empty()) continue;
    const bool covered = std::all_of(segments.begin(), segments.end(), [&](const std::string& aName) {
      return std::any_of(aFieldList.begin(), aFieldList.end(), [&](const std::string& f) { return SameName(f, aName); });
    });
    if (covered) return true;
  }
  return false;
}

// Tells whether an index, of the table or external, starts with the listed columns in their order.
// Only the first aStopAt names are compared, yet the index must still have at least as many key
// fields as the whole list.
bool TzbSqlTableProxy::HasKeyOn(const std::vector<std::string>& aFieldList, int32_t aStopAt) {
  auto keyOn = [&](TzbSqlTableProxy& aTable, TzbIndexDescriptor* aIndex) {
    if (!aIndex || !Unfiltered(aIndex)) return false;
    const std::vector<std::string> segments = SegmentNames(aTable, aIndex);
    if (segments.size() < aFieldList.size()) return false;
    for (size_t p = 0; p < aFieldList.size() && static_cast<int32_t>(p) < aStopAt; ++p)
      if (!SameName(segments[p], aFieldList[p])) return false;
    return true;
  };
  if (TzbMainIndicesDescriptor* indices = IndicesOf(Cursor()))
    for (int32_t i = 0; i < indices->IndexCount(); ++i)
      if (keyOn(*this, indices->IndexDescriptor(i))) return true;
  // An external index's key fields are columns of its index table of the
  // same names.
  for (const auto& [name, table] : ExternalIndices) {
    // The lookup by name may give null, which keyOn answers with false. Names are compared and not
    // field numbers, because the columns of an index table are numbered differently from those of
    // this table.
    TzbMainIndicesDescriptor* indices = IndicesOf(table->Cursor());
    if (indices && keyOn(*table, indices->GetDescriptorFromName(name))) return true;
  }
  return false;
}

// Tries the prefix with 0, 1, 2 and so on until no index has that name. Nothing is reserved, so a
// second call before the index is added gives the same name again.
std::string TzbSqlTableProxy::UniqueKeyName(const std::string& aPrefix) {
  for (int64_t n = 0;; ++n) {
    const std::string name = aPrefix + std::to_string(n);
    if (!IndexExists(name)) return name;
  }
}

std::string TzbSqlTableProxy::DefaultIndex() {
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  if (!indices) return {};
  const int32_t index = indices->DefaultIndex();
  // The number is checked against the list, so a table without a valid default index gives an
  // empty name instead of a read out of range.
  return index >= 0 && index < indices->IndexCount() ? indices->IndexDescriptor(index)->Name() : std::string();
}

// The primary key test of both AddIndex methods. The sequential index may be the default without
// counting as a primary key, so a primary key can still be added to such a table.
bool TzbSqlTableProxy::HasDefaultIndex() {
  const std::string name = DefaultIndex();
  return !name.empty() && name != kSequentialIndex;
}

// Finds an index by its constraint name, ignoring ASCII letter case. When none matches,
// aAcceptFailure chooses between an empty result and an exception.
std::string TzbSqlTableProxy::IndexNameByProperty(const std::string& aPropertyString, bool aAcceptFailure) {
  if (TzbMainIndicesDescriptor* indices = IndicesOf(Cursor()))
    for (int32_t i = 0; i < indices->IndexCount(); ++i)
      if (SameName(indices->IndexDescriptor(i)->ConstraintName(), aPropertyString))
        return indices->IndexDescriptor(i)->Name();
  if (aAcceptFailure) return {};
  throw EzbSqlProxyException("No such constraint found:\"" + aPropertyString + "\"");
}

// Finds the first index whose key starts with the column; a column further back in a key is not
// noticed. Filtered indices count here too. aRefKey is written only when the answer is true, as a
// text for a message and not as a bare index name.
bool TzbSqlTableProxy::AnyKeyRefersTo(const std::string& aColumnName, std::string& aRefKey) {
  TzbSqlFieldProxy* field = FieldByName(aColumnName);
  if (!field) throw EzbInternalSQLException("Unknown column:" + aColumnName);
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  if (!indices) return false;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    TzbCompKeyDescriptor* key = CompKeyOf(index);
    if (!key || key->GetKeyFieldCount() == 0 || key->KeyFields(0)->FieldNumber() != field->Index()) continue;
    aRefKey = "Index: " + index->Name() + " - Constraint: " + index->ConstraintName();
    return true;
  }
  return false;
}

// Raises an error if a named constraint that allows duplicate Nulls already has exactly these
// columns in this order. Only column numbers are compared, so a different direction or case option
// does not make the new constraint a different one.
void TzbSqlTableProxy::CheckThatUniqueKeyDoesNotExist(const std::vector<TzbIndexFieldDef>& aColumnList) {
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  if (!indices) return;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    TzbCompKeyDescriptor* key = CompKeyOf(index);
    if (index->Dups() != idNull || !Unfiltered(index) || index->ConstraintName().empty() || !key ||
        key->GetKeyFieldCount() != static_cast<int32_t>(aColumnList.size()))
      continue;
    bool same = true;
    for (size_t s = 0; same && s < aColumnList.size(); ++s)
      same = key->KeyFields(static_cast<int32_t>(s))->FieldNumber() == aColumnList[s].ifdFieldIndex;
    if (same) throw EzbInternalSQLException(std::string("Table %s already has a unique constraint with this set of columns"), {FName});
  }
}
