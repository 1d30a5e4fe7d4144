/*
 * Moves records from a source cursor's layout to a target cursor's, field by field. Names, numbers
 * and offsets are resolved while the engines are built, so a bad mapping raises before a record is
 * mapped, and MapRecord then works on raw buffers. Within a record a field engine stores its
 * target field and then lets the special engine of the field's type work on the result. Failures
 * travel as codes, while their text grows in the thread's last converted exception: the field
 * level adds to it first, for a failed transformation, and the record level adds table and key.
 */
#include "engine/zbsrMapperEngines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerBaseCursor.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

TzbFieldsDescriptor* FieldsOf(TzbAbstractCursor* aCursor, const char* aSide) {
  TzbBaseTableDescriptor* table = aCursor ? aCursor->TableDescriptor() : nullptr;
  if (!table)
    throw EzbFieldMapperEngineException(zbErr::InvalidParameter, "The %s cursor has no table descriptor", {aSide});
  return table->FieldsDescriptor();
}

// The field named aName (any case); 10038 " Field "<name>" not in <side>
// dictionary" when there is none.
TzbFieldDescriptor* FieldByName(TzbFieldsDescriptor* aFields, const std::string& aName, const char* aSide) {
  const int32_t index = aFields->GetFieldFromName(aName);
  if (index < 0)
    throw EzbFieldMapperEngineException(
        zbErr::InvalidFieldName, zbStandardTextMarker() + " Field \"" + aName + "\" not in " + aSide + " dictionary");
  return aFields->FieldDescriptor(index);
}

// The thread's text when it was stored for aCode, else the marker of the
// code's standard text.
std::string StoredTextFor(uint32_t aCode) {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  // The code has to match as well: a text stored for an earlier, different error would otherwise
  // be reported as the cause of this one.
  return code == aCode && !text.empty() ? text : zbStandardTextMarker();
}

std::string FieldText(const TzbFieldDescriptor* aField) { return aField ? aField->ToString() : std::string(); }

}  // namespace

// ---------------------------------------------------------------------------
// TzbFieldMapperEngine

TzbFieldMapperEngine::TzbFieldMapperEngine(const TzbFieldMapperDescriptor* aDescriptor,
                                           TzbAbstractCursor* aSourceCursor, TzbAbstractCursor* aTargetCursor)
    : TzbBaseFieldMapperEngine(aDescriptor, aSourceCursor, aTargetCursor) {
  if (!aDescriptor) throw EzbFieldMapperEngineException(zbErr::InvalidParameter, "No field mapper descriptor");
  fmeSourceFieldsDescriptor = FieldsOf(aSourceCursor, "source");
  fmeTargetFieldsDescriptor = FieldsOf(aTargetCursor, "target");
  fmeDataLossAction = aDescriptor->DataLossAction();

  // The number addresses the null flag and the offset the value bytes. Both are kept so that
  // MapField needs no lookup by name for each record.
  fmeTargetFieldDesc = FieldByName(fmeTargetFieldsDescriptor, aDescriptor->TargetName(), "target");
  fmeTargetFieldNumber = static_cast<uint32_t>(fmeTargetFieldDesc->Number());
  fmeTargetFieldOffset = fmeTargetFieldDesc->Offset();

  // An empty source name leaves the mapping method unassigned, which is how MapField later knows
  // that there is nothing to convert and at most a default to store.
  if (!aDescriptor->SourceName().empty()) {
    fmeSourceFieldDesc = FieldByName(fmeSourceFieldsDescriptor, aDescriptor->SourceName(), "source");
    fmeSourceFieldNumber = static_cast<uint32_t>(fmeSourceFieldDesc->Number());
    fmeSourceFieldOffset = fmeSourceFieldDesc->Offset();
    // CreateMapper returns the mapper object and also fills fmeFieldMapperMethod. The engine owns
    // the object for as long as it may call the method; success is judged by the assigned method,
    // not by the returned pointer.
    fmeFieldMapper = TzbBaseFieldMapper::CreateMapper(fmeSourceFieldDesc, aSourceCursor, fmeTargetFieldDesc,
                                                      aTargetCursor, aDescriptor, fmeFieldMapperMethod);
    if (!fmeFieldMapperMethod.Assigned())
      throw EzbFieldMapperEngineException(zbErr::InvalidFieldTransformation,
                                          zbStandardTextMarker() + "\r\n\r\nNo valid Field Mapper available.\r\n\r\n" +
                                              "Source Field: " + fmeSourceFieldDesc->ToString() + "\r\n" +
                                              "Target Field: " + fmeTargetFieldDesc->ToString());
  }

  if (aDescriptor->ApplyDefault() && fmeTargetFieldDesc->DefaultValue())
    fmeDefaultValueEngine = TzbBaseDefaultValueEngine::CreateFor(fmeTargetFieldDesc->DefaultValue(), aTargetCursor);
  fmeSpecialMapperEngine = TzbBaseFieldMapperEngine::CreateSpecialMapper(fmeTargetFieldDesc->FieldType(), aDescriptor,
                                                                         aSourceCursor, aTargetCursor);
}

