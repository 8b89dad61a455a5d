#include "cli/cli_app.h"

int main(int argc, char** argv) {
  return quorvex::cli::Run(argc, argv);
}
