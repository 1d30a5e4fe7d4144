// The tree builder: value expressions, conditions and literals. Each routine
// replays its production through the parser's combinators, which read the
// recorded codes, and creates the nodes of what it passes. Three checks are
// made here: nested aggregates, comparison with the literal NULL and factors
// that build nothing.
#include "dictionary/zbsdLocaleDescriptor.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExp.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// The builder's own checks raise plain exceptions, not coded engine errors.
[[noreturn]] void BuilderError(const std::string& aText) { throw Exception(aText); }

// The digits of an unsigned integer token without leading zeros ("0" for
// zero).
std::string SignificantDigits(PTokenRecord aToken) {
  // Examples: "007" gives "7" and "000" gives "0", because no position other than '0' is found.
  // The callers compare digit strings by length, so the zeros must go first.
  std::string digits = zbTokenText(aToken);
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// The digits of 2^63, the magnitude of the smallest 64-bit integer.
constexpr std::string_view kInt64MinDigits = "9223372036854775808";

// Whether digits without leading zeros stay at or below aLimit's digits.
bool DigitsAtMost(const std::string& aDigits, std::string_view aLimit) {
  // Without leading zeros a shorter string is always the smaller number, and strings of equal
  // length sort as their numbers do. "999" passes against a 19-digit limit on length alone, while
  // "9223372036854775808" against "9223372036854775807" has equal length and fails on the last
  // digit. A zero-padded input would break the length test.
  return aDigits.size() < aLimit.size() || (aDigits.size() == aLimit.size() && aDigits <= aLimit);
}

// Whether the digits fit an int64 (at most 2^63 - 1).
bool DigitsFitInt64(const std::string& aDigits) {
  // The sign is not considered here. The one magnitude that fits only when negated, 2^63, is
  // handled by Factor and DefaultLiteral through kInt64MinDigits.
  return DigitsAtMost(aDigits, "9223372036854775807");
}

}  // namespace

// The token passed just before the current position, which nodes take as their location at the
// moment they are created. It is null at the very start of the token list, so a location set from
// it may be null.
PTokenRecord TzbSqlTreeBuilder::TokenBefore() const {
  return p.TokenPosition() > 0 ? p.TokenList()->TokenPtr(p.TokenPosition() - 1) : nullptr;
}

// Builds the condition tree of a text that aParser has already parsed. The parse recorded its
// choices as codes; this run walks the same tokens again under those codes and hands the finished
// tree to the caller.
std::unique_ptr<TzbSqlCondExp> TzbSqlTreeBuilder::CompileConditionText(TzbSQLParser& aParser,
                                                                       TzbSqlNode* aParent) {
  // A negative code count stands for no successful parse. The test comes before BeginReplay, so a
  // refusal leaves the parser's replay state untouched.
  if (aParser.ParsedCodeCount() < 0) throw EzbInternalSQLException("Compile needs a successful parse");
  aParser.BeginReplay();
  // Ends the replay on every way out, including an exception from a builder check. It is declared
  // before the builder and the condition, so both are destroyed before EndReplay runs on an
  // unwind.
  struct TEndReplay {
    TzbSQLParser& Parser;
    ~TEndReplay() { Parser.EndReplay(); }
  } endReplay{aParser};
  TzbSqlTreeBuilder builder(aParser);
  std::unique_ptr<TzbSqlCondExp> condition;
  // The combinators' callbacks return bool, so the tree leaves through the captured variable. The
  // production ends with tkEof, which makes the condition span the whole text.
  aParser.Seq(
      [&] {
        condition = builder.CondExp(aParent);
        return true;
      },
      tkEof);
  // The replay must use up exactly the codes and tokens the parse recorded. A remainder means that
  // some routine here does not follow its production step by step, and the tree can't be relied on
  // even though it was built.
  if (aParser.CodePosition() != aParser.ParsedCodeCount() ||
      aParser.TokenPosition() != aParser.ParsedTokenEnd())
    aParser.ReplayMismatch("codes or tokens left over after the condition");
  return condition;
}

// --- Value expressions ---------------------------------------------------------

std::unique_ptr<TzbSqlSimpleExpression> TzbSqlTreeBuilder::SimpleExpression(TzbSqlNode* aParent) {
  // Builds a flat list of terms in source order. Each term carries the operator that stands before
  // it: a - b * c becomes the terms a with aoPlus and b * c with aoMinus, whose two factors are
  // joined in Term.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  expression->SetLocation(TokenBefore());
  // op and opToken are shared by the two callbacks below: the separator callback sets them and the
  // next term reads them. The first term has no operator before it and so gets aoPlus and a null
  // token.
  TzbSqlAddOp op = aoPlus;
  PTokenRecord opToken = nullptr;
  p.List(
      [&] {
        expression->AddTerm(Term(expression.get(), op, opToken));
        return true;
      },
      [&] {
        p.Choice(
            [&] {
              op = aoPlus;
              return p.ExpectToken(tkPlus);
            },
            [&] {
              op = aoMinus;
              return p.ExpectToken(tkMinus);
            },
            [&] {
              op = aoConcat;
              return p.ExpectToken(tkConcat);
            });
        // Must be read right after the operator was passed, since replaying the next term moves
        // the current token on.
        opToken = p.CurTokenPtr();
        return true;
      });
  return expression;
}

std::unique_ptr<TzbSqlTerm> TzbSqlTreeBuilder::Term(TzbSqlNode* aParent, TzbSqlAddOp aAddOp,
                                                   PTokenRecord aAddOpTok) {
  auto term = std::make_unique<TzbSqlTerm>(aParent);
  term->SetAddOp(aAddOp);
  term->SetAddOpTok(aAddOpTok);
  // The same scheme as in SimpleExpression, one level down: for a / b the factor a gets moMul with
  // a null token, and b gets moDiv with the token of the slash.
  TzbSqlMulOp op = moMul;
  PTokenRecord opToken = nullptr;
  p.List(
      [&] {
        term->AddFactor(Factor(term.get(), op, opToken));
        return true;
      },
      [&] {
        p.Choice(
            [&] {
              op = moMul;
              return p.ExpectToken(tkStar);
            },
            [&] {
              op = moDiv;
              return p.ExpectToken(tkSlash);
            });
        opToken = p.CurTokenPtr();
        return true;
      });
  return term;
}

