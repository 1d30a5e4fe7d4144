// The string functions the grammar knows by keyword: POSITION, SUBSTRING,
// TRIM, CHAR_LENGTH and OCTET_LENGTH. Their arguments are value expressions
// the node owns; absent optional ones are nil and count as constant.
#include <algorithm>
#include <initializer_list>

#include "dictionary/zbsdValueConversion.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// Needs the caller's __LINE__ so that the report leads to the method that missed its argument, not
// to this helper.
[[noreturn]] void CondExpStringAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExpString", aLine); }

using TArg = std::unique_ptr<TzbSqlSimpleExpression>;
using TArgs = std::initializer_list<TzbSqlSimpleExpression*>;

// A mandatory argument; a hand-made or damaged node without it is a fault
// of the caller.
TzbSqlSimpleExpression& Need(const TArg& aArg, int aLine) {
  // The failure function is declared noreturn, which is why the dereference below needs no second
  // test.
  if (!aArg) CondExpStringAssertionFailure(aLine);
  return *aArg;
}

// A byte array, by reference or not.
bool IsByteArray(const Variant& aValue) noexcept {
  // The mask keeps the array bit and the element type, so a by-reference flag on the variant does
  // not change the answer.
  return (aValue.VarType() & 0x2FFF) == (varArray | varByte);
}

// A byte array reads one character per byte; every other value as its text.
std::u16string TextOf(const Variant& aValue) {
  // Everything except a byte array goes through the variant's own conversion, so a number is
  // measured or searched as its printed text.
  if (!IsByteArray(aValue)) return aValue.AsWideString();
  const std::string raw = zbVarArrayToRawString(aValue);
  // The text gets its full length first because transform writes into existing elements and does
  // not append.
  std::u16string text(raw.size(), u'\0');
  // The step through uint8_t prevents sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 instead of 0x00E9.
  std::transform(raw.begin(), raw.end(), text.begin(),
                 [](char aByte) { return static_cast<char16_t>(static_cast<uint8_t>(aByte)); });
  return text;
}

// Decides where CHAR_LENGTH in bytes and OCTET_LENGTH double their count. POSITION and SUBSTRING
// compare with zbtWideString directly instead.
bool IsWideType(TzbFieldType aType) noexcept {
  return aType == zbtWideChar || aType == zbtWideString;
}

// Takes ownership of a new argument for a setter; the argument held before is destroyed by the
// move assignment. A nil argument is accepted and clears the field.
void Adopt(TArg& aField, TArg aArg, TzbSqlNode* aParent) {
  // The parent is set first because aArg is empty once it has been moved into the field.
  if (aArg) aArg->SetParent(aParent);
  aField = std::move(aArg);
}

// Deep copy of an optional argument, with nil staying nil. The copy is created under aParent, so
// it never points back to the node it was copied from.
TArg CloneArg(const TArg& aArg, TzbSqlNode* aParent) {
  if (!aArg) return nullptr;
  std::unique_ptr<TzbSqlNode> copy = aArg->Clone(aParent);
  // The downcast relies on Clone returning a node of the class it was called on. The release hands
  // ownership from the base pointer to the typed one without a gap that could throw.
  return TArg(static_cast<TzbSqlSimpleExpression*>(copy.release()));
}

// Reads an argument whose record has no presence flag in front; the counterpart of WriteNode in
// the SaveToStream methods.
TArg ReadArg(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  return aReader.ReadChild<TzbSqlSimpleExpression>(aOwner);
}

// Reads a flag and then, if it is set, the node, which pairs with WriteNodeOpt. Swapping this with
// ReadArg would shift all that follows in the stream.
TArg ReadOptArg(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  if (!aReader.ReadBool()) return nullptr;
  return ReadArg(aReader, aOwner);
}

// An enumeration stored by ordinal, checked against its last ordinal.
template <class E>
E ReadOrdinal(TzbSqlPSMReader& aReader, int32_t aLast, const char* aWhat) {
  // The range is tested on the integer, before the cast, so that a damaged record cannot put a
  // value outside the enumeration into a field that later serves as an index, as FLTB does in
  // TRIM's ToString.
  const int32_t value = aReader.ReadInt();
  if (value < 0 || value > aLast)
    aReader.StreamError(std::string(aWhat) + " " + std::to_string(value));
  return static_cast<E>(value);
}

// Printing tolerates a missing argument and gives empty text for it, so a half-built node can
// still appear in an error message, where Need would assert.
std::string TextOfArg(const TArg& aArg) { return aArg ? aArg->ToString() : std::string(); }

// The structure questions over the present arguments, in the order given.
template <class F>
bool AnyArg(TArgs aArgs, F aTest) {
  // Stops at the first argument that answers true; later ones are not asked. With no argument
  // present the answer is false.
  for (TzbSqlSimpleExpression* arg : aArgs)
    if (arg && aTest(*arg)) return true;
  return false;
}

