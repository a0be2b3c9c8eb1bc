// winmap: the BSP->MAP converter's entry point.
#include "converter/Console.h"
#include "converter/Winmap.h"

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // The threads that rebuild brushes each allocate from an arena of their own, which glibc
    // grows a page range at a time, every step a system call under a process-wide lock. Growing
    // by 16 MB at once makes that a handful of calls; untouched pages cost no memory.
    mallopt(M_TOP_PAD, 16 << 20);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    int status = RunWinmap(args, "", out, err);
    // Written by the C runtime alone: the C++ streams would bring a megabyte of locale code.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    if (status != 0)
        KeepFailureReadable();
    return status;
}
