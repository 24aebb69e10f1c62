#include "tests/sdk/sdk_client_command.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const sdkclient::ParsedLine parsed = sdkclient::parseCommandLine(line);
  if (parsed.command) {
    // The echo is printed: it must dump whatever the line held.
    (void)parsed.command->echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::vector<const char*> backups;
    (void)sdkclient::toParams(parsed.command->enterRoom, backups);
  }
  return 0;
}
