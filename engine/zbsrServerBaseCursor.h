#pragma once
// The base of every cursor the server engine implements itself: it runs each
// public cursor operation inside one call envelope (deadline, session lock,
// exception conversion) and hands the storage work to the sbc primitives
// that the derived cursors implement.

#include "dictionary/zbsdServerServices.h"

class TzbServerBaseCursor : public TzbSqlAbstractCursor {
  ZB_CLASS(TzbServerBaseCursor, TzbSqlAbstractCursor)

 public:
  ~TzbServerBaseCursor() override;

 protected:
  TzbServerBaseCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout);
};
