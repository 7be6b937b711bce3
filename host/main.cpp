/*
 * Passes the process arguments on and returns the application's exit code.
 */
#include "host/app_delegate.h"

int main(int argc, char* argv[]) {
    return tarvelin::applicationMain(argc, argv);
}
