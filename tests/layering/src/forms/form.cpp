#include <QWidget>
#include "platform/text.h"
