#pragma once
// The transports' common ground: the transport and command-handler bases,
// the data message with its readers and the reply writer, and the message
// header with the message types, logon and compression that every medium
// frames its bytes with.

// --- Message header, message types, logon and compression -----------------

// --- Transport base and command-handler bases ------------------------------
