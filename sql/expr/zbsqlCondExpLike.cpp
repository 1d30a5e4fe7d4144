// LIKE: the predicate and its compiled patterns.
//
// A pattern compiles into a literal lead (before the first "%"), a literal
// trail (after the last "%") and the literal pieces between, in order:
//
//   'ab_%x%%yz'  ->  lead "ab_" (mask "ab_"), pieces "x", "", trail "yz"
//
// A text matches when it begins with the lead, ends with the trail (which
// may not overlap the lead) and holds the pieces, in order and without
// overlap, between the two; each piece is taken at its first place, which
// leaves the most room for the pieces after it. Escaped units are literal:
// their mask unit is a blank, so neither "%" nor "_" acts there.
#include <algorithm>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllWideStringList.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// Evaluates LIKE in two stages: a compiled pattern answers whether one text matches, and the
// predicate node around it supplies values, Nulls, negation and case handling. GetValue
// type-checks on first use, fetches the row's value, compiles the pattern if none is held and asks
// Find. The compiled pattern is shared state: it outlives a row while pattern and escape are
// static, and it must be dropped whenever the expressions or the case rule behind it change.
// IsRelationTo reads the same compiled pattern to offer the optimiser a comparison on its literal
// prefix, while RequiresTableScan judges the raw pattern text on its own.
constexpr uint32_t kSystemDefaultLCID = 0x800;

uint32_t LCIDOf(const TzbLocaleDescriptor* aLocale) {
  return aLocale ? aLocale->Locale() : kSystemDefaultLCID;
}

std::u16string UpperCase(std::u16string_view aText, uint32_t aLCID) {
  TzbIntf<IzbWideStringTransformer> upper(zbNew<TzbWideStringUpperCaseTransformer>(aLCID));
  return upper->Transform(TzbWideString(aText));
}

// The mask of a segment, or empty when it holds no "_" wildcard.
std::u16string MaskOf(std::u16string_view aMask) {
  // An empty mask is the signal for the plain literal comparison. In a segment without "_" the
  // mask has nothing to add, so SegmentMatchesAt and MatchText can take the unmasked search.
  return aMask.find(u'_') == std::u16string_view::npos ? std::u16string() : std::u16string(aMask);
}

// Pattern and mask must have equal length when the mask is present, since one length is passed for
// both.
bool SegmentMatchesAt(const std::u16string& aPattern, const std::u16string& aMask,
                      const char16_t* aText, int32_t aLength, int32_t aIndex) {
  const auto len = static_cast<int32_t>(aPattern.size());
  return aMask.empty() ? zbSqlSegmentAt(aPattern.data(), len, aText, aLength, aIndex)
                       : zbSqlMatchSegmentAt(aPattern.data(), aMask.data(), len, aText, aLength,
                                             aIndex);
}

// Clones a node and gives the copy back under its static type. The downcast is unchecked, so it
// relies on Clone returning a node of the same class as its source.
template <class T>
std::unique_ptr<T> LikeCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

std::u16string TrimBlanksAndControls(const std::u16string& aText) {
  const auto blank = [](char16_t c) { return c <= u' '; };
  const auto first = std::find_if_not(aText.begin(), aText.end(), blank);
  // The reverse search's base() is one past the last kept unit, so "  ab " gives the range 2 to 4.
  // In a text of blanks alone, first is the end and last the beginning, and the test below turns
  // that into an empty string.
  const auto last = std::find_if_not(aText.rbegin(), aText.rend(), blank).base();
  return first < last ? std::u16string(first, last) : std::u16string();
}

}  // namespace

// --- TzbSqlLikePattern ---------------------------------------------------------

struct TzbSqlLikePattern::TTextUpper {
  // The locale the transformer was made for. Find compares it with the locale asked for and builds
  // a new transformer when they differ.
  uint32_t LCID;
  TzbIntf<IzbWideStringTransformer> Transformer;
};

