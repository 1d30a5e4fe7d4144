// Column lists, the name nodes and the SQL name and type routines.
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"

// --- TzbSqlName --------------------------------------------------------------

std::string TzbSqlName::Str() const { return fToken ? zbTokenName(fToken) : fText; }

// Compares against Str(), so setting a token-backed name to the text it already shows keeps the
// token, and with it what Location() reports. Any other text, even one that differs only in case,
// replaces the token, and Str() reads fText from then on.
void TzbSqlName::SetStr(const std::string& aText) {
  if (aText == Str()) return;
  fText = aText;
  fToken = nullptr;
}

std::string TzbSqlName::Location() const { return zbTokenLocation(fToken); }

// --- TzbColumn and TzbColumnList ---------------------------------------------

std::string TzbColumn::Name() const {
  // A name given as text wins. The token supplies the name of columns added through the token
  // overload of AddColumn(), which passes an empty string here.
  if (!cName.empty()) return cName;
  return zbTokenName(cToken);
}

std::string TzbColumn::Location() const { return zbTokenLocation(cToken); }

TzbColumnList::~TzbColumnList() { Clear(); }

// The list owns the column but not aInfo: both overloads without a hidden flag pass false, and
// Clear() leaves the info of such columns alone. The returned pointer is good until the list is
// cleared or destroyed.
TzbColumn* TzbColumnList::AddColumn(PTokenRecord aToken, TObject* aInfo) {
  clColumns.push_back(std::make_unique<TzbColumn>(aToken, std::string(), aInfo, false));
  return clColumns.back().get();
}

TzbColumn* TzbColumnList::AddColumn(const std::string& aName, TObject* aInfo) {
  clColumns.push_back(std::make_unique<TzbColumn>(nullptr, aName, aInfo, false));
  return clColumns.back().get();
}

// With aHidden set the list takes over aInfo and frees it in Clear(); otherwise aInfo stays with
// the caller.
TzbColumn* TzbColumnList::AddColumn(const std::string& aName, TObject* aInfo, bool aHidden) {
  try {
    clColumns.push_back(std::make_unique<TzbColumn>(nullptr, aName, aInfo, aHidden));
  } catch (...) {
    // Ownership of a hidden info passes at the call, not on success. If the allocation fails, no
    // column exists through which Clear() could free it, so it is freed here before the exception
    // goes on.
    if (aHidden && aInfo) aInfo->Free();
    throw;
  }
  return clColumns.back().get();
}

// Compares without regard to ASCII case. Among columns with equal names the first added is found;
// -1 means there is none.
int32_t TzbColumnList::IndexOf(const std::string& aSearch) const {
  for (size_t i = 0; i < clColumns.size(); ++i)
    if (zbSameTextAscii(clColumns[i]->Name(), aSearch)) return static_cast<int32_t>(i);
  return -1;
}

TzbColumn* TzbColumnList::GetColumn(int32_t aIndex) const {
  // The negative test has to come first, because the cast to size_t below would turn -1 into a
  // huge index.
  if (aIndex < 0 || aIndex >= Count())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return clColumns[static_cast<size_t>(aIndex)].get();
}

void TzbColumnList::Clear() {
  std::vector<std::unique_ptr<TzbColumn>> columns;
  // The list is emptied before anything is freed, so code that runs from Free() and looks at this
  // list finds it empty and not half destroyed. The column objects go when the local vector ends,
  // after the infos they point to.
  columns.swap(clColumns);
  for (auto& column : columns)
    if (column->Hidden() && column->Info()) column->Info()->Free();
}

// --- TzbSqlColumnListOwner ---------------------------------------------------

TzbSqlColumnListOwner::TzbSqlColumnListOwner(TzbSqlNode* aParent, bool aIsSelect)
    : TzbSqlRootNode(aParent, aIsSelect), scloColumns(std::make_unique<TzbColumnList>()) {}

TzbSqlColumnListOwner::~TzbSqlColumnListOwner() = default;

// --- TzbSqlInsertItem --------------------------------------------------------

void TzbSqlInsertItem::AddColumnDef(TzbSqlColumnListOwner& aTarget) {
  // Adds the column by name alone: it has no token and no info, so Clear() has nothing to free for
  // it.
  aTarget.Columns().AddColumn(ColumnNameStr(), nullptr);
}

