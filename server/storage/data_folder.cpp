#include "server/storage/data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace tarvelin::server {

std::filesystem::path DataFolder::defaultPath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/')
        return std::filesystem::path(dataHome) / "tarvelin-server";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/tarvelin-server";
}

DataFolder::DataFolder(std::filesystem::path path)
    : m_path(std::move(path)) {
    std::filesystem::create_directories(m_path);
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
    const std::string lockFile = (m_path / "tarvelin-server.lock").string();
    m_lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0)
        throw std::runtime_error("cannot open " + lockFile + ": " + std::strerror(errno));
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        throw std::runtime_error("another tarvelin-server is using " + m_path.string());
    }
}

DataFolder::~DataFolder() {
    ::close(m_lock);
}

} // namespace tarvelin::server
