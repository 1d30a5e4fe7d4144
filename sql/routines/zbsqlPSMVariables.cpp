// DECLARE and SET: the variables of a routine and their assignment.
#include <vector>

#include "dictionary/zbsdValueConversion.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMInternal.h"
#include "sql/tree/zbsqlAskedQuery.h"

using namespace zbsqlpsm;

// --- TzbSqlDECLAREStatement --------------------------------------------------

namespace {

// The form of the entries that carry a cursor node each.
constexpr int32_t kDeclareWithCursors = -3;
// The older form with one cursor SELECT after the list.
constexpr int32_t kDeclareTrailingCursor = -2;
// Name, six integers, two texts and an absent literal, at least.
constexpr int32_t kDeclareEntryMinBytes = 4 + 6 * 4 + 2 * 4 + 1;

}  // namespace

TzbSqlDECLAREStatement::TzbSqlDECLAREStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
// Goes through Clear so that open cursors are closed while the SELECT still exists.
TzbSqlDECLAREStatement::~TzbSqlDECLAREStatement() { Clear(); }

// The cast relies on IsCursor being set only by the AddLocal overload that creates a
// TzbSqlCursorParmDef.
void TzbSqlDECLAREStatement::Clear() noexcept {
  // An open cursor lets go of its SELECT before the SELECT goes.
  for (TLocal& local : FLocalList)
    if (local.IsCursor) static_cast<TzbSqlCursorParmDef&>(*local.Def).CloseCursor();
  // The definitions go first because cursor definitions hold a plain pointer to the SELECT that
  // FCursorSelect owns.
  FLocalList.clear();
  FCursorSelect.reset();
}

// Adds an ordinary variable and takes over its default expression, which may be null.
void TzbSqlDECLAREStatement::AddLocal(const std::string& aName, TzbFieldType aDataType,
                                      int32_t aDecimals, int32_t aSize,
                                      const std::string& aCharacterSet, int32_t aCodePage,
                                      const std::string& aCollationName, uint32_t aLocale,
                                      TzbSqlDefaultType aDefaultType,
                                      std::unique_ptr<TzbSqlNode> aDefaultValue) {
  TLocal local;
  local.Def = std::make_unique<TzbSqlParmDef>();
  TzbSqlParmDef& def = *local.Def;
  def.NameStr = aName;
  def.DataType = aDataType;
  def.Decimals = aDecimals;
  def.Size = aSize;
  def.CharacterSet = aCharacterSet;
  def.CodePage = aCodePage;
  def.CollationName = aCollationName;
  def.Locale = aLocale;
  def.Mode = pmInOut;
  def.DefaultType = aDefaultType;
  local.Default = std::move(aDefaultValue);
  // The definition only borrows the default; local.Default owns it. Moving the TLocal into the
  // list moves the owning pointer and not the node, so this address stays valid.
  def.DefaultValue = local.Default.get();
  FLocalList.push_back(std::move(local));
}

// Adds a cursor variable. The SELECT is not taken over: callers here pass FCursorSelect.get(), and
// it has to outlive the entry.
void TzbSqlDECLAREStatement::AddLocal(const std::string& aName, TzbSqlAskedSelect* aCursorSelect) {
  TLocal local;
  local.Def = std::make_unique<TzbSqlCursorParmDef>(aName, aCursorSelect);
  local.IsCursor = true;
  FLocalList.push_back(std::move(local));
}