std::unique_ptr<TzbSqlFac> TzbSqlTreeBuilder::Factor(TzbSqlNode* aParent, TzbSqlMulOp aMulOp,
                                                    PTokenRecord aMulOpTok) {
  // The unary minus is passed here, before the primary, and stays a flag on the factor. A binary
  // minus never arrives here; SimpleExpression records it as the add operator of the following
  // term.
  TzbSQLParser::TReplayLevel level(p);
  bool minus = false;
  p.Opt([&] { return minus = p.ExpectToken(tkMinus); });
  std::unique_ptr<TzbSqlFac> factor = FactorPrimary(aParent);
  if (!factor) BuilderError("Invalid factor");
  // -9223372036854775808: the digits alone are beyond the range and became
  // a floating-point literal, but negated they are the smallest integer.
  if (minus && factor->InheritsFrom(TzbSqlFacLit::StaticClass())) {
    auto* literal = static_cast<TzbSqlFacLit*>(factor.get());
    auto* digits = dynamic_cast<TzbSqlFloatLiteral*>(literal->Literal());
    PTokenRecord token = digits ? digits->Token() : nullptr;
    // A true floating-point literal also has a token, so the token type tells it apart from an
    // integer that Literal turned into a floating-point node for its size. Comparing significant
    // digits lets a zero-padded form of the number match too.
    if (token && token->TokenType2 == tkUnsignedIntegerLiteral &&
        SignificantDigits(token) == kInt64MinDigits) {
      auto smallest = std::make_unique<TzbSqlIntegerLiteral>(literal);
      smallest->FValue = INT64_MIN;
      literal->SetChild(std::move(smallest));
      // The sign is now part of the value. Leaving the flag set would ask for the negation of
      // INT64_MIN, which does not fit an int64.
      minus = false;
    }
  }
  factor->SetUnaryMinus(minus);
  factor->SetMulOp(aMulOp);
  factor->SetMulOpTok(aMulOpTok);
  return factor;
}

std::unique_ptr<TzbSqlFac> TzbSqlTreeBuilder::FactorPrimary(TzbSqlNode* aParent) {
  TzbSQLParser::TReplayLevel level(p);
  // The recorded code is the index of the alternative the parse took, so the case numbers must
  // follow the order of the production's alternatives; the default branch takes the last index,
  // here 6. Throughout this code a TReplayLevel is opened before a direct ReplayChoice, and a new
  // one should keep that pairing.
  switch (p.ReplayChoice(7)) {
    case 0: {
      auto factor = std::make_unique<TzbSqlFacLit>(aParent);
      factor->SetChild(Literal(factor.get()));
      return factor;
    }
    case 1: {
      auto factor = std::make_unique<TzbSqlFacColumn>(aParent);
      auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
      // Fills the reference in place. Whether it is a column or a routine call shows only after
      // the name, so both forms share this node type.
      ColumnOrFunctionRef(*ref);
      factor->SetChild(std::move(ref));
      return factor;
    }
    case 2: {
      auto factor = std::make_unique<TzbSqlFacFunc>(aParent);
      factor->SetChild(SpecialFunction(factor.get()));
      return factor;
    }
    case 3: {
      auto factor = std::make_unique<TzbSqlFacAgg>(aParent);
      factor->SetChild(Aggregate(factor.get()));
      return factor;
    }
    case 4: {
      // The result is created inside the callbacks, which can return only bool, and is handed out
      // through this variable.
      std::unique_ptr<TzbSqlFac> result;
      p.Seq(tkLParen,
            [&] {
              // There is no separate alternative for a bracketed value. In (a + b) * 2 the
              // brackets become a TzbSqlFacCond whose condition comes down to one simple primary
              // without a relational operator, as CondPrimary builds it.
              return p.Choice(
                  [&] {
                    auto factor = std::make_unique<TzbSqlFacCond>(aParent);
                    factor->SetChild(CondExp(factor.get()));
                    result = std::move(factor);
                    return true;
                  },
                  [&] {
                    auto factor = std::make_unique<TzbSqlFacSub>(aParent);
                    factor->SetChild(QuerySpecification(factor.get()));
                    result = std::move(factor);
                    return true;
                  });
            },
            tkRParen);
      return result;
    }
    case 5:
      p.ExpectToken(tkQuestion);
      return std::make_unique<TzbSqlFacParm>(aParent);
    default:
      // A named parameter builds nothing; Factor refuses it.
      g.NamedParameter();
      return nullptr;
  }
}

std::unique_ptr<TzbSqlFacParm> TzbSqlTreeBuilder::Parameter(TzbSqlNode* aParent) {
  // Here both forms of parameter yield a node, unlike in FactorPrimary, where the named form
  // yields null and ends in an error.
  p.Choice(tkQuestion, [&] { return g.NamedParameter(); });
  return std::make_unique<TzbSqlFacParm>(aParent);
}

void TzbSqlTreeBuilder::ArgumentList(TzbSqlNode* aParent, const TzbSqlExpressionSink& aAdd) {
  // List0 accepts an empty list, so for f() the sink is not called at all. Each argument is built
  // under aParent and then handed over to the sink, which decides where it is stored.
  p.List0(
      [&] {
        aAdd(SimpleExpression(aParent));
        return true;
      },
      tkComma);
}

void TzbSqlTreeBuilder::ExpressionList(TzbSqlNode* aParent, const TzbSqlExpressionSink& aAdd) {
  // List needs at least one item, which suits its users COALESCE and IN. ArgumentList is the
  // variant that may be empty.
  p.List(
      [&] {
        aAdd(SimpleExpression(aParent));
        return true;
      },
      tkComma);
}

// --- Literals ------------------------------------------------------------------

