#pragma once
// What scripts see of the abstract server-object model: the engine, its
// sessions, databases, transaction contexts, cursors, statements, task
// information, monitors and extenders, the session lock, the alias and table
// list entries and the name checks.
//
// Helpers forward to the class's own reader, writer or member, so a derived
// class answers through its overrides. The operations a concrete class
// carries out are declared to scripts only: a script calling one on an
// abstract object compiles and then fails to load. The session's Password is
// declared but never bound, so no script reads a session's password. An
// abstract class's constructor raises: only the engine makes its objects.
// The binding frees nothing on its own: a session a script opens stays open
// until the script (or its owner) frees it.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbsdServerEngineUnit;
