// SPDX-License-Identifier: MIT
#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>

// Prints the failed condition with its file and line, then aborts.
void fuzzFailure(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}
