#pragma once

#include "server/runtime/server_instance.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::server {

// What the command line asks for.
struct Options {
    ServerConfig config;
    bool help = false;
};

// Reads the command line (without the program name). Throws std::invalid_argument with a
// message for the user when an option is unknown or its value malformed.
Options parseOptions(const std::vector<std::string>& arguments);

// The text --help prints.
std::string usage();

} // namespace tarvelin::server