// Splits the pattern once so that matching a row needs no parsing. The text p and its mask m are
// cut in step throughout: unit i of one belongs to unit i of the other, and wildcards are looked
// for in m alone, never in p.
TzbSqlLikePattern::TzbSqlLikePattern(std::u16string_view aSearchPattern,
                                     const TzbLocaleDescriptor* aLocale,
                                     std::u16string_view aEscape, bool aIgnoreCase) {
  // Tested on the raw pattern, before escapes are taken out. A pattern of "!%" with escape "!"
  // also ends up as the text "%", but it is a literal and must not match everything.
  fMatchAll = aSearchPattern == u"%";
  std::u16string p(aSearchPattern);
  if (aIgnoreCase) {
    p = UpperCase(p, LCIDOf(aLocale));
    FIgnoreCase = true;
  }
  std::u16string m = p;

  // Escapes, read from the left: the escape character goes and the unit
  // after it becomes literal (a blank in the mask), so that an escaped
  // escape is itself literal and cannot escape the unit after it.
  if (!aEscape.empty()) {
    // The escape character is read in the pattern's case.
    const char16_t escape =
        aIgnoreCase ? UpperCase(aEscape.substr(0, 1), LCIDOf(aLocale)).front() : aEscape.front();
    // With escape "!", the pattern "!!%" becomes "!%" with the mask " %": the first "!" is literal
    // and "%" stays a wildcard. The bound leaves an escape character in the last position alone,
    // as no unit follows it, so it counts as a literal.
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      if (p[i] != escape) continue;
      p.erase(i, 1);
      m.erase(i, 1);
      m[i] = u' ';
    }
  }

  FSearchPattern = p;
  if (p.empty()) return;

  // A mask that does not start with "%" has a literal lead. Without any "%" the whole pattern is
  // that lead, and fFullMask then demands that the text be no longer than it.
  if (m.front() != u'%') {
    const size_t k = m.find(u'%');
    if (k == std::u16string::npos) {
      FLeadPattern = p;
      FLeadMask = MaskOf(m);
      fFullMask = true;
      return;
    }
    // For 'ab_%x%%yz' k is 3: the lead is "ab_" and "%x%%yz" remains. The "%" itself is kept,
    // because the steps below use it to tell the trail from the pieces.
    FLeadPattern = p.substr(0, k);
    FLeadMask = MaskOf(std::u16string_view(m).substr(0, k));
    p.erase(0, k);
    m.erase(0, k);
  }

  if (!p.empty() && m.back() != u'%') {
    // From "%x%%yz" the last "%" is at 3, so the trail starts at 4 and is "yz", leaving "%x%%". A
    // pattern that ends in "%" skips this step and has no trail.
    const size_t j = m.rfind(u'%');
    const size_t from = j == std::u16string::npos ? 0 : j + 1;
    FTrailPattern = p.substr(from);
    FTrailMask = MaskOf(std::u16string_view(m).substr(from));
    p.erase(from);
    m.erase(from);
  }

  // The "%" that closes the lead is removed first, or the loop would take it as the end of an
  // empty piece. "%x%%" becomes "x%%", which yields "x" and then "".
  if (!m.empty() && m.front() == u'%') {
    p.erase(0, 1);
    m.erase(0, 1);
  }
  // Consecutive "%" give empty pieces, which match at once.
  for (size_t k; (k = m.find(u'%')) != std::u16string::npos;) {
    fFloatPatterns.push_back({p.substr(0, k), MaskOf(std::u16string_view(m).substr(0, k))});
    p.erase(0, k + 1);
    m.erase(0, k + 1);
  }
  if (!p.empty()) fFloatPatterns.push_back({p, MaskOf(m)});
}

TzbSqlLikePattern::~TzbSqlLikePattern() = default;

