// winmap: the BSP->MAP converter's entry point.
#include "converter/Console.h"
#include "converter/Winmap.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunWinmap(args, "", std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    if (status != 0)
        KeepFailureReadable();
    return status;
}
