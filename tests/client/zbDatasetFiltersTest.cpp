// The dataset's server-side filters, searches, bookmarks and record numbers
// over the in-process engine (with the SQL engine's filter statement).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/zbDataset.h"
#include "dictionary/zbsdSimpleExpressionFilter.h"

#include "tests/client/zbDatasetTestSupport.h"

namespace {

using namespace zbDatasetTesting;

using FiltersTest = DatasetTest;

// Both ends count, so Range(4, 6) gives {4, 5, 6}, and a start above the end gives an empty list.
// Scan results are compared with it whole, so the order of the IDs is tested as well as their
// presence.
std::vector<int32_t> Range(int32_t aFrom, int32_t aTo) {
  std::vector<int32_t> ids;
  for (int32_t i = aFrom; i <= aTo; ++i) ids.push_back(i);
  return ids;
}

TEST_F(FiltersTest, FilterTextsOfBothTypesRunOnTheServer) {
  Fill(12);
  struct Case {
    TzbFilterType Type;
    std::string Text;
    TFilterOptions Options;
    std::vector<int32_t> Ids;
  };
  // With 'n1*' the star matches n1, n10, n11 and n12; under foNoPartialCompare the same text
  // matches no name at all. In the bracketed case the OR passes 1, 2 and 7, and NOT ID = 1 then
  // takes 1 away. LIKE 'n1%' likewise passes 1, 10, 11 and 12 before ID <> 1 drops the first.
  const Case cases[] = {
      {ftSimple, "ID > 9", 0, {10, 11, 12}},
      {ftSimple, "Name = 'n1*'", 0, {1, 10, 11, 12}},
      {ftSimple, "Name = 'n1*'", foNoPartialCompare, {}},
      {ftSimple, "Name = 'N2'", foCaseInsensitive, {2}},
      {ftSimple, "(ID < 3 OR ID = 7) AND NOT ID = 1", 0, {2, 7}},
      {ftSqlWhere, "ID > 9", 0, {10, 11, 12}},
      {ftSqlWhere, "ID IN (2, 4) OR Name = 'n6'", 0, {2, 4, 6}},
      {ftSqlWhere, "Name LIKE 'n1%' AND ID <> 1", 0, {10, 11, 12}},
  };
  TTestTable table(fDatabase.get(), "T");
  table.Open();
  // Switched on once before the loop, so every text set below acts on an open, filtered table.
  table.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The old text goes first, so a new type or new options never meet a text written in the
    // previous case's syntax.
    table.SetFilterText("");
    table.SetFilterType(c.Type);
    table.SetFilterOptions(c.Options);
    table.SetFilterText(c.Text);
    EXPECT_EQ(Scan(table), c.Ids);
    // The server counts what its filters pass.
    EXPECT_EQ(table.GetRecordCount(), static_cast<int>(c.Ids.size()));
  }
  // The last case's text is still set here; with Filtered off it must not hide any of the twelve
  // rows.
  table.SetFiltered(false);
  EXPECT_EQ(Scan(table), Range(1, 12));
}

