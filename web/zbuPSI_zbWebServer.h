#pragma once
// What server pages see of the request being answered (TzbHTTPRequest) and
// of the web session (script name TzbBaseSession). Both constructors name
// TzbWebServer, which no unit declares, and the request's Session names the
// session class declared after it: the compiler drops the three, so pages
// use the objects they are given and make none.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbWebServerUnit;