// Defined here, where the default value engine is a complete type: the header merely declares it,
// and a unique_ptr needs the full type to delete it.
TzbFieldMapperEngine::~TzbFieldMapperEngine() = default;

void TzbFieldMapperEngine::BeforeFirstRecord() {
  if (fmeSpecialMapperEngine) fmeSpecialMapperEngine->BeforeFirstRecord();
}

void TzbFieldMapperEngine::BeforeCommit() {
  if (fmeSpecialMapperEngine) fmeSpecialMapperEngine->BeforeCommit();
}

// The default engine reports whether it wrote a value, and the null flag follows from that answer.
// With no default engine and aNullOtherwise false the buffer is left as it came, which counts on
// the field being null already. After a failed conversion MapField passes true, since the value
// bytes may have been touched.
void TzbFieldMapperEngine::ApplyDefault(uint8_t* aTarget, bool aNullOtherwise) {
  if (fmeDefaultValueEngine) {
    const bool written = fmeDefaultValueEngine->SetDefaultValue(aTarget + fmeTargetFieldOffset);
    fmeTargetFieldsDescriptor->SetRecordFieldNull(static_cast<int32_t>(fmeTargetFieldNumber), aTarget, !written);
  } else if (aNullOtherwise) {
    fmeTargetFieldsDescriptor->SetRecordFieldNull(static_cast<int32_t>(fmeTargetFieldNumber), aTarget, true);
  }
}

// Example with dlaNull: the mapper returns a data-loss code, ApplyDefault stores the default or
// null, the code drops to 0 and the record goes on. With dlaFail the same code reaches
// DescribeError. zbMapStoreNull is no failure under any action and leads to the default or null.
uint32_t TzbFieldMapperEngine::MapField(const uint8_t* aSource, uint8_t* aTarget) {
  uint32_t result = 0;
  // The order of the two tests matters: without a mapper there may be no source field, and
  // fmeSourceFieldNumber would still hold its initial 0 and test an unrelated field.
  if (!fmeFieldMapperMethod.Assigned() ||
      fmeSourceFieldsDescriptor->IsRecordFieldNullFast(static_cast<int32_t>(fmeSourceFieldNumber), aSource)) {
    ApplyDefault(aTarget, false);
  } else {
    result = fmeFieldMapperMethod(aSource + fmeSourceFieldOffset, aTarget + fmeTargetFieldOffset);
    if (result == 0) {
      fmeTargetFieldsDescriptor->SetRecordFieldNull(static_cast<int32_t>(fmeTargetFieldNumber), aTarget, false);
    } else if (result == zbMapStoreNull || fmeDataLossAction == dlaNull) {
      ApplyDefault(aTarget, true);
      result = 0;
    }
  }
  // Runs last because it works on the target value just stored: the auto-increment engine reads
  // the field back from aTarget. It also runs when the field was defaulted or left null, but not
  // after a failure.
  if (result == 0 && fmeSpecialMapperEngine) result = fmeSpecialMapperEngine->MapField(aSource, aTarget);
  return result == 0 ? 0 : DescribeError(result, aSource);
}