// Declares several names with one type. Each variable gets its own clone of the default, so for
// two names with the default 5 there are two separate literal nodes, and the node passed in is
// dropped on return.
void TzbSqlDECLAREStatement::AddLocals(const std::vector<PTokenRecord>& aNames,
                                       TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                                       const std::string& aCharacterSet, int32_t aCodePage,
                                       const std::string& aCollationName, uint32_t aLocale,
                                       TzbSqlDefaultType aDefaultType,
                                       std::unique_ptr<TzbSqlNode> aDefaultValue) {
  for (size_t i = 0; i < aNames.size(); ++i) {
    const std::string name = zbTokenName(aNames[i]);
    // A SELECT set beforehand turns the declaration into a cursor, and the type and default
    // arguments are then ignored. SetCursorSelect therefore has to be called before this method.
    if (FCursorSelect) {
      // Raised on reaching the second name, when the first is already in the list.
      if (i > 0) throw EzbSqlPSMException("DECLARE CURSOR must have only one local name");
      AddLocal(name, FCursorSelect.get());
      continue;
    }
    AddLocal(name, aDataType, aDecimals, aSize, aCharacterSet, aCodePage, aCollationName, aLocale,
             aDefaultType, aDefaultValue ? aDefaultValue->Clone(this) : nullptr);
  }
}

// Takes ownership and frees any SELECT held before. Cursor variables already in the list would
// still point to the old one, so set it before adding them.
void TzbSqlDECLAREStatement::SetCursorSelect(std::unique_ptr<TzbSqlAskedSelect> aSelect) {
  FCursorSelect = std::move(aSelect);
}

// Valid indexes run from 0 to LocalCount() - 1. The returned definition stays owned by the list
// and ends with Clear.
TzbSqlParmDef* TzbSqlDECLAREStatement::GetLocal(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= LocalCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return FLocalList[static_cast<size_t>(aIndex)].Def.get();
}

bool TzbSqlDECLAREStatement::IsCursorLocal(int32_t aIndex) const {
  // Called only for its range check, which raises before the list is indexed.
  GetLocal(aIndex);
  return FLocalList[static_cast<size_t>(aIndex)].IsCursor;
}

// Clear empties this node before the source is read, so aSource must be a different node.
void TzbSqlDECLAREStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDECLAREStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  // Cloned before the variables are added, because the cursor entries below must point to this
  // node's own SELECT and not to the source's.
  FCursorSelect = CloneChild(source.FCursorSelect, this);
  // A cursor variable stays one: a copied cursor DECLARE must still declare a cursor.
  for (const TLocal& local : source.FLocalList) {
    const TzbSqlParmDef& def = *local.Def;
    if (local.IsCursor) {
      AddLocal(def.NameStr, FCursorSelect.get());
      continue;
    }
    AddLocal(def.NameStr, def.DataType, def.Decimals, def.Size, def.CharacterSet, def.CodePage,
             def.CollationName, def.Locale, def.DefaultType,
             local.Default ? local.Default->Clone(this) : nullptr);
  }
}

std::unique_ptr<TzbSqlNode> TzbSqlDECLAREStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDECLAREStatement>(aParent);
  node->Assign(*this);
  return node;
}

// The names of ordinary variables are not compared, so two declarations that differ only in the
// name of an INTEGER variable are equal; nor are character set, code page, collation and locale. A
// cursor is compared by name, ignoring case, and by its SELECT.
bool TzbSqlDECLAREStatement::LocalsEqual(const TLocal& aLeft, const TzbSqlAskedSelect* aLeftSelect,
                                         const TLocal& aRight, const TzbSqlAskedSelect* aRightSelect) {
  // An entry holds just the cursor flag, so the SELECT of each side is handed in by the statement
  // that owns it.
  const TzbSqlAskedSelect* leftCursor = aLeft.IsCursor ? aLeftSelect : nullptr;
  const TzbSqlAskedSelect* rightCursor = aRight.IsCursor ? aRightSelect : nullptr;
  if (aLeft.IsCursor != aRight.IsCursor) return false;
  if (aLeft.IsCursor)
    return SameText(aLeft.Def->NameStr, aRight.Def->NameStr) &&
           TzbSqlNode::NodesIdentical(leftCursor, rightCursor);
  // Ordinary variables compare by type and default only.
  const TzbSqlParmDef& left = *aLeft.Def;
  const TzbSqlParmDef& right = *aRight.Def;
  return left.DataType == right.DataType && left.Decimals == right.Decimals &&
         left.Size == right.Size && left.DefaultType == right.DefaultType &&
         left.Mode == right.Mode &&
         TzbSqlNode::NodesIdentical(aLeft.Default.get(), aRight.Default.get());
}

