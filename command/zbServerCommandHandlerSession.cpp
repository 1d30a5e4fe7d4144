// Session requests: the caller's own session of the server command handler.

#include "command/zbServerCommandHandler.h"

#include "foundation/zbllErrorCodes.h"

// Not served yet: every request answers 12289.

void TzbServerCommandHandler::nmSessionAliasAdd(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasDelete(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasModify(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasGetList(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasGetPath(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasAdd3(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasDelete3(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasModify3(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionAliasGetPath3(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionCloseInactiveFolders(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionCloseInactiveTables(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionDatabaseOpen(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionDatabaseOpen2(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionGetRegisteredEngines(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionPasswordAdd(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionPasswordRemove(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionPasswordRemoveAll(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionTransContextCreate(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionFailed(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
void TzbServerCommandHandler::nmSessionFailedPermanent(TzbDataMessage& aMsg) { schReply(aMsg, zbErr::NotSupported); }
