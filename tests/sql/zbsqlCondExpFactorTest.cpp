// Factors: sign and folding, parameters (numbering, typing, the typed BLOB
// envelope, text), the scalar sub-query's one-row rule, titles and stream.
#include <gtest/gtest.h>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"

namespace {

// Builds the tree from the top down: the literal needs its parent's address at construction, so
// the factor exists first and then takes ownership through SetChild. The sign stays on the factor,
// so IntFactor(s, 5, true) holds the literal 5 and a minus flag, not a literal -5.
std::unique_ptr<TzbSqlFacLit> IntFactor(TzbSqlNode* aParent, int64_t aValue, bool aMinus = false) {
  auto factor = std::make_unique<TzbSqlFacLit>(aParent);
  auto literal = std::make_unique<TzbSqlIntegerLiteral>(factor.get());
  literal->FValue = aValue;
  factor->SetChild(std::move(literal));
  factor->SetUnaryMinus(aMinus);
  return factor;
}

// Takes no sign argument; a test that wants one sets it on the returned factor.
std::unique_ptr<TzbSqlFacLit> StringFactor(TzbSqlNode* aParent, const std::u16string& aText) {
  auto factor = std::make_unique<TzbSqlFacLit>(aParent);
  auto literal = std::make_unique<TzbSQLStringLiteral>(factor.get());
  literal->SetValueStr(aText);
  factor->SetChild(std::move(literal));
  return factor;
}

// A query that reads the rows it is given: each row's first column, and
// how many visible columns the result has.
class TzbFakeQuery : public TzbFakeStatement {
  ZB_CLASS(TzbFakeQuery, TzbFakeStatement)

 public:
  // Log is a member and is constructed after the base, so the base constructor may keep this
  // address but must not use the log yet.
  explicit TzbFakeQuery(TzbSqlNode* aParent) : TzbFakeStatement(aParent, &Log, "SELECT x FROM t") {}
  // Counts each evaluation and leaves the judgement of Rows and Columns to zbSqlSingleQueryValue.
  // A test therefore drives the one-row rule by changing these two fields between calls, with no
  // need to rebuild the tree.
  Variant EvaluateFirst(TzbSqlContext*) override {
    ++Runs;
    return zbSqlSingleQueryValue(ToString(), Rows, Columns);
  }