std::unique_ptr<TzbSqlLiteral> TzbSqlTreeBuilder::Literal(TzbSqlNode* aParent) {
  TzbSQLParser::TReplayLevel level(p);
  // These indexes belong to this production alone. DefaultLiteral has its own order, for instance
  // 3 instead of 4 for DATE, so cases can't be copied from one switch to the other.
  switch (p.ReplayChoice(12)) {
    case 0: return StringLiteral(aParent);
    case 1: {
      p.ExpectToken(tkUnsignedIntegerLiteral);
      // Digits beyond the 64-bit range keep their exact value as a
      // floating-point literal rather than wrap into another number.
      if (!DigitsFitInt64(SignificantDigits(p.CurTokenPtr()))) {
        // The literal keeps the integer token. Factor relies on that token's type and digits to
        // recognise 2^63 after a minus and turn it back into an integer.
        auto literal = std::make_unique<TzbSqlFloatLiteral>(aParent);
        literal->SetToken(p.CurTokenPtr());
        return literal;
      }
      auto literal = std::make_unique<TzbSqlIntegerLiteral>(aParent);
      // The range check above guarantees a value from 0 to 2^63 - 1. A sign is never part of this
      // literal; Factor holds it.
      literal->FValue = p.CurTokenAsInt64();
      return literal;
    }
    case 2: {
      auto literal = std::make_unique<TzbSqlFloatLiteral>(aParent);
      literal->SetToken(PassToken(tkFloatLiteral));
      return literal;
    }
    case 3: return BooleanLiteral(aParent);
    case 4: return DateTimeLiteral<TzbSqlDateLiteral>(aParent, tkDATE);
    case 5: return DateTimeLiteral<TzbSqlTimeLiteral>(aParent, tkTIME);
    case 6: return DateTimeLiteral<TzbSqlTimestampLiteral>(aParent, tkTIMESTAMP);
    case 7: return IntervalLiteral(aParent);
    case 8: return BinaryLiteral(aParent);
    case 9: return GuidLiteral(aParent);
    case 10: return UnicodeLiteral(aParent);
    default:
      p.ExpectToken(tkNULL);
      return std::make_unique<TzbSqlNullLiteral>(aParent);
  }
}

std::unique_ptr<TzbSqlLiteral> TzbSqlTreeBuilder::DefaultLiteral(TzbSqlNode* aParent) {
  TzbSQLParser::TReplayLevel level(p);
  // Similar to Literal, but with its own alternative order, a signed integer form and no U&
  // string.
  switch (p.ReplayChoice(11)) {
    case 0: {
      auto literal = std::make_unique<TzbSqlFloatLiteral>(aParent);
      literal->SetToken(PassToken(tkFloatLiteral));
      return literal;
    }
    case 1: {
      // No factor surrounds a default value, so the sign has to be folded into the literal itself:
      // -5 is stored as the value -5, not as 5 with a flag.
      bool negative = false;
      p.Opt([&] { return negative = p.ExpectToken(tkMinus); });
      p.ExpectToken(tkUnsignedIntegerLiteral);
      const std::string digits = SignificantDigits(p.CurTokenPtr());
      // This test must precede the range check, because 2^63 does not fit as a positive number and
      // would otherwise become a floating-point literal. Thus -9223372036854775808 is an integer,
      // while the same digits without the minus are not.
      if (negative && digits == kInt64MinDigits) {
        auto literal = std::make_unique<TzbSqlIntegerLiteral>(aParent);
        literal->FValue = INT64_MIN;
        return literal;
      }
      // Beyond the 64-bit range: the exact digits as a floating-point
      // literal, never a wrapped number.
      if (!DigitsFitInt64(digits)) {
        auto literal = std::make_unique<TzbSqlFloatLiteral>(aParent);
        // The text is set directly because the token holds the digits without their sign. For
        // example, -9223372036854775809 is stored as that exact text, less any leading zeros.
        literal->SetValueStr((negative ? "-" : "") + digits);
        return literal;
      }
      auto literal = std::make_unique<TzbSqlIntegerLiteral>(aParent);
      const int64_t value = p.CurTokenAsInt64();
      // The value is at most 2^63 - 1 at this point, so negating it can't overflow.
      literal->FValue = negative ? -value : value;
      return literal;
    }
    case 2: return StringLiteral(aParent);
    case 3: return DateTimeLiteral<TzbSqlDateLiteral>(aParent, tkDATE);
    case 4: return DateTimeLiteral<TzbSqlTimeLiteral>(aParent, tkTIME);
    case 5: return DateTimeLiteral<TzbSqlTimestampLiteral>(aParent, tkTIMESTAMP);
    case 6: return IntervalLiteral(aParent);
    case 7: return BooleanLiteral(aParent);
    case 8: return BinaryLiteral(aParent);
    case 9: return GuidLiteral(aParent);
    default:
      p.ExpectToken(tkNULL);
      return std::make_unique<TzbSqlNullLiteral>(aParent);
  }
}

std::unique_ptr<TzbSQLStringLiteral> TzbSqlTreeBuilder::StringLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSQLStringLiteral>(aParent);
  // One literal may consist of several adjacent strings, such as N'a' 'b'. Each piece is added in
  // order, and a single N before any of them marks the whole literal as Unicode.
  p.Rep1([&] {
    p.Opt([&] {
      // Setting the flag before the token is passed is sound because a replay enters an optional
      // part only if the parse recorded it. Many callbacks below rely on the same rule.
      literal->SetIsUnicode(true);
      return p.ExpectToken(tkN);
    });
    literal->AddValue(PassToken(tkCharacterStringLiteral));
    return true;
  });
  return literal;
}

std::unique_ptr<TzbSqlUnicodeLiteral> TzbSqlTreeBuilder::UnicodeLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlUnicodeLiteral>(aParent);
  p.ExpectToken(tkU);
  p.ExpectToken(tkAmpersand);
  p.Rep1([&] {
    literal->AddValue(PassToken(tkCharacterStringLiteral));
    return true;
  });
  // The escape character comes after all pieces, so it becomes known only once they have been
  // added. Without UESCAPE, SetEscape is not called.
  p.Opt([&] {
    p.ExpectToken(tkUESCAPE);
    literal->SetEscape(PassToken(tkCharacterStringLiteral));
    return true;
  });
  return literal;
}