// Called while an error is being described, so a value that raises on reading becomes a bracketed
// text and does not replace the error being reported.
std::string TzbFieldMapperEngine::SourceValueText(const uint8_t* aSource) {
  if (!fmeSourceFieldDesc) return "NULL";
  try {
    if (fmeSourceFieldsDescriptor->IsRecordFieldNullFast(static_cast<int32_t>(fmeSourceFieldNumber), aSource))
      return "NULL";
    return zbValueAsText(fmeSourceFieldDesc->fdGetBufferAsVariant(aSource + fmeSourceFieldOffset));
  } catch (const std::exception& e) {
    return std::string("[Error: ") + e.what() + "]";
  }
}

// Other codes go back with their stored text unchanged. For a failed transformation the text is
// read, extended and stored again under the same code, where the record engine's DescribeError
// finds it.
uint32_t TzbFieldMapperEngine::DescribeError(uint32_t aCode, const uint8_t* aSource) {
  if (aCode != zbErr::InvalidFieldTransformation) return aCode;
  const std::string text = StoredTextFor(aCode) + "\r\nSource Field: " + FieldText(fmeSourceFieldDesc) +
                           "\r\nTarget Field: " + FieldText(fmeTargetFieldDesc) +
                           "\r\nSource Value: " + SourceValueText(aSource);
  EzbBaseException::SetLastConvertedException(aCode, text);
  return aCode;
}

// ---------------------------------------------------------------------------
// TzbFieldMapperEngineAutoInc

TzbFieldMapperEngineAutoInc::TzbFieldMapperEngineAutoInc(const TzbFieldMapperDescriptor* aDescriptor,
                                                         TzbAbstractCursor* aSourceCursor,
                                                         TzbAbstractCursor* aTargetCursor)
    : TzbBaseFieldMapperEngine(aDescriptor, aSourceCursor, aTargetCursor) {
  if (!aDescriptor) throw EzbFieldMapperEngineException(zbErr::InvalidParameter, "No field mapper descriptor");
  // dynamic_cast gives null for other kinds of cursor. The source is looked at only when the
  // mapping names a source field; otherwise fmeaSourceCursor stays null and counting starts at 0.
  fmeaTargetCursor = dynamic_cast<TzbServerBaseCursor*>(aTargetCursor);
  if (!aDescriptor->SourceName().empty()) fmeaSourceCursor = dynamic_cast<TzbServerBaseCursor*>(aSourceCursor);
  if (!fmeaTargetCursor || (!aDescriptor->SourceName().empty() && !fmeaSourceCursor))
    throw EzbFieldMapperEngineException(zbErr::InvalidParameter,
                                        "The auto-increment field mapper needs server cursors");
  fmeaTargetFieldsDescriptor = FieldsOf(aTargetCursor, "target");
  const int32_t index = fmeaTargetFieldsDescriptor->GetFieldFromName(aDescriptor->TargetName());
  if (index < 0) throw EzbFieldMapperEngineException(zbErr::InvalidFieldName, zbStandardTextMarker());
  fmeaTargetFieldNumber = static_cast<uint32_t>(index);
  // The flag that applies defaults in the field engine decides here whether null fields receive
  // the next number.
  fmeaApplyToNull = aDescriptor->ApplyDefault();
}

void TzbFieldMapperEngineAutoInc::BeforeFirstRecord() {
  if (fmeaSourceCursor) fmeaHighAutoInc = fmeaSourceCursor->sbcAutoIncGet();
  fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
}

// The source's counter is read again because it may have moved during the run, and the larger
// value wins. Example: highest value mapped 120, source counter 150, so the target gets 150.
void TzbFieldMapperEngineAutoInc::BeforeCommit() {
  if (fmeaSourceCursor) fmeaHighAutoInc = std::max(fmeaHighAutoInc, fmeaSourceCursor->sbcAutoIncGet());
  fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
}