// Counterpart of AnyArg: stops at the first argument that answers false. With no argument present
// the answer is true, so a TRIM without arguments passes as constant and fails when it is
// evaluated.
template <class F>
bool AllArgs(TArgs aArgs, F aTest) {
  for (TzbSqlSimpleExpression* arg : aArgs)
    if (arg && !aTest(*arg)) return false;
  return true;
}

// Asking an argument for its static value may evaluate it, so this can raise whatever that
// evaluation raises.
bool ArgsStatic(TzbSqlContext* aContext, TArgs aArgs) {
  return AllArgs(aArgs, [&](TzbSqlSimpleExpression& a) { return a.HasStaticValue(aContext); });
}

// The lambda captures by reference, which is enough because AnyArg has finished with it before
// returning. The other helpers below depend on the same thing.
bool ArgsRefer(TArgs aArgs, const std::string& aTableName) {
  return AnyArg(aArgs, [&](TzbSqlSimpleExpression& a) { return a.RefersTo(aTableName); });
}

bool ArgsRefer2(TArgs aArgs, const std::string& aTableName, const std::string& aColumnName) {
  return AnyArg(aArgs,
                [&](TzbSqlSimpleExpression& a) { return a.RefersTo2(aTableName, aColumnName); });
}

bool ArgsReferToContextVars(TArgs aArgs, TzbSqlContext* aContext) {
  return AnyArg(aArgs, [&](TzbSqlSimpleExpression& a) { return a.RefersToContextVars(aContext); });
}

// Reports whether something changed and stops at the first argument that did, so one call may
// leave later arguments untouched. A full reduction takes repeated calls until the answer is
// false.
bool ArgsSimplify(TArgs aArgs) {
  return AnyArg(aArgs, [](TzbSqlSimpleExpression& a) { return a.Simplify(); });
}

bool ArgsDependOn(TArgs aArgs, TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return AnyArg(aArgs, [&](TzbSqlSimpleExpression& a) { return a.DependsOn(aContext, aTable); });
}

// One argument that is not deterministic makes the whole function so; absent arguments do not
// count against it.
bool ArgsDeterministic(TArgs aArgs, TzbSqlContext* aContext, bool aWithinRow) {
  return AllArgs(aArgs, [&](TzbSqlSimpleExpression& a) {
    return a.IsDeterministic(aContext, aWithinRow);
  });
}

// A single aggregate argument is enough here, whereas TzbSqlSimpleExpression::IsAggregate wants
// all of its terms to be aggregates.
bool ArgsAggregate(TArgs aArgs, bool aStrict) {
  return AnyArg(aArgs, [&](TzbSqlSimpleExpression& a) { return a.IsAggregate(aStrict); });
}

// Passes the unbinding down only. The node's own TypeKnown is reset by the calling method, which
// must do both or keep a type worked out from the old binding.
void UnbindArgs(TArgs aArgs) {
  for (TzbSqlSimpleExpression* arg : aArgs)
    if (arg) arg->Unbind();
}

// Visits the arguments alone; each Traverse method calls the callback for its own node first, so
// parents are seen before children.
void TraverseArgs(TArgs aArgs, const TzbSqlCallback& aCallback, TObject* aUserData,
                  bool aIncludeNested) {
  for (TzbSqlSimpleExpression* arg : aArgs)
    if (arg) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

// Copy(aText, aStart, aCount) with 1-based aStart: a start below 1 copies
// from the first character without shortening the count; a start beyond
// the end or a negative count gives the empty text.
std::u16string CopyText(const std::u16string& aText, int64_t aStart, int64_t aCount) {
  // The count stays as it is when the start is raised: start -2 with count 3 on "abcdef" gives
  // "abc".
  if (aStart < 1) aStart = 1;
  const auto length = static_cast<int64_t>(aText.size());
  // This test comes before the subtraction and the casts below, so a start past the end or a
  // negative count never becomes a huge size_t.
  if (aStart > length || aCount <= 0) return {};
  // The count is cut to what is left of the text. For "abcdef" with start 5 and count 10, the rest
  // is 6 - 5 + 1 = 2 characters, so the result is "ef".
  return aText.substr(static_cast<size_t>(aStart - 1),
                      static_cast<size_t>(std::min(aCount, length - aStart + 1)));
}

// Indexed by FLTB in TRIM's ToString, so the order of the words must follow the ordinals of
// TzbSqlLTB.
const char* const kSideWords[] = {"BOTH", "LEADING", "TRAILING"};

// Every node of this unit is stored in routines and views.
const TzbSqlNodeRegistration<TzbSqlsfPosition> sRegPosition;
// The registrations are objects at namespace scope, so they run during static initialization and
// need no call from elsewhere. A new node class in this unit needs a line here too.
const TzbSqlNodeRegistration<TzbSqlsfSubString> sRegSubString;
const TzbSqlNodeRegistration<TzbSqlsfTrim> sRegTrim;
const TzbSqlNodeRegistration<TzbSqlsfCharLen> sRegCharLen;
const TzbSqlNodeRegistration<TzbSqlsfOctetLen> sRegOctetLen;

}  // namespace

