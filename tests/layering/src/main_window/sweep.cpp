#include "jconvert/jconvert.h"
#include "platform/text.h"
