// Entry point.
#include "frontend/startup.h"
#include "platform/platform.h"

// Calls signals_ignore_file_size first; frontend_main's result becomes the exit status.
int main(int argc, char **argv)
{
    signals_ignore_file_size();
    return frontend_main(argc, argv);
}
