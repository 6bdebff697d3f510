/*
 * Defines one function that ignores its arguments and returns 0.
 */
#include "host/main.h"
int quillmoss_main(int, char **) { return 0; }
