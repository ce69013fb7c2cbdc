#include "mail/pop3.h"
#include "jconvert/jconvert.h"
#include "platform/text.h"
