// A stand-in for the sysop's tone program: prints what it would play and
// ends.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("tone:");
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
    return 0;
}
