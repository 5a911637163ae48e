/*
 * Hands control straight to paginor::run and returns its exit status.
 */
#include "paginor.h"

int main(int argc, char** argv) { return paginor::run(argc, argv); }