// --- TzbSqlsfPosition ----------------------------------------------------------------

TzbSqlsfPosition::~TzbSqlsfPosition() = default;

// FArg1 is the text to look for and FArg2 the text searched, matching POSITION(FArg1 IN FArg2).
void TzbSqlsfPosition::SetArg1(TArg aArg) { Adopt(FArg1, std::move(aArg), this); }
void TzbSqlsfPosition::SetArg2(TArg aArg) { Adopt(FArg2, std::move(aArg), this); }

// Checks both arguments on the first call and remembers the result until Unbind or LoadFromStream.
// If a check raises, TypeKnown stays false and the next call checks again.
TzbFieldType TzbSqlsfPosition::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    Need(FArg1, __LINE__).MatchType(aContext, zbtShortString);
    Need(FArg2, __LINE__).MatchType(aContext, zbtShortString);
    FType = zbtInt32;
    TypeKnown = true;
  }
  return FType;
}

// Works on the text of both operands, so a byte array is searched byte by byte. Both operands are
// evaluated before either is tested for Null.
Variant TzbSqlsfPosition::Evaluate(TzbSqlContext* aContext) {
  const Variant a = Need(FArg1, __LINE__).GetValue(aContext);
  const Variant b = Need(FArg2, __LINE__).GetValue(aContext);
  // A Null operand gives 0 here, not Null as in SUBSTRING and the length functions.
  if (a.IsNull() || b.IsNull()) return Variant(int32_t{0});
  const std::u16string s = TextOf(a);
  // Empty search text is found at position 1, even in an empty text. The answer is settled here
  // and does not reach zbSqlStrPos or the unit conversion.
  if (s.empty()) return Variant(int32_t{1});
  int32_t p = zbSqlStrPos(s, TextOf(b));
  // For a wide string in bytes, character position 3 is reported as 6. SUBSTRING with byte units
  // halves its start, so the same 6 leads back to character 3.
  if (FResultUnit == clruBytes && FArg2->GetType(aContext) == zbtWideString) p *= 2;
  return Variant(p);
}

// A constant node answers from ConstantValue; any other is computed anew on every call, since its
// arguments may change from row to row.
Variant TzbSqlsfPosition::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// Finds out whether the arguments are all constant and, if so, evaluates the function once and
// keeps the answer.
void TzbSqlsfPosition::CheckIfStatic(TzbSqlContext* aContext) {
  // The check is marked as done before anything that can raise, with the node recorded as not
  // constant. FHasStaticValue turns true only after Evaluate has succeeded, so a failing constant
  // raises again at the next GetValue instead of returning an empty value.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!ArgsStatic(aContext, {FArg2.get(), FArg1.get()})) return;
  // Drops the previous constant before evaluating, so a failure cannot leave an old value behind.
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

// Compares with the fixed result type and does not look at the arguments; those are checked in
// GetType.
void TzbSqlsfPosition::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (aExpected != zbtInt32) TypeMismatchError("");
}

bool TzbSqlsfPosition::RefersTo(const std::string& aTableName) {
  return ArgsRefer({FArg1.get(), FArg2.get()}, aTableName);
}

bool TzbSqlsfPosition::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ArgsRefer2({FArg1.get(), FArg2.get()}, aTableName, aColumnName);
}

bool TzbSqlsfPosition::RefersToContextVars(TzbSqlContext* aContext) {
  return ArgsReferToContextVars({FArg1.get(), FArg2.get()}, aContext);
}

// Simplifies at most one argument per call, FArg1 before FArg2.
bool TzbSqlsfPosition::Simplify() { return ArgsSimplify({FArg1.get(), FArg2.get()}); }

bool TzbSqlsfPosition::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ArgsDependOn({FArg2.get(), FArg1.get()}, aContext, aTable);
}

bool TzbSqlsfPosition::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ArgsDeterministic({FArg1.get(), FArg2.get()}, aContext, aWithinRow);
}

// Clears the type as well as the arguments' bindings, because the argument types may differ after
// the next binding.
void TzbSqlsfPosition::Unbind() {
  UnbindArgs({FArg1.get(), FArg2.get()});
  TypeKnown = false;
}

// Copies the arguments and the unit, but not the cached type or constant, which belong to the node
// that worked them out.
void TzbSqlsfPosition::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfPosition>(aSource);
  // The exact class is required: a descendant passes SourceAs but may hold state this method would
  // not copy.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1 = CloneArg(source.FArg1, this);
  FArg2 = CloneArg(source.FArg2, this);
  FResultUnit = source.FResultUnit;
}

// The new node is the parent of the copied arguments because Assign clones them with its own this.
std::unique_ptr<TzbSqlNode> TzbSqlsfPosition::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfPosition>(aParent);
  node->Assign(*this);
  return node;
}

