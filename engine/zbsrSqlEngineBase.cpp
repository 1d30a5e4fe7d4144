#include "engine/zbsrSqlEngineBase.h"
