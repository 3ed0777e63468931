#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::error_code ec;
  const velk::CommandContext ctx{
      velk::tool_home_from(std::getenv("KIV_HOME"), std::getenv("HOME")),
      std::filesystem::current_path(ec),
      velk::Clock::now(),
      std::cout,
      std::cerr,
      std::cin,
  };
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = velk::run_cli(args, ctx);
  std::cout.flush();
  return code;
}
