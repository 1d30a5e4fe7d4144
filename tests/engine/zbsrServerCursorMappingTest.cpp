// The mapping cursor over real table cursors: the inner index it chooses,
// records, bookmarks, filters and key filters between the two layouts, the
// operations it refuses, its BLOBs and its lifetime.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerCursorMapping.h"
#include "tests/engine/zbsrBlobTestSupport.h"

namespace {

using namespace zbCursorTest;

using TAdjustOuter = std::function<void(TzbDataDictionary& aOuter)>;

// Shows inner fields by name: outer field i is the inner field aNames[i],
// of the same type, under the same name; aAdjust may add to the outer
// dictionary. A mapping can be made to fail.
class TTestMapping : public TzbBaseMappingHandler {
  ZB_CLASS(TTestMapping, TzbBaseMappingHandler)

 public:
  // Outer field numbers follow the order of aNames, and fInnerOf records the inner number behind
  // each of them. With inner fields S, A, B and names {"B", "S"} it becomes {2, 0}. The names must
  // exist in aInner, since the lookup result is used as it comes.
  TTestMapping(TzbFieldsDescriptor* aInner, const std::vector<std::string>& aNames, const TAdjustOuter& aAdjust = {})
      : fInner(aInner) {
    auto dict = std::make_unique<TzbDataDictionary>();
    for (const std::string& name : aNames) {
      const int32_t inner = aInner->GetFieldFromName(name);
      TzbFieldDescriptor* field = aInner->FieldDescriptor(inner);
      dict->FieldsDescriptor()->AddField(name, "", field->FieldType(), field->Units(), field->DecPl(),
                                         field->Required());
      fInnerOf.push_back(inner);
    }
    // Runs after the fields are added, so aAdjust can address them by outer number, and before
    // SetDictionary takes the dictionary over.
    if (aAdjust) aAdjust(*dict);
    SetDictionary(std::move(dict));
  }

  // at() throws for a number outside the outer layout. The cursor is expected to turn such numbers
  // away with 9999 before it asks the handler, which the BLOB test checks.
  int32_t MapFieldNoIn(int32_t aFieldNo) override { return fInnerOf.at(static_cast<size_t>(aFieldNo)); }
  // Searches fInnerOf backwards from the value to its position. With {2, 0}, inner field 0 gives 1
  // and inner field 1, which is not shown, gives -1; the choice of an index depends on telling
  // these apart.
  int32_t MapFieldNoOut(int32_t aFieldNo) override {
    for (size_t i = 0; i < fInnerOf.size(); ++i)
      if (fInnerOf[i] == aFieldNo) return static_cast<int32_t>(i);
    return -1;
  }
  // Writes the shown fields and leaves the rest of aTarget as it was. There is no InitRecord here
  // on purpose of the contract: a modify relies on the hidden fields keeping the values already in
  // the target, so clearing the record would wipe column A.
  uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) override {
    if (FailIn != 0) return FailIn;
    TzbFieldsDescriptor* outer = TableDescriptor()->FieldsDescriptor();
    for (size_t i = 0; i < fInnerOf.size(); ++i)
      Copy(outer, static_cast<int32_t>(i), aSource, fInner, fInnerOf[i], aTarget);
    return 0;
  }
  uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) override {
    if (FailOut != 0) return FailOut;
    TzbFieldsDescriptor* outer = TableDescriptor()->FieldsDescriptor();
    // Unlike the way in, the outer record is built from nothing, so whatever the caller's buffer
    // held before must not show through.
    outer->InitRecord(aTarget);
    for (size_t i = 0; i < fInnerOf.size(); ++i)
      Copy(fInner, fInnerOf[i], aSource, outer, static_cast<int32_t>(i), aTarget);
    return 0;
  }

  // A value other than 0 is returned by MapRecordIn before it touches the target. FailOut does the
  // same for MapRecordOut, so a test can break one direction and leave the other working.
  uint32_t FailIn = 0;
  uint32_t FailOut = 0;

 private:
  // Moves one field through a buffer as long as the source field. Both sides have the same type
  // and units, so the lengths agree and no conversion is needed. A null travels as a null pointer,
  // and a BLOB field moves its BLOB number, not its content.
  static void Copy(TzbFieldsDescriptor* aFrom, int32_t aFromField, const uint8_t* aSource, TzbFieldsDescriptor* aTo,
                   int32_t aToField, uint8_t* aTarget) {
    std::vector<uint8_t> value(static_cast<size_t>(aFrom->FieldDescriptor(aFromField)->Length()));
    bool isNull = true;
    aFrom->GetRecordField(aFromField, aSource, isNull, value.data());
    aTo->SetRecordField(aToField, aTarget, isNull ? nullptr : value.data());
  }

  // Not owned: it belongs to the inner cursor's table descriptor, which must stay alive as long as
  // records are mapped.
  TzbFieldsDescriptor* fInner;
  std::vector<int32_t> fInnerOf;
};

// The table cursor fixture with tables that have exactly the indices a test
// names (without the sequential-access index a new dictionary starts with);
// an index definition without fields is an index on the record reference.
class MappingCursorTest : public TTableCursorTest {
 protected:
  // The mapping goes before the base fixture takes down the database it lives in. The pointer is
  // null when no mapping was made or when a test cleared it because the database had already freed
  // the cursor.
  void TearDown() override {
    if (fMapping) FreeCursor(fMapping);
    TTableCursorTest::TearDown();
  }

