/*
 * Gives builds without test seams an ApplyTestSeams that changes nothing.
 */
#include "app/win32/test_seams.h"

void ApplyTestSeams() {}