std::unique_ptr<TzbSqlBooleanLiteral> TzbSqlTreeBuilder::BooleanLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlBooleanLiteral>(aParent);
  p.Choice(
      [&] {
        literal->FValue = Variant(true);
        return p.ExpectToken(tkTRUE);
      },
      [&] {
        literal->FValue = Variant(false);
        return p.ExpectToken(tkFALSE);
      },
      [&] {
        // UNKNOWN is the third truth value and is held as a null Variant, so FValue must be tested
        // for null before it is read as a boolean.
        literal->FValue = Variant::Null();
        return p.ExpectToken(tkUNKNOWN);
      });
  return literal;
}

template <class L>
std::unique_ptr<L> TzbSqlTreeBuilder::DateTimeLiteral(TzbSqlNode* aParent, int32_t aKeyword) {
  // Shared by the date, time and timestamp literals, which differ only in node class and keyword.
  // The caller must pass a matching pair. The string token is stored as it stands; its text is not
  // converted here.
  auto literal = std::make_unique<L>(aParent);
  p.ExpectToken(aKeyword);
  literal->SetToken(PassToken(tkCharacterStringLiteral));
  return literal;
}

std::unique_ptr<TzbSqlIntervalLiteral> TzbSqlTreeBuilder::IntervalLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlIntervalLiteral>(aParent);
  // Start from a state without parameter and fields, so that the parts which are optional or come
  // later have a defined value until they are passed.
  literal->SetFactor(nullptr);
  literal->FStartDef = iUnspec;
  p.ExpectToken(tkINTERVAL);
  p.Opt([&] {
    // A plus sign is passed and leaves no trace; only a minus sets FNegated.
    return p.Choice(tkPlus, [&] { return literal->FNegated = p.ExpectToken(tkMinus); });
  });
  p.Choice(
      [&] {
        // The parameter belongs beside the literal, under the literal's parent.
        literal->SetFactor(Parameter(aParent));
        return true;
      },
      [&] {
        literal->SetToken(PassToken(tkCharacterStringLiteral));
        return true;
      });
  // The first field is required and the second optional: INTERVAL '5' DAY leaves FEndDef at
  // iUnspec, while YEAR TO MONTH sets both ends.
  literal->FStartDef = DateTimeField();
  literal->FEndDef = iUnspec;
  p.Opt([&] {
    p.ExpectToken(tkTO);
    literal->FEndDef = DateTimeField();
    return true;
  });
  return literal;
}

TzbSqlIntervalDef TzbSqlTreeBuilder::DateTimeField() {
  TzbSQLParser::TReplayLevel level(p);
  // The order of this table is bound twice: to the production's alternatives, whose index selects
  // the keyword, and to TzbSqlIntervalDef, whose values must run on from iYear in the same order.
  // DAY has code 2 and returns iYear + 2.
  static constexpr int32_t kFields[] = {tkYEAR, tkMONTH, tkDAY, tkHOUR, tkMINUTE, tkSECOND};
  const int32_t code = p.ReplayChoice(6);
  p.ExpectToken(kFields[code]);
  return static_cast<TzbSqlIntervalDef>(iYear + code);
}

std::unique_ptr<TzbSqlBlobLiteral> TzbSqlTreeBuilder::BinaryLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlBlobLiteral>(aParent);
  // Two notations lead to the same node: X followed by one or more strings, whose pieces are added
  // one by one, and a single bracketed token that holds the entire value.
  p.Choice(
      [&] {
        p.ExpectToken(tkX);
        p.Rep1([&] {
          literal->AddValueNewFormat(PassToken(tkCharacterStringLiteral));
          return true;
        });
        return true;
      },
      [&] {
        literal->SetValueOldFormat(PassToken(tkBracketedBinaryStringLiteral));
        return true;
      });
  return literal;
}

std::unique_ptr<TzbSqlGuidLiteral> TzbSqlTreeBuilder::GuidLiteral(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlGuidLiteral>(aParent);
  p.ExpectToken(tkGUID);
  literal->SetToken(PassToken(tkCharacterStringLiteral));
  return literal;
}

// --- Column and routine references -------------------------------------------------

void TzbSqlTreeBuilder::ColumnOrFunctionRef(TzbSqlFieldRef& aRef) {
  // The role of the first name depends on how many follow. a sets the field a; t.a sets table t
  // and field a; d.t.a sets database d, table t and field a; t.* sets only the table.
  g.SqlName();
  PTokenRecord first = p.CurTokenPtr();
  PTokenRecord last = first;
  p.Opt([&] {
    p.ExpectToken(tkDot);
    aRef.TableName.SetToken(first);
    // Cleared so that the star alternative, which assigns no name, leaves the field name unset.
    // The name alternative fills it again.
    last = nullptr;
    return p.Choice(
        [&] {
          g.SqlName();
          last = p.CurTokenPtr();
          p.Opt([&] {
            p.ExpectToken(tkDot);
            // A third name shows that the first one was the database, so the table name set above
            // is overwritten with the second name. This must happen before last moves on to the
            // third.
            aRef.DatabaseName.SetToken(first);
            aRef.TableName.SetToken(last);
            g.SqlName();
            last = p.CurTokenPtr();
            return true;
          });
          return true;
        },
        tkStar);
  });
  if (last) aRef.SetFieldName(last);
  p.Opt([&] {
    p.ExpectToken(tkLParen);
    // A call even without arguments: f() is no column.
    aRef.AddArg(nullptr);
    // The arguments follow the null entry, so f(1) calls AddArg twice, first with null and then
    // with the expression.
    ArgumentList(&aRef, [&](std::unique_ptr<TzbSqlSimpleExpression> aArg) {
      aRef.AddArg(std::move(aArg));
    });
    return p.ExpectToken(tkRParen);
  });
}

// --- Aggregates ------------------------------------------------------------------

