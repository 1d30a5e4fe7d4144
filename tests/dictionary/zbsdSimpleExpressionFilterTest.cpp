/*
 * Builds filter expression trees as bytes, passes them through descriptors and engines, and checks
 * which trees match a record and which streams are refused. Helpers such as Fld, Const, Bin and Un
 * make a TNode tree, and TTreeWriter flattens it into a header, nodes and literals. The evaluation
 * tests give those bytes to a descriptor, create an engine from it and run it on the fixture's
 * single record. The stream tests wrap the bytes in Payload and read them back, often after
 * damaging them. An engine must be set active before its tree counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSimpleExpressionFilter.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllStreams.h"
#include "platform/zbBcd.h"
#include "platform/zbExtended.h"
#include "platform/zbFilterExpr.h"
#include "tests/zbTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites two existing bytes, low byte first, so aAt + 1 has to lie inside the vector.
// AppendWord is the growing counterpart.
void PutWord(Bytes& aOut, size_t aAt, uint16_t aValue) {
  aOut[aAt] = static_cast<uint8_t>(aValue);
  aOut[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}

void AppendWord(Bytes& aOut, uint16_t aValue) {
  aOut.push_back(static_cast<uint8_t>(aValue));
  aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Copies the object's bytes in host order, which agrees with PutWord on a little-endian host. T
// has to be trivially copyable.
template <class T>
Bytes Raw(T aValue) {
  Bytes bytes(sizeof aValue);
  std::memcpy(bytes.data(), &aValue, sizeof aValue);
  return bytes;
}

// ---------------------------------------------------------------------------
// Expression trees as a client compiles them: nodes in pre-order from node
// offset 0, literals in an area after the nodes.

struct TNode {
  // Class and Operator take four bytes each, so whatever a node carries beyond them starts at byte
  // 8 of the node.
  int32_t Class = 0;
  int32_t Operator = 0;
  std::vector<uint16_t> Fields;  // values that are not node references
  std::vector<TNode> Children;
  Bytes Literal;  // field name or constant data
};

// The engine finds a field by its number: the tests use the name "F" for nearly every field and
// still match. The name is written as a literal with a closing zero, which the reader insists on.
TNode Fld(uint16_t aNumber, const std::string& aName = "F") {
  TNode n{nodeFIELD, 0, {aNumber}, {}, Bytes(aName.begin(), aName.end())};
  n.Literal.push_back(0);
  return n;
}
TNode Const(uint16_t aType, Bytes aData) {
  // Braced initialisers are evaluated from left to right, so the size is read before aData is
  // moved away. With parentheses that order would not be guaranteed.
  return TNode{nodeCONST, 0, {aType, static_cast<uint16_t>(aData.size())}, {}, std::move(aData)};
}
// The closing zero is part of the data and of its size: "data" is stored as 5 bytes.
TNode Str(const std::string& aText) {
  Bytes data(aText.begin(), aText.end());
  data.push_back(0);
  return Const(canZSTRING, data);
}
// Wide constants carry a byte count in front and no terminator: u"x" becomes 2, 0, 'x', 0, and the
// size kept in the node is 4.
TNode Wide(const std::u16string& aText) {
  Bytes data;
  AppendWord(data, static_cast<uint16_t>(2 * aText.size()));
  for (char16_t c : aText) AppendWord(data, c);
  return Const(canWIDESTRING, data);
}
TNode Int(int32_t aValue) { return Const(canINT32, Raw(aValue)); }
TNode Dbl(double aValue) { return Const(canFLOAT, Raw(aValue)); }
// Children are moved in: deep trees would otherwise be copied level by level.
TNode WithChildren(TNode aNode, TNode aFirst, TNode* aSecond = nullptr) {
  // The second child is a pointer because a unary node has one child only. Bin and Cmp pass the
  // address of their own parameter, which lives until this call returns.
  aNode.Children.push_back(std::move(aFirst));
  if (aSecond) aNode.Children.push_back(std::move(*aSecond));
  return aNode;
}
TNode Bin(int32_t aOp, TNode aLeft, TNode aRight) {
  return WithChildren(TNode{nodeBINARY, aOp, {}, {}, {}}, std::move(aLeft), &aRight);
}
// The case flag and the partial length are written ahead of the child references, which therefore
// start at byte 12 of this node, not at byte 8 as in Bin. A partial length of 0 compares whole
// texts.
TNode Cmp(int32_t aOp, bool aIgnoreCase, uint16_t aPartial, TNode aLeft, TNode aRight) {
  return WithChildren(TNode{nodeCOMPARE, aOp, {uint16_t(aIgnoreCase ? 1 : 0), aPartial}, {}, {}},
                      std::move(aLeft), &aRight);
}
TNode Un(int32_t aOp, TNode aOperand) {
  return WithChildren(TNode{nodeUNARY, aOp, {}, {}, {}}, std::move(aOperand));
}
TNode Cont(uint16_t aValue) { return TNode{nodeCONTINUE, 0, {aValue}, {}, {}}; }

// Turns one TNode tree into bytes. Write appends to the members and never clears them, so a writer
// serves one tree; Tree creates a new one each time. Offsets and sizes are cut to 16 bits, so a
// tree has to stay below 64 KB.
class TTreeWriter {
 public:
  Bytes Write(const TNode& aRoot) {
    // The nodes are placed first because the header needs the final sizes. For Bin(coEQ, Fld(1),
    // Int(3)) the nodes take 12 + 12 + 14 = 38 bytes and the literals 2 + 4, so the literal area
    // starts at 48 and the whole tree has 54 bytes.
    Place(aRoot);
    Bytes tree(zbCANExprHeaderSize);
    const size_t nodeStart = tree.size();
    tree.insert(tree.end(), fNodes.begin(), fNodes.end());
    const size_t literalStart = tree.size();
    tree.insert(tree.end(), fLiterals.begin(), fLiterals.end());
    PutWord(tree, 0, 1);
    PutWord(tree, 2, static_cast<uint16_t>(tree.size()));
    PutWord(tree, 4, fCount);
    PutWord(tree, 6, static_cast<uint16_t>(nodeStart));
    PutWord(tree, 8, static_cast<uint16_t>(literalStart));
    return tree;
  }

 private:
  // Appends the node and then its children, and returns the node's offset within the node area.
  // The root therefore always gets offset 0.
  uint16_t Place(const TNode& aNode) {
    const size_t at = fNodes.size();
    ++fCount;
    const Bytes head = Raw(aNode.Class);
    fNodes.insert(fNodes.end(), head.begin(), head.end());
    const Bytes op = Raw(aNode.Operator);
    fNodes.insert(fNodes.end(), op.begin(), op.end());
    for (uint16_t f : aNode.Fields) AppendWord(fNodes, f);
    // Only these two classes own literal data. The offset stored is relative to the literal area,
    // so it has to be taken before the data is appended.
    if (aNode.Class == nodeFIELD || aNode.Class == nodeCONST) {
      AppendWord(fNodes, static_cast<uint16_t>(fLiterals.size()));
      fLiterals.insert(fLiterals.end(), aNode.Literal.begin(), aNode.Literal.end());
    }
    // A child's offset is known only once it has been placed, so zero references are reserved
    // first and filled in afterwards. The position is kept as an index because fNodes may
    // reallocate while the children are added.
    const size_t refs = fNodes.size();
    for (size_t i = 0; i < aNode.Children.size(); ++i) AppendWord(fNodes, 0);
    for (size_t i = 0; i < aNode.Children.size(); ++i)
      PutWord(fNodes, refs + 2 * i, Place(aNode.Children[i]));
    return static_cast<uint16_t>(at);
  }

  Bytes fNodes;
  Bytes fLiterals;
  uint16_t fCount = 0;
};

Bytes Tree(const TNode& aRoot) { return TTreeWriter().Write(aRoot); }

// Returns an empty string if the pending exception has another code, so a search for text in the
// result fails instead of matching an older message.
std::string PendingText(uint32_t aCode) {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return code == aCode ? text : std::string();
}

// Lays out a descriptor stream by hand: class name with a length byte, version byte, tree size as
// a word, tree, then aRest unchanged. Damaged streams can be made this way although WriteToStream
// would not produce them.
Bytes Payload(uint8_t aVersion, const Bytes& aTree, const Bytes& aRest = {}) {
  const std::string name = "TzbSimpleExpressionFilterDescriptor";
  Bytes bytes{static_cast<uint8_t>(name.size())};
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(aVersion);
  AppendWord(bytes, static_cast<uint16_t>(aTree.size()));
  bytes.insert(bytes.end(), aTree.begin(), aTree.end());
  bytes.insert(bytes.end(), aRest.begin(), aRest.end());
  return bytes;
}

uint32_t ReadDescriptor(const Bytes& aBytes, std::unique_ptr<TzbBaseFilterDescriptor>& aFilter) {
  TzbBytesStream stream(aBytes);
  return TzbBaseFilterDescriptor::CreateFromStream(stream, aFilter);
}

// ---------------------------------------------------------------------------
// A table of every kind of field, one record of it.

enum : uint16_t {  // 1-based field numbers in the tree
  // The order has to follow the AddField calls in the fixture, because the number is the field's
  // index plus one: fText is 2 and sits at index 1. A field added in the middle has to go into
  // both places.
  fInt = 1,
  fText,
  fWide,
  fShort,
  fDouble,
  fDate,
  fTime,
  fBool,
  fCurrency,
  fExtended,
  fGuid,
  fBytes,
  fWord,
  fNull,
  fFmtBcd,
  fWideChar,
  fChar
};

// Holds one dictionary and one filled record for the evaluation tests. Expected results in the
// case tables depend on the values set here, so a changed value can turn several rows wrong.
class SimpleExpressionFilterTest : public ::testing::Test {
 protected:
  SimpleExpressionFilterTest() {
    fields = dict.FieldsDescriptor();
    fields->AddField("Int", "", zbtInt32, 0, 0, false);
    fields->AddField("Text", "", zbtNullString, 20, 0, false);
    fields->AddField("Wide", "", zbtWideString, 20, 0, false);
    fields->AddField("Short", "", zbtShortString, 10, 0, false);
    fields->AddField("Double", "", zbtDouble, 0, 0, false);
    fields->AddField("Date", "", zbtDate, 0, 0, false);
    fields->AddField("Time", "", zbtTime, 0, 0, false);
    fields->AddField("Bool", "", zbtBoolean, 0, 0, false);
    fields->AddField("Currency", "", zbtCurrency, 0, 0, false);
    fields->AddField("Extended", "", zbtExtended, 0, 0, false);
    fields->AddField("Guid", "", zbtGuid, 0, 0, false);
    fields->AddField("Bytes", "", zbtByteArray, 4, 0, false);
    fields->AddField("Word", "", zbtWord16, 0, 0, false);
    fields->AddField("Null", "", zbtInt32, 0, 0, false);
    fields->AddField("FmtBcd", "", zbtFmtBCD, 10, 2, false);
    fields->AddField("WideChar", "", zbtWideChar, 0, 0, false);
    fields->AddField("Char", "", zbtChar, 0, 0, false);

    // The record is initialised before the values go in; Set then clears the null state of each
    // field it fills.
    record.assign(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(record.data());
    Set(fInt, Raw(int32_t{42}));
    Set(fText, Bytes{'d', 'a', 't', 'a', 'b', 'a', 's', 'e', 0});
    Bytes wide;
    for (char16_t c : std::u16string(u"Gr\u00FC\u00DFe")) AppendWord(wide, c);
    AppendWord(wide, 0);
    Set(fWide, wide);
    Set(fShort, Bytes{3, 'a', 'b', 'c'});
    Set(fDouble, Raw(1.0));
    Set(fDate, Raw(int32_t{730000}));
    // Milliseconds since midnight: 3600000 is one o'clock, given 86400000 to the day.
    Set(fTime, Raw(int32_t{3600000}));
    Set(fBool, Bytes{1});
    Set(fCurrency, Raw(int64_t{12345}));  // 1.2345
    uint8_t extended[zbExtendedSize];
    zbDoubleToExtended(2.5, extended);
    Set(fExtended, Bytes(extended, extended + zbExtendedSize));
    // The first three groups of a GUID are stored low byte first and the last eight bytes in
    // order, so this is {12345678-1234-5678-0102-030405060708}, the text one evaluation row
    // compares with.
    Set(fGuid, Bytes{0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4, 5, 6, 7, 8});
    Set(fBytes, Bytes{1, 2, 3, 4});
    Set(fWord, Raw(uint16_t{65535}));
    fields->SetRecordFieldNull(fNull - 1, record.data(), true);
    // The value goes through a Variant so that the fields descriptor produces the stored bytes for
    // this field's precision and scale.
    fields->fsdSetFieldByIndexAsVariant(record.data(), fFmtBcd - 1, Variant(StrToBcd("12.5")));
    Set(fWideChar, Raw(char16_t{u'x'}));
    Set(fChar, Bytes{'q'});
  }

  // Copies raw bytes and marks the field as not null. Bytes behind a shorter value stay as they
  // were, so texts have to bring their own terminator or length. A value that is too long fails
  // the test and returns before anything is copied.
  void Set(uint16_t aField, const Bytes& aValue) {
    TzbFieldDescriptor* field = fields->FieldDescriptor(aField - 1);
    ASSERT_LE(aValue.size(), static_cast<size_t>(field->Length()));
    std::memcpy(record.data() + field->Offset(), aValue.data(), aValue.size());
    fields->SetRecordFieldNull(aField - 1, record.data(), false);
  }

  // The descriptor is a local and is gone when the engine is returned, so every evaluation here
  // also relies on the engine keeping its own copy of the tree.
  std::unique_ptr<TzbBaseFilterEngine> Engine(const Bytes& aTree, int32_t aCodePage = 1252) {
    TzbSimpleExpressionFilterDescriptor descriptor(aTree, aCodePage);
    std::unique_ptr<TzbBaseFilterEngine> engine = TzbBaseFilterEngine::CreateFor(&descriptor, fields);
    engine->SetActive(true);
    return engine;
  }

  bool Matches(const TNode& aRoot) { return Engine(Tree(aRoot))->MatchesBuffer(record.data()); }

  TzbDataDictionary dict;
  TzbFieldsDescriptor* fields = nullptr;
  Bytes record;
};

// ---------------------------------------------------------------------------
// Evaluation

TEST_F(SimpleExpressionFilterTest, EmptyTreeOrInactiveEngineMatchesEveryRecord) {
  EXPECT_TRUE(Engine({})->MatchesBuffer(record.data()));
  auto engine = Engine(Tree(Cont(0)));
  EXPECT_FALSE(engine->MatchesBuffer(record.data()));
  engine->SetActive(false);
  EXPECT_TRUE(engine->MatchesBuffer(record.data()));
}

struct TEvalCase {
  const char* Name;
  TNode Root;
  bool Expected;
};

// Pairs of operand types that can be compared are converted first; a pair without a common class,
// an unknown operator or an operand without a value makes the condition false, not an error. An
// integer field of 42 is thus not equal to the float constant 42.0.
TEST_F(SimpleExpressionFilterTest, EvaluatesComparisonsOfEveryClass) {
  // Some rows turn on one detail. The word 65535 exceeds -1 only if it is read unsigned. Bytes 1,
  // 2, 3, 4 equal the constant 1, 2, 3 because just the shared length counts. "database" sorts
  // before "Delta" by locale, though 'd' is above 'D' as a byte. With partial length 3 "dat"
  // equals "dat"; with 4 "data" meets "datu". The literal ending in \xDF is split because the
  // following e would be read as another hex digit.
  const TEvalCase cases[] = {
      {"int eq", Bin(coEQ, Fld(fInt), Int(42)), true},
      {"int gt", Bin(coGT, Fld(fInt), Int(41)), true},
      {"int le", Bin(coLE, Fld(fInt), Int(41)), false},
      {"int ne 64-bit constant", Bin(coNE, Fld(fInt), Const(canINT64, Raw(int64_t{42}))), false},
      {"unsigned word above int16", Bin(coGT, Fld(fWord), Const(canINT16, Raw(int16_t{-1}))), true},
      {"int against float constant has no common class", Bin(coEQ, Fld(fInt), Dbl(42.0)), false},
      {"float within tolerance", Bin(coEQ, Fld(fDouble), Dbl(1.0 + 1e-13)), true},
      {"float beyond tolerance", Bin(coEQ, Fld(fDouble), Dbl(1.001)), false},
      {"float against single", Bin(coLT, Fld(fDouble), Const(canSINGLE, Raw(1.5f))), true},
      {"float against bcd", Bin(coEQ, Fld(fDouble), Const(canBCD, Raw(StrToBcd("1")))), true},
      {"currency scaled", Bin(coEQ, Fld(fCurrency), Dbl(1.2345)), true},
      {"extended read as 80 bits", Bin(coEQ, Fld(fExtended), Dbl(2.5)), true},
      {"formatted bcd", Bin(coEQ, Fld(fFmtBcd), Dbl(12.5)), true},
      {"date", Bin(coEQ, Fld(fDate), Const(canDATE, Raw(int32_t{730000}))), true},
      {"date against timestamp", Bin(coLT, Fld(fDate), Const(canTIMESTAMP, Raw(730000.0 * 86400000 + 1000))),
       true},
      {"time on its day", Bin(coEQ, Fld(fTime), Const(canTIMESTAMP, Raw(693594.0 * 86400000 + 3600000))),
       true},
      {"boolean", Bin(coGT, Fld(fBool), Const(canBOOL, Raw(uint16_t{0}))), true},
      {"bytes", Bin(coEQ, Fld(fBytes), Const(99, Bytes{1, 2, 3})), true},
      {"bytes differ", Bin(coLT, Fld(fBytes), Const(99, Bytes{1, 2, 4})), true},
      {"text eq", Bin(coEQ, Fld(fText), Str("database")), true},
      {"text eq needs equal length", Bin(coEQ, Fld(fText), Str("data")), false},
      {"text ordered by locale", Bin(coLT, Fld(fText), Str("Delta")), true},
      {"wide field against 8-bit constant",
       Bin(coEQ, Fld(fWide),
           Str("Gr\xFC\xDF"
               "e")),
       true},
      {"wide constant", Bin(coEQ, Fld(fText), Wide(u"database")), true},
      {"short string", Bin(coEQ, Fld(fShort), Str("abc")), true},
      {"char", Bin(coEQ, Fld(fChar), Str("q")), true},
      {"wide char", Bin(coEQ, Fld(fWideChar), Wide(u"x")), true},
      {"guid text", Bin(coEQ, Fld(fGuid), Str("{12345678-1234-5678-0102-030405060708}")), true},
      {"ignore case", Cmp(coEQ, true, 0, Fld(fText), Str("DataBase")), true},
      {"case matters without the flag", Cmp(coEQ, false, 0, Fld(fText), Str("DataBase")), false},
      {"partial length", Cmp(coEQ, false, 3, Fld(fText), Str("datum")), true},
      {"partial length four", Cmp(coEQ, false, 4, Fld(fText), Str("datum")), false},
      {"like finds a part", Bin(coLIKE, Fld(fText), Str("tab")), true},
      {"like takes no wildcards", Bin(coLIKE, Fld(fText), Str("%tab%")), false},
      {"like ignoring case", Cmp(coLIKE, true, 0, Fld(fText), Str("TAB")), true},
      {"like with empty side", Bin(coLIKE, Fld(fText), Str("")), false},
      {"null below a value", Bin(coLT, Fld(fNull), Str("x")), true},
      {"null equals no value", Bin(coEQ, Fld(fNull), Str("x")), false},
      {"two nulls equal", Bin(coEQ, Fld(fNull), Fld(fNull, "Null2")), true},
      {"value above null", Bin(coGT, Fld(fInt), Fld(fNull)), true},
      {"unknown operator", Bin(77, Fld(fInt), Int(42)), false},
      {"unknown node class", TNode{42, coEQ, {}, {}, {}}, false},
      {"condition has no value to compare", Bin(coEQ, Bin(coEQ, Fld(fInt), Int(42)), Int(1)), false},
  };
  for (const TEvalCase& c : cases) EXPECT_EQ(Matches(c.Root), c.Expected) << c.Name;
}

// Blank tests need a field that exists: for field 99 even coNOTBLANK is false, and so is coNE in a
// comparison. Field numbers start at 1, so 0 is missing as well. A bare field can serve as a
// condition, while a bare constant is false even when it is 1.
TEST_F(SimpleExpressionFilterTest, EvaluatesLogicAndBlankTests) {
  const TNode yes = Bin(coEQ, Fld(fInt), Int(42));
  const TNode no = Bin(coEQ, Fld(fInt), Int(0));
  const TEvalCase cases[] = {
      {"and", Bin(coAND, yes, no), false},
      {"and both", Bin(coAND, yes, yes), true},
      {"or", Bin(coOR, no, yes), true},
      {"not inverts", Un(coNOT, no), true},
      {"not of true", Un(coNOT, yes), false},
      {"is blank", Un(coISBLANK, Fld(fNull)), true},
      {"not blank", Un(coNOTBLANK, Fld(fInt)), true},
      {"blank test of a condition", Un(coISBLANK, yes), false},
      {"blank test of a missing field", Un(coNOTBLANK, Fld(99)), false},
      {"field as condition", Fld(fInt), true},
      {"field zero", Fld(0), false},
      {"field beyond the table", Fld(99), false},
      {"missing field fails a comparison", Bin(coNE, Fld(99), Int(1)), false},
      {"continue", Cont(1), true},
      {"constant as condition", Int(1), false},
      {"unknown unary operator", Un(55, Fld(fInt)), false},
  };
  for (const TEvalCase& c : cases) EXPECT_EQ(Matches(c.Root), c.Expected) << c.Name;
}

TEST_F(SimpleExpressionFilterTest, TextConstantsUseTheFilterCodePage) {
  // "\xE9" is e-acute in 1252 but Cyrillic in 1251.
  fields->fsdSetFieldByIndexAsVariant(record.data(), fWide - 1, Variant(u"\u00E9"));
  // Both engines get the same tree and the same record, so the code page alone decides the result.
  const Bytes tree = Tree(Bin(coEQ, Fld(fWide), Str("\xE9")));
  EXPECT_TRUE(Engine(tree, 1252)->MatchesBuffer(record.data()));
  EXPECT_FALSE(Engine(tree, 1251)->MatchesBuffer(record.data()));
}

// Follows the tree, filter text and code page from descriptor to engine and back. They have to
// survive the round trip, as the engine is the only source for a new descriptor.
TEST_F(SimpleExpressionFilterTest, EngineKeepsWhatItNeedsAndRecreatesItsDescriptor) {
  const Bytes tree = Tree(Bin(coEQ, Fld(fInt), Int(42)));
  auto descriptor = std::make_unique<TzbSimpleExpressionFilterDescriptor>(tree, "Int = 42", 1251);
  auto engine = TzbBaseFilterEngine::CreateFor(descriptor.get(), fields);
  // Destroyed before the engine is first used, so an engine that kept a pointer into the
  // descriptor would show up here.
  descriptor.reset();
  engine->SetActive(true);
  EXPECT_TRUE(engine->MatchesBuffer(record.data()));

  const auto copy = engine->CreateDescriptor();
  // The named pointer copy has to stay alive as long as this reference is used. A descriptor of
  // another class makes the cast throw.
  const auto& simple = dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*copy);
  EXPECT_EQ(simple.Expression(), tree);
  EXPECT_EQ(simple.FilterText(), "Int = 42");
  EXPECT_EQ(simple.CodePage(), 1251);
  EXPECT_EQ(dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(
                *TzbBaseFilterEngine::CreateFor(&simple, fields)->CreateDescriptor())
                .CodePage(),
            1251);
  // The active state is carried over too, without a call to SetActive on the duplicate.
  const auto duplicate = engine->Duplicate(fields);
  EXPECT_TRUE(duplicate->GetActive());
  EXPECT_TRUE(duplicate->MatchesBuffer(record.data()));

  // A code page of -1 stands for none given. It has to come back as -1 and not as some default the
  // engine filled in for its own use.
  TzbSimpleExpressionFilterDescriptor withoutCodePage(tree, -1);
  const auto engine2 = TzbBaseFilterEngine::CreateFor(&withoutCodePage, fields);
  EXPECT_EQ(dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*engine2->CreateDescriptor()).CodePage(),
            -1);

  // Collects the entry names in the order they were added, which the comparisons below also check.
  auto names = [](TzbBaseFilterEngine& aEngine) {
    TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
    aEngine.AddExceptionData(data.Get());
    std::vector<std::string> result;
    for (int32_t i = 0; i < data->GetCount(); ++i) result.push_back(data->GetValue(i)->GetName());
    return result;
  };
  EXPECT_EQ(names(*engine),
            (std::vector<std::string>{"SelfPtr", "ClassName", "Active", "FilterText", "CodePage"}));
  // The text and the code page are listed only when they are set, and this engine has neither.
  EXPECT_EQ(names(*engine2), (std::vector<std::string>{"SelfPtr", "ClassName", "Active"}));
}

// ---------------------------------------------------------------------------
// Descriptor stream

TEST(SimpleExpressionFilterStream, WritesTheVersionThePeerReads) {
  const Bytes tree = Tree(Cont(1));
  struct {
    const char* Text;
    int32_t CodePage;
    int32_t PeerVersion;
    uint8_t Version;
    bool HasCodePage;
  } const cases[] = {
      {"", -1, 41201, 1, false},       {"x = 1", -1, 41201, 3, false},   {"", 1252, 41201, 4, true},
      {"x = 1", 1252, 30002, 4, true}, {"x = 1", 1252, 30001, 3, false}, {"", 1252, 30001, 1, false},
  };
  for (const auto& c : cases) {
    TzbSimpleExpressionFilterDescriptor descriptor(tree, c.Text, c.CodePage);
    TzbBytesStream stream;
    ASSERT_EQ(descriptor.WriteToStream(stream, c.PeerVersion), 0u);
    const Bytes& bytes = stream.Bytes();
    // The version byte follows the length byte and the 35 characters of the class name, at index
    // 36.
    const size_t at = 1 + std::string("TzbSimpleExpressionFilterDescriptor").size();
    ASSERT_GT(bytes.size(), at);
    EXPECT_EQ(bytes[at], c.Version) << c.Text << " " << c.PeerVersion;

    stream.SetPosition(0);
    std::unique_ptr<TzbBaseFilterDescriptor> read;
    ASSERT_EQ(TzbBaseFilterDescriptor::CreateFromStream(stream, read), 0u);
    // The reader has to consume exactly what was written; a byte left over would shift whatever
    // follows the descriptor in a longer stream.
    EXPECT_EQ(stream.Position(), stream.Size());
    const auto& simple = dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*read);
    EXPECT_EQ(simple.Expression(), tree);
    EXPECT_EQ(simple.FilterText(), c.Text);
    EXPECT_EQ(simple.CodePage(), c.HasCodePage ? c.CodePage : -1);
  }
}

// The text length is stored in 16 bits, so 70000 characters cannot be stated. The size of 0 shows
// that the refusal comes before the class name or any other byte is written.
TEST(SimpleExpressionFilterStream, RefusesToWriteATextBeyondItsLengthField) {
  TzbSimpleExpressionFilterDescriptor descriptor(Tree(Cont(1)), std::string(70000, 'x'), -1);
  TzbBytesStream stream;
  EXPECT_EQ(descriptor.WriteToStream(stream, 41201), 9986u);
  EXPECT_EQ(stream.Size(), 0);
}

// Version 2 counts 8-bit characters and version 4 counts UTF-16 units; both texts end up as UTF-8.
// In the version 4 payload 1, 0 is the count, 0xAC, 0x20 is U+20AC, and 0xE3, 0x04, 0, 0 is code
// page 0x04E3, or 1251.
TEST(SimpleExpressionFilterStream, ReadsEightBitAndWideFilterTexts) {
  const Bytes tree = Tree(Cont(1));
  std::unique_ptr<TzbBaseFilterDescriptor> read;
  ASSERT_EQ(ReadDescriptor(Payload(2, tree, {2, 0, 'a', 0xE9}), read), 0u);
  EXPECT_EQ(dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*read).FilterText(), "a\xC3\xA9");
  ASSERT_EQ(ReadDescriptor(Payload(4, tree, {1, 0, 0xAC, 0x20, 0xE3, 0x04, 0, 0}), read), 0u);
  const auto& simple = dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*read);
  EXPECT_EQ(simple.FilterText(), "\xE2\x82\xAC");
  EXPECT_EQ(simple.CodePage(), 1251);
  ASSERT_EQ(ReadDescriptor(Payload(1, {}), read), 0u);
  EXPECT_TRUE(dynamic_cast<const TzbSimpleExpressionFilterDescriptor&>(*read).Expression().empty());
}

TEST(SimpleExpressionFilterStream, PointerConstructorCopiesTheStatedSize) {
  Bytes tree = Tree(Bin(coEQ, Fld(1), Int(3)));
  // The constructor gets no length, so it has to take the size from the tree's own header.
  const size_t size = tree.size();
  tree.resize(size + 16, 0xEE);  // whatever follows the tree is not copied
  TzbSimpleExpressionFilterDescriptor descriptor(static_cast<pCANExpr>(tree.data()), "t", 5);
  EXPECT_EQ(descriptor.Expression(), Bytes(tree.begin(), tree.begin() + static_cast<ptrdiff_t>(size)));
  EXPECT_TRUE(TzbSimpleExpressionFilterDescriptor(static_cast<pCANExpr>(nullptr), 5).Expression().empty());
}

// Trees that a client could send and that must be refused, among them the
// crashes and hangs the randomised reader test below turned up.
Bytes Patched(Bytes aTree, size_t aAt, uint16_t aValue) {
  PutWord(aTree, aAt, aValue);
  return aTree;
}

// Reads two digits for each byte and ignores a single digit left at the end.
Bytes FromHex(const std::string& aHex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Each binary node refers twice to the next: linear in bytes, exponential to
// walk.
Bytes Doubling(int aLevels) {
  Bytes tree = Tree([&] {
    TNode node = Cont(1);
    for (int i = 0; i < aLevels; ++i) node = Bin(coAND, Cont(1), std::move(node));
    return node;
  }());
  // Binary node k lies at node offset 22 k, its constant first child after
  // it: each left reference is turned to the right one.
  for (int k = 0; k < aLevels; ++k) {
    const size_t at = 10 + 22 * static_cast<size_t>(k);
    PutWord(tree, at + 8, static_cast<uint16_t>(tree[at + 10] | (tree[at + 11] << 8)));
  }
  return tree;
}

// Gives aDepth NOT nodes above one leaf, so the tree is aDepth + 1 nodes deep.
Bytes Chain(int aDepth) {
  TNode node = Cont(1);
  for (int i = 0; i < aDepth; ++i) node = Un(coNOT, std::move(node));
  return Tree(node);
}

// Code 15498 covers content that contradicts itself or its stated sizes. Code 15521 appears where
// the stream ends within a fixed-size item, such as the length word or the code page.
TEST(SimpleExpressionFilterStream, RefusesMalformedPayloadsAndTrees) {
  // Root at node offset 0 (children referenced at +8 and +10), field at 12
  // (name literal at +10), constant at 24 (size at +10, literal at +12).
  const Bytes compare = Tree(Bin(coEQ, Fld(1), Int(3)));
  // Offsets in the patches add the node's place and the field's place in it: nodes + 22 is the
  // field's name offset (12 + 10), nodes + 34 the constant's size (24 + 10), nodes + 36 its
  // literal offset (24 + 12). In the case cut by the end, the child is put at 54 - 14 = 40, which
  // is byte 50 of 54 and leaves too little for a node.
  const size_t nodes = 10;  // where the node area starts
  auto cut = [](Bytes aBytes, size_t aCount) {
    aBytes.resize(aBytes.size() - aCount);
    return aBytes;
  };
  struct {
    const char* Name;
    Bytes Stream;
    uint32_t Code;
  } const cases[] = {
      {"version 0", Payload(0, compare), 15498},
      {"version 5", Payload(5, compare), 15498},
      {"tree cut short", cut(Payload(1, compare), 3), 15498},
      {"text cut short", Payload(3, compare, {5, 0, 'a', 0}), 15498},
      {"8-bit text cut short", Payload(2, compare, {9, 0, 'a'}), 15498},
      {"code page cut short", Payload(4, compare, {0, 0, 1}), 15521},
      {"length field cut short", cut(Payload(1, {}), 1), 15521},
      {"shorter than a header", Payload(1, {1, 0, 4, 0}), 15498},
      {"stated size differs", Payload(1, Patched(compare, 2, 200)), 15498},
      {"stated size smaller", Payload(1, Patched(compare, 2, 20)), 15498},
      {"node area outside", Payload(1, Patched(compare, 6, 0xFFF0)), 15498},
      {"node area inside the header", Payload(1, Patched(compare, 6, 2)), 15498},
      {"literal area outside", Payload(1, Patched(compare, 8, 0xFFFF)), 15498},
      {"child outside", Payload(1, Patched(compare, nodes + 8, 0x7000)), 15498},
      {"child cut by the end",
       Payload(1, Patched(compare, nodes + 10, static_cast<uint16_t>(compare.size() - 14))), 15498},
      {"shared child", Payload(1, Patched(compare, nodes + 10, 12)), 15498},
      {"cycle to the root", Payload(1, Patched(compare, nodes + 10, 0)), 15498},
      {"self reference", Payload(1, Patched(Tree(Un(coNOT, Cont(1))), nodes + 8, 0)), 15498},
      {"shared nodes doubling each level", Payload(1, Doubling(40)), 15498},
      // Found by the randomised test while the constant checks were off: a
      // text constant whose terminator lies beyond the tree.
      {"randomised: unterminated text constant",
       Payload(
           1,
           FromHex(
               "0100720007000A006600020000000A0000000C0032000200000003000000180024000400000000000000010000"
               "000500000000000000060004000200030000001E0000000100030042004E00040000000000000002000600050000"
               "000000000001000400080046002A000000460074616201")),
       15498},
      // ... and while field names went unchecked: a name running off the end.
      {"randomised: unterminated field name",
       Payload(
           1,
           FromHex(
               "01005C0006000A005200020000000B0000000C0022000100000001100000160004000000000000000E0000000200"
               "0000060000002E003A00040000000000000003000A0005000000000000000710060004004600460004007A007A0"
               "0")),
       15498},
      {"more nodes than stated", Payload(1, Patched(compare, 4, 2)), 15498},
      {"too deep", Payload(1, Chain(zbCANExprMaxDepth)), 15498},
      {"field name outside", Payload(1, Patched(compare, nodes + 22, 0x4000)), 15498},
      {"field name unterminated",
       [&] {
         Bytes tree = Tree(Fld(1, "Name"));
         // The last byte is the zero that ends the name, the only literal in this tree.
         tree.back() = 'x';
         return Payload(1, tree);
       }(),
       15498},
      {"constant data outside", Payload(1, Patched(compare, nodes + 36, 0x4000)), 15498},
      {"constant larger than the tree", Payload(1, Patched(compare, nodes + 34, 0x1000)), 15498},
      {"constant too small for its type", Payload(1, Tree(Const(canINT64, Bytes{1, 2}))), 15498},
      {"text constant unterminated", Payload(1, Tree(Const(canZSTRING, Bytes{'a', 'b'}))), 15498},
      {"wide constant counts too much", Payload(1, Tree(Const(canWIDESTRING, Bytes{8, 0, 'a', 0}))), 15498},
      {"malformed packed decimal",
       [] {
         // Raw copies a whole TzbBcd, so the constant has the right size and must be refused for
         // its content.
         TzbBcd bcd;
         bcd.Precision = 99;
         return Payload(1, Tree(Const(canBCD, Raw(bcd))));
       }(),
       15498},
  };
  for (const auto& c : cases) {
    // A new pointer for each case, so the null check below cannot be met or spoilt by an earlier
    // read.
    std::unique_ptr<TzbBaseFilterDescriptor> read;
    EXPECT_EQ(ReadDescriptor(c.Stream, read), c.Code) << c.Name;
    EXPECT_EQ(read, nullptr) << c.Name;
  }
  std::unique_ptr<TzbBaseFilterDescriptor> read;
  // The table ends with a different fault, so the shared child is read once more to make its
  // message the pending one.
  ASSERT_EQ(ReadDescriptor(Payload(1, Patched(compare, nodes + 10, 12)), read), 15498u);
  EXPECT_TRUE(zbContains(PendingText(15498), "Incompatible stream")) << PendingText(15498);
  EXPECT_TRUE(zbContains(PendingText(15498), "referenced twice")) << PendingText(15498);
  // Trees made in this process are checked as well.
  EXPECT_EQ(zbErrorCodeOf([&] { TzbSimpleExpressionFilterDescriptor(Patched(compare, 2, 9), -1); }), 15498u);
}

// Unknown classes, operators and constant types pass the reader; evaluation then treats them as
// false. The chain of zbCANExprMaxDepth - 1 NOTs has exactly the permitted depth once its leaf is
// counted, one level less than the chain refused above.
TEST(SimpleExpressionFilterStream, AcceptsWhatItDoesNotKnowAndTheDeepestTree) {
  const TNode unknowns =
      Bin(coOR, TNode{99, 5, {}, {}, {}}, Bin(200, Const(777, Bytes{1}), Un(150, Cont(0))));
  std::unique_ptr<TzbBaseFilterDescriptor> read;
  EXPECT_EQ(ReadDescriptor(Payload(1, Tree(unknowns)), read), 0u);
  EXPECT_EQ(ReadDescriptor(Payload(1, Chain(zbCANExprMaxDepth - 1)), read), 0u);
  // Neither fields nor a record is needed, because the chain read last refers to no field.
  const auto engine = TzbBaseFilterEngine::CreateFor(read.get(), nullptr);
  engine->SetActive(true);
  EXPECT_FALSE(engine->MatchesBuffer(nullptr));  // an odd number of NOTs over a true condition
}

// Feeds the reader damaged and random descriptor streams. Whatever it accepts
// must evaluate without fault; the sanitizers see every stray read.
TEST_F(SimpleExpressionFilterTest, ReaderSurvivesRandomisedStreams) {
  // Between them the seeds hold binary, compare and unary nodes with text, wide, integer and
  // packed decimal constants, so damage reaches different checks in the reader. The last two also
  // compare unlike types.
  const std::vector<Bytes> seeds = {
      Tree(Bin(coAND, Bin(coEQ, Fld(fInt), Int(42)), Cmp(coLIKE, true, 3, Fld(fText), Str("tab")))),
      Tree(Bin(coOR, Un(coISBLANK, Fld(fNull)), Bin(coLT, Fld(fWide), Wide(u"zz")))),
      Tree(Bin(coGE, Fld(fBytes), Const(canBCD, Raw(StrToBcd("3.25"))))),
      Tree(Un(coNOT, Bin(coEQ, Fld(fGuid), Fld(fShort)))),
  };
  // The fixed seed lets a failing run be repeated with the same build.
  std::mt19937 random(20261217);
  // The argument has to be above 0, as it is a divisor. Results run from 0 to n - 1.
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  int accepted = 0;
  for (int iteration = 0; iteration < 10000; ++iteration) {
    Bytes tree = seeds[below(seeds.size())];
    switch (below(4)) {
      case 0:  // flip bits
        for (size_t i = 0, n = 1 + below(4); i < n; ++i) tree[below(tree.size())] ^= uint8_t(1u << below(8));
        break;
      case 1:  // overwrite a 16-bit field with a small offset or an extreme
        // The position stops one short of the last byte because PutWord writes two. The value is
        // either 0 to size + 7, just past the end at most, or 0xFFF0 to 0xFFFF.
        PutWord(tree, below(tree.size() - 1),
                static_cast<uint16_t>(below(2) ? below(tree.size() + 8) : 0xFFFF - below(16)));
        break;
      case 2:  // cut or extend, keeping the stated size in step half the time
        tree.resize(below(tree.size() + 16), static_cast<uint8_t>(random()));
        // The stated size lies in bytes 2 and 3, so a tree cut below 4 bytes has no room for it.
        if (tree.size() >= 4 && below(2)) PutWord(tree, 2, static_cast<uint16_t>(tree.size()));
        break;
      default:  // random nodes behind a plausible header
        tree.resize(10 + below(120));
        // Two bytes in three are 0 to 11, which makes known classes and offsets inside the tree
        // far more likely than fully random bytes would.
        for (size_t i = 10; i < tree.size(); ++i)
          tree[i] = static_cast<uint8_t>(below(3) ? below(12) : random());
        PutWord(tree, 2, static_cast<uint16_t>(tree.size()));
        PutWord(tree, 4, static_cast<uint16_t>(below(40)));
        PutWord(tree, 6, 10);
        // Gives a literal start from 10 up to the tree size, the end included, where the literal
        // area is empty. A tree of just 10 bytes still leaves below(1), which is valid.
        PutWord(tree, 8, static_cast<uint16_t>(10 + below(tree.size() - 9)));
        break;
    }
    // The bytes after the tree suit several versions: read as wide text they are a count of 2,
    // "ab" and then code page 0x04E4, or 1252; version 2 takes 'a' and a zero as its two
    // characters.
    Bytes stream =
        Payload(static_cast<uint8_t>(1 + below(4)), tree, {2, 0, 'a', 0, 'b', 0, 0xE4, 0x04, 0, 0});
    // One stream in eight is cut at a random point, possibly to nothing, so that the class name
    // and length fields are hit as well.
    if (below(8) == 0) stream.resize(below(stream.size()));
    std::unique_ptr<TzbBaseFilterDescriptor> read;
    const uint32_t code = ReadDescriptor(stream, read);
    ASSERT_TRUE(code == 0 || code == 15498 || code == 15521 || code == 9986) << code;
    // A descriptor is handed out exactly when the code is 0, never along with an error.
    ASSERT_EQ(code == 0, read != nullptr);
    if (!read) continue;
    ++accepted;
    const auto engine = TzbBaseFilterEngine::CreateFor(read.get(), fields);
    engine->SetActive(true);
    try {
      // The results are ignored, since a damaged tree has no expected answer. The call without a
      // record checks that trees naming fields cope with that too.
      engine->MatchesBuffer(record.data());
      engine->MatchesBuffer(nullptr);
    } catch (const EzbBaseException&) {
      // a code page the platform lacks, or a stored value that is no number
    }
  }
  // Guards the test itself: if nearly all streams were refused, the evaluation above would hardly
  // run and the loop would prove little.
  EXPECT_GT(accepted, 50);
}

}  // namespace
