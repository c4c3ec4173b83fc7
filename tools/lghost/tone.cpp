// A stand-in for the sysop's tone program: prints what it would play and
// ends.
#include <cstdio>
#include <cstring>

#include "lg_version.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tone (Lintelgard's stand-in) " LG_VERSION "\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: tone ARG...   (prints what the sysop's tone program would play)\n");
        return 0;
    }
    std::printf("tone:");
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
    return 0;
}