// Matches a value, upper-casing it first when the pattern was compiled to ignore case. The pattern
// is already in upper case then, so both sides meet in the same form.
bool TzbSqlLikePattern::Find(const Variant& aText, const TzbLocaleDescriptor* aLocale) {
  if (fMatchAll) return true;
  // Byte arrays have no text to compare and raise an error. The pattern "%" has returned before
  // this test, so it accepts them.
  if ((aText.VarType() & varTypeMask) == varByte)
    throw EzbInternalSQLException(std::string("Type mismatch"));
  if (!FIgnoreCase) {
    // A value that already holds a wide string is matched in place, without a copy, and ends at
    // its first zero unit: the units "ab", zero, "c" are matched as "ab".
    if (const std::u16string* text = aText.OleStr()) {
      const size_t zero = text->find(u'\0');
      return MatchText(text->data(),
                       static_cast<int32_t>(zero == std::u16string::npos ? text->size() : zero));
    }
    return MatchString(aText.AsWideString());
  }
  const uint32_t lcid = LCIDOf(aLocale);
  // The transformer is kept between calls, so a scan over many rows builds it once per locale.
  if (!fTextUpper || fTextUpper->LCID != lcid)
    fTextUpper.reset(new TTextUpper{
        lcid, TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringUpperCaseTransformer>(lcid))});
  return MatchString(fTextUpper->Transformer->Transform(aText.AsWideString()));
}

bool TzbSqlLikePattern::MatchString(std::u16string_view aText) const {
  if (fMatchAll) return true;
  return MatchText(aText.data(), static_cast<int32_t>(aText.size()));
}

// Works inwards from both ends: p is the first unit after the lead and e the first unit of the
// trail, and the pieces must fit between them. For 'a%b%c' on "axbc", p is 1 and e is 3; "b" is
// found at 2, p becomes 3 and the text matches.
bool TzbSqlLikePattern::MatchText(const char16_t* aText, int32_t aLength) const {
  const auto leadLen = static_cast<int32_t>(FLeadPattern.size());
  const auto trailLen = static_cast<int32_t>(FTrailPattern.size());
  if (aLength == 0) return leadLen == 0 && trailLen == 0 && fFloatPatterns.empty();

  int32_t p = 0;
  if (leadLen > 0) {
    if (aLength < leadLen || !SegmentMatchesAt(FLeadPattern, FLeadMask, aText, aLength, 0))
      return false;
    p = leadLen;
  }
  // The lead has matched here, so the text is at least as long as the lead, and this test leaves
  // equal length as the one success.
  if (fFullMask) return aLength <= leadLen;

  int32_t e = aLength;
  if (trailLen > 0) {
    const int32_t t = aLength - trailLen;
    // The comparison with p keeps the trail off the lead: 'ab%ba' on "aba" gives t = 1 and p = 2,
    // so it fails although both ends match separately.
    if (t < p || !SegmentMatchesAt(FTrailPattern, FTrailMask, aText, aLength, t)) return false;
    e = t;
  }

  // Without pieces, a lead or trail that matched above settles the answer. When neither exists the
  // pattern was empty, and an empty pattern does not match a text that has units.
  if (fFloatPatterns.empty()) return leadLen > 0 || trailLen > 0;
  for (const TzbSqlFloatPattern& piece : fFloatPatterns) {
    const auto b = static_cast<int32_t>(piece.Pattern.size());
    if (b == 0) continue;
    if (p + b > e) return false;
    // The search gets e as the text's length, so a piece cannot reach into the trail. It returns
    // the position after the piece, where the next one may start, or a negative number when there
    // is none.
    const int32_t after =
        piece.Mask.empty()
            ? zbSqlFindSegment(piece.Pattern.data(), b, aText, e, p)
            : zbSqlFindMaskedSegment(piece.Pattern.data(), piece.Mask.data(), b, aText, e, p);
    if (after < 0) return false;
    p = after;
  }
  return true;
}

// --- TzbSqlCPLike --------------------------------------------------------------

TzbSqlCPLike::~TzbSqlCPLike() { Clear(); }