  // Returns the result code of the table build. The fields are numbered S = 0, A = 1, B = 2 and
  // none is required, so a record inserted through a mapping that hides A can be stored with A
  // null.
  uint32_t Build(const std::string& aName, const std::vector<TCursorIndexDef>& aIndices, int32_t aDefaultIndex = -1) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    // With the initial index gone, the first entry of aIndices becomes index 0. The index numbers
    // the tests expect count on this.
    dict.EnsureIndicesDescriptor()->RemoveIndex(0);
    for (const TCursorIndexDef& index : aIndices) {
      if (index.Fields.empty()) {
        dict.EnsureIndicesDescriptor()->AddIndex(index.Name, 0, index.Dups, "",
                                                 TzbMainIndicesDescriptor::TzbKeyClass::For<TzbRefKeyDescriptor>());
        continue;
      }
      // The cast holds because the index was added with exactly this key class in the same
      // expression.
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    // Has to follow the loop, because the number refers to an index that must exist by then.
    if (aDefaultIndex >= 0) dict.EnsureIndicesDescriptor()->SetDefaultIndex(aDefaultIndex);
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }

  // A mapping that shows aNames of a new cursor on aTable (in physical
  // order unless aInnerIndex names an index); the fixture frees it.
  TzbServerMappingCursor* Map(const std::string& aTable, const std::vector<std::string>& aNames,
                              const std::string& aInnerIndex = "", TTestMapping** aHandler = nullptr,
                              const TAdjustOuter& aAdjust = {}) {
    TzbServerTableCursor* inner = nullptr;
    EXPECT_EQ(OpenCursor(inner, aTable), 0u) << LastConvertedText();
    if (!inner) return nullptr;
    // Tests fill and inspect the table through this pointer, so Fill(fTable, ...) has to come
    // after Map.
    fTable = inner->Table();
    // Must happen before the mapping cursor is created, because that is when the inner index is
    // chosen: a cursor already on an index keeps it, and one in physical order gets one picked for
    // it.
    EXPECT_EQ(inner->SwitchToIndex(aInnerIndex, -1, false), 0u) << LastConvertedText();
    auto handler = std::make_unique<TTestMapping>(inner->TableDescriptor()->FieldsDescriptor(), aNames, aAdjust);
    // Taken before the move below. The handler then belongs to the mapping cursor, so the pointer
    // is good for as long as that cursor lives.
    if (aHandler) *aHandler = handler.get();
    fInner = inner;
    // The mapping takes over the inner cursor as well. Freeing the mapping frees both unless
    // SetKeepCursor(true) was called, so fInner must not be freed separately in the normal case.
    fMapping = zbCreateServerObject<TzbServerMappingCursor>(inner, std::move(handler));
    return fMapping;
  }

  // An outer record of the mapping: the fields of aRow the mapping shows.
  std::vector<uint8_t> Outer(const TRow& aRow) {
    TzbFieldsDescriptor* fields = fMapping->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> r(static_cast<size_t>(fields->RecordLength()) + 8, 0);
    fields->InitRecord(r.data());
    // Skips fields the mapping does not show, so the same TRow literals serve whatever subset of
    // S, A and B is visible.
    auto set = [&](const char* aName, const Variant& aValue) {
      if (fields->GetFieldFromName(aName) >= 0) fields->fsdSetFieldByNameAsVariant(r.data(), aName, aValue);
    };
    set("S", aRow.S ? Variant(*aRow.S) : Variant::Null());
    set("A", aRow.A ? Variant(*aRow.A) : Variant::Null());
    set("B", aRow.B ? Variant(*aRow.B) : Variant::Null());
    return r;
  }
  // Decodes a record with the layout of aCursor, so it reads inner and outer records alike. A
  // field that is not shown and a field that is null both come out as an empty optional: {"a", {},
  // 10} from a mapping without A says nothing about the stored A.
  static TRow OuterRow(TzbAbstractCursor* aCursor, const uint8_t* aRecord) {
    TzbFieldsDescriptor* fields = aCursor->GetTableDescriptor()->FieldsDescriptor();
    TRow row;
    auto get = [&](const char* aName) {
      return fields->GetFieldFromName(aName) >= 0 ? fields->fsdGetFieldByNameAsVariant(aRecord, aName)
                                                  : Variant::Null();
    };
    if (const Variant s = get("S"); !s.IsNull()) row.S = s.AsString();
    if (const Variant a = get("A"); !a.IsNull()) row.A = a.AsInteger();
    if (const Variant b = get("B"); !b.IsNull()) row.B = b.AsInteger();
    return row;
  }
  // Every record from the beginning, as aCursor shows it.
  std::vector<TRow> ReadAll(TzbAbstractCursor* aCursor) {
    std::vector<TRow> rows;
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    std::vector<uint8_t> r(static_cast<size_t>(aCursor->GetTableDescriptor()->FieldsDescriptor()->RecordLength()) + 8);
    uint32_t result = 0;
    while ((result = aCursor->RecordGetNext(zbltNoLock, r.data())) == 0) rows.push_back(OuterRow(aCursor, r.data()));
    // The loop ends on any result other than 0. Comparing with 8706, the result of reading past
    // the last record, keeps a real error from passing as a short table.
    EXPECT_EQ(result, 8706u) << LastConvertedText();
    return rows;
  }

  // Null while there is no mapping to free; TearDown goes by this.
  TzbServerMappingCursor* fMapping = nullptr;
  TzbServerTableCursor* fInner = nullptr;  // the mapping's
  TzbServerBaseTable* fTable = nullptr;
};

// Stored order is c, a, b, which is also the order by A, while the order by S is a, b, c. Reading
// a, b, c therefore proves that the mapping moved the inner cursor onto an index and does not read
// in physical order.
const std::vector<TRow> kRows = {{"c", 1, 30}, {"a", 2, 10}, {"b", 3, 20}};

