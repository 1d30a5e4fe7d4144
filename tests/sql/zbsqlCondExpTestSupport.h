/*
 * Supplies expression tree leaves whose answers a test sets through public fields, and helpers
 * that hang them into real terms and conditions. A test builds a tree with the zbTestAdd helpers,
 * keeps the raw pointers they return, and changes values or flags through those pointers while the
 * tree owns the nodes. The value factor and the predicate count their GetValue calls, which shows
 * whether the tree above evaluated a leaf again or used a stored result. Two further nodes wrap a
 * whole value expression or condition, so the same leaves can also sit one level deeper.
 */
#pragma once
// Stand-ins of the expression layer's tests: a field proxy over a record
// buffer of its own, and locale descriptors made in one line.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"

// A column whose current record is a buffer the test writes.
class TzbFakeFieldProxy : public TzbSqlFieldProxy {
  ZB_CLASS(TzbFakeFieldProxy, TzbSqlFieldProxy)

 public:
  // aLength is the record size in bytes. A new column holds zeros and does not count as Null until
  // the test sets the flag.
  TzbFakeFieldProxy(TzbFieldType aType, int32_t aLength, uint32_t aLocale = 0)
      : TzbSqlFieldProxy(aType), Buffer(static_cast<size_t>(aLength)), Locale(aLocale) {}

  bool IsNull() override { return Null; }
  // The bytes are handed out even while Null is set, so a reader has to ask IsNull first. Set
  // writes in place without resizing, so a pointer fetched earlier sees the next record.
  const uint8_t* GetFieldBuffer() override { return Buffer.data(); }
  int32_t GetFieldLength() override { return static_cast<int32_t>(Buffer.size()); }
  uint32_t GetLocale() override { return Locale; }
  TzbLocaleDescriptor* GetLocaleDesc() override { return nullptr; }

  // Fills the buffer with zeros, then copies aBytes to its start.
  void Set(const void* aBytes, size_t aCount) {
    // Clears what a longer earlier value left behind: after 8 bytes, a 4-byte value leaves bytes 4
    // to 7 zero instead of the old tail.
    std::fill(Buffer.begin(), Buffer.end(), 0);
    // A value longer than the column is cut: 10 bytes into a 4-byte buffer copy 4.
    std::memcpy(Buffer.data(), aBytes, std::min(aCount, Buffer.size()));
    // Writing a value ends the Null state, so a test that wants Null sets the flag after Set.
    Null = false;
  }
  // Copies the raw bytes of aValue, so T must be trivially copyable and as wide as the column
  // type: int32_t{1} writes 4 bytes, 1.0 writes 8.
  template <class T>
  void SetValue(const T& aValue) {
    Set(&aValue, sizeof(T));
  }
  // The factor 2 turns UTF-16 units into bytes. No terminator is copied, but the zero fill leaves
  // one if there is room: u"ab" in a 6-byte buffer is 4 bytes of text and 2 of zero.
  void SetWide(const std::u16string& aText) { Set(aText.data(), aText.size() * 2); }

  std::vector<uint8_t> Buffer;
  uint32_t Locale;
  bool Null = false;
};

// A free-standing locale descriptor for aLocale with the comparison flags
// aFlags; aLiteral marks the locale string literals carry.
inline std::unique_ptr<TzbLocaleDescriptor> zbTestLocale(uint32_t aLocale, uint32_t aFlags = 0,
                                                         bool aLiteral = false) {
  // The caller owns the descriptor. The test factor keeps a raw pointer to it, so the returned
  // unique_ptr has to live as long as locale questions are asked.
  auto locale = std::make_unique<TzbLocaleDescriptor>(nullptr);
  locale->SetLocale(aLocale);
  locale->SetFlags(aFlags);
  locale->SetIsDefaultStringLiteralLocale(aLiteral);
  return locale;
}