void TzbSqlCPLike::SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  if (aExpression) aExpression->SetParent(this);
  FSimpleExp = std::move(aExpression);
}

// The compiled pattern was built from the old expression and must go with it; otherwise GetValue
// would go on matching against the former pattern. SetEscapeExp does the same, while the tested
// value has no part in compiling.
void TzbSqlCPLike::SetPatternExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  if (aExpression) aExpression->SetParent(this);
  FPatternExp = std::move(aExpression);
  fLikePattern.reset();
}

void TzbSqlCPLike::SetEscapeExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  if (aExpression) aExpression->SetParent(this);
  FEscapeExp = std::move(aExpression);
  fLikePattern.reset();
}

void TzbSqlCPLike::Clear() {
  FSimpleExp.reset();
  FPatternExp.reset();
  FEscapeExp.reset();
  fLikePattern.reset();
  FArgExpression.reset();
}

// Decides whether one compiled pattern may serve many rows. The escape counts as well, since it
// changes how the pattern is split.
bool TzbSqlCPLike::PatternIsStatic(TzbSqlContext* aContext) {
  return FPatternExp->HasStaticValue(aContext) &&
         (!FEscapeExp || FEscapeExp->HasStaticValue(aContext));
}

void TzbSqlCPLike::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  // Must be false before GetValue is called below, or GetValue would return the old ConstantValue
  // instead of computing it. It stays false if the evaluation raises an error.
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext) || !PatternIsStatic(aContext)) return;
  ConstantValue = GetValue(aContext);
  FHasStaticValue = true;
}

// Lets the pattern take on the type of the tested value, with blob types treated as strings, and
// rejects types that are not listed. It also stores the locale and the padding flag that GetValue
// needs, so it has to run before the first match.
void TzbSqlCPLike::TypeCheck(TzbSqlContext* aContext) {
  const TzbFieldType type = FSimpleExp->GetType(aContext);
  switch (type) {
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      FPatternExp->MatchType(aContext, type);
      break;
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtBlobWideMemo:
      FPatternExp->MatchType(aContext, zbtNullString);
      break;
    default:
      SQLError(std::string("The LIKE operator cannot be applied to columns of type ") +
               (static_cast<size_t>(type) < zbFieldTypeDisplayNames.size()
                    ? zbFieldTypeDisplayNames[type]
                    : "?"));
  }
  SimpleExpLocaleDesc = FSimpleExp->GetLocaleDesc(aContext);
  Padded = FSimpleExp->GetDecimals(aContext) != 0;
  // Set last, so that after a type error the next GetValue checks again rather than using a
  // half-prepared predicate.
  TypeChecked = true;
}

// Evaluates pattern and escape and stores the compiled result in the predicate, which keeps
// ownership of the returned pointer. A null return means that one of them was Null.
TzbSqlLikePattern* TzbSqlCPLike::CompilePattern(TzbSqlContext* aContext) {
  fNullPattern = false;
  const Variant pattern = FPatternExp->GetValue(aContext);
  const Variant escape = FEscapeExp ? FEscapeExp->GetValue(aContext) : Variant(std::u16string());
  // An unknown pattern matches nothing and fails nothing: the row's answer
  // is unknown.
  if (pattern.IsNull() || escape.IsNull()) {
    fNullPattern = true;
    return nullptr;
  }
  fLikePattern = std::make_unique<TzbSqlLikePattern>(
      pattern.AsWideString(), FPatternExp->GetLocaleDesc(aContext), escape.AsWideString(),
      FIgnoreCase);
  return fLikePattern.get();
}

