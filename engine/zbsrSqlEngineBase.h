#pragma once
// The SQL engine component a server engine works with: it creates the
// statements of databases and is told before the server engine stops.

#include <cstdint>

#include "dictionary/zbsdServerServices.h"

class TzbBaseSqlEngine : public TzbStateComponent {
  ZB_CLASS(TzbBaseSqlEngine, TzbStateComponent)

 public:
  explicit TzbBaseSqlEngine(TComponent* aOwner = nullptr) : TzbStateComponent(aOwner) {}

  virtual void PrepareShutdown() = 0;
  virtual uint32_t StatementAlloc(TzbAbstractDatabase* aDatabase, TzbAbstractStatement*& aStatement,
                                  uint32_t aTimeout) = 0;
};
