// tollvane: the console program (and, later, the Windows service).
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tollvane;
  cli::Version = TOLLVANE_VERSION;
  cli::BuildDate = TOLLVANE_BUILD_DATE;
  platform::SetBinaryStdio();
  platform::Exit(cli::Execute(platform::CommandLineArgs(argc, argv)));
}
