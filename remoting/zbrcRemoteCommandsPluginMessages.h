#pragma once
// The remote commands plugin's message.
//
//   2560 request  string command type, string command, string command line
//        reply    error code 0; body: integer error code, string message,
//                 integer task identifier (0 when no task was started)

#include "transport/zbllTransport.h"

inline constexpr TzbMsgID nmExecRemoteCommand = 2560;
