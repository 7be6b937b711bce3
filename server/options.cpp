#include "server/options.h"

#include "server/storage/redis_connection.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace tarvelin::server {

namespace {

double number(const std::string& option, const std::string& text, double most) {
    double value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
        throw std::invalid_argument(option + " needs a number from 0 to " +
                                    std::to_string(static_cast<long long>(most)));
    return value;
}

// "host:port", "[v6 address]:port" or ":port".
void readListen(const std::string& text, ServerConfig& config) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("--listen needs host:port, e.g. 0.0.0.0:8787");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    config.host = host.empty() ? "0.0.0.0" : host;
    config.port =
        static_cast<unsigned short>(number("--listen port", text.substr(colon + 1), 65535));
}

// The first line of a file that holds a password, e.g. one only the server's user may read.
std::string passwordIn(const std::string& path) {
    constexpr std::size_t MostBytes = 4096;
    std::ifstream file(path, std::ios::binary);
    std::string text(MostBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad() || (!file.eof() && !file))
        throw std::invalid_argument("--redis-password-file: cannot read " + path);
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > MostBytes)
        throw std::invalid_argument("--redis-password-file: " + path + " is longer than " +
                                    std::to_string(MostBytes) + " bytes");
    text.resize(std::min(text.find('\n'), text.size()));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        throw std::invalid_argument("--redis-password-file: " + path +
                                    " holds no password on its first line");
    return text;
}

} // namespace

std::string usage() {
    return "Usage: tarvelin-server [options]\n"
           "The Tarvelin game server: players find each other by nickname, invite each other and\n"
           "play through it. Type one of the addresses it prints into the app's server setting.\n"
           "\n"
           "  --listen HOST:PORT       address to listen on (default 0.0.0.0:8787)\n"
           "  --data FOLDER            data folder (default $XDG_DATA_HOME/tarvelin-server or\n"
           "                           ~/.local/share/tarvelin-server)\n"
           "  --redis URL              keep the state in Redis at redis://host:port/db, shared\n"
           "                           by any number of server processes (instead of --data);\n"
           "                           redis://:password@host:port/db or\n"
           "                           redis://user:password@host:port/db signs in\n"
           "  --redis-password-file FILE\n"
           "                           sign in to Redis with the password in FILE (its first\n"
           "                           line) instead of one in the URL\n"
           "  --player-rate N          requests per second per player (default 10, 0 = no limit)\n"
           "  --player-burst N         requests a player may make at once (default 40)\n"
           "  --address-rate N         requests per second per client address (default 1500,\n"
           "                           0 = no limit); raise it for more players behind one NAT\n"
           "  --address-burst N        requests one address may make at once (default 4000)\n"
           "  --max-connections N      open connections at most (default 10000)\n"
           "  --help                   show this text\n";
}

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    ServerConfig& config = options.config;
    std::optional<std::string> passwordFile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            throw std::invalid_argument("unknown option or missing value: " + option);
        const std::string& value = arguments[++i];
        if (option == "--listen")
            readListen(value, config);
        else if (option == "--data")
            config.dataFolder = value;
        else if (option == "--redis")
            config.redis = RedisAddress::parse(value);
        else if (option == "--redis-password-file")
            passwordFile = value;
        else if (option == "--player-rate")
            config.rates.playerPerSecond = number(option, value, 1e6);
        else if (option == "--player-burst")
            config.rates.playerBurst = number(option, value, 1e6);
        else if (option == "--address-rate")
            config.rates.addressPerSecond = number(option, value, 1e7);
        else if (option == "--address-burst")
            config.rates.addressBurst = number(option, value, 1e7);
        else if (option == "--max-connections")
            config.http.maxConnections = static_cast<std::size_t>(number(option, value, 1e6));
        else
            throw std::invalid_argument("unknown option: " + option);
    }
    if (passwordFile) {
        if (!config.redis || !config.redis->password.empty())
            throw std::invalid_argument("--redis-password-file needs --redis with a URL "
                                        "without a password");
        config.redis->password = passwordIn(*passwordFile);
    }
    return options;
}

} // namespace tarvelin::server
