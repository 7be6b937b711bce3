#pragma once

#include <vector>

namespace tarvelin::fuzz {

// For targets whose memory changes from input to input by design (one App kept for the whole
// run, the radio's and Qt's own caches): libFuzzer's leak check after an input would see a leak
// every time and scan the whole heap for it, several times the cost of the input itself. The
// leak check at the end of the process stays. Call from LLVMFuzzerInitialize; a -detect_leaks
// flag given on the command line still wins, as it comes later.
inline void skipLeakChecksPerInput(int* argc, char*** argv) {
    static char flag[] = "-detect_leaks=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, flag);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
}

} // namespace tarvelin::fuzz