// Two nodes are equal when class, unit and arguments agree in order. A nil or foreign node fails
// the dynamic_cast and gives false.
bool TzbSqlsfPosition::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfPosition*>(aNode);
  return other && other->ClassType() == ClassType() && other->FResultUnit == FResultUnit &&
         NodesIdentical(FArg1.get(), other->FArg1.get()) &&
         NodesIdentical(FArg2.get(), other->FArg2.get());
}

void TzbSqlsfPosition::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = ReadArg(aReader, this);
  // Written as optional, yet a POSITION cannot be evaluated without it.
  FArg2 = ReadOptArg(aReader, this);
  // The record format allows the second argument to be absent, so its absence has to be caught
  // here and not at the first evaluation.
  if (!FArg2) aReader.StreamError("a missing child node");
  FResultUnit = ReadOrdinal<TzbSqlCharLenResultUnit>(aReader, clruBytes, "the unit");
  // The node may have been used before loading, so the type and the constant of its former
  // arguments are both discarded.
  TypeKnown = false;
  ResetStaticCheck();
}

// Order and kind of the writes must mirror LoadFromStream: plain node, optional node, unit.
void TzbSqlsfPosition::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(Need(FArg1, __LINE__));
  aWriter.WriteNodeOpt(FArg2.get());
  aWriter.WriteInt(FResultUnit);
}

std::string TzbSqlsfPosition::ToString() const {
  return " POSITION(" + TextOfArg(FArg1) + " IN " + TextOfArg(FArg2) + ")";
}

void TzbSqlsfPosition::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseArgs({FArg1.get(), FArg2.get()}, aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlsfSubString ---------------------------------------------------------------

TzbSqlsfSubString::~TzbSqlsfSubString() = default;

void TzbSqlsfSubString::SetArg1(TArg aArg) { Adopt(FArg1, std::move(aArg), this); }
void TzbSqlsfSubString::SetArg2(TArg aArg) { Adopt(FArg2, std::move(aArg), this); }
void TzbSqlsfSubString::SetArg3(TArg aArg) { Adopt(FArg3, std::move(aArg), this); }

// Version 1 records have no room for directions or TO, so a node that uses RIGHT or TO needs
// version 2. A plain FROM and FOR stays at version 1. FToDirection is not asked, since ToString
// uses it only beside TO.
int32_t TzbSqlsfSubString::StreamVersion() const {
  return FFromDirection == dirRight || FArg3IsTo ? 2 : 1;
}

// The result has the type of the source text. Start and length must accept zbtInt32, and the third
// argument is checked only when it was given.
TzbFieldType TzbSqlsfSubString::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    Need(FArg1, __LINE__).MatchType(aContext, zbtShortString);
    Need(FArg2, __LINE__).MatchType(aContext, zbtInt32);
    if (FArg3) FArg3->MatchType(aContext, zbtInt32);
    FType = FArg1->GetType(aContext);
    TypeKnown = true;
  }
  return FType;
}

// The source's size is an upper limit, because CopyText never returns more characters than it was
// given.
int32_t TzbSqlsfSubString::GetSize(TzbSqlContext* aContext) {
  return Need(FArg1, __LINE__).GetSize(aContext);
}

TzbLocaleDescriptor* TzbSqlsfSubString::GetLocaleDesc(TzbSqlContext* aContext) {
  return Need(FArg1, __LINE__).GetLocaleDesc(aContext);
}

// Evaluates source, start and count in that order and returns the first Null it meets, leaving the
// arguments after it unevaluated.
Variant TzbSqlsfSubString::Evaluate(TzbSqlContext* aContext) {
  const Variant source = Need(FArg1, __LINE__).GetValue(aContext);
  if (source.IsNull()) return source;
  const std::u16string text = TextOf(source);
  const Variant startValue = Need(FArg2, __LINE__).GetValue(aContext);
  if (startValue.IsNull()) return startValue;
  int64_t start = startValue.AsInteger();
  // Stands for "to the end" when there is no third argument; CopyText cuts it down to the length
  // that is left.
  int64_t count = 2147483647;
  if (FArg3) {
    const Variant countValue = FArg3->GetValue(aContext);
    if (countValue.IsNull()) return countValue;
    count = countValue.AsInteger();
  }
  // Byte units on a wide string are turned into characters by halving: start 6 and count 4 become
  // 3 and 2. A start of 1 becomes 0, which CopyText raises to 1 again.
  if (FPositionUnits == clruBytes && FArg1->GetType(aContext) == zbtWideString) {
    start /= 2;
    // The default count is not a byte count given by the user, so it is left unhalved.
    if (FArg3) count /= 2;
  }
  return Variant(CopyText(text, start, count));
}

Variant TzbSqlsfSubString::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// An absent third argument is skipped by ArgsStatic, so SUBSTRING with constant source and start
// is constant as well.
void TzbSqlsfSubString::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!ArgsStatic(aContext, {FArg1.get(), FArg2.get(), FArg3.get()})) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

