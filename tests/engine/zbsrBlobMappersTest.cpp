// The BLOB field mappers: their forty registry cells, and values carried
// between BLOB and text fields of real tables by the record engine.

#include "engine/zbsrBlobMappers.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/zbsrMapperEngines.h"
#include "tests/engine/zbsrMapperTestSupport.h"
#include "tests/zbTestSupport.h"

namespace zbMapperTest {
namespace {

// Checks the BLOB mappers at three levels. The registry is compared cell by cell with a table of
// expected classes; then MapOne sends single values through the record engine, from one new table
// to another, and compares the result code and the stored value with a list of cases. The last
// tests create mappers directly, to see which routine they choose by code page and what remains
// when a BLOB write fails halfway.
TEST(BlobMapperRegistry, TheFortyCellsAskTheBlobMappersFirst) {
  const std::set<std::string> family = {"TzbBlobMapper",
                                        "TzbBlobMemoToBlobMemoMapper",
                                        "TzbBlobMemoToBlobWideMemoMapper",
                                        "TzbBlobWideMemoToBlobMemoMapper",
                                        "TzbNullStringToBlobMapper",
                                        "TzbShortStringToBlobMapper",
                                        "TzbWideStringToBlobMapper",
                                        "TzbBlobToNullStringMapper",
                                        "TzbBlobToShortStringMapper",
                                        "TzbBlobToWideStringMapper",
                                        "TzbBlobWideMemoToAnsiStringMapper",
                                        "TzbBlobWideMemoToWideStringMapper"};
  const TzbFieldType B = zbtBlob, M = zbtBlobMemo, G = zbtBlobGraphic, W = zbtBlobWideMemo, N = zbtNullString,
                     S = zbtShortString, U = zbtWideString;
  std::map<std::pair<TzbFieldType, TzbFieldType>, std::string> expected;
  auto cells = [&](const char* aClass, std::initializer_list<TzbFieldType> aSources,
                   std::initializer_list<TzbFieldType> aTargets) {
    for (TzbFieldType s : aSources)
      for (TzbFieldType t : aTargets) EXPECT_TRUE(expected.emplace(std::make_pair(s, t), aClass).second);
  };
  cells("TzbBlobMapper", {B}, {B, M, W, G});
  cells("TzbBlobMapper", {M}, {B, G});
  cells("TzbBlobMapper", {W}, {B, W, G});
  cells("TzbBlobMapper", {G}, {B, M, W, G});
  cells("TzbBlobMemoToBlobMemoMapper", {M}, {M});
  cells("TzbBlobMemoToBlobWideMemoMapper", {M}, {W});
  cells("TzbBlobWideMemoToBlobMemoMapper", {W}, {M});
  cells("TzbNullStringToBlobMapper", {N}, {B, G, M, W});
  cells("TzbShortStringToBlobMapper", {S}, {B, G, M, W});
  cells("TzbWideStringToBlobMapper", {U}, {B, G, W, M});
  cells("TzbBlobToNullStringMapper", {B, G, M}, {N});
  cells("TzbBlobToShortStringMapper", {B, G, M}, {S});
  cells("TzbBlobToWideStringMapper", {B, G, M}, {U});
  cells("TzbBlobWideMemoToAnsiStringMapper", {W}, {N, S});
  cells("TzbBlobWideMemoToWideStringMapper", {W}, {U});
  // The lines above add up as 4 + 2 + 3 + 4 = 13 for the plain copy, 3 for the memo conversions, 3
  // x 4 = 12 from text fields, 3 x 3 = 9 to text fields and 2 + 1 = 3 for wide memos to text: 13 +
  // 3 + 12 + 9 + 3 = 40.
  ASSERT_EQ(expected.size(), 40u);

  int found = 0;
  // The loops visit the full square of field types, not just the expected pairs, so a mapper of
  // this family registered in a cell where it does not belong is found as well.
  for (int s = 0; s < zbFieldTypeCount; ++s) {
    for (int t = 0; t < zbFieldTypeCount; ++t) {
      const auto& cell = zbFieldMapperRegistryCell(TzbFieldType(s), TzbFieldType(t));
      int members = 0;
      // Counting by class name leaves room for mappers of other families in the same cell; they
      // are not an error here. An expected cell must hold exactly one member of this family, so a
      // double registration fails too.
      for (const TzbBaseFieldMapperClass* c : cell) members += family.count(c->Name) ? 1 : 0;
      const auto it = expected.find({TzbFieldType(s), TzbFieldType(t)});
      if (it == expected.end()) {
        EXPECT_EQ(members, 0) << s << " -> " << t;
        continue;
      }
      ++found;
      EXPECT_EQ(members, 1) << s << " -> " << t;
      // Registered last: asked first.
      ASSERT_FALSE(cell.empty());
      EXPECT_EQ(cell.back()->Name, it->second) << s << " -> " << t;
    }
  }
  EXPECT_EQ(found, 40);
}

// "<null>" for a null field.
const std::string kNull = "<null>";

// Gives each case a pair of fresh tables and reduces its outcome to a code and a string, so that a
// long list of cases can be compared in one line each.
class BlobMappersTest : public TMapperTest {
 public:
  struct TOutcome {
    uint32_t Result;
    std::string Value;  // a BLOB's bytes, a text field's text (UTF-8), or kNull
    bool operator==(const TOutcome&) const = default;
  };

