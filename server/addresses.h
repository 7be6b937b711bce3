#pragma once

#include <string>
#include <vector>

namespace tarvelin::server {

// The addresses a user types into the app's server setting: "http://<ip>:<port>" for every
// IPv4 network interface when listening on all of them, else for the one listening address.
std::vector<std::string> serverAddresses(const std::string& host, unsigned short port);

} // namespace tarvelin::server