TEST_F(FiltersTest, FilterPropertiesTakeEffectWhenAndAsTheyShould) {
  Fill(6);
  TTestTable table(fDatabase.get(), "T");
  // Set while closed: applied at the open.
  table.SetFilterText("ID >= 4");
  table.SetFiltered(true);
  table.Open();
  // The open itself lands on the first record that passes, 4, and not on ID 1.
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(Scan(table), Range(4, 6));

  // The same text again still moves to the first record.
  table.Last();
  table.SetFilterText("ID >= 4");
  // Last had moved to 6, so reading 4 shows that setting an unchanged text is not skipped as a
  // no-op.
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 4);
  // Without FilterResync the dataset stays where it is.
  table.SetFilterResync(false);
  table.Last();
  table.SetFilterText("ID >= 4");
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 6);
  table.SetFilterResync(true);

  // A text that does not compile leaves the filter in force and the text.
  EXPECT_THROW(table.SetFilterText("ID >>> 2"), EDatabaseError);
  // This text is well formed but names a field the table lacks, while the one before breaks the
  // syntax. Either failure must leave both Filter() and the running filter at the last good text.
  EXPECT_THROW(table.SetFilterText("Nope = 1"), EDatabaseError);
  EXPECT_EQ(table.Filter(), "ID >= 4");
  EXPECT_EQ(Scan(table), Range(4, 6));

  // A type outside the two: coded, and the filter in force stays.
  std::string message;
  table.SetFilterText("");
  // Nothing is raised here because the text is empty; the unknown type only matters once a text
  // has to be turned into a filter, which is the next call.
  table.SetFilterType(static_cast<TzbFilterType>(7));
  EXPECT_EQ(CodeOf([&] { table.SetFilterText("ID = 1"); }, &message), 12289u);
  EXPECT_NE(message.find("FilterType not supported"), std::string::npos) << message;
  // A supported type must be back before the next text is set, or that call would raise 12289
  // again.
  table.SetFilterType(ftSimple);

  // Close and open again: the filter comes back with the properties.
  table.SetFilterText("ID <= 2");
  table.Close();
  table.Open();
  EXPECT_EQ(Scan(table), Range(1, 2));
  // The text "ID <= 2" stays set, but after the reopen only Filtered decides, so all six rows
  // show.
  table.SetFiltered(false);
  table.Close();
  table.Open();
  EXPECT_EQ(Scan(table), Range(1, 6));
}

TEST_F(FiltersTest, CallbackFilterSeesTheRecordUnderTest) {
  Fill(8);
  TTestTable table(fDatabase.get(), "T");
  std::vector<TDataSetState> states;
  // While the handler runs, the dataset is in dsFilter and FieldByName reads the record being
  // tested, not the active one. The states are collected here and checked after the scan, as the
  // handler may run many times per read.
  table.SetOnFilterRecord([&](TDataSet* aDataSet, bool& aAccept) {
    states.push_back(aDataSet->State());
    aAccept = aDataSet->FieldByName("ID")->AsInteger() % 2 == 0;
  });
  // The handler is in place before the open, so even the first record shown has passed through it.
  table.SetFiltered(true);
  table.Open();
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{2, 4, 6, 8}));
  // Without this check the loop below would pass on an empty list, that is, if the handler had
  // never been called.
  ASSERT_FALSE(states.empty());
  for (TDataSetState s : states) EXPECT_EQ(s, dsFilter);
  EXPECT_EQ(table.State(), dsBrowse);

  // Both filters together; a new handler replaces the old one.
  table.SetFilterText("ID > 4");
  // The text passes 5 to 8 and the handler even IDs, so only 6 and 8 satisfy both.
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{6, 8}));
  table.SetOnFilterRecord([](TDataSet* aDataSet, bool& aAccept) {
    aAccept = aDataSet->FieldByName("ID")->AsInteger() != 7;
  });
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{5, 6, 8}));
  // An empty handler removes the callback and leaves the text filter alone, which brings 7 back.
  table.SetOnFilterRecord({});
  EXPECT_EQ(Scan(table), Range(5, 8));

  // A handler that raises: the read fails and the dataset is itself again.
  table.SetFilterText("");
  // The dataset is open and filtered, so setting the handler reads records at once and the
  // exception comes out of the setter. The handler stays installed all the same: the next Scan
  // fails too.
  EXPECT_ANY_THROW(table.SetOnFilterRecord([](TDataSet*, bool&) { throw EDatabaseError("refused"); }));
  EXPECT_ANY_THROW(Scan(table));
  // The temporary filter state has to be undone on the exception path as well; otherwise later
  // field reads would still go to the tested record.
  EXPECT_NE(table.State(), dsFilter);
  table.SetOnFilterRecord({});
  EXPECT_EQ(Scan(table), Range(1, 8));
}

