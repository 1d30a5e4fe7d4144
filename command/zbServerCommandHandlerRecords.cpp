// Cursor record requests of the server command handler.

#include "command/zbServerCommandHandler.h"

#include "foundation/zbllErrorCodes.h"

// Not served yet: every request answers 12289.

void TzbServerCommandHandler::nmCursorRecordGet(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordGetNext(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordGetPrior(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordInsert(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordModify(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordDelete(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordIsLocked(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordLockRelease(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorAutoIncGet(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorAutoIncSet(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordGetForKey(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordGetBatch(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordInsertBatch(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorCopyRecords(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorDeleteRecords(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecordGetBatch2(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorCopyRecordsEx(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