// Looks at the target buffer alone, after the field engine has filled it. With the counter at 40,
// a record holding 57 raises it to 57, one holding 12 changes nothing, and a null field then
// becomes 58 if fmeaApplyToNull is set.
uint32_t TzbFieldMapperEngineAutoInc::MapField(const uint8_t*, uint8_t* aTarget) {
  const auto field = static_cast<int32_t>(fmeaTargetFieldNumber);
  bool isNull = true;
  uint32_t value = 0;
  fmeaTargetFieldsDescriptor->GetRecordField(field, aTarget, isNull, &value);
  if (!isNull) {
    if (value > fmeaHighAutoInc) {
      fmeaHighAutoInc = value;
      fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
    }
  } else if (fmeaApplyToNull) {
    ++fmeaHighAutoInc;
    fmeaTargetFieldsDescriptor->SetRecordField(field, aTarget, &fmeaHighAutoInc);
    fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TzbRecordMapperEngine

TzbRecordMapperEngine::TzbRecordMapperEngine(const TzbBaseRecordMapperDescriptor* aDescriptor,
                                             TzbAbstractCursor* aSourceCursor, TzbAbstractCursor* aTargetCursor)
    : TzbBaseRecordMapperEngine(aDescriptor, aSourceCursor, aTargetCursor), rmeSourceCursor(aSourceCursor) {
  const auto* records = dynamic_cast<const TzbRecordMapperDescriptor*>(aDescriptor);
  if (!records)
    throw EzbFieldMapperEngineException(zbErr::InvalidParameter, "The record mapper engine needs a %s",
                                        {"TzbRecordMapperDescriptor"});
  TzbFieldsDescriptor* targetFields = FieldsOf(aTargetCursor, "target");

  std::vector<std::string> mapped;
  // Explicit mappings come first, in the descriptor's order, and MapRecord runs them in that
  // order.
  for (int32_t i = 0; i < records->FieldMapperCount(); ++i) {
    TzbFieldMapperDescriptor* mapping = records->FieldMappers(i);
    rmeFieldMapper.push_back(TzbBaseFieldMapperEngine::CreateFor(mapping, aSourceCursor, aTargetCursor));
    mapped.push_back(mapping->TargetName());
  }

  // The unmapped target fields, in name order without regard to case: the
  // two sorted name lists walked together.
  auto lessText = [](const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) < 0; };
  std::vector<TzbFieldDescriptor*> targets;
  for (int32_t i = 0; i < targetFields->FieldCount(); ++i) targets.push_back(targetFields->FieldDescriptor(i));
  std::stable_sort(targets.begin(), targets.end(),
                   [&](TzbFieldDescriptor* a, TzbFieldDescriptor* b) { return lessText(a->Name(), b->Name()); });
  std::sort(mapped.begin(), mapped.end(), lessText);
  auto next = mapped.begin();
  const bool applyDefaults = records->ApplyDefaultForUnmapped();
  // Example: target fields Id, Name, Note and one mapping to "name". Id sorts before "name" and is
  // unmapped; Name matches and is passed over; for Note the walk moves past "name" to the end, so
  // Note is unmapped. This holds only while both lists are sorted by the same comparison.
  for (TzbFieldDescriptor* field : targets) {
    while (next != mapped.end() && lessText(*next, field->Name())) ++next;
    if (next != mapped.end() && zbCompareTextAscii(*next, field->Name()) == 0) continue;
    // A field with neither a default to apply nor a special engine gets no engine and stays null,
    // as the caller's buffer delivers it.
    if (!(applyDefaults && field->DefaultValue()) && !TzbBaseFieldMapperEngine::HasSpecialMapper(field->FieldType()))
      continue;
    auto descriptor = std::make_unique<TzbFieldMapperDescriptor>("", field->Name(), dlaFail);
    descriptor->SetApplyDefault(applyDefaults);
    // Stored before the engine is built, since the engine receives a plain pointer. The descriptor
    // is held through a unique_ptr, so its address survives growth of the vector.
    rmeFieldMapperDescriptors.push_back(std::move(descriptor));
    rmeFieldMapper.push_back(
        TzbBaseFieldMapperEngine::CreateFor(rmeFieldMapperDescriptors.back().get(), aSourceCursor, aTargetCursor));
  }
}

TzbRecordMapperEngine::~TzbRecordMapperEngine() = default;

void TzbRecordMapperEngine::BeforeFirstRecord() {
  for (auto& engine : rmeFieldMapper) engine->BeforeFirstRecord();
}

void TzbRecordMapperEngine::BeforeCommit() {
  for (auto& engine : rmeFieldMapper) engine->BeforeCommit();
}

uint32_t TzbRecordMapperEngine::MapRecord(const uint8_t* aSource, uint8_t* aTarget) {
  // A text left from earlier work must not pass for this record's.
  EzbBaseException::SetLastConvertedException(0, std::string());
  uint32_t result = 0;
  try {
    // The first failure leaves the remaining target fields unmapped, so the buffer is complete
    // only when the result is 0.
    for (auto& engine : rmeFieldMapper) {
      result = engine->MapField(aSource, aTarget);
      if (result != 0) break;
    }
  } catch (...) {
    // A conversion or a cursor that raised stops the run like any failure,
    // with the record named.
    result = zbConvertCurrentException();
  }
  return result == 0 ? 0 : DescribeError(result, aSource);
}

namespace {

// The first index whose key names one record: duplicates limited, a plain
// composite key without filter whose fields filter no nulls, and either no
// duplicates at all or only required key fields. Nil when there is none.
TzbIndexDescriptor* IdentifyingIndex(TzbBaseTableDescriptor* aTable) {
  TzbMainIndicesDescriptor* indices = aTable ? aTable->IndicesDescriptor() : nullptr;
  if (!indices) return nullptr;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    if (index->Dups() == idAll) continue;
    auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    if (!key || key->Filter()) continue;
    bool usable = true;
    bool allRequired = true;
    for (int32_t k = 0; k < key->KeyFieldCount() && usable; ++k) {
      TzbKeyFieldDescriptor* keyField = key->KeyFields(k);
      // A key field that filters by null can leave records out of the index, so its key would not
      // serve for every record.
      if (keyField->NullBehaviour() == nbFilterNull || keyField->NullBehaviour() == nbFilterNonNull) usable = false;
      TzbFieldDescriptor* field = keyField->GetField();
      if (!field || !field->Required()) allRequired = false;
    }
    // Example: an index with idNone is taken even if a key field is optional, while one with
    // limited duplicates and an optional key field is passed over and the search goes on.
    if (usable && (index->Dups() == idNone || allRequired)) return index;
  }
  return nullptr;
}

}  // namespace