std::unique_ptr<TzbSqlAggregate> TzbSqlTreeBuilder::Aggregate(TzbSqlNode* aParent) {
  auto aggregate = std::make_unique<TzbSqlAggregate>(aParent);
  // Passes an optional ALL or DISTINCT. ALL is the same as giving no word: in both cases
  // SetDistinct is not called.
  auto quantifier = [&] {
    p.Opt([&] {
      return p.Choice(tkALL, [&] {
        aggregate->SetDistinct(true);
        return p.ExpectToken(tkDISTINCT);
      });
    });
  };
  p.Choice(
      [&] {
        aggregate->SetAgFunction(agCount);
        p.ExpectToken(tkCOUNT);
        p.ExpectToken(tkLParen);
        // COUNT(*) leaves the simple expression unset, and that is how it differs from COUNT with
        // an argument.
        p.Choice(tkStar, [&] {
          quantifier();
          // COUNT's argument is not checked for nested aggregates.
          aggregate->SetSimpleExpression(SimpleExpression(aggregate.get()));
          return true;
        });
        return p.ExpectToken(tkRParen);
      },
      [&] {
        // The two tables run in parallel and in the order of the production's alternatives. A new
        // function needs an entry in both at the same index, and the count given to ReplayChoice
        // has to grow with them.
        static constexpr int32_t kKeywords[] = {tkMIN, tkMAX, tkSUM, tkAVG, tkMED, tkSTD, tkLIST};
        static constexpr TzbSQLAggFunction kFunctions[] = {agMin, agMax, agSum, agAvg,
                                                           agMed, agSTD, agList};
        {
          // The block closes this level again before the bracket and the argument are replayed.
          TzbSQLParser::TReplayLevel level(p);
          const int32_t code = p.ReplayChoice(7);
          p.ExpectToken(kKeywords[code]);
          aggregate->SetAgFunction(kFunctions[code]);
        }
        p.ExpectToken(tkLParen);
        quantifier();
        // The argument is held locally until it has passed the check. SUM(MAX(a)) fails here, and
        // the exception frees both the argument and the unfinished aggregate.
        std::unique_ptr<TzbSqlSimpleExpression> argument = SimpleExpression(aggregate.get());
        if (argument->IsAggregateExpression(true)) BuilderError("Aggregate functions may not be nested");
        aggregate->SetSimpleExpression(std::move(argument));
        return p.ExpectToken(tkRParen);
      });
  return aggregate;
}

// --- Special functions -------------------------------------------------------------

std::unique_ptr<TzbSqlSimpleExpression> TzbSqlTreeBuilder::NullOrValue(TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlSimpleExpression> value;
  // A bare NULL is returned as a null pointer, not as an expression with a null literal. The
  // users, CAST and the THEN and ELSE parts of CASE, hand that null on to their setters.
  p.Choice(tkNULL, [&] {
    value = SimpleExpression(aParent);
    return true;
  });
  return value;
}

TzbSqlCharLenResultUnit TzbSqlTreeBuilder::LengthUnits() {
  // Characters are the default, so USING CHARACTERS and no USING at all give the same result. Only
  // USING OCTETS switches to bytes.
  TzbSqlCharLenResultUnit unit = clruCharCount;
  p.Opt([&] {
    p.ExpectToken(tkUSING);
    return p.Choice(tkCHARACTERS, [&] {
      unit = clruBytes;
      return p.ExpectToken(tkOCTETS);
    });
  });
  return unit;
}

std::unique_ptr<TzbSqlsfCase> TzbSqlTreeBuilder::CaseExpression(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlsfCase>(aParent);
  // A plain pointer for use as parent inside the callbacks; node keeps the ownership until the
  // return.
  TzbSqlsfCase* caseNode = node.get();
  p.ExpectToken(tkCASE);
  // The first alternative compares an operand with values, as in CASE x WHEN 1 THEN ...; the
  // second tests a condition in each WHEN. Only one of the two clause lists is set, and it tells
  // the forms apart. The clauses and their expressions all have the CASE node as parent, not the
  // clause.
  p.Choice(
      [&] {
        caseNode->SetCaseOperand(SimpleExpression(caseNode));
        auto list = std::make_unique<TzbSqlSimpleWhenClauseList>(caseNode);
        p.Rep1([&] {
          auto clause = std::make_unique<TzbSqlSimpleWhenClause>(caseNode);
          p.ExpectToken(tkWHEN);
          clause->SetWhenExp(SimpleExpression(caseNode));
          p.ExpectToken(tkTHEN);
          clause->SetThenExp(NullOrValue(caseNode));
          list->Add(std::move(clause));
          return true;
        });
        caseNode->SetSimpleWhenClauseList(std::move(list));
        return true;
      },
      [&] {
        auto list = std::make_unique<TzbSqlWhenClauseList>(caseNode);
        p.Rep1([&] {
          auto clause = std::make_unique<TzbSqlWhenClause>(caseNode);
          p.ExpectToken(tkWHEN);
          clause->SetWhenExp(CondExp(caseNode));
          p.ExpectToken(tkTHEN);
          clause->SetThenExp(NullOrValue(caseNode));
          list->Add(std::move(clause));
          return true;
        });
        caseNode->SetWhenClauseList(std::move(list));
        return true;
      });
  p.Opt([&] {
    p.ExpectToken(tkELSE);
    // ELSE NULL calls the setter with a null pointer, while a missing ELSE does not call it.
    caseNode->SetElseExp(NullOrValue(caseNode));
    return true;
  });
  p.ExpectToken(tkEND);
  return node;
}

std::unique_ptr<TzbSqlsfCast> TzbSqlTreeBuilder::CastExpression(TzbSqlNode* aParent) {
  auto cast = std::make_unique<TzbSqlsfCast>(aParent);
  p.ExpectToken(tkCAST);
  // The opening bracket, not the CAST keyword, serves as the location of the node.
  cast->SetLocation(PassToken(tkLParen));
  cast->SetExp(NullOrValue(cast.get()));
  p.ExpectToken(tkAS);
  // The auto-increment start and step have no meaning for a cast.
  TDataTypeSpec type = DataType(cast.get());
  cast->SetDataType(type.FieldType);
  cast->SetSize(type.Size);
  cast->SetDecimalPlaces(type.Decimals);
  // Character set, collation and compare flags are passed on only if the type names them; size,
  // decimals, code page and locale are copied in every case.
  if (type.CharacterSet) cast->SetCharacterSet(type.CharacterSet);
  cast->SetCodePage(type.CodePage);
  if (type.Collation) cast->SetCollationName(type.Collation);
  cast->SetLocale(static_cast<int32_t>(type.Locale));
  if (type.CompareFlags) cast->SetCompareFlags(std::move(type.CompareFlags));
  p.ExpectToken(tkRParen);
  return cast;
}