Variant TzbSqlCPLike::GetValue(TzbSqlContext* aContext) {
  if (FHasStaticValue) return ConstantValue;
  if (!TypeChecked) TypeCheck(aContext);

  Variant v = FSimpleExp->GetValue(aContext);
  // A Null value gives Null under NOT LIKE as well, because this returns before the negation is
  // applied.
  if (v.IsNull()) return Variant::Null();
  if (Padded) {
    std::u16string trimmed = TrimBlanksAndControls(v.AsWideString());
    // A value of blanks only is left as it is.
    if (!trimmed.empty()) v = Variant(std::move(trimmed));
  }

  // A pattern still held here came from static expressions, compiled for an earlier row or by
  // IsRelationTo, and can be used again as it is.
  TzbSqlLikePattern* pattern = fLikePattern.get();
  if (!pattern) pattern = CompilePattern(aContext);
  if (!pattern) return Variant::Null();
  const bool found = pattern->Find(v, SimpleExpLocaleDesc);
  // A varying pattern is compiled anew for the next row.
  if (!PatternIsStatic(aContext)) fLikePattern.reset();
  return Variant(found != FNegated);
}

// Offers the optimiser a comparison of the field with the pattern's literal prefix. The value must
// be a field of aTable and the pattern static, as the argument is built once and kept. On a false
// return aArgExpression is null.
bool TzbSqlCPLike::IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                TzbSqlFieldProxy*& aField, TzbSqlRelOp& aOperator,
                                TzbSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                                bool) {
  aArgExpression = nullptr;
  aIsNullTest = false;
  if (!FSimpleExp->IsFieldFrom(aContext, aTable, aField, aSameCase, true, true)) return false;
  if (!PatternIsStatic(aContext)) return false;
  TzbSqlLikePattern* pattern = fLikePattern ? fLikePattern.get() : CompilePattern(aContext);
  if (!pattern) return false;

  std::u16string prefix = pattern->LeadPattern();
  const size_t wildcard = pattern->LeadMask().find(u'_');
  const bool cut = wildcard != std::u16string::npos;
  // The prefix stops at the first real "_": 'a_c%' leaves "a". An escaped "_" is blank in the mask
  // and stays in the prefix. Patterns such as '%x' or '_x' leave nothing to look up and give no
  // relation.
  if (cut) prefix.erase(wildcard);
  if (prefix.empty()) return false;

  // Wraps the prefix as literal, factor, term and expression, the shape a parsed operand has. The
  // predicate owns the tree and the caller borrows it, so the pointer ends with Clear.
  if (!FArgExpression) {
    auto expression = std::make_unique<TzbSqlSimpleExpression>(this);
    auto term = std::make_unique<TzbSqlTerm>(expression.get());
    auto factor = std::make_unique<TzbSqlFacLit>(term.get());
    auto literal = std::make_unique<TzbSQLStringLiteral>(factor.get());
    std::u16string text;
    for (char16_t c : prefix) {
      text += c;
      if (c == u'\'') text += c;  // the literal's source form doubles quotes
    }
    literal->SetValueStr(text);
    factor->SetChild(std::move(literal));
    term->AddFactor(std::move(factor));
    expression->AddTerm(std::move(term));
    FArgExpression = std::move(expression);
  }
  aArgExpression = FArgExpression.get();
  // Equality needs a pattern without any wildcard: 'abc' gives = 'abc'. For 'ab%' and also 'ab_'
  // the prefix "ab" covers just part of the condition, so the operator is "begins with".
  if (!cut && pattern->FullMask())
    aOperator = FNegated ? roNE : roEQ;
  else
    aOperator = FNegated ? roDoesNotBeginWith : roBeginsWith;
  // Ignoring case rules out a same-case comparison, whatever the field reported.
  aSameCase = aSameCase && !FIgnoreCase;
  return true;
}

// True when the tested value is a bare column of the named table and neither pattern nor escape is
// a bare column, of whatever table.
bool TzbSqlCPLike::IsRelationOnlyTo(const std::string& aTableName) {
  std::string table;
  std::string column;
  if (!FSimpleExp->IsColumn(table, column) || !zbSameTextAscii(table, aTableName)) return false;
  if (FPatternExp->IsColumn(table, column)) return false;
  return !FEscapeExp || !FEscapeExp->IsColumn(table, column);
}

