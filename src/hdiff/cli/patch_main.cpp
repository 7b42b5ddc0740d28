// quorvel-patch [-f] OLD DIFF OUT: rebuilds OUT from OLD and a compressed diff.
#include "hdiff/cli/arguments.h"
#include "hdiff/command_line.h"

#include <iostream>

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qh::hdiff::runPatchCommand(qh::hdiff::cli::utf8Arguments(argc, argv), std::cerr);
}
