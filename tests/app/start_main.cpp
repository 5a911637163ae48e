// The program's main for the start-up tests: the real start-up, which closes whatever it shows
// as soon as its event loop runs, so that a test can start it as a process and see it end.
#include "paginor.h"

int main(int argc, char** argv) { return paginor::run(argc, argv, /*close_at_once=*/true); }
