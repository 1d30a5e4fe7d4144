// Field proxies over real tables: Variant round trips per field type, the
// refusals that name the column, read-only proxies, BLOB writes and reads
// with every cursor call checked; column definitions and Variant lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbDateTime.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

// Writes Variants into columns through field proxies and checks what reads back, or which error is
// raised and what it leaves in the record. The first fixture keeps a table with a column for each
// type under test open on a record that is inserted but not posted, so values go into the record
// buffer and come straight back from it. The BLOB fixture puts a cursor underneath that logs its
// calls and can make a chosen one fail. Errors are collected with FailureOf, as class, code and
// text. Column definitions, index options and Variant lists are tested at the end without a
// database.
class SqlFieldProxyTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Types", {{"C5", zbtNullString, 5, 5},
                                       {"V", zbtNullString, 10, 0},
                                       {"D", zbtDate},
                                       {"T", zbtTime},
                                       {"TS", zbtDateTime},
                                       {"F", zbtDouble},
                                       {"G", zbtGuid},
                                       {"B8", zbtByte},
                                       {"I16", zbtInt16},
                                       {"I32", zbtInt32},
                                       {"CH", zbtChar},
                                       {"AI", zbtAutoInc},
                                       {"RR", zbtRecRev},
                                       {"BIG", zbtInt64}}));
    fTable = Open("Types");
    ASSERT_NE(fTable, nullptr);
    fTable->Insert();
  }
  void TearDown() override {
    // The table proxy goes first, while the database that the base class takes down is still
    // there. If SetUp stopped early the pointer is nil, and deleting nil does nothing.
    delete fTable;
    TProxyTest::TearDown();
  }
  TzbSqlFieldProxy& Field(const std::string& aName) {
    TzbSqlFieldProxy* field = fTable->FieldByName(aName);
    EXPECT_NE(field, nullptr) << aName;
    return *field;
  }

  TzbSqlTableProxy* fTable = nullptr;
};

// What a value stored in a column reads back as, unpadded and padded.
struct TRoundTrip {
  const char* Column;
  Variant Value;
  // Passed on as the last argument of SetValue: trailing blanks are cut before the value is
  // stored.
  bool TrimBlanks;
  Variant Unpadded;
  Variant Padded;
};

// C5 is fixed text of 5 characters: "ab" reads as "ab" unpadded and as "ab" with three blanks
// padded. V is varying text, so its own trailing blanks are kept and padding adds none.
TEST_F(SqlFieldProxyTest, ValuesReadBackAsTheirTypeGivesThem) {
  const TGUID guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  const TRoundTrip cases[] = {
      {"C5", Variant("ab"), false, Variant(u"ab"), Variant(u"ab   ")},
      {"C5", Variant("ab   "), true, Variant(u"ab"), Variant(u"ab   ")},
      {"V", Variant("ab  "), false, Variant(u"ab  "), Variant(u"ab  ")},
      // Text is read under the fixed ISO forms whatever the locale.
      {"D", Variant("2024-02-29"), false, Variant::FromDate(EncodeDate(2024, 2, 29)),
       Variant::FromDate(EncodeDate(2024, 2, 29))},
      {"T", Variant("13:45:30"), false, Variant::FromDate(EncodeTime(13, 45, 30, 0)),
       Variant::FromDate(EncodeTime(13, 45, 30, 0))},
      {"TS", Variant("2024-02-29 13:45:30"), false,
       Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0)),
       Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0))},
      {"F", Variant("1234.5"), false, Variant(1234.5), Variant(1234.5)},
      {"G", Variant(guid), false, Variant(guid), Variant(guid)},
      {"G", Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"), false, Variant(guid), Variant(guid)},
      {"B8", Variant(255), false, Variant(uint8_t{255}), Variant(uint8_t{255})},
      {"I16", Variant(-32768), false, Variant(int16_t{-32768}), Variant(int16_t{-32768})},
      {"CH", Variant("x"), false, Variant(u"x"), Variant(u"x")},
      {"AI", Variant(int64_t{4294967295}), false, Variant(uint32_t{4294967295}), Variant(uint32_t{4294967295})},
  };
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- " + c.Value.AsString());
    TzbSqlFieldProxy& field = Field(c.Column);
    // True means that a value was stored; a write that leaves the column Null answers false.
    EXPECT_TRUE(field.SetValue(c.Value, false, c.TrimBlanks));
    EXPECT_FALSE(field.IsNull());
    const Variant unpadded = field.GetValue(false);
    const Variant padded = field.GetValue(true);
    // Contents are compared as text and the Variant type separately, so a number that came back as
    // a string of the same digits would still be caught.
    EXPECT_EQ(unpadded.AsString(), c.Unpadded.AsString());
    EXPECT_EQ(padded.AsString(), c.Padded.AsString());
    EXPECT_EQ(unpadded.VarType(), c.Unpadded.VarType());
  }
}