// A factor of a fixed value and type, standing in for the column, parameter
// and function factors: it counts its evaluations, may call itself
// constant, and as an interval adds whole days to a date.
class TzbTestValueFac : public TzbSqlFac {
  ZB_CLASS(TzbTestValueFac, TzbSqlFac)

 public:
  // aType is independent of aValue, so a Null can be typed zbtInt32 and type rules can be tested
  // without numbers. aText serves as title, as printed text and as identity in Equals.
  explicit TzbTestValueFac(TzbSqlNode* aParent, Variant aValue = Variant(), TzbFieldType aType = zbtInt64,
                           std::string aText = "v")
      : TzbSqlFac(aParent), Value(std::move(aValue)), Type(aType), Text(std::move(aText)) {}

  Variant GetValue(TzbSqlContext*) override {
    ++Evaluations;
    return Value;
  }
  // Publishes the declared Type without looking at Value; TypeKnown marks FType as filled in.
  void ComputeType(TzbSqlContext*) override {
    FType = Type;
    TypeKnown = true;
  }
  // Reads the Static flag at the moment of the check. A test that flips the flag later has to call
  // ResetStaticCheck before the change can show.
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = Static;
  }
  // Adds Value as a number of days, the fraction included: 1.0 moves 100.25 to 101.25. Value is
  // read directly, so Evaluations does not move.
  TDateTime AddIntervalTo(TzbSqlContext*, TDateTime aTarget) override {
    return aTarget + Value.AsDouble();
  }
  TDateTime SubtractIntervalFrom(TzbSqlContext*, TDateTime aTarget) override {
    return aTarget - Value.AsDouble();
  }
  int32_t GetSize(TzbSqlContext*) override { return Size; }
  int32_t GetDecimals(TzbSqlContext*) override { return Decimals; }
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return Locale; }
  std::string GetTitle(bool) override { return Text; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  // Gives the flag's answer whichever table is asked about.
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return DependsOnTable; }

  // Static travels with the value, type and text. Size, Decimals, Locale, DependsOnTable and
  // Evaluations stay as the target has them, so a clone starts with their defaults.
  void Assign(const TzbSqlNode& aSource) override {
    TzbSqlFac::Assign(aSource);
    const auto& source = SourceAs<TzbTestValueFac>(aSource);
    Value = source.Value;
    Type = source.Type;
    Text = source.Text;
    Static = source.Static;
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbTestValueFac>(aParent, Value, Type, Text);
    node->Assign(*this);
    return node;
  }
  // Value and Type do not count: two factors "v" holding 1 and 2 are equal if their operators
  // match. Give factors different texts where a test needs them to differ.
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbTestValueFac*>(aNode);
    return other && other->Text == Text && other->FMulOp == FMulOp;
  }
  // Streams its text and an integer value.
  void LoadFromStream(TzbSqlPSMReader& aReader) override {
    // Reads in the order SaveToStream writes: operator, text, 64-bit integer. The type is not in
    // the stream, so a loaded factor is zbtInt64 whatever it was before.
    FMulOp = static_cast<TzbSqlMulOp>(aReader.ReadInt());
    Text = aReader.ReadLString();
    Value = Variant(aReader.ReadInt64());
    Type = zbtInt64;
  }
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override {
    aWriter.WriteInt(FMulOp);
    aWriter.WriteLString(Text);
    aWriter.WriteInt64(Value.AsInt64());
  }
  std::string ToString() const override { return " " + Text; }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }

  Variant Value;
  TzbFieldType Type;
  std::string Text;
  bool Static = false;
  int32_t Size = 4;
  int32_t Decimals = 0;
  // Not owned; null means the factor has no locale.
  TzbLocaleDescriptor* Locale = nullptr;
  bool DependsOnTable = false;
  int32_t Evaluations = 0;
};

// A parenthesised value expression as a factor, so that a test can nest one.
class TzbTestExprFac : public TzbSqlFac {
  ZB_CLASS(TzbTestExprFac, TzbSqlFac)