  TzbCallLog Log;
  std::vector<Variant> Rows;
  int32_t Columns = 1;
  int32_t Runs = 0;
};

TEST(SqlFactors, SignFoldingAndTheMismatchOfANonNumber) {
  TzbColumnsStatement statement;
  auto five = IntFactor(&statement, 5, true);
  EXPECT_EQ(five->GetValue(nullptr).AsInt64(), -5);
  // Folding stores the value with its sign applied: the literal is 5, the constant is -5. The
  // constant is read only after HasStaticValue has answered true.
  EXPECT_TRUE(five->HasStaticValue(nullptr));
  EXPECT_EQ(static_cast<const Variant&>(five->ConstantValue).AsInt64(), -5);
  // The text keeps sign and literal apart: the factor writes its minus, then the literal adds its
  // own leading space.
  EXPECT_EQ(five->ToString(), " -  5");

  auto text = StringFactor(&statement, u"abc");
  text->SetUnaryMinus(true);
  // The mismatch already shows when the type is asked for, before any evaluation. The message
  // quotes the whole factor, sign included, so the expected text is built from ToString.
  EXPECT_EQ(zbSqlErrorText([&] { text->GetType(nullptr); }),
            "Error in statement: Operator/operand mismatch  [" + text->ToString() + "]");

  auto null = std::make_unique<TzbSqlFacLit>(&statement);
  null->SetChild(std::make_unique<TzbSqlNullLiteral>(null.get()));
  // Unlike the string above, NULL accepts a minus: it is still recognised as the NULL literal and
  // its value stays Null.
  null->SetUnaryMinus(true);
  EXPECT_TRUE(null->IsNullLiteral());
  EXPECT_TRUE(null->IsNull(nullptr));
  EXPECT_TRUE(null->GetValue(nullptr).IsNull());

  // An interval literal has no value of its own: never folded.
  auto interval = std::make_unique<TzbSqlFacLit>(&statement);
  interval->SetChild(std::make_unique<TzbSqlIntervalLiteral>(interval.get()));
  EXPECT_FALSE(interval->HasStaticValue(nullptr));
  // A literal counts as aggregate only under the non-strict test.
  EXPECT_TRUE(five->IsAggregate(false));
  EXPECT_FALSE(five->IsAggregate(true));
}

TEST(SqlFactors, ColumnFactorForwardsToItsReferenceAndIsNeverConstant) {
  TzbColumnsStatement statement;
  // The reference finds its field by the name "c" in this map. The map owns the field, which lets
  // the end of the test change the value behind the factor's back.
  statement.Columns["c"] = std::make_unique<TzbRefField>(zbtInt32, Variant(int32_t{4}));
  auto factor = std::make_unique<TzbSqlFacColumn>(&statement);
  auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
  ref->SetFieldNameStr("c");
  ref->TableName.SetStr("t");
  factor->SetChild(std::move(ref));
  factor->SetUnaryMinus(true);
  EXPECT_EQ(factor->GetType(nullptr), zbtInt32);
  EXPECT_EQ(factor->GetValue(nullptr).AsInteger(), -4);
  EXPECT_FALSE(factor->HasStaticValue(nullptr));
  EXPECT_EQ(factor->GetTitle(true), "t.c");
  std::string table, column;
  EXPECT_TRUE(factor->IsColumn(table, column));
  EXPECT_EQ(table + "." + column, "t.c");
  TzbSqlFieldProxy* field = nullptr;
  // With the sign, the factor's value (-4) differs from the field's (4), so a caller that read the
  // field directly would get the wrong number. Only the unsigned factor offers its field.
  EXPECT_FALSE(factor->IsField(nullptr, field));  // the minus sign
  factor->SetUnaryMinus(false);
  EXPECT_TRUE(factor->IsField(nullptr, field));
  // The field changes from 4 to 9 after the factor was evaluated; reading 9 shows that no earlier
  // value was kept.
  statement.Columns["c"]->Value = Variant(int32_t{9});
  EXPECT_EQ(factor->GetValue(nullptr).AsInteger(), 9);
}

TEST(SqlFactors, ParametersAreNumberedInOrderAcrossTheBatch) {
  TzbSqlBlock block(nullptr);
  // The raw pointer stays usable after the block takes ownership, for as long as the block lives.
  // Both statements have the block as parent, and that is what makes them share one numbering.
  auto* first = new TzbColumnsStatement(&block);
  block.AddStatement(std::unique_ptr<TzbSqlRootNode>(first));
  auto* second = new TzbColumnsStatement(&block);
  block.AddStatement(std::unique_ptr<TzbSqlRootNode>(second));
  // SELECT ? + ?, :a * :a; then a second statement's ?
  std::vector<std::unique_ptr<TzbSqlFacParm>> parms;
  // A parameter takes its number when it is constructed, so creation order is what counts: four
  // under the first statement get 0 to 3, and the one under the second goes on with 4. The vector
  // is declared after the block, so the factors are destroyed before the batch they refer to.
  for (int i = 0; i < 4; ++i) parms.push_back(std::make_unique<TzbSqlFacParm>(first));
  parms.push_back(std::make_unique<TzbSqlFacParm>(second));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parms[i]->ParmIndex(), i);
  EXPECT_EQ(block.ParmCount(), 5);
  // A copy keeps its number and takes none.
  auto copy = parms[2]->Clone(first);
  EXPECT_EQ(static_cast<TzbSqlFacParm&>(*copy).ParmIndex(), 2);
  // Both operands carry no sign and no value, so the number alone separates the copy of 2 from
  // parameter 3.
  EXPECT_TRUE(copy->Equals(parms[2].get()));
  EXPECT_FALSE(copy->Equals(parms[3].get()));
  EXPECT_EQ(block.ParmCount(), 5);

