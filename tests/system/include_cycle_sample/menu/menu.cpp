#include "menu.h"
  #  include "../panel/panel.h"
