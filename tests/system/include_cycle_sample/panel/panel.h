/*
 * Supplies an empty class to sources in several folders, including nothing.
 */
#pragma once
class Panel {};
