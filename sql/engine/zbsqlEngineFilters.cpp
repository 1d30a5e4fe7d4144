#include "sql/engine/zbsqlEngineFilters.h"

#include <cstring>
#include <span>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlLoaderSettings.h"
#include "sql/exec/zbsqlTableExpLive.h"

namespace {

[[noreturn]] void EngineFiltersAssertionFailure(int aLine) { zbAssertionFailure("zbsqlEngineFilters", aLine); }

constexpr char16_t kFramePrefix[] = u"SELECT * FROM x WHERE ";
constexpr size_t kFramePrefixLength = sizeof(kFramePrefix) / sizeof(char16_t) - 1;

// The proxy a condition runs with: the database's own SQL engine decides
// the locale and where the routine tables live.
TzbSqlDatabaseProxy* AcquireProxy(TzbSqlAbstractDatabase* aDatabase) {
  TzbAbstractSession* session = aDatabase->Session();
  TzbBaseServerEngine* server = session ? session->ServerEngine() : aDatabase->GetServerEngine();
  auto* engine = dynamic_cast<TzbSqlEngine*>(zbSqlEngineOf(server));
  return zbAcquireSqlDatabaseProxy(aDatabase, engine ? engine->LCID() : 0,
                                   engine ? engine->DictionaryMode() : dmPersistant);
}

}  // namespace

// ---------------------------------------------------------------------------
// The compiled condition

TzbSqlFrameCondition::~TzbSqlFrameCondition() {
  TzbSqlDatabaseProxy* database = RootNode ? RootNode->Database() : nullptr;
  Context.reset();
  RootNode.reset();
  Tokens.reset();
  if (database) zbReleaseSqlDatabaseProxy(database);
}

void TzbSqlFrameCondition::Compile(const std::u16string& aSqlText, TzbAbstractCursor* aCursor) {
  WideQuery = kFramePrefix + aSqlText + u";";
  {
    // The condition alone, behind blanks as long as the prefix, so that its
    // positions are those of the frame. A text the frame cannot hold either
    // (an empty one fails at the ";") gets the frame's own error.
    const std::u16string alone = std::u16string(kFramePrefixLength, u' ') + aSqlText;
    try {
      TzbSqlParseResult condition = zbSqlParseCondition(alone, TzbSqlParseCaller::FilterOrCheck);
    } catch (const EzbInternalSQLException&) {
      TzbSqlParseResult frame = zbSqlParseText(WideQuery, TzbSqlParseCaller::FilterOrCheck);
      throw;
    }
  }
  TzbSqlParseResult parsed = zbSqlParseText(WideQuery, TzbSqlParseCaller::FilterOrCheck);
  parsed.Parser->Compile();
  RootNode = parsed.Parser->TakeRootNode();
  if (!RootNode) EngineFiltersAssertionFailure(__LINE__);
  parsed.Parser.reset();
  Tokens = std::move(parsed.Tokens);

  TzbSqlDatabaseProxy* proxy = nullptr;
  TzbLocaleDescriptor* locale = nullptr;
  if (auto* database = aCursor ? dynamic_cast<TzbSqlAbstractDatabase*>(aCursor->Database()) : nullptr) {
    proxy = AcquireProxy(database);
    RootNode->SetDatabase(proxy);
    TzbSqlAbstractDatabase* owner = proxy ? proxy->SqlDatabase() : nullptr;
    if (!owner || !owner->Session()) EngineFiltersAssertionFailure(__LINE__);
    locale = owner->Session()->ClientDefaultLocale();
  }
  Context = std::make_unique<TzbSqlContext>(proxy, zbNow(), locale);
}

// ---------------------------------------------------------------------------
// TzbSqlFilterStatement

TzbSqlFilterStatement::TzbSqlFilterStatement(IzbFieldsSource* aFieldsSource, const std::u16string& aSqlText)
    : TzbBaseSqlFilterStatement(aFieldsSource, aSqlText),
      sfsAbstractCursor(dynamic_cast<TzbAbstractCursor*>(aFieldsSource)) {
  sfsCondition.Compile(aSqlText, sfsAbstractCursor);
  TzbSqlContext& context = *sfsCondition.Context;
  context.ExternalColumnResolver = [this](const std::string& aName, TzbFieldType& aType, int32_t& aSize,
                                          int32_t& aDecimals, TzbLocaleDescriptor*& aLocale) {
    return ResolveColumn(aName, aType, aSize, aDecimals, aLocale);
  };
  context.ExternalColumnGetter = [this](int32_t aColumn) { return GetColumnValue(aColumn); };
  context.IsSqlFilter = true;
  if (!sfsCondition.RootNode->WhereIsValidFilterStatement())
    throw EzbInternalSQLException(
        std::string("The statement \"%s\" cannot be used as a stand-alone SQL filter statement"),
        {zbUtf16ToUtf8(aSqlText)});
  sfsCondition.RootNode->BindWhere(&context);
}

TzbSqlFilterStatement::~TzbSqlFilterStatement() = default;

bool TzbSqlFilterStatement::Evaluate() {
  return sfsCondition.RootNode->EvaluateWhere(sfsCondition.Context.get()) == tsbTrue;
}

