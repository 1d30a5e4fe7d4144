// Database cursor-open and information requests of the server command handler.

#include "command/zbServerCommandHandler.h"

#include "foundation/zbllErrorCodes.h"

// Not served yet: every request answers 12289.

void TzbServerCommandHandler::nmDatabaseGetChangedTables(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmDatabaseCursorOpen(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmDatabaseCursorOpen2(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmDatabaseGetFreeSpace(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmDatabaseGetPath(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmDatabaseGetPath3(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