// Accepts any string or blob type as the expected one, without comparing it with the source's
// actual type.
void TzbSqlsfSubString::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (!zbSqlIsStringOrBlobType(aExpected)) TypeMismatchError("");
}

bool TzbSqlsfSubString::RefersTo(const std::string& aTableName) {
  return ArgsRefer({FArg1.get(), FArg2.get(), FArg3.get()}, aTableName);
}

bool TzbSqlsfSubString::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ArgsRefer2({FArg1.get(), FArg2.get(), FArg3.get()}, aTableName, aColumnName);
}

bool TzbSqlsfSubString::RefersToContextVars(TzbSqlContext* aContext) {
  return ArgsReferToContextVars({FArg1.get(), FArg2.get(), FArg3.get()}, aContext);
}

bool TzbSqlsfSubString::Simplify() { return ArgsSimplify({FArg1.get(), FArg2.get(), FArg3.get()}); }

bool TzbSqlsfSubString::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ArgsDependOn({FArg1.get(), FArg2.get(), FArg3.get()}, aContext, aTable);
}

bool TzbSqlsfSubString::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ArgsDeterministic({FArg1.get(), FArg2.get(), FArg3.get()}, aContext, aWithinRow);
}

void TzbSqlsfSubString::Unbind() {
  UnbindArgs({FArg1.get(), FArg2.get(), FArg3.get()});
  TypeKnown = false;
}

// All four settings besides the arguments must be copied; Equals compares the same four, so one
// left out here would make a clone differ from its source.
void TzbSqlsfSubString::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfSubString>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1 = CloneArg(source.FArg1, this);
  FArg2 = CloneArg(source.FArg2, this);
  FArg3 = CloneArg(source.FArg3, this);
  FPositionUnits = source.FPositionUnits;
  FFromDirection = source.FFromDirection;
  FArg3IsTo = source.FArg3IsTo;
  FToDirection = source.FToDirection;
}

std::unique_ptr<TzbSqlNode> TzbSqlsfSubString::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfSubString>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfSubString::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfSubString*>(aNode);
  return other && other->ClassType() == ClassType() &&
         other->FPositionUnits == FPositionUnits && other->FFromDirection == FFromDirection &&
         other->FArg3IsTo == FArg3IsTo && other->FToDirection == FToDirection &&
         NodesIdentical(FArg1.get(), other->FArg1.get()) &&
         NodesIdentical(FArg2.get(), other->FArg2.get()) &&
         NodesIdentical(FArg3.get(), other->FArg3.get());
}

void TzbSqlsfSubString::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = ReadArg(aReader, this);
  FArg2 = ReadArg(aReader, this);
  FArg3 = ReadOptArg(aReader, this);
  FPositionUnits = ReadOrdinal<TzbSqlCharLenResultUnit>(aReader, clruBytes, "the unit");
  // Defaults for version 1 records, which end after the unit. They also clear what an earlier load
  // may have left in the node.
  FFromDirection = dirLeft;
  FArg3IsTo = false;
  FToDirection = dirLeft;
  if (aReader.Version() >= 2) {
    FFromDirection = ReadOrdinal<TzbSqlDirection>(aReader, dirRight, "the direction");
    FArg3IsTo = aReader.ReadBool();
    FToDirection = ReadOrdinal<TzbSqlDirection>(aReader, dirRight, "the direction");
  }
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlsfSubString::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(Need(FArg1, __LINE__));
  aWriter.WriteNode(Need(FArg2, __LINE__));
  aWriter.WriteNodeOpt(FArg3.get());
  aWriter.WriteInt(FPositionUnits);
  // Must use the same condition as the reader's version test. Writing the three extra values in a
  // version 1 record would make the next record start in the wrong place.
  if (StreamVersion() < 2) return;
  aWriter.WriteInt(FFromDirection);
  aWriter.WriteBool(FArg3IsTo);
  aWriter.WriteInt(FToDirection);
}

// Builds SQL text from the settings; with a start of 3 and a count of 2 it reads SUBSTRING(x FROM
// 3 FOR 2), with a leading blank.
std::string TzbSqlsfSubString::ToString() const {
  std::string text = " SUBSTRING(" + TextOfArg(FArg1) + " FROM ";
  if (FFromDirection == dirRight) text += "RIGHT ";
  text += TextOfArg(FArg2);
  if (FArg3) {
    if (FArg3IsTo)
      text += std::string(" TO ") + (FToDirection == dirRight ? "RIGHT " : "");
    else
      text += " FOR ";
    text += FArg3->ToString();
  }
  return text + ")";
}