  // Before values: unknown type, the placeholder text.
  EXPECT_EQ(parms[0]->GetType(nullptr), zbtInterval);
  EXPECT_EQ(parms[0]->ToString(), " ? /* 0 */");
  EXPECT_TRUE(parms[0]->GetValue(nullptr).IsEmpty());

  // Parameter 1 is left without a value; it serves below for the refusal by the writer.
  block.SetParameter(0, Variant("O'Hara"), nullptr, zbtNullString);
  block.SetParameter(2, Variant::Null(), nullptr, zbtInt32);
  block.SetParameter(3, Variant(int32_t{6}), nullptr, zbtInt32);
  // The text is an SQL literal, so the inner quote is doubled. The size is that of the value
  // itself: O'Hara has 6 characters, whatever its quoted form needs.
  EXPECT_EQ(parms[0]->ToString(), "'O''Hara'");
  EXPECT_EQ(parms[0]->GetSize(nullptr), 6);
  EXPECT_EQ(parms[2]->ToString(), "NULL");
  // The sign belongs to the factor and not to the batch's value, so it also applies to a value set
  // later: 6 gives -6, then 8 gives -8.
  parms[3]->SetUnaryMinus(true);
  EXPECT_EQ(parms[3]->GetValue(nullptr).AsInteger(), -6);
  // The value is read anew at each evaluation.
  block.SetParameter(3, Variant(int32_t{8}), nullptr, zbtInt32);
  EXPECT_EQ(parms[3]->GetValue(nullptr).AsInteger(), -8);
  EXPECT_EQ(parms[3]->GetTitle(false), "PARAM");

  // No batch with parameters.
  TzbColumnsStatement alone;
  // Constructing a parameter outside a batch succeeds; the error comes when its type is asked for.
  TzbSqlFacParm orphan(&alone);
  EXPECT_EQ(
      zbSqlErrorText([&] { orphan.GetType(nullptr); }),
      "No parameter values specified for query. Verify that the parameters listed in the "
      "TzbQuery.Params property matches the parameters specified in the TzbQuery.SQL  property.");
  // Never stored.
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  EXPECT_EQ(zbSqlErrorText([&] { writer.WriteNode(*parms[1]); }),
            ":-style parameter references cannot be streamed");
}

TEST(SqlFactors, IntervalParameterReadsTheBatchValueAtEachUse) {
  TzbSqlBlock block(nullptr);
  auto* statement = new TzbColumnsStatement(&block);
  block.AddStatement(std::unique_ptr<TzbSqlRootNode>(statement));
  TzbSqlIntervalLiteral interval(statement);
  interval.FStartDef = iDay;
  // The parameter reaches the batch through its chain of parents, from the interval to the
  // statement to the block, and is counted there like one that stands directly in a statement.
  interval.SetFactor(std::make_unique<TzbSqlFacParm>(&interval));
  EXPECT_EQ(block.ParmCount(), 1);
  // The value is text and becomes a number when the interval is used: 10 plus "3" days gives 13.
  // After the next SetParameter the same node gives 15, so nothing of the first use is kept.
  block.SetParameter(0, Variant(u"3"), nullptr, zbtNullString);
  EXPECT_EQ(interval.AddIntervalTo(nullptr, 10), 13);
  block.SetParameter(0, Variant(u"5"), nullptr, zbtNullString);
  EXPECT_EQ(interval.AddIntervalTo(nullptr, 10), 15);
  // Simplification's copies share the batch's parameter, not a new one.
  const auto copy = interval.Clone(statement);
  EXPECT_EQ(block.ParmCount(), 1);
  EXPECT_EQ(static_cast<TzbSqlLiteral&>(*copy).AddIntervalTo(nullptr, 10), 15);
}