// Runs each rule of the choice on a table of its own, then checks the index on three sides: the
// inner cursor, the mapping's InnerIndexID and the outer descriptor.
TEST_F(MappingCursorTest, TheInnerIndexIsChosenInTheOrderOfPreference) {
  struct TCase {
    const char* Name;
    std::vector<TCursorIndexDef> Indices;
    int32_t Default;
    std::vector<std::string> Shown;
    std::string InnerIndex;  // the inner cursor's own index; empty: none
    int32_t Expected;        // the inner index chosen; -1: none
  };
  // In the first case default 0 (ByA) needs the hidden A, so ByS, number 1, is the first index
  // with all its fields shown. In the second both qualify and default 1 beats number 0. In the
  // third ByRef wins over a usable default, having no fields that could be hidden. In the fourth
  // both indices need A, which gives -1. In the last the inner cursor is already on ByA and stays
  // there despite default 0.
  const std::vector<TCase> cases = {
      {"AnyShownIndex", {{"ByA", {"A"}}, {"ByS", {"S"}}, {"BySB", {"S", "B"}}}, 0, {"B", "S"}, "", 1},
      {"TheDefaultFirst", {{"ByS", {"S"}}, {"ByB", {"B"}}}, 1, {"S", "B"}, "", 1},
      {"TheRecordReferenceBeforeAll", {{"ByS", {"S"}}, {"ByRef", {}}}, 0, {"S"}, "", 1},
      {"NoneShown", {{"ByA", {"A"}}, {"ByAS", {"A", "S"}}}, 0, {"S", "B"}, "", -1},
      {"TheInnersOwn", {{"ByS", {"S"}}, {"ByA", {"A"}}}, 0, {"A", "S"}, "ByA", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Build(c.Name, c.Indices, c.Default), 0u) << LastConvertedText();
    TzbServerMappingCursor* mapping = Map(c.Name, c.Shown, c.InnerIndex);
    ASSERT_NE(mapping, nullptr);
    // Starts at -2, which is neither an index nor the -1 for none, so a call that leaves it unset
    // is noticed.
    int32_t inner = -2;
    EXPECT_EQ(fInner->GetIndexID(inner), 0u);
    EXPECT_EQ(inner, c.Expected);
    EXPECT_EQ(mapping->InnerIndexID(), c.Expected);
    int32_t outer = -2;
    EXPECT_EQ(mapping->GetIndexID(outer), 0u);
    TzbBaseTableDescriptor* descriptor = mapping->TableDescriptor();
    // With no usable index the outer dictionary has no indices descriptor at all, not an empty
    // one, so code that uses it has to allow for null.
    if (c.Expected < 0) {
      EXPECT_LT(outer, 0);
      EXPECT_EQ(descriptor->IndicesDescriptor(), nullptr);
    } else {
      // The outer descriptor holds the chosen index alone, keyed on outer
      // field numbers and stored nowhere.
      EXPECT_EQ(outer, 0);
      ASSERT_NE(descriptor->IndicesDescriptor(), nullptr);
      ASSERT_EQ(descriptor->IndicesDescriptor()->IndexCount(), 1);
      TzbIndexDescriptor* index = descriptor->IndicesDescriptor()->IndexDescriptor(0);
      EXPECT_EQ(index->Name(), c.Indices[static_cast<size_t>(c.Expected)].Name);
      EXPECT_EQ(index->FileNumber(), 0);
      // An index on the record reference has another key class and no fields to compare, so the
      // cast yields null and the check is skipped.
      if (auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())) {
        const std::vector<std::string>& fields = c.Indices[static_cast<size_t>(c.Expected)].Fields;
        ASSERT_EQ(key->KeyFieldCount(), static_cast<int32_t>(fields.size()));
        // Looks up the names through the outer layout, which proves that the numbers were
        // translated. With {"B", "S"} shown, the key on S must hold field 1, although S is field 0
        // inside.
        for (int32_t i = 0; i < key->KeyFieldCount(); ++i)
          EXPECT_EQ(descriptor->FieldsDescriptor()->FieldDescriptor(key->KeyFields(i)->FieldNumber())->Name(),
                    fields[static_cast<size_t>(i)]);
      }
    }
    // Frees the inner cursor too, so the next case starts with no cursor left from this one.
    FreeCursor(fMapping);
  }
}

// Differs from the NoneShown case above in that the inner cursor was put on ByA by its owner. The
// mapping may not silently leave that index, and it cannot show A, so creation throws.
TEST_F(MappingCursorTest, AnInnerIndexTheMappingCannotShowFailsTheCreation) {
  ASSERT_EQ(Build("T", {{"ByA", {"A"}}}), 0u);
  TzbServerTableCursor* inner = nullptr;
  ASSERT_EQ(OpenCursor(inner, "T"), 0u);
  ASSERT_EQ(inner->SwitchToIndex("ByA", -1, false), 0u);
  // Counted with the inner cursor open, hence the expected count is one lower after the failure.
  // The inner pointer is dead from then on.
  const int cursors = fDb->CursorCount();
  auto handler = std::make_unique<TTestMapping>(inner->TableDescriptor()->FieldsDescriptor(),
                                                std::vector<std::string>{"S", "B"});
  EXPECT_THROW(zbCreateServerObject<TzbServerMappingCursor>(inner, std::move(handler)), EAssertionFailed);
  EXPECT_EQ(fDb->CursorCount(), cursors - 1) << "the inner cursor went with the failed mapping";
}

