// How statements, filters, triggers and live results obtain a database
// proxy of their own and give it back.

#include "dictionary/zbsdServerServices.h"
#include "platform/zbClasses.h"
#include "sql/access/zbsqlDatabaseProxy.h"

TzbSqlDatabaseProxy* zbAcquireSqlDatabaseProxy(TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                               TzbSqlPSMDictionaryMode aMode) {
  return zbNew<TzbSqlDatabaseProxy>(aDatabase ? aDatabase->GetAlias() : std::string(), nullptr, aDatabase, aLCID,
                                    aMode);
}

TzbSqlDatabaseProxy* zbAcquireSqlDatabaseProxy(TzbAbstractCursor* aCursor, int32_t aLCID,
                                               TzbSqlPSMDictionaryMode aMode) {
  auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(aCursor ? aCursor->Database() : nullptr);
  if (!database) throw EInvalidCast();
  return zbAcquireSqlDatabaseProxy(database, aLCID, aMode);
}

void zbReleaseSqlDatabaseProxy(TzbSqlDatabaseProxy*& aDatabase) {
  TzbSqlDatabaseProxy* proxy = aDatabase;
  aDatabase = nullptr;
  delete proxy;
}
