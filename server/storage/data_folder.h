#pragma once

#include <filesystem>

namespace tarvelin::server {

// The folder that holds the server's database, locked for one server process at a time.
class DataFolder {
public:
    // $XDG_DATA_HOME/tarvelin-server, else ~/.local/share/tarvelin-server.
    static std::filesystem::path defaultPath();

    // Creates the folder (readable by its owner only) and takes its lock. Throws
    // std::runtime_error when it cannot, or when another server holds the lock.
    explicit DataFolder(std::filesystem::path path);
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_lock = -1;
};

} // namespace tarvelin::server
