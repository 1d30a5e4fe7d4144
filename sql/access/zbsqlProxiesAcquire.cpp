// How statements, filters, triggers and live results obtain a database
// proxy of their own and give it back.

#include <mutex>
#include <unordered_map>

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

namespace {

// The statement proxies kept between statements, one per server database.
// Made once and never freed: a proxy still kept at exit belongs to a
// database that was never freed either.
struct TProxiesAcquireKept {
  std::mutex Lock;
  std::unordered_map<TzbSqlAbstractDatabase*, TzbSqlDatabaseProxy*> Proxies;  // guarded by Lock
};

TProxiesAcquireKept& ProxiesAcquireKept() {
  static TProxiesAcquireKept* kept = new TProxiesAcquireKept();
  return *kept;
}

}  // namespace

TzbSqlDatabaseProxy* zbAcquireStatementSqlDatabaseProxy(TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                                        TzbSqlPSMDictionaryMode aMode) {
  TzbSqlDatabaseProxy* kept = nullptr;
  if (aDatabase) {
    TProxiesAcquireKept& all = ProxiesAcquireKept();
    const std::lock_guard guard(all.Lock);
    if (auto found = all.Proxies.find(aDatabase); found != all.Proxies.end()) {
      kept = found->second;
      all.Proxies.erase(found);
    }
  }
  if (kept && kept->KeptServes(aLCID, aMode)) return kept;
  delete kept;
  TzbSqlDatabaseProxy* proxy = zbAcquireSqlDatabaseProxy(aDatabase, aLCID, aMode);
  proxy->NoteStructureGeneration();
  return proxy;
}

void zbReleaseStatementSqlDatabaseProxy(TzbSqlDatabaseProxy*& aDatabase) {
  TzbSqlDatabaseProxy* proxy = aDatabase;
  aDatabase = nullptr;
  if (!proxy) return;
  if (proxy->ReadyToKeep()) {
    TProxiesAcquireKept& all = ProxiesAcquireKept();
    const std::lock_guard guard(all.Lock);
    // The first one given back stays; another statement's proxy of the same
    // database goes.
    if (all.Proxies.emplace(proxy->SqlDatabase(), proxy).second) return;
  }
  delete proxy;
}

bool zbSqlForgetKeptProxy(TzbSqlDatabaseProxy* aDatabase) noexcept {
  TProxiesAcquireKept& all = ProxiesAcquireKept();
  const std::lock_guard guard(all.Lock);
  for (auto entry = all.Proxies.begin(); entry != all.Proxies.end(); ++entry)
    if (entry->second == aDatabase) {
      all.Proxies.erase(entry);
      return true;
    }
  return false;
}