 public:
  // The nested expression starts without terms, and its parent is this factor. The test fills it
  // through the public Expression member.
  explicit TzbTestExprFac(TzbSqlNode* aParent)
      : TzbSqlFac(aParent), Expression(std::make_unique<TzbSqlSimpleExpression>(this)) {}

  Variant GetValue(TzbSqlContext* aContext) override { return Expression->GetValue(aContext); }
  void ComputeType(TzbSqlContext* aContext) override {
    FType = Expression->GetType(aContext);
    TypeKnown = true;
  }
  // The parentheses are constant exactly when the expression inside them is.
  void CheckIfStatic(TzbSqlContext* aContext) override {
    FCheckedIfStatic = true;
    FHasStaticValue = Expression->HasStaticValue(aContext);
  }
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override {
    return Expression->GetLocaleDesc(aContext);
  }
  std::string GetTitle(bool) override { return "EXPR"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  void Assign(const TzbSqlNode& aSource) override {
    TzbSqlFac::Assign(aSource);
    // Assigns into the expression this factor already owns instead of replacing it, so pointers to
    // Expression stay good.
    Expression->Assign(*SourceAs<TzbTestExprFac>(aSource).Expression);
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbTestExprFac>(aParent);
    node->Assign(*this);
    return node;
  }
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbTestExprFac*>(aNode);
    return other && Expression->Equals(other->Expression.get());
  }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " (" + Expression->ToString() + ")"; }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aNested) override {
    // The factor reports itself before its expression, so a visitor meets parents ahead of their
    // children.
    aCallback(this, aUserData);
    Expression->Traverse(aCallback, aUserData, aNested);
  }

  std::unique_ptr<TzbSqlSimpleExpression> Expression;
};

// Builds aExpression's next term: aOp joins it to the terms before.
inline TzbSqlTerm* zbTestAddTerm(TzbSqlSimpleExpression& aExpression, TzbSqlAddOp aOp = aoPlus) {
  auto term = std::make_unique<TzbSqlTerm>(&aExpression);
  term->SetAddOp(aOp);
  return aExpression.AddTerm(std::move(term));
}

// Appends a value factor to aTerm, joined by aOp.
inline TzbTestValueFac* zbTestAddValue(TzbSqlTerm& aTerm, Variant aValue, TzbFieldType aType,
                                       TzbSqlMulOp aOp = moMul, std::string aText = "v") {
  auto factor = std::make_unique<TzbTestValueFac>(&aTerm, std::move(aValue), aType, std::move(aText));
  factor->SetMulOp(aOp);
  // The cast relies on AddFactor returning the very factor it was given. The term owns it, and the
  // pointer lets the test read its counters later.
  return static_cast<TzbTestValueFac*>(aTerm.AddFactor(std::move(factor)));
}

// A predicate of a fixed value (Null for an unknown truth), or of what
// OnValue answers; it counts its evaluations and may call itself constant.
class TzbTestCP : public TzbSqlCP {
  ZB_CLASS(TzbTestCP, TzbSqlCP)

 public:
  explicit TzbTestCP(TzbSqlNode* aParent, Variant aValue = Variant(true), std::string aText = "p")
      : TzbSqlCP(aParent), Value(std::move(aValue)), Text(std::move(aText)) {}

