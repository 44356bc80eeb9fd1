/*
 * Program entry: passes the arguments and the standard streams to the batch command line.
 */
#include <cstdio>

#include "batch_app/batch_cli.h"

int main(int argc, char** argv) { return vorn::runBatchCommandLine(argc, argv, stdout, stderr); }