void TzbSqlsfSubString::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                 bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseArgs({FArg1.get(), FArg2.get(), FArg3.get()}, aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlsfTrim --------------------------------------------------------------------

TzbSqlsfTrim::~TzbSqlsfTrim() = default;

// With both arguments, FArg1 is the character to trim and FArg2 the source. With one argument,
// that one is the source, whichever field holds it.
void TzbSqlsfTrim::SetArg1(TArg aArg) { Adopt(FArg1, std::move(aArg), this); }
void TzbSqlsfTrim::SetArg2(TArg aArg) { Adopt(FArg2, std::move(aArg), this); }

void TzbSqlsfTrim::TrimCharError() const {
  TypeMismatchError(
      " in Trim. First parameter character must be of type CHAR or a string of length 1!");
}

// Checks the arguments and takes the result type from the source. It may have to evaluate the trim
// character, so asking for the type can raise evaluation errors as well.
TzbFieldType TzbSqlsfTrim::GetType(TzbSqlContext* aContext) {
  if (TypeKnown) return FType;
  // TRIM() has nothing to trim.
  if (!FArg1 && !FArg2) TypeMismatchError("");
  if (FArg1) FArg1->MatchType(aContext, zbtShortString);
  if (FArg2) {
    FArg2->MatchType(aContext, zbtShortString);
    if (FArg1) {
      const TzbFieldType charType = FArg1->GetType(aContext);
      // Single-character types pass without evaluation. Of the others, only zbtNullString and
      // zbtWideString get a chance to prove by their value that they hold exactly one character.
      bool single = charType == zbtChar || charType == zbtWideChar;
      if (!single && (charType == zbtNullString || charType == zbtWideString)) {
        const Variant value = FArg1->GetValue(aContext);
        single = !value.IsNull() && TextOf(value).size() == 1;
      }
      if (!single) TrimCharError();
    }
  }
  // FArg1 can be used unchecked here, because the test above has refused the case where both
  // arguments are nil.
  FType = FArg2 ? FArg2->GetType(aContext) : FArg1->GetType(aContext);
  TypeKnown = true;
  return FType;
}

// Trimming never lengthens the text, so the source's size is enough. Unlike GetType, this answers
// 0 for a TRIM without arguments instead of raising.
int32_t TzbSqlsfTrim::GetSize(TzbSqlContext* aContext) {
  if (FArg2) return FArg2->GetSize(aContext);
  return FArg1 ? FArg1->GetSize(aContext) : 0;
}

TzbLocaleDescriptor* TzbSqlsfTrim::GetLocaleDesc(TzbSqlContext* aContext) {
  if (FArg1) return FArg1->GetLocaleDesc(aContext);
  return FArg2 ? FArg2->GetLocaleDesc(aContext) : nullptr;
}

// Finds the trim character and the source, then narrows the range first..last from the sides FLTB
// asks for. Without a trim character it removes blanks.
Variant TzbSqlsfTrim::Evaluate(TzbSqlContext* aContext) {
  char16_t trimChar = u' ';
  std::u16string text;
  if (FArg1 && FArg2) {
    const Variant charValue = FArg1->GetValue(aContext);
    if (charValue.IsNull()) return charValue;
    // The type check saw one character; the value may have changed since.
    const std::u16string charText = TextOf(charValue);
    // An empty text has no first character to read. A longer one is tolerated here and its first
    // character is used.
    if (charText.empty()) TrimCharError();
    trimChar = charText[0];
    const Variant source = FArg2->GetValue(aContext);
    if (!source.IsNull()) text = TextOf(source);
  } else {
    if (!FArg1 && !FArg2) TypeMismatchError("");
    const Variant source = (FArg1 ? FArg1 : FArg2)->GetValue(aContext);
    if (source.IsNull()) return source;
    text = TextOf(source);
  }
  size_t first = 0;
  size_t last = text.size();
  // Both loops stop where the limits meet, so a text made up of trim characters alone ends as the
  // empty text. For "  ab " with BOTH, first becomes 2 and last goes from 5 to 4, which leaves
  // "ab".
  if (FLTB != ltbTrailing)
    while (first < last && text[first] == trimChar) ++first;
  if (FLTB != ltbLeading)
    while (last > first && text[last - 1] == trimChar) --last;
  return Variant(text.substr(first, last - first));
}

Variant TzbSqlsfTrim::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

void TzbSqlsfTrim::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  // A TRIM without arguments gets past this test, and the error Evaluate raises for it leaves
  // FHasStaticValue false.
  if (!ArgsStatic(aContext, {FArg1.get(), FArg2.get()})) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

void TzbSqlsfTrim::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (!zbSqlIsStringOrBlobType(aExpected)) TypeMismatchError("");
}

bool TzbSqlsfTrim::IsAggregate(bool aStrict) {
  return ArgsAggregate({FArg1.get(), FArg2.get()}, aStrict);
}

bool TzbSqlsfTrim::RefersTo(const std::string& aTableName) {
  return ArgsRefer({FArg1.get(), FArg2.get()}, aTableName);
}

bool TzbSqlsfTrim::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ArgsRefer2({FArg1.get(), FArg2.get()}, aTableName, aColumnName);
}

bool TzbSqlsfTrim::RefersToContextVars(TzbSqlContext* aContext) {
  return ArgsReferToContextVars({FArg1.get(), FArg2.get()}, aContext);
}

