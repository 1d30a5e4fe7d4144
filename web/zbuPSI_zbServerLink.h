#pragma once
// What administration pages see of the server link (web/zbServerLink.h):
// every member forwards; the link's errors reach the script as exceptions.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbServerLinkUnit;