// B is shown before S, the reverse of the inner layout, so a record passed on without mapping
// would not compare equal.
TEST_F(MappingCursorTest, ReadsWritesAndDeletesMapBetweenTheLayouts) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"B", "S"});
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  EXPECT_EQ(ReadAll(mapping), (std::vector<TRow>{{"a", {}, 10}, {"b", {}, 20}, {"c", {}, 30}}));
  // A batch carries outer records and the mapping's bookmarks.
  ASSERT_EQ(mapping->SetToBegin(), 0u);
  TzbMemoryStream batch;
  TzbRecordGetBatchExOptions options;
  options.Include(gboBookmarks);
  // Asks for more records than there are, so the call itself returns 0 and the end of the table is
  // reported in the status inside the stream.
  ASSERT_EQ(mapping->RecordGetBatch(INT32_MAX, options, &batch, 0, true), 0u) << LastConvertedText();
  const auto* bytes = static_cast<const uint8_t*>(batch.Memory());
  uint32_t status = 0, count = 0, entrySize = 0;
  int32_t bookmarkIndex = -1;
  // The stream starts with status, record count and entry size, four bytes each, so the first
  // entry begins at byte 12. An entry is an outer record followed by its bookmark, and the
  // bookmark has its index number four bytes in.
  std::memcpy(&status, bytes, 4);
  std::memcpy(&count, bytes + 4, 4);
  std::memcpy(&entrySize, bytes + 8, 4);
  const size_t outerLength = static_cast<size_t>(mapping->TableDescriptor()->FieldsDescriptor()->RecordLength());
  std::memcpy(&bookmarkIndex, bytes + 12 + outerLength + 4, 4);
  EXPECT_EQ(status, 8706u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(OuterRow(mapping, bytes + 12), (TRow{"a", {}, 10}));
  EXPECT_EQ(bookmarkIndex, 0);

  std::vector<uint8_t> r = Outer({"d", {}, 40});
  ASSERT_EQ(mapping->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  // A stays null in the stored record, since the mapping has no value to give for it.
  EXPECT_EQ(StoredRows(fTable).back(), (TRow{"d", {}, 40}));

  // A modify keeps the field the mapping does not show.
  ASSERT_EQ(mapping->SetToBegin(), 0u);
  // A modify works on the current record, so the cursor has to stand on "a" first.
  ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
  ASSERT_EQ(OuterRow(mapping, r.data()), (TRow{"a", {}, 10}));
  r = Outer({"a", {}, 11});
  ASSERT_EQ(mapping->RecordModify(r.data(), true), 0u) << LastConvertedText();
  // "a" is first by S but second in stored order, hence position 1. B went from 10 to 11 and the
  // hidden A is still 2.
  EXPECT_EQ(StoredRows(fTable)[1], (TRow{"a", 2, 11}));

  // A delete hands back the deleted record, mapped.
  ASSERT_EQ(mapping->SetToEnd(), 0u);
  // Makes the last record by S, "d", current without asking for its contents.
  ASSERT_EQ(mapping->RecordGetPrior(zbltNoLock, nullptr), 0u);
  std::vector<uint8_t> deleted = Outer({});
  ASSERT_EQ(mapping->RecordDelete(deleted.data()), 0u) << LastConvertedText();
  EXPECT_EQ(OuterRow(mapping, deleted.data()), (TRow{"d", {}, 40}));
  EXPECT_EQ(StoredRows(fTable).size(), 3u);
}

// The handler's codes are arbitrary and differ by direction, so the result shows which of the two
// mappings failed.
TEST_F(MappingCursorTest, AFailedMappingIsTheResultAndReachesNoRecord) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TTestMapping* handler = nullptr;
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"}, "", &handler);
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  std::vector<uint8_t> r = Outer({"x", {}, 1});
  handler->FailIn = 9986;
  EXPECT_EQ(mapping->RecordInsert(zbltNoLock, r.data()), 9986u);
  ASSERT_EQ(mapping->SetToBegin(), 0u);
  // The modify below needs a current record. This read still works because FailOut is 0 so far.
  ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
  EXPECT_EQ(mapping->RecordModify(r.data(), true), 9986u);
  EXPECT_EQ(StoredRows(fTable), kRows);
  handler->FailIn = 0;
  handler->FailOut = 9987;
  EXPECT_EQ(mapping->RecordGet(zbltNoLock, r.data()), 9987u);
  // A filter cannot be asked about a record the mapping cannot show.
  TzbFilterID id = 0;
  ASSERT_EQ(mapping->FilterAddCallback(nullptr, [](void*, PzbByteArray) { return true; }, id), 0u);
  ASSERT_EQ(mapping->FilterActivate(id), 0u);
  // No record is asked for here, yet the filter has to be given one in the outer layout, so the
  // failure of MapRecordOut surfaces all the same.
  EXPECT_EQ(mapping->RecordGet(zbltNoLock, nullptr), 9987u);
  // A read-only mapping writes nothing, whatever its inner cursor allows.
  handler->FailOut = 0;
  ASSERT_EQ(mapping->sbcMarkReadonly(), 0u);
  EXPECT_EQ(mapping->RecordInsert(zbltNoLock, r.data()), 10763u);
  EXPECT_EQ(mapping->RecordModify(r.data(), true), 10763u);
  EXPECT_EQ(mapping->RecordDelete(nullptr), 10763u);
  EXPECT_EQ(StoredRows(fTable), kRows);
}

TEST_F(MappingCursorTest, OuterDefaultsAndValidationsComeBeforeTheInnerTables) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  // Adds to the outer dictionary what the inner table lacks: a default of 5 for B, outer field 1,
  // and a no-change rule for S, outer field 0. Their effects can therefore come from the mapping
  // cursor alone.
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"}, "", nullptr, [](TzbDataDictionary& aOuter) {
    TzbFieldsDescriptor* fields = aOuter.FieldsDescriptor();
    auto* b = static_cast<TzbConstDefaultValueDescriptor*>(fields->FieldDescriptor(1)->AddDefaultValue());
    b->SetAsVariant(Variant(int32_t{5}));
    b->SetApplyAt({aaServer});
    fields->FieldDescriptor(0)->EnsureValidations()->AddValidation(
        "Fixed", TzbFieldValidationsDescriptor::TzbValidationClass::For<TzbNoChangeValidationDescriptor>());
  });
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, {{"a", 1, 10}});
  std::vector<uint8_t> r = Outer({"x", {}, {}});
  ASSERT_EQ(mapping->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  // B was null in the outer record and arrives as 5, so the default was applied before the record
  // was mapped in. A has no outer field and stays null.
  EXPECT_EQ(StoredRows(fTable).back(), (TRow{"x", {}, 5}));
  // The validation compares with the record as stored, read through the
  // mapping.
  ASSERT_EQ(mapping->SetToBegin(), 0u);
  ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
  // S is still "a", so the change of B from 10 to 11 passes. The next attempt changes S to "z" and
  // is refused as a whole: B stays 11 and does not become 12.
  r = Outer({"a", {}, 11});
  ASSERT_EQ(mapping->RecordModify(r.data(), false), 0u) << LastConvertedText();
  r = Outer({"z", {}, 12});
  EXPECT_EQ(mapping->RecordModify(r.data(), false), 10502u) << "Trying to modify read-only field.";
  EXPECT_EQ(StoredRows(fTable), (std::vector<TRow>{{"a", 1, 11}, {"x", {}, 5}}));
}