bool TzbSqlsfTrim::Simplify() { return ArgsSimplify({FArg1.get(), FArg2.get()}); }

bool TzbSqlsfTrim::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ArgsDependOn({FArg1.get(), FArg2.get()}, aContext, aTable);
}

bool TzbSqlsfTrim::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ArgsDeterministic({FArg1.get(), FArg2.get()}, aContext, aWithinRow);
}

void TzbSqlsfTrim::Unbind() {
  UnbindArgs({FArg1.get(), FArg2.get()});
  TypeKnown = false;
}

void TzbSqlsfTrim::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfTrim>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1 = CloneArg(source.FArg1, this);
  FArg2 = CloneArg(source.FArg2, this);
  FLTB = source.FLTB;
}

// The copy keeps the source in the field where it was; only a trip through the stream moves a lone
// FArg2 to FArg1.
std::unique_ptr<TzbSqlNode> TzbSqlsfTrim::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfTrim>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfTrim::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfTrim*>(aNode);
  return other && other->ClassType() == ClassType() && other->FLTB == FLTB &&
         NodesIdentical(FArg1.get(), other->FArg1.get()) &&
         NodesIdentical(FArg2.get(), other->FArg2.get());
}

void TzbSqlsfTrim::LoadFromStream(TzbSqlPSMReader& aReader) {
  // A record without a class name stands for a TRIM without arguments.
  std::unique_ptr<TzbSqlNode> first = aReader.ReadNode(this);
  // The class is verified before the static_cast below, which would accept any node without
  // complaint.
  if (first && !dynamic_cast<TzbSqlSimpleExpression*>(first.get()))
    aReader.StreamError("a child of class " + first->ClassName() +
                        " where TzbSqlSimpleExpression belongs");
  FArg1 = TArg(static_cast<TzbSqlSimpleExpression*>(first.release()));
  FArg2 = ReadOptArg(aReader, this);
  FLTB = ReadOrdinal<TzbSqlLTB>(aReader, ltbTrailing, "the side");
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlsfTrim::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The source alone goes first whether it was given with FROM or not.
  const TzbSqlSimpleExpression* first = FArg1 ? FArg1.get() : FArg2.get();
  const TzbSqlSimpleExpression* second = FArg1 ? FArg2.get() : nullptr;
  if (first)
    aWriter.WriteNode(*first);
  else
    aWriter.WriteNoNode();
  aWriter.WriteNodeOpt(second);
  aWriter.WriteInt(FLTB);
}

std::string TzbSqlsfTrim::ToString() const {
  // FLTB serves as an index without a test; LoadFromStream has checked the range for loaded nodes.
  std::string text = std::string(" TRIM(") + kSideWords[FLTB] + " " + TextOfArg(FArg1);
  if (FArg2) text += " FROM " + FArg2->ToString();
  return text + ")";
}

void TzbSqlsfTrim::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseArgs({FArg1.get(), FArg2.get()}, aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlsfCharLen -----------------------------------------------------------------

TzbSqlsfCharLen::~TzbSqlsfCharLen() = default;

void TzbSqlsfCharLen::SetArg(TArg aArg) { Adopt(FArg1, std::move(aArg), this); }

TzbFieldType TzbSqlsfCharLen::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    Need(FArg1, __LINE__).MatchType(aContext, zbtShortString);
    FType = zbtInt32;
    TypeKnown = true;
  }
  return FType;
}

// Counts UTF-16 units of the text, so a character stored as a surrogate pair counts as two. A Null
// argument gives Null.
Variant TzbSqlsfCharLen::Evaluate(TzbSqlContext* aContext) {
  const Variant value = Need(FArg1, __LINE__).GetValue(aContext);
  if (value.IsNull()) return value;
  auto count = static_cast<int64_t>(TextOf(value).size());
  // "abc" of a wide type gives 3 in characters and 6 in bytes; for other types both units give the
  // same number.
  if (FResultUnit == clruBytes && IsWideType(FArg1->GetType(aContext))) count *= 2;
  return Variant(static_cast<int32_t>(count));
}

Variant TzbSqlsfCharLen::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

void TzbSqlsfCharLen::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!ArgsStatic(aContext, {FArg1.get()})) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

// Goes through GetType, so matching also checks the argument, unlike POSITION, which compares with
// a constant.
void TzbSqlsfCharLen::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  if (aExpected != GetType(aContext)) TypeMismatchError("");
}

bool TzbSqlsfCharLen::IsAggregate(bool aStrict) { return ArgsAggregate({FArg1.get()}, aStrict); }

bool TzbSqlsfCharLen::RefersTo(const std::string& aTableName) {
  return ArgsRefer({FArg1.get()}, aTableName);
}

bool TzbSqlsfCharLen::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ArgsRefer2({FArg1.get()}, aTableName, aColumnName);
}

bool TzbSqlsfCharLen::RefersToContextVars(TzbSqlContext* aContext) {
  return ArgsReferToContextVars({FArg1.get()}, aContext);
}