TEST_F(SqlFieldProxyTest, AStatementThatDoesNotPadReadsFixedTextUnpadded) {
  TzbSqlFieldProxy& field = Field("C5");
  field.SetValue(Variant("ab"), false, false);
  TzbSqlContext context(fProxy, 0, nullptr);
  context.PadValues = false;
  // The last argument asks for padding, but the statement's PadValues has the final say: the same
  // call gives "ab" while it is off and the full five characters once it is on.
  EXPECT_EQ(field.GetValue(&context, false, field.GetType(), true).AsString(), "ab");
  context.PadValues = true;
  EXPECT_EQ(field.GetValue(&context, false, field.GetType(), true).AsString(), "ab   ");
}

TEST_F(SqlFieldProxyTest, WhileAGroupIsEvaluatedColumnsReadTheGroupKey) {
  // The group key holds I32 (a value) and V (Null); the record buffer holds
  // other values, which must not show through.
  Field("I32").SetValue(Variant(1), false, false);
  Field("V").SetValue(Variant("row"), false, false);
  Field("F").SetValue(Variant(2.5), false, false);
  // The grouping table: its own layout, its key over (i32, V).
  TzbDataDictionary grouping;
  // The columns stand here in the order V, I32, while the key below lists I32 first and the table
  // Types has yet another layout. A column can therefore be found only by its name, not by its
  // position.
  grouping.FieldsDescriptor()->AddField("V", "", zbtNullString, 10, 0, false);
  grouping.FieldsDescriptor()->AddField("I32", "", zbtInt32, 0, 0, false);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      grouping.EnsureIndicesDescriptor()
          ->AddIndex("G", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("i32");
  key->Add("V");
  // The record's values begin 4 bytes into the buffer; the bytes in front of them hold the null
  // bits.
  const int32_t offset = 4;
  std::vector<uint8_t> values(static_cast<size_t>(offset + grouping.FieldsDescriptor()->RecordLength()), 0);
  // Null bits count by position in the key, not in the table. V is field 0 of the grouping table
  // but entry 1 of the key, so its bit is 1 shifted left by 1, which is 2.
  values[0] = 0x02;  // key field 1 (V) is null
  const int32_t number = 77;
  // I32 is field 1 of the grouping table, so its bytes go to that field's offset behind the 4
  // leading bytes. They are copied with memcpy because the address need not be aligned.
  std::memcpy(values.data() + offset + grouping.FieldsDescriptor()->FieldDescriptor(1)->Offset(), &number,
              sizeof(number));
  TzbSqlGroupKeyIteration group{key, offset, values.data()};
  TzbSqlContext context(fProxy, 0, nullptr);
  // The context keeps a plain pointer to the iteration data, so group and the buffer it points
  // into must live as long as it is set.
  context.IteratorData = &group;
  EXPECT_EQ(Field("I32").GetValue(&context, false, zbtInt32, false).AsInteger(), 77);
  EXPECT_TRUE(Field("V").GetValue(&context, false, zbtNullString, false).IsNull());
  // F is not part of the key. It is refused, although the record buffer holds 2.5 for it.
  EXPECT_EQ(FailureOf([&] { Field("F").GetValue(&context, false, zbtDouble, false); }).Text,
            "Referenced field \"F\" must be in the grouping list.");
  // Without iteration data the same call reads the record buffer again and finds the 1 written at
  // the start.
  context.IteratorData = nullptr;
  EXPECT_EQ(Field("I32").GetValue(&context, false, zbtInt32, false).AsInteger(), 1);
}

TEST_F(SqlFieldProxyTest, AutoIncrementAndRowVersionColumnsWorkAsUnsigned32BitIntegers) {
  for (const char* name : {"AI", "RR"}) {
    TzbSqlFieldProxy& field = Field(name);
    EXPECT_EQ(field.GetType(), zbtWord32) << name;
  }
  // GetType gives the type used for working with the value, GetRealType the type the column was
  // declared with.
  EXPECT_EQ(Field("AI").GetRealType(), zbtAutoInc);
  EXPECT_EQ(Field("RR").GetRealType(), zbtRecRev);
}

// A value the column cannot hold names the column and leaves the record
// as it was.
struct TRefusal {
  const char* Column;
  Variant Value;
  // A piece of text that the message must contain, wherever it stands in it.
  const char* TextPart;
};

TEST_F(SqlFieldProxyTest, AValueTheColumnCannotHoldIsRefusedNamingTheColumn) {
  // The numbers lie just outside their ranges or well beyond: 256 and -1 for a byte, 40000 above
  // 32767, -2147483649 one below the smallest Int32, 4294967296 one above the largest unsigned
  // value. The long text has 18 characters for the 10 of V and is refused because truncation is
  // not asked for.
  const TRefusal cases[] = {
      {"B8", Variant(256), ""},
      {"B8", Variant(-1), ""},
      {"I16", Variant(40000), ""},
      {"I32", Variant(int64_t{3000000000}), ""},
      {"I32", Variant(int64_t{-2147483649}), ""},
      {"CH", Variant("ab"), "Invalid char format (length must be exactly 1)"},
      {"CH", Variant(""), "Invalid char format (length must be exactly 1)"},
      // Outside the 32-bit range the auto-increment and row-version columns
      // refuse instead of keeping the low 32 bits.
      {"AI", Variant(int64_t{4294967296}), ""},
      {"RR", Variant(int64_t{-1}), ""},
      {"G", Variant("not a guid"), ""},
      {"D", Variant("29.02.2024"), ""},
      {"V", Variant("much too long text"), ""},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- " + c.Value.AsString());
    TzbSqlFieldProxy& field = Field(c.Column);
    // Starting from Null gives each case the same known state, whatever an earlier case did with
    // the column.
    field.SetFieldToNull();
    // The whole record is copied, so the comparison at the end notices a changed null bit or a
    // neighbouring column as well as the value itself.
    std::vector<uint8_t> before(fTable->RecordBuffer(), fTable->RecordBuffer() + fTable->RecordLen());
    const TFailure failure = FailureOf([&] { field.SetValue(c.Value, false, false); });
    EXPECT_EQ(failure.Class, "EzbInternalSQLException");
    const std::string suffix = std::string(" [Field: ") + c.Column + "]";
    // The length is asserted first, because for a shorter text the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(failure.Text.size(), suffix.size()) << failure.Text;
    EXPECT_EQ(failure.Text.substr(failure.Text.size() - suffix.size()), suffix) << failure.Text;
    EXPECT_NE(failure.Text.find(c.TextPart), std::string::npos) << failure.Text;
    EXPECT_EQ(std::vector<uint8_t>(fTable->RecordBuffer(), fTable->RecordBuffer() + fTable->RecordLen()), before);
  }
}

TEST_F(SqlFieldProxyTest, TruncationCutsTextThatDoesNotFit) {
  TzbSqlFieldProxy& field = Field("V");
  // The second argument allows cutting: the first 10 characters are kept and the write counts as a
  // success.
  EXPECT_TRUE(field.SetValue(Variant("much too long text"), true, false));
  EXPECT_EQ(field.GetValue(false).AsString(), "much too l");
}

TEST_F(SqlFieldProxyTest, NullAndEmptyValuesNullTheColumn) {
  TzbSqlFieldProxy& field = Field("I32");
  for (const Variant& value : {Variant::Null(), Variant()}) {
    // The column gets a value first, so that each of the two kinds of empty Variant really has
    // something to remove.
    field.SetValue(Variant(7), false, false);
    EXPECT_FALSE(field.SetValue(value, false, false));
    EXPECT_TRUE(field.IsNull());
    EXPECT_TRUE(field.GetValue(false).IsNull());
  }
}

TEST_F(SqlFieldProxyTest, AFreshProxyReadsEveryColumnAsNull) {
  TzbSqlTableProxy* fresh = Open("Types");
  // No record was read or inserted here, so this is the state the buffer is given when the table
  // is opened.
  for (int32_t i = 0; i < fresh->FieldCount(); ++i) EXPECT_TRUE(fresh->FieldC(i)->GetValue(false).IsNull()) << i;
  delete fresh;
}

TEST_F(SqlFieldProxyTest, HashBufferSizesFollowTheType) {
  EXPECT_EQ(Field("G").GetHashBufferSize(), 320);
  // For text the size grows with the column, 8 times its physical size, while the GUID and the
  // integer have fixed sizes.
  EXPECT_EQ(Field("V").GetHashBufferSize(), 8 * Field("V").GetPhysicalSize());
  EXPECT_EQ(Field("I32").GetHashBufferSize(), 16);
}

TEST_F(SqlFieldProxyTest, AReadOnlyProxyRefusesWritesOnItsOwnBuffer) {
  TzbSqlTableProxy* reader = Open("Types", somReadOnly);
  ASSERT_TRUE(reader->IsReadOnly());
  const TFailure failure = FailureOf([&] { reader->FieldByName("I32")->SetValue(Variant(1), false, false); });
  EXPECT_EQ(failure.Text, "The value of column Types.I32 cannot be modified in this context");
  // A buffer the caller swapped in is the caller's to write.
  std::vector<uint8_t> own(static_cast<size_t>(reader->RecordLen()) + 8, 0);
  uint8_t* previous = reader->SwapRecordBuffer(own.data());
  EXPECT_TRUE(reader->FieldByName("I32")->SetValue(Variant(1), false, false));
  // The proxy's own buffer must be back in place before the proxy is deleted, since the swapped-in
  // one belongs to the local vector.
  reader->SwapRecordBuffer(previous);
  delete reader;
}

TEST_F(SqlFieldProxyTest, FieldIndexOutsideTheListIsARangeError) {
  // These are the two nearest wrong values: one past the last field and one before the first.
  for (const int32_t index : {fTable->FieldCount(), -1}) {
    const TFailure failure = FailureOf([&] { fTable->FieldC(index); });
    EXPECT_EQ(failure.Text, "Field Index out of range (" + std::to_string(index) + ")");
  }
}

// --- BLOBs --------------------------------------------------------------------

class SqlFieldProxyBlobTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Blobs", {{"ID", zbtInt32}, {"B", zbtBlob}, {"M", zbtBlobMemo}, {"W", zbtBlobWideMemo}}));
    // The call hands out the cursor under the proxy as well, so that a test can read its log and
    // choose the call that fails.
    fTable = OpenFailing("Blobs", fCursor);
    // The transaction is started before the first BLOB is written and stays open, so the BLOB
    // calls of a test run inside it.
    ASSERT_EQ(0u, StartTransaction());
    fTable->Insert();
  }
  void TearDown() override {
    delete fTable;
    TProxyTest::TearDown();
  }
  TzbSqlFieldProxy& Blob() { return *fTable->FieldByName("B"); }
  // Asks the cursor directly by BLOB number, past the field proxy, so the stored length is seen
  // even if the field had lost track of it. The call passes through the logging cursor too.
  uint32_t Length(int64_t aBlob) {
    uint32_t length = 0;
    EXPECT_EQ(0u, fCursor->BlobGetLength(Blob().Index(), aBlob, length, false));
    return length;
  }

  // The fixture deletes the table proxy but not this cursor, so it is to be used only while fTable
  // is open.
  TFailingBlobCursor* fCursor = nullptr;
  TzbSqlTableProxy* fTable = nullptr;
};