// The mapping has a single outer index, number 0, whatever the number of the inner one. Its
// bookmarks must carry 0 and be translated back on the way in.
TEST_F(MappingCursorTest, BookmarksCarryIndexZeroAndGoBackThroughTheMapping) {
  struct TCase {
    std::vector<TCursorIndexDef> Indices;
    bool InnerTakesThem;  // the inner index is index 0 as well
  };
  // In the first case ByS is inner index 1, so the numbers differ; in the second it is 0 on both
  // sides. The tables have different names because both are built in the same database.
  for (const TCase& c : {TCase{{{"ByA", {"A"}}, {"ByS", {"S"}}}, false}, TCase{{{"ByS", {"S"}}}, true}}) {
    SCOPED_TRACE(c.InnerTakesThem);
    ASSERT_EQ(Build(c.InnerTakesThem ? "T0" : "T1", c.Indices), 0u);
    TzbServerMappingCursor* mapping = Map(c.InnerTakesThem ? "T0" : "T1", {"S", "B"});
    ASSERT_NE(mapping, nullptr);
    Fill(fTable, kRows);
    uint32_t size = 0;
    ASSERT_EQ(mapping->sbcGetBookmarkSize(size), 0u);
    std::vector<uint8_t> bookmark(size), other(size);
    std::vector<uint8_t> r = Outer({});
    ASSERT_EQ(mapping->SetToBegin(), 0u);
    ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
    ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
    ASSERT_EQ(mapping->GetBookmark(bookmark.data(), size), 0u) << LastConvertedText();
    int32_t indexID = -1;
    // The index number sits at bytes 4 to 7 of a bookmark.
    std::memcpy(&indexID, bookmark.data() + 4, 4);
    EXPECT_EQ(indexID, 0);
    ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
    ASSERT_EQ(mapping->GetBookmark(other.data(), size), 0u);
    int32_t comp = 0;
    ASSERT_EQ(mapping->CompareBookmarks(bookmark.data(), other.data(), size, comp), 0u);
    // The first bookmark is on "b" and the other on "c", and the order by S puts "b" lower.
    EXPECT_EQ(comp, -1);

    ASSERT_EQ(mapping->SetToBookmark(bookmark.data(), size), 0u) << LastConvertedText();
    ASSERT_EQ(mapping->RecordGet(zbltNoLock, r.data()), 0u);
    EXPECT_EQ(OuterRow(mapping, r.data()), (TRow{"b", {}, 20}));
    // Shows that the bookmark really was rewritten: an inner cursor on index 1 refuses one marked
    // 0 with 10021, while a cursor on index 0 cannot tell the difference and accepts it.
    EXPECT_EQ(fInner->SetToBookmark(bookmark.data(), size), c.InnerTakesThem ? 0u : 10021u);
    // The inner cursor's own bookmarks pass through the mapping unchanged.
    ASSERT_EQ(fInner->SetToEnd(), 0u);
    ASSERT_EQ(fInner->RecordGetPrior(zbltNoLock, nullptr), 0u);
    // In the first case this bookmark carries inner number 1, and the mapping must accept it next
    // to its own kind marked 0.
    ASSERT_EQ(fInner->GetBookmark(other.data(), size), 0u);
    ASSERT_EQ(mapping->SetToBookmark(other.data(), size), 0u);
    ASSERT_EQ(mapping->RecordGet(zbltNoLock, r.data()), 0u);
    EXPECT_EQ(OuterRow(mapping, r.data()), (TRow{"c", {}, 30}));
    FreeCursor(fMapping);
  }
}

