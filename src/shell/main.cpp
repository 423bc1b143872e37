/*
 * Hands the command line straight to qh::run, which does the start-up work.
 */
#include "lib_qt.hpp"

int main(int argc, char** argv) { return qh::run(argc, argv); }