uint32_t TzbRecordMapperEngine::DescribeError(uint32_t aCode, const uint8_t* aSource) {
  std::string text = StoredTextFor(aCode) + "\r\nSource Table: " + (rmeSourceCursor ? rmeSourceCursor->FullName() : "");
  try {
    if (TzbIndexDescriptor* index = IdentifyingIndex(rmeSourceCursor ? rmeSourceCursor->TableDescriptor() : nullptr)) {
      std::unique_ptr<TzbBaseKeyEngine> keys = TzbBaseKeyEngine::CreateFor(index->KeyDescriptor());
      std::vector<uint8_t> key(keys->KeyLength());
      // The key is built from the record buffer passed in, not from the cursor's position, and its
      // line is added only if building succeeds.
      if (keys->BuildKey(aSource, key.data(), 0, true) == zbKeyBuilt)
        text += "\r\nSource Key (Index: " + index->Name() + "): " + keys->KeyAsString(key.data());
    }
  } catch (...) {
    // The key only helps to find the record; the error stands without it.
  }
  EzbBaseException::SetLastConvertedException(aCode, text);
  return aCode;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

const TzbRegistration<TzbFieldMapperEngine> sFieldRegistration;
const TzbRegistration<TzbRecordMapperEngine> sRecordRegistration;

// Ties the registration to the lifetime of a static object: made at start-up, withdrawn at
// shutdown. Constructor and destructor must name the same engine class and field type.
struct TzbAutoIncRegistration {
  TzbAutoIncRegistration() { TzbBaseFieldMapperEngine::RegisterSpecialMapper<TzbFieldMapperEngineAutoInc>(zbtAutoInc); }
  ~TzbAutoIncRegistration() {
    TzbBaseFieldMapperEngine::UnregisterSpecialMapper<TzbFieldMapperEngineAutoInc>(zbtAutoInc);
  }
};
const TzbAutoIncRegistration sAutoIncRegistration;

}  // namespace