TEST_F(SqlFieldProxyBlobTest, BlobValuesOfEveryBlobTypeReadBack) {
  fTable->FieldByName("B")->SetValue(Variant(std::vector<uint8_t>{1, 2, 3}), false, false);
  // The two memo columns take and give text, while B works with bytes. The accented letter checks
  // that text outside ASCII survives in the wide memo.
  fTable->FieldByName("M")->SetValue(Variant(u"memo text"), false, false);
  fTable->FieldByName("W")->SetValue(Variant(u"wide \u00e9"), false, false);
  EXPECT_EQ(fTable->FieldByName("B")->GetValue(false).AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(fTable->FieldByName("M")->GetValue(false).AsWideString(), u"memo text");
  EXPECT_EQ(fTable->FieldByName("W")->GetValue(false).AsWideString(), u"wide \u00e9");
}

TEST_F(SqlFieldProxyBlobTest, NullAndEmptyValuesDeleteTheBlobAndNullTheField) {
  const Variant empties[] = {Variant::Null(), Variant(""), Variant(std::vector<uint8_t>{})};
  for (const Variant& empty : empties) {
    SCOPED_TRACE(empty.VarType());
    ASSERT_TRUE(Blob().SetValue(Variant(std::vector<uint8_t>{9, 9}), false, false));
    const int64_t blob = Blob().GetBLOBNo();
    ASSERT_NE(blob, 0);
    // The log is emptied here, so a delete found in it must come from the write that follows.
    fCursor->Calls.clear();
    Blob().SetValue(empty, false, false);
    EXPECT_TRUE(Blob().IsNull());
    // BLOB number 0 is how the field says that it has no BLOB.
    EXPECT_EQ(Blob().GetBLOBNo(), 0);
    EXPECT_NE(std::find(fCursor->Calls.begin(), fCursor->Calls.end(), bcDelete), fCursor->Calls.end());
    uint32_t length = 0;
    // The old number must be dead as well. Otherwise the field would be Null while its BLOB stayed
    // behind in the table with nothing pointing to it.
    EXPECT_NE(0u, fCursor->BlobGetLength(Blob().Index(), blob, length, false));
  }
}

TEST_F(SqlFieldProxyBlobTest, AShorterValueTruncatesTheBlobFirst) {
  Blob().SetValue(Variant(std::vector<uint8_t>{1, 2, 3, 4, 5}), false, false);
  const int64_t blob = Blob().GetBLOBNo();
  Blob().SetValue(Variant(std::vector<uint8_t>{7, 8}), false, false);
  // The BLOB is reused, so its number stays. Without the truncation the old tail would remain, and
  // the five bytes would read 7, 8, 3, 4, 5 instead of 7, 8.
  EXPECT_EQ(Blob().GetBLOBNo(), blob);
  EXPECT_EQ(Length(blob), 2u);
  EXPECT_EQ(Blob().GetValue(false).AsBytes(), (std::vector<uint8_t>{7, 8}));
  // Growing again from 2 to 4 bytes shows that the truncated BLOB can still be extended.
  Blob().SetValue(Variant(std::vector<uint8_t>{1, 2, 3, 4}), false, false);
  EXPECT_EQ(Blob().GetValue(false).AsBytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Each cursor call that fails raises with the cursor's code and leaves the
// field holding what it held.
struct TBlobFailure {
  TBlobCall Call;
  bool Existing;  // the field holds a BLOB before the operation
  // The plain write stores 4 bytes over the 3 of an existing BLOB, so it does not truncate; the
  // shorter write stores 1 byte and has to truncate first.
  enum { opWrite, opWriteShorter, opNull, opRead } Operation;
};

TEST_F(SqlFieldProxyBlobTest, EveryFailingBlobCallRaisesAndLeavesTheFieldAsItWas) {
  const TBlobFailure cases[] = {
      {bcCreate, false, TBlobFailure::opWrite},      {bcWrite, false, TBlobFailure::opWrite},
      {bcGetLength, true, TBlobFailure::opWrite},    {bcWrite, true, TBlobFailure::opWrite},
      {bcTruncate, true, TBlobFailure::opWriteShorter}, {bcDelete, true, TBlobFailure::opNull},
      {bcGetLength, true, TBlobFailure::opRead},     {bcRead, true, TBlobFailure::opRead},
  };
  for (const TBlobFailure& c : cases) {
    SCOPED_TRACE(std::string(BlobCallName(c.Call)) + " op " + std::to_string(c.Operation));
    // The failure is switched off while the case is prepared, because the two writes below need
    // working BLOB calls themselves.
    fCursor->FailCall = bcNone;
    Blob().SetValue(Variant::Null(), false, false);
    if (c.Existing) Blob().SetValue(Variant(std::vector<uint8_t>{1, 2, 3}), false, false);
    // This is 0 in the cases without an existing BLOB, so the later comparison also proves that a
    // failed first write leaves no number in the field.
    const int64_t before = Blob().GetBLOBNo();
    fCursor->Calls.clear();
    // Armed last, after the log has been emptied, so both the failure and the logged calls belong
    // to the operation under test.
    fCursor->FailCall = c.Call;
    const TFailure failure = FailureOf([&] {
      switch (c.Operation) {
        case TBlobFailure::opWrite: Blob().SetValue(Variant(std::vector<uint8_t>{4, 5, 6, 7}), false, false); break;
        case TBlobFailure::opWriteShorter: Blob().SetValue(Variant(std::vector<uint8_t>{4}), false, false); break;
        case TBlobFailure::opNull: Blob().SetValue(Variant::Null(), false, false); break;
        case TBlobFailure::opRead: Blob().GetValue(false); break;
      }
    });
    EXPECT_EQ(failure.Class, "EzbSqlFieldProxyException");
    EXPECT_EQ(failure.Code, fCursor->FailCode);
    EXPECT_EQ(Blob().GetBLOBNo(), before);
    // Disarmed before the content check below, which reads through the same cursor and would
    // otherwise fail on the length or read call.
    fCursor->FailCall = bcNone;
    if (c.Call == bcWrite && !c.Existing) {
      // The BLOB created for the write is dropped again.
      EXPECT_EQ(fCursor->Calls.back(), bcDelete);
    }
    // The content is compared only where the failing call comes before a change to the bytes.
    // After a failed write or truncation only the BLOB number is promised, and the failed delete
    // is left out here too.
    if (c.Existing && c.Operation != TBlobFailure::opNull && c.Call != bcWrite && c.Call != bcTruncate)
      EXPECT_EQ(Blob().GetValue(false).AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST_F(SqlFieldProxyBlobTest, ABlobRecordPostedAndReadBackKeepsItsContent) {
  fTable->FieldByName("ID")->SetValue(Variant(1), false, false);
  Blob().SetValue(Variant(std::vector<uint8_t>(70000, 0x5A)), false, false);
  fTable->Post();
  // The commit ends the transaction that SetUp started, so the value read below comes from
  // committed data.
  ASSERT_EQ(0u, fDb->TransactionCommit());
  // Moves the proxy on to a new record, so that First has to fetch the posted one again instead of
  // showing what was still in the buffer.
  fTable->Insert();
  ASSERT_TRUE(fTable->First());
  EXPECT_EQ(Blob().GetValue(false).AsBytes(), std::vector<uint8_t>(70000, 0x5A));
}

// --- Column definitions -------------------------------------------------------

TEST(SqlFieldDefListTest, AddingRefusesDuplicateNamesAndBadAutoIncrements) {
  TzbSqlFieldDefList list;
  // Tries to add one column and gives back the failure, whose text is "<no failure>" when the
  // column was accepted.
  auto add = [&](const std::string& aName, TzbFieldType aType, int32_t aUnit, int32_t aStart, int32_t aStep) {
    return FailureOf([&] {
      list.AddField(aName, "", aType, aUnit, 0, aStart, aStep, false, dtNull, Variant(), false, nullptr, nullptr);
    });
  };
  EXPECT_EQ(add("NAME", zbtNullString, 0, 0, 0).Text, "<no failure>");
  // Text declared with size 0 gets the default of 255.
  EXPECT_EQ(list.GetField(0)->Size, 255);
  // Names are compared without regard to case, so "Name" clashes with "NAME" even though the types
  // differ.
  EXPECT_NE(add("Name", zbtInt32, 0, 0, 0).Text, "<no failure>");
  EXPECT_EQ(list.GetCount(), 1);
  // The start and step of an auto-increment column are checked separately: here the start is 0, in
  // the next case the start is 5 and the step 0.
  EXPECT_EQ(add("A0", zbtAutoInc, 0, 0, 1).Text, "AutoInc start needs to be larger than 0");
  EXPECT_EQ(add("A1", zbtAutoInc, 0, 5, 0).Text, "AutoInc step needs to be larger than 0");
  EXPECT_EQ(add("A2", zbtAutoInc, 0, 1, 1).Text, "<no failure>");
  // Only NAME and A2 were accepted; the three refused columns left nothing in the list.
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_TRUE(list.FieldExists("a2"));
  list.SetRequired("name");
  EXPECT_TRUE(list.GetField(0)->Required);
  EXPECT_EQ(FailureOf([&] { list.SetRequired("missing"); }).Text, "Column not found:\"missing\"");
}

TEST(SqlFieldDefListTest, TheListKeepsACopyOfTheLocaleItIsGiven) {
  TzbSqlFieldDefList list;
  TzbLocaleDescriptor locale(nullptr);
  locale.SetLocale(1031);
  list.AddField("T", "", zbtNullString, 10, 0, 0, 0, false, dtNull, Variant(), false, &locale, nullptr);
  ASSERT_NE(list.GetField(0)->Locale, nullptr);
  // A different address with the same locale number means a copy, so the caller's descriptor may
  // go away before the list does.
  EXPECT_NE(list.GetField(0)->Locale.get(), &locale);
  EXPECT_EQ(list.GetField(0)->Locale->Locale(), 1031u);
}

struct TCoercion {
  TzbFieldType Type1;
  int32_t Size1, Dec1;
  TzbFieldType Type2;
  int32_t Size2, Dec2;
  TzbFieldType Type;
  int32_t Size, Dec;
  // Nil when the two types can be brought together, otherwise the full text of the error.
  const char* Error;
};

TEST(SqlFieldDefListTest, CoercingWidensEachColumnToHoldBothSides) {
  // Text with equal size and decimals is fixed, with 0 decimals varying. Fixed 3 with fixed 5
  // gives fixed 5; fixed 3 with varying 10 gives varying 10, because the result has to hold both
  // sides.
  const TCoercion cases[] = {
      {zbtInt32, 0, 0, zbtDouble, 0, 0, zbtDouble, 0, 0, nullptr},
      {zbtNullString, 3, 3, zbtNullString, 5, 5, zbtNullString, 5, 5, nullptr},
      {zbtNullString, 3, 3, zbtNullString, 10, 0, zbtNullString, 10, 0, nullptr},
      {zbtDate, 0, 0, zbtInt32, 0, 0, zbtDate, 0, 0,
       "Union/except/intersect error: Types DATE and INTEGER are not compatible. Fields A / B"},
  };
  for (const TCoercion& c : cases) {
    TzbSqlFieldDefList mine, other;
    mine.AddField("A", "", c.Type1, c.Size1, c.Dec1, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    other.AddField("B", "", c.Type2, c.Size2, c.Dec2, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    // Columns are paired by position, not by name, as A and B show. The list that is called takes
    // on the common type, and the tests look at that list alone.
    const TFailure failure = FailureOf([&] { mine.CoerceTypes(other); });
    if (c.Error) {
      EXPECT_EQ(failure.Text, c.Error);
      continue;
    }
    EXPECT_EQ(failure.Text, "<no failure>");
    EXPECT_EQ(mine.GetField(0)->FieldType, c.Type);
    EXPECT_EQ(mine.GetField(0)->Size, c.Size);
    EXPECT_EQ(mine.GetField(0)->Decimals, c.Dec);
  }
}

TEST(SqlIndexFieldDefTest, TheKeyFieldClassFollowsTheOptions) {
  struct TCase {
    TzbIndexFieldDef Def;
    TzbSqlKeyFieldDescriptorType Expected;
  };
  // Without options the class is plain, and locale 2048 counts as none, just like 0. The third
  // argument alone gives simple text; locale 1031 or a flag in the fourth argument needs extended
  // text, even together with the third argument.
  const TCase cases[] = {
      {TzbIndexFieldDef(0, false, false, 0u, 2048u, nbTop), kfdtPlain},
      {TzbIndexFieldDef(0, false, false, 0u, 0u, nbTop), kfdtPlain},
      {TzbIndexFieldDef(0, false, true, 0u, 2048u, nbTop), kfdtSimpleText},
      {TzbIndexFieldDef(0, false, false, 0u, 1031u, nbTop), kfdtExtendedText},
      {TzbIndexFieldDef(0, false, false, 0x20000u, 0u, nbTop), kfdtExtendedText},
      {TzbIndexFieldDef(0, false, true, 0x1000u, 0u, nbTop), kfdtExtendedText},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Def.DescriptorTypeNeeded(), c.Expected);
  // The three bits are combined in one word, and each must switch on its own option while width
  // and string sort stay off.
  const TzbIndexFieldDef flags(3, true, false, 0x10000u | 2u | 4u, 0u, nbBottom);
  EXPECT_TRUE(flags.ifdIgnoreKanaType && flags.ifdIgnoreNonSpace && flags.ifdIgnoreSymbols);
  EXPECT_FALSE(flags.ifdIgnoreWidth || flags.ifdUseStringSort);
}

TEST(SqlVariantListTest, EmptyPositionsAnswerNullOnlyThroughTheForgivingForms) {
  TzbIntf<IzbVariantList> list = zbCreateVariantList(3);
  EXPECT_EQ(list->GetCount(), 3);
  TzbLocaleDescriptor locale(nullptr);
  // The pointer starts out set, so that the call can be seen to reset it to nil for a position
  // without a value.
  TzbLocaleDescriptor* got = &locale;
  EXPECT_TRUE(list->GetValue(1, got).IsNull());
  EXPECT_EQ(got, nullptr);
  // Position 7 lies beyond the three entries and is treated like an empty one: this form answers
  // Null, while the form without a locale fails its assertion on an empty position.
  EXPECT_TRUE(list->GetValue(7, got).IsNull());
  EXPECT_EQ(list->GetValuePtr(1), nullptr);
  EXPECT_NE(FailureOf([&] { list->GetValue(1); }).Text.find("Assertion failure"), std::string::npos);
  list->SetValue(1, Variant(5), &locale);
  // Setting a value without naming a locale replaces the value alone; the locale stored by the
  // previous call stays, as GetLocale shows.
  list->SetValue(1, Variant(6));
  EXPECT_EQ(list->GetValue(1).AsInteger(), 6);
  EXPECT_EQ(list->GetLocale(1), &locale);
  EXPECT_EQ(list->GetValuePtr(1)->AsInteger(), 6);
  EXPECT_EQ(list->GetValueFast(1).AsInteger(), 6);
}

}  // namespace
