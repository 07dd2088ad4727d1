/*
 * Passes menu.h on to its includers, alongside an empty class.
 */
#pragma once
#include "menu.h"
class Dialog {};
