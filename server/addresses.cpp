/*
 * Lists the URLs at which the server can be reached: the listening host alone, or for a wildcard
 * host every distinct IPv4 interface address, with loopback as a fallback.
 */
#include "server/addresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tarvelin::server {

namespace {

std::string url(const std::string& ip, unsigned short port) {
    const bool v6 = ip.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

} // namespace

std::vector<std::string> serverAddresses(const std::string& host, unsigned short port) {
    if (host != "0.0.0.0" && host != "::")
        return {url(host, port)};
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            const std::string line = url(text, port);
            // Several interfaces can share one address, so duplicate URLs are skipped.
            if (std::find(found.begin(), found.end(), line) == found.end())
                found.push_back(line);
        }
        freeifaddrs(list);
    }
    // When getifaddrs fails or no interface has an IPv4 address, the loopback URL is still
    // offered.
    if (found.empty())
        found.push_back(url("127.0.0.1", port));
    return found;
}

} // namespace tarvelin::server