bool TzbSqlCPLike::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FSimpleExp->DependsOn(aContext, aTable) || FPatternExp->DependsOn(aContext, aTable);
}

bool TzbSqlCPLike::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (RequiresTableScan()) return false;
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = true;
  return FSimpleExp->IsFieldFrom(aContext, aTable, field, sameCase, true, true);
}

bool TzbSqlCPLike::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                      std::string& aColumnName) {
  if (RequiresTableScan()) return false;
  std::string table;
  std::string column;
  if (!FSimpleExp->IsColumn(table, column)) return false;
  // The column belongs to the table when it binds to one of its fields.
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = true;
  // The name alone does not prove that the column is a field of aTable, so aColumnName is set
  // after this binding test succeeds and is left untouched otherwise.
  if (!FSimpleExp->IsFieldFrom(aContext, aTable, field, sameCase, false, false)) return false;
  aColumnName = column;
  return true;
}

bool TzbSqlCPLike::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(aContext, aWithinRow) &&
         FPatternExp->IsDeterministic(aContext, aWithinRow) &&
         (!FEscapeExp || FEscapeExp->IsDeterministic(aContext, aWithinRow));
}

bool TzbSqlCPLike::RefersTo(const std::string& aTableName) {
  return FSimpleExp->RefersTo(aTableName) || (FEscapeExp && FEscapeExp->RefersTo(aTableName)) ||
         FPatternExp->RefersTo(aTableName);
}

bool TzbSqlCPLike::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSimpleExp->RefersTo2(aTableName, aColumnName) ||
         (FEscapeExp && FEscapeExp->RefersTo2(aTableName, aColumnName)) ||
         FPatternExp->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPLike::RefersToContextVars(TzbSqlContext* aContext) {
  return FSimpleExp->RefersToContextVars(aContext) ||
         (FEscapeExp && FEscapeExp->RefersToContextVars(aContext)) ||
         FPatternExp->RefersToContextVars(aContext);
}

// Answers false for patterns with a usable literal start: 'ab%' and 'a%b' need no scan, while
// 'abc', 'a_%' and '%a' do. Whatever cannot be judged without a row or parameter values counts as
// a scan.
bool TzbSqlCPLike::RequiresTableScan() {
  bool hasParam = false;
  FPatternExp->Traverse(
      [&hasParam](TzbSqlNode* aNode, TObject*) {
        if (dynamic_cast<TzbSqlFacParm*>(aNode)) hasParam = true;
      },
      nullptr, true);
  // These tests come before the evaluation below, which has no context: parameters and
  // non-deterministic expressions must not reach it.
  if (hasParam || FEscapeExp || !FPatternExp->IsDeterministic(nullptr, false)) return true;
  std::u16string text;
  try {
    const Variant value = FPatternExp->GetValue(nullptr);
    if (value.IsNull()) return true;
    text = value.AsWideString();
  } catch (const Exception&) {
    // A pattern that cannot be evaluated without a context is no error here; the answer falls back
    // to a scan.
    return true;
  }
  const size_t percent = text.find(u'%');
  return text.find(u'_') != std::u16string::npos || text.size() <= 1 ||
         percent == std::u16string::npos || percent == 0;
}

// Returns true as soon as one child has changed, leaving the remaining steps to a later call. When
// the children are stable, UPPER(x) LIKE p is rewritten to x LIKE p IGNORE CASE.
bool TzbSqlCPLike::Simplify() {
  if (FSimpleExp->Simplify() || FPatternExp->Simplify() || (FEscapeExp && FEscapeExp->Simplify()))
    return true;
  TzbSqlNode* argument = nullptr;
  if (!FSimpleExp->IsUpperExpr(argument)) return false;
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(argument);
  if (!expression) return false;
  // The argument is copied before SetSimpleExp releases the old value, as it may be part of that
  // tree.
  SetSimpleExp(LikeCloneAs(*expression, this));
  FIgnoreCase = true;
  // The held pattern was compiled with the former case rule, so it is compiled again on next use.
  fLikePattern.reset();
  return true;
}

