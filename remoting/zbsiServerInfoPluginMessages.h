#pragma once
// The requests of the server information plugin. Each carries the caller's
// session; each reply carries the request's id and an error code.

#include "foundation/zbllTypes.h"

inline constexpr TzbMsgID nmGetServerDateTime = 416;                // reply: 8-byte date-time
inline constexpr TzbMsgID nmGetServerSystemTime = 417;              // reply: 16-byte UTC SYSTEMTIME
inline constexpr TzbMsgID nmGetServerGUID = 418;                    // reply: a new GUID
inline constexpr TzbMsgID nmGetServerID = 419;                      // reply: the server's GUID
inline constexpr TzbMsgID nmGetServerVersion = 420;                 // reply: 4-byte version number
inline constexpr TzbMsgID nmGetServerStatsComponents = 421;         // reply: string list
inline constexpr TzbMsgID nmGetServerStatsComponentCaptions = 422;  // request: short string
inline constexpr TzbMsgID nmGetServerStatsComponentValues = 423;    // request: short string
inline constexpr TzbMsgID nmGetServerStatsAll = 424;                // reply: string list
inline constexpr TzbMsgID nmGetServerVersionString = 425;           // reply: 256-byte short string