// The one index needs the hidden A, so the mapping has none. There is no index number to
// translate, and bookmarks are the inner cursor's as they stand.
TEST_F(MappingCursorTest, WithoutAnIndexBookmarksPassThroughAndKeysAreRefused) {
  ASSERT_EQ(Build("T", {{"ByA", {"A"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  int32_t indexID = 0;
  ASSERT_EQ(mapping->GetIndexID(indexID), 0u);
  EXPECT_LT(indexID, 0);
  uint32_t size = 0;
  ASSERT_EQ(mapping->sbcGetBookmarkSize(size), 0u);
  std::vector<uint8_t> bookmark(size);
  std::vector<uint8_t> r = Outer({});
  ASSERT_EQ(mapping->RecordGetNext(zbltNoLock, r.data()), 0u);
  ASSERT_EQ(mapping->GetBookmark(bookmark.data(), size), 0u);
  EXPECT_EQ(fInner->SetToBookmark(bookmark.data(), size), 0u) << "an inner bookmark unchanged";
  // A key filter would have no keys to work on.
  TzbKeyFilterID id = 7;
  EXPECT_EQ(mapping->KeyFilterAddCallback(nullptr, [](void*, PzbByteArray) { return false; }, id), 10764u);
  EXPECT_EQ(LastConvertedText(), "No associated index.");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(fInner->KeyFilter(), nullptr);
  // The callback would reject everything, so reading all three rows shows that nothing of the
  // refused filter stayed behind.
  EXPECT_EQ(ReadAll(mapping).size(), kRows.size());
}

TEST_F(MappingCursorTest, AnOuterFilterFiltersTheInnerReads) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"B", "S"});
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  // The callbacks are plain functions without captures, so what they need comes through the
  // cookie: the cursor whose layout decodes the record, and a call counter.
  struct TProbe {
    TzbServerMappingCursor* Cursor;
    int Calls = 0;
  } probe{mapping};
  auto over15 = [](void* aCookie, PzbByteArray aBuffer) {
    auto* p = static_cast<TProbe*>(aCookie);
    ++p->Calls;
    const TRow row = OuterRow(p->Cursor, aBuffer);
    return row.B && *row.B > 15 && !row.A;  // an outer record: A is not there
  };
  TzbFilterID id = 0;
  ASSERT_EQ(mapping->FilterAddCallback(&probe, over15, id), 0u);
  ASSERT_EQ(mapping->FilterActivate(id), 0u);
  EXPECT_EQ(ReadAll(mapping), (std::vector<TRow>{{"b", {}, 20}, {"c", {}, 30}}));
  // One call for each of the three records, including "a", whose 10 fails the test for more than
  // 15. The filter is not asked twice for a record that passes.
  EXPECT_EQ(probe.Calls, 3);
  EXPECT_EQ(ReadAll(fInner).size(), 2u) << "the inner cursor's reads are filtered";

  // A one-off search runs on outer records too.
  auto isC = [](void* aCookie, PzbByteArray aBuffer) {
    const TRow row = OuterRow(static_cast<TProbe*>(aCookie)->Cursor, aBuffer);
    return row.S == std::optional<std::string>("c");
  };
  // Handed directly to the search and not added to the mapping. The filter on B is still active,
  // and "c" with 30 satisfies both.
  TzbCallbackFilterDescriptor oneOff(&probe, isC);
  ASSERT_EQ(mapping->SetToBegin(), 0u);
  ASSERT_EQ(mapping->SetToFilter(&oneOff, nullptr, true), 0u) << LastConvertedText();
  std::vector<uint8_t> r = Outer({});
  ASSERT_EQ(mapping->RecordGet(zbltNoLock, r.data()), 0u);
  EXPECT_EQ(OuterRow(mapping, r.data()), (TRow{"c", {}, 30}));

  // Deactivating keeps the filter under its id, so the same id can be activated again; removing it
  // ends that.
  ASSERT_EQ(mapping->FilterDeactivate(id), 0u);
  EXPECT_EQ(ReadAll(mapping).size(), 3u);
  ASSERT_EQ(mapping->FilterActivate(id), 0u);
  EXPECT_EQ(ReadAll(mapping).size(), 2u);
  ASSERT_EQ(mapping->FilterRemove(id), 0u);
  EXPECT_EQ(ReadAll(mapping).size(), 3u);
}

TEST_F(MappingCursorTest, TheMappingFilterEngineAnswersForTheOuterFilter) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  // The engine is on the inner cursor from the creation of the mapping, before there is an outer
  // filter. Its answers depend on the outer filter at the time of asking: all false without one,
  // remote evaluation once one is added, active and local evaluation once it is activated.
  auto* engine = dynamic_cast<TzbMappingFilterEngine*>(fInner->Filter());
  ASSERT_NE(engine, nullptr) << "the inner cursor's one filter";
  EXPECT_FALSE(engine->GetActive());
  EXPECT_FALSE(engine->IsEvalLocal());
  EXPECT_FALSE(engine->IsEvalRemote());
  TzbFilterID id = 0;
  ASSERT_EQ(mapping->FilterAddCallback(nullptr, [](void*, PzbByteArray) { return true; }, id), 0u);
  EXPECT_FALSE(engine->GetActive()) << "the outer filter is not active yet";
  EXPECT_TRUE(engine->IsEvalRemote());
  ASSERT_EQ(mapping->FilterActivate(id), 0u);
  EXPECT_TRUE(engine->GetActive());
  EXPECT_TRUE(engine->IsEvalLocal());
  EXPECT_EQ(engine->Duplicate(fInner), nullptr);
  try {
    // Must throw: reaching the next line fails the test, and an exception of another type is not
    // caught here and fails it too.
    engine->CreateDescriptor();
    ADD_FAILURE() << "a descriptor was made";
  } catch (const EzbMappingFilterEngine& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289u);
    EXPECT_NE(std::string(e.what()).find("CreateDescriptor is not supported by TzbMappingFilterEngine"),
              std::string::npos)
        << e.what();
  }
  // Removing with 0 in place of the id handed out is enough to leave the engine inactive.
  ASSERT_EQ(mapping->FilterRemove(0), 0u);
  EXPECT_FALSE(engine->GetActive());
}

