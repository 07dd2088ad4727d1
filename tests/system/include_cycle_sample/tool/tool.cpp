#include "panel.h"
#include "toolkit.h"
