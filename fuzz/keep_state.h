#pragma once

// Included by a target whose memory changes from input to input by design (one App or client
// kept for the whole run, the radio's and Qt's own caches): libFuzzer's leak check after an input
// would see a leak every time and scan the whole heap for it, several times the cost of the input
// itself. Including this header defines the target's LLVMFuzzerInitialize, which turns that check
// off; the leak check at the end of the process stays, and a -detect_leaks flag given on the
// command line still wins, as it comes later. Each target is one source file, so the definition
// is made once.

#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char flag[] = "-detect_leaks=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, flag);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}
