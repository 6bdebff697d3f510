// The process entry of the quillmoss executable.
#include "app/main.h"

int main(int argc, char **argv)
{
    return quillmoss_main(argc, argv);
}