bool TzbSqlDECLAREStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlDECLAREStatement*>(aNode);
  if (!other || other->LocalCount() != LocalCount()) return false;
  for (size_t i = 0; i < FLocalList.size(); ++i)
    if (!LocalsEqual(FLocalList[i], FCursorSelect.get(), other->FLocalList[i],
                     other->FCursorSelect.get()))
      return false;
  // Also covers a SELECT that no variable in the list refers to, which the loop above would not
  // notice.
  return Identical(FCursorSelect, other->FCursorSelect);
}

void TzbSqlDECLAREStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  // The first number selects the layout. A value of 3 means three entries follow at once. A
  // negative value is followed by a separate count: with -3 each entry ends in an optional cursor
  // node, with -2 one optional cursor comes after all entries, and with any other negative value
  // no cursor is read.
  const int32_t format = aReader.ReadInt();
  // The oldest form's first Int is the count itself. Nothing is allocated
  // ahead of the entries, so a count too large for the stream ends at the
  // first entry the stream cannot hold.
  const int32_t count = format >= 0 ? format : aReader.ReadCount(kDeclareEntryMinBytes);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = aReader.ReadLString();
    const int32_t type = aReader.ReadInt();
    // Checked before the cast below, so a damaged stream cannot produce an enum value outside the
    // known field types.
    if (type < 0 || type >= zbFieldTypeCount)
      aReader.StreamError(Format("the field type %d", {type}));
    const int32_t decimals = aReader.ReadInt();
    const int32_t size = aReader.ReadInt();
    // The stream order is character set, collation, locale, code page, which differs from the
    // parameter order of AddLocal. It must stay in step with SaveToStream.
    const std::string characterSet = aReader.ReadLString();
    const std::string collation = aReader.ReadLString();
    const auto locale = static_cast<uint32_t>(aReader.ReadInt());
    const int32_t codePage = aReader.ReadInt();
    const int32_t defaultType = aReader.ReadInt();
    // The range test relies on dtNull and dtCurrentUser being the first and last default kinds
    // accepted from a stream.
    if (defaultType < dtNull || defaultType > dtCurrentUser)
      aReader.StreamError(Format("the default kind %d", {defaultType}));
    std::unique_ptr<TzbSqlNode> literal = aReader.ReadNodeOpt(this);
    // Only a literal can give a variable its default when the routine runs.
    if (literal && !dynamic_cast<TzbSqlLiteral*>(literal.get()))
      aReader.StreamError("a default of class " + literal->ClassName());
    std::unique_ptr<TzbSqlAskedSelect> cursor;
    if (format == kDeclareWithCursors) cursor = ReadOptChild<TzbSqlAskedSelect>(aReader, this);
    // A cursor entry uses only the name. Its type, sizes and default were still read above,
    // because the next entry starts right after them.
    if (cursor) {
      FCursorSelect = std::move(cursor);
      AddLocal(name, FCursorSelect.get());
    } else {
      AddLocal(name, static_cast<TzbFieldType>(type), decimals, size, characterSet, codePage,
               collation, locale, static_cast<TzbSqlDefaultType>(defaultType), std::move(literal));
    }
  }
  if (format == kDeclareTrailingCursor) {
    // In this layout the cursor has no name of its own: it is added as a further entry under the
    // name of the last variable, or under an empty name when the list is empty.
    if (std::unique_ptr<TzbSqlAskedSelect> cursor = ReadOptChild<TzbSqlAskedSelect>(aReader, this)) {
      FCursorSelect = std::move(cursor);
      AddLocal(FLocalList.empty() ? std::string() : FLocalList.back().Def->NameStr,
               FCursorSelect.get());
    }
  }
}

