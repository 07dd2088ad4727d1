/*
 * Holds one empty class and includes nothing, ending the chain.
 */
#pragma once
class Menu {};