  Variant GetValue(TzbSqlContext*) override {
    ++Evaluations;
    // OnValue wins over Value once it is set, and it may throw or answer differently on each call.
    // The count goes up first, so a throwing call is counted too.
    return OnValue ? OnValue() : Value;
  }
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = Static;
  }
  bool IsBoolean(TzbSqlContext*) override { return Type == zbtBoolean; }
  TzbFieldType GetType(TzbSqlContext*) override { return Type; }
  int32_t GetSize(TzbSqlContext*) override { return Type == zbtBoolean ? 1 : 4; }
  int32_t GetDecimals(TzbSqlContext*) override { return Type == zbtBoolean ? 0 : 2; }
  TzbSqlCPContains* GetContainsPrimary() override { return Contains; }
  // "= RelationArg" when RelationArg is set.
  bool IsRelationTo(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*&, TzbSqlRelOp& aOperator,
                    TzbSqlNode*& aArgExpression, bool&, bool&, bool) override {
    // Both outputs are written even when the answer is false; aArgExpression is then null. The
    // remaining outputs keep what the caller put there.
    aOperator = roEQ;
    aArgExpression = RelationArg;
    return RelationArg != nullptr;
  }
  bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*, std::string&) override {
    // Throws on every call, which lets a test see how the caller deals with a predicate that
    // cannot decide.
    throw EzbInternalSQLException(std::string("cannot tell"));
  }
  void Clear() override {}
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return false; }
  std::string GetTitle(bool) override { return Text; }
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsValidFilterStatement() override { return true; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }
  // The predicate's text doubles as the one table it refers to: a predicate "t1" refers to table
  // "t1".
  bool RefersTo(const std::string& aTableName) override { return aTableName == Text; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool RefersToContextVars(TzbSqlContext*) override { return false; }
  bool Simplify() override { return false; }
  void Validate(TzbSqlContext*) override {}

  void Assign(const TzbSqlNode& aSource) override {
    // OnValue is not copied. In TzbTestCondCP it captures its own node, so a copied function would
    // evaluate the source's condition.
    const auto& source = SourceAs<TzbTestCP>(aSource);
    Value = source.Value;
    Text = source.Text;
    Type = source.Type;
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbTestCP>(aParent);
    node->Assign(*this);
    return node;
  }
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbTestCP*>(aNode);
    return other && other->Text == Text;
  }
  void LoadFromStream(TzbSqlPSMReader& aReader) override { Text = aReader.ReadLString(); }
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override { aWriter.WriteLString(Text); }
  std::string ToString() const override { return " " + Text; }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }

  Variant Value;
  std::string Text;
  std::function<Variant()> OnValue;
  TzbFieldType Type = zbtBoolean;
  TzbSqlCPContains* Contains = nullptr;
  TzbSqlNode* RelationArg = nullptr;
  bool Static = false;
  int32_t Evaluations = 0;
};

// A parenthesised condition as a predicate, so that a test can nest one.
class TzbTestCondCP : public TzbTestCP {
  ZB_CLASS(TzbTestCondCP, TzbTestCP)

 public:
  explicit TzbTestCondCP(TzbSqlNode* aParent)
      : TzbTestCP(aParent), Condition(std::make_unique<TzbSqlCondExp>(this)) {
    // Going through OnValue keeps the evaluation count of the base class working. The nested
    // condition gets a null context, so the predicates put inside must manage without one.
    OnValue = [this] { return Condition->GetValue(nullptr); };
  }
  std::string ToString() const override { return " (" + Condition->ToString() + ")"; }

  std::unique_ptr<TzbSqlCondExp> Condition;
};

// Appends a factor over a new test predicate to aTerm.
inline TzbTestCP* zbTestAddPredicate(TzbSqlCondTerm& aTerm, Variant aValue, bool aNot = false,
                                     std::string aText = "p") {
  auto factor = std::make_unique<TzbSqlCondFactor>(&aTerm);
  factor->SetUnaryNot(aNot);
  // The factor exists first because the predicate needs it as its parent.
  auto primary = std::make_unique<TzbTestCP>(factor.get(), std::move(aValue), std::move(aText));
  // Taken before the move empties primary; from then on the factor, and through it the term, owns
  // the predicate.
  TzbTestCP* result = primary.get();
  factor->SetCondPrimary(std::move(primary));
  aTerm.AddCondFactor(std::move(factor));
  return result;
}

// The new term is empty and needs a factor before the condition is evaluated. Terms of a condition
// are joined by OR, the factors within one term by AND.
inline TzbSqlCondTerm* zbTestAddCondTerm(TzbSqlCondExp& aCondition) {
  return aCondition.AddCondTerm(std::make_unique<TzbSqlCondTerm>(&aCondition));
}