bool TzbSqlsfCharLen::Simplify() { return ArgsSimplify({FArg1.get()}); }

bool TzbSqlsfCharLen::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ArgsDependOn({FArg1.get()}, aContext, aTable);
}

bool TzbSqlsfCharLen::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ArgsDeterministic({FArg1.get()}, aContext, aWithinRow);
}

void TzbSqlsfCharLen::Unbind() {
  UnbindArgs({FArg1.get()});
  TypeKnown = false;
}

void TzbSqlsfCharLen::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfCharLen>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1 = CloneArg(source.FArg1, this);
  FResultUnit = source.FResultUnit;
}

std::unique_ptr<TzbSqlNode> TzbSqlsfCharLen::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfCharLen>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfCharLen::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfCharLen*>(aNode);
  return other && other->ClassType() == ClassType() && other->FResultUnit == FResultUnit &&
         NodesIdentical(FArg1.get(), other->FArg1.get());
}

void TzbSqlsfCharLen::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = ReadArg(aReader, this);
  FResultUnit = ReadOrdinal<TzbSqlCharLenResultUnit>(aReader, clruBytes, "the unit");
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlsfCharLen::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(Need(FArg1, __LINE__));
  aWriter.WriteInt(FResultUnit);
}

// The unit is printed only for bytes, so text without USING OCTETS means characters.
std::string TzbSqlsfCharLen::ToString() const {
  return " CHAR_LENGTH(" + TextOfArg(FArg1) + (FResultUnit == clruBytes ? " USING OCTETS " : "") +
         ")";
}

void TzbSqlsfCharLen::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseArgs({FArg1.get()}, aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlsfOctetLen ----------------------------------------------------------------

TzbSqlsfOctetLen::~TzbSqlsfOctetLen() = default;

void TzbSqlsfOctetLen::SetArg(TArg aArg) { Adopt(FArg1, std::move(aArg), this); }

TzbFieldType TzbSqlsfOctetLen::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    Need(FArg1, __LINE__).MatchType(aContext, zbtShortString);
    FType = zbtInt32;
    TypeKnown = true;
  }
  return FType;
}

// Behaves like CHAR_LENGTH with byte units: the doubling follows the declared type of the
// argument, not the value, and Null gives Null.
Variant TzbSqlsfOctetLen::Evaluate(TzbSqlContext* aContext) {
  const Variant value = Need(FArg1, __LINE__).GetValue(aContext);
  if (value.IsNull()) return value;
  auto count = static_cast<int64_t>(TextOf(value).size());
  // A wide memo counts one byte a character, as it always has.
  if (IsWideType(FArg1->GetType(aContext))) count *= 2;
  return Variant(static_cast<int32_t>(count));
}

Variant TzbSqlsfOctetLen::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// Same order as in the other functions here: mark as checked, test the argument, evaluate, and set
// FHasStaticValue last.
void TzbSqlsfOctetLen::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!ArgsStatic(aContext, {FArg1.get()})) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

void TzbSqlsfOctetLen::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  if (aExpected != GetType(aContext)) TypeMismatchError("");
}

bool TzbSqlsfOctetLen::IsAggregate(bool aStrict) { return ArgsAggregate({FArg1.get()}, aStrict); }

bool TzbSqlsfOctetLen::RefersTo(const std::string& aTableName) {
  return ArgsRefer({FArg1.get()}, aTableName);
}

bool TzbSqlsfOctetLen::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ArgsRefer2({FArg1.get()}, aTableName, aColumnName);
}

bool TzbSqlsfOctetLen::RefersToContextVars(TzbSqlContext* aContext) {
  return ArgsReferToContextVars({FArg1.get()}, aContext);
}

bool TzbSqlsfOctetLen::Simplify() { return ArgsSimplify({FArg1.get()}); }

bool TzbSqlsfOctetLen::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ArgsDependOn({FArg1.get()}, aContext, aTable);
}

bool TzbSqlsfOctetLen::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ArgsDeterministic({FArg1.get()}, aContext, aWithinRow);
}

void TzbSqlsfOctetLen::Unbind() {
  UnbindArgs({FArg1.get()});
  TypeKnown = false;
}

// There is no unit to copy, since this function has no other setting than its argument.
void TzbSqlsfOctetLen::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfOctetLen>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1 = CloneArg(source.FArg1, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlsfOctetLen::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfOctetLen>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfOctetLen::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfOctetLen*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FArg1.get(), other->FArg1.get());
}

// Reads a single mandatory node; the cached type and constant are discarded because they came from
// the former argument.
void TzbSqlsfOctetLen::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = ReadArg(aReader, this);
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlsfOctetLen::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(Need(FArg1, __LINE__));
}

std::string TzbSqlsfOctetLen::ToString() const { return " OCTET_LENGTH(" + TextOfArg(FArg1) + ")"; }

void TzbSqlsfOctetLen::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseArgs({FArg1.get()}, aCallback, aUserData, aIncludeNested);
}
