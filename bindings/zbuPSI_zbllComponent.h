#pragma once
// What scripts see of the component framework: the component classes with
// their state machine, settings and configuration, the event log base, the
// log entry interface, the notification constants and four routines.
//
// Every helper forwards to the native member of its name, so a script
// setting State runs the state machine step by step as the native call does.
// Where the native class names a member otherwise, the helper calls that one:
// Connected and Active both read GetActive and set through scSetActive,
// EventLogEnabled reads GetEventLogEnabled, GetRegisteredClasses lists the
// registerable classes, and zbcCreate of EzbComponentException builds the
// message from its text and arguments (never as a resource name).

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbllComponentUnit;
