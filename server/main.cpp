// tarvelin-server: the game server of the Tarvelin app.

#include "server/addresses.h"
#include "server/options.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/resource.h>

namespace {

using namespace tarvelin::server;

// Each connection takes a file descriptor: use as many as the system allows this process.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << "tarvelin-server: " << error.what() << "\n\n" << usage();
        return 2;
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }

    // One request line per write, whole.
    std::setvbuf(stderr, nullptr, _IOLBF, 1 << 16);
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    const SystemClock clock;
    // Workers log too: each line goes out whole, in one write.
    std::mutex logLock;
    try {
        ServerInstance server(options.config, clock, [&logLock](std::string_view line) {
            std::string whole(line);
            whole.push_back('\n');
            const std::lock_guard lock(logLock);
            std::fwrite(whole.data(), 1, whole.size(), stderr);
        });
        const LoadSummary& loaded = server.loaded();
        if (options.config.redis)
            std::cerr << "tarvelin-server: data in Redis at " << options.config.redis->where()
                      << std::endl;
        else
            std::cerr << "tarvelin-server: data in " << options.config.dataFolder.string() << ": "
                      << loaded.players << " players, " << loaded.games << " games, "
                      << loaded.invitations << " invitations, " << loaded.entries
                      << " unread entries" << (loaded.skipped ? ", " : "")
                      << (loaded.skipped ? std::to_string(loaded.skipped) + " damaged rows skipped"
                                         : "")
                      << std::endl;
        std::cout << "Tarvelin server is running. Enter one of these addresses in the app:"
                  << std::endl;
        for (const std::string& address :
             serverAddresses(options.config.host, server.endpoint().port()))
            std::cout << address << std::endl;

        boost::asio::signal_set signals(server.io(), SIGINT, SIGTERM);
        signals.async_wait([&server](boost::system::error_code error, int) {
            if (!error)
                server.stop();
        });
        server.run();
        std::cerr << "tarvelin-server: stopped" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "tarvelin-server: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