TEST_F(FiltersTest, FindUsesTheFiltersInEitherOrder) {
  Fill(10);
  TTestTable table(fDatabase.get(), "T");
  table.SetFilterText("ID >= 3 AND ID <= 6");
  table.Open();
  // Not filtered: every record shows, but the search takes the filter.
  EXPECT_EQ(Scan(table), Range(1, 10));
  struct Case {
    bool Flip;
    std::vector<int32_t> FirstThenNext;
    int32_t Last;
  };
  const Case cases[] = {{false, {3, 4, 5, 6}, 6}, {true, {6, 5, 4, 3}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flip);
    table.SetFlipOrder(c.Flip);
    std::vector<int32_t> found;
    // FindFirst starts the search and FindNext carries it on until one returns false. After the
    // last match Found() is false as well, which is checked below the loop.
    for (bool more = table.FindFirst(); more; more = table.FindNext()) {
      EXPECT_TRUE(table.Found());
      found.push_back(table.FieldByName("ID")->AsInteger());
    }
    EXPECT_EQ(found, c.FirstThenNext);
    EXPECT_FALSE(table.Found());
    // Last follows the shown order: 6 normally, 3 when the order is flipped.
    ASSERT_TRUE(table.FindLast());
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), c.Last);
    // The filters are off again after the search.
    EXPECT_EQ(Scan(table).size(), 10u);
  }
  table.SetFlipOrder(false);
  table.SetFilterText("ID = 99");
  EXPECT_FALSE(table.FindFirst());
}

TEST_F(FiltersTest, LocateMatchesKeyFields) {
  Fill(15);
  TTestTable table(fDatabase.get(), "T");
  table.Open();
  struct Case {
    const char* Fields;
    Variant Values;
    TLocateOptions Options;
    int32_t Id;  // 0: not found
  };
  // Id 0 can mean "not found" because the rows are numbered from 1. For ID 13 with "n1",
  // loPartialKey accepts "n13" by its prefix; without the option the whole name must match and the
  // search fails. With Name first, "n1" must match in full, which only row 1 does, and its ID is
  // not 13.
  const Case cases[] = {
      {"ID", Variant(7), 0, 7},
      {"ID", VarArrayOf({Variant(9)}), 0, 9},  // one element for one field
      {"ID", Variant(99), 0, 0},
      {"Name", Variant(std::string("n1")), loPartialKey, 1},
      {"Name", Variant(std::string("N12")), 0, 0},
      {"Name", Variant(std::string("N12")), loCaseInsensitive, 12},
      {"ID;Name", VarArrayOf({Variant(13), Variant(std::string("n1"))}), loPartialKey, 13},
      {"ID;Name", VarArrayOf({Variant(13), Variant(std::string("n1"))}), 0, 0},
      {"ID;Name", VarArrayOf({Variant(13), Variant(std::string("n2"))}), loPartialKey, 0},
      // Only the last field compares as a prefix.
      {"Name;ID", VarArrayOf({Variant(std::string("n1")), Variant(13)}), loPartialKey, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + " " + std::to_string(c.Options) + " " + std::to_string(c.Id));
    // Each case starts from record 3, which no case expects to find, so both a real move and a
    // failed search that stays put can be told apart.
    GoTo(table, 3);
    const bool found = table.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Id != 0);
    // Not found leaves the dataset where it was.
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), found ? c.Id : 3);
  }
  // The window around a located record reads on from it.
  ASSERT_TRUE(table.Locate("ID", Variant(14), 0));
  table.Next();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 15);
  // An unknown field name is an error and is raised, unlike a value without a match, which returns
  // false.
  EXPECT_THROW(table.Locate("Nope", Variant(1), 0), EDatabaseError);
  // Locate ignores the filters of an unfiltered dataset and obeys active ones.
  table.SetFilterText("ID < 5");
  EXPECT_TRUE(table.Locate("ID", Variant(10), 0));
  table.SetFiltered(true);
  // Row 11 exists but lies outside "ID < 5"; row 10 was found just before only because Filtered
  // was still off.
  EXPECT_FALSE(table.Locate("ID", Variant(11), 0));
  EXPECT_TRUE(table.Locate("ID", Variant(4), 0));
}

