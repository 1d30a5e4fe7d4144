#include "remoting/zbrcRemoteCommandsPluginBase.h"