// Writes the layout with a cursor node per entry whatever layout the node was loaded from, so an
// older form is converted the next time it is saved.
void TzbSqlDECLAREStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(kDeclareWithCursors);
  aWriter.WriteInt(LocalCount());
  for (const TLocal& local : FLocalList) {
    const TzbSqlParmDef& def = *local.Def;
    aWriter.WriteLString(def.NameStr);
    aWriter.WriteInt(def.DataType);
    aWriter.WriteInt(def.Decimals);
    aWriter.WriteInt(def.Size);
    aWriter.WriteLString(def.CharacterSet);
    aWriter.WriteLString(def.CollationName);
    aWriter.WriteInt(static_cast<int32_t>(def.Locale));
    aWriter.WriteInt(def.CodePage);
    aWriter.WriteInt(def.DefaultType);
    aWriter.WriteNodeOpt(local.Default.get());
    // Written for ordinary variables too, as an absent node, since the reader expects this slot in
    // every entry of the layout.
    aWriter.WriteNodeOpt(local.IsCursor ? FCursorSelect.get() : nullptr);
  }
}

// Gives the names only; types, defaults and the cursor's SELECT are left out, so the text cannot
// be parsed back into the same declaration.
std::string TzbSqlDECLAREStatement::ToString() const {
  std::string text = "DECLARE ";
  for (size_t i = 0; i < FLocalList.size(); ++i) {
    if (i > 0) text += ", ";
    text += FLocalList[i].Def->NameStr;
  }
  return text;
}

// The callback sees this node before the nodes of the cursor's SELECT. Default expressions are not
// visited.
void TzbSqlDECLAREStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                      bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCursorSelect) FCursorSelect->Traverse(aCallback, aUserData, aIncludeNested);
}

// Only a cursor's SELECT is asked, so a declaration of ordinary variables refers to no table.
bool TzbSqlDECLAREStatement::RefersTo(const std::string& aTableName) {
  return FCursorSelect && FCursorSelect->RefersTo(aTableName);
}

bool TzbSqlDECLAREStatement::RefersTo2(const std::string& aTableName,
                                       const std::string& aColumnName) {
  return FCursorSelect && FCursorSelect->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlDECLAREStatement::Simplify() { return FCursorSelect && FCursorSelect->Simplify(); }

void TzbSqlDECLAREStatement::Unbind() {
  if (FCursorSelect) FCursorSelect->Unbind();
}

uint32_t TzbSqlDECLAREStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                         int32_t&, int32_t&) {
  // Ordinary variables need nothing at this point; the rest attaches the SELECT to a cursor.
  if (!FCursorSelect || FLocalList.empty()) return 0;
  // The variables were defined when the run started; a cursor outside a
  // routine body has none to attach to.
  const std::string name = FLocalList.front().Def->NameStr;
  // The definition is looked up in the running context and not taken from FLocalList, because the
  // context's definition is the one the other statements find by name.
  TzbSqlParmDef* def = nullptr;
  if (!aContext || !aContext->LookUpLocal(name, def))
    throw EzbSqlPSMException("Could not resolve \"%s\"", {name});
  // The name may resolve to an ordinary variable; that is reported with the same error as a name
  // that is not found.
  auto* cursor = dynamic_cast<TzbSqlCursorParmDef*>(def);
  if (!cursor) throw EzbSqlPSMException("Could not resolve \"%s\"", {name});
  // A cursor an earlier run (or round) left open starts closed again.
  cursor->CloseCursor();
  // Follows the close, so that no open cursor is working on the SELECT while its bindings are
  // released.
  FCursorSelect->Unbind();
  cursor->CursorSelect = FCursorSelect.get();
  return 0;
}

// --- TzbSqlSETStatement ------------------------------------------------------

