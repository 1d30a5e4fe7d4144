// The server program's entry point; the main routine lives in the host.

#include "host/zbServerMain.h"

int main(int argc, char** argv) { return zbServerMain(argc, argv); }
