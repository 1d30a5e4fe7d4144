#include "host/zbsrSecurityMonitor.h"
