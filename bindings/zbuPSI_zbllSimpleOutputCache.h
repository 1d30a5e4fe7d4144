#pragma once
// What server pages see of their output cache: Write, WriteLn, Clear,
// SaveToFile and Flush, its Text, and OnFlush, to which a script may hand a
// procedure of its own that then gets the cached text at each flush. The
// script parent TzbComponent is declared after this unit, so the class has
// no parent there.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbllSimpleOutputCacheUnit;
