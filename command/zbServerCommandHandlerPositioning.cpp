// Cursor positioning requests of the server command handler.

#include "command/zbServerCommandHandler.h"

#include "foundation/zbllErrorCodes.h"

// Not served yet: every request answers 12289.

void TzbServerCommandHandler::nmCursorSetToBegin(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorSetToCursor(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorSetToEnd(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorSetToFilter(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorGetBookmark(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorCompareBookmarks(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorSetToBookmark(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecNoGet(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorRecNoSet(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorDuplicate(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorSetTimeout(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmCursorClose(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
