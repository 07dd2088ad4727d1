#include "panel.h"

#include "dialog.h"
#include <vector>
