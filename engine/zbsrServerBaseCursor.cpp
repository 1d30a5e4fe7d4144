#include "engine/zbsrServerBaseCursor.h"

TzbServerBaseCursor::TzbServerBaseCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzbSqlAbstractCursor(aDatabase, aTimeout) {}

TzbServerBaseCursor::~TzbServerBaseCursor() = default;
