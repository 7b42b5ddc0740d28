// quorvel-patch [-f] OLD DIFF OUT: rebuilds OUT from OLD and a compressed diff.
#include "hdiff/command_line.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return qh::hdiff::runPatchCommand(args, std::cerr);
}