// ---------------------------------------------------------------------------
// TzbSqlCheckStatement

TzbSqlCheckStatement::TzbSqlCheckStatement(TzbFieldsDescriptor* aFieldsDescriptor,
                                           TzbFieldDescriptor* aFieldDescriptor, TzbAbstractCursor* aCursor,
                                           const std::u16string& aSqlText)
    : TzbBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText),
      scsServerCursor(dynamic_cast<TzbSqlAbstractCursor*>(aCursor)),
      scsSqlText(aSqlText) {
  scsCondition.Compile(aSqlText, aCursor);
  // A check runs against the records of a SQL database's cursor: a
  // dictionary that brings one anywhere else is damaged.
  if (!scsCondition.RootNode->Database())
    throw EzbSqlCheckStatementException(
        zbErr::CorruptFile,
        zbEscapeExceptionDataMarkers("Corrupt file - other than header. The CHECK constraint \"" +
                                     zbUtf16ToUtf8(aSqlText) + "\" has no cursor of an SQL database to run on"));
  TzbSqlContext& context = *scsCondition.Context;
  context.ExternalColumnResolver = [this](const std::string& aName, TzbFieldType& aType, int32_t& aSize,
                                          int32_t& aDecimals, TzbLocaleDescriptor*& aLocale) {
    return ResolveColumn(aName, aType, aSize, aDecimals, aLocale);
  };
  context.ExternalColumnGetter = [this](int32_t aColumn) { return GetColumnValue(aColumn); };
  scsValidFilter = scsCondition.RootNode->WhereIsValidFilterStatement();
}

TzbSqlCheckStatement::~TzbSqlCheckStatement() = default;

bool TzbSqlCheckStatement::AllowsBlobFields() { return Cursor() != nullptr; }

Variant TzbSqlCheckStatement::GetBlobValue(TzbFieldDescriptor* aFieldDescriptor, const uint8_t* aBlobReference,
                                           bool aOld) {
  TzbAbstractCursor* cursor = Cursor();
  if (!cursor || !aFieldDescriptor || !aBlobReference) return Variant::Null();
  int64_t blob = 0;
  std::memcpy(&blob, aBlobReference, sizeof(blob));
  const int32_t field = aFieldDescriptor->Number();
  uint32_t length = 0;
  uint32_t code = scsServerCursor ? scsServerCursor->sbcBlobGetLength(field, blob, length, aOld)
                                  : cursor->BlobGetLength(field, blob, length, aOld);
  if (code != 0) throw EzbSqlCheckStatementException(static_cast<int64_t>(code));
  if (length == 0) return Variant::Null();
  TzbMemoryStream stream;
  code = scsServerCursor ? scsServerCursor->sbcBlobRead(field, blob, 0, length, &stream, aOld)
                         : cursor->BlobRead(field, blob, 0, length, &stream, aOld);
  if (code != 0) throw EzbSqlCheckStatementException(static_cast<int64_t>(code));
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  const size_t size = static_cast<size_t>(stream.Size());
  switch (aFieldDescriptor->FieldType()) {
    case zbtBlobWideMemo: {
      std::u16string text(size / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes, text.size() * 2);
      return Variant(zbUtf16ToUtf8(text));
    }
    case zbtBlobMemo: {
      std::u16string text;
      zbCodePageToUtf16(aFieldDescriptor->UsedStorageCodePage(),
                        std::string_view(reinterpret_cast<const char*>(bytes), size), text);
      return Variant(zbUtf16ToUtf8(text));
    }
    default:
      return Variant::FromBytes(std::span<const uint8_t>(bytes, size));
  }
}

bool TzbSqlCheckStatement::Evaluate() {
  if (!scsValidFilter)
    throw EzbInternalSQLException(std::string("The check condition \"%s\" is invalid"),
                                  {zbUtf16ToUtf8(scsSqlText)});
  TzbSqlContext* context = scsCondition.Context.get();
  context->TriggerAction = TriggerAction() == 2 ? taUpdating : taInserting;
  return scsCondition.RootNode->EvaluateWhere(context) != tsbFalse;
}

// ---------------------------------------------------------------------------
// The classes

namespace {

class TFilterStatementClass final : public TzbSqlFilterStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aFieldsSource,
                                                    const std::u16string& aSqlText) const override {
    return std::make_unique<TzbSqlFilterStatement>(aFieldsSource, aSqlText);
  }
};

class TCheckStatementClass final : public TzbSqlCheckStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlCheckStatement> Create(TzbFieldsDescriptor* aFieldsDescriptor,
                                                   TzbFieldDescriptor* aFieldDescriptor, TzbAbstractCursor* aCursor,
                                                   const std::u16string& aSqlText) const override {
    return std::make_unique<TzbSqlCheckStatement>(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText);
  }
};

}  // namespace

const TzbSqlFilterStatementClass& zbSqlFilterStatementClass() noexcept {
  static const TFilterStatementClass sClass;
  return sClass;
}

const TzbSqlCheckStatementClass& zbSqlCheckStatementClass() noexcept {
  static const TCheckStatementClass sClass;
  return sClass;
}