TEST_F(FiltersTest, LookupAnswersWithoutMoving) {
  Fill(6);
  TTestTable table(fDatabase.get(), "T");
  // The fields are made by hand before the open because the calculated one has no column in the
  // table and its handler needs pointers to the other two.
  auto* id = new TIntegerField(&table);
  id->FieldName = "ID";
  id->SetDataSet(&table);
  auto* name = new TStringField(&table);
  name->FieldName = "Name";
  name->SetSize(20);
  name->SetDataSet(&table);
  auto* twice = new TIntegerField(&table);
  twice->FieldName = "Twice";
  twice->FieldKind = fkCalculated;
  twice->SetDataSet(&table);
  table.OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); };
  table.Open();
  GoTo(table, 2);
  EXPECT_EQ(table.Lookup("ID", Variant(5), "Name").AsString(), "n5");
  // The answer is 10 and not 4, so OnCalcFields must have run on the found record 5 rather than on
  // the active record 2.
  EXPECT_EQ(table.Lookup("ID", Variant(5), "Twice").AsInteger(), 10);
  // Several result fields come back as a variant array in the order they are named, here {4, 8}; a
  // single field comes back as a plain value.
  const Variant both = table.Lookup("Name", Variant(std::string("n4")), "ID;Twice");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(VarArrayGet(both, 0).AsInteger(), 4);
  EXPECT_EQ(VarArrayGet(both, 1).AsInteger(), 8);
  EXPECT_TRUE(table.Lookup("ID", Variant(77), "Name").IsNull());
  table.SetLookupOptions(loCaseInsensitive);
  EXPECT_EQ(table.Lookup("Name", Variant(std::string("N3")), "ID").AsInteger(), 3);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(id->AsInteger(), 2);
  EXPECT_EQ(twice->AsInteger(), 4);
  // Going on to 3 proves that the underlying position was kept too, not just the visible field
  // values.
  table.Next();
  EXPECT_EQ(id->AsInteger(), 3);
}

TEST_F(FiltersTest, BookmarksAreTheCursors) {
  Fill(6);
  TTestTable table(fDatabase.get(), "T");
  table.Open();
  GoTo(table, 2);
  const TDataSet::TBookmark second = table.GetBookmark();
  GoTo(table, 5);
  const TDataSet::TBookmark fifth = table.GetBookmark();
  ASSERT_EQ(static_cast<int>(second.size()), table.BookmarkSize());
  const TDataSet::TBookmark none;
  struct Case {
    const TDataSet::TBookmark* A;
    const TDataSet::TBookmark* B;
    int Plain;
  };
  // An empty bookmark sorts after a real one, and two empty ones are equal. Flipping the order
  // negates each result, so 0 stays 0.
  const Case cases[] = {{&none, &none, 0}, {&none, &fifth, 1}, {&fifth, &none, -1},
                        {&second, &fifth, -1}, {&fifth, &second, 1}, {&second, &second, 0}};
  for (const Case& c : cases) {
    table.SetFlipOrder(false);
    EXPECT_EQ(table.CompareBookmarks(*c.A, *c.B), c.Plain);
    table.SetFlipOrder(true);
    EXPECT_EQ(table.CompareBookmarks(*c.A, *c.B), -c.Plain);
  }
  table.SetFlipOrder(false);
  // One byte short of BookmarkSize: comparing raises 10021, while BookmarkValid just answers
  // false.
  const TDataSet::TBookmark shorter(second.begin(), second.end() - 1);
  EXPECT_EQ(CodeOf([&] { table.CompareBookmarks(shorter, fifth); }), 10021u);
  EXPECT_FALSE(table.BookmarkValid(shorter));
  EXPECT_FALSE(table.BookmarkValid(none));

  table.GotoBookmark(second);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(table.BookmarkValid(fifth));
  // Another session deletes the fifth row: its bookmark is no longer valid.
  auto other = NewSession("S2");
  auto otherDb = NewDatabase(*other, "D2");
  TzbAbstractCursor* raw = RawCursor(*otherDb);
  // The second session's cursor accepts the bytes taken from the first session's dataset, so it
  // deletes exactly the row that the bookmark names.
  ASSERT_EQ(raw->SetToBookmark(fifth.data(), static_cast<uint32_t>(fifth.size())), 0u);
  ASSERT_EQ(raw->RecordDelete(nullptr), 0u);
  TzbAbstractServerObject::FreeObject(raw);
  EXPECT_FALSE(table.BookmarkValid(fifth));
  EXPECT_TRUE(table.BookmarkValid(second));

  // GotoCurrent follows another dataset of the session, not of another one.
  TTestTable follower(fDatabase.get(), "T");
  follower.Open();
  table.Last();
  follower.GotoCurrent(&table);
  EXPECT_EQ(follower.FieldByName("ID")->AsInteger(), 6);
  TTestTable stranger(otherDb.get(), "T");
  stranger.Open();
  EXPECT_EQ(CodeOf([&] { stranger.GotoCurrent(&table); }), 10020u);
}

