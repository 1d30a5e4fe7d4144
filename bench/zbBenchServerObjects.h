#pragma once
// Server objects that do nothing but exist, for the benchmarks that need a
// session, a database and a cursor to call with.

#include "dictionary/zbsdServerServices.h"

class TBenchSession : public TzbAbstractSession {
  ZB_CLASS(TBenchSession, TzbAbstractSession)

 public:
  TBenchSession() : TzbAbstractSession("bench") {}
};

class TBenchDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TBenchDatabase, TzbAbstractDatabase)

 public:
  explicit TBenchDatabase(TzbAbstractSession* aSession) : TzbAbstractDatabase(aSession) {}
};

class TBenchCursor : public TzbAbstractCursor {
  ZB_CLASS(TBenchCursor, TzbAbstractCursor)

 public:
  explicit TBenchCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase) {}
};