 protected:

  // Maps one record holding aValue from a field like aSource into a field
  // like aTarget, each in a new table, under aAction.
  TOutcome MapOne(TFieldDef aSource, TFieldDef aTarget, const TValue& aValue, TzbDataLossAction aAction) {
    // The counter gives each call its own table names, From0 and To0, then From1 and To1, because
    // one test maps many cases in the same database.
    const std::string n = std::to_string(fTables++);
    // The definitions are passed by value, so naming them here does not touch the shared ones in
    // the case list, which leave the name empty. The mapping and the lookups below rely on the
    // names S and T.
    aSource.Name = "S";
    aTarget.Name = "T";
    TzbServerTableCursor* source = MakeTable("From" + n, {aSource});
    TzbServerTableCursor* target = MakeTable("To" + n, {aTarget});
    Insert(source, {{"S", aValue}});
    TzbRecordMapperDescriptor records;
    records.AddMapping("S", "T", aAction);
    const uint32_t result = Run(records, source, target);
    // The target is read before the result is looked at, because a failed mapping must also be
    // shown to have left no record behind.
    std::vector<std::vector<uint8_t>> rows = Records(target);
    if (result != 0) {
      EXPECT_TRUE(rows.empty());
      // A refused value is named the way the field engine names every one.
      if (result == zbErr::InvalidFieldTransformation) {
        const std::string text = MessageOf(result);
        for (const char* line : {"\r\nSource Field: [0] S - ", "\r\nTarget Field: [0] T - ", "\r\nSource Value: "})
          EXPECT_TRUE(zbContains(text, line)) << line << " in " << text;
      }
      // A failure carries an empty value, so the expected outcome of a refused case is written as
      // the code and "".
      return {result, ""};
    }
    EXPECT_EQ(rows.size(), 1u);
    // EXPECT does not stop the function, so a missing record has to be caught before rows[0] is
    // used.
    if (rows.empty()) return {result, "<no record>"};
    if (IsBlobType(aTarget.Type)) {
      // The record holds just the number of a BLOB, so the bytes take a second read. A null field
      // and a BLOB that cannot be read give different strings, and neither can pass for an empty
      // BLOB, which gives "".
      const std::optional<int64_t> blobNr = BlobNr(target, rows[0], "T");
      if (!blobNr) return {result, kNull};
      return {result, Content(target, "T", *blobNr).value_or("<unreadable>")};
    }
    const Variant value = Get(target, rows[0], "T");
    return {result, value.IsNull() ? kNull : value.AsString()};
  }

