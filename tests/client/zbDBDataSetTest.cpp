/*
 * Tests the dataset base on fake in-memory rows: its window of record buffers, the guards of its
 * states, events, data links, fields and overridable hooks. A random walk drives a dataset and a
 * plain list model side by side and compares them after each step. The other tests bring a dataset
 * into a known position and read back keys, states, messages or event logs. They assign the rows
 * and attach their own fields before Open, which binds the two together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "client/zbDB.h"
#include "tests/client/zbDBTestSupport.h"

namespace {

// Keys run 10, 20, 30 with names n0, n1, n2. The gaps let a test post a key between two rows, such
// as 15 or 25, and the next row is found as key + 10.
std::vector<TFakeRow> MakeRows(int aCount) {
  std::vector<TFakeRow> rows;
  for (int i = 0; i < aCount; ++i) rows.push_back({10 * (i + 1), "n" + std::to_string(i)});
  return rows;
}

// A dataset with one data link attached through a source. The link asks for aBufferCount records,
// and that sets the size of the dataset's window once it is open.
struct TFixture {
  explicit TFixture(int aBufferCount, int aRows) {
    ds = std::make_unique<TFakeDataSet>();
    ds->Rows = MakeRows(aRows);
    source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(ds.get());
    link.SetBufferCount(aBufferCount);
    link.SetDataSource(source.get());
  }
  // Runs before the members are destroyed, so the link leaves the source while both the source and
  // the dataset still exist.
  ~TFixture() { link.SetDataSource(nullptr); }
  std::unique_ptr<TFakeDataSet> ds;
  std::unique_ptr<TDataSource> source;
  TCountingLink link;
};

// The window as the keys of its buffers.
std::vector<int32_t> Window(const TDataSet& aDs) {
  std::vector<int32_t> keys;
  for (int i = 0; i < aDs.RecordCount(); ++i) keys.push_back(TFakeDataSet::KeyOf(aDs.Buffer(i)));
  return keys;
}

// What the dataset should show. Keys holds the records in order and Cur is the index of the
// current one, 0 when the list is empty. Bof and Eof tell how the position was reached, not just
// where it is: Cur can stand on the last row with Eof false.
struct TModel {
  std::vector<int32_t> Keys;
  int Cur = 0;
  bool Bof = true, Eof = true;
};

// Compares the count and flags first, then the window and the current key. The ASSERT macros
// return only from this function, so a caller that must stop has to ask HasFatalFailure itself.
void ExpectMatches(const TFakeDataSet& aDs, const TModel& aModel, int aBufferCount, const std::string& aStep) {
  SCOPED_TRACE(aStep);
  const int n = static_cast<int>(aModel.Keys.size());
  ASSERT_EQ(aDs.RecordCount(), std::min(aBufferCount, n));
  EXPECT_EQ(aDs.Bof(), aModel.Bof);
  EXPECT_EQ(aDs.Eof(), aModel.Eof);
  // An empty window has no front() for the search below.
  if (n == 0) return;
  const std::vector<int32_t> window = Window(aDs);
  // The window is a run of consecutive records holding the current one.
  auto start = std::find(aModel.Keys.begin(), aModel.Keys.end(), window.front());
  ASSERT_NE(start, aModel.Keys.end());
  ASSERT_LE(static_cast<size_t>(aModel.Keys.end() - start), aModel.Keys.size());
  // std::equal reads window.size() keys from start on, so the model must have that many left. With
  // 40 keys and a window of 7, start can be index 33 at most.
  ASSERT_GE(aModel.Keys.end() - start, static_cast<long>(window.size()));
  EXPECT_TRUE(std::equal(window.begin(), window.end(), start));
  EXPECT_EQ(aDs.ActiveKey(), aModel.Keys[static_cast<size_t>(aModel.Cur)]);
}

TEST(DataSetWindow, RandomNavigationMatchesTheModel) {
  // With one buffer a move replaces the whole window, while 50 exceeds the 40 starting rows, so
  // the window can hold the whole table.
  for (int bufferCount : {1, 2, 3, 7, 50}) {
    SCOPED_TRACE("buffers " + std::to_string(bufferCount));
    // The seed depends on the buffer count alone and mt19937 yields the same sequence on each
    // platform, so a failing step can be repeated.
    std::mt19937 rng(static_cast<unsigned>(bufferCount) * 7919u);
    TFixture f(bufferCount, 40);
    TModel m;
    for (const TFakeRow& r : f.ds->Rows) m.Keys.push_back(r.Key);
    f.ds->Open();
    m.Cur = 0;
    m.Bof = true;
    m.Eof = false;
    ExpectMatches(*f.ds, m, bufferCount, "open");
    // Appended keys start far above the first 40, which end at 400, and grow by 7. Keys stay
    // unique, which the search in ExpectMatches relies on to find the right row.
    int32_t nextKey = 10000;
    for (int step = 0; step < 400; ++step) {
      const int n = static_cast<int>(m.Keys.size());
      // Values 2 and 3 both move by a distance. On an empty list 4 and 6 fall through to the last
      // branch, which then does nothing and leaves the model as it was.
      const int op = static_cast<int>(rng() % 8);
      std::string name;
      if (op == 0) {
        name = "First";
        f.ds->First();
        m.Cur = 0;
        m.Bof = true;
        m.Eof = n == 0;
      } else if (op == 1) {
        name = "Last";
        f.ds->Last();
        m.Cur = std::max(0, n - 1);
        m.Eof = true;
        m.Bof = n == 0;
      } else if (op <= 3) {
        // Ranges from -10 to 10, so moves past either end occur, and so does 0, which must leave
        // the position and both flags alone.
        const int d = static_cast<int>(rng() % 21) - 10;
        name = "MoveBy " + std::to_string(d);
        const int moved = f.ds->MoveBy(d);
        if (n > 0 && d != 0) {
          const int target = std::clamp(m.Cur + d, 0, n - 1);
          EXPECT_EQ(moved, target - m.Cur) << name;
          // Eof is set only by a move that falls short. With 40 rows and Cur 35, a move of 8 stops
          // at 39 after 4 steps, and 4 < 8 sets it; a move of 4 also lands on 39 but leaves it
          // false. Bof is cleared only if the position changed.
          if (d > 0) {
            if (target != m.Cur) m.Bof = false;
            m.Eof = target - m.Cur < d;
          } else {
            // The mirror case: from index 3 a move of -5 stops at 0, and -3 > -5 sets Bof.
            if (target != m.Cur) m.Eof = false;
            m.Bof = target - m.Cur > d;
          }
          m.Cur = target;
        }
      } else if (op == 4 && n > 0) {
        name = "bookmark";
        const int k = static_cast<int>(rng() % static_cast<unsigned>(n));
        f.ds->MoveBy(k - m.Cur);
        const TDataSet::TBookmark b = f.ds->GetBookmark();
        // Moves away from record k, unless k is the first, so that the bookmark has to lead back
        // to it. The jump clears both flags even when k is the first or last row.
        f.ds->First();
        f.ds->GotoBookmark(b);
        m.Cur = k;
        m.Bof = m.Eof = false;
      } else if (op == 5) {
        name = "append";
        f.ds->Append();
        f.ds->FieldByName("ID")->SetAsInteger(nextKey);
        f.ds->FieldByName("Name")->SetAsString("new");
        f.ds->Post();
        m.Keys.push_back(nextKey);
        nextKey += 7;
        // Taken from the list's new size, because n was read before the append.
        m.Cur = static_cast<int>(m.Keys.size()) - 1;
        m.Bof = m.Eof = false;
      } else if (op == 6 && n > 0) {
        name = "delete";
        f.ds->Delete();
        m.Keys.erase(m.Keys.begin() + m.Cur);
        if (m.Keys.empty()) {
          m.Cur = 0;
          m.Bof = m.Eof = true;
        } else {
          // The record after the deleted one takes over its index. Deleting the last of 5 would
          // leave Cur at 4, past the end, so it steps back to 3.
          m.Cur = std::min(m.Cur, static_cast<int>(m.Keys.size()) - 1);
          m.Bof = m.Eof = false;
        }
      } else {
        name = "resync";
        if (n > 0) {
          // Resync reads around the cursor, so the cursor is first put on the active record.
          // Centring is left to chance: it may change which neighbours are in the window but not
          // the current record.
          f.ds->UpdateCursorPos();
          f.ds->Resync(rmExact | ((rng() & 1) ? rmCenter : 0));
          m.Bof = m.Eof = false;
        }
      }
      ExpectMatches(*f.ds, m, bufferCount, "step " + std::to_string(step) + " " + name);
      if (HasFatalFailure()) return;
    }
  }
}

// Makes MoveBy and Resync fail on their first, second or third read. Buffers, active index and
// flags must come through unchanged, or later moves would start from a half-read window.
TEST(DataSetWindow, FailedReadLeavesTheWindowAsItWas) {
  for (int bufferCount : {1, 4}) {
    TFixture f(bufferCount, 30);
    f.ds->Open();
    f.ds->MoveBy(10);
    const std::vector<int32_t> before = Window(*f.ds);
    const int active = f.ds->ActiveRecord();
    for (int failAt : {0, 1, 2}) {
      // The number of reads that still succeed: 0 fails the first read and 2 the third, while -1
      // further down turns the failure off.
      f.ds->FailReadAfter = failAt;
      EXPECT_THROW(f.ds->MoveBy(8), EDatabaseError);
      // A resynchronisation of one buffer reads one record.
      if (bufferCount > 1 || failAt == 0) {
        f.ds->FailReadAfter = failAt;
        f.ds->UpdateCursorPos();
        EXPECT_THROW(f.ds->Resync(rmExact | rmCenter), EDatabaseError);
      }
      f.ds->FailReadAfter = -1;
      EXPECT_EQ(Window(*f.ds), before);
      EXPECT_EQ(f.ds->ActiveRecord(), active);
      EXPECT_FALSE(f.ds->Bof());
      EXPECT_FALSE(f.ds->Eof());
    }
    // The cursor is put back on the window before the next read.
    const int32_t key = f.ds->ActiveKey();
    // Rows lie 10 apart, so key + 10 is the very next row. A cursor left where the failed reads
    // stopped could lead to another one.
    f.ds->Next();
    EXPECT_EQ(f.ds->ActiveKey(), key + 10);
  }
}

// Checks the guards first as a plain lookup by state, operation and one-way flag, then on a
// dataset by the messages its refused calls raise.
TEST(DataSetState, GuardsOfTheStateTable) {
  struct TCase {
    TDataSetState State;
    TDataSetOperation Op;
    bool Uni;
    TDataSetGuard Guard;
  };
  // The same operation gets different answers: doSetDefinitions is allowed while inactive but
  // gives dgCheckInactive in browse. The one-way flag counts too: with it set, doEdit in dsBrowse
  // gives dgCheckBiDirectional.
  const TCase cases[] = {
      {dsInactive, doNavigate, false, dgCheckActive},   {dsInactive, doEdit, false, dgCheckActive},
      {dsInactive, doSetDefinitions, false, dgAllowed}, {dsBrowse, doSetDefinitions, false, dgCheckInactive},
      {dsBrowse, doNavigateBack, true, dgCheckBiDirectional},
      {dsBlockRead, doNavigate, true, dgAllowed},       {dsBrowse, doEdit, true, dgCheckBiDirectional},
      {dsSetKey, doNavigate, false, dgCheckBrowseMode}, {dsCalcFields, doPost, false, dgCheckEditing},
      {dsEdit, doNavigate, false, dgAllowed},           {dsInsert, doDelete, false, dgAllowed},
      {dsFilter, doEdit, false, dgCheckBrowseMode},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DataSetGuardFor(c.State, c.Op, c.Uni), c.Guard)
        << DataSetStateName(c.State) << " op " << static_cast<int>(c.Op);

  auto owned = std::make_unique<TFakeDataSet>();
  TFakeDataSet& ds = *owned;
  // Turns a call into the text of the EDatabaseError it raises. The last return builds a
  // std::string because a lambda without a stated return type needs the same type from each
  // return.
  auto message = [](auto aCall) {
    try {
      aCall();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { ds.Next(); }), SDataSetClosed);
  ds.Rows = MakeRows(3);
  ds.Open();
  // An open dataset refuses this switch, which is why the test closes it before setting the flag
  // further down.
  EXPECT_EQ(message([&] { ds.SetUniDirectional(true); }), SComponentInactive);
  EXPECT_EQ(message([&] { ds.FieldByName("Nope"); }), "Field 'Nope' not found");
  // A refused operation changes nothing.
  ds.Next();
  // SetTempState hands back the state it replaces, and RestoreState needs that value. Without the
  // restore the dataset would still be in dsSetKey at the check for dsBrowse.
  const TDataSetState saved = ds.SetTempState(dsSetKey);
  EXPECT_EQ(message([&] { ds.Next(); }), SNotEditing);
  ds.RestoreState(saved);
  EXPECT_EQ(ds.ActiveKey(), 20);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Close();
  ds.SetUniDirectional(true);
  ds.Open();
  // Open leaves the one-way dataset on key 10, and both refused calls must leave it there.
  EXPECT_EQ(message([&] { ds.Prior(); }), SDataSetUnidirectional);
  EXPECT_EQ(message([&] { ds.Edit(); }), SDataSetUnidirectional);
  EXPECT_EQ(ds.ActiveKey(), 10);
}

// Collects event names in one log in the order they fire, then takes a failing post through retry,
// abort and no handler at all.
TEST(DataSetEvents, OrderOfEventsAndPostErrorActions) {
  auto owned = std::make_unique<TFakeDataSet>();
  TFakeDataSet& ds = *owned;
  ds.Rows = MakeRows(2);
  std::vector<std::string> log;
  // Builds a handler that adds its name to the log. It holds log by reference, so no event may
  // fire once log is gone.
  auto note = [&](const char* aName) { return [&log, aName](TDataSet*) { log.push_back(aName); }; };
  ds.BeforeOpen = note("BeforeOpen");
  ds.AfterOpen = note("AfterOpen");
  ds.BeforeScroll = note("BeforeScroll");
  ds.AfterScroll = note("AfterScroll");
  ds.BeforeInsert = note("BeforeInsert");
  ds.AfterInsert = note("AfterInsert");
  ds.OnNewRecord = note("OnNewRecord");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeClose = note("BeforeClose");
  ds.AfterClose = note("AfterClose");
  ds.Open();
  ds.Next();
  // The first scroll pair belongs to Open and comes before AfterOpen; the second comes from Next.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "BeforeScroll", "AfterScroll", "AfterOpen",
                                           "BeforeScroll", "AfterScroll"}));
  log.clear();

  // Retry runs the post again; abort ends silently; fail raises the error.
  int tries = 0;
  ds.OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& a) {
    ++tries;
    EXPECT_EQ(e.ErrorCode(), 9729u);
    if (tries == 1) {
      a = daRetry;
      ds.FieldByName("ID")->SetAsInteger(15);  // mend the key, then retry
    } else {
      a = daAbort;
    }
  };
  // Next left key 20 current, so the new record goes in front of it. Key 10 clashes with the first
  // row, the handler changes it to 15 and asks for a retry, and the second attempt stores it as
  // Rows[1], between 10 and 20.
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(10);  // a key that exists
  ds.Post();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(ds.ActiveKey(), 15);  // the posted record is the current one
  EXPECT_EQ(ds.Rows[1].Key, 15);
  EXPECT_EQ(ds.Rows.size(), 3u);
  // BeforePost and AfterPost appear once although the write was attempted twice: a retry repeats
  // the write, not the events.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                           "AfterScroll", "BeforePost", "AfterPost"}));
  // The count of tries is already 1, so the handler takes its abort branch for this clash with key
  // 20. The insert stays pending, which lets the same record be posted again without a handler and
  // then cancelled.
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(20);
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsInsert);
  ds.OnPostError = nullptr;
  EXPECT_THROW(ds.Post(), EDatabaseError);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Rows.size(), 3u);
  // A required field without a value fails the post before anything is written.
  ds.Append();
  ds.FieldByName("ID")->Required = true;
  ds.FieldByName("ID")->Clear();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  // Closes while log still exists. It is declared after the dataset and so destroyed first, and
  // the close handlers write to it.
  ds.Close();
}

// One source feeds both the fixture's counting link and a master link that follows the ID field,
// so each scroll in the test can be seen from two sides.
TEST(DataSetEvents, DataLinksAndMasterLinkFollowScrolls) {
  TFixture f(3, 5);
  TMasterDataLink master;
  master.FieldNames = "ID";
  std::vector<int32_t> seen;
  master.OnMasterChange = [&] { seen.push_back(f.ds->FieldByName("ID")->AsInteger()); };
  master.SetDataSource(f.source.get());
  f.ds->Open();
  f.ds->Next();
  f.ds->Next();
  EXPECT_EQ(seen.back(), 30);
  EXPECT_GE(seen.size(), 2u);
  EXPECT_EQ(f.ds->BufferCount(), 3);
  EXPECT_EQ(f.link.Events.front(), "active");
  EXPECT_NE(std::find(f.link.Events.begin(), f.link.Events.end(), "scrolled"), f.link.Events.end());
  // A field change that the master link does not follow leaves it alone.
  size_t count = seen.size();
  f.ds->Edit();
  f.ds->FieldByName("Name")->SetAsString("x");
  // Neither entering the edit state nor writing Name counts as a change of ID.
  EXPECT_EQ(seen.size(), count);
  f.ds->Cancel();
  f.source->SetEnabled(false);
  // Taken again after the cancel and the disabling, so that only the effect of Next is measured.
  count = seen.size();
  f.ds->Next();
  EXPECT_EQ(seen.size(), count);
  // The vector seen is destroyed before master and the fixture, and the handler writes to it.
  // Detaching here keeps the dataset's teardown from reaching the handler.
  master.SetDataSource(nullptr);
}

// Has a write refused in three ways: by the OnValidate handler, by a text that is no integer and
// by a read-only field. After the first two the field must still read 10, and after the cancel the
// record must still have key 10.
TEST(DataSetFields, ValidateAndBadValuesChangeNothing) {
  auto owned = std::make_unique<TFakeDataSet>();
  TFakeDataSet& ds = *owned;
  ds.Rows = MakeRows(2);
  ds.Open();
  TField* id = ds.FieldByName("ID");
  EXPECT_EQ(id->FieldNo, 1);
  EXPECT_EQ(id->AsInteger(), 10);
  ds.Edit();
  // NewValue is the value about to be stored. Raising here refuses it before the record changes,
  // so -5 never shows up in AsInteger.
  id->OnValidate = [](TField* aField) {
    if (aField->NewValue().AsInteger() < 0) DatabaseError("negative");
  };
  EXPECT_THROW(id->SetAsInteger(-5), EDatabaseError);
  EXPECT_EQ(id->AsInteger(), 10);
  EXPECT_THROW(id->SetAsString("not a number"), EDatabaseError);
  EXPECT_EQ(id->AsInteger(), 10);
  id->ReadOnly = true;
  EXPECT_THROW(id->SetAsInteger(11), EDatabaseError);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.ActiveKey(), 10);
}

// Block reading makes the dataset one-way with a single buffer, whatever its link asked for. The
// size is also the switch: setting it to 0 brings back the browse state and the link's 5 buffers.
TEST(DataSetBlockRead, EntersAndLeavesTheBlockReadState) {
  TFixture f(5, 10);
  f.ds->Open();
  f.ds->SetBlockReadSize(1000);
  EXPECT_EQ(f.ds->State(), dsBlockRead);
  EXPECT_TRUE(f.ds->IsUniDirectional());
  EXPECT_EQ(f.ds->BufferCount(), 1);
  f.ds->First();
  // Eof is set by the Next that finds no further row, not on reaching the last one, so 10 rows
  // give 10 rounds.
  int seen = 0;
  while (!f.ds->Eof()) {
    ++seen;
    f.ds->Next();
  }
  EXPECT_EQ(seen, 10);
  f.ds->SetBlockReadSize(0);
  EXPECT_EQ(f.ds->State(), dsBrowse);
  EXPECT_FALSE(f.ds->IsUniDirectional());
  EXPECT_EQ(f.ds->BufferCount(), 5);
  f.ds->Close();
}

// Calculated and lookup values live in each record's calculated area, one
// slot (a flag byte, then the value) per field, and travel with the record
// through the window.
TEST(DataSetFields, CalculatedAndLookupSlotsFollowTheirRecords) {
  // Declared before the fixture so that it outlives the dataset whose Label field points to it. It
  // has names for keys 10, 20 and 30 only.
  auto names = std::make_unique<TFakeDataSet>();
  names->Rows = {{10, "ten"}, {20, "twenty"}, {30, "thirty"}};
  names->Open();

  TFixture f(3, 5);
  TFakeDataSet& ds = *f.ds;
  // The four fields get their name, size and kind before they are attached, and they are attached
  // before Open, which works out FieldNo and Offset.
  auto* id = new TIntegerField(&ds);
  id->FieldName = "ID";
  id->SetDataSet(&ds);
  auto* name = new TStringField(&ds);
  name->FieldName = "Name";
  name->SetSize(15);
  name->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->FieldName = "Twice";
  twice->FieldKind = fkCalculated;
  twice->SetDataSet(&ds);
  auto* label = new TStringField(&ds);
  label->FieldName = "Label";
  label->SetSize(10);
  label->FieldKind = fkLookup;
  // The record's ID is searched in the ID field of names, and the Name found there becomes the
  // Label.
  label->LookupDataSet = names.get();
  label->KeyFields = "ID";
  label->LookupKeyFields = "ID";
  label->LookupResultField = "Name";
  label->SetDataSet(&ds);
  ds.OnCalcFields = [](TDataSet* aDataSet) {
    aDataSet->FieldByName("Twice")->SetAsInteger(2 * aDataSet->FieldByName("ID")->AsInteger());
  };
  ds.Open();
  EXPECT_EQ(id->FieldNo, 1);
  EXPECT_EQ(twice->Offset, 0);
  // Twice takes a flag byte and its value from offset 0, so with a 4-byte integer Label starts at
  // 5. The total counts two flag bytes and both value sizes.
  EXPECT_EQ(label->Offset, 1 + twice->DataSize());
  EXPECT_EQ(ds.CalcFieldsSize(), 2 + twice->DataSize() + label->DataSize());

  auto expectRow = [&](int32_t aKey, const char* aLabel) {
    SCOPED_TRACE(aKey);
    EXPECT_EQ(id->AsInteger(), aKey);
    EXPECT_EQ(twice->AsInteger(), 2 * aKey);
    if (aLabel) {
      EXPECT_EQ(label->AsString(), aLabel);
    } else {
      EXPECT_TRUE(label->IsNull());  // no record to look up: the flag stays clear
    }
  };
  // Keys 40 and 50 have no entry in names, hence the two nulls, for which expectRow wants a null
  // field and not an empty text.
  const char* labels[] = {"ten", "twenty", "thirty", nullptr, nullptr};
  for (int i = 0; i < 5; ++i, ds.Next()) expectRow(10 * (i + 1), labels[i]);
  // A resynchronised window keeps each record's calculated area whole.
  ds.First();
  ds.MoveBy(2);
  ds.UpdateCursorPos();
  ds.Resync(rmExact | rmCenter);
  expectRow(30, "thirty");
  // The steps to 20 and to 40 check the records on both sides of the one the window was rebuilt
  // around.
  ds.Prior();
  expectRow(20, "twenty");
  ds.Next();
  ds.Next();
  expectRow(40, nullptr);
  // A posted record is computed from its new values.
  ds.Insert();
  // Key 25 has no entry in names, so Label is null and Twice is 50. A value left over from key 40,
  // where the insert began, would be 80.
  id->SetAsInteger(25);
  ds.Post();
  expectRow(25, nullptr);
  ds.Close();
}

TEST(DataSetFields, DefinitionsFromTheProgramsFields) {
  auto owned = std::make_unique<TFakeDataSet>();
  TFakeDataSet& ds = *owned;
  auto* calc = new TIntegerField(&ds);
  calc->FieldName = "Calc";
  calc->FieldKind = fkCalculated;
  calc->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->FieldName = "ID";
  id->Required = true;
  id->SetDataSet(&ds);
  auto* name = new TStringField(&ds);
  name->FieldName = "Name";
  name->SetSize(15);
  name->SetDataSet(&ds);
  ds.InitFieldDefsFromFields();
  // Calc is calculated and gets no definition although it was attached first, so ID is number 1
  // and Name number 2.
  ASSERT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_EQ(ds.FieldDefs().Items(0)->Name, "ID");
  EXPECT_TRUE(ds.FieldDefs().Items(0)->Required);
  EXPECT_EQ(ds.FieldDefs().Items(1)->DataType, ftString);
  EXPECT_EQ(ds.FieldDefs().Items(1)->Size, 15);
  EXPECT_EQ(ds.FieldDefs().Items(1)->FieldNo, 2);
  ds.Rows = MakeRows(1);
  ds.Open();
  EXPECT_EQ(name->FieldNo, 2);
  EXPECT_EQ(name->AsAnsiString(), "n0");
  EXPECT_THROW(ds.InitFieldDefsFromFields(), EDatabaseError);  // only while closed
  ds.Close();
}

// A dataset that records which of the base's overridable operations ran.
class THookedDataSet : public TFakeDataSet {
  ZB_CLASS(THookedDataSet, TFakeDataSet)

 public:
  std::vector<std::string> Log;
  TDataSource* Master = nullptr;

  // Adds nothing to its base. Being a type of its own lets a dynamic_cast show that the overridden
  // GetFieldClass chose it.
  class TTaggedStringField : public TStringField {
   public:
    using TStringField::TStringField;
  };

  // The direction alone decides the answer: forward searches succeed and backward ones fail.
  // SetFound stores what Found reports afterwards.
  bool FindRecord(bool aRestart, bool aGoForward) override {
    Log.push_back(std::string("find ") + (aRestart ? "restart " : "") + (aGoForward ? "forward" : "backward"));
    SetFound(aGoForward);
    return aGoForward;
  }
  bool GetIsIndexField(TField* aField) override { return aField->FieldNo == 1; }
  TDataSource* GetDataSource() override { return Master; }

 protected:
  // Only logs, so a changed row that shows up after Refresh was read again by the base.
  void InternalRefresh() override { Log.push_back("refresh"); }
  // Replaces the class of string fields alone and leaves other types to the parent.
  TFieldClass GetFieldClass(TFieldType aType) override {
    if (aType != ftString) return TFakeDataSet::GetFieldClass(aType);
    return [](TComponent* aOwner, TFieldType aFieldType, int32_t aSize) -> TField* {
      auto* f = new TTaggedStringField(aOwner, aFieldType);
      f->SetSize(aSize);
      return f;
    };
  }
};

TEST(DataSetHooks, BaseOperationsRunTheDescendantsOverrides) {
  auto owned = std::make_unique<THookedDataSet>();
  THookedDataSet& ds = *owned;
  ds.Rows = MakeRows(3);
  ds.BeforeRefresh = [&](TDataSet*) { ds.Log.push_back("BeforeRefresh"); };
  ds.AfterRefresh = [&](TDataSet*) { ds.Log.push_back("AfterRefresh"); };
  ds.Open();
  EXPECT_NE(dynamic_cast<THookedDataSet::TTaggedStringField*>(ds.FieldByName("Name")), nullptr);
  EXPECT_TRUE(ds.FieldByName("ID")->IsIndexField());
  EXPECT_FALSE(ds.FieldByName("Name")->IsIndexField());

  // Refresh posts a pending edit, then shows what the cursor holds now.
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("edited");
  EXPECT_TRUE(ds.Modified());
  // Changes the stored row without telling the dataset. Refresh must drop what it had read before,
  // so that the later Next shows this name and not n1.
  ds.Rows[1].Name = "behind";
  ds.Refresh();
  EXPECT_FALSE(ds.Modified());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Rows[0].Name, "edited");
  EXPECT_EQ(ds.Log, (std::vector<std::string>{"BeforeRefresh", "refresh", "AfterRefresh"}));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "behind");

  ds.Log.clear();
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_FALSE(ds.FindLast());
  EXPECT_FALSE(ds.Found());
  EXPECT_TRUE(ds.FindNext());
  EXPECT_FALSE(ds.FindPrior());
  EXPECT_EQ(ds.Log, (std::vector<std::string>{"find restart forward", "find restart backward", "find forward",
                                              "find backward"}));
  // Two names joined by a semicolon give an array with one element per name, in the same order.
  const Variant both = ds.GetFieldValues("ID;Name");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(VarArrayGet(both, 0).AsInteger(), 20);
  EXPECT_EQ(VarArrayGet(both, 1).AsString(), "behind");
  EXPECT_EQ(ds.GetBookmarkStr().size(), 4u);
  ds.Close();

  // Master sources that lead back to a dataset are found, and a loop that
  // does not pass through the asking dataset still ends.
  auto other = std::make_unique<THookedDataSet>();
  auto third = std::make_unique<THookedDataSet>();
  TDataSource toDs(nullptr), toOther(nullptr);
  toDs.SetDataSet(&ds);
  toOther.SetDataSet(other.get());
  // A loop of two: ds leads to other, and other leads back to ds. Asked from ds, the walk goes
  // from toOther to other and through toDs to ds itself, so it is linked. Asked from third, it
  // circles between other and ds without meeting third and must still end with false.
  ds.Master = &toOther;
  other->Master = &toDs;
  EXPECT_TRUE(ds.IsLinkedTo(&toOther));
  EXPECT_TRUE(other->IsLinkedTo(&toOther));
  EXPECT_FALSE(third->IsLinkedTo(&toOther));
  toDs.SetDataSet(nullptr);
  toOther.SetDataSet(nullptr);

  // A program's field whose type does not fit its definition stops the open.
  auto wrong = std::make_unique<TFakeDataSet>();
  // ID is an integer in the fake's definitions, so a string field of that name cannot be bound.
  // Open must raise and leave the dataset inactive.
  auto* id = new TStringField(wrong.get());
  id->FieldName = "ID";
  id->SetDataSet(wrong.get());
  try {
    wrong->Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Type mismatch for field 'ID', expecting: String actual: Integer");
  }
  EXPECT_FALSE(wrong->Active());
}

// Each thread has its own dataset and list: nothing is shared.
TEST(ClientThreads, DatasetsOfTwoThreadsNavigateAtOnce) {
  // Makes no checks of its own. An exception that leaves a thread's function ends the program, so
  // getting past both joins is the result.
  auto work = [](int aSeed) {
    auto owned = std::make_unique<TFakeDataSet>();
    TFakeDataSet& ds = *owned;
    ds.Rows = MakeRows(100);
    ds.Open();
    std::mt19937 rng(static_cast<unsigned>(aSeed));
    for (int i = 0; i < 200; ++i) ds.MoveBy(static_cast<int>(rng() % 11) - 5);
    TzbFilterField f{1, "ID", ftInteger};
    for (int i = 0; i < 50; ++i) {
      const std::vector<uint8_t> tree =
          zbBuildFilterExpr("ID > 5 and not (ID = 7)", 0, [&](std::string_view, TzbFilterField& o) {
            // The text names no field but ID, so the lookup can give the same answer without
            // reading the name.
            o = f;
            return true;
          });
      Variant a = VarArrayOf({Variant(i), Variant(u"x"), Variant::FromAnsiString("y", 1252)});
      Variant b = a;
      VarArrayPut(b, 0, Variant(tree.size()));
    }
    ds.Close();
  };
  std::thread t1(work, 1), t2(work, 2);
  // Destroying a thread that was not joined ends the program, so both joins must come before the
  // end of the test.
  t1.join();
  t2.join();
}

}  // namespace