namespace {

// Selects the variable types whose new value SET passes through CheckTextFits; values for other
// types are assigned without that check.
bool IsTextType(TzbFieldType aType) {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString ||
         aType == zbtNullString || aType == zbtWideString;
}

// Raises the conversion's error when aValue's text does not fit aDef's
// field; the variable itself keeps the whole text.
void CheckTextFits(const TzbSqlParmDef& aDef, const Variant& aValue) {
  const bool wide = aDef.DataType == zbtWideChar || aDef.DataType == zbtWideString;
  const std::string text = VarToStr(aValue);
  // A zero or negative declared size counts as 0. After the early return below, size is at most
  // 4096 or at most the byte length of the text, which bounds the buffer. For example, 20 bytes
  // for a field of 10000 return at once, while 20 bytes for a field of 10 go on to the conversion.
  const size_t size = aDef.Size > 0 ? static_cast<size_t>(aDef.Size) : 0;
  // A text shorter than the field in every unit always fits, whatever the
  // declared size; this also keeps a damaged size from sizing the buffer.
  if (text.size() < size && size > 4096) return;
  // Leaves room for a terminator: a field of size 10 gets 11 bytes, or 22 when its characters take
  // two bytes each.
  std::vector<uint8_t> scratch(wide ? size * 2 + 2 : size + 1);
  const Variant native = wide ? Variant(zbUtf8ToUtf16(text)) : Variant(text);
  // Called for the error it may raise; the converted bytes in scratch are thrown away.
  zbVariantToNative(aDef.DataType, static_cast<uint16_t>(aDef.CodePage), aDef.Size, aDef.Decimals,
                    native, scratch.data(), static_cast<int32_t>(scratch.size()));
}

}  // namespace

// Reports a TIME expression for a TIMESTAMP variable before the statement runs. A target that
// cannot be resolved is passed over here, because Execute raises its own error for it.
void TzbSqlSETStatement::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (aPrebinding || FValueSourceType != vstExpression || !FSource || !aContext || FIsNew) return;
  TzbSqlParmDef* def = nullptr;
  if (!aContext->LookUpLocal(TargetStr(), def) || !def) return;
  if (def->DataType == zbtDateTime && FSource->GetType(aContext) == zbtTime)
    throw EzbSqlPSMException(
        "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP");
}

// Resolves the target as a column through the parent node, for statements with FIsNew set, whose
// target is a field and not a variable. Returns null when there is no parent, so callers have to
// test the result.
TzbSqlFieldProxy* TzbSqlSETStatement::BindTarget(TzbSqlContext* aContext) {
  if (!Parent()) return nullptr;
  bool outer = false;
  return Parent()->BindColumn(aContext, false, "", TargetAliasStr(), TargetStr(), TargetLoc(),
                              nullptr, bsNormal, outer, true);
}

uint32_t TzbSqlSETStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&,
                                     int32_t&) {
  if (!aContext) throw EzbSqlPSMException("SET may not appear in a non-function block");
  const std::string name = TargetStr();
  // SetToDefault works on a variable of the context by name, so a field target is refused.
  if (FValueSourceType == vstDefault) {
    if (FIsNew) throw EzbSqlPSMException("DEFAULT cannot be used in this context");
    aContext->SetToDefault(name);
    return 0;
  }
  // Taken also when the kind is an expression but none is present, so FSource is not null in the
  // code below.
  if (FValueSourceType == vstNull || !FSource) {
    if (FIsNew) {
      if (TzbSqlFieldProxy* field = BindTarget(aContext)) field->SetValue(Variant::Null(), false, true);
    } else {
      aContext->SetValue(name, Variant::Null(), nullptr);
    }
    return 0;
  }
  // A field target gets the value as evaluated; the type matching and the length check below apply
  // to variables only.
  if (FIsNew) {
    TzbSqlFieldProxy* field = BindTarget(aContext);
    if (!field) throw EzbSqlPSMException("Cannot bind field in %s", {ToString()});
    field->SetValue(FSource->GetValue(aContext), false, true);
    return 0;
  }
  TzbSqlParmDef* def = nullptr;
  // The definition is needed before the expression is evaluated, because its data type steers the
  // checks and the matching that follow.
  if (!aContext->LookUpLocal(name, def) || !def)
    throw EzbSqlPSMException("Could not resolve \"%s\"", {name});
  // Repeated from Bind, which returns without testing when it is prebinding, has no context or
  // cannot find the variable.
  if (def->DataType == zbtDateTime && FSource->GetType(aContext) == zbtTime)
    throw EzbSqlPSMException(
        "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP");
  // Has to precede GetValue, so that the expression knows the variable's type when it is
  // evaluated.
  FSource->MatchType(aContext, def->DataType);
  const Variant value = FSource->GetValue(aContext);
  // Runs before the assignment, so when the text does not fit the error leaves the variable with
  // its old value. Null has no text to measure and goes straight through.
  if (IsTextType(def->DataType) && !value.IsNull()) CheckTextFits(*def, value);
  aContext->SetValue(name, value, nullptr);
  return 0;
}