std::unique_ptr<TzbSqlSimpleFunc> TzbSqlTreeBuilder::SpecialFunction(TzbSqlNode* aParent) {
  TzbSQLParser::TReplayLevel level(p);
  // As in the other switches, the case number is the index of the production's alternative, and
  // the default branch takes the last one, TRIM.
  switch (p.ReplayChoice(11)) {
    case 0: return CaseExpression(aParent);
    case 1: return CastExpression(aParent);
    case 2: {
      auto node = std::make_unique<TzbSqlsfCharLen>(aParent);
      // Both spellings are accepted and build the same node, which does not record the one used.
      p.Choice(tkCHARACTER_LENGTH, tkCHAR_LENGTH);
      p.ExpectToken(tkLParen);
      node->SetArg(SimpleExpression(node.get()));
      node->SetResultUnit(LengthUnits());
      p.ExpectToken(tkRParen);
      return node;
    }
    case 3: {
      auto node = std::make_unique<TzbSqlsfOctetLen>(aParent);
      p.ExpectToken(tkOCTET_LENGTH);
      p.ExpectToken(tkLParen);
      node->SetArg(SimpleExpression(node.get()));
      p.ExpectToken(tkRParen);
      return node;
    }
    case 4: {
      auto node = std::make_unique<TzbSqlsfCoalesce>(aParent);
      p.ExpectToken(tkCOALESCE);
      p.ExpectToken(tkLParen);
      ExpressionList(node.get(), [&](std::unique_ptr<TzbSqlSimpleExpression> aArg) {
        node->AddArg(std::move(aArg));
      });
      p.ExpectToken(tkRParen);
      return node;
    }
    case 5: {
      auto node = std::make_unique<TzbSqlsfExtract>(aParent);
      p.ExpectToken(tkEXTRACT);
      p.ExpectToken(tkLParen);
      node->SetXDef(DateTimeField());
      p.ExpectToken(tkFROM);
      node->SetArg1(SimpleExpression(node.get()));
      p.ExpectToken(tkRParen);
      return node;
    }
    case 6: {
      auto node = std::make_unique<TzbSqlsfNullIf>(aParent);
      p.ExpectToken(tkNULLIF);
      p.ExpectToken(tkLParen);
      // The two arguments are built in separate statements because each call moves the replay
      // forward. Building them as arguments of one call would leave their order open in C++.
      node->SetArg1(SimpleExpression(node.get()));
      p.ExpectToken(tkComma);
      node->SetArg2(SimpleExpression(node.get()));
      p.ExpectToken(tkRParen);
      return node;
    }
    case 7: {
      auto node = std::make_unique<TzbSqlsfPosition>(aParent);
      p.ExpectToken(tkPOSITION);
      p.ExpectToken(tkLParen);
      node->SetArg1(SimpleExpression(node.get()));
      p.ExpectToken(tkIN);
      node->SetArg2(SimpleExpression(node.get()));
      // The unit clause stands after both operands, inside the bracket, so it has to be replayed
      // at this point and not earlier.
      node->SetResultUnit(LengthUnits());
      p.ExpectToken(tkRParen);
      return node;
    }
    case 8: {
      auto node = std::make_unique<TzbSqlsfSubString>(aParent);
      p.ExpectToken(tkSUBSTRING);
      p.ExpectToken(tkLParen);
      node->SetArg1(SimpleExpression(node.get()));
      p.ExpectToken(tkFROM);
      node->SetArg2(SimpleExpression(node.get()));
      // Without FOR the third argument is not set, which marks a substring without a given length.
      p.Opt([&] {
        p.ExpectToken(tkFOR);
        node->SetArg3(SimpleExpression(node.get()));
        return true;
      });
      node->SetPositionUnits(LengthUnits());
      p.ExpectToken(tkRParen);
      return node;
    }
    case 9:
      p.ExpectToken(tkSYSTEM_ROW);
      return std::make_unique<TzbSqlsfSystemRow>(aParent);
    default: {
      auto node = std::make_unique<TzbSqlsfTrim>(aParent);
      p.ExpectToken(tkTRIM);
      p.ExpectToken(tkLParen);
      p.Opt([&] {
        return p.Choice(
            [&] {
              node->SetLTB(ltbLeading);
              return p.ExpectToken(tkLEADING);
            },
            [&] {
              node->SetLTB(ltbTrailing);
              return p.ExpectToken(tkTRAILING);
            },
            [&] {
              node->SetLTB(ltbBoth);
              return p.ExpectToken(tkBOTH);
            });
      });
      // Both parts are optional and are collected before the node gets its arguments, since the
      // meaning of the first depends on the second. TRIM(s) gives first = s and no source;
      // TRIM('x' FROM s) gives both; TRIM(BOTH FROM s) gives only the source.
      std::unique_ptr<TzbSqlSimpleExpression> first;
      p.Opt([&] {
        first = SimpleExpression(node.get());
        return true;
      });
      std::unique_ptr<TzbSqlSimpleExpression> source;
      p.Opt([&] {
        p.ExpectToken(tkFROM);
        source = SimpleExpression(node.get());
        return true;
      });
      // TRIM(side FROM s) is TRIM(side s): the source goes first when no
      // trim character precedes it, the form the node stores.
      if (first) {
        node->SetArg1(std::move(first));
        // For TRIM(s) the source is null here, so the second argument is set to null and s stands
        // alone as the first.
        node->SetArg2(std::move(source));
      } else {
        node->SetArg1(std::move(source));
      }
      p.ExpectToken(tkRParen);
      return node;
    }
  }
}

// --- Conditions --------------------------------------------------------------------

std::unique_ptr<TzbSqlCondExp> TzbSqlTreeBuilder::CondExp(TzbSqlNode* aParent) {
  // Precedence comes from the nesting: OR joins terms and AND joins factors within a term. a OR b
  // AND c gives two terms, the second with two factors. A single predicate still gets all the
  // levels, each with one entry.
  auto condition = std::make_unique<TzbSqlCondExp>(aParent);
  p.List(
      [&] {
        condition->AddCondTerm(CondTerm(condition.get()));
        return true;
      },
      tkOR);
  return condition;
}