void TzbSqlCPLike::Unbind() {
  FPatternExp->Unbind();
  if (FEscapeExp) FEscapeExp->Unbind();
  FSimpleExp->Unbind();
}

void TzbSqlCPLike::Validate(TzbSqlContext* aContext) {
  FSimpleExp->Validate(aContext);
  if (FEscapeExp) FEscapeExp->Validate(aContext);
  FPatternExp->Validate(aContext);
  // Runs after the children are validated, because it asks them for their types, locale and
  // decimals.
  TypeCheck(aContext);
}

bool TzbSqlCPLike::AllColumnReferencesQualified(const std::string& aAliasName,
                                                TStringList& aQualRefList) {
  // A value that is not a single factor answers false.
  TzbSqlFac* factor = FSimpleExp->SingleFactor();
  return factor && factor->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

void TzbSqlCPLike::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPLike>(aSource);
  // Demands exactly the same class, and does so before Clear, so that a refused source leaves this
  // node's expressions in place.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  // Each copy gets this node as its parent. The compiled pattern is not copied; it is built again
  // when first needed.
  if (source.FSimpleExp) FSimpleExp = LikeCloneAs(*source.FSimpleExp, this);
  if (source.FPatternExp) FPatternExp = LikeCloneAs(*source.FPatternExp, this);
  if (source.FEscapeExp) FEscapeExp = LikeCloneAs(*source.FEscapeExp, this);
  FNegated = source.FNegated;
  FIgnoreCase = source.FIgnoreCase;
}

std::unique_ptr<TzbSqlNode> TzbSqlCPLike::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPLike>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPLike::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPLike*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         other->FNegated == FNegated && other->FIgnoreCase == FIgnoreCase &&
         NodesIdentical(FPatternExp.get(), other->FPatternExp.get()) &&
         NodesIdentical(FEscapeExp.get(), other->FEscapeExp.get());
}

// Reads in the order SaveToStream writes: escape, ignore case, negation, pattern, value. The two
// must change together, or stored nodes can no longer be read.
void TzbSqlCPLike::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  std::unique_ptr<TzbSqlNode> escape = aReader.ReadNodeOpt(this);
  // The optional read returns a plain node, so its class is checked here before the unchecked cast
  // below.
  if (escape && !dynamic_cast<TzbSqlSimpleExpression*>(escape.get()))
    aReader.StreamError("a child of class " + escape->ClassName() + " as the escape");
  FEscapeExp.reset(static_cast<TzbSqlSimpleExpression*>(escape.release()));
  FIgnoreCase = aReader.ReadBool();
  FNegated = aReader.ReadBool();
  FPatternExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FSimpleExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlCPLike::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNodeOpt(FEscapeExp.get());
  aWriter.WriteBool(FIgnoreCase);
  aWriter.WriteBool(FNegated);
  // Pattern and value are written without a presence mark and must both be set; the escape alone
  // may be absent.
  aWriter.WriteNode(*FPatternExp);
  aWriter.WriteNode(*FSimpleExp);
}

std::string TzbSqlCPLike::ToString() const {
  std::string text = FSimpleExp->ToString();
  if (FNegated) text += " NOT";
  text += " LIKE " + FPatternExp->ToString();
  if (FEscapeExp) text += " ESCAPE" + FEscapeExp->ToString();
  // Also appears after Simplify has removed an UPPER call, so the text can differ from the
  // statement as it was entered.
  if (FIgnoreCase) text += " IGNORE CASE";
  return text;
}

// Visits the predicate before its children, then value, pattern and escape.
void TzbSqlCPLike::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  FPatternExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FEscapeExp) FEscapeExp->Traverse(aCallback, aUserData, aIncludeNested);
}
