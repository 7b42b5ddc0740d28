// quorvel-diff [-f] -c-zstd-N OLD NEW OUT: writes a compressed diff from OLD to NEW.
#include "hdiff/cli/arguments.h"
#include "hdiff/command_line.h"

#include <iostream>

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qh::hdiff::runDiffCommand(qh::hdiff::cli::utf8Arguments(argc, argv), std::cerr);
}