// The bytes of a typed envelope: the tag string, the type, and for
// ShortString a length and that many bytes.
std::vector<uint8_t> Envelope(int32_t aType, int32_t aLength, const std::string& aText,
                              const std::string& aTag = "zbenv") {
  TzbMemoryStream stream;
  {
    // The inner scope ends the writer before the stream's memory and size are read, so nothing it
    // might still hold back can be missing from the copy.
    TzbWriter writer(stream);
    writer.WriteString(std::string_view(aTag));
    writer.WriteInteger(aType);
    // Other types end after the type number. aLength is written as given and not taken from aText,
    // which lets a case claim more bytes than follow.
    if (aType == zbtShortString) {
      writer.WriteInteger(aLength);
      writer.Write(aText.data(), static_cast<int32_t>(aText.size()));
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  // The bytes are copied because the stream owns its memory and is destroyed on return.
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

TEST(SqlFactors, TypedBlobEnvelope) {
  // The layout as stored by clients: text tag, length 5, "zbenv", Int8 tag,
  // the type, Int8 tag, the length, the bytes.
  const std::vector<uint8_t> golden = Envelope(zbtShortString, 3, "abc");
  // 14 is 1 + 1 + 5 for the tag string, 2 for the type, 2 for the length and 3 for the text. This
  // puts the type at index 8, the length at 10 and the text from 11 on.
  ASSERT_EQ(golden.size(), 14u);
  EXPECT_EQ(std::string(golden.begin() + 2, golden.begin() + 7), "zbenv");
  EXPECT_EQ(golden[8], zbtShortString);
  EXPECT_EQ(golden[10], 3);
  EXPECT_EQ(std::string(golden.begin() + 11, golden.end()), "abc");

  struct Case {
    std::vector<uint8_t> bytes;
    TzbFieldType type;
    // An empty string here means that the loop does not compare the value at all.
    std::string value;  // "<empty>" for Empty, else the text
    // When set, GetType has to throw, and the type and value of the case are not looked at.
    bool damaged;
  };
  std::vector<uint8_t> truncated = golden;
  // Twelve bytes keep the whole header and only the "a" of the text, while the length still says
  // 3.
  truncated.resize(12);
  // The stored length is 100000 but three bytes follow; it has to be checked against the data that
  // is there.
  std::vector<uint8_t> huge = Envelope(zbtShortString, 100000, "abc");
  // Without the tag the bytes are an ordinary BLOB: this is no damage, and the type stays zbtBlob.
  const std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {golden, zbtShortString, "abc", false},
      {Envelope(zbtShortString, 0, ""), zbtShortString, "<empty>", false},
      {Envelope(zbtInt32, 0, ""), zbtInt32, "", false},
      {plain, zbtBlob, "", false},
      {truncated, zbtBlob, "", true},
      {huge, zbtBlob, "", true},
      {Envelope(200, 0, ""), zbtBlob, "", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each case gets its own batch, so its parameter has number 0 and no value of the case before
    // it is left.
    TzbSqlBlock block(nullptr);
    auto* statement = new TzbColumnsStatement(&block);
    block.AddStatement(std::unique_ptr<TzbSqlRootNode>(statement));
    TzbSqlFacParm parm(statement);
    // The batch declares zbtBlob in every case; a different type in the answer can only come from
    // inside the bytes.
    block.SetParameter(0, Variant(c.bytes), nullptr, zbtBlob);
    if (c.damaged) {
      // The error code matters as well as the throw, hence a try block instead of EXPECT_THROW.
      try {
        parm.GetType(nullptr);
        ADD_FAILURE() << "case " << i << " accepted";
      } catch (const EzbBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 15498u) << "case " << i;
      }
      continue;
    }
    EXPECT_EQ(parm.GetType(nullptr), c.type) << "case " << i;
    const Variant value = parm.GetValue(nullptr);
    if (c.value == "<empty>") {
      // A ShortString of length 0 reads as Empty, not as a string without characters.
      EXPECT_TRUE(value.IsEmpty()) << "case " << i;
    } else if (!c.value.empty()) {
      EXPECT_EQ(value.AsString(), c.value) << "case " << i;
    }
  }
}

TEST(SqlFactors, ScalarSubQueryKeepsTheOneRowRule) {
  TzbColumnsStatement statement;
  auto factor = std::make_unique<TzbSqlFacSub>(&statement);
  auto query = std::make_unique<TzbFakeQuery>(factor.get());
  TzbFakeQuery* q = query.get();
  factor->SetChild(std::move(query));
  // No rows is not an error: the value is Null.
  EXPECT_TRUE(factor->GetValue(nullptr).IsNull());
  q->Rows = {Variant(int32_t{3})};
  factor->SetUnaryMinus(true);
  EXPECT_EQ(factor->GetValue(nullptr).AsInteger(), -3);
  // Two GetValue calls, two runs of the query.
  EXPECT_EQ(q->Runs, 2);  // never folded
  EXPECT_EQ(factor->ToString(), " -  (SELECT x FROM t)");
  // The message shows 3 although the factor carries a minus: the rule is applied to the query's
  // rows before the sign.
  q->Rows = {Variant(int32_t{3}), Variant("b")};
  EXPECT_EQ(zbSqlErrorText([&] { factor->GetValue(nullptr); }),
            "Scalar sub-query expected:\"SELECT x FROM t\". First two row values in sub-query "
            "result were: (3),(b)");
  q->Rows = {Variant(int32_t{3})};
  // One row is not enough; a second visible column is refused as well, with a message of its own.
  q->Columns = 2;
  EXPECT_EQ(zbSqlErrorText([&] { factor->GetValue(nullptr); }),
            "Single-value query expected:\"SELECT x FROM t\"");
  EXPECT_EQ(factor->GetTitle(false), "SUB");
}

TEST(SqlFactors, AggregateFactorReadsTheGroupsResult) {
  TzbColumnsStatement statement;
  auto factor = std::make_unique<TzbSqlFacAgg>(&statement);
  auto aggregate = std::make_unique<TzbSqlAggregate>(factor.get());
  aggregate->SetAgFunction(agSum);
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aggregate.get());
  // The expression tree owns this node. The pointer is kept so that each Update below can find a
  // new row's value in it.
  TzbTestValueFac* value =
      zbTestAddValue(*zbTestAddTerm(*expression), Variant(int32_t{0}), zbtInt32, moMul, "x");
  aggregate->SetSimpleExpression(std::move(expression));
  TzbSqlAggregate* node = aggregate.get();
  factor->SetChild(std::move(aggregate));
  factor->SetUnaryMinus(true);

  // The counter has to exist before the first Update and lasts until DeleteCounter; ResetCounters
  // empties it between groups.
  node->CreateCounter(node->SimpleExpression(), nullptr);
  for (int32_t row : {2, 3}) {
    value->Value = Variant(row);
    node->Update(nullptr);
  }
  // 2 + 3 gives 5, and the factor's sign is applied to the finished sum.
  EXPECT_EQ(factor->GetValue(nullptr).AsDouble(), -5);
  EXPECT_FALSE(factor->HasStaticValue(nullptr));
  node->ResetCounters();
  value->Value = Variant(int32_t{7});
  node->Update(nullptr);
  // The new group starts from nothing: -7, where a sum carried over would give -12.
  EXPECT_EQ(factor->GetValue(nullptr).AsDouble(), -7);
  node->DeleteCounter();
  // Here even the strict test answers true, which a literal factor passes only in its non-strict
  // form.
  EXPECT_TRUE(factor->IsAggregate(true));
  EXPECT_FALSE(factor->IsDeterministic(nullptr, true));
  EXPECT_EQ(factor->GetTitle(false), "SUM(x)");
  EXPECT_EQ(factor->ToString(), " - " + node->ToString());
}

TEST(SqlFactors, ReferenceUnderAnAggregateBindsAsAggregated) {
  TzbColumnsStatement statement;
  TzbSqlAggregate aggregate(&statement);
  auto expression = std::make_unique<TzbSqlSimpleExpression>(&aggregate);
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  auto column = std::make_unique<TzbSqlFacColumn>(term);
  auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
  TzbSqlFieldRef* inner = ref.get();
  column->SetChild(std::move(ref));
  term->AddFactor(std::move(column));
  aggregate.SetSimpleExpression(std::move(expression));
  TzbSqlFieldRef outer(&statement);
  // The answer comes from the chain of parents: reference, column factor, term, expression,
  // aggregate. The outer reference hangs directly on the statement and meets no aggregate on its
  // way up.
  EXPECT_TRUE(inner->IsOwnedByAggregate());
  EXPECT_FALSE(outer.IsOwnedByAggregate());
}

TEST(SqlFactors, TitlesOfTheKinds) {
  TzbColumnsStatement statement;
  TzbSqlSimpleExpression expression(&statement);
  TzbSqlTerm* term = zbTestAddTerm(expression);
  term->AddFactor(IntFactor(term, 1));
  EXPECT_EQ(expression.GetTitle(false), "LIT");
  // With a single factor the expression takes that factor's title; a second term makes it a
  // compound and the title becomes EXPR.
  zbTestAddTerm(expression)->AddFactor(IntFactor(&expression, 2));
  EXPECT_EQ(expression.GetTitle(false), "EXPR");
}

TEST(SqlFactors, StreamRoundTripAndDamagedRecords) {
  TzbColumnsStatement statement;
  auto factor = std::make_unique<TzbSqlFacColumn>(&statement);
  auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
  ref->SetFieldNameStr("c");
  factor->SetChild(std::move(ref));
  factor->SetUnaryMinus(true);
  // The operator does not appear in the factor's text, as the expected " -  c" below shows.
  factor->SetMulOp(moDiv);
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(*factor);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  auto copy = reader.ReadChild<TzbSqlFacColumn>(&statement);
  EXPECT_TRUE(copy->Equals(factor.get()));
  EXPECT_EQ(copy->ToString(), " -  c");
  // The child read back must point to the new factor, not to the one that was written.
  EXPECT_EQ(copy->FieldRef()->Parent(), copy.get());

  // A factor without a child is refused when read, and nothing after it is
  // taken as its child.
  TzbMemoryStream pair;
  TzbSqlPSMWriter pairWriter(pair);
  // Three records follow one another: a factor without a child, an explicit none and a complete
  // factor. Were the none taken as the first factor's child, the two reads after the error would
  // start at the wrong record.
  pairWriter.WriteNode(TzbSqlFacColumn(&statement));
  pairWriter.WriteNoNode();
  pairWriter.WriteNode(*factor);
  pair.SetPosition(0);
  TzbSqlPSMReader pairReader(pair);
  try {
    pairReader.ReadNode(&statement);
    ADD_FAILURE() << "accepted";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15498u);
    EXPECT_NE(std::string(e.what()).find("a missing child node"), std::string::npos) << e.what();
  }
  // An absent node reads as none, and the next record from its first byte.
  EXPECT_EQ(pairReader.ReadNode(&statement), nullptr);
  EXPECT_TRUE(pairReader.ReadChild<TzbSqlFacColumn>(&statement)->Equals(factor.get()));

  // A literal where the record holds a field reference, and a bad operator.
  auto lit = IntFactor(&statement, 1);
  TzbMemoryStream bad;
  TzbSqlPSMWriter badWriter(bad);
  badWriter.WriteNode(*lit);
  const size_t nameLength = std::string("TzbSqlFacLit").size();
  auto* bytes = static_cast<uint8_t*>(bad.Memory());
  // The class name lies before the operator in the record, so its length enters the offset: 12
  // characters give index 18. A change to the layout in front of the operator moves this place.
  bytes[6 + nameLength] = 7;  // the operator
  bad.SetPosition(0);
  TzbSqlPSMReader badReader(bad);
  try {
    badReader.ReadNode(&statement);
    ADD_FAILURE() << "accepted";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15498u);
  }
  // Clone copies the child; the copy is independent.
  auto clone = lit->Clone(&statement);
  // Only the bytes in the stream were altered, so lit itself is unchanged here.
  EXPECT_TRUE(clone->Equals(lit.get()));
  static_cast<TzbSqlFacLit&>(*clone).SetUnaryMinus(true);
  EXPECT_FALSE(clone->Equals(lit.get()));
}

}  // namespace
