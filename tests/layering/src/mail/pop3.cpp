#include "main_window/unit1.h"
#include "platform/text.h"
#include "reply.h"
