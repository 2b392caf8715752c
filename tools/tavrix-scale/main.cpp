// tavrix-scale: finds, checks and sets up Tavrix LBS scales (see tavrix-scale --help).
#include <cstdio>

#include "command_line.h"
#include "commands.h"

int main(int argc, char** argv) {
    return tavrixscale::RunProgram(tavrixscale::CommandLineWords(argc, argv), stdout, stderr);
}
