#pragma once
// The proxies through which SQL reaches databases, tables and columns, and
// the small containers they take: column definitions from which tables and
// temporary results are made, index segment definitions, and the errors the
// proxies raise (each with the server's code and its standard text).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllException.h"
#include "platform/zbVariant.h"
#include "sql/access/zbSQLProxiesIntf.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlTableProxy.h"


ZB_DECLARE_EXCEPTION(EzbSqlProxyException, EzbBaseException);
ZB_DECLARE_EXCEPTION(EzbSqlDatabaseProxyException, EzbSqlProxyException);
ZB_DECLARE_EXCEPTION(EzbSqlTableProxyException, EzbSqlProxyException);
ZB_DECLARE_EXCEPTION(EzbSqlFieldProxyException, EzbSqlProxyException);

// ---------------------------------------------------------------------------
// Column definitions

struct TzbSqlFieldDefProxyRec {
  std::string Name;
  std::string Description;
  TzbFieldType FieldType = zbtBoolean;
  // Characters or digits; 0 for variable-length text becomes 255.
  int32_t Size = 0;
  // Decimals; for text 0 for variable length, else the fixed length.
  int32_t Decimals = 0;
  int32_t AutoIncStart = 0;
  int32_t AutoIncStep = 0;
  bool Required = false;
  TzbSqlDefaultType DefaultType = dtNull;
  Variant DefaultValue;
  bool Hidden = false;
  std::unique_ptr<TzbLocaleDescriptor> Locale;  // owned
  bool Aggregate = false;
  TObject* Expression = nullptr;  // not owned
};

class TzbSqlFieldDefList : public TzbObject {
  ZB_CLASS(TzbSqlFieldDefList, TzbObject)

 public:
  TzbSqlFieldDefList() = default;
  ~TzbSqlFieldDefList() override;

  // Appends a column; a copy of aLocaleDesc is kept. A name already in the
  // list (in any letter case) is refused and nothing is added.
  void AddField(const std::string& aName, const std::string& aDescription, TzbFieldType aType, int32_t aUnit,
                int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired, TzbSqlDefaultType aDefaultType,
                const Variant& aDefaultValue, bool aHidden, const TzbLocaleDescriptor* aLocaleDesc,
                TObject* aExpression);
  // The list takes aLocaleDesc over.
  void AddField(const std::string& aName, const std::string& aDescription, TzbFieldType aType, int32_t aUnit,
                int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired, TzbSqlDefaultType aDefaultType,
                const Variant& aDefaultValue, bool aHidden, std::unique_ptr<TzbLocaleDescriptor> aLocaleDesc,
                bool aAggregate, TObject* aExpression);
  void InsertField(int32_t aIndex, const std::string& aName, const std::string& aDescription, TzbFieldType aType,
                   int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                   TzbSqlDefaultType aDefaultType, const Variant& aDefaultValue, bool aHidden,
                   std::unique_ptr<TzbLocaleDescriptor> aLocaleDesc, bool aAggregate, TObject* aExpression);
  // Widens this list's columns, position by position, so that they hold
  // aOther's values too (the columns of a set operation).
  void CoerceTypes(const TzbSqlFieldDefList& aOther);
  // "Column not found:"%s"" for an unknown name.
  void SetRequired(const std::string& aFieldName);

  int32_t GetCount() const noexcept { return static_cast<int32_t>(FieldList.size()); }
  TzbSqlFieldDefProxyRec* GetField(int32_t aIndex) const;
  bool FieldExists(const std::string& aFieldName) const;

 private:
  std::vector<std::unique_ptr<TzbSqlFieldDefProxyRec>> FieldList;
};

// ---------------------------------------------------------------------------
// Index segment definitions

enum TzbSqlKeyFieldDescriptorType : uint8_t { kfdtPlain, kfdtSimpleText, kfdtExtendedText };

class TzbIndexFieldDef {
 public:
  TzbIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, bool aIgnoreKanaType,
                   bool aIgnoreNonSpace, bool aIgnoreSymbols, bool aIgnoreWidth, uint32_t aLocale,
                   bool aUseStringSort, TzbNullBehaviour aNullBehaviour);
  // The options from comparison flag bits: 0x10000 kana type, 2 non-space,
  // 4 symbols, 0x20000 width, 0x1000 string sort.
  TzbIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, uint32_t aFlags, uint32_t aLocale,
                   TzbNullBehaviour aNullBehaviour);

  // The key field class the segment needs.
  TzbSqlKeyFieldDescriptorType DescriptorTypeNeeded() const noexcept;

  int32_t ifdFieldIndex;
  bool ifdDescending;
  bool ifdIgnoreCase;
  bool ifdIgnoreKanaType;
  bool ifdIgnoreNonSpace;
  bool ifdIgnoreSymbols;
  bool ifdIgnoreWidth;
  uint32_t ifdLocale;
  bool ifdUseStringSort;
  TzbNullBehaviour ifdNullBehaviour;
};

// Every field type but the four BLOB types can order rows.
bool zbIsSortableFieldType(TzbFieldType aType);