TzbSqlSETStatement::~TzbSqlSETStatement() = default;

// The source expression is cloned with this node as its parent, so the two statements share no
// nodes afterwards.
void TzbSqlSETStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlSETStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FTarget.SetStr(source.TargetStr());
  FTargetAlias.SetStr(source.TargetAliasStr());
  FValueSourceType = source.FValueSourceType;
  FSource = CloneChild(source.FSource, this);
  FIsNew = source.FIsNew;
}

std::unique_ptr<TzbSqlNode> TzbSqlSETStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSETStatement>(aParent);
  node->Assign(*this);
  return node;
}

// Target and alias are compared without regard to case, so SET Total and SET TOTAL are equal if
// the rest agrees.
bool TzbSqlSETStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlSETStatement*>(aNode);
  return other && SameText(other->TargetStr(), TargetStr()) &&
         SameText(other->TargetAliasStr(), TargetAliasStr()) && other->FIsNew == FIsNew &&
         other->FValueSourceType == FValueSourceType && Identical(FSource, other->FSource);
}

// Reads the fields in the order SaveToStream writes them, with the alias at the end and apart from
// the target name.
void TzbSqlSETStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FTarget.SetStr(aReader.ReadLString());
  const int32_t kind = aReader.ReadInt();
  // The kind is tested as an integer first, so only values from vstNull to vstExpression are cast
  // to the enum.
  if (kind < vstNull || kind > vstExpression)
    aReader.StreamError(Format("the value source %d", {kind}));
  FValueSourceType = static_cast<TzbSqlValueSourceType>(kind);
  // The expression may be absent whatever the kind says; Execute then assigns null unless the kind
  // is vstDefault.
  FSource = ReadOptChild<TzbSqlCondExp>(aReader, this);
  FIsNew = aReader.ReadBool();
  FTargetAlias.SetStr(aReader.ReadLString());
}

void TzbSqlSETStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(TargetStr());
  aWriter.WriteInt(FValueSourceType);
  aWriter.WriteNodeOpt(FSource.get());
  aWriter.WriteBool(FIsNew);
  aWriter.WriteLString(TargetAliasStr());
}

std::string TzbSqlSETStatement::ToString() const {
  std::string text = "SET ";
  const std::string alias = TargetAliasStr();
  // The alias is printed only when there is one: alias n and target x give "SET n.x = " before the
  // value.
  if (!alias.empty()) text += alias + ".";
  return text + TargetStr() + " = " + (FSource ? FSource->ToString() : std::string(" NULL"));
}

void TzbSqlSETStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                  bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSource) FSource->Traverse(aCallback, aUserData, aIncludeNested);
}

// Looks at the assigned expression only; the target and its alias are not taken into account.
bool TzbSqlSETStatement::RefersTo(const std::string& aTableName) {
  return FSource && FSource->RefersTo(aTableName);
}

bool TzbSqlSETStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSource && FSource->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlSETStatement::Simplify() { return FSource && FSource->Simplify(); }

void TzbSqlSETStatement::Unbind() {
  if (FSource) FSource->Unbind();
}

namespace {
// Nothing refers to these two objects by name. They exist for what their construction does at
// program start, so they must not be removed as unused variables.
TzbSqlNodeRegistration<TzbSqlDECLAREStatement> sRegDeclare;
TzbSqlNodeRegistration<TzbSqlSETStatement> sRegSet;
}  // namespace