std::unique_ptr<TzbSqlCondTerm> TzbSqlTreeBuilder::CondTerm(TzbSqlNode* aParent) {
  auto term = std::make_unique<TzbSqlCondTerm>(aParent);
  // Taken before anything of the term is replayed, so it is the token in front of the term, such
  // as an OR or an opening bracket.
  term->SetLocation(TokenBefore());
  p.List(
      [&] {
        term->AddCondFactor(CondFactor(term.get()));
        return true;
      },
      tkAND);
  return term;
}

std::unique_ptr<TzbSqlCondFactor> TzbSqlTreeBuilder::CondFactor(TzbSqlNode* aParent) {
  auto factor = std::make_unique<TzbSqlCondFactor>(aParent);
  factor->SetLocation(TokenBefore());
  // One NOT at most belongs to a factor, and it applies to the whole primary. The NOT of NOT IN,
  // NOT LIKE and NOT BETWEEN comes after the left expression and is read in PredicateTail.
  p.Opt([&] {
    factor->SetUnaryNot(true);
    return p.ExpectToken(tkNOT);
  });
  factor->SetCondPrimary(CondPrimary(factor.get()));
  return factor;
}

std::unique_ptr<TzbSqlCP> TzbSqlTreeBuilder::CondPrimary(TzbSqlCondFactor* aFactor) {
  TzbSQLParser::TReplayLevel level(p);
  switch (p.ReplayChoice(4)) {
    case 0: {
      auto exists = std::make_unique<TzbSqlCPExists>(aFactor);
      p.ExpectToken(tkEXISTS);
      p.ExpectToken(tkLParen);
      exists->SetSubQuery(QuerySpecification(exists.get()));
      p.ExpectToken(tkRParen);
      return exists;
    }
    case 1: {
      auto unique = std::make_unique<TzbSqlCPUnique>(aFactor);
      p.ExpectToken(tkUNIQUE);
      p.ExpectToken(tkLParen);
      // UNIQUE takes a full query expression, whereas EXISTS and the other predicates with a
      // subquery take a query specification. The builder must call the same one as the production,
      // or the codes no longer line up.
      unique->SetSubQuery(QueryExpression(unique.get()));
      p.ExpectToken(tkRParen);
      return unique;
    }
    case 2: {
      // CONTAINS ( index , { { [NOT] [STARTS WITH] word / AND } / OR } )
      auto contains = std::make_unique<TzbSqlCPContains>(aFactor);
      p.ExpectToken(tkCONTAINS);
      p.ExpectToken(tkLParen);
      g.SqlName();
      contains->SetIndexName(p.CurTokenPtr());
      p.ExpectToken(tkComma);
      p.List0(
          [&] {
            // The term is handed over while still empty; the returned pointer serves to add its
            // factors. With 'a' AND NOT 'b' OR STARTS WITH 'c' there are two terms: the first has
            // two factors, the second of them negated, and the other term has one.
            TzbSqlFullTextSearchTerm* term =
                contains->AddTerm(std::make_unique<TzbSqlFullTextSearchTerm>(contains.get()));
            return p.List0(
                [&] {
                  auto factor = std::make_unique<TzbSqlFullTextSearchFactor>(term);
                  p.Opt([&] {
                    factor->SetNegated(true);
                    return p.ExpectToken(tkNOT);
                  });
                  p.Opt([&] {
                    factor->SetStartsWith(true);
                    p.ExpectToken(tkSTARTS);
                    return p.ExpectToken(tkWITH);
                  });
                  factor->SetExpr(SimpleExpression(factor.get()));
                  term->AddFactor(std::move(factor));
                  return true;
                },
                tkAND);
          },
          tkOR);
      p.ExpectToken(tkRParen);
      return contains;
    }
    default: {
      // The left expression comes first in the text, before it is known which predicate follows,
      // if any. It is built under the condition factor for the time being and changes its parent
      // later.
      std::unique_ptr<TzbSqlSimpleExpression> left = SimpleExpression(aFactor);
      std::unique_ptr<TzbSqlCP> predicate;
      p.Opt([&] {
        // PredicateTail gets the variable by reference and moves the expression out, so left is
        // empty once a tail has been built.
        predicate = PredicateTail(aFactor, left);
        return true;
      });
      // Without a tail the expression is the whole primary, for example a boolean column or the
      // content of a bracketed value. roNone marks this case, and left still owns its expression.
      if (!predicate) {
        auto simple = std::make_unique<TzbSqlCPSimple>(aFactor);
        simple->SetSimpleExp1(std::move(left));
        simple->SetRelOp(roNone);
        predicate = std::move(simple);
      }
      return predicate;
    }
  }
}