void TzbSqlInsertItem::Assign(const TzbSqlNode& aSource) {
  // Copies the text, not the token. A clone of a parsed item therefore has the name but no token
  // of its own behind it.
  ColumnName.SetStr(SourceAs<TzbSqlInsertItem>(aSource).ColumnNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlInsertItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlInsertItem>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlInsertItem::Equals(const TzbSqlNode* aNode) const {
  // A null aNode also fails the cast, so comparing with no node gives false.
  const auto* other = dynamic_cast<const TzbSqlInsertItem*>(aNode);
  return other && zbSameTextAscii(ColumnNameStr(), other->ColumnNameStr());
}

void TzbSqlInsertItem::LoadFromStream(TzbSqlPSMReader& aReader) {
  ColumnName.SetStr(aReader.ReadLString());
}

void TzbSqlInsertItem::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(ColumnNameStr());
}

std::string TzbSqlInsertItem::ToString() const { return ColumnNameStr(); }

// A leaf of the tree: there are no children to visit, which is why the nesting flag is ignored.
void TzbSqlInsertItem::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) {
  aCallback(this, aUserData);
}

// --- TzbSqlColumn ------------------------------------------------------------

void TzbSqlColumn::Assign(const TzbSqlNode& aSource) {
  ColumnName.SetStr(SourceAs<TzbSqlColumn>(aSource).ColumnNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlColumn::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlColumn>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlColumn::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlColumn*>(aNode);
  // Column names are compared by locale rules here, whereas TzbSqlInsertItem folds ASCII case
  // only.
  return other && zbCompareTextLocale(ColumnNameStr(), other->ColumnNameStr()) == 0;
}

void TzbSqlColumn::LoadFromStream(TzbSqlPSMReader& aReader) {
  ColumnName.SetStr(aReader.ReadLString());
}

void TzbSqlColumn::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(ColumnNameStr());
}

std::string TzbSqlColumn::ToString() const {
  const std::string name = ColumnNameStr();
  // The result begins with a blank so that it can be appended straight to preceding SQL text. A
  // name with a blank in it or a reserved word is put in double quotes: Order Date becomes "Order
  // Date", while City stays bare.
  if (name.find(' ') == std::string::npos && !zbSqlIsReservedWord(name)) return " " + name;
  return " \"" + name + "\"";
}

void TzbSqlColumn::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) {
  aCallback(this, aUserData);
}

// --- TzbSqlBaseColumn --------------------------------------------------------

void TzbSqlBaseColumn::LoadFromStream(TzbSqlPSMReader& aReader) {
  // Table first, then field, in the order SaveToStream() writes them. Both are plain strings, so a
  // swap would raise no error and simply exchange the names.
  TableName.SetStr(aReader.ReadLString());
  FieldName.SetStr(aReader.ReadLString());
}

void TzbSqlBaseColumn::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(TableNameStr());
  aWriter.WriteLString(FieldNameStr());
}

// --- Routines ----------------------------------------------------------------

std::string zbSqlUnquote(const std::string& aName) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one. Both ends must be the same kind of quote: "a" gives a, "" gives an empty string, and "a'
  // comes back unchanged.
  if (aName.size() >= 2 && (aName.front() == '"' || aName.front() == '\'') &&
      aName.back() == aName.front())
    return aName.substr(1, aName.size() - 2);
  return aName;
}

