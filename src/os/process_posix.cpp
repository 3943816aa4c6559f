// The program itself on Linux: its arguments from the kernel, and exec.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os.h"

// Takes the process's argument list from the kernel as NUL-separated text, and replaces the
// running image with the same executable under a new list.
bool os_program_args(std::vector<std::string> *args)
{
    args->clear();
    FILE *f = fopen("/proc/self/cmdline", "rb");
    if (!f)
        return false;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    fclose(f);
    // Stepping by length plus one keeps empty arguments: "a\0\0b\0" yields "a", "" and "b".
    for (size_t i = 0; i < text.size(); i += strlen(text.c_str() + i) + 1)
        args->push_back(text.c_str() + i);
    return !args->empty();
}

const char *os_restart(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    return strerror(errno);
}