// A key filter is placed on the inner cursor, in contrast to record filters, which get mapped
// records: its callback receives the inner index's raw keys.
TEST_F(MappingCursorTest, KeyFiltersWorkOnTheInnerKeysAndFollowThemThere) {
  ASSERT_EQ(Build("T", {{"ByA", {"A"}}, {"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->InnerIndexID(), 1);
  Fill(fTable, kRows);
  struct TProbe {
    TzbServerBaseTable* Table;
  } probe{fTable};
  auto notB = [](void* aCookie, PzbByteArray aKey) {
    // The key has to be decoded by the engine of the index it comes from. The fixed 1 is valid
    // because the inner index was asserted to be 1 above.
    TzbBaseIndexEngine* index = static_cast<TProbe*>(aCookie)->Table->IndicesEngine()->Index(1);
    const Variant s = index->KeyEngine()->KeyAsVariant(aKey, -1);
    return s.IsNull() || s.AsString() != "b";
  };
  TzbKeyFilterID id = 0;
  ASSERT_EQ(mapping->KeyFilterAddCallback(&probe, notB, id), 0u) << LastConvertedText();
  ASSERT_EQ(mapping->KeyFilterActivate(id), 0u);
  EXPECT_NE(fInner->KeyFilter(), nullptr);
  // The mapping itself reports no key filter, even while one is at work underneath, so its
  // presence has to be checked on the inner cursor.
  EXPECT_EQ(mapping->KeyFilter(), nullptr);
  const std::vector<TRow> filtered = {{"a", {}, 10}, {"c", {}, 30}};
  const std::vector<TRow> all = {{"a", {}, 10}, {"b", {}, 20}, {"c", {}, 30}};
  EXPECT_EQ(ReadAll(mapping), filtered);
  ASSERT_EQ(mapping->KeyFilterDeactivate(id), 0u);
  EXPECT_EQ(ReadAll(mapping), all);
  ASSERT_EQ(mapping->KeyFilterActivate(id), 0u);
  EXPECT_EQ(ReadAll(mapping), filtered);
  ASSERT_EQ(mapping->KeyFilterRemove(id), 0u);
  // Removal takes the filter off the inner cursor, so its own reads are free of it as well. The
  // old id is unknown afterwards and activating it gives 10050.
  EXPECT_EQ(fInner->KeyFilter(), nullptr);
  EXPECT_EQ(ReadAll(mapping), all);
  EXPECT_EQ(mapping->KeyFilterActivate(id), 10050u);
}

TEST_F(MappingCursorTest, KeyOperationsCopiesAndOtherIndicesAreRefused) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  std::vector<uint8_t> r = Outer({"a", {}, 1});
  std::vector<uint8_t> key(64, 0);
  int32_t comp = 0;
  TzbAbstractCursor* copy = nullptr;
  TzbAbstractTaskInfo* task = nullptr;
  TzbMemoryStream batch;
  // Pairs each call with the operation name its error text must contain. The name can differ from
  // the method called: GetRecordCountAsync reports GetRecordCountExAsync. The lambdas refer to the
  // locals above, which must outlive the loop.
  const struct {
    const char* Operation;
    std::function<uint32_t()> Call;
  } refused[] = {
      {"sbcCompareKeys", [&] { return mapping->CompareKeys(1, 0, true, key.data(), true, key.data(), comp); }},
      {"sbcCopyRecords", [&] { return mapping->CopyRecords(fInner, zbbcmCopyFull, 0); }},
      {"sbcDuplicate", [&] { return mapping->Duplicate(omReadWrite, copy); }},
      {"sbcRangeSet",
       [&] { return mapping->RangeSet(1, 0, true, key.data(), true, 1, 0, true, key.data(), true); }},
      {"sbcRecordGetForKey", [&] { return mapping->RecordGetForKey(1, 0, true, key.data(), r.data(), true, true); }},
      {"sbcRecordInsertBatch", [&] { return mapping->RecordInsertBatch(&batch); }},
      {"sbcSetToKey", [&] { return mapping->SetToKey(skaEqualFirst, 1, 0, true, key.data()); }},
      {"GetRecordCountExAsync", [&] { return mapping->GetRecordCountAsync(task); }},
      {"sbcSwitchToIndex", [&] { return mapping->SwitchToIndex("ByS", 0, false); }},
  };
  for (const auto& op : refused) {
    SCOPED_TRACE(op.Operation);
    EXPECT_EQ(op.Call(), 12289u);
    EXPECT_EQ(LastConvertedText(), std::string(op.Operation) + " is not supported by TzbServerMappingCursor");
  }
  EXPECT_EQ(copy, nullptr);
  // Allowed although RangeSet is refused: with no range possible there is nothing to undo.
  EXPECT_EQ(mapping->RangeReset(), 0u);
  // Choosing the index the mapping already has is accepted by number 0 without a name, and by name
  // with -1 as the number. The refused call in the table gives both.
  EXPECT_EQ(mapping->SwitchToIndex("", 0, false), 0u);
  EXPECT_EQ(mapping->SwitchToIndex("ByS", -1, false), 0u);
  int32_t indexID = -1;
  ASSERT_EQ(mapping->GetIndexID(indexID), 0u);
  EXPECT_EQ(indexID, 0);
  // Reports by exception, not by a result code like the operations above.
  EXPECT_THROW(mapping->sacGetRefNr(), EzbServerEngineException);
}

TEST_F(MappingCursorTest, RenamingChangesTheOuterNameOnly) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  const struct {
    int32_t FieldNo;
    const char* Name;
    uint32_t Result;
  } cases[] = {{-1, "X", 9999}, {2, "X", 9999}, {1, "s", 10009}, {1, "Total", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(mapping->sbcRenameField(c.FieldNo, c.Name), c.Result);
  }
  TzbFieldsDescriptor* outer = mapping->TableDescriptor()->FieldsDescriptor();
  EXPECT_EQ(outer->FieldDescriptor(1)->Name(), "Total");
  // B is outer field 1 but inner field 2, and there it keeps its name, so other users of the table
  // see no change.
  EXPECT_EQ(fInner->TableDescriptor()->FieldsDescriptor()->FieldDescriptor(2)->Name(), "B");
}

TEST_F(MappingCursorTest, IterationHandsOuterRecordsToTheCallersIterator) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  TzbServerMappingCursor* mapping = Map("T", {"B", "S"});
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  struct TSeen {
    TzbServerMappingCursor* Cursor;
    std::vector<TRow> Rows;
    int Keys = 0;
  } seen{mapping, {}};
  auto onRecord = [](void* aCookie, uint8_t* aRecord) {
    auto* s = static_cast<TSeen*>(aCookie);
    s->Rows.push_back(OuterRow(s->Cursor, aRecord));
    // Stops at the second of three records, so the test can tell a stop that is obeyed from a run
    // that simply reached the end. The stop is no error: the result is still 0.
    return s->Rows.size() == 2 ? irStop : irContinue;
  };
  auto onKey = [](void* aCookie, const uint8_t*) {
    ++static_cast<TSeen*>(aCookie)->Keys;
    return irContinue;
  };
  uint8_t* data = nullptr;
  EXPECT_EQ(mapping->sbcIterate(&data, onKey, onRecord, false, &seen), 0u);
  EXPECT_EQ(seen.Rows, (std::vector<TRow>{{"a", {}, 10}, {"b", {}, 20}}));
  // The key callback ran for the two records handed out and not for the third.
  EXPECT_EQ(seen.Keys, 2);
  ASSERT_NE(data, nullptr) << "the cursor's own outer buffer is handed back";
  EXPECT_EQ(OuterRow(mapping, data), (TRow{"b", {}, 20}));
}

TEST_F(MappingCursorTest, TheInnerCursorGoesWithTheMappingOrWithItsDatabase) {
  ASSERT_EQ(Build("T", {{"ByS", {"S"}}}), 0u);
  const int cursors = fDb->CursorCount();
  ASSERT_NE(Map("T", {"S", "B"}), nullptr);
  // The mapping and its inner cursor both count as cursors of the database, hence two more.
  EXPECT_EQ(fDb->CursorCount(), cursors + 2);
  FreeCursor(fMapping);
  EXPECT_EQ(fDb->CursorCount(), cursors);
  // A kept inner cursor stays usable: the outer filter no longer applies.
  TzbServerMappingCursor* mapping = Map("T", {"S", "B"});
  ASSERT_NE(mapping, nullptr);
  Fill(fTable, kRows);
  TzbFilterID id = 0;
  ASSERT_EQ(mapping->FilterAddCallback(nullptr, [](void*, PzbByteArray) { return false; }, id), 0u);
  ASSERT_EQ(mapping->FilterActivate(id), 0u);
  // The filter rejects everything, and the inner cursor obeys it even when it is read directly.
  EXPECT_TRUE(ReadAll(fInner).empty());
  mapping->SetKeepCursor(true);
  FreeCursor(fMapping);
  EXPECT_EQ(fDb->CursorCount(), cursors + 1);
  // All rows are back, so the freed mapping took its filter off the inner cursor. Left in place,
  // it would depend on a cursor that no longer exists.
  EXPECT_EQ(ReadAll(fInner).size(), kRows.size());
  // A kept cursor belongs to whoever kept it, so the test frees it here.
  FreeCursor(fInner);
  // The database frees its cursors from the oldest: the inner cursor goes
  // first, and the mapping cursor after it leaves it alone.
  ASSERT_NE(Map("T", {"S", "B"}), nullptr);
  // The database is about to free the mapping cursor, so the fixture must find null here and not
  // free it a second time. fDb is cleared below for the same reason.
  fMapping = nullptr;
  TzbAbstractServerObject::FreeObject(fDb);
  fDb = nullptr;
}

// --- BLOBs ------------------------------------------------------------------

class MappingCursorBlobsTest : public zbBlobTest::TBlobCursorTest {
 protected:
  void SetUp() override {
    TBlobCursorTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the code would go on with a table that may not exist.
    if (HasFatalFailure()) return;
    TzbServerTableCursor* inner = OpenOn(fTable, false);
    fInner = inner;
    // Data first, then Id; Extra is not shown.
    fMapping = zbCreateServerObject<TzbServerMappingCursor>(
        inner, std::make_unique<TTestMapping>(fTable->FieldsDescriptor(), std::vector<std::string>{"Data", "Id"}));
  }
  void TearDown() override {
    // The mapping and its inner cursor go first, while the table and database of the base fixture
    // still exist.
    if (fMapping) FreeCursor(fMapping);
    TBlobCursorTest::TearDown();
  }

  TzbServerMappingCursor* fMapping = nullptr;
  TzbServerTableCursor* fInner = nullptr;
};

// BLOB calls take outer field numbers: Data is 0 and Id is 1 here, and the mapping translates them
// for the inner cursor.
TEST_F(MappingCursorBlobsTest, BlobsGoToTheMappedInnerField) {
  int64_t blobNr = 0;
  ASSERT_EQ(fMapping->BlobCreate(0, blobNr), 0u) << LastConvertedText();
  ASSERT_EQ(fMapping->BlobWrite(0, blobNr, 0, 5, "hello"), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "hello");
  uint32_t length = 0;
  ASSERT_EQ(fMapping->BlobGetLength(0, blobNr, length, false), 0u);
  EXPECT_EQ(length, 5u);
  // A field number outside the outer layout reaches neither handler nor
  // inner cursor.
  EXPECT_EQ(fMapping->BlobGetLength(2, blobNr, length, false), 9999u);
  EXPECT_EQ(fMapping->BlobDelete(-1, blobNr), 9999u);
  EXPECT_EQ(Stored(blobNr), "hello");

  // Preset so that the check below proves the name is cleared when the BLOB is not a link.
  std::string linkedTable = "x";
  int64_t linkedBlob = 7;
  EXPECT_FALSE(fMapping->sbcBlobIsLink(0, blobNr, linkedTable, linkedBlob));
  EXPECT_EQ(linkedTable, "");

  // A record that holds it shows the BLOB under the outer field, as filters
  // read it.
  TzbFieldsDescriptor* outer = fMapping->TableDescriptor()->FieldsDescriptor();
  std::vector<uint8_t> r(static_cast<size_t>(outer->RecordLength()) + 8);
  outer->InitRecord(r.data());
  const int32_t id = 4;
  // The field value of a BLOB is its 64-bit number; the five bytes stay in the table.
  outer->SetRecordField(0, r.data(), &blobNr);
  outer->SetRecordField(1, r.data(), &id);
  ASSERT_EQ(fMapping->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  std::vector<uint8_t> read(r.size());
  ASSERT_EQ(fMapping->SetToBegin(), 0u);
  ASSERT_EQ(fMapping->RecordGetNext(zbltNoLock, read.data()), 0u) << LastConvertedText();
  // Gives the content of the BLOB, not its number, as a byte array counted from 0, so five bytes
  // have the high bound 4.
  const Variant content = fMapping->GetFieldAsVariant(read.data(), 0);
  ASSERT_FALSE(content.IsNull());
  EXPECT_EQ(VarArrayHighBound(content, 1), 4) << "the five bytes of \"hello\"";

  // A BLOB of the inner cursor is the inner table's already.
  int64_t dest = 0;
  // The source field is given by its inner number, as the source is the inner cursor, and the
  // target by outer number 0. The BLOB is already in the right table, so its number comes back and
  // no second copy is made.
  EXPECT_EQ(fMapping->sbcBlobCopyPrim(fInner, zbBlobTest::kData, blobNr, 0, dest, 0xFFFFFFFF), 0u);
  EXPECT_EQ(dest, blobNr);
  EXPECT_EQ(Stored(blobNr), "hello");
}

}  // namespace