// Every predicate is created under the condition factor and then takes the
// left expression, which was built before it was known; its setter makes
// the predicate the expression's parent.
std::unique_ptr<TzbSqlCP> TzbSqlTreeBuilder::PredicateTail(
    TzbSqlCondFactor* aFactor, std::unique_ptr<TzbSqlSimpleExpression>& aLeft) {
  TzbSQLParser::TReplayLevel level(p);
  // Passes an optional NOT and tells whether it was there. It moves the replay forward, so it must
  // be called exactly where the NOT may stand: after the left expression and before the keyword.
  auto negation = [&] {
    bool negated = false;
    p.Opt([&] { return negated = p.ExpectToken(tkNOT); });
    return negated;
  };
  switch (p.ReplayChoice(6)) {
    case 0: return Comparison(aFactor, aLeft);
    case 1: {
      auto between = std::make_unique<TzbSqlCPBetween>(aFactor);
      between->SetSimpleExp(std::move(aLeft));
      between->SetNegated(negation());
      p.ExpectToken(tkBETWEEN);
      between->SetSimpleLow(SimpleExpression(between.get()));
      // This AND belongs to the predicate and is passed here, before CondTerm looks for its own.
      // In a BETWEEN 1 AND 2 AND b = 3 only the second AND separates two condition factors.
      p.ExpectToken(tkAND);
      between->SetSimpleHigh(SimpleExpression(between.get()));
      return between;
    }
    case 2: {
      auto like = std::make_unique<TzbSqlCPLike>(aFactor);
      like->SetSimpleExp(std::move(aLeft));
      like->SetNegated(negation());
      p.ExpectToken(tkLIKE);
      like->SetPatternExp(SimpleExpression(like.get()));
      // The two options have a fixed order, ESCAPE before IGNORE CASE, and either may be missing.
      p.Opt([&] {
        p.ExpectToken(tkESCAPE);
        like->SetEscapeExp(SimpleExpression(like.get()));
        return true;
      });
      p.Opt([&] {
        p.ExpectToken(tkIGNORE);
        like->SetIgnoreCase(true);
        return p.ExpectToken(tkCASE);
      });
      return like;
    }
    case 3: {
      auto in = std::make_unique<TzbSqlCPIn>(aFactor);
      in->SetSimpleExp(std::move(aLeft));
      // The flag is stored in the IN clause, not in the predicate. The clause is created only
      // after the bracket, when its kind is known, so the flag waits in a variable.
      const bool negated = negation();
      p.ExpectToken(tkIN);
      p.ExpectToken(tkLParen);
      p.Choice(
          [&] {
            auto clause = std::make_unique<TzbSqlInSub>(in.get());
            clause->SetNegated(negated);
            clause->SetSubQuery(QuerySpecification(clause.get()));
            in->SetInClause(std::move(clause));
            return true;
          },
          [&] {
            auto clause = std::make_unique<TzbSqlInSimple>(in.get());
            clause->SetNegated(negated);
            auto list = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
            // The items are built under the clause and collected in the list, which is attached
            // after the last one.
            ExpressionList(clause.get(), [&](std::unique_ptr<TzbSqlSimpleExpression> aItem) {
              list->Add(std::move(aItem));
            });
            clause->SetList(std::move(list));
            in->SetInClause(std::move(clause));
            return true;
          });
      p.ExpectToken(tkRParen);
      return in;
    }
    case 4: {
      auto match = std::make_unique<TzbSqlCPMatch>(aFactor);
      match->SetSimpleExp(std::move(aLeft));
      p.ExpectToken(tkMATCH);
      p.Opt([&] {
        match->SetUnique(true);
        return p.ExpectToken(tkUNIQUE);
      });
      // The preset covers two cases: no option word, and SIMPLE, which is passed below without a
      // call of its own.
      match->SetOption(moUnspec);
      p.Opt([&] {
        return p.Choice(
            [&] {
              match->SetOption(moPartial);
              return p.ExpectToken(tkPARTIAL);
            },
            [&] {
              match->SetOption(moFull);
              return p.ExpectToken(tkFULL);
            },
            tkSIMPLE);
      });
      p.ExpectToken(tkLParen);
      match->SetSubQuery(QuerySpecification(match.get()));
      p.ExpectToken(tkRParen);
      return match;
    }
    default: {
      auto is = std::make_unique<TzbSqlCPIs>(aFactor);
      is->SetSimpleExp(std::move(aLeft));
      p.ExpectToken(tkIS);
      p.Opt([&] {
        is->SetUnaryNot(true);
        return p.ExpectToken(tkNOT);
      });
      // A second choice inside the same production: the first selected the predicate, this one
      // selects the value after IS.
      TzbSQLParser::TReplayLevel valueLevel(p);
      static constexpr int32_t kValues[] = {tkNULL, tkTRUE, tkFALSE, tkUNKNOWN};
      const int32_t code = p.ReplayChoice(4);
      p.ExpectToken(kValues[code]);
      // The table order must match the TzbSqlIsOp values from ioNull on. IS NOT FALSE has code 2
      // and gives ioNull + 2; the NOT is kept apart in the unary flag and does not change the
      // operator.
      is->SetIsOp(static_cast<TzbSqlIsOp>(ioNull + code));
      return is;
    }
  }
}

std::unique_ptr<TzbSqlCPSimple> TzbSqlTreeBuilder::Comparison(
    TzbSqlCondFactor* aFactor, std::unique_ptr<TzbSqlSimpleExpression>& aLeft) {
  // The operator tokens and the relational operators below are matched by index and follow the
  // production's order. >= has code 4 and gives roGE; % stands for begins with and %% for its
  // negation.
  static constexpr int32_t kOperators[] = {tkEqual,   tkLessEqual,    tkLess,    tkGreater,
                                           tkGreaterEqual, tkNotEqual, tkPercent, tkPercentPercent};
  static constexpr TzbSqlRelOp kRelOps[] = {roEQ, roLE, roL, roG, roGE, roNE, roBeginsWith,
                                            roDoesNotBeginWith};
  TzbSqlRelOp relOp = roNone;
  {
    TzbSQLParser::TReplayLevel level(p);
    const int32_t code = p.ReplayChoice(8);
    p.ExpectToken(kOperators[code]);
    relOp = kRelOps[code];
  }
  // Saved now because replaying the right side moves the current token on. It also supplies the
  // location for the error message below.
  PTokenRecord opToken = p.CurTokenPtr();
  auto comparison = std::make_unique<TzbSqlCPSimple>(aFactor);
  comparison->SetSimpleExp1(std::move(aLeft));
  comparison->SetRelOp(relOp);
  comparison->SetRelOpTok(opToken);
  p.Choice(
      [&] {
        auto clause = std::make_unique<TzbSqlAllOrAnyClause>(comparison.get());
        // ANY and SOME mean the same and leave the flag alone; only ALL sets it.
        p.Choice(
            [&] {
              clause->SetAll(true);
              return p.ExpectToken(tkALL);
            },
            tkANY, tkSOME);
        p.ExpectToken(tkLParen);
        clause->SetSubQuery(QuerySpecification(clause.get()));
        p.ExpectToken(tkRParen);
        comparison->SetAllOrAnyClause(std::move(clause));
        return true;
      },
      [&] {
        // The right side is held locally until the check has passed: a = NULL raises the error,
        // while a = b goes on to SetSimpleExp2. A quantified subquery takes the other alternative
        // and leaves the second expression unset.
        std::unique_ptr<TzbSqlSimpleExpression> right = SimpleExpression(comparison.get());
        if (right->IsNullLiteral())
          BuilderError("Comparing against literal NULL is not allowed (" + zbTokenLocation(opToken) +
                       "). Use an IS NULL test instead");
        comparison->SetSimpleExp2(std::move(right));
        return true;
      });
  return comparison;
}
