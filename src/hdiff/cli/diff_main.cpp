// quorvel-diff [-f] -c-zstd-N OLD NEW OUT: writes a compressed diff from OLD to NEW.
#include "hdiff/command_line.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return qh::hdiff::runDiffCommand(args, std::cerr);
}
