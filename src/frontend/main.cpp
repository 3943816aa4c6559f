// Entry point.
#include "frontend/startup.h"

int main(int argc, char **argv)
{
    return frontend_main(argc, argv);
}
