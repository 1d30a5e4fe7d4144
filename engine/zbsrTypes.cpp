#include "engine/zbsrTypes.h"