  int fTables = 0;
};

// GoogleTest finds this operator when a comparison fails and prints the code and the value instead
// of raw bytes.
std::ostream& operator<<(std::ostream& aOut, const BlobMappersTest::TOutcome& aOutcome) {
  return aOut << "{" << aOutcome.Result << ", \"" << aOutcome.Value << "\"}";
}

// Two bytes are taken for each UTF-16 unit, in the byte order of the machine, and the length comes
// from the string's size, not from a terminator. u"abc" gives 6 bytes, and zero units inside the
// text are kept.
std::string Utf16(const std::u16string& aText) {
  return std::string(reinterpret_cast<const char*>(aText.data()), aText.size() * 2);
}

TEST_F(BlobMappersTest, ValuesBetweenBlobAndTextFields) {
  // The last number is the code page, 1252 or 65001 for UTF-8; the definitions without one stand
  // for an unset code page. The same text has 3 bytes in the first and 5 in the second, so a plain
  // copy and a re-encoding cannot be confused.
  const TFieldDef memo1252{"", zbtBlobMemo, 0, 1252}, memoUtf8{"", zbtBlobMemo, 0, 65001},
      memo{"", zbtBlobMemo}, wideMemo{"", zbtBlobWideMemo}, blob{"", zbtBlob}, graphic{"", zbtBlobGraphic};
  const std::string e1252 = "\xE9t\xE9", eUtf8 = "\xC3\xA9t\xC3\xA9";  // "été"
  const std::string text300(300, 'x');
  // The action decides what happens when a value does not fit: dlaFail refuses it with 10002,
  // dlaNull stores null and dlaBestFit stores what can be kept. "hello" into a null string of 3
  // becomes "hel" under best fit and 10002 under fail. Values with a zero inside are built with an
  // explicit length, since a string made from the bare literal would end at the zero.
  const struct {
    const char* Name;
    TFieldDef Source;
    TFieldDef Target;
    TValue Value;
    TzbDataLossAction Action;
    TOutcome Expected;
  } cases[] = {
      // BLOB to BLOB: a copy where the code pages agree or one is unset.
      {"memo, same code page", memo1252, memo1252, TBlob{e1252}, dlaFail, {0, e1252}},
      {"memo, code page unset", memo1252, memo, TBlob{e1252}, dlaFail, {0, e1252}},
      {"memo, unset to UTF-8", memo, memoUtf8, TBlob{e1252}, dlaFail, {0, e1252}},
      {"memo re-encoded", memo1252, memoUtf8, TBlob{e1252}, dlaFail, {0, eUtf8}},
      // A character the target code page lacks changes the value.
      {"memo re-encoded, lacking, best fit", memoUtf8, memo1252, TBlob{"\xE6\x97\xA5x"}, dlaBestFit, {0, "?x"}},
      {"memo re-encoded, lacking, fail", memoUtf8, memo1252, TBlob{"\xE6\x97\xA5x"}, dlaFail, {10002, ""}},
      {"memo re-encoded, lacking, null", memoUtf8, memo1252, TBlob{"\xE6\x97\xA5x"}, dlaNull, {0, kNull}},
      {"wide memo to memo, lacking", wideMemo, memo1252, TBlob{Utf16(u"\u65e5")}, dlaFail, {10002, ""}},
      {"wide string to memo, lacking", {"", zbtWideString, 8}, memo1252, Variant(std::string("\xE6\x97\xA5")),
       dlaFail, {10002, ""}},
      {"memo to wide memo", memo1252, wideMemo, TBlob{"abc"}, dlaFail, {0, Utf16(u"abc")}},
      {"memo to wide memo decoded", memo1252, wideMemo, TBlob{e1252}, dlaFail, {0, Utf16(u"\u00e9t\u00e9")}},
      {"wide memo to memo", wideMemo, memo1252, TBlob{Utf16(u"abc")}, dlaFail, {0, "abc"}},
      {"wide memo to memo encoded", wideMemo, memoUtf8, TBlob{Utf16(u"\u00e9t\u00e9")}, dlaFail, {0, eUtf8}},
      {"blob to graphic", blob, graphic, TBlob{std::string("\0\1\2", 3)}, dlaFail, {0, std::string("\0\1\2", 3)}},
      {"BLOB number 0, best fit", blob, memo, TBlob{"", true}, dlaBestFit, {0, kNull}},
      {"BLOB number 0, fail", blob, memo, TBlob{"", true}, dlaFail, {10002, ""}},
      {"empty BLOB to text, best fit", blob, {"", zbtNullString, 8}, TBlob{""}, dlaBestFit, {0, kNull}},
      // Text fields to BLOBs.
      {"empty null string, best fit", {"", zbtNullString, 8}, blob, Variant(std::string()), dlaBestFit, {0, kNull}},
      {"empty null string, fail", {"", zbtNullString, 8}, blob, Variant(std::string()), dlaFail, {10002, ""}},
      {"empty null string, null", {"", zbtNullString, 8}, blob, Variant(std::string()), dlaNull, {0, kNull}},
      {"null string raw", {"", zbtNullString, 8, 1252}, blob, Variant(std::string("\u00e9t\u00e9")), dlaFail,
       {0, e1252}},
      {"null string to memo re-encoded", {"", zbtNullString, 8, 1252}, memoUtf8,
       Variant(std::string("\u00e9t\u00e9")), dlaFail, {0, eUtf8}},
      {"null string to wide memo", {"", zbtNullString, 8, 1252}, wideMemo, Variant(std::string("\u00e9t\u00e9")),
       dlaFail, {0, Utf16(u"\u00e9t\u00e9")}},
      {"short string to graphic", {"", zbtShortString, 8}, graphic, Variant(std::string("abc")), dlaFail,
       {0, "abc"}},
      {"wide string raw", {"", zbtWideString, 8}, blob, Variant(std::string("h\u00e9")), dlaFail, {0, Utf16(u"h\u00e9")}},
      {"wide string to memo", {"", zbtWideString, 8}, memo1252, Variant(std::string("h\u00e9")), dlaFail,
       {0, "h\xE9"}},
      // BLOBs to text fields, through the string mappers.
      {"300 bytes to a short string, best fit", blob, {"", zbtShortString, 255}, TBlob{text300}, dlaBestFit,
       {0, std::string(255, 'x')}},
      {"300 bytes to a short string, fail", blob, {"", zbtShortString, 255}, TBlob{text300}, dlaFail, {10002, ""}},
      // Past the text a string mapper is handed: cut under best fit only.
      {"a BLOB past the text room, best fit", blob, {"", zbtNullString, 4}, TBlob{std::string(70000, 'y')},
       dlaBestFit, {0, "yyyy"}},
      {"a BLOB past the text room, fail", blob, {"", zbtNullString, 4}, TBlob{std::string(70000, 'y')}, dlaFail,
       {10002, ""}},
      {"blob to a null string, cut", blob, {"", zbtNullString, 3}, TBlob{"hello"}, dlaBestFit, {0, "hel"}},
      {"blob to a null string, too long", blob, {"", zbtNullString, 3}, TBlob{"hello"}, dlaFail, {10002, ""}},
      {"memo to a null string", memo1252, {"", zbtNullString, 8, 65001}, TBlob{e1252}, dlaFail, {0, "\u00e9t\u00e9"}},
      {"memo to a wide string", memo1252, {"", zbtWideString, 8}, TBlob{e1252}, dlaFail, {0, "\u00e9t\u00e9"}},
      {"wide memo to a null string", wideMemo, {"", zbtNullString, 8, 1252}, TBlob{Utf16(u"h\u00e9")}, dlaFail,
       {0, "h\u00e9"}},
      {"wide memo to a short string, cut", wideMemo, {"", zbtShortString, 2}, TBlob{Utf16(u"abc")}, dlaBestFit,
       {0, "ab"}},
      {"wide memo to a wide string", wideMemo, {"", zbtWideString, 8}, TBlob{Utf16(u"h\u00e9")}, dlaFail,
       {0, "h\u00e9"}},
      // A zero inside the text would end a null or wide string there: the
      // rest is cut under best fit only. Zeros at the end lose nothing.
      {"zero inside, to a null string, fail", blob, {"", zbtNullString, 8}, TBlob{std::string("ab\0cd", 5)},
       dlaFail, {10002, ""}},
      {"zero inside, to a null string, null", blob, {"", zbtNullString, 8}, TBlob{std::string("ab\0cd", 5)},
       dlaNull, {0, kNull}},
      {"zero inside, to a null string, best fit", blob, {"", zbtNullString, 8}, TBlob{std::string("ab\0cd", 5)},
       dlaBestFit, {0, "ab"}},
      {"zero first, to a null string, best fit", blob, {"", zbtNullString, 8}, TBlob{std::string("\0cd", 3)},
       dlaBestFit, {0, kNull}},
      {"zeros at the end, to a null string", blob, {"", zbtNullString, 8}, TBlob{std::string("ab\0\0", 4)}, dlaFail,
       {0, "ab"}},
      {"zero inside, to a short string", blob, {"", zbtShortString, 8}, TBlob{std::string("ab\0cd", 5)}, dlaFail,
       {0, std::string("ab\0cd", 5)}},
      {"zero inside, memo to a wide string, fail", memo1252, {"", zbtWideString, 8}, TBlob{std::string("ab\0cd", 5)},
       dlaFail, {10002, ""}},
      {"zero inside, memo to a wide string, null", memo1252, {"", zbtWideString, 8},
       TBlob{std::string("ab\0cd", 5)}, dlaNull, {0, kNull}},
      {"zero inside, memo to a wide string, best fit", memo1252, {"", zbtWideString, 8},
       TBlob{std::string("ab\0cd", 5)}, dlaBestFit, {0, "ab"}},
      {"zero first, memo to a wide string, best fit", memo1252, {"", zbtWideString, 8},
       TBlob{std::string("\0cd", 3)}, dlaBestFit, {0, kNull}},
      {"zero inside, wide memo to a wide string, fail", wideMemo, {"", zbtWideString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaFail, {10002, ""}},
      {"zero inside, wide memo to a wide string, best fit", wideMemo, {"", zbtWideString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaBestFit, {0, "ab"}},
      {"zero inside, wide memo to a null string, fail", wideMemo, {"", zbtNullString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaFail, {10002, ""}},
      {"zero inside, wide memo to a null string, null", wideMemo, {"", zbtNullString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaNull, {0, kNull}},
      {"zero inside, wide memo to a null string, best fit", wideMemo, {"", zbtNullString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaBestFit, {0, "ab"}},
      {"zero inside, wide memo to a short string, fail", wideMemo, {"", zbtShortString, 8},
       TBlob{Utf16(std::u16string(u"ab\0cd", 5))}, dlaFail, {10002, ""}},
      {"zeros at the end, wide memo to a wide string", wideMemo, {"", zbtWideString, 8},
       TBlob{Utf16(std::u16string(u"ab\0", 3))}, dlaFail, {0, "ab"}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one it
  // was.
  for (const auto& c : cases) EXPECT_EQ(MapOne(c.Source, c.Target, c.Value, c.Action), c.Expected) << c.Name;
}

TEST_F(BlobMappersTest, MemoMappersChooseCopyOrRecodingByCodePage) {
  // Field 0 has code page 1252 in both tables. Field 1 is the differing one: unset in A, UTF-8 in
  // B. The index pairs below pick equal, half-set and different code pages from these.
  TzbServerTableCursor* a = MakeTable("A", {{"M", zbtBlobMemo, 0, 1252}, {"P", zbtBlobMemo}});
  TzbServerTableCursor* b = MakeTable("B", {{"M", zbtBlobMemo, 0, 1252}, {"U", zbtBlobMemo, 0, 65001}});
  // The mapper class is the same for each pair; what differs is the routine it hands out. Only the
  // routine's address is returned and compared, and it is not called.
  auto routineOf = [&](int32_t aFrom, int32_t aTo) {
    TzbMappingMethod method;
    auto mapper = TzbBaseFieldMapper::CreateMapper(Fields(a)->FieldDescriptor(aFrom), a,
                                                   Fields(b)->FieldDescriptor(aTo), b, nullptr, method);
    EXPECT_EQ(mapper->ClassName(), "TzbBlobMemoToBlobMemoMapper");
    return method.Code;
  };
  // The pair with equal code pages serves as the reference for a plain copy, against which the
  // routines of the other pairs are compared.
  TzbMappingMethod copy;
  auto plain = TzbBaseFieldMapper::CreateMapper(Fields(a)->FieldDescriptor(0), a, Fields(b)->FieldDescriptor(0), b,
                                                nullptr, copy);
  EXPECT_EQ(routineOf(0, 0), copy.Code);  // equal
  EXPECT_EQ(routineOf(1, 1), copy.Code);  // one unset
  EXPECT_NE(routineOf(0, 1), copy.Code);  // two different ones
  // Without server cursors nothing can reach the values.
  TzbMappingMethod none;
  EXPECT_EQ(TzbBaseFieldMapper::CreateMapper(Fields(a)->FieldDescriptor(0), nullptr, Fields(b)->FieldDescriptor(0),
                                             nullptr, nullptr, none),
            nullptr);
  EXPECT_FALSE(none.Assigned());
}

// A cursor whose BLOB writes fail after the BLOB was made: with a code, or
// by raising it.
class TFailingWriteCursor : public TzbServerTableCursor {
 public:
  using TzbServerTableCursor::TzbServerTableCursor;
  // Creation goes through to the real engine and the number is kept, because the mapper resets its
  // own output after a failure and the test could not look for the BLOB otherwise.
  uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override {
    const uint32_t result = TzbServerTableCursor::sbcBlobCreate(aFieldNo, aBlobNr);
    Created = aBlobNr;
    return result;
  }
  // Nothing is written in either mode, so the caller is left with a BLOB that exists but is empty
  // and has to remove it itself.
  uint32_t sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) override {
    if (Raise) throw EzbBaseException(10249);
    return 10249;
  }
  int64_t Created = 0;
  bool Raise = false;
};

TEST_F(BlobMappersTest, AFailedWriteLeavesNoBlobBehind) {
  TzbServerTableCursor* source = MakeTable("From", {{"S", zbtNullString, 8}});
  TzbServerTableCursor* target = MakeTable("To", {{"T", zbtBlob}});
  // This is a second cursor on the target's table. The mapper writes through it, while the
  // unmodified target cursor is used to see what is left.
  auto* failing = zbCreateServerObject<TFailingWriteCursor>(fDb, target->Table(), 10000, omReadWrite, smShared, false);
  fCursors.push_back(failing);
  TzbFieldMapperDescriptor desc("S", "T", dlaFail);
  TzbMappingMethod method;
  auto mapper = TzbBaseFieldMapper::CreateMapper(Fields(source)->FieldDescriptor(0), source,
                                                 Fields(target)->FieldDescriptor(0), failing, &desc, method);
  ASSERT_TRUE(method.Assigned());
  // The field has 8 characters and a terminator, so the buffer has 9 bytes: "abc" and six zeros.
  std::vector<uint8_t> value = {'a', 'b', 'c', 0, 0, 0, 0, 0, 0};
  // Starting at -1 shows that the mapper itself sets the number to 0 when the write fails; a
  // record stored with this value would not name the lost BLOB.
  int64_t blobNr = -1;
  // The routine is called directly here, without the record engine around it, so the test opens
  // the transaction and commits it after the failure.
  ASSERT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u);
  EXPECT_EQ(method(value.data(), &blobNr), 10249u);
  EXPECT_EQ(blobNr, 0);
  // Without this check the next one would prove little: had no BLOB been made, asking for its
  // length would fail just as well.
  ASSERT_NE(failing->Created, 0);
  uint32_t length = 0;
  EXPECT_NE(target->BlobGetLength(0, failing->Created, length, false), 0u);
  ASSERT_EQ(Context()->stcTransactionCommit(), 0u);

  // Raised: the BLOB goes as well, and the record engine turns the
  // exception into its code, with the record named.
  failing->Raise = true;
  // Clearing the number makes the later check speak for the second run and not for the BLOB of the
  // first.
  failing->Created = 0;
  Insert(source, {{"S", Variant(std::string("abc"))}});
  TzbRecordMapperDescriptor records;
  records.AddMapping("S", "T", dlaFail);
  EXPECT_EQ(Run(records, source, failing), 10249u);
  // The message names the source table, which the record engine adds to the raised error. $2809 is
  // the same code in hexadecimal: 8192 + 2048 + 9 = 10249.
  EXPECT_EQ(MessageOf(10249), "ZorbeDB: Lock time out.\r\nSource Table: From\r\n\r\n [$2809/10249]");
  ASSERT_NE(failing->Created, 0);
  EXPECT_NE(target->BlobGetLength(0, failing->Created, length, false), 0u);
  // Besides the BLOB, the record itself must be absent: the failed value stops the whole record,
  // not just its field.
  EXPECT_TRUE(Records(target).empty());
}

}  // namespace
}  // namespace zbMapperTest