TEST_F(FiltersTest, BlockReadsNeedBookmarksForBookmarkOperations) {
  Fill(3);
  TTestTable table(fDatabase.get(), "T");
  table.SetBlockReadOptions(TzbRecordGetBatchExOptions{gboBlobs});
  table.SetBlockReadSize(1000);
  table.Open();
  ASSERT_EQ(table.State(), dsBlockRead);
  struct Case {
    const char* Name;
    std::function<void()> Call;
  };
  // These calls need bookmarks, which the block was read without. KeyAsVariant is called with its
  // class name, so the base version runs even if the test table overrides it.
  const Case cases[] = {
      {"GetBookmark", [&] { table.GetBookmark(); }},
      {"GetBookmarkStr", [&] { table.GetBookmarkStr(); }},
      {"KeyAsVariant", [&] { table.TzbDataset::KeyAsVariant(); }},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.Call, &message), 12289u) << c.Name;
    EXPECT_NE(message.find(std::string(c.Name) + " is not supported in BlockRead mode"), std::string::npos) << message;
  }
  table.Close();
  table.SetBlockReadOptions(TzbRecordGetBatchExOptions{gboBlobs, gboBookmarks});
  table.Open();
  // Taken inside the block and compared again after block reads end, so both ways of getting a
  // bookmark must give the same bytes for one record.
  const std::string inBlock = table.GetBookmarkStr();
  EXPECT_EQ(static_cast<int>(inBlock.size()), table.BookmarkSize());
  table.SetBlockReadSize(0);
  // The same record, out of the block.
  EXPECT_EQ(table.GetBookmarkStr(), inBlock);
}

TEST_F(FiltersTest, RecordNumbersOnlyWhereAsked) {
  Fill(5);
  TTestTable table(fDatabase.get(), "T");
  table.Open();
  GoTo(table, 3);
  EXPECT_FALSE(table.IsSequenced());
  EXPECT_EQ(table.RecNo(), -1);
  // Without dsoRecNoSupport this is silently ignored, and the dataset stays on 3.
  table.SetRecNo(1);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
  table.Close();
  table.SetOptions(TzbDataSetOptions{dsoRecNoSupport});
  table.Open();
  EXPECT_TRUE(table.IsSequenced());
  GoTo(table, 3);
  EXPECT_EQ(table.RecNo(), 3);
  table.SetRecNo(5);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 5);
  table.SetFlipOrder(true);
  // Numbers count in the shown order: flipped, record 5 comes first and so has number 1.
  EXPECT_EQ(table.RecNo(), 1);
  table.SetRecNo(99);  // no such record: nothing moves
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(table.GetRecordCount(), 5);
}

TEST_F(FiltersTest, FilteredDatasetSeesAnotherSessionsInsertAfterResync) {
  Fill(4);
  TTestTable table(fDatabase.get(), "T");
  table.SetFilterText("ID > 2");
  table.SetFiltered(true);
  table.Open();
  EXPECT_EQ(Scan(table), Range(3, 4));
  auto other = NewSession("S2");
  auto otherDb = NewDatabase(*other, "D2");
  TzbAbstractCursor* raw = RawCursor(*otherDb);
  // 1000 passes "ID > 2" and 0 does not, so the next scan gains exactly one row.
  Insert(raw, 1000);
  Insert(raw, 0);
  TzbAbstractServerObject::FreeObject(raw);
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{3, 4, 1000}));
  EXPECT_TRUE(table.Locate("ID", Variant(1000), 0));
  // The row exists but the active filter hides it from Locate as well.
  EXPECT_FALSE(table.Locate("ID", Variant(0), 0));
}

}  // namespace
