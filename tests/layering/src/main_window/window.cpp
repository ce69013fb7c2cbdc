#include "forms/form.h"
#include "jconvert/jconvert.h"