namespace {

bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool zbSqlNeedsQuotes(const std::string& aName) {
  if (aName.empty()) return false;
  for (size_t i = 0; i < aName.size(); ++i) {
    const char c = aName[i];
    // A digit is plain anywhere but in front, so Col1 needs no quotes and 1Col does. Bytes of
    // non-ASCII characters match none of these tests, so such names are reported as needing
    // quotes.
    const bool plain = c == '@' || c == '_' || IsAsciiLetter(c) || (i > 0 && IsAsciiDigit(c));
    if (!plain) return true;
  }
  return false;
}

bool zbSqlIsReservedWord(std::string_view aText) {
  const std::u16string text = zbUtf8ToUtf16(aText);
  return zbSqlIsReservedWord(std::u16string_view(text));
}

// Replaces each UTF-16 unit outside the kept set with an underscore, so the result is pure ASCII:
// Sales/2024 becomes Sales_2024. Different names can end up the same, as a/b and a:b both give
// a_b.
std::string zbSqlSafeTableName(const std::string& aName) {
  static constexpr std::string_view kKept = " !#$%&()+-.@[]^_{}~";
  // Per character, so that a character above 255 becomes one "_".
  const std::u16string text = zbUtf8ToUtf16(aName);
  std::string result;
  result.reserve(text.size());
  for (char16_t c : text) {
    // The range test must precede the casts to char, which keep just the low byte: U+0141 would
    // otherwise be taken for the letter A, 0x41.
    const bool kept = c < 128 && (IsAsciiLetter(static_cast<char>(c)) ||
                                  IsAsciiDigit(static_cast<char>(c)) ||
                                  kKept.find(static_cast<char>(c)) != std::string_view::npos);
    result += kept ? static_cast<char>(c) : '_';
  }
  return result;
}

std::string zbSqlFieldTypeDecl(TzbFieldType aFieldType, int32_t aDecimals, int32_t aSize) {
  // Indexed by the numeric value of TzbFieldType, so the words must stand in the order of that
  // enumeration. A type added there needs its word at the same place here; an entry left out at
  // the end would be a null pointer, from which no string can be built.
  static constexpr const char* kWords[zbFieldTypeCount] = {
      " BOOL",     " CHAR",      " NCHAR",       " TINYINT",    " WORD",     " DWORD",
      " SHORTINT", " SMALLINT",  " INT",         " LARGEINT",   " AUTOINC",  " FLOAT",
      " REAL",     " EXTENDED",  " MONEY",       " DATE",       " TIME",     " DATETIME",
      " INTERVAL", " BLOB",      " TEXT",        " IMAGE",      " BYTEARRAY", " SHORTSTRING",
      " NULLSTRING", " NVARCHAR", " RECREV",     " GUID",       " DECIMAL",  " NTEXT",
      " FMTBCD"};
  const auto type = static_cast<size_t>(aFieldType);
  // A value outside the table gives an empty declaration. A negative value becomes a very large
  // size_t and is caught by the same test.
  if (type >= std::size(kWords)) return {};
  std::string result = kWords[type];
  switch (aFieldType) {
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
      // For these types zero decimals means that none were declared, so the word stands alone.
      if (aDecimals != 0) result += Format("(%d)", {aDecimals});
      break;
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      result += Format("(%d)", {aSize});
      break;
    case zbtBCD:
    case zbtFmtBCD:
      // Size comes first and then decimals, both written even when zero: size 10 with 2 decimals
      // gives (10, 2).
      result += Format("(%d, %d)", {aSize, aDecimals});
      break;
    default:
      break;
  }
  return result;
}

// Positions count from 1 so that 0 can mean not found: b in abc gives 2.
int32_t zbCharPos(char aCh, const std::string& aText) {
  const size_t at = aText.find(aCh);
  return at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1;
}

std::string zbSqlSplitAtChar(char aCh, const std::string& aText, std::string& aRight) {
  const size_t at = aText.find(aCh);
  if (at == std::string::npos) {
    aRight = aText;
    return {};
  }
  std::string left = aText.substr(0, at);
  aRight = aText.substr(at + 1);  // aRight may be aText itself
  return left;
}

void zbSqlCheckGlobalTempName(PTokenRecord aToken) {
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // test.
  if (zbTokenName(aToken).rfind("###", 0) != 0)
    throw EzbInternalSQLException("The name of a global temporary table must start with a ### prefix");
}

void zbSqlCheckLocalTempName(PTokenRecord aToken) {
  // One # is enough to pass, which covers the ## prefix as well.
  if (zbTokenName(aToken).rfind('#', 0) != 0)
    throw EzbInternalSQLException(
        "The name of a local temporary table must start with either a # or a ## prefix");
}

namespace {
// These objects are constructed during static initialisation. The stream reader creates nodes by
// class name and raises an error for a class that is not registered.
TzbSqlNodeRegistration<TzbSqlInsertItem> sRegInsertItem;
TzbSqlNodeRegistration<TzbSqlColumn> sRegColumn;
}  // namespace
