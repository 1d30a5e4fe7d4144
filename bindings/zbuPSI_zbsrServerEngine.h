#pragma once
// What scripts see of the server engine: the engine component with its
// settings, sessions, folders, databases, transaction contexts, tables,
// cursors, statements, the alias handlers and the maintenance tasks with
// their containers and nodes. The classes derive in the script tree from
// those of zbuPSI_zbsdServerEngine.
//
// Helpers forward to the class's own reader, writer or member, so setting
// Options, MaxRAM or ServerName from a script runs the engine's writer with
// its checks (a refused value raises into the script, the engine keeps its
// value). Where the engine's class names a member otherwise, the helper calls
// that one: Parent reads ParentTable, Name of a base table NameInScope, Alias
// of a database GetAlias, GetSession of a recover container the session of
// its source database. Constructors of engine objects other than the
// session's raise: scripts reach the engine's own objects. OnRequestClose
// reads and writes nothing, so no script procedure hangs on a close request.
// The database's LastAutoInc and a restructure node's MakeSnapshot have no
// engine member: their helpers raise.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbsrServerEngineUnit;

// The units the server script engine imports from: those of the general
// engine, the two server engine units, the dataset base classes and the
// dataset components.
TzbBindingCatalogue zbServerScriptEngineUnits() noexcept;

// The read helpers of CurrentLSN and RangeStart, which no host's compiler
// takes (their types are declared by no unit): the table's current log
// sequence number for a transaction, and a copy of the cursor's range start.
class TzbServerBaseTable;
class TzbBaseTransaction;
class TzbServerTableCursor;
struct TzbRangeInfo;
int64_t zbsrScriptCurrentLSN(TzbServerBaseTable* aTable, TzbBaseTransaction* aTransaction);
TzbRangeInfo zbsrScriptRangeStart(TzbServerTableCursor* aCursor);
