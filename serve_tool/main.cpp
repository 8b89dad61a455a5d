/*
 * Passes the command line to Run and returns its exit status.
 */
#include "serve_tool/serve_program.h"

int main(int argc, char** argv) { return quorvex::servetool::Run(argc, argv); }
